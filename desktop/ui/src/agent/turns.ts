// How one run's events change its chat turn, and what they tell the activity
// log. Pure functions: the chat controller applies them, the tests drive them.
import { isOne, translate } from "../i18n";
import type {
  AgentEvent, AgentTask, ChangeSet, ChatTurn, ContextNeed, LogLevel, MemorySuggestion, StudioContextRef, TaskStatus,
} from "./types";

export const MAX_TURNS = 100;

export interface LogEntry {
  level: LogLevel;
  message: string;
}

export interface Reduced {
  turn: ChatTurn;
  logs: LogEntry[];
  /** A change set the run proposed, for the project's list. */
  changeset?: ChangeSet;
  /** The run's outcome in a sentence, for the page to say; a failure is said by its error. */
  said?: string;
}

const RUNNING: ReadonlySet<TaskStatus> = new Set(["retrieving_context", "generating"]);

export const isRunning = (t: ChatTurn) => RUNNING.has(t.status);
export const anyRunning = (turns: ChatTurn[]) => turns.some(isRunning);

export function newTurn(prompt: string, pinned: string[], followUp: boolean, localId: string, now: string): ChatTurn {
  return {
    localId, prompt, pinned: [...pinned], status: "retrieving_context", task: null, stream: "", context: null,
    notices: [], changeset: null, error: null, startedAt: now, fallback: null, followUp, contextDismissed: false,
    intelligence: null, suggestions: [],
  };
}

/** Appends a turn, keeping the newest `MAX_TURNS`. */
export function addTurn(turns: ChatTurn[], turn: ChatTurn): ChatTurn[] {
  const next = [...turns, turn];
  return next.length > MAX_TURNS ? next.slice(next.length - MAX_TURNS) : next;
}

const info = (message: string): LogEntry => ({ level: "info", message });
const warn = (message: string): LogEntry => ({ level: "warn", message });
const error = (message: string): LogEntry => ({ level: "error", message });

export const STUDIO_KINDS: Record<StudioContextRef["kind"], string> = {
  selection: "selection",
  hierarchy: "hierarchy",
  source: "source",
};

function studioLine(s: StudioContextRef): string {
  const kind = translate(STUDIO_KINDS[s.kind] ?? s.kind);
  return translate("Roblox Studio {kind}{label} shared ({bytes} bytes)", {
    kind, label: s.label ? ` (${s.label})` : "", bytes: s.bytes,
  });
}

const SELECTION_HOW: Record<string, string> = { auto: "AUTO", temporary: "this task only" };

/**
 * Applies one event of a run to its turn. `providerName` shows a provider id
 * by its display name.
 */
export function reduceEvent(turn: ChatTurn, event: AgentEvent, providerName: (id: string) => string): Reduced {
  switch (event.type) {
    case "started":
      return { turn: { ...turn, task: event.task }, logs: [] };
    case "status":
      return { turn: { ...turn, status: event.status }, logs: [] };
    case "context": {
      const context = {
        files: event.files ?? [], totalBytes: event.totalBytes ?? 0, treeCount: event.treeCount ?? 0,
        skipped: event.skipped ?? [], studio: event.studio ?? [],
      };
      const logs = [
        info(translate("Context: {files} files, {bytes} bytes, {paths} paths", {
          files: context.files.length, bytes: context.totalBytes, paths: context.treeCount,
        })),
        ...context.skipped.map((item) => warn(translate("Context skipped {item}", { item }))),
        ...context.studio.map((s) => info(studioLine(s))),
      ];
      return { turn: { ...turn, context }, logs };
    }
    case "delta":
      return { turn: { ...turn, stream: turn.stream + (event.text ?? "") }, logs: [] };
    case "notice":
      return { turn: { ...turn, notices: [...turn.notices, event.message] }, logs: [warn(event.message)] };
    case "usage":
      return { turn, logs: [] };
    case "intelligence": {
      const i = event.intelligence;
      const logs = [
        info(translate("Task class {n} ({label}) · model {model} ({how}) · ~{tokens} tokens", {
          n: i.profile.classNumber, label: translate(i.profile.classLabel), model: i.requestedModel.modelId,
          how: translate(SELECTION_HOW[i.selection] ?? "default"), tokens: i.budget.approxTotalTokens,
        })),
      ];
      const used = i.memoriesUsed ?? [];
      if (used.length) {
        const list = used.map((m) => m.title).join(" · ");
        logs.push(info(used.length === 1
          ? translate("Using {n} memory: {list}", { n: 1, list })
          : translate("Using {n} memories: {list}", { n: used.length, list })));
      }
      return { turn: { ...turn, intelligence: i }, logs };
    }
    case "fallback": {
      const r = event.record;
      return {
        turn: { ...turn, stream: "", fallback: r },
        logs: [
          warn(translate("Primary provider failed: {name} ({error})", { name: providerName(r.primaryProviderId), error: r.primaryError })),
          warn(translate("Fallback provider used: {name} · {model}", { name: providerName(r.fallbackProviderId), model: r.fallbackModel })),
        ],
      };
    }
    case "finished":
      return finish(turn, event.task, event.changeset);
    default:
      return { turn, logs: [] };
  }
}

function finish(turn: ChatTurn, task: AgentTask, changeset: ChangeSet | null): Reduced {
  const done: ChatTurn = {
    ...turn, task, status: task.status, changeset: changeset ?? null, error: task.error ?? null,
    suggestions: task.memorySuggestion ? [task.memorySuggestion] : turn.suggestions,
  };
  const logs: LogEntry[] = [];
  let said: string | undefined;
  if (changeset) {
    const files = changeset.changes.length;
    logs.push(info(translate(isOne(files) ? "ChangeSet proposed: {n} file. Review and approve to apply." : "ChangeSet proposed: {n} file(s). Review and approve to apply.", { n: files })));
    const n = changeset.changes.length + (changeset.studioChanges?.length ?? 0) + (changeset.uiChanges?.length ?? 0);
    said = n === 1 ? translate("Ready for review: 1 change.") : translate("Ready for review: {n} changes.", { n });
  } else if (task.status === "needs_context") {
    const asked = task.contextRequests.length;
    logs.push(info(isOne(asked)
      ? translate("The agent asked for more context ({n} request). Review it in the chat.", { n: asked })
      : translate("The agent asked for more context ({n} request(s)). Review them in the chat.", { n: asked })));
    said = asked === 1
      ? translate("The agent asks for one more file or piece of context. Review its request in the chat.")
      : translate("The agent asks for more context: {n} requests. Review them in the chat.", { n: asked });
  } else if (task.status === "no_changes") {
    logs.push(info(translate("The agent finished without proposing changes.")));
  } else if (task.status === "failed") {
    logs.push(error(translate("Task failed: {error}", { error: task.error ? translate(task.error) : translate("unknown error") })));
  } else if (task.status === "cancelled") {
    logs.push(warn(translate("Task cancelled.")));
  }
  if (!said && task.status !== "failed") said = logs[0]?.message;
  for (const p of task.problems ?? []) {
    const text = `${p.path ?? ""} ${p.message}`.trim();
    logs.push(p.severity === "error" ? error(text) : warn(text));
  }
  return { turn: done, logs, changeset: changeset ?? undefined, said };
}

/** A turn whose command failed before or instead of a run: "failed" with the message. */
export function failTurn(turn: ChatTurn, message: string): ChatTurn {
  return { ...turn, status: "failed", error: message };
}

/**
 * Memory suggestions found after an apply go to the turn that holds the change
 * set, replacing the ones it had for that change set; with none, nowhere.
 */
export function addSuggestions(turns: ChatTurn[], changesetId: string, found: MemorySuggestion[]): ChatTurn[] {
  const at = turns.findIndex((t) => t.changeset?.id === changesetId);
  if (found.length === 0 || at < 0) return turns;
  return turns.map((t, i) => {
    if (i !== at) return t;
    const kept = t.suggestions.filter((s) => s.sourceReference !== changesetId);
    return { ...t, suggestions: [...kept, ...found] };
  });
}

/**
 * A turn of its own for an applied change set that no turn holds any more
 * (the conversation went with the page), so its suggestions have a place.
 */
export function appliedTurn(cs: ChangeSet, prompt: string, localId: string, now: string): ChatTurn {
  return { ...newTurn(prompt, [], false, localId, now), status: "applied", changeset: cs };
}

/** The turns without the suggestions that came from the given change sets (undone ones); the same list when none did. */
export function withdrawSuggestions(turns: ChatTurn[], changesetIds: ReadonlySet<string>): ChatTurn[] {
  const from = (s: MemorySuggestion) => s.sourceReference != null && changesetIds.has(s.sourceReference);
  if (!turns.some((t) => t.suggestions.some(from))) return turns;
  return turns.map((t) => (t.suggestions.some(from) ? { ...t, suggestions: t.suggestions.filter((s) => !from(s)) } : t));
}

/** The turn without one of its suggestions (saved, ignored or muted). */
export function dropSuggestion(turns: ChatTurn[], localId: string, suggestionId: string): ChatTurn[] {
  return turns.map((t) =>
    t.localId === localId ? { ...t, suggestions: t.suggestions.filter((s) => s.id !== suggestionId) } : t,
  );
}

/** Replaces the change set with the same id in every turn that holds it. */
export function mergeChangeset(turns: ChatTurn[], cs: ChangeSet): ChatTurn[] {
  return turns.map((t) => (t.changeset?.id === cs.id ? { ...t, changeset: cs } : t));
}

export const STATUS_LABELS: Record<TaskStatus, string> = {
  retrieving_context: "Reading project",
  generating: "Planning",
  awaiting_approval: "Awaiting approval",
  applied: "Applied",
  rejected: "Rejected",
  no_changes: "No changes",
  needs_context: "Needs more context",
  context_provided: "Context provided",
  failed: "Failed",
  cancelled: "Cancelled",
};

const DECIDED: Record<string, string> = { applied: "Applied", rejected: "Rejected", reverted: "Undone", failed: "Apply failed" };

/** The label of a turn's status line: a decided change set's state wins over "Awaiting approval". */
export function turnStatusLabel(t: ChatTurn): string {
  if (t.status === "awaiting_approval" && t.changeset && DECIDED[t.changeset.status]) {
    return translate(DECIDED[t.changeset.status]);
  }
  return translate(STATUS_LABELS[t.status] ?? t.status);
}

/** What answering a turn's context requests would share, and the button that does it. */
export interface ContextPlan {
  files: string[];
  selection: boolean;
  hierarchy: boolean;
  source: boolean;
  relatedScripts: boolean;
  studio: boolean;
  label: string;
  empty: boolean;
}

export function contextPlan(requests: ContextNeed[], relatedKnown: boolean): ContextPlan {
  const allowed = requests.filter((r) => r.allowed);
  const files = [...new Set(allowed.filter((r) => r.kind !== "studio").flatMap((r) =>
    r.kind === "file" ? (r.resolvedPaths.length ? r.resolvedPaths : [r.value]) : r.resolvedPaths))];
  const studio = new Set(allowed.filter((r) => r.kind === "studio").map((r) => r.value.trim().toLowerCase()));
  const hierarchy = studio.has("hierarchy");
  const relatedScripts = studio.has("related_scripts");
  const source = studio.has("source") || relatedScripts;
  const selection = studio.has("selection");
  const parts: string[] = [];
  if (hierarchy) parts.push(translate("Inspect hierarchy"));
  if (relatedScripts && relatedKnown) parts.push(translate("Read & share related scripts"));
  else if (source) parts.push(translate("Read selected sources"));
  const items: string[] = [];
  if (files.length) items.push(files.length === 1 ? translate("{n} file", { n: 1 }) : translate("{n} files", { n: files.length }));
  if (selection) items.push(translate("selection"));
  if (items.length) parts.push(translate("Share {items}", { items: items.join(" + ") }));
  const empty = parts.length === 0;
  return {
    files, selection, hierarchy, source, relatedScripts, studio: selection || hierarchy || source,
    label: empty ? translate("Nothing to share") : translate("{actions} and rerun", { actions: parts.join(", ") }),
    empty,
  };
}

export const EXAMPLES: Record<"pc" | "mobile", string[]> = {
  mobile: [
    "Add a coin pickup system with a leaderstats counter",
    "Add an on-screen sprint button for touch devices",
    "Create a checkpoint system for an obby",
  ],
  pc: [
    "Add a coin pickup system with a leaderstats counter",
    "Add sprinting on Left Shift with a stamina bar",
    "Create a checkpoint system for an obby",
  ],
};
