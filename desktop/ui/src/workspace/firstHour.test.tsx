// What a newcomer meets in the workspace: switching the project's agent to
// another provider in Agent settings, the header telling a provider without
// its key from a ready one, and parts of this build that are not there yet
// answering with one calm line.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, configure, fireEvent, render, screen, within } from "@testing-library/react";
import { fakeShell, flush, type FakeShell } from "../test/fakeWire";
import * as records from "../test/records";
import { ErrorBanner } from "../components";
import { setInPageConfirm } from "../ipc/plugins";
import { answerConfirms } from "../test/confirms";
import { Announcer } from "../lib/announce";
import ProjectWorkspace, { firstTab } from "./ProjectWorkspace";
import { ProjectSwitcher } from "../shell/ProjectSwitcher";
import { providerState } from "./providerState";
import { AgentPanel } from "./AgentPanel";
import type { Agent } from "../lib/records";

const noop = () => {};
const NOT_BUILT = { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
const anthropic = records.provider({
  id: "anthropic", displayName: "Anthropic (Claude)", requiresApiKey: true, connected: false,
  models: [{ id: "claude-x", displayName: "Claude X", description: "", isDefault: true }],
});
const demo = records.provider({
  id: "demo", displayName: "Offline demo (no AI)", requiresApiKey: false, connected: false,
  models: [{ id: "demo-echo", displayName: "Demo echo", description: "", isDefault: true }],
});
const agent = {
  id: "a1", projectId: "p1", name: "Builder", providerId: "anthropic", model: "claude-x", instructions: "Be brief.",
  permissions: { readScope: [], writeScope: ["src"], allowCreate: true, allowModify: true, allowDelete: false },
  mode: "build", createdAt: "", updatedAt: "",
};

// The whole workspace renders here; a busy machine makes that slow.
configure({ asyncUtilTimeout: 10_000 });
vi.setConfig({ testTimeout: 30_000 });

let shell: FakeShell;
beforeEach(() => {
  localStorage.clear();
  localStorage.setItem("quorvane.ui.simple", "0");
  shell = fakeShell();
  shell.answer((cmd, args) => {
    if (cmd === "list_providers") return [anthropic, demo];
    if (cmd === "get_agent") return agent;
    if (cmd === "update_agent") return { ...agent, ...args.input };
    if (cmd === "list_project_files" || cmd === "list_snapshots" || cmd === "list_agent_tools" || cmd === "list_changesets") return [];
    if (cmd.startsWith("plugin:")) throw "no";
    throw NOT_BUILT;
  });
});
afterEach(cleanup);

const open = async () => {
  render(
    <ProjectWorkspace
      project={records.project({ id: "p1", name: "A game whose name is far too long to fit anywhere in the header at all" })}
      settingsVersion={0} onHome={noop} onNewProject={noop} onSwitch={noop} onSettings={noop} ProjectSwitcher={ProjectSwitcher}
    />,
  );
  await act(flush);
  await act(flush);
};

describe("the agent's provider", () => {
  it("is said as the provider list reports it, not Ready without a key", () => {
    expect(providerState(agent, [anthropic, demo])).toMatchObject({ tone: "missing", label: "Anthropic (Claude) is not connected." });
    expect(providerState({ ...agent, providerId: "demo" }, [anthropic, demo])).toMatchObject({ tone: "ready", label: "Ready" });
    expect(providerState({ ...agent, providerId: "gone" }, [anthropic]).tone).toBe("unknown");
  });

  it("switches to the offline demo in Agent settings and saves it with update_agent", async () => {
    render(<Announcer />);
    await open();
    const pill = document.querySelector(".agent-pill")!;
    expect(pill.textContent).toContain("Not connected");
    expect(pill.textContent).not.toContain("Ready");
    fireEvent.click(screen.getByRole("button", { name: /Agent settings/ }));
    const drawer = within(screen.getByRole("dialog", { name: "Agent settings" }));
    expect(drawer.getByText("Anthropic (Claude) is not connected.")).toBeTruthy();
    expect(drawer.getByText("Not connected", { selector: ".agent-bridge p" })).toBeTruthy();
    fireEvent.change(drawer.getByLabelText("Provider"), { target: { value: "demo" } });
    expect((drawer.getByLabelText("Model") as HTMLSelectElement).value).toBe("demo-echo");
    fireEvent.change(drawer.getByLabelText("Instructions"), { target: { value: "Keep it simple." } });
    fireEvent.click(drawer.getByRole("button", { name: "Save agent" }));
    await act(flush);
    const sent = shell.sent.find((f) => f.cmd === "update_agent");
    expect(JSON.stringify(sent.args)).toContain('"providerId":"demo"');
    expect(JSON.stringify(sent.args)).toContain('"model":"demo-echo"');
    expect(JSON.stringify(sent.args)).toContain('"instructions":"Keep it simple."');
    expect(JSON.stringify(sent.args)).toContain('"writeScope":["src"]');
    expect(drawer.getByText("Saved.")).toBeTruthy();
    // The save button, disabled once saved, says nothing itself: the page's region does.
    expect([...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent).filter((l) => l === "Saved.")).toHaveLength(1);
    expect(document.querySelector(".agent-pill")!.textContent).toContain("Ready");
  });

  it("closes the drawer on Escape", async () => {
    await open();
    fireEvent.click(screen.getByRole("button", { name: /Agent settings/ }));
    expect(screen.getByRole("dialog", { name: "Agent settings" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Agent settings" })).toBeNull();
  });

  it("keeps a provider chosen and left unsaved when the drawer closes, and says so once", async () => {
    render(<Announcer />);
    await open();
    const said = () => [...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent);
    for (const close of ["Escape", "Close", "unchanged"]) {
      fireEvent.click(screen.getByRole("button", { name: /Agent settings/ }));
      const drawer = within(screen.getByRole("dialog", { name: "Agent settings" }));
      if (close !== "unchanged") fireEvent.change(drawer.getByLabelText("Provider"), { target: { value: close === "Escape" ? "demo" : "anthropic" } });
      if (close === "Close") fireEvent.click(drawer.getByRole("button", { name: "Close" }));
      else fireEvent.keyDown(window, { key: "Escape" });
      await act(flush);
      await act(flush);
      expect(screen.queryByRole("dialog", { name: "Agent settings" })).toBeNull();
    }
    // Escape and Close each saved what was chosen; a drawer closed unchanged saved nothing.
    const saves = shell.sent.filter((f) => f.cmd === "update_agent").map((f) => [f.args.input.providerId, f.args.input.model]);
    expect(saves).toEqual([["demo", "demo-echo"], ["anthropic", "claude-x"]]);
    expect(said().filter((l) => l === "Saved.")).toHaveLength(2);
  });

  it("asks before dropping a provider it cannot keep, one without a model, and stays open when told to", async () => {
    const custom = records.provider({ id: "custom", displayName: "My server", models: [] });
    const base = shell.sent.length;
    shell.answer((cmd, args) => {
      if (cmd === "list_providers") return [anthropic, demo, custom];
      if (cmd === "get_agent") return agent;
      if (cmd === "update_agent") return { ...agent, ...args.input };
      if (cmd === "list_project_files" || cmd === "list_snapshots" || cmd === "list_agent_tools" || cmd === "list_changesets") return [];
      if (cmd.startsWith("plugin:")) throw "no";
      throw NOT_BUILT;
    });
    const { asked, answer } = answerConfirms();
    try {
      await open();
      fireEvent.click(screen.getByRole("button", { name: /Agent settings/ }));
      const drawer = within(screen.getByRole("dialog", { name: "Agent settings" }));
      fireEvent.change(drawer.getByLabelText("Provider"), { target: { value: "custom" } });
      for (const close of [false, true]) {
        answer(close);
        fireEvent.keyDown(window, { key: "Escape" });
        await act(flush);
        await act(flush);
        expect(screen.queryByRole("dialog", { name: "Agent settings" }) === null).toBe(close);
      }
      expect(asked).toEqual(Array(2).fill("My server has no model chosen, so Quorvane cannot save this choice. Close Agent settings without saving?"));
      expect(shell.sent.slice(base).filter((f) => f.cmd === "update_agent")).toEqual([]);
    } finally {
      setInPageConfirm(null);
    }
  });

  it("cuts a long project name in the header and shows it whole in a tooltip", async () => {
    await open();
    const name = document.querySelector(".switcher-button .clip-name")!;
    expect(name.getAttribute("title")).toBe("A game whose name is far too long to fit anywhere in the header at all");
  });
});

describe("the agent panel's close", () => {
  it("keeps a draft it just saved, before the page passes the saved agent back", async () => {
    const saves: Agent[] = [];
    const closing: { current: (() => boolean | Promise<boolean>) | null } = { current: null };
    render(
      <AgentPanel
        agent={agent as Agent} providers={[anthropic, demo]} settings={null} fileCount={0} lastTurn={null} running={false}
        bridgeStatus={null} closing={closing}
        onSaveAgent={async (a) => {
          saves.push(a);
          return { ...a, updatedAt: "saved" };
        }}
        onStartBridge={noop} onStopBridge={noop} onInspectHierarchy={async () => true} onReadSource={async () => true}
        onReadRelated={async () => true} onShareLoadedSources={noop} onToggleWrites={noop} onToggleAutoConnect={noop}
      />,
    );
    fireEvent.change(screen.getByRole("textbox", { name: "Instructions" }), { target: { value: "Be briefer." } });
    fireEvent.click(screen.getByRole("button", { name: "Save agent" }));
    await act(flush);
    // The agent shown is still the one before the save, as in the moment before the page updates.
    expect(await closing.current?.()).toBe(true);
    expect(saves.map((a) => a.instructions)).toEqual(["Be briefer."]);
  });
});

describe("a part not in this build", () => {
  it("is one calm line in a banner, also behind a view's own prefix", () => {
    const calm = within(render(<ErrorBanner message={`Apply failed: ${NOT_BUILT.message}`} />).container);
    expect(calm.queryByRole("alert")).toBeNull();
    expect(calm.getByRole("status").textContent).toBe(NOT_BUILT.message);
    const failed = within(render(<ErrorBanner message="Disk full." />).container);
    expect(failed.getByRole("alert").textContent).toBe("Disk full.");
  });

  it("raises no error toast from the palette's Studio commands", async () => {
    await open();
    fireEvent.keyDown(window, { key: "k", ctrlKey: true });
    const input = await screen.findByPlaceholderText("Search commands…");
    fireEvent.change(input, { target: { value: "Reconnect" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await act(flush);
    await act(flush);
    expect(screen.queryByText("Something went wrong")).toBeNull();
    expect(document.querySelector(".toast-error")).toBeNull();
  });
});

describe("the tab to open on", () => {
  it.each([
    [false, undefined, undefined, "windows"], [true, "history", undefined, "plan"], [false, "history", undefined, "history"],
    [false, "file", undefined, "windows"], [false, "nonsense", undefined, "windows"], [false, "history", "kept prompt", "agent"],
  ] as const)("plan %s, asked %s, draft %s: %s", (plan, asked, draft, tab) => {
    expect(firstTab(plan, asked, draft)).toBe(tab);
  });
});

describe("a project made with part of its registration unsaved", () => {
  it("says what could not be saved as the workspace opens, and only then", async () => {
    const warning = "The project was created, but part of its registration could not be saved (database error: disk full); it is saved again when the project is next opened.";
    render(
      <ProjectWorkspace
        project={{ ...records.project({ id: "p1", name: "Obby" }), warning } as ReturnType<typeof records.project>}
        settingsVersion={0} onHome={noop} onNewProject={noop} onSwitch={noop} onSettings={noop} ProjectSwitcher={ProjectSwitcher}
      />,
    );
    await act(flush);
    expect(await screen.findByText("Obby was created")).toBeTruthy();
    expect(screen.getByText(warning)).toBeTruthy();
    cleanup();
    await open();
    expect(screen.queryByText(/was created/)).toBeNull();
  });
});
