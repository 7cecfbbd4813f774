// A page that reloads comes back where it was; one that starts after a crash
// offers the kept prompt in the composer; the chooser drawn in the page walks
// the folders the shell lists; a new project never lands in a folder that is
// already there.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, configure, fireEvent, render, screen } from "@testing-library/react";
import { fakeShell, flush, type FakeShell } from "../test/fakeWire";
import * as records from "../test/records";
import { UpdateGate } from "../prefs/UpdateGate";
import { fieldNumber } from "../settings/controls";
import { folderBase, freeProjectFolder, nextFreeName } from "../create/freeFolder";
import { pickFolder, setInPageFolderChooser } from "../ipc/plugins";
import { AppRoot } from "./AppRoot";
import { chooseFolderInPage } from "./FolderChooser";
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
  it("never shows its checking line when the build answers at once that it has no updater", async () => {
    render(<UpdateGate><p>the application</p></UpdateGate>);
    expect(screen.queryByText("Looking for updates…")).toBeNull();
    await screen.findByText("the application");
  });
});

describe("the folder chooser drawn in the page", () => {
  const listing = (path: string, folders: string[], parent: string | null) => ({
    path, parent, home: "/home/u", truncated: false, folders: folders.map((name) => ({ name, path: `${path}/${name}` })),
  });
  it("answers the dialog the shell refuses, from the home folder down", async () => {
    setInPageFolderChooser(chooseFolderInPage);
    const asked: any[] = [];
    replies["plugin:dialog|list_folders"] = (a) => {
      asked.push(a);
      if (a.path === "/elsewhere") throw { kind: "invalid", message: "This folder cannot be shown: it is outside your home folder." };
      if (a.path === null) return listing("/home/u", ["Documents", "Music"], null);
      return listing("/home/u/Documents", ["Quorvane"], "/home/u");
    };
    const chosen = pickFolder("Open existing project", "/elsewhere");
    await screen.findByRole("button", { name: "Documents" });
    expect(screen.getByRole("button", { name: /Up/ })).toHaveProperty("disabled", true);
    fireEvent.click(screen.getByRole("button", { name: "Documents" }));
    await screen.findByRole("button", { name: "Quorvane" });
    fireEvent.click(screen.getByRole("button", { name: "Choose this folder" }));
    await expect(chosen).resolves.toBe("/home/u/Documents");
    expect(asked.map((a) => a.path)).toEqual(["/elsewhere", null, "/home/u/Documents"]);
    expect(asked.every((a) => a.hidden === false)).toBe(true);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("answers null when cancelled", async () => {
    setInPageFolderChooser(chooseFolderInPage);
    replies["plugin:dialog|list_folders"] = () => listing("/home/u", [], null);
    const chosen = pickFolder("Location");
    await screen.findByText("No folders here.");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await expect(chosen).resolves.toBeNull();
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
