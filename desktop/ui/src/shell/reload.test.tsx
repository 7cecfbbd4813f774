// A page that reloads comes back where it was; one that starts after a crash
// offers the kept prompt in the composer; the chooser drawn in the page walks
// the folders the shell lists, anywhere on the disk, and holds the keyboard
// while open; a new project never lands in a folder that is already there.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, configure, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { NO_REPLY, fakeShell, flush, type FakeShell } from "../test/fakeWire";
import * as records from "../test/records";
import { UpdateGate } from "../prefs/UpdateGate";
import { fieldNumber } from "../settings/controls";
import { folderBase, freeProjectFolder, nextFreeName } from "../create/freeFolder";
import { pickFolder, setInPageFolderChooser, type FolderListing } from "../ipc/plugins";
import { AppRoot } from "./AppRoot";
import { keepFocus } from "../lib/focusView";
import { chooseFolderInPage, listingSaid } from "./FolderChooser";
import { Announcer } from "../lib/announce";
import { writeReopen } from "./reopen";

// The workspace's code loads on demand; on a busy machine that takes a while.
configure({ asyncUtilTimeout: 10_000 });

let shell: FakeShell;
let replies: Record<string, (args: any) => unknown>;
const NOT_BUILT = { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
beforeEach(() => {
  sessionStorage.clear();
  localStorage.clear();
  shell = fakeShell();
  replies = {};
  shell.answer((cmd, args) => {
    const r = replies[cmd];
    if (r) return r(args);
    if (cmd.startsWith("plugin:")) throw `${cmd} is not available in browser mode`;
    if (cmd.startsWith("list_")) return [];
    throw NOT_BUILT;
  });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  setInPageFolderChooser(null);
});

const game = records.project({ id: "p1", name: "Coin Rush" });
const started = () => {
  replies.onboarding_state = () => ({ step: "done", completed: true });
  replies.list_recent_projects = () => [game];
  replies.get_agent = () => ({ name: "Builder", providerId: "demo", model: "demo-echo", instructions: "", permissions: { readScope: [], writeScope: [], allowCreate: true, allowModify: true, allowDelete: true } });
};

describe("a reload", () => {
  it("comes back to the project and tab this page had open, with no crash notice", async () => {
    started();
    replies.begin_session = () => ({ afterCrash: false, projectId: null, drafts: [] });
    writeReopen({ projectId: "p1", tab: "history" });
    render(<AppRoot />);
    const tab = await screen.findByRole("tab", { name: /Review/ }, { timeout: 10_000 });
    expect(tab.getAttribute("aria-selected")).toBe("true");
    expect(screen.queryByText(/closed unexpectedly/)).toBeNull();
    fireEvent.click(screen.getByRole("tab", { name: /Plan/ }));
    expect(JSON.parse(sessionStorage.getItem("quorvane.reopen")!)).toEqual({ projectId: "p1", tab: "plan" });
    fireEvent.click(screen.getByRole("button", { name: /Home/ }));
    await act(flush);
    expect(sessionStorage.getItem("quorvane.reopen")).toBeNull();
  });

  it("made for a new language opens the settings again on their section, the focus on the language", async () => {
    started();
    replies.begin_session = () => ({ afterCrash: false, projectId: null, drafts: [] });
    replies.get_settings = () => ({});
    replies.voice_engine_status = () => ({});
    writeReopen({ projectId: "p1", tab: "doctor" });
    sessionStorage.setItem("quorvane.settings.reopen", JSON.stringify({ section: "general", control: "language" }));
    render(<AppRoot />);
    const dialog = await screen.findByRole("dialog", { name: "Settings" }, { timeout: 10_000 });
    expect(within(dialog).getByRole("heading", { level: 2 }).textContent).toBe("General");
    const language = (await within(dialog).findByRole("option", { name: "Français" })).closest("select");
    await waitFor(() => expect(document.activeElement).toBe(language));
    // Behind it, the project and tab the page had open.
    expect((await screen.findByRole("tab", { name: /Doctor/, hidden: true }, { timeout: 10_000 })).getAttribute("aria-selected")).toBe("true");
    // Taken once: another reload starts with the dialog closed.
    expect(sessionStorage.getItem("quorvane.settings.reopen")).toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull());
  });

  it("after a real crash shows the notice and puts the kept prompt back in the composer", async () => {
    started();
    replies.begin_session = () => ({
      afterCrash: true, projectId: "p1", drafts: [{ projectId: "p1", text: "Add a coin pickup", savedAt: "" }], interrupted: [],
    });
    render(<AppRoot />);
    await screen.findByText(/Quorvane closed unexpectedly last time/);
    const box = (await screen.findByDisplayValue("Add a coin pickup", {}, { timeout: 10_000 })) as HTMLTextAreaElement;
    expect(box.tagName).toBe("TEXTAREA");
  });
});

describe("the update screen", () => {
  it("shows its checking line in its first drawing, also where the build answers at once that it has no updater", async () => {
    render(<UpdateGate><p>the application</p></UpdateGate>);
    expect(screen.getByText("Looking for updates…")).toBeTruthy();
    await screen.findByText("the application");
    expect(screen.queryByText("Looking for updates…")).toBeNull();
  });
});

describe("the folder chooser drawn in the page", () => {
  const listing = (path: string, folders: string[], parent: string | null) => ({
    path, parent, home: "/home/u", truncated: false, folders: folders.map((name) => ({ name, path: `${path === "/" ? "" : path}/${name}` })),
  });
  const tree: Record<string, [string[], string | null]> = {
    "/": [["home", "mnt"], null], "/home": [["u"], "/"], "/home/u": [["Documents", "Music"], "/home"],
    "/home/u/Documents": [["Quorvane"], "/home/u"], "/mnt/games": [["Obby"], "/mnt"],
  };
  const walk = (asked: any[]) => (a: any) => {
    asked.push(a);
    const path = a.path ?? "/home/u";
    if (!tree[path]) throw { kind: "not_found", message: `not found: folder ${path}` };
    return listing(path, ...tree[path]);
  };

  it("answers the dialog the shell refuses, from the home folder up to / and down again", async () => {
    setInPageFolderChooser(chooseFolderInPage);
    const asked: any[] = [];
    replies["plugin:dialog|list_folders"] = walk(asked);
    const chosen = pickFolder("Open existing project", "/elsewhere");
    await screen.findByRole("button", { name: "Documents" });
    for (const [parent, child] of [["/home", "u"], ["/", "mnt"]]) {
      fireEvent.click(screen.getByRole("button", { name: /Up/ }));
      await screen.findByRole("button", { name: child });
      expect(document.querySelector(".folder-path")!.textContent).toBe(parent);
    }
    expect(screen.getByRole("button", { name: /Up/ })).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "home" }));
    fireEvent.click(await screen.findByRole("button", { name: "u" }));
    fireEvent.click(await screen.findByRole("button", { name: "Documents" }));
    await screen.findByRole("button", { name: "Quorvane" });
    fireEvent.click(screen.getByRole("button", { name: "Choose this folder" }));
    await expect(chosen).resolves.toBe("/home/u/Documents");
    expect(asked.map((a) => a.path)).toEqual(["/elsewhere", null, "/home", "/", "/home", "/home/u", "/home/u/Documents"]);
    expect(asked.every((a) => a.hidden === false)).toBe(true);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("goes to a typed folder, says the listing it shows, and says why one cannot be shown", async () => {
    setInPageFolderChooser(chooseFolderInPage);
    render(<Announcer />);
    const said = () => [...document.querySelectorAll("[data-announcer] p")].map((p) => p.textContent);
    replies["plugin:dialog|list_folders"] = walk([]);
    const chosen = pickFolder("Location");
    await screen.findByRole("button", { name: "Documents" });
    const field = screen.getByRole("textbox", { name: "Go to a folder" });
    fireEvent.change(field, { target: { value: " /mnt/gone " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect((await screen.findByRole("alert")).textContent).toContain("not found: folder /mnt/gone");
    expect(document.querySelector(".folder-path")!.textContent).toBe("/home/u");
    fireEvent.change(field, { target: { value: "/mnt/games" } });
    fireEvent.click(screen.getByRole("button", { name: "Go" }));
    await screen.findByRole("button", { name: "Obby" });
    expect((field as HTMLInputElement).value).toBe("");
    // The new listing is said; the first one was the dialog's description.
    expect(said()).toEqual(["/mnt/games: 1 folder."]);
    fireEvent.click(screen.getByRole("button", { name: "Choose this folder" }));
    await expect(chosen).resolves.toBe("/mnt/games");
  });

  it("says a listing by its folder, what it holds of what is asked for, and its cut", () => {
    const folders = (n: number) => Array.from({ length: n }, (_, i) => ({ name: `f${i}`, path: `/a/f${i}` }));
    const cases: [Partial<FolderListing>, boolean, string][] = [
      [{ folders: [] }, false, "/a: no folders."],
      [{ folders: folders(1) }, false, "/a: 1 folder."],
      [{ folders: folders(3), files: folders(2) }, false, "/a: 3 folders."],
      [{ folders: folders(1), files: folders(2) }, true, "/a: 3 folders and files."],
      [{ folders: [], files: [] }, true, "/a: no folder or matching file."],
      [{ folders: folders(2), truncated: true }, false, "/a: 2 folders. Only the first folders are shown."],
    ];
    for (const [patch, withFiles, text] of cases)
      expect(listingSaid({ path: "/a", parent: "/", home: "/h", folders: [], truncated: false, ...patch }, withFiles)).toBe(text);
  });

  it("keeps the page behind out of reach and the focus inside while open, and gives the focus back", async () => {
    setInPageFolderChooser(chooseFolderInPage);
    replies["plugin:dialog|list_folders"] = walk([]);
    render(<button type="button">Back</button>);
    const back = screen.getByRole("button", { name: "Back" });
    back.focus();
    const page = back.closest("body > div")!;
    const chosen = pickFolder("Location");
    await screen.findByRole("button", { name: "Documents" });
    const dialog = screen.getByRole("dialog", { name: "Location" });
    expect(page.hasAttribute("inert")).toBe(true);
    expect(dialog.contains(document.activeElement)).toBe(true);
    const choose = screen.getByRole("button", { name: "Choose this folder" });
    choose.focus();
    fireEvent.keyDown(choose, { key: "Tab" });
    expect(document.activeElement).toBe(screen.getByRole("button", { name: /Up/ }));
    fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(choose);
    fireEvent.keyDown(choose, { key: "Escape" });
    await expect(chosen).resolves.toBeNull();
    expect(page.hasAttribute("inert")).toBe(false);
    expect(document.activeElement).toBe(back);
  });
  it("gives the focus back to a control pressed while its folder loads, which the browser drops when it is disabled", async () => {
    setInPageFolderChooser(chooseFolderInPage);
    const answer = walk([]);
    let held: any = null;
    replies["plugin:dialog|list_folders"] = (a) => (a.path === "/home" ? ((held = a), NO_REPLY) : answer(a));
    const chosen = pickFolder("Location");
    await screen.findByRole("button", { name: "Documents" });
    const dialog = screen.getByRole("dialog", { name: "Location" });
    const up = screen.getByRole("button", { name: /Up/ });
    up.focus();
    fireEvent.click(up);
    await flush();
    expect(up).toHaveProperty("disabled", true);
    // What a browser does with the focus on a control that is disabled.
    up.blur();
    const frame = shell.sent.find((f) => f.args?.path === "/home" && held);
    shell.push({ t: "result", id: frame.id, ok: true, value: answer(held) });
    await screen.findByRole("button", { name: "u" });
    // The chooser hands the focus on once the listing is drawn, a moment after.
    await waitFor(() => expect(document.activeElement).toBe(up));
    // A folder's row is gone once its folder shows: the field takes the focus.
    const row = screen.getByRole("button", { name: "u" });
    row.focus();
    fireEvent.click(row);
    row.blur();
    await screen.findByRole("button", { name: "Documents" });
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Go to a folder" })));
    expect(dialog.contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await expect(chosen).resolves.toBeNull();
  });

  it("gives the focus back to a control pressed while its folder loads after the page's rule put it on the title", async () => {
    const stop = keepFocus();
    try {
      setInPageFolderChooser(chooseFolderInPage);
      const answer = walk([]);
      let held: any = null;
      replies["plugin:dialog|list_folders"] = (a) => (a.path === "/home" ? ((held = a), NO_REPLY) : answer(a));
      const chosen = pickFolder("Location");
      await screen.findByRole("button", { name: "Documents" });
      const up = screen.getByRole("button", { name: /Up/ });
      up.focus();
      fireEvent.click(up);
      await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("heading", { name: "Location" })));
      const frame = shell.sent.find((f) => f.args?.path === "/home" && held);
      shell.push({ t: "result", id: frame.id, ok: true, value: answer(held) });
      await screen.findByRole("button", { name: "u" });
      await waitFor(() => expect(document.activeElement).toBe(up));
      fireEvent.keyDown(document.activeElement!, { key: "Escape" });
      await expect(chosen).resolves.toBeNull();
    } finally {
      stop();
    }
  });
});

describe("a new project's folder", () => {
  it.each([
    ["Coin Rush", [], "CoinRush"], ["", ["Untitledgame"], "Untitledgame 2"], ["???", ["Untitledgame", "Untitledgame 2"], "Untitledgame 3"],
    ["  ", [], "Untitledgame"], ["Coin Rush", ["CoinRush", "CoinRush 3"], "CoinRush 2"],
  ])("%j with %j there is %s", (title, there, name) => {
    expect(nextFreeName(folderBase(title, "Untitled game"), new Set(there))).toBe(name);
  });

  it("takes the next number for a folder that exists, also a plain one that is no project", async () => {
    replies["plugin:dialog|list_folders"] = () => ({ path: "/d/Quorvane", parent: "/d", home: "/d", truncated: false, folders: [{ name: "Untitledgame", path: "/d/Quorvane/Untitledgame" }] });
    await expect(freeProjectFolder("/d/Quorvane", "Untitled game", "Untitled game")).resolves.toEqual({ folder: "/d/Quorvane/Untitledgame 2", suffix: " 2" });
    replies["plugin:dialog|list_folders"] = () => {
      throw { kind: "not_found", message: "not found: folder /d/Quorvane" };
    };
    await expect(freeProjectFolder("/d/Quorvane", "Untitled game", "Untitled game")).resolves.toEqual({ folder: "/d/Quorvane/Untitledgame", suffix: "" });
  });
});

describe("a settings number", () => {
  it.each([
    ["-5", 8], ["", 8], ["12.6", 13], ["99999", 2000], ["abc", null], ["64", 64],
  ] as const)("typed %j saves %s", (typed, saved) => {
    expect(fieldNumber(typed, 8, 2000)).toBe(saved);
  });
});
