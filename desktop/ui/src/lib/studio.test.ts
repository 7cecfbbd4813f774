import { describe, expect, it, vi } from "vitest";
import { fakeShell } from "../test/fakeWire";
import type { BridgeStatus, StudioItem } from "./records";
import { inspectHierarchy, readSource, sourceLoadedText } from "./studio";

describe("a Studio exchange the user asked for", () => {
  const wait = async () => {};

  it("is said by what Studio sent back, once, and a step of another's work says nothing", async () => {
    const shell = fakeShell();
    let polls = 0;
    shell.answer((cmd) => {
      if (cmd === "request_studio_hierarchy" || cmd === "request_studio_script_source") return { state: "connected", hierarchyPending: true };
      // Busy for one read, then the answer is in.
      if (cmd === "get_roblox_bridge_status") {
        return ++polls % 2 === 1
          ? { state: "connected", hierarchyPending: true, sourcePending: true }
          : { state: "connected", hierarchyCapturedAt: `t${polls}`, hierarchyNodeCount: 12, sourceCapturedAt: `t${polls}`,
            source: [{ name: "Lava", className: "Script", path: "ServerScriptService.Lava", lines: 3, bytes: 20 }] };
      }
      return null;
    });
    const say = vi.fn();
    const log = vi.fn();
    expect(await inspectHierarchy({ log, say, wait }, null, "Requested the Studio hierarchy.")).toBe(true);
    expect(await readSource({ log, say, wait }, null)).toBe(true);
    expect(say.mock.calls).toEqual([["Hierarchy snapshot received (12 nodes)."], ["Script source loaded: Lava (3 lines)."]]);
    expect(log).toHaveBeenCalledWith("info", "Requested the Studio hierarchy.");

    // Without a way to say it (a step of the Doctor's or the chat's own work), only the log has it.
    expect(await inspectHierarchy({ log, wait }, null)).toBe(true);
    expect(say).toHaveBeenCalledTimes(2);
    expect(log).toHaveBeenCalledWith("info", "Requested a read-only hierarchy snapshot from Roblox Studio.");
  });

  // A read brings at most 5 scripts, and 400,000 characters in all: what it
  // says counts the scripts selected in Studio, not the ones it brought.
  const item = (i: number) => ({ name: `S${i}`, className: "Script", path: `ServerScriptService.S${i}` });
  const loaded = (n: number, lines = 2, truncated = false) =>
    Array.from({ length: n }, (_, i) => ({ ...item(i), lines, bytes: 10, truncated: truncated && i === n - 1 }));
  const selected = (items: StudioItem[], total = items.length) => ({ items, total });
  const scripts = (n: number) => Array.from({ length: n }, (_, i) => item(i));
  it.each<[string, BridgeStatus, string]>([
    ["all of one script of one line", { state: "connected", selection: selected(scripts(1)), source: loaded(1, 1) },
      "Script source loaded: S0 (1 line)."],
    ["5 of 37", { state: "connected", selection: selected([...scripts(37), { name: "Part", className: "Part", path: "Workspace.Part" }]), source: loaded(5) },
      "Script source loaded: S0 (2 lines), S1 (2 lines), S2 (2 lines), S3 (2 lines), S4 (2 lines). Read 5 of 37: at most 5 at a time."],
    ["5 of a selection longer than the plugin lists", { state: "connected", selection: selected(scripts(50), 80), source: loaded(5) },
      "Script source loaded: S0 (2 lines), S1 (2 lines), S2 (2 lines), S3 (2 lines), S4 (2 lines). Read 5 of 80: at most 5 at a time."],
    ["2 of 3 cut by the characters", { state: "connected", selection: selected(scripts(3)), source: loaded(2, 9000, true) },
      "Script source loaded: S0 (9000 lines), S1 (9000 lines). Read 2 of 3: at most 400,000 characters of source at a time."],
    ["1 of 2 Studio kept", { state: "connected", selection: selected(scripts(2)), source: loaded(1) },
      "Script source loaded: S0 (2 lines). Read 1 of 2: Studio did not give the source of the others."],
  ])("says %s", (_, status, sentence) => expect(sourceLoadedText(status)).toBe(sentence));
});
