// The Studio parts of the workspace: the agent panel's writes switch and
// Read source, the checklist's plugin step with a live plugin, and the AI
// team's task line.
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { AgentPanel } from "./AgentPanel";
import { pluginHeard, studioAsks, studioChecklist, type BridgeStatus } from "./checklist";
import { taskMark, teamTaskLine } from "./teamTasks";
import { teamTask } from "../team/testFixtures";
import { noPermissions, provider } from "../test/records";
import type { Agent } from "../lib/records";

afterEach(cleanup);

const agent: Agent = {
  id: "a", projectId: "p", name: "Builder", providerId: "demo", model: "demo-echo", instructions: "", permissions: noPermissions,
} as Agent;

const connected = (over: Partial<BridgeStatus> = {}): BridgeStatus => ({
  state: "connected", port: 34880, pluginCompatible: true, studio: { placeName: "Lava", pluginVersion: "0.22.0", mode: "edit" }, ...over,
});

function panel(bridge: BridgeStatus | null, over: Partial<Parameters<typeof AgentPanel>[0]> = {}) {
  const calls = { writes: vi.fn(), read: vi.fn(async () => true), share: vi.fn() };
  render(
    <AgentPanel
      agent={agent} providers={[provider({ id: "demo", displayName: "Demo" })]} settings={null} fileCount={0} lastTurn={null}
      running={false} bridgeStatus={bridge} onSaveAgent={async () => null} onStartBridge={() => {}} onStopBridge={() => {}}
      onInspectHierarchy={async () => true} onReadSource={calls.read} onReadRelated={async () => true}
      onShareLoadedSources={calls.share} onToggleWrites={calls.writes} onToggleAutoConnect={() => {}} {...over}
    />,
  );
  return calls;
}

describe("the agent panel's Studio part", () => {
  it.each([
    ["off while the bridge allows nothing", connected({ writesEnabled: false }), false, false],
    ["on as the bridge says", connected({ writesEnabled: true }), true, false],
    ["off and idle while the bridge is stopped", { state: "disconnected", writesEnabled: true } as BridgeStatus, false, true],
  ])("draws the writes switch %s", (_, bridge, checked, disabled) => {
    panel(bridge);
    const box = screen.getByRole("checkbox", { name: "Allow Studio script writes" }) as HTMLInputElement;
    expect([box.checked, box.disabled]).toEqual([checked, disabled]);
  });

  it("asks for the switch the other way round from what the bridge shows", () => {
    const calls = panel(connected({ writesEnabled: true }));
    fireEvent.click(screen.getByRole("checkbox", { name: "Allow Studio script writes" }));
    expect(calls.writes).toHaveBeenCalledWith(false);
  });

  it("reads the selected scripts and shares them with the next prompt, only when the read succeeded", async () => {
    const bridge = connected({
      selection: { items: [{ name: "Lava", className: "Script", path: "ServerScriptService.Lava" }, { name: "Floor", className: "Part", path: "Workspace.Floor" }], total: 2 },
      source: [{ name: "Lava", className: "Script", path: "ServerScriptService.Lava", lines: 3, bytes: 20 }],
    });
    const calls = panel(bridge);
    expect(screen.getByText("Selected in Studio: Lava")).toBeTruthy();
    expect(screen.getByText("Script source loaded: Lava (3 lines).")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Read source" }));
    await waitFor(() => expect(calls.share).toHaveBeenCalledTimes(1));
    expect(calls.read).toHaveBeenCalledTimes(1);
    cleanup();

    const failing = panel(bridge, { onReadSource: async () => false });
    fireEvent.click(screen.getByRole("button", { name: "Read source" }));
    await waitFor(() => expect((screen.getByRole("button", { name: "Read source" }) as HTMLButtonElement).disabled).toBe(false));
    expect(failing.share).not.toHaveBeenCalled();
  });

  it("offers no read without a script selected", () => {
    panel(connected({ selection: { items: [{ name: "Floor", className: "Part", path: "Workspace.Floor" }], total: 1 } }));
    expect((screen.getByRole("button", { name: "Read source" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Select a Script, LocalScript or ModuleScript in Roblox Studio to read its source.")).toBeTruthy();
  });
});

describe("the checklist's plugin step", () => {
  const noMarker = { state: "stopped", quorvanePluginInstalled: false, quorvanePluginCurrent: false, rojoPluginInstalled: false };
  it.each([
    ["a live plugin counts as installed without its marker", connected(), noMarker, "done"],
    ["with or without the Rojo status", connected(), null, "done"],
    ["a marker without a live plugin still asks to install", { state: "connecting" } as BridgeStatus, noMarker, "todo"],
    ["a live plugin too old for the built-in sync is not enough", connected({ studio: { pluginVersion: "0.11.0" } }), noMarker, "todo"],
  ])("%s", (_, bridge, rojo, status) => {
    expect(studioChecklist(bridge, rojo, true)[0].status).toBe(status);
  });

  // Where the plugin is: a file in the plugins folder says nothing of a Studio that runs.
  const inFolder = { state: "stopped", quorvanePluginInstalled: true, quorvanePluginCurrent: true, rojoPluginInstalled: true };
  it.each([
    ["in the folder, Studio closed", { state: "connecting" } as BridgeStatus, inFolder, true, "The plugin is in Studio's plugins folder."],
    ["in the folder, Studio paired", connected(), inFolder, true, "The plugin is in Studio's plugins folder."],
    ["only in the Studio that runs it", connected(), noMarker, true, "Quorvane is in Roblox Studio."],
    ["both in the folder, with Rojo", { state: "connecting" } as BridgeStatus, inFolder, false,
      "Quorvane's and Rojo's plugins are in Studio's plugins folder."],
  ])("says where the plugin is: %s", (_, bridge, rojo, builtIn, detail) => {
    const [plugins] = studioChecklist(bridge, rojo, builtIn);
    expect([plugins.status, plugins.detail]).toEqual(["done", detail]);
  });
});

describe("the checklist's Studio step", () => {
  const waiting = (asks: BridgeStatus["studioAsks"]) => ({ state: "connecting", port: 34880, studioAsks: asks }) as BridgeStatus;
  const rojo = (installed: boolean) => ({ state: "stopped", quorvanePluginInstalled: installed, quorvanePluginCurrent: installed, rojoPluginInstalled: false });
  it.each([
    ["nothing has said hello yet", waiting(null), rojo(true), "Waiting for Roblox Studio"],
    ["Studio asks the user to accept", waiting("accept"), rojo(false), "Waiting for you to accept"],
    ["Studio asks for the pairing code", waiting("code"), rojo(true), "Waiting for the pairing code"],
    // A plugin from before does not say: the one Quorvane installed asks to accept.
    ["an old plugin, with Quorvane's in the plugins folder", waiting("unsaid"), rojo(true), "Waiting for you to accept"],
    ["an old plugin, with none installed", waiting("unsaid"), rojo(false), "Waiting for the pairing code"],
    ["once paired, what it asked is over", connected({ studioAsks: "accept" }), rojo(true), "Roblox Studio connected"],
    // A paired Studio that stopped answering is not there: another's ask shows.
    ["the paired Studio is gone", connected({ studioGone: true }), rojo(true), "Waiting for Roblox Studio"],
    ["gone while another asks", connected({ studioGone: true, studioAsks: "accept" }), rojo(true), "Waiting for you to accept"],
    // Its user clicked Refuse: nothing is asked, and nothing to wait for.
    ["Studio's user refused the link", waiting("refused"), rojo(true), "Roblox Studio refused the connection"],
    ["gone, then refused", connected({ studioGone: true, studioAsks: "refused" }), rojo(true), "Roblox Studio refused the connection"],
    ["paired by the code since", connected({ studioAsks: "refused" }), rojo(true), "Roblox Studio connected"],
  ])("%s", (_, bridge, r, title) => {
    expect(studioChecklist(bridge, r, true)[1].title).toBe(title);
  });

  it("says what a refusal leaves to do, and takes it for a plugin heard", () => {
    const studio = studioChecklist(waiting("refused"), rojo(true), true)[1];
    expect([studio.status, studio.detail]).toEqual(["problem", "To pair, reopen the place in Studio or use the pairing code."]);
    expect(studioAsks(waiting("refused"), rojo(true))).toBeNull();
    expect(pluginHeard(waiting("refused"))).toBe(true);
  });

  it("gives the link step its own control, and no other step one", () => {
    const steps = (linked: boolean) => studioChecklist(connected({ sync: { enabled: true, linked, scripts: 2 } }), null, true);
    expect(steps(false).map((s) => s.action)).toEqual([undefined, undefined, "link"]);
    expect(steps(true).map((s) => s.action)).toEqual([undefined, undefined, undefined]);
  });
});

describe("the AI team's task line", () => {
  const t = (id: string, status: string, title = id) => teamTask(id, "gameplay", { status: status as never, title });
  it.each([
    ["no tasks, no line", [], null],
    ["the running task with its place", [t("a", "done"), t("b", "review", "Shop UI"), t("c", "planned")], ["Shop UI 2/3", 0, 0, true]],
    ["all done", [t("a", "done"), t("b", "done")], ["All 2 tasks done", 0, 0, false]],
    ["the one task done", [t("a", "done")], ["The task is done", 0, 0, false]],
    ["some done, some blocked", [t("a", "done"), t("b", "blocked"), t("c", "blocked"), t("d", "ready")], ["1/4 tasks done", 2, 0, false]],
    // A failed task is counted as failed, the word its list says, not as blocked.
    ["some failed", [t("a", "done"), t("b", "failed"), t("c", "failed"), t("d", "blocked")], ["1/4 tasks done", 1, 2, false]],
  ])("%s", (_, tasks, want) => {
    const line = teamTaskLine(tasks);
    expect(line && [line.text, line.blocked, line.failed, line.running]).toEqual(want);
  });

  it.each([["done", "done"], ["blocked", "problem"], ["failed", "problem"], ["testing", "running"], ["waiting_dependency", "other"]])(
    "marks %s as %s", (status, mark) => expect(taskMark(status)).toBe(mark),
  );
});
