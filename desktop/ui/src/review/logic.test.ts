import { createElement } from "react";
import { describe, expect, it, vi } from "vitest";
import { cleanup, render } from "@testing-library/react";
import { Announcer } from "../lib/announce";
import {
  activeSnapshotCount, deletionConsentText, errorsOnTouchedPaths, forcedRetry, initialExpanded,
  lastAppliedFileChangeSet, mergeChangeSet, pendingProposal, reviewActions, sectionText, undoableHere, type ReviewCommands,
} from "./logic";
import { studioChange } from "../test/records";
import { changeSet } from "./testFixtures";
import type { ChangeSet, Snapshot } from "./types";

const conflict = (message: string) => ({ kind: "conflict", message });
type Actions = ReturnType<typeof reviewActions>;

describe("what the view derives from the lists", () => {
  const studio = changeSet({ id: "s", status: "applied", studioChanges: [studioChange()] });
  const older = changeSet({ id: "o", status: "applied", snapshotId: "snap-o" });
  const team = changeSet({ id: "t", teamTaskId: "task" });
  const plain = changeSet({ id: "n" });
  const there = (rootPath: string) => ({ ...older, appliedIn: { rootPath, device: 1, inode: 2 } });

  it.each([
    ["pending skips a team task's proposal", pendingProposal([team, plain])?.id, "n"],
    ["pending is none without proposals", pendingProposal([studio, older]), null],
    ["undo goes to the newest applied file change set", lastAppliedFileChangeSet([studio, older])?.id, "o"],
    ["undo here goes to it when it was applied here", undoableHere([studio, there("/g/castle")], "/g/castle")?.id, "o"],
    ["undo here is none when it was applied in another folder", undoableHere([there("/g/castle"), older], "/g/copy"), null],
    ["undo here goes to one applied before its folder was recorded", undoableHere([older], "/g/copy")?.id, "o"],
    ["the asked row opens when listed", initialExpanded([older, plain], "o"), "o"],
    ["else the first proposal opens", initialExpanded([older, team, plain], "gone"), "t"],
    ["nothing opens without proposals", initialExpanded([older]), null],
  ])("%s", (_, got, want) => expect(got).toBe(want));

  it("merges a reply in place, or puts a new one first", () => {
    const replaced = mergeChangeSet([older, plain], { ...plain, status: "rejected" });
    expect(replaced.map((c) => [c.id, c.status])).toEqual([["o", "applied"], ["n", "rejected"]]);
    expect(mergeChangeSet([older], plain).map((c) => c.id)).toEqual(["n", "o"]);
  });

  it("counts only active snapshots", () => {
    const snap = (status: Snapshot["status"]) => ({ status }) as Snapshot;
    expect(activeSnapshotCount([snap("active"), snap("restored"), snap("active")])).toBe(2);
  });

  it("warns only for an error problem on a touched path", () => {
    const onPath = (severity: "error" | "warning", path: string | null) =>
      errorsOnTouchedPaths(changeSet({ problems: [{ severity, path, message: "m" }] }));
    expect([onPath("error", "src/a.lua"), onPath("warning", "src/a.lua"), onPath("error", "x.lua"), onPath("error", null)])
      .toEqual([true, false, false, false]);
  });

  it("words the deletion consent and blueprint sections", () => {
    expect(deletionConsentText(1)).toBe("I understand this deletes 1 file (recoverable with Undo).");
    expect(deletionConsentText(2)).toBe("I understand this deletes 2 files (recoverable with Undo).");
    expect([sectionText("core_loop"), sectionText("a_b_c")]).toEqual(["core loop", "a b_c"]);
  });
});

describe("forcedRetry", () => {
  it("asks after a conflict and runs again with force when confirmed", async () => {
    const run = vi.fn(async (force: boolean) => {
      if (!force) throw conflict("a.lua was edited");
      return "done";
    });
    const confirm = vi.fn(async () => true);
    await expect(forcedRetry("Undo", run, confirm)).resolves.toBe("done");
    expect(run.mock.calls).toEqual([[false], [true]]);
    expect(confirm).toHaveBeenCalledWith("a.lua was edited\n\nUndo anyway?", {
      title: "Undo", kind: "warning", okLabel: "Undo anyway", cancelLabel: "Cancel",
    });
  });

  it("stops quietly when cancelled and passes other failures through", async () => {
    const cancelled = vi.fn(async () => false);
    const run = vi.fn(async () => Promise.reject(conflict("edited")));
    await expect(forcedRetry("Undo", run, cancelled)).resolves.toBeNull();
    expect(run).toHaveBeenCalledTimes(1);
    const other = { kind: "not_found", message: "not found: no applied change to undo" };
    await expect(forcedRetry("Undo", async () => Promise.reject(other), cancelled)).rejects.toBe(other);
    expect(cancelled).toHaveBeenCalledTimes(1);
  });
});

describe("the actions", () => {
  function setup(over: Partial<ReviewCommands> = {}, confirmAnswers: boolean[] = []) {
    const log: [string, string][] = [];
    const lists: ChangeSet[][] = [];
    const merged: ChangeSet[][] = [];
    const commands: ReviewCommands = {
      listChangesets: vi.fn(async () => [changeSet()]),
      listSnapshots: vi.fn(async () => []),
      applyChangeset: vi.fn(async () => changeSet({ status: "applied" })),
      rejectChangeset: vi.fn(async () => changeSet({ status: "rejected" })),
      undoLastChange: vi.fn(async () => changeSet({ status: "reverted" })),
      rollbackToSnapshot: vi.fn(async () => []),
      clearProjectHistory: vi.fn(async () => null),
      memorySuggestionsForChangeset: vi.fn(async () => []),
      applyStudioChangeset: vi.fn(async () => changeSet({ status: "applied", studioChanges: [studioChange()] })),
      undoStudioChangeset: vi.fn(async () => changeSet({ status: "reverted", studioChanges: [studioChange()] })),
      applyUiChangeset: vi.fn(async () => changeSet({ status: "applied" })),
      undoUiChangeset: vi.fn(async () => changeSet({ status: "reverted" })),
      ...over,
    };
    const confirm = vi.fn(async () => confirmAnswers.shift() ?? false);
    const filesChanged = vi.fn();
    const actions = reviewActions({
      projectId: "p1", commands, confirm, log: (l, m) => log.push([l, m]),
      setLists: (l) => lists.push(l), merge: (m) => merged.push(m), filesChanged,
    });
    return { actions, commands, confirm, log, lists, merged, filesChanged };
  }

  it("applies, logs, reloads files and history, and reports unavailable memory suggestions as a warning", async () => {
    const t = setup({ memorySuggestionsForChangeset: vi.fn(async () => Promise.reject({ kind: "invalid", message: "later" })) });
    await t.actions.apply(changeSet(), true);
    expect(t.commands.applyChangeset).toHaveBeenCalledWith("cs", true);
    expect(t.merged[0][0].status).toBe("applied");
    expect(t.filesChanged).toHaveBeenCalledTimes(1);
    expect(t.lists).toHaveLength(1);
    expect(t.log).toEqual([
      ["success", "Applied ChangeSet (1 file). Snapshot saved for undo."],
      ["warning", "Memory suggestions unavailable: later"],
    ]);
  });

  it("hands a team's applied change set to the team instead of asking for memories", async () => {
    const teamApplied = vi.fn();
    const t = setup({ applyChangeset: vi.fn(async () => changeSet({ status: "applied", teamId: "team" })) });
    const actions = reviewActions({
      projectId: "p1", commands: t.commands, confirm: t.confirm, log: () => {}, setLists: () => {}, merge: () => {},
      teamApplied,
    });
    await actions.apply(changeSet(), false);
    expect(teamApplied).toHaveBeenCalledWith("cs");
    expect(t.commands.memorySuggestionsForChangeset).not.toHaveBeenCalled();
  });

  it("writes GUI change sets in Studio, tells the UI design and the team, and passes a refusal back", async () => {
    const gui = changeSet({ uiChanges: [{} as never, {} as never] });
    const teamApplied = vi.fn();
    const uiDesignChanged = vi.fn();
    const log: [string, string][] = [];
    const run = (over: Partial<ReviewCommands>) => {
      const t = setup(over);
      const merged: ChangeSet[][] = [];
      const actions = reviewActions({
        projectId: "p1", commands: t.commands, confirm: t.confirm, log: (l, m) => log.push([l, m]), setLists: () => {},
        merge: (m) => merged.push(m), teamApplied, uiDesignChanged,
      });
      return { actions, merged, commands: t.commands };
    };
    const own = run({});
    await own.actions.applyGui(gui);
    expect(own.commands.applyUiChangeset).toHaveBeenCalledWith("cs");
    expect(own.merged[0][0].status).toBe("applied");
    expect(teamApplied).not.toHaveBeenCalled();
    const team = run({ applyUiChangeset: vi.fn(async () => changeSet({ status: "applied", teamId: "t" })) });
    await team.actions.applyGui(gui);
    expect(teamApplied).toHaveBeenCalledWith("cs");
    await team.actions.undoGui(changeSet({ status: "applied", uiChanges: [{} as never] }));
    expect(uiDesignChanged).toHaveBeenCalledTimes(3);
    const refusal = { kind: "invalid", message: "Studio writes are disabled for this project" };
    const refused = run({ applyUiChangeset: vi.fn(async () => Promise.reject(refusal)) });
    await expect(refused.actions.applyGui(gui)).rejects.toBe(refusal);
    expect(refused.merged).toEqual([]);
    expect(log).toEqual([
      ["info", "Applying 2 GUI change(s) to Roblox Studio (parents verified at write time)."],
      ["success", "Applied to Roblox Studio ✓ 2 GUI change(s)."],
      ["info", "Applying 2 GUI change(s) to Roblox Studio (parents verified at write time)."],
      ["success", "Applied to Roblox Studio ✓ 2 GUI change(s)."],
      ["success", "Studio GUI change reverted ✓ 1 change."],
      ["info", "Applying 2 GUI change(s) to Roblox Studio (parents verified at write time)."],
      ["error", "Studio GUI apply refused: Studio writes are disabled for this project"],
    ]);
  });

  it("logs a failed apply, reloads the history and rejects for the card", async () => {
    const failure = { kind: "conflict", message: "src/a.lua changed on disk" };
    const t = setup({ applyChangeset: vi.fn(async () => Promise.reject(failure)) });
    await expect(t.actions.apply(changeSet(), false)).rejects.toBe(failure);
    expect(t.log).toEqual([["error", "Apply failed: src/a.lua changed on disk"]]);
    expect(t.lists).toHaveLength(1);
    expect(t.merged).toEqual([]);
  });

  it("keeps the old lists and logs when a reload fails", async () => {
    const t = setup({ listSnapshots: vi.fn(async () => Promise.reject({ kind: "database", message: "locked" })) });
    await t.actions.reload();
    expect(t.lists).toEqual([]);
    expect(t.log).toEqual([["error", "Could not load history: locked"]]);
  });

  it("cancelling the question after an undo conflict leaves everything and logs nothing", async () => {
    const t = setup({ undoLastChange: vi.fn(async () => Promise.reject(conflict("edited"))) }, [false]);
    await t.actions.undo();
    expect(t.commands.undoLastChange).toHaveBeenCalledTimes(1);
    expect(t.log).toEqual([]);
    expect(t.merged).toEqual([]);
  });

  it("says an undo or rollback refused in another folder as the backend says it, where to go included, and announces it", async () => {
    const refusal = {
      kind: "permission",
      message: "This change was applied in /g/castle, not in /g/copy where the project is now, so nothing was undone; open /g/castle to undo it there",
    };
    const t = setup({
      undoLastChange: vi.fn(async () => Promise.reject(refusal)),
      rollbackToSnapshot: vi.fn(async () => Promise.reject(refusal)),
    }, [true]);
    render(createElement(Announcer));
    await t.actions.undo();
    await t.actions.rollback("snap");
    expect(t.log).toEqual([["warning", refusal.message], ["warning", refusal.message]]);
    expect([...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent)).toEqual([refusal.message, refusal.message]);
    // Not a conflict a forced retry could answer: nothing more is asked than whether to roll back.
    expect(t.confirm).toHaveBeenCalledTimes(1);
    cleanup();
    // Any other failure stays a failure.
    const other = setup({ undoLastChange: vi.fn(async () => Promise.reject({ kind: "permission", message: "denied" })) });
    await other.actions.undo();
    expect(other.log).toEqual([["error", "Undo failed: denied"]]);
  });

  it("rolls back after both questions, merging every reverted change set", async () => {
    const three = ["c", "b", "a"].map((id) => changeSet({ id, status: "reverted" }));
    let calls = 0;
    const t = setup(
      {
        rollbackToSnapshot: vi.fn(async (_p: string, _s: string, force: boolean) => {
          calls += 1;
          if (!force) throw conflict("edited");
          return three;
        }),
      },
      [true, true],
    );
    await t.actions.rollback("snap");
    expect(calls).toBe(2);
    expect(t.commands.rollbackToSnapshot).toHaveBeenLastCalledWith("p1", "snap", true);
    expect(t.merged[0].map((c) => c.status)).toEqual(["reverted", "reverted", "reverted"]);
    expect(t.log).toEqual([["success", "Rolled back 3 ChangeSet(s)."]]);
  });

  it("does nothing when the rollback or clearing question is declined", async () => {
    const t = setup({}, [false, false]);
    await t.actions.rollback("snap");
    await t.actions.clear();
    expect(t.commands.rollbackToSnapshot).not.toHaveBeenCalled();
    expect(t.commands.clearProjectHistory).not.toHaveBeenCalled();
  });

  it.each([
    ["an apply", (a: Actions) => a.apply(changeSet(), true), ["Applied ChangeSet (1 file). Snapshot saved for undo."]],
    ["an undo", (a: Actions) => a.undo(), ["Undid last change: Add a shop (1 file)"]],
    ["a reject", (a: Actions) => a.reject(changeSet()), ["ChangeSet rejected. Nothing was written."]],
    ["a Studio apply", (a: Actions) => a.applyStudio(changeSet({ studioChanges: [studioChange()] })), ["Applied to Roblox Studio ✓ ServerScriptService.Main"]],
    ["a GUI apply", (a: Actions) => a.applyGui(changeSet({ uiChanges: [{} as never] })), ["Applied to Roblox Studio ✓ 1 GUI change."]],
  ])("says the outcome of %s in the page's live region", async (_, act, said) => {
    render(createElement(Announcer));
    await act(setup().actions);
    expect([...document.querySelector("[data-announcer]")!.children].map((l) => l.textContent)).toEqual(said);
    cleanup();
  });

  it("says nothing there of a failure, which the workspace's error toast says", async () => {
    render(createElement(Announcer));
    await setup({ applyChangeset: vi.fn(async () => Promise.reject(conflict("edited"))) }).actions.apply(changeSet(), true).catch(() => {});
    expect(document.querySelector("[data-announcer]")!.children).toHaveLength(0);
    cleanup();
  });

  it("logs a reject and its failure", async () => {
    const t = setup();
    await t.actions.reject(changeSet());
    const failing = setup({ rejectChangeset: vi.fn(async () => Promise.reject(conflict("this ChangeSet is already applied"))) });
    await failing.actions.reject(changeSet());
    expect([...t.log, ...failing.log]).toEqual([
      ["info", "ChangeSet rejected. Nothing was written."],
      ["error", "Reject failed: this ChangeSet is already applied"],
    ]);
  });

  describe("in Studio", () => {
    const proposed = () => changeSet({ studioChanges: [studioChange()] });
    const path = studioChange().path;

    it("applies with the progress line, merges, reloads and asks for memories; undoes the same way", async () => {
      const t = setup();
      await t.actions.applyStudio(proposed());
      await t.actions.undoStudio(changeSet({ status: "applied", studioChanges: [studioChange()] }));
      expect(t.commands.applyStudioChangeset).toHaveBeenCalledWith("cs");
      expect(t.commands.undoStudioChangeset).toHaveBeenCalledWith("cs");
      expect(t.merged.map((m) => m[0].status)).toEqual(["applied", "reverted"]);
      expect(t.commands.memorySuggestionsForChangeset).toHaveBeenCalledTimes(1);
      expect(t.lists).toHaveLength(2);
      expect(t.filesChanged).not.toHaveBeenCalled();
      expect(t.log).toEqual([
        ["info", `Applying to Roblox Studio: ${path} (checking the current source first).`],
        ["success", `Applied to Roblox Studio ✓ ${path}`],
        ["success", `Studio change reverted ✓ ${path}`],
      ]);
    });

    it.each([
      ["apply", "Studio apply refused: ", { kind: "permission", message: 'Studio script writes are disabled for this project. Enable "Allow Studio script writes" first.' }],
      ["undo", "Undo blocked: ", { kind: "conflict", message: "One or more scripts changed after Quorvane applied this change." }],
    ] as const)("a refused %s logs the bridge's sentence, reloads, merges nothing and rejects for the card", async (which, prefix, failure) => {
      const t = setup({
        applyStudioChangeset: vi.fn(async () => Promise.reject(failure)),
        undoStudioChangeset: vi.fn(async () => Promise.reject(failure)),
      });
      const run = which === "apply" ? t.actions.applyStudio(proposed()) : t.actions.undoStudio(proposed());
      await expect(run).rejects.toBe(failure);
      expect(t.log.at(-1)).toEqual(["error", prefix + failure.message]);
      expect(t.lists).toHaveLength(1);
      expect(t.merged).toEqual([]);
      expect(t.confirm).not.toHaveBeenCalled();
    });
  });
});
