import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { fakeShell, flush } from "../test/fakeWire";
import type { BridgeStatus, RojoStatus } from "../lib/records";
import { NOT_BUILT_MESSAGE } from "../lib/command";
import { Announcer } from "../lib/announce";
import { StudioConnectionPanel } from "./StudioConnectionPanel";

const status = (over: Partial<RojoStatus>): RojoStatus => ({
  state: "stopped", version: "7.7.0", port: 34872, logTail: [], rojoPluginInstalled: true,
  quorvanePluginInstalled: true, quorvanePluginCurrent: true, ...over,
});

/** The panel, beside the page's live region when what it says is looked at. */
function panel(rojo: RojoStatus, builtInSync = false, speaking = false) {
  const setRojoStatus = vi.fn();
  const log = vi.fn();
  const onAutoServe = vi.fn();
  const drawn = (bridge: BridgeStatus | null) => (
    <>
      {speaking ? <Announcer /> : null}
      <StudioConnectionPanel
        projectId="p1" bridgeStatus={bridge} rojoStatus={rojo} autoServe builtInSync={builtInSync} log={log}
        setRojoStatus={setRojoStatus} onAutoServe={onAutoServe} onBuiltInSync={() => {}} onRetry={() => {}} onAdvanced={() => {}}
      />
    </>
  );
  const view = render(drawn(null));
  return { setRojoStatus, log, onAutoServe, withBridge: (b: BridgeStatus | null) => view.rerender(drawn(b)) };
}
const said = () => [...document.querySelectorAll("[data-announcer] p")].map((p) => p.textContent);

afterEach(cleanup);

// The calls of the Rojo and plugin buttons, without the key and backup rows' own reads.
const ROW_READS = ["roblox_key_status", "list_place_backups", "plugin:event|listen"];
const actions = (shell: ReturnType<typeof fakeShell>) => shell.sent.filter((f) => !ROW_READS.includes(f.cmd));

describe("the Studio connection panel", () => {
  it("starts the code sync and takes the answered status", async () => {
    const shell = fakeShell();
    shell.answer((cmd) => (cmd === "start_rojo" ? status({ state: "starting" }) : null));
    const { setRojoStatus, log } = panel(status({}));
    expect(screen.getByText("Rojo 7.7.0")).toBeTruthy();
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Start" }));
      await flush();
    });
    expect(actions(shell).map((f) => f.cmd)).toEqual(["start_rojo"]);
    expect(actions(shell)[0].args).toEqual({ projectId: "p1" });
    expect(setRojoStatus).toHaveBeenCalledWith(expect.objectContaining({ state: "starting" }));
    expect(log).toHaveBeenCalledWith("info", "Rojo serve started.");
  });

  it("shows a refusal told in the status as an error", async () => {
    const shell = fakeShell();
    const refusal = "Port 34872 is used by another program, so Rojo cannot start. Close that program and try again.";
    shell.answer(() => status({ state: "error", error: refusal }));
    const { log } = panel(status({ state: "error", error: "Rojo stopped." }));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Try again" }));
      await flush();
    });
    expect(screen.getByRole("alert").textContent).toBe(refusal);
    expect(log).toHaveBeenCalledWith("error", refusal);
  });

  it("tells an install this build cannot do yet in the one calm line, not as an error", async () => {
    const shell = fakeShell();
    shell.answer(() => {
      throw { kind: "invalid", message: NOT_BUILT_MESSAGE };
    });
    panel(status({ quorvanePluginInstalled: false, rojoPluginInstalled: false }));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Install" }));
      await flush();
    });
    expect(actions(shell).map((f) => f.cmd)).toEqual(["install_quorvane_studio_plugin"]);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByRole("status").textContent).toBe(NOT_BUILT_MESSAGE);
    expect(document.querySelector(".banner-error")).toBeNull();
  });

  it("offers the button that fits each state", () => {
    fakeShell();
    panel(status({ state: "running", logTail: ["Rojo server listening:", "  Port: 34872"] }));
    expect(screen.getByRole("button", { name: "Stop" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Rojo output" }));
    expect(screen.getByText(/Rojo server listening:\s+Port: 34872/)).toBeTruthy();
    cleanup();
    panel(status({ state: "not_installed", version: null }));
    expect(screen.getByRole("button", { name: "Install Rojo" })).toBeTruthy();
    expect(screen.queryByText(/^Rojo \d/)).toBeNull();
    cleanup();
    panel(status({ quorvanePluginInstalled: false, rojoPluginInstalled: false }));
    expect(screen.getByRole("button", { name: "Install" })).toBeTruthy();
    expect(screen.getByText("Start Rojo by itself")).toBeTruthy();
    cleanup();
    panel(status({}), true);
    expect(screen.queryByText("Start Rojo by itself")).toBeNull();
    expect(screen.queryByRole("button", { name: "Start" })).toBeNull();
  });

  it("installs the system's plugin, then Rojo's when it is missing", async () => {
    const shell = fakeShell();
    shell.answer((cmd) =>
      cmd === "install_quorvane_studio_plugin"
        ? status({ rojoPluginInstalled: false })
        : status({ rojoPluginInstalled: true }),
    );
    const { log } = panel(status({ quorvanePluginInstalled: false, rojoPluginInstalled: false }), false, true);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Install" }));
      await flush();
      await flush();
    });
    expect(actions(shell).map((f) => f.cmd)).toEqual(["install_quorvane_studio_plugin", "install_rojo_studio_plugin"]);
    expect(log).toHaveBeenCalledWith("info", "Studio plugin installed. Restart Roblox Studio to load it.");
    // Said, as from the introduction.
    expect(said()).toEqual(["Studio plugin installed. Restart Roblox Studio to load it."]);
    expect(screen.getByText("Restart Roblox Studio to load the plugin.")).toBeTruthy();
  });

  it.each([
    ["asks in Studio", { state: "connecting", studioAsks: "accept" } as BridgeStatus],
    ["is paired", { state: "connected", pluginCompatible: true } as BridgeStatus],
  ])("drops the restart hint once the plugin %s: Studio has loaded it", async (_, heard) => {
    const shell = fakeShell();
    shell.answer(() => status({}));
    const { withBridge } = panel(status({ quorvanePluginInstalled: false }), true);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Install" }));
      await flush();
    });
    expect(screen.getByText("Restart Roblox Studio to load the plugin.")).toBeTruthy();
    withBridge({ state: "connecting" });
    expect(screen.getByText("Restart Roblox Studio to load the plugin.")).toBeTruthy();
    withBridge(heard);
    expect(screen.queryByText("Restart Roblox Studio to load the plugin.")).toBeNull();
    // Nor does it come back when Studio goes away again.
    withBridge({ state: "connecting" });
    expect(screen.queryByText("Restart Roblox Studio to load the plugin.")).toBeNull();
  });
});

describe("the pairing code", () => {
  const code = "ab".repeat(32);
  const show = (bridge: Partial<BridgeStatus> | null) => {
    fakeShell();
    render(
      <>
        <Announcer />
        <StudioConnectionPanel
          projectId="p1" bridgeStatus={bridge as BridgeStatus | null} rojoStatus={status({})} autoServe log={vi.fn()}
          setRojoStatus={() => {}} onAutoServe={() => {}} onBuiltInSync={() => {}} onRetry={() => {}} onAdvanced={() => {}}
        />
      </>,
    );
  };

  // When to use it depends on whether the plugin may pair by itself; once paired it is not needed.
  const cases: [string, Partial<BridgeStatus> | null, string | null][] = [
    ["waiting, automatic pairing on", { state: "connecting", pairingToken: code, autoConnect: true }, "cannot pair by itself"],
    ["waiting, automatic pairing off", { state: "connecting", pairingToken: code, autoConnect: false }, "Automatic pairing is off"],
    ["paired", { state: "connected", pairingToken: code, autoConnect: true }, null],
    ["bridge stopped", { state: "disconnected", pairingToken: null }, null],
    ["no status", null, null],
  ];
  it.each(cases)("%s", (_, bridge, why) => {
    show(bridge);
    const section = screen.queryByRole("region", { name: "Pairing code" });
    if (why === null) return expect(section).toBeNull();
    expect(screen.getByTestId("pairing-code").textContent).toBe(code);
    expect(section!.textContent).toContain(why);
  });

  it("copies the code", async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    show({ state: "connecting", pairingToken: code, autoConnect: true });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Copy the pairing code" }));
      await flush();
    });
    expect(writeText).toHaveBeenCalledWith(code);
    // Said in the page's one live region, and shown beside the button.
    expect(said()).toEqual(["Pairing code copied."]);
    expect(screen.getByRole("region", { name: "Pairing code" }).textContent).toContain("Pairing code copied.");
  });

  it("says that Studio sent a code that does not match while it waits for one", () => {
    show({ state: "connecting", pairingToken: code, autoConnect: true, studioAsks: "code", codeRefusals: 1 });
    expect(screen.getByRole("region", { name: "Pairing code" }).textContent)
      .toContain("Roblox Studio sent a pairing code that does not match: copy it again.");
  });
});
