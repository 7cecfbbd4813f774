// What the Review view works out from the lists, and its actions on change
// sets: each action calls one command, logs its outcome and reloads what the
// command changed. The actions take their commands and the dialog as
// arguments, so they run the same under the view and in tests.
import { isOne, translate } from "../i18n";
import { commandError, errorText } from "../lib/command";
import { announce } from "../lib/announce";
import { changesetSummary } from "../lib/format";
import { sectionName } from "../blueprint/texts";
import type { ChangeSet, ChangeSetStatus, FileDiff, ReviewLog, Snapshot } from "./types";


/** What Review says of the memory suggestions an apply brought, which wait in the chat. */
export const suggestionsWaitText = (n: number) =>
  translate(isOne(n) ? "{n} memory suggestion — review it in the chat." : "{n} memory suggestion(s) — review them in the chat.", { n });

export function isFileChangeSet(cs: ChangeSet): boolean {
  return cs.studioChanges.length === 0 && cs.uiChanges.length === 0;
}

/** A reply replaces the entry with its id, or goes first when it is new. */
export function mergeChangeSet(list: ChangeSet[], cs: ChangeSet): ChangeSet[] {
  const at = list.findIndex((c) => c.id === cs.id);
  if (at < 0) return [cs, ...list];
  const next = list.slice();
  next[at] = cs;
  return next;
}

/** The proposal that marks the Review tab: the first proposed one outside a team task. */
export function pendingProposal(list: ChangeSet[]): ChangeSet | null {
  return list.find((c) => c.status === "proposed" && !c.teamTaskId) ?? null;
}

/** The only change set whose card offers Undo. */
export function lastAppliedFileChangeSet(list: ChangeSet[]): ChangeSet | null {
  return list.find((c) => c.status === "applied" && isFileChangeSet(c)) ?? null;
}

/**
 * The folder an applied change set was written in, when that is not the
 * project's folder now (a copy, a second checkout): it is undone there
 * alone. The backend names a folder that moved by its path now.
 */
export function appliedElsewhere(cs: ChangeSet, projectFolder: string | undefined): string | null {
  if (cs.status !== "applied" || !cs.appliedIn || projectFolder === undefined) return null;
  return cs.appliedIn.rootPath === projectFolder ? null : cs.appliedIn.rootPath;
}

/** The change set an undo would take back here: the newest applied file change set, unless it was applied elsewhere. */
export function undoableHere(list: ChangeSet[], projectFolder: string | undefined): ChangeSet | null {
  const last = lastAppliedFileChangeSet(list);
  return last && !appliedElsewhere(last, projectFolder) ? last : null;
}

const APPLIED_ELSEWHERE = /^This change was applied in .+, not in .+ where the project is now, so nothing was undone; open .+ to undo it there$/s;

/** Whether a failure is the refusal of an undo or rollback in another folder than the change's. */
export const isAppliedElsewhere = (e: unknown) =>
  commandError(e).kind === "permission" && APPLIED_ELSEWHERE.test(commandError(e).message);

export function activeSnapshotCount(snapshots: Snapshot[]): number {
  return snapshots.filter((s) => s.status === "active").length;
}

/** The row expanded on first display: the asked one when listed, else the first proposal. */
export function initialExpanded(list: ChangeSet[], asked?: string | null): string | null {
  if (asked && list.some((c) => c.id === asked)) return asked;
  return list.find((c) => c.status === "proposed")?.id ?? null;
}

export function statusTone(status: ChangeSetStatus): string {
  if (status === "applied") return "success";
  if (status === "proposed") return "warning";
  if (status === "failed") return "error";
  return "neutral";
}

export function statusLabel(status: ChangeSetStatus): string {
  switch (status) {
    case "proposed":
      return translate("proposed");
    case "applied":
      return translate("applied");
    case "rejected":
      return translate("rejected");
    case "reverted":
      return translate("reverted");
    default:
      return translate("failed");
  }
}

export function kindLabel(kind: FileDiff["kind"]): string {
  if (kind === "create") return translate("New");
  if (kind === "delete") return translate("Deleted");
  return translate("Modified");
}

export function diffTotals(diffs: FileDiff[]): { additions: number; deletions: number } {
  return diffs.reduce((t, d) => ({ additions: t.additions + d.additions, deletions: t.deletions + d.deletions }), {
    additions: 0,
    deletions: 0,
  });
}

export function deletionCount(cs: ChangeSet): number {
  return cs.changes.filter((c) => c.kind === "delete").length;
}

export function deletionConsentText(n: number): string {
  return n === 1
    ? translate("I understand this deletes {n} file (recoverable with Undo).", { n })
    : translate("I understand this deletes {n} files (recoverable with Undo).", { n });
}

/** True when an error problem names a path that one of the changes touches. */
export function errorsOnTouchedPaths(cs: ChangeSet): boolean {
  const touched = new Set(cs.changes.map((c) => c.path));
  return cs.problems.some((p) => p.severity === "error" && p.path !== null && touched.has(p.path));
}

export function problemMark(severity: string): string {
  if (severity === "error") return "✕";
  if (severity === "warning") return "!";
  return "i";
}

/** A blueprint section as the user reads it: its first underscore as a space, in the page's language. */
export const sectionText = sectionName;

export interface Confirm {
  (message: string, options: { title: string; kind?: "warning"; okLabel: string; cancelLabel: string }): Promise<boolean>;
}

/**
 * Runs `run` without force; a refusal of kind "conflict" asks whether to run
 * it again with force. Null when the user cancels; other failures reject.
 */
export async function forcedRetry<T>(label: string, run: (force: boolean) => Promise<T>, confirm: Confirm): Promise<T | null> {
  try {
    return await run(false);
  } catch (e) {
    if (commandError(e).kind !== "conflict") throw e;
    const yes = await confirm(`${errorText(e)}\n\n${translate("{label} anyway?", { label })}`, {
      title: label,
      kind: "warning",
      okLabel: translate("{label} anyway", { label }),
      cancelLabel: translate("Cancel"),
    });
    if (!yes) return null;
    return run(true);
  }
}

/** The GUI write commands of a change set. */
export interface GuiWriteCommands {
  applyUiChangeset(changesetId: string): Promise<ChangeSet>;
  undoUiChangeset(changesetId: string): Promise<ChangeSet>;
}

/**
 * Writes a change set's GUI changes into Studio, or takes them back, with the
 * log lines every view shares; rejects with the refusal after logging it.
 */
export async function writeGuiChangeset(cs: ChangeSet, undo: boolean, commands: GuiWriteCommands, log: ReviewLog): Promise<ChangeSet> {
  const n = cs.uiChanges?.length ?? 0;
  if (undo) {
    try {
      const undone = await commands.undoUiChangeset(cs.id);
      log("success", translate(isOne(n) ? "Studio GUI change reverted ✓ {n} change." : "Studio GUI change reverted ✓ {n} change(s).", { n }));
      return undone;
    } catch (e) {
      log("error", translate("Undo blocked: {error}", { error: errorText(e) }));
      throw e;
    }
  }
  log("info", translate(isOne(n)
    ? "Applying {n} GUI change to Roblox Studio (parents verified at write time)."
    : "Applying {n} GUI change(s) to Roblox Studio (parents verified at write time).", { n }));
  try {
    const applied = await commands.applyUiChangeset(cs.id);
    log("success", translate(isOne(n) ? "Applied to Roblox Studio ✓ {n} GUI change." : "Applied to Roblox Studio ✓ {n} GUI change(s).", { n }));
    return applied;
  } catch (e) {
    log("error", translate("Studio GUI apply refused: {error}", { error: errorText(e) }));
    throw e;
  }
}

/** The commands the actions send. */
export interface ReviewCommands extends GuiWriteCommands {
  listChangesets(projectId: string): Promise<ChangeSet[]>;
  listSnapshots(projectId: string): Promise<Snapshot[]>;
  applyChangeset(changesetId: string, confirmDeletions: boolean): Promise<ChangeSet>;
  rejectChangeset(changesetId: string): Promise<ChangeSet>;
  undoLastChange(projectId: string, force: boolean): Promise<ChangeSet>;
  rollbackToSnapshot(projectId: string, snapshotId: string, force: boolean): Promise<ChangeSet[]>;
  clearProjectHistory(projectId: string): Promise<null>;
  memorySuggestionsForChangeset(changesetId: string): Promise<unknown[]>;
  applyStudioChangeset(changesetId: string): Promise<ChangeSet>;
  undoStudioChangeset(changesetId: string): Promise<ChangeSet>;
}

export interface ReviewDeps {
  projectId: string;
  commands: ReviewCommands;
  confirm: Confirm;
  log: ReviewLog;
  /** Replaces both lists (a reload). */
  setLists(changesets: ChangeSet[], snapshots: Snapshot[]): void;
  /** Merges decided change sets into the list. */
  merge(changesets: ChangeSet[]): void;
  /** The project's files changed on disk. */
  filesChanged?(): void;
  historyCleared?(): void;
  teamApplied?(changesetId: string): void;
  /** A GUI change set was written or taken back: the UI design session moved. */
  uiDesignChanged?(): void;
  memorySuggestions?(changeset: ChangeSet, suggestions: unknown[]): void;
}

export function reviewActions(d: ReviewDeps) {
  // Lists may answer out of order: one asked before a newer one may lack
  // what the newer one holds, so only the newest is taken.
  let reloads = 0;
  // What a decision did is said on the page as well as logged.
  const said: ReviewLog = (level, message) => {
    d.log(level, message);
    if (level === "success") announce(message);
  };
  // A change applied in another folder is undone there alone: its refusal is
  // no failure, and is said as the backend says it, where to go included.
  const refusedElsewhere = (e: unknown): boolean => {
    if (!isAppliedElsewhere(e)) return false;
    const text = errorText(e);
    d.log("warning", text);
    announce(text);
    return true;
  };
  const reload = async (): Promise<void> => {
    const mine = ++reloads;
    try {
      const [changesets, snapshots] = await Promise.all([
        d.commands.listChangesets(d.projectId),
        d.commands.listSnapshots(d.projectId),
      ]);
      if (mine === reloads) d.setLists(changesets ?? [], snapshots ?? []);
    } catch (e) {
      d.log("error", translate("Could not load history: {error}", { error: errorText(e) }));
    }
  };

  const afterApply = async (cs: ChangeSet): Promise<void> => {
    if (cs.teamId) {
      d.teamApplied?.(cs.id);
      return;
    }
    try {
      const suggestions = (await d.commands.memorySuggestionsForChangeset(cs.id)) ?? [];
      if (suggestions.length > 0) {
        d.memorySuggestions?.(cs, suggestions);
        d.log("info", suggestionsWaitText(suggestions.length));
      }
    } catch (e) {
      d.log("warning", translate("Memory suggestions unavailable: {error}", { error: errorText(e) }));
    }
  };

  /** Rejects with the failure after logging it, so the card can show it too. */
  const apply = async (cs: ChangeSet, confirmDeletions: boolean): Promise<void> => {
    let applied: ChangeSet;
    try {
      applied = await d.commands.applyChangeset(cs.id, confirmDeletions);
    } catch (e) {
      d.log("error", translate("Apply failed: {error}", { error: errorText(e) }));
      await reload();
      throw e;
    }
    d.merge([applied]);
    const files = applied.changes.length;
    said("success", translate(isOne(files) ? "Applied ChangeSet ({n} file). Snapshot saved for undo." : "Applied ChangeSet ({n} file(s)). Snapshot saved for undo.", { n: files }));
    d.filesChanged?.();
    await reload();
    await afterApply(applied);
  };

  /** Writes a Studio change set through the bridge; rejects with the bridge's refusal, the change set left proposed. */
  const applyStudio = async (cs: ChangeSet): Promise<void> => {
    const path = cs.studioChanges[0]?.path ?? "";
    d.log("info", translate("Applying to Roblox Studio: {path} (checking the current source first).", { path }));
    let applied: ChangeSet;
    try {
      applied = await d.commands.applyStudioChangeset(cs.id);
    } catch (e) {
      d.log("error", translate("Studio apply refused: {error}", { error: errorText(e) }));
      await reload();
      throw e;
    }
    d.merge([applied]);
    said("success", translate("Applied to Roblox Studio ✓ {path}", { path }));
    await reload();
    await afterApply(applied);
  };

  /** Puts the original sources of an applied Studio change set back; rejects with the refusal. */
  const undoStudio = async (cs: ChangeSet): Promise<void> => {
    const path = cs.studioChanges[0]?.path ?? "";
    let undone: ChangeSet;
    try {
      undone = await d.commands.undoStudioChangeset(cs.id);
    } catch (e) {
      d.log("error", translate("Undo blocked: {error}", { error: errorText(e) }));
      await reload();
      throw e;
    }
    d.merge([undone]);
    said("success", translate("Studio change reverted ✓ {path}", { path }));
    await reload();
  };

  /** Writes a GUI change set through the plugin; the team records its own. */
  const applyGui = async (cs: ChangeSet): Promise<void> => {
    let applied: ChangeSet;
    try {
      applied = await writeGuiChangeset(cs, false, d.commands, said);
    } catch (e) {
      await reload();
      throw e;
    }
    d.merge([applied]);
    await reload();
    d.uiDesignChanged?.();
    if (applied.teamId) d.teamApplied?.(applied.id);
  };

  const undoGui = async (cs: ChangeSet): Promise<void> => {
    const undone = await writeGuiChangeset(cs, true, d.commands, said);
    d.merge([undone]);
    await reload();
    d.uiDesignChanged?.();
  };

  const reject = async (cs: ChangeSet): Promise<void> => {
    try {
      d.merge([await d.commands.rejectChangeset(cs.id)]);
      const rejected = translate("ChangeSet rejected. Nothing was written.");
      d.log("info", rejected);
      announce(rejected);
    } catch (e) {
      d.log("error", translate("Reject failed: {error}", { error: errorText(e) }));
    }
  };

  const undo = async (): Promise<void> => {
    try {
      const label = translate("Undo");
      const undone = await forcedRetry(label, (force) => d.commands.undoLastChange(d.projectId, force), d.confirm);
      if (!undone) return;
      d.merge([undone]);
      // The summary's own words stay; the count Quorvane added is said in the page's language.
      said("success", translate("Undid last change: {summary}", { summary: changesetSummary(undone.summary) }));
      d.filesChanged?.();
      await reload();
    } catch (e) {
      if (refusedElsewhere(e)) return;
      d.log("error", translate("Undo failed: {error}", { error: errorText(e) }));
    }
  };

  const rollback = async (snapshotId: string): Promise<void> => {
    const label = translate("Rollback");
    const go = await d.confirm(
      translate("Restore the project to its state before this change? Every change applied after it is undone as well."),
      { title: label, kind: "warning", okLabel: label, cancelLabel: translate("Cancel") },
    );
    if (!go) return;
    try {
      const reverted = await forcedRetry(
        label,
        (force) => d.commands.rollbackToSnapshot(d.projectId, snapshotId, force),
        d.confirm,
      );
      if (!reverted) return;
      d.merge(reverted);
      said("success", translate(isOne(reverted.length) ? "Rolled back {n} ChangeSet." : "Rolled back {n} ChangeSet(s).", { n: reverted.length }));
      d.filesChanged?.();
      await reload();
    } catch (e) {
      if (refusedElsewhere(e)) return;
      d.log("error", translate("Rollback failed: {error}", { error: errorText(e) }));
    }
  };

  const clear = async (): Promise<void> => {
    const label = translate("Clear history");
    const go = await d.confirm(
      translate(
        "Delete this project's prompts, plans, ChangeSets and snapshots from Quorvane? Project files are not changed, but applied changes can no longer be undone.",
      ),
      { title: label, kind: "warning", okLabel: label, cancelLabel: translate("Cancel") },
    );
    if (!go) return;
    try {
      await d.commands.clearProjectHistory(d.projectId);
      d.historyCleared?.();
      await reload();
      said("success", translate("Project history cleared."));
    } catch (e) {
      d.log("error", errorText(e));
    }
  };

  return { reload, apply, applyStudio, undoStudio, applyGui, undoGui, reject, undo, rollback, clear };
}

export type ReviewActions = ReturnType<typeof reviewActions>;
