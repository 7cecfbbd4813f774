import { describe, expect, it, vi } from "vitest";
import { fakeShell } from "../test/fakeWire";
import { inspectHierarchy, readSource } from "./studio";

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
});
