// The start of a page: a reload that comes back to a workspace, or a project
// opened from its card, draws it in one pass, without a loading cover in
// between (a cover shown holds the next drawing back for a third of a
// second); a second tab starts nothing while the first is open, and says so.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { fakeShell, type FakeShell } from "../test/fakeWire";
import * as records from "../test/records";
import { AppRoot } from "./AppRoot";
import { ELSEWHERE_AFTER_MS, OnePage, claimPage } from "./OnePage";
import { writeReopen } from "./reopen";

// The workspace's code loads on demand; on a busy machine that takes a while.
configure({ asyncUtilTimeout: 10_000 });

const game = records.project({ id: "p1", name: "Coin Rush" });
function answerAsTheShell(shell: FakeShell): FakeShell {
  shell.answer((cmd) => {
    if (cmd === "onboarding_state") return { step: "done", completed: true };
    if (cmd === "begin_session") return { afterCrash: false, projectId: null, drafts: [] };
    if (cmd === "list_recent_projects") return [game];
    if (cmd.startsWith("plugin:")) throw `${cmd} is not available in browser mode`;
    if (cmd.startsWith("list_")) return [];
    if (cmd === "open_project") return game;
    throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
  });
  return shell;
}

let shell: FakeShell;
beforeEach(() => {
  sessionStorage.clear();
  localStorage.clear();
  shell = answerAsTheShell(fakeShell());
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

/** The covers and placeholders put in the page while it runs, in order. */
function watchPlaceholders(): { seen: string[]; stop: () => void } {
  const seen: string[] = [];
  const met = new WeakSet<Element>();
  const watch = new MutationObserver((records) => {
    for (const r of records)
      for (const n of r.addedNodes) {
        if (!(n instanceof HTMLElement)) continue;
        for (const el of [n, ...n.querySelectorAll<HTMLElement>(".start-cover, .lazy-loading")]) {
          if (met.has(el)) continue;
          met.add(el);
          if (el.classList.contains("lazy-loading")) seen.push("view loading");
          else if (el.classList.contains("start-cover")) seen.push(el.hasAttribute("aria-label") ? "starting" : "workspace loading");
        }
      }
  });
  watch.observe(document.body, { childList: true, subtree: true });
  return { seen, stop: () => watch.disconnect() };
}

/** The frame as a new document loads it, which has fetched no view's code yet, with its own transport. */
async function newDocument() {
  vi.resetModules();
  const [frame, reopen, wire] = await Promise.all([import("./AppRoot"), import("./reopen"), import("../test/fakeWire")]);
  return { AppRoot: frame.AppRoot, writeReopen: reopen.writeReopen, shell: answerAsTheShell(wire.fakeShell()) };
}

describe("the workspace", () => {
  it.each([
    ["a reload back to its Plan tab", "plan", /Plan/],
    ["a reload back to its Doctor tab", "doctor", /Doctor/],
    ["its card on the home page", null, /AI windows/],
  ] as const)("opened by %s, is drawn with no loading cover", async (_, tab, label) => {
    const page = await newDocument();
    if (tab) page.writeReopen({ projectId: "p1", tab });
    const placeholders = watchPlaceholders();
    render(<page.AppRoot />);
    if (!tab) fireEvent.click(await screen.findByRole("button", { name: /^Coin Rush/ }));
    await screen.findByRole("heading", { name: "Coin Rush" });
    expect(screen.getAllByRole("tab", { selected: true }).some((t) => label.test(t.textContent ?? ""))).toBe(true);
    placeholders.stop();
    expect(placeholders.seen).toEqual(["starting"]);
    expect(page.shell.sent.map((f) => f.cmd)).toContain(tab ? "begin_session" : "open_project");
  });
});

/**
 * The browser's locks of one origin, with another tab that may hold the
 * page's; on a busy machine a free lock may be granted only after `lateBy` ms.
 */
function browserLocks({ lateBy = 0 } = {}) {
  const waiting: { name: string; grant: () => void }[] = [];
  let holder: string | null = null;
  const grantNext = () => {
    if (holder !== null || waiting.length === 0) return;
    const next = waiting.shift()!;
    holder = next.name;
    next.grant();
  };
  const locks = {
    request(name: string, callback: (lock: { name: string }) => unknown) {
      return new Promise((resolve, reject) => {
        waiting.push({
          name,
          grant: () =>
            Promise.resolve(callback({ name })).then(
              (v) => {
                holder = null;
                resolve(v);
                grantNext();
              },
              reject,
            ),
        });
        if (lateBy > 0) setTimeout(grantNext, lateBy);
        else queueMicrotask(grantNext);
      });
    },
    query() {
      return Promise.resolve({
        held: holder === null ? [] : [{ name: holder, mode: "exclusive", clientId: "other" }],
        pending: waiting.map((w) => ({ name: w.name, mode: "exclusive", clientId: "this" })),
      });
    },
  } as unknown as LockManager;
  /** Another tab takes the page; answers the function with which it goes. */
  const otherTab = () => {
    let leave = () => {};
    void locks.request("quorvane.page", () => new Promise<void>((r) => (leave = r)));
    return () => leave();
  };
  return { locks, otherTab };
}

const ELSEWHERE = "Quorvane is open in another tab";

describe("a page beside another tab of Quorvane", () => {
  it("starts at once when it is the only one", async () => {
    writeReopen(null);
    render(<OnePage claim={claimPage(browserLocks().locks)}><AppRoot /></OnePage>);
    await screen.findByText("Coin Rush");
    expect(screen.queryByText(ELSEWHERE)).toBeNull();
  });

  // A busy machine grants the free lock late: no other page holds it, so none is said to.
  it("alone on a busy machine, waits for its late grant without saying another tab is open", async () => {
    vi.useFakeTimers();
    writeReopen(null);
    render(<OnePage claim={claimPage(browserLocks({ lateBy: 30 * ELSEWHERE_AFTER_MS }).locks)}><AppRoot /></OnePage>);
    for (let waited = 0; waited < 29 * ELSEWHERE_AFTER_MS; waited += ELSEWHERE_AFTER_MS / 2) {
      await act(() => vi.advanceTimersByTimeAsync(ELSEWHERE_AFTER_MS / 2));
      expect(screen.queryByText(ELSEWHERE)).toBeNull();
    }
    expect(shell.sent).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(2 * ELSEWHERE_AFTER_MS));
    vi.useRealTimers();
    await screen.findByText("Coin Rush");
    expect(screen.queryByText(ELSEWHERE)).toBeNull();
  });

  // A reload's old page lets go in a moment; a second tab's first page stays.
  it.each([
    ["a reload's old page that lets go at once", 200, false],
    ["a first tab that stays open", null, true],
  ] as const)("beside %s, starts nothing until it is alone, and says so only when it waits", async (_, leavesAt, says) => {
    vi.useFakeTimers();
    const { locks, otherTab } = browserLocks();
    const leave = otherTab();
    render(<OnePage claim={claimPage(locks)}><AppRoot /></OnePage>);
    if (leavesAt !== null) {
      await act(() => vi.advanceTimersByTimeAsync(leavesAt));
      leave();
    }
    await act(() => vi.advanceTimersByTimeAsync(ELSEWHERE_AFTER_MS));
    expect(screen.queryByRole("heading", { name: ELSEWHERE }) !== null).toBe(says);
    expect(shell.sent.length > 0).toBe(!says);
    if (says) {
      leave();
      await act(() => vi.advanceTimersByTimeAsync(10));
    }
    vi.useRealTimers();
    await screen.findByText("Coin Rush");
    expect(screen.queryByText(ELSEWHERE)).toBeNull();
    expect(shell.sent.map((f) => f.cmd)).toContain("begin_session");
  });
});

describe("a start whose store does not open", () => {
  const copy = "/home/u/.local/share/app.zelvador.desktop/backups/zelvador-2025-05-30.db";
  const store = "/home/u/.local/share/app.zelvador.desktop/zelvador.db";
  it.each([
    [
      "names the newest whole backup and how to put it back",
      `database error: file is not a database. The newest whole backup of it is ${copy}: to put it back, close Quorvane, copy that file over ${store}, delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again.`,
    ],
    ["says when no backup is whole", "database error: file is not a database. No whole backup of it is kept in /d/backups."],
    [
      "says what it found of a store gone beside copies of its projects, and the copy that puts it back",
      `database error: the data folder's database ${store} has zero bytes, while kept backups hold projects. The newest whole backup of it that holds projects is ${copy}: to put it back, close Quorvane, copy that file over ${store}, delete zelvador.db-wal and zelvador.db-shm beside it if they are there, then start Quorvane again. To start with no data instead, move the folder /home/u/.local/share/app.zelvador.desktop/backups elsewhere first.`,
    ],
  ])("%s on the page, and says it", async (_case, message) => {
    shell.answer((cmd) => {
      if (cmd.startsWith("plugin:")) throw `${cmd} is not available in browser mode`;
      throw { kind: "database", message };
    });
    render(<AppRoot />);
    expect(await screen.findByRole("heading", { name: "Quorvane could not open its data" })).toBeTruthy();
    expect(screen.getByText(message)).toBeTruthy();
    // The page says it once it is drawn: waited for, not taken to be done with the drawing.
    await waitFor(() => expect(document.querySelector("[role=status][aria-live=polite]")?.textContent).toContain(message));
    expect(document.querySelector(".page.home")).toBeNull();
  });
});

describe("what the shell says as the start ends", () => {
  const full = "file system error: the disk that holds the data folder /d is full: free some space on it and try again";
  const lines =
    "the data folder's database /d/zelvador.db and your backups in /d/backups are two lines of one store, each " +
    "holding what the other does not";
  it.each([
    ["a day's backup that was not made", "backup-skipped", full,
      `Quorvane could not make today's backup of its data: ${full.slice("file system error: ".length)}`],
    ["a store found that the user must know of", "store-found", lines, `As it started, Quorvane found that ${lines}`],
  ])("%s is said in a banner, heard, and put away, also when the shell says it as the session begins", async (_case, event, message, said) => {
    shell.answer((cmd) => {
      // The shell says it again to a page that begins its session, before its answer.
      if (cmd === "begin_session") {
        shell.push({ t: "event", event, payload: { message } });
        return { afterCrash: false, projectId: null, drafts: [] };
      }
      if (cmd === "onboarding_state") return { step: "done", completed: true };
      if (cmd === "list_recent_projects") return [game];
      if (cmd.startsWith("plugin:")) throw `${cmd} is not available in browser mode`;
      if (cmd.startsWith("list_")) return [];
      throw { kind: "invalid", message: "This part of Quorvane is not available in this build yet." };
    });
    render(<AppRoot />);
    const banner = (await screen.findByText(said, { selector: ".recovery-text" })).closest("[role=status]")!;
    expect(banner).toBeTruthy();
    // Heard too: the page's live region says it.
    await waitFor(() => expect(document.querySelector("[data-said]")?.textContent).toBe(said));
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(banner.isConnected).toBe(false);
  });
});
