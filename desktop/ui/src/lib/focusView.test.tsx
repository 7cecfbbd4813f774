// When the control that had the focus goes away (a step taken, a change
// applied or undone, a menu closed), the focus goes on to the view's heading
// or back to the menu's button, never to the page's body.
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { fakeShell, flush } from "../test/fakeWire";
import { noPermissions, provider } from "../test/records";
import { FirstRun, type OnboardingState } from "../onboarding/FirstRun";
import { ReviewView } from "../review/ReviewView";
import { changeSet } from "../review/testFixtures";
import type { ChangeSet } from "../review/types";
import { AgentPanel } from "../workspace/AgentPanel";
import { TabRow } from "../workspace/WorkspaceHeader";
import { ProjectSwitcher } from "../shell/ProjectSwitcher";
import { NotificationBell } from "../prefs/NotificationBell";
import { NotificationCentre } from "../prefs/notifications";
import { VoiceButton } from "../voice/VoiceButton";
import { AgentStrip } from "../team/panels";
import type { AgentSummary } from "../team/logic";
import type { Agent, Project } from "./records";
import { focusView } from "./focusView";

afterEach(() => {
  cleanup();
  NotificationCentre.clear();
});

const settle = () => act(async () => {
  for (let i = 0; i < 4; i++) await flush();
});
const focused = () => document.activeElement;

describe("focusView", () => {
  it.each([
    ["its heading, made focusable", <><p>x</p><input aria-label="Name" /><h2>Title</h2></>, "Title"],
    ["its first field one types into, past a hidden heading and a checkbox", <><h2 hidden>Gone</h2><input type="checkbox" aria-label="On" /><input aria-label="Name" /></>, "Name"],
    ["the view itself when it has neither", <button type="button">Go</button>, "view"],
  ])("focuses %s", (_, children, expected) => {
    render(<main aria-label="view">{children}</main>);
    const took = focusView();
    expect(took).toBe(focused());
    expect(took?.getAttribute("aria-label") ?? took?.textContent).toBe(expected);
  });
});

describe("after an onboarding step", () => {
  it("the new step's title has the focus, going on and going back", async () => {
    let stored: OnboardingState = { step: "welcome", completed: false };
    fakeShell().answer((cmd, args) => {
      if (cmd === "onboarding_state") return stored;
      if (cmd === "save_onboarding_state") return (stored = args.onboarding);
      if (cmd === "list_agent_tools") return [];
      if (cmd === "plugin_setup_state") return "plugin_missing";
      return null;
    });
    render(<FirstRun providers={[]} onConnectProvider={() => {}} onCreateProject={() => {}} onOpenProject={() => {}} onDone={() => {}} />);
    const press = async (name: string) => {
      const button = screen.getByRole("button", { name });
      button.focus();
      fireEvent.click(button);
      await settle();
    };
    await screen.findByRole("button", { name: "Get started" });
    await press("Get started");
    expect(focused()).toBe(screen.getByRole("heading", { name: "Choose your AI." }));
    await press("Skip for now");
    expect(focused()).toBe(screen.getByRole("heading", { name: "Connect Roblox Studio." }));
    await press("Back");
    expect(focused()).toBe(screen.getByRole("heading", { name: "Choose your AI." }));
  });
});

describe("after a decision on a change set", () => {
  it("Approve & Apply, then Undo, leave the focus on the Review view's heading", async () => {
    let list: ChangeSet[] = [changeSet({ id: "cs" })];
    const shell = fakeShell();
    shell.answer((cmd) => {
      if (cmd === "list_changesets") return list;
      if (cmd === "list_snapshots") return [];
      if (cmd === "get_changeset_diff") return [];
      if (cmd === "apply_changeset") return (list = [{ ...list[0], status: "applied", snapshotId: "s", appliedAt: "2026-12-16T11:00:00.000Z" }])[0];
      if (cmd === "undo_last_change") return (list = [{ ...list[0], status: "reverted", revertedAt: "2026-12-16T12:00:00.000Z" }])[0];
      if (cmd === "memory_suggestions_for_changeset") return [];
      if (cmd === "feature_history") return [];
      return null;
    });
    render(<main><ReviewView project={{ id: "p1" }} /></main>);
    await settle();
    const heading = screen.getByRole("heading", { name: "ChangeSets & snapshots" });
    for (const name of ["Approve & Apply", "Undo"]) {
      const button = await screen.findByRole("button", { name });
      button.focus();
      fireEvent.click(button);
      await settle();
      await waitFor(() => expect(screen.queryByRole("button", { name })).toBeNull());
      expect(focused(), name).toBe(heading);
    }
  });
});

describe("after Save agent", () => {
  it("the drawer's heading has the focus the disabled button had", async () => {
    const agent = { id: "a", projectId: "p", name: "Builder", providerId: "demo", model: "demo-echo", instructions: "", permissions: noPermissions } as Agent;
    const save = vi.fn();
    // As the workspace holds it: the saved agent comes back as the panel's.
    function Drawer() {
      const [shown, setShown] = useState(agent);
      const onSave = async (a: Agent) => {
        save(a);
        setShown(a);
        return a;
      };
      return (
        <div role="dialog" aria-label="Agent settings">
          <h2>Agent settings</h2>
          <AgentPanel agent={shown} providers={[provider({ id: "demo", displayName: "Demo" })]} settings={null} fileCount={0}
            lastTurn={null} running={false} bridgeStatus={null} onSaveAgent={onSave} onStartBridge={() => {}} onStopBridge={() => {}}
            onInspectHierarchy={async () => true} onReadSource={async () => true} onReadRelated={async () => true}
            onShareLoadedSources={() => {}} onToggleWrites={() => {}} onToggleAutoConnect={() => {}} />
        </div>
      );
    }
    render(<Drawer />);
    fireEvent.change(screen.getByPlaceholderText("What the agent should always keep in mind for this project"), { target: { value: "Be brief." } });
    const button = screen.getByRole("button", { name: "Save agent" });
    button.focus();
    fireEvent.click(button);
    await settle();
    expect(save).toHaveBeenCalled();
    expect((button as HTMLButtonElement).disabled).toBe(true);
    expect(focused()).toBe(screen.getByRole("heading", { name: "Agent settings" }));
  });
});

const project = (id: string, name: string): Project =>
  ({ id, name, rootPath: `/p/${id}`, engine: "roblox_studio", target: "pc", lastOpenedAt: "", available: true }) as Project;

const summary = (id: string, name: string): AgentSummary => ({
  id, name, role: "gameplay", model: "m", providerId: "demo", provider: "Demo", tasks: [], doneCount: 0, totalCount: 1,
  status: "working", statusLabel: "Working", tone: "active", paused: false, busy: true, problem: false, failure: null,
  currentTask: "Coins", currentTaskId: "t1", remaining: [], lastUpdate: null, taskPreview: "Coins",
});

describe("a menu or panel that closes", () => {
  it("the project switcher's menu is named and gives the focus back to its button on Escape", async () => {
    fakeShell().answer((cmd) => (cmd === "list_recent_projects" ? [project("p1", "Lava Run"), project("p2", "Sky Docks")] : null));
    render(<ProjectSwitcher project={project("p1", "Lava Run")} onSwitch={() => {}} onNew={() => {}} onHome={() => {}} />);
    const button = screen.getByTitle("/p/p1");
    button.focus();
    fireEvent.click(button);
    await settle();
    const menu = screen.getByRole("menu", { name: "Switch project" });
    within(menu).getByRole("menuitem", { name: /Sky Docks/ }).focus();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await settle();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(focused()).toBe(button);
  });

  it("the More menu gives the focus back to its button once a tool is chosen", () => {
    const onTab = vi.fn();
    render(<TabRow simple tab="windows" openFile={null} alerts={{}} tools={[]} running={false} agentStrip={null}
      onTab={onTab} onLaunch={() => {}} onStop={() => {}} />);
    const more = screen.getByRole("button", { name: "More" });
    more.focus();
    fireEvent.click(more);
    const item = within(screen.getByRole("menu", { name: "More tools" })).getAllByRole("menuitem")[0];
    item.focus();
    fireEvent.click(item);
    expect(onTab).toHaveBeenCalled();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(focused()).toBe(more);
  });

  it("the bell takes the focus back when its panel closes, or when the entry whose Remove had it goes", () => {
    NotificationCentre.add("Saved", "The project was saved.");
    render(<NotificationBell />);
    const bell = screen.getByRole("button", { name: /notification/i });
    bell.focus();
    fireEvent.click(bell);
    const panel = screen.getByRole("dialog", { name: "Notifications" });
    const remove = within(panel).getByRole("button", { name: "Remove" });
    remove.focus();
    fireEvent.click(remove);
    expect(within(panel).queryByRole("button", { name: "Remove" })).toBeNull();
    expect(focused()).toBe(bell);
    act(() => void NotificationCentre.add("Again"));
    within(panel).getByRole("button", { name: "Remove" }).focus();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Notifications" })).toBeNull();
    expect(focused()).toBe(bell);
  });

  it("the microphone's menu is named and gives the focus back to the microphone", async () => {
    fakeShell().answer(() => null);
    render(<VoiceButton value="" onChange={() => {}} />);
    await settle();
    const mic = document.querySelector<HTMLButtonElement>(".voice-mic")!;
    mic.focus();
    fireEvent.contextMenu(mic, { clientX: 10, clientY: 10 });
    await settle();
    const menu = screen.getByRole("menu", { name: "Microphone" });
    const item = within(menu).getByRole("menuitem", { name: /Computer's default microphone/ });
    item.focus();
    fireEvent.click(item);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(focused()).toBe(mic);
  });

  it("the AI Team's task detail closes on Escape and gives the focus back to its button", () => {
    render(<AgentStrip summaries={[summary("a1", "Gameplay"), summary("a2", "QA")]} onPick={() => {}} />);
    const opener = screen.getAllByRole("button", { name: "Task detail" })[1];
    opener.focus();
    fireEvent.click(opener);
    expect(screen.getByRole("dialog", { name: "Task detail" })).toBeTruthy();
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("dialog", { name: "Task detail" })).toBeNull();
    expect(focused()).toBe(opener);
  });
});
