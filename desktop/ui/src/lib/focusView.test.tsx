// When the control that had the focus goes away (a step taken, a change
// applied or undone, a menu closed), the focus goes on to the view's heading
// or back to the menu's button, never to the page's body.
import { useRef, useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { fakeShell, flush } from "../test/fakeWire";
import { noPermissions, provider } from "../test/records";
import { FirstRun, type OnboardingState } from "../onboarding/FirstRun";
import { ReviewView } from "../review/ReviewView";
import { changeSet } from "../review/testFixtures";
import type { ChangeSet } from "../review/types";
import { AgentPanel } from "../workspace/AgentPanel";
import { Drawer as SettingsDrawer } from "../workspace/Drawer";
import { keepFocusInTests } from "../test/focusGuard";
import { TabRow } from "../workspace/WorkspaceHeader";
import { ProjectSwitcher } from "../shell/ProjectSwitcher";
import { NotificationBell } from "../prefs/NotificationBell";
import { NotificationCentre } from "../prefs/notifications";
import { VoiceButton } from "../voice/VoiceButton";
import { AgentStrip } from "../team/panels";
import type { AgentSummary } from "../team/logic";
import type { Agent, Project } from "./records";
import { Dialog } from "../components/Dialog";
import { ENTERED, focusView, useRegainFocus } from "./focusView";

afterEach(() => {
  cleanup();
  NotificationCentre.clear();
});
keepFocusInTests();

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

const nextFrames = () => act(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 10))));
const name = (el: Element | null) => el?.getAttribute("aria-label") ?? el?.textContent ?? "";

describe("the page's guard when the focus falls", () => {
  // A view with a heading, a field and a control in a part of its own.
  const view = () => {
    render(
      <main className="page">
        <div className="ws-view">
          <h2>Review</h2>
          <input aria-label="Search" />
          <div data-testid="part"><button type="button">Go</button></div>
        </div>
      </main>,
    );
    const go = screen.getByRole("button", { name: "Go" });
    go.focus();
    return { go, part: screen.getByTestId("part") };
  };

  it.each([
    ["goes away", ({ go }: ReturnType<typeof view>) => go.remove()],
    ["is hidden", ({ part }: ReturnType<typeof view>) => (part.hidden = true)],
    ["is disabled", ({ go }: ReturnType<typeof view>) => ((go as HTMLButtonElement).disabled = true)],
    ["is made inert", ({ part }: ReturnType<typeof view>) => part.setAttribute("inert", "")],
  ])("puts it on the view's heading when the focused control %s", async (_, fall) => {
    fall(view());
    await waitFor(() => expect(name(focused())).toBe("Review"));
  });

  it.each([
    ["its first field, past a terminal's", <><div className="xterm"><textarea aria-label="Terminal input" /></div><input aria-label="Name" /></>, "Name"],
    ["the view itself when a terminal is all it has", <div className="xterm"><textarea aria-label="Terminal input" /></div>, "the view"],
  ])("puts it on %s when the view has no heading", async (_, body, expected) => {
    render(<div className="ws-view" aria-label="the view">{body}<button type="button">Go</button></div>);
    const go = screen.getByRole("button", { name: "Go" });
    go.focus();
    go.remove();
    await waitFor(() => expect(name(focused())).toBe(expected));
  });

  it("keeps it inside an open dialog, on the dialog's heading", async () => {
    // Drawn beside the page, as the folder chooser and the page's confirmations are.
    function Page() {
      const [shown, setShown] = useState(true);
      return (
        <>
          <main className="page"><div className="ws-view"><h2>Behind</h2></div></main>
          <Dialog label="Box">
            <h2>Box</h2>
            {shown ? <button type="button" onClick={() => setShown(false)}>Once</button> : null}
            <button type="button">Stay</button>
          </Dialog>
        </>
      );
    }
    render(<Page />);
    const once = screen.getByRole("button", { name: "Once" });
    once.focus();
    fireEvent.click(once);
    await waitFor(() => expect(focused()).toBe(screen.getByRole("heading", { name: "Box" })));
  });

  it("leaves a box drawn but not entered yet to place its own focus", async () => {
    // As a box whose effect a busy page runs late: drawn, not yet registered.
    render(
      <main className="page">
        <div role="dialog" aria-modal="true" aria-label="Key" tabIndex={-1} data-testid="box">
          <h2>No key</h2>
          <input aria-label="Key" />
        </div>
      </main>,
    );
    const box = screen.getByTestId("box");
    (document.activeElement as HTMLElement | null)?.blur();
    await nextFrames();
    await nextFrames();
    expect(focused()).toBe(document.body);
    // Its effect runs: it takes the focus on itself, and the guard leaves it there.
    box.setAttribute(ENTERED, "");
    box.focus();
    await nextFrames();
    expect(focused()).toBe(box);
    // One that never says so gets the rule after a while.
    box.removeAttribute(ENTERED);
    box.blur();
    await waitFor(() => expect(name(focused())).toBe("No key"));
  });

  it("lets a menu closed after an answer give the focus back to its button", async () => {
    // As a menu whose item waits for the backend: the item goes once the answer is in.
    function Menu() {
      const [open, setOpen] = useState(false);
      const button = useRef<HTMLButtonElement>(null);
      useRegainFocus(open, () => button.current?.focus());
      return (
        <main className="page">
          <h1>View</h1>
          <button type="button" ref={button} onClick={() => setOpen(true)}>Menu</button>
          {open ? (
            <div role="menu">
              <button type="button" role="menuitem" onClick={() => void Promise.resolve().then(() => setOpen(false))}>Item</button>
            </div>
          ) : null}
        </main>
      );
    }
    render(<Menu />);
    fireEvent.click(screen.getByRole("button", { name: "Menu" }));
    const item = screen.getByRole("menuitem", { name: "Item" });
    item.focus();
    fireEvent.click(item);
    await waitFor(() => expect(screen.queryByRole("menu")).toBeNull());
    await nextFrames();
    expect(focused()).toBe(screen.getByRole("button", { name: "Menu" }));
  });

  it.each([
    ["it once enabled again, where the browser keeps the focus on it meanwhile", false, false, "Go"],
    ["it once enabled again, where the browser drops the focus to the body meanwhile", true, false, "Go"],
    ["the field the user went on to meanwhile", true, true, "Search"],
  ])("after a busy control's wait on the heading, leaves the focus on %s", async (_, drops, wentOn, expected) => {
    const { go } = view();
    // The browser's drop, in the order jsdom allows: the focus leaves, then the control is disabled.
    if (drops) go.blur();
    (go as HTMLButtonElement).disabled = true;
    await waitFor(() => expect(name(focused())).toBe("Review"));
    if (wentOn) screen.getByRole("textbox", { name: "Search" }).focus();
    (go as HTMLButtonElement).disabled = false;
    await nextFrames();
    expect(name(focused())).toBe(expected);
  });

  it("leaves the focus where the page put it after a busy control's wait, though that control is enabled again", async () => {
    // As an introduction's step: its button busy while the step is saved, then the page puts the focus on the new step's title.
    const { go } = view();
    go.blur();
    (go as HTMLButtonElement).disabled = true;
    await waitFor(() => expect(name(focused())).toBe("Review"));
    const heading = screen.getByRole("heading", { name: "Review" });
    heading.textContent = "Step two";
    expect(focusView()).toBe(heading);
    (go as HTMLButtonElement).disabled = false;
    await nextFrames();
    expect(focused()).toBe(heading);
  });

  it.each([
    ["opened at once", 0],
    ["opened once the backend first answers, the focus waiting on the heading meanwhile", 60],
  ])("gives the focus back to a busy dialog's opener once it is done, the dialog %s", async (_, asksAfter) => {
    // As the introduction's Install: busy while the folder is asked for, until the choice is in.
    function Page() {
      const [busy, setBusy] = useState(false);
      const [asking, setAsking] = useState(false);
      const ask = () => {
        setBusy(true);
        if (asksAfter === 0) setAsking(true);
        else setTimeout(() => setAsking(true), asksAfter);
      };
      return (
        <main className="page">
          <h1>Connect Roblox Studio.</h1>
          <button type="button" disabled={busy} onClick={ask}>Install</button>
          {asking ? (
            <Dialog label="Choose a folder" onEscape={() => {
              setAsking(false);
              setTimeout(() => setBusy(false), 50);
            }}>
              <button type="button">Choose this folder</button>
            </Dialog>
          ) : null}
        </main>
      );
    }
    render(<Page />);
    const install = screen.getByRole("button", { name: "Install" });
    install.focus();
    fireEvent.click(install);
    await waitFor(() => expect(name(focused())).toBe("Choose this folder"));
    fireEvent.keyDown(focused()!, { key: "Escape" });
    await waitFor(() => expect(focused()).toBe(screen.getByRole("heading", { name: "Connect Roblox Studio." })));
    await waitFor(() => expect(focused()).toBe(install));
  });

  it("leaves the body focused after a press on nothing, until a control has the focus again", async () => {
    view();
    const go = screen.getByRole("button", { name: "Go" });
    // What the browser does for a press on text: the pointer goes down, the focus leaves for the body.
    fireEvent.pointerDown(screen.getByRole("heading", { name: "Review" }));
    go.blur();
    await nextFrames();
    document.body.append(document.createElement("p"));
    await nextFrames();
    expect(focused()).toBe(document.body);

    go.focus();
    go.remove();
    await waitFor(() => expect(name(focused())).toBe("Review"));
  });

  it.each([
    // The look after the press comes once the focus went on into a control that then let it go.
    ["the focus moved since the press", () => screen.getByRole("button", { name: "Go" }).focus()],
    // The keyboard's user goes on from the body the press left.
    ["a key was pressed since", () => fireEvent.keyDown(document.body, { key: "a" })],
  ])("takes the view for the focus when %s", async (_, since) => {
    view();
    const go = screen.getByRole("button", { name: "Go" });
    go.focus();
    fireEvent.pointerDown(screen.getByRole("heading", { name: "Review" }));
    go.blur();
    since();
    go.blur();
    document.body.append(document.createElement("p"));
    await waitFor(() => expect(name(focused())).toBe("Review"));
  });
});

describe("Tab past the page's last or first stop", () => {
  // A header before the view, as the workspace has: Tab from the view's last
  // control leaves the page (the browser's own move), and comes back round.
  const page = () => render(
    <main className="page">
      <header><button type="button">Home</button><button type="button" disabled>Off</button></header>
      <div className="ws-view">
        <h2>Review</h2>
        <button type="button">Apply</button>
        <button type="button" hidden>Gone</button>
      </div>
    </main>,
  );
  it.each([
    ["forward from the view's last control, to the header's first", "Apply", false, "Home"],
    ["backward from the header's first control, to the view's last", "Home", true, "Apply"],
  ])("goes %s", async (_, from, shiftKey, to) => {
    page();
    const start = screen.getByRole("button", { name: from });
    start.focus();
    fireEvent.keyDown(start, { key: "Tab", shiftKey });
    start.blur();
    await waitFor(() => expect(name(focused())).toBe(to));
  });

  it("still lands on the view's heading when the focus falls without a Tab", async () => {
    page();
    const apply = screen.getByRole("button", { name: "Apply" });
    apply.focus();
    fireEvent.keyDown(apply, { key: "Tab" });
    await new Promise((r) => setTimeout(r, 0));
    apply.blur();
    await waitFor(() => expect(name(focused())).toBe("Review"));
  });

  it("lands on the view's heading when a key pressed right after Shift+Tab takes the control away", async () => {
    page();
    const apply = screen.getByRole("button", { name: "Apply" });
    apply.focus();
    // Enter comes before the Tab's timer has run, as input does on a busy page.
    fireEvent.keyDown(apply, { key: "Tab", shiftKey: true });
    fireEvent.keyDown(apply, { key: "Enter" });
    apply.blur();
    await waitFor(() => expect(name(focused())).toBe("Review"));
  });
});

describe("a view that takes the focus while it is still being drawn", () => {
  it("hands it on to its heading once drawn, and never takes a focus that went elsewhere meanwhile", async () => {
    const view = document.createElement("div");
    view.className = "ws-view";
    const [gone, chosen] = ["Gone", "Chosen"].map((text) => {
      const b = document.createElement("button");
      b.textContent = text;
      return b;
    });
    document.body.append(gone, chosen, view);
    const heading = document.createElement("h2");
    heading.textContent = "Doctor";
    const took: Element[] = [];
    const watch = (e: FocusEvent) => took.push(e.target as Element);
    document.addEventListener("focusin", watch);
    try {
      expect(focusView()).toBe(view);
      // The focus goes elsewhere; that control goes as the view is drawn,
      // and the page then puts the focus where it means it to be.
      gone.focus();
      gone.remove();
      view.append(heading);
      setTimeout(() => chosen.focus(), 0);
      await nextFrames();
      expect(focused()).toBe(chosen);
      expect(took).not.toContain(heading);
      // Waiting undisturbed, the heading takes it once it is there.
      heading.remove();
      expect(focusView(view)).toBe(view);
      view.append(heading);
      await waitFor(() => expect(focused()).toBe(heading));
    } finally {
      document.removeEventListener("focusin", watch);
      view.remove();
      chosen.remove();
    }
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
    // Each step comes once its save is answered, later on a busy machine.
    await press("Get started");
    await waitFor(() => expect(focused()).toBe(screen.getByRole("heading", { name: "Choose your AI." })));
    await press("Skip for now");
    await waitFor(() => expect(focused()).toBe(screen.getByRole("heading", { name: "Connect Roblox Studio." })));
    await press("Back");
    await waitFor(() => expect(focused()).toBe(screen.getByRole("heading", { name: "Choose your AI." })));
  });
});

describe("after a decision on a change set", () => {
  // [the decision, the control that has the focus after it]: the view stays,
  // so the focus goes on to the control that follows the gone one, in its card first.
  const steps: [string, () => HTMLElement][] = [
    ["Approve & Apply", () => screen.getByRole("button", { name: "Undo" })],
    ["Undo", () => screen.getByRole("tab", { name: /src\/Coins\.luau/ })],
  ];
  it("Approve & Apply leaves the focus on the card's Undo, Undo on the control after it, never on the heading", async () => {
    let list: ChangeSet[] = [changeSet({ id: "cs" })];
    const shell = fakeShell();
    shell.answer((cmd) => {
      if (cmd === "list_changesets") return list;
      if (cmd === "list_snapshots") return [];
      if (cmd === "get_changeset_diff") return [{ path: "src/Coins.luau", kind: "created", reason: null, additions: 1, deletions: 0, hunks: [] }];
      if (cmd === "apply_changeset") return (list = [{ ...list[0], status: "applied", snapshotId: "s", appliedAt: "2026-12-16T11:00:00.000Z" }])[0];
      if (cmd === "undo_last_change") return (list = [{ ...list[0], status: "reverted", revertedAt: "2026-12-16T12:00:00.000Z" }])[0];
      if (cmd === "memory_suggestions_for_changeset") return [];
      if (cmd === "feature_history") return [];
      return null;
    });
    render(<main><ReviewView project={{ id: "p1" }} /></main>);
    await settle();
    const took: Element[] = [];
    const watch = (e: FocusEvent) => took.push(e.target as Element);
    document.addEventListener("focusin", watch);
    try {
      for (const [name, next] of steps) {
        const button = await screen.findByRole("button", { name });
        button.focus();
        fireEvent.click(button);
        await settle();
        await waitFor(() => expect(screen.queryByRole("button", { name })).toBeNull());
        await waitFor(() => expect(focused(), name).toBe(next()));
      }
      // From the first press on, the focus went from control to control only.
      const pressed = took.findIndex((t) => t.textContent === "Approve & Apply");
      expect(took.slice(pressed).map((t) => t.textContent)).toEqual(["Approve & Apply", "Undo", "Modifiedsrc/Coins.luau+1−0"]);
    } finally {
      document.removeEventListener("focusin", watch);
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
        <SettingsDrawer title="Agent settings" onClose={() => {}}>
          <AgentPanel agent={shown} providers={[provider({ id: "demo", displayName: "Demo" })]} settings={null} fileCount={0}
            lastTurn={null} running={false} bridgeStatus={null} onSaveAgent={onSave} onStartBridge={() => {}} onStopBridge={() => {}}
            onInspectHierarchy={async () => true} onReadSource={async () => true} onReadRelated={async () => true}
            onShareLoadedSources={() => {}} onToggleWrites={() => {}} onToggleAutoConnect={() => {}} />
        </SettingsDrawer>
      );
    }
    render(<main className="page"><h1>Workspace</h1><Drawer /></main>);
    fireEvent.change(screen.getByPlaceholderText("What the agent should always keep in mind for this project"), { target: { value: "Be brief." } });
    const button = screen.getByRole("button", { name: "Save agent" });
    button.focus();
    fireEvent.click(button);
    await settle();
    expect(save).toHaveBeenCalled();
    expect((button as HTMLButtonElement).disabled).toBe(true);
    await waitFor(() => expect(focused()).toBe(screen.getByRole("heading", { name: "Agent settings" })));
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

  it("the More menu gives the focus back to its button once a tool is chosen that the row does not show", () => {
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
