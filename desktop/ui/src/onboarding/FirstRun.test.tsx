import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { fakeShell, type FakeShell } from "../test/fakeWire";
import { Announcer } from "../lib/announce";
import { FirstRun, type OnboardingState } from "./FirstRun";
import type { Provider } from "../shell/HomePage";

const demo: Provider = { id: "demo", displayName: "Demo", connected: true, requiresApiKey: false };
const openai: Provider = { id: "openai", displayName: "OpenAI", connected: true, requiresApiKey: true };

let shell: FakeShell;
let stored: OnboardingState;
let plugin: (installed: boolean) => string;
let rojoAt: string | null;
let bridges: () => unknown;
const saves = () => shell.sent.filter((f) => f.cmd === "save_onboarding_state").map((f) => f.args.onboarding);

beforeEach(() => {
  shell = fakeShell();
  stored = { step: "welcome", completed: false };
  plugin = (installed) => (installed ? "studio_not_running" : "plugin_missing");
  rojoAt = "/usr/bin/rojo";
  bridges = () => ({ state: "connecting", pairingToken: null, autoConnect: true });
  shell.answer((cmd, args) => {
    switch (cmd) {
      case "onboarding_state": return stored;
      case "save_onboarding_state": return (stored = args.onboarding);
      case "list_agent_tools": return [{ id: "codex", name: "Codex", installed: false, installHint: "npm i -g codex" }];
      case "plugin_setup_state": return plugin(args.pluginInstalled);
      case "install_studio_plugins": return { quorvanePluginInstalled: true };
      case "rojo_status": return { executable: rojoAt };
      case "get_roblox_bridge_status": return bridges();
      default: return null;
    }
  });
});
afterEach(cleanup);

function mount(step: OnboardingState["step"] = "welcome", providers: Provider[] = []) {
  stored = { step, completed: false };
  const cb = { onDone: vi.fn(), onCreateProject: vi.fn(), onOpenProject: vi.fn(), onConnectProvider: vi.fn() };
  render(<FirstRun providers={providers} {...cb} />);
  return cb;
}

describe("FirstRun", () => {
  it("skipping stores skippedIntro and leaves the other flags alone", async () => {
    const cb = mount();
    fireEvent.click(await screen.findByText("I already know Quorvane"));
    await waitFor(() => expect(cb.onDone).toHaveBeenCalled());
    const [saved] = saves();
    expect(saved).toMatchObject({ step: "done", completed: true, skippedIntro: true });
    expect(saved).not.toHaveProperty("connectedProvider");
    expect(saved).not.toHaveProperty("setUpRoblox");
  });

  it.each([
    ["only the demo provider", [demo], "use an API key", false],
    ["a provider with a key", [demo, openai], "add another API key", true],
  ])("moves on from the provider step without a tool, with %s", async (_, providers, link, connected) => {
    mount("provider", providers);
    await screen.findByText("I installed it: check again");
    expect(screen.getByText(link)).toBeTruthy();
    fireEvent.click(screen.getByText("Skip for now"));
    await screen.findByText("Connect Roblox Studio.");
    expect(saves()[0]).toMatchObject({ step: "roblox", connectedProvider: connected });
    fireEvent.click(screen.getByText("Back"));
    await screen.findByText("Choose your AI.");
    expect(saves()[1]).toMatchObject({ step: "provider" });
  });

  it("installing the plugin re-polls at once, offers Continue and says the plugin is in", async () => {
    render(<Announcer />);
    mount("roblox");
    fireEvent.click(await screen.findByText("Install the plugin in Roblox Studio"));
    await screen.findByText("Roblox Studio is not connected yet");
    expect(screen.getByText("Continue")).toBeTruthy();
    expect(document.querySelector("[data-announcer]")?.textContent).toBe("Plugin installed. Open Roblox Studio.");
    const polls = shell.sent.filter((f) => f.cmd === "plugin_setup_state").map((f) => f.args);
    expect(polls.at(-1)).toEqual({ pluginInstalled: true, studioRunning: false });
  });

  it("says Studio coming through once, after the plugin's own line, and nothing for a Studio there from the start", async () => {
    render(<Announcer />);
    const lines = () => [...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent);
    mount("roblox");
    fireEvent.click(await screen.findByText("Install the plugin in Roblox Studio"));
    await screen.findByText("Roblox Studio is not connected yet");
    plugin = () => "waiting_for_studio";
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    await screen.findByText("Waiting for Studio");
    plugin = () => "connected";
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    await screen.findByText("Connected");
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    await waitFor(() => expect(shell.sent.filter((f) => f.cmd === "plugin_setup_state").length).toBeGreaterThanOrEqual(5));
    expect(lines()).toEqual([
      "Plugin installed. Open Roblox Studio.",
      "Roblox Studio: Waiting for Studio. Open a place in Studio.",
      "Roblox Studio: Connected",
    ]);

    cleanup();
    render(<Announcer />);
    mount("roblox");
    await screen.findByText("Connected");
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    await waitFor(() => expect(shell.sent.filter((f) => f.cmd === "plugin_setup_state").length).toBeGreaterThanOrEqual(7));
    expect(lines()).toEqual([]);
  });

  it("says when Studio waits for the user to accept the link, instead of asking to open Studio", async () => {
    render(<Announcer />);
    const lines = () => [...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent);
    // The plugin is on disk from before a reload: the backend says so, the page never installed it.
    plugin = () => "studio_not_running";
    mount("roblox");
    await screen.findByText("Roblox Studio is not connected yet");
    expect(screen.queryByText("Install the plugin in Roblox Studio")).toBeNull();
    plugin = () => "waiting_for_accept";
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    await screen.findByText("Waiting for you to accept");
    screen.getByText("Accept Quorvane's request in the corner of Studio's 3D view.");
    expect(screen.queryByText("Open Roblox Studio.")).toBeNull();
    expect(screen.getByText("Continue")).toBeTruthy();
    expect(lines()).toEqual(["Roblox Studio: Waiting for you to accept. Accept Quorvane's request in the corner of Studio's 3D view."]);
  });

  it("shows the pairing code to a plugin that asks for it, never the accept hint", async () => {
    render(<Announcer />);
    const lines = () => [...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent);
    const code = "a".repeat(64);
    let bridge = { state: "connecting", pairingToken: code, autoConnect: true };
    plugin = () => "studio_not_running";
    mount("roblox");
    await screen.findByText("Roblox Studio is not connected yet");
    expect(screen.queryByRole("region", { name: "Pairing code" })).toBeNull();
    // A plugin installed from elsewhere, without this desktop's install key, said hello.
    plugin = () => "waiting_for_code";
    bridges = () => bridge;
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    await screen.findByText("Waiting for the pairing code");
    const section = await screen.findByRole("region", { name: "Pairing code" });
    expect(section.querySelector("[data-testid=pairing-code]")!.textContent).toBe(code);
    expect(section.textContent).toContain("paste it into the Quorvane Bridge widget in Studio, then click Connect.");
    expect(screen.queryByText("Accept Quorvane's request in the corner of Studio's 3D view.")).toBeNull();
    expect(lines()).toEqual(["Roblox Studio: Waiting for the pairing code"]);
    // Paired: the code goes.
    bridge = { state: "connected", pairingToken: code, autoConnect: true };
    plugin = () => "connected";
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    await screen.findByText("Connected");
    expect(screen.queryByRole("region", { name: "Pairing code" })).toBeNull();
  });

  it("says a Studio whose user refused the link, with the pairing code, and no longer waits for the accept", async () => {
    render(<Announcer />);
    const lines = () => [...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent);
    const code = "b".repeat(64);
    plugin = () => "waiting_for_accept";
    bridges = () => ({ state: "connecting", pairingToken: code, autoConnect: true });
    mount("roblox");
    await screen.findByText("Waiting for you to accept");
    plugin = () => "studio_refused";
    fireEvent.click(screen.getByRole("button", { name: "Check again" }));
    await screen.findByText("Roblox Studio refused the connection");
    screen.getByText("To pair, reopen the place in Studio or use the pairing code.");
    expect(screen.queryByText("Waiting for you to accept")).toBeNull();
    const section = await screen.findByRole("region", { name: "Pairing code" });
    expect(section.querySelector("[data-testid=pairing-code]")!.textContent).toBe(code);
    expect(lines()).toEqual(["Roblox Studio refused the connection. To pair, reopen the place in Studio or use the pairing code."]);
  });

  const partSentence = "The plugin goes in Studio's plugins folder on this computer. Nothing needs downloading from a website.";
  it.each([
    ["/usr/bin/rojo", "Nothing needs downloading from a website."],
    // It promised a download that a computer without a network never gets: the plugin is then written without Rojo.
    [null, "Rojo, the tool that builds it, is not on this computer yet: Quorvane downloads it first when it can, and otherwise writes the plugin without it."],
  ])("with Rojo at %s the install step says %s", async (at, said) => {
    rojoAt = at;
    mount("roblox");
    await screen.findByText(new RegExp(said.replace(/[.:]/g, "\\$&")));
    await waitFor(() => expect(shell.sent.find((f) => f.cmd === "rojo_status")?.args).toEqual({ projectId: "" }));
  });

  it("says nothing is left to download once the plugin was written without Rojo", async () => {
    rojoAt = null;
    mount("roblox");
    fireEvent.click(await screen.findByText("Install the plugin in Roblox Studio"));
    await screen.findByText("Roblox Studio is not connected yet");
    await screen.findByText(partSentence);
    expect(screen.queryByText(/Quorvane downloads it first/)).toBeNull();
  });

  it("says nothing needs downloading while Studio already talks to a plugin from before", async () => {
    rojoAt = null;
    plugin = () => "connected";
    mount("roblox");
    await screen.findByText("Connected");
    expect(screen.getByText(partSentence)).toBeTruthy();
  });

  it.each([
    ["connected", true],
    ["studio_not_running", false],
  ])("finishing with the plugin %s stores setUpRoblox %s", async (state, setUp) => {
    plugin = () => state;
    const cb = mount("roblox");
    await screen.findByText(state === "connected" ? "Connected" : "Roblox Studio is not connected yet");
    fireEvent.click(screen.getByText("Continue"));
    fireEvent.click(await screen.findByText("Create a game"));
    await waitFor(() => expect(cb.onCreateProject).toHaveBeenCalled());
    expect(saves().at(-1)).toMatchObject({ step: "done", completed: true, setUpRoblox: setUp });
    expect(cb.onDone).toHaveBeenCalled();
  });
});
