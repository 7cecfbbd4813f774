import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { act } from "react";
import { fakeShell, flush, NO_REPLY, type FakeShell } from "../test/fakeWire";
import { studioChange } from "../test/records";
import { changeSet } from "./testFixtures";
import { ReviewView } from "./ReviewView";
import type { ChangeSet, FileDiff, Snapshot } from "./types";

let shell: FakeShell;
let changesets: ChangeSet[];
let snapshots: Partial<Snapshot>[];
let dialog: boolean;
let features: unknown;
let studioRefusal: { kind: string; message: string } | null;
// Lists left for the test to answer, in the order it chooses.
let holdLists: boolean;
// The feature history left for the test to answer.
let holdFeatures: boolean;
const sent = (cmd: string) => shell.sent.filter((f) => f.cmd === cmd).map((f) => f.args);

const diffOf = (cs: ChangeSet): FileDiff[] =>
  cs.changes.map((c) => ({
    path: c.path, kind: c.kind, reason: c.reason, additions: c.kind === "delete" ? 0 : 1, deletions: 1,
    hunks: [{
      header: "@@ -1,1 +1,1 @@",
      lines: [
        { kind: "remove", oldLine: 1, newLine: null, text: "old line" },
        ...(c.kind === "delete" ? [] : [{ kind: "add" as const, oldLine: null, newLine: 1, text: "new line" }]),
      ],
    }],
  }));

beforeEach(() => {
  shell = fakeShell();
  changesets = [];
  snapshots = [];
  dialog = true;
  features = null;
  studioRefusal = null;
  holdLists = false;
  holdFeatures = false;
  shell.answer((cmd, args) => {
    if (cmd === "list_changesets") return holdLists ? NO_REPLY : changesets;
    if (cmd === "list_snapshots") return snapshots;
    if (cmd === "get_changeset_diff") return diffOf(changesets.find((c) => c.id === args.changesetId)!);
    if (cmd === "feature_history") {
      if (holdFeatures) return NO_REPLY;
      if (!features) throw { kind: "invalid", message: "later" };
      return features;
    }
    if (cmd === "plugin:dialog|message") return dialog ? "Ok" : "Cancel";
    if (cmd === "apply_changeset") {
      const cs = changesets.find((c) => c.id === args.changesetId)!;
      if (cs.id === "stale") throw { kind: "conflict", message: "src/a.lua changed on disk after this proposal was generated." };
      const applied = { ...cs, status: "applied", appliedAt: "2026-12-16T11:00:00.000Z", snapshotId: "snap" } as ChangeSet;
      changesets = changesets.map((c) => (c.id === cs.id ? applied : c));
      return applied;
    }
    if (cmd === "apply_studio_changeset" || cmd === "undo_studio_changeset") {
      if (studioRefusal) throw studioRefusal;
      const status = cmd === "apply_studio_changeset" ? "applied" : "reverted";
      const done = { ...changesets.find((c) => c.id === args.changesetId)!, status } as ChangeSet;
      changesets = changesets.map((c) => (c.id === done.id ? done : c));
      return done;
    }
    if (cmd === "memory_suggestions_for_changeset") return [];
    return null;
  });
});
afterEach(cleanup);

const deletes = (id: string, n: number) =>
  changeSet({
    id,
    summary: `Remove ${n}`,
    changes: Array.from({ length: n }, (_, i) => ({
      kind: "delete" as const, path: `src/old${i}.lua`, oldContent: "x", oldHash: "h", newContent: null, reason: null,
    })),
  });
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

describe("ReviewView", () => {
  it("lists what each change set delivered under Features", async () => {
    changesets = [changeSet({ id: "0123456789", status: "applied" })];
    const entry = {
      changesetId: "0123456789", taskId: "t1", title: "Inventory System", createdAt: "2026-12-16T10:00:00.000Z",
      providerId: "demo", model: "demo-echo", scriptsModified: 1, status: "applied", undoAvailable: true,
    };
    features = [
      { ...entry, taskClass: 3, memoriesCreated: [{ id: "m1", title: "Slots", scope: "project", category: "decision", reason: "" }],
        blueprintUpdated: [{ section: "systems", key: "Inventory System" }, { section: "known_issues", key: "Lag" }] },
      { ...entry, changesetId: "abcdefghij", title: "Shop", taskClass: null, scriptsModified: 2, status: "reverted",
        undoAvailable: false, memoriesCreated: [], blueprintUpdated: [] },
    ];
    render(<ReviewView project={{ id: "p1" }} />);
    await screen.findByRole("heading", { name: "Features" });
    screen.getByText("Class 3");
    screen.getByText(
      "demo · demo-echo · 1 script · ChangeSet 01234567 · Undo available · Memories created: 1 (Slots) · " +
        "Blueprint updated: systems → Inventory System, known issues → Lag",
    );
    screen.getByText(
      "demo · demo-echo · 2 scripts · ChangeSet abcdefgh · Undo unavailable · Memories created: 0 · Blueprint updated: no",
    );
    expect(screen.getAllByText(/^Class /)).toHaveLength(1);
  });

  it("shows the empty state with Clear history disabled", async () => {
    render(<ReviewView project={{ id: "p1" }} />);
    await screen.findByText("No ChangeSets yet");
    expect(button("Clear history").disabled).toBe(true);
    screen.getByText("0 ChangeSet(s) · 0 active snapshot(s)");
  });

  it("counts only active snapshots in the header and opens the first proposal", async () => {
    changesets = [changeSet({ id: "done", status: "applied", snapshotId: "s1", summary: "Earlier" }), changeSet({ id: "new" })];
    snapshots = [{ id: "s1", status: "active" }, { id: "s0", status: "restored" }];
    render(<ReviewView project={{ id: "p1" }} />);
    await screen.findByText("2 ChangeSet(s) · 1 active snapshot");
    await screen.findByText("src/a.lua");
    expect(sent("get_changeset_diff")).toEqual([{ changesetId: "new" }]);
    screen.getByText("old line");
    screen.getByText("@@ -1,1 +1,1 @@");
    expect(button("Approve & Apply").disabled).toBe(false);
  });

  it("keeps Approve & Apply disabled until two deletions are acknowledged, then applies with consent", async () => {
    changesets = [deletes("two", 2)];
    const onLog = vi.fn();
    const onFilesChanged = vi.fn();
    render(<ReviewView project={{ id: "p1" }} onLog={onLog} onFilesChanged={onFilesChanged} />);
    const consent = await screen.findByLabelText("I understand this deletes 2 files (recoverable with Undo).");
    expect(button("Approve & Apply").disabled).toBe(true);
    fireEvent.click(consent);
    expect(button("Approve & Apply").disabled).toBe(false);
    fireEvent.click(button("Approve & Apply"));
    await waitFor(() => expect(sent("apply_changeset")).toEqual([{ changesetId: "two", confirmDeletions: true }]));
    await waitFor(() => expect(onLog).toHaveBeenCalledWith("success", "Applied ChangeSet (2 file(s)). Snapshot saved for undo."));
    expect(onFilesChanged).toHaveBeenCalled();
    await screen.findByText(/A snapshot of the previous files was saved\./);
  });

  it("shows a failed apply in the card's banner", async () => {
    changesets = [changeSet({ id: "stale" })];
    render(<ReviewView project={{ id: "p1" }} />);
    fireEvent.click(await screen.findByRole("button", { name: "Approve & Apply" }));
    const banner = await screen.findByRole("alert");
    expect(banner.textContent).toContain("src/a.lua changed on disk after this proposal was generated.");
  });

  it("offers Undo only on the newest applied file change set and rolls back from a row", async () => {
    changesets = [
      changeSet({ id: "studio", status: "applied", studioChanges: [studioChange()], summary: "Studio one" }),
      changeSet({ id: "files", status: "applied", snapshotId: "snap-f", summary: "File one" }),
      changeSet({ id: "older", status: "applied", snapshotId: "snap-o", summary: "Older one" }),
    ];
    render(<ReviewView project={{ id: "p1" }} />);
    fireEvent.click(await screen.findByText("Studio one"));
    await screen.findByText("Roblox Studio");
    // It wrote in Studio: no snapshot of project files was taken.
    await screen.findByText(/^Applied in Roblox Studio /);
    expect(screen.queryByText(/A snapshot of the previous files was saved\./)).toBeNull();
    expect(screen.queryByRole("button", { name: "Undo" })).toBeNull();
    fireEvent.click(screen.getByText("Older one"));
    await screen.findByText(/A snapshot of the previous files was saved\./);
    expect(screen.queryByRole("button", { name: "Undo" })).toBeNull();
    fireEvent.click(screen.getByText("File one"));
    await screen.findByRole("button", { name: "Undo" });

    dialog = false;
    const rollbacks = screen.getAllByRole("button", { name: "Rollback to before" });
    expect(rollbacks).toHaveLength(2);
    // Each row's toggle says whether it is open, and holds no button of its own.
    const toggles = [...document.querySelectorAll(".review-row-head > button[aria-expanded]")];
    expect(toggles.map((t) => t.getAttribute("aria-expanded"))).toEqual(["false", "true", "false"]);
    expect(document.querySelectorAll("button button, [role=button] button")).toHaveLength(0);
    fireEvent.click(rollbacks[1]);
    await waitFor(() => expect(sent("plugin:dialog|message")).toHaveLength(1));
    // The button does not toggle its row, and a declined question sends nothing.
    expect(screen.getByRole("button", { name: "Undo" })).toBeTruthy();
    expect(sent("rollback_to_snapshot")).toEqual([]);
  });

  it("offers no undo of a change applied in another folder, and a way to that folder", async () => {
    changesets = [
      changeSet({
        id: "there", status: "applied", snapshotId: "snap", summary: "Coins",
        appliedIn: { rootPath: "/games/castle", device: 1, inode: 2 },
      }),
    ];
    let registered: unknown[] = [];
    shell.answer((cmd) => {
      if (cmd === "list_changesets") return changesets;
      if (cmd === "list_snapshots") return [];
      if (cmd === "get_changeset_diff") return diffOf(changesets[0]);
      if (cmd === "list_recent_projects") return registered;
      if (cmd === "feature_history") throw { kind: "invalid", message: "later" };
      return null;
    });
    // In its own folder it is undone there, and nothing says otherwise.
    const { unmount } = render(<ReviewView project={{ id: "p1", rootPath: "/games/castle" }} onOpenFolder={async () => {}} />);
    fireEvent.click(await screen.findByText("Coins"));
    await screen.findByRole("button", { name: "Undo" });
    expect(screen.getByRole("button", { name: "Rollback to before" })).toBeTruthy();
    expect(screen.queryByText(/^Applied in \/games/)).toBeNull();
    unmount();

    const castle = { id: "p2", name: "Castle (old)", rootPath: "/games/castle", available: true, folderState: "present" };
    // The folder is opened whether a project is registered there or not: the way there names it when one is.
    for (const [listed, way] of [
      [[], "Open that folder"],
      [[{ ...castle, available: false, folderState: "missing" }], "Open that folder"],
      [[castle, { id: "p3", name: "Moat", rootPath: "/games/moat", available: true }], "Open Castle (old)"],
    ] as const) {
      registered = [...listed];
      const opened = vi.fn(async () => {});
      const view = render(<ReviewView project={{ id: "p1", rootPath: "/games/castle-copy" }} onOpenFolder={opened} />);
      fireEvent.click(await screen.findByText("Coins"));
      await screen.findByText("Applied in /games/castle. Open that folder to undo it there.");
      await flush();
      // Neither Undo nor Rollback, which the backend would refuse here.
      expect(screen.queryByRole("button", { name: "Undo" })).toBeNull();
      expect(screen.queryByRole("button", { name: "Rollback to before" })).toBeNull();
      fireEvent.click(await screen.findByRole("button", { name: way }));
      await waitFor(() => expect(opened).toHaveBeenCalledWith("/games/castle"));
      view.unmount();
    }
    expect(sent("undo_last_change")).toEqual([]);
  });

  it("opens the change set it is asked for, its Approve brought into the window, whichever list answers first", async () => {
    const earlier = changeSet({ id: "old", status: "reverted", revertedAt: "2026-12-16T10:05:00.000Z", summary: "Earlier" });
    const fresh = changeSet({ id: "new", summary: "Newer", createdAt: "2026-12-16T10:06:00.000Z" });
    const scrolled: Element[] = [];
    // jsdom draws nothing, so it has no scrollIntoView of its own.
    const own = Object.getOwnPropertyDescriptor(Element.prototype, "scrollIntoView");
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    // `asks`: the change set asked for at each render; `answers`: which list
    // request answers, in that order, and with what.
    const cases: { name: string; asks: string[]; answers: [number, ChangeSet[]][] }[] = [
      { name: "its list is slow", asks: ["new"], answers: [[0, [fresh, earlier]]] },
      { name: "asked while a list from before it is on its way", asks: ["old", "new"], answers: [[0, [earlier]], [1, [fresh, earlier]]] },
      { name: "the newer list answers first", asks: ["old", "new"], answers: [[1, [fresh, earlier]], [0, [earlier]]] },
    ];
    try {
      for (const k of cases) {
        holdLists = true;
        scrolled.length = 0;
        const lists = () => shell.sent.filter((f) => f.cmd === "list_changesets");
        const before = lists().length;
        const view = render(<ReviewView project={{ id: "p1" }} changesetId={k.asks[0]} />);
        await act(flush);
        for (const id of k.asks.slice(1)) view.rerender(<ReviewView project={{ id: "p1" }} changesetId={id} />);
        await waitFor(() => expect(lists().length - before).toBe(k.answers.length));
        for (const [n, list] of k.answers) {
          act(() => shell.push({ t: "result", id: lists()[before + n].id, ok: true, value: list }));
          await act(flush);
        }
        const approve = await screen.findByRole("button", { name: "Approve & Apply" });
        const rows = screen.getAllByRole("button", { expanded: true });
        expect(rows.map((r) => r.textContent), k.name).toEqual([expect.stringContaining("Newer")]);
        expect(screen.getByTitle("Earlier"), k.name).toBeTruthy();
        expect(scrolled.some((el) => el.contains(approve)), k.name).toBe(true);
        view.unmount();
      }
    } finally {
      if (own) Object.defineProperty(Element.prototype, "scrollIntoView", own);
      else delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });

  it("brings the asked change set's Approve into the window once the feature history drawn above it has come", async () => {
    changesets = [changeSet({ id: "new", summary: "Newer" })];
    holdFeatures = true;
    const scrolled: Element[] = [];
    const own = Object.getOwnPropertyDescriptor(Element.prototype, "scrollIntoView");
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this);
    };
    try {
      render(<ReviewView project={{ id: "p1" }} changesetId="new" />);
      const approve = await screen.findByRole("button", { name: "Approve & Apply" });
      await act(flush);
      expect(scrolled).toEqual([]);
      const asked = shell.sent.filter((f) => f.cmd === "feature_history").at(-1);
      const entry = {
        changesetId: "old", taskId: "t1", title: "Inventory System", createdAt: "2026-12-16T10:00:00.000Z", providerId: "demo",
        model: "demo-echo", scriptsModified: 1, status: "applied", undoAvailable: false, taskClass: null, memoriesCreated: [], blueprintUpdated: [],
      };
      act(() => shell.push({ t: "result", id: asked.id, ok: true, value: [entry] }));
      await screen.findByRole("heading", { name: "Features" });
      await waitFor(() => expect(scrolled.some((el) => el.contains(approve))).toBe(true));
    } finally {
      if (own) Object.defineProperty(Element.prototype, "scrollIntoView", own);
      else delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });

  it("applies a Studio change set in Studio and undoes it there; a refusal stays on the card and the set stays proposed", async () => {
    changesets = [changeSet({ id: "st", changes: [], studioChanges: [studioChange()], summary: "Lava" })];
    studioRefusal = { kind: "permission", message: 'Studio script writes are disabled for this project. Enable "Allow Studio script writes" first.' };
    const onLog = vi.fn();
    render(<ReviewView project={{ id: "p1" }} onLog={onLog} />);
    expect(screen.queryByRole("button", { name: "Approve & Apply" })).toBeNull();
    fireEvent.click(await screen.findByRole("button", { name: "Apply to Studio" }));
    expect((await screen.findByRole("alert")).textContent).toContain(studioRefusal.message);
    expect(screen.getAllByText("proposed").length).toBeGreaterThan(0);

    studioRefusal = null;
    fireEvent.click(button("Apply to Studio"));
    fireEvent.click(await screen.findByRole("button", { name: "Undo in Studio" }));
    await screen.findByText(/^Reverted /);
    expect(sent("apply_studio_changeset")).toEqual([{ changesetId: "st" }, { changesetId: "st" }]);
    expect(sent("undo_studio_changeset")).toEqual([{ changesetId: "st" }]);
    expect(onLog.mock.calls.map((c) => c[1])).toEqual([
      "Applying to Roblox Studio: ServerScriptService.Main (checking the current source first).",
      `Studio apply refused: ${'Studio script writes are disabled for this project. Enable "Allow Studio script writes" first.'}`,
      "Applying to Roblox Studio: ServerScriptService.Main (checking the current source first).",
      "Applied to Roblox Studio ✓ ServerScriptService.Main",
      "Studio change reverted ✓ ServerScriptService.Main",
    ]);
  });
});

describe("a change set's problems on a page loaded in French", () => {
  it("say a file an undo could not put back in French, the engine's own words as they came", async () => {
    localStorage.setItem("quorvane.ui.lang", "fr");
    vi.resetModules();
    try {
      // The page's modules as a French page loads them, React and the wire included.
      const [{ fireEvent: fire, render: renderFr, screen: screenFr, cleanup: cleanupFr }, { ReviewView: View }, wire] = await Promise.all([
        import("@testing-library/react"), import("./ReviewView"), import("../test/fakeWire")]);
      const frenchShell = wire.fakeShell();
      const failed = changeSet({
        status: "failed", problems: [{ severity: "error", path: "src/a.lua", message: "could not be put back: file system error: Permission denied" }],
      });
      frenchShell.answer((cmd) => (cmd === "list_changesets" ? [failed] : cmd === "get_changeset_diff" ? diffOf(failed) : cmd === "list_snapshots" ? [] : null));
      renderFr(<View project={{ id: "p1" }} />);
      fire.click(await screenFr.findByRole("button", { name: /Add a shop/ }));
      expect((await screenFr.findByText(/^n'a pas pu être remis en place/)).textContent)
        .toBe("n'a pas pu être remis en place : erreur du système de fichiers : Permission denied");
      cleanupFr();
    } finally {
      localStorage.removeItem("quorvane.ui.lang");
    }
  });
});
