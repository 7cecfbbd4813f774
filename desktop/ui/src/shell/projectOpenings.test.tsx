// Every place that opens a project asks about a folder in one dialog drawn
// over the whole window (never inside the header or banner that asked), with
// the switcher's menu closed behind it; a project whose folder is gone is
// found again through its manifest, never opened as if it were there.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { fakeShell, type FakeShell } from "../test/fakeWire";
import { keepFocusInTests } from "../test/focusGuard";
import * as records from "../test/records";
import { Announcer } from "../lib/announce";
import { AppRoot } from "./AppRoot";
import { HomePage } from "./HomePage";
import { ProjectSwitcher } from "./ProjectSwitcher";
import { StudioDetectedBanner } from "./StudioDetectedBanner";
import { writeReopen } from "./reopen";

let shell: FakeShell;
let replies: Record<string, (args: any) => unknown>;
beforeEach(() => {
  sessionStorage.clear();
  shell = fakeShell();
  replies = {};
  shell.answer((cmd, args) => {
    const r = replies[cmd];
    if (r) return r(args);
    if (cmd.startsWith("plugin:")) throw `${cmd} not allowed`;
    return null;
  });
});
afterEach(cleanup);
keepFocusInTests();

const castle = records.project({ id: "c1", name: "Castle", rootPath: "/games/castle" });
const tower = records.project({ id: "t1", name: "Tower", rootPath: "/games/tower" });
const found = "/games/castle now holds the manifest of another project, Keep; Castle's history is kept";
const another = {
  status: "conflict", reason: "another_project", rootPath: "/games/castle", project: castle, message: found,
  manifestId: "k1", manifestName: "Keep", registeredHere: castle, choices: ["keep_registered", "follow_manifest"],
};
const refused = { kind: "conflict", message: found, conflict: another };
const sent = (cmd: string) => shell.sent.filter((f) => f.cmd === cmd).map((f) => f.args);
// The last sentence said: the banner says itself as it comes first.
const said = () => document.querySelector("[data-announcer]")?.lastElementChild?.textContent ?? "";
const bannerFailure = () => document.querySelector(".studio-banner .form-error")?.textContent ?? "";
const place = (linkedProject: unknown) => ({ attached: true, studioRunning: true, placeKey: "place:5", placeName: "Keep Place", linkedProject });

// Each place that opens a project, drawn inside a header whose blur would
// hold a dialog drawn there; what it takes to open Castle from it.
const openers: [string, () => Promise<void>][] = [
  ["a Home card", async () => {
    render(<header className="ws-header"><HomePage settingsVersion={0} onCreate={() => {}} onOpen={() => {}} onSettings={() => {}} /></header>);
    fireEvent.click(await screen.findByRole("button", { name: /^Castle/ }));
  }],
  ["Home's Link existing", async () => {
    replies["plugin:dialog|open"] = () => "/games/castle";
    render(<header className="ws-header"><HomePage settingsVersion={0} onCreate={() => {}} onOpen={() => {}} onSettings={() => {}} /></header>);
    fireEvent.click(await screen.findByRole("button", { name: "Link existing" }));
  }],
  ["the project switcher", async () => {
    render(<header className="ws-header"><ProjectSwitcher project={tower} onSwitch={() => {}} onNew={() => {}} onHome={() => {}} /></header>);
    const button = screen.getByRole("button", { name: "Tower" });
    button.focus();
    fireEvent.click(button);
    fireEvent.click(await screen.findByRole("menuitem", { name: /Castle/ }));
  }],
  ["the Studio banner's Open", async () => {
    replies.studio_detection = () => place(castle);
    render(<header className="ws-header"><StudioDetectedBanner current={tower} lowered={false} hidden={false} onOpen={() => {}} /></header>);
    fireEvent.click(await screen.findByRole("button", { name: "Open Castle" }));
  }],
  ["the Studio banner's folder chooser", async () => {
    replies.studio_detection = () => place(null);
    replies.list_recent_projects = () => [];
    replies["plugin:dialog|open"] = () => "/games/castle";
    render(<header className="ws-header"><StudioDetectedBanner current={null} lowered={false} hidden={false} onOpen={() => {}} /></header>);
    fireEvent.click(await screen.findByRole("button", { name: "Link to an existing project" }));
    fireEvent.click(await screen.findByRole("button", { name: "Open its folder" }));
  }],
];

describe("the folder question", () => {
  it.each(openers)("opened from %s is drawn over the whole window, the page behind it inert", async (_, open) => {
    replies.list_recent_projects = () => [tower, castle];
    replies.open_project = () => {
      throw refused;
    };
    replies.open_project_folder = () => another;
    await open();
    const dialog = await screen.findByRole("dialog", { name: "This folder holds another project" });
    const backdrop = dialog.parentElement!;
    expect(backdrop.classList.contains("backdrop")).toBe(true);
    expect(backdrop.parentElement).toBe(document.body);
    expect(dialog.closest(".ws-header")).toBeNull();
    expect(document.querySelector(".ws-header")!.closest("[inert]")).not.toBeNull();
    // Nothing of the switcher stays open behind it.
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("asked from the switcher gives the focus back to its button, and a failure after the answer is said under the list", async () => {
    replies.list_recent_projects = () => [tower, castle];
    replies.open_project = (args) => {
      if (!args.choice) throw refused;
      throw { kind: "io", message: "file system error: Permission denied (os error 13)" };
    };
    render(
      <>
        <header className="ws-header"><ProjectSwitcher project={tower} onSwitch={() => {}} onNew={() => {}} onHome={() => {}} /></header>
        <Announcer />
      </>,
    );
    const button = screen.getByRole("button", { name: "Tower" });
    button.focus();
    fireEvent.click(button);
    fireEvent.click(await screen.findByRole("menuitem", { name: /Castle/ }));
    await screen.findByRole("dialog");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(said()).toBe("Nothing was changed."));
    await waitFor(() => expect(document.activeElement).toBe(button));
    expect(screen.queryByRole("menu")).toBeNull();

    fireEvent.click(button);
    fireEvent.click(await screen.findByRole("menuitem", { name: /Castle/ }));
    fireEvent.click(await screen.findByRole("button", { name: "Keep this folder as Castle" }));
    const menu = await screen.findByRole("menu", { name: "Switch project" });
    await waitFor(() => expect(menu.textContent).toContain("file system error: Permission denied (os error 13)"));
  });
});

describe("the Studio banner of a place whose project's folder is gone", () => {
  const gone = { ...castle, available: false, folderState: "missing" as const };

  it.each([
    ["nothing is at its path", gone, "Its folder is missing: /games/castle"],
    ["another folder stands at its path", { ...gone, folderState: "replaced" as const }, "folder replaced · /games/castle"],
    ["its path cannot be looked at", { ...gone, folderState: "unreadable" as const }, "folder not readable · /games/castle"],
    ["it is kept aside", { ...gone, folderState: "kept_aside" as const, folderNowHolds: "t1" }, "kept aside, without a folder · /games/castle"],
  ])("offers to find the folder instead of opening the project where %s, saying what stands there", async (_, linked, said) => {
    replies.studio_detection = () => place(linked);
    render(<StudioDetectedBanner current={null} lowered={false} hidden={false} onOpen={() => {}} />);
    const find = await screen.findByRole("button", { name: "Find Castle's folder" });
    expect(find.closest(".studio-banner")?.textContent).toContain(said);
    if (linked.folderState !== "missing") expect(find.closest(".studio-banner")?.textContent).not.toContain("missing");
    expect(screen.queryByRole("button", { name: "Open Castle" })).toBeNull();
  });

  // [what the chosen folder holds, the project opened, or the sentence said instead]
  const chosen: [string, unknown, string | null, string][] = [
    ["Castle, moved", { status: "opened", project: { ...castle, rootPath: "/moved/castle" } }, "/moved/castle", "Castle is open from /moved/castle."],
    ["another project", { status: "opened", project: tower }, null, "/moved/castle holds Tower, not Castle."],
    ["no project", { status: "needs_setup", rootPath: "/moved/castle", suggestedName: "castle" }, null,
      "/moved/castle holds no Quorvane project, so it is not Castle's folder."],
  ];
  it.each(chosen)("opens a chosen folder that holds %s only when its manifest is Castle's", async (_, outcome, openedAt, sentence) => {
    replies.studio_detection = () => place(gone);
    replies["plugin:dialog|open"] = () => "/moved/castle";
    replies.open_project_folder = () => outcome;
    const onOpen = vi.fn();
    render(<><StudioDetectedBanner current={null} lowered={false} hidden={false} onOpen={onOpen} /><Announcer /></>);
    fireEvent.click(await screen.findByRole("button", { name: "Find Castle's folder" }));
    await waitFor(() => expect(sent("open_project_folder")).toEqual([{ rootPath: "/moved/castle" }]));
    if (openedAt) {
      await waitFor(() => expect(onOpen).toHaveBeenCalledWith({ ...castle, rootPath: openedAt }));
      await waitFor(() => expect(said()).toBe(sentence));
    } else {
      await waitFor(() => expect(bannerFailure()).toBe(sentence));
      expect(onOpen).not.toHaveBeenCalled();
    }
    expect(sent("open_project")).toEqual([]);
  });

  it("says itself before what is done from it, even when done the moment it shows", async () => {
    replies.studio_detection = () => place(gone);
    replies["plugin:dialog|open"] = () => "/moved/castle";
    replies.open_project_folder = () => ({ status: "opened", project: { ...castle, rootPath: "/moved/castle" } });
    render(<><StudioDetectedBanner current={null} lowered={false} hidden={false} onOpen={() => {}} /><Announcer /></>);
    await new Promise<void>((done) => {
      const clickOnceDrawn = () => {
        const find = screen.queryByRole("button", { name: "Find Castle's folder" });
        if (find) fireEvent.click(find);
        return find !== null;
      };
      if (clickOnceDrawn()) return done();
      const drawn = new MutationObserver(() => {
        if (!clickOnceDrawn()) return;
        drawn.disconnect();
        done();
      });
      drawn.observe(document.body, { childList: true, subtree: true });
    });
    const heard = () => [...(document.querySelector("[data-announcer]")?.children ?? [])].map((line) => line.textContent);
    await waitFor(() => expect(heard()).toEqual([
      "Roblox Studio has “Keep Place” open. It belongs to your project Castle.", "Castle is open from /moved/castle."]));
  });

  it("opens a present project as Home does, and shows why when its folder went meanwhile", async () => {
    replies.studio_detection = () => place(castle);
    replies.open_project = () => {
      throw { kind: "not_found", message: "not found: project folder /games/castle (moved or deleted?)" };
    };
    const onOpen = vi.fn();
    render(<StudioDetectedBanner current={null} lowered={false} hidden={false} onOpen={onOpen} />);
    fireEvent.click(await screen.findByRole("button", { name: "Open Castle" }));
    await waitFor(() => expect(bannerFailure()).toBe("not found: project folder /games/castle (moved or deleted?)"));
    expect(sent("open_project")).toEqual([{ projectId: "c1" }]);
    expect(onOpen).not.toHaveBeenCalled();
  });
});

describe("a start back to a project whose folder is gone", () => {
  it.each([
    ["a reload", () => writeReopen({ projectId: "c1", tab: null }), { afterCrash: false, drafts: [] }],
    ["a crash", () => {}, { afterCrash: true, projectId: "c1", drafts: [], interrupted: [] }],
  ])("after %s stays on Home with the card marked", async (_, before, session) => {
    before();
    replies.begin_session = () => session;
    replies.onboarding_state = () => ({ step: "done", completed: true });
    replies.list_providers = () => [];
    replies.list_recent_projects = () => [{ ...castle, available: false, folderState: "missing" }];
    render(<AppRoot />);
    const card = (await screen.findByText("Castle")).closest(".project-card")!;
    expect(card.textContent).toContain("folder missing");
    expect(document.querySelector(".ws-header")).toBeNull();
    if (session.afterCrash) {
      fireEvent.click(screen.getByRole("button", { name: "Go back to it" }));
      await waitFor(() => expect(screen.queryByRole("button", { name: "Go back to it" })).toBeNull());
      expect(document.querySelector(".ws-header")).toBeNull();
    }
  });
});
