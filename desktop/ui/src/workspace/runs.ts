// The run state and the callbacks the workspace hands to its views: agent
// runs and their channel events, Studio context requests, change-set actions
// and memory suggestions. It lives in the workspace so that a tab change
// loses nothing.
import { useCallback, useEffect, useRef, useState } from "react";
import { api, type StudioShare } from "../lib/api";
import { commandError, errorText } from "../lib/command";
import { translate } from "../i18n";
import { confirmDialog } from "../ipc/plugins";
import type { Log } from "./activity";
import type { BridgeStatus } from "./checklist";
import type { TabId } from "./tabs";

export interface Turn {
  localId: string;
  prompt: string;
  pinned: string[];
  status: string;
  task: any;
  stream: string;
  context: any;
  notices: string[];
  changeset: any;
  error: string | null;
  startedAt: string;
  fallback: any;
  followUp: boolean;
  contextDismissed: boolean;
  intelligence: any;
  suggestions: any[];
}

export const TURN_LIMIT = 100;
export const NO_SHARE: StudioShare = { selection: false, hierarchy: false, source: false };

export const isRunning = (turns: Turn[]) => turns.some((t) => t.status === "retrieving_context" || t.status === "generating");
const noStudioChanges = (c: any) => !(c.studioChanges?.length > 0) && !(c.uiChanges?.length > 0);
export const lastAppliedChangeset = (list: any[]) => list.find((c) => c.status === "applied" && noStudioChanges(c)) ?? null;
export const awaitingChangeset = (list: any[]) => list.find((c) => c.status === "proposed" && !c.teamTaskId) ?? null;

/** A change set returned by an action replaces the one with its id, or goes first. */
export function mergeChangeset(list: any[], cs: any): any[] {
  const i = list.findIndex((c) => c.id === cs.id);
  if (i < 0) return [cs, ...list];
  const next = list.slice();
  next[i] = cs;
  return next;
}

export function appendTurn(turns: Turn[], turn: Turn): Turn[] {
  const next = [...turns, turn];
  return next.length > TURN_LIMIT ? next.slice(next.length - TURN_LIMIT) : next;
}

const SKIPPED = new Set(["add", "create", "implement", "build", "make", "a", "an", "the", "new", "please", "some", "my", "our"]);
const STOPS = new Set(["with", "that", "which", "using", "for", "and", "then", "so", "to", "in", "on"]);

/** A short title for a remembered prompt: up to four words after the filler verbs. */
export function titleFromPrompt(prompt: string): string {
  const words = prompt.split(/[^\p{L}\p{N}-]+/u).filter(Boolean);
  let i = 0;
  while (i < words.length && SKIPPED.has(words[i].toLowerCase())) i++;
  const taken: string[] = [];
  for (; i < words.length && taken.length < 4; i++) {
    if (STOPS.has(words[i].toLowerCase())) break;
    taken.push(words[i][0].toUpperCase() + words[i].slice(1));
  }
  return taken.length ? taken.join(" ") : translate("Feature");
}

/** The first non-empty line of a plan, without a leading list number, cut to 600 characters. */
export function planSummary(plan: string | null | undefined): string {
  const line = (plan ?? "").split(/\r?\n/).map((l) => l.trim()).find((l) => l !== "") ?? "";
  return [...line.replace(/^\d+[.)]\s*/, "")].slice(0, 600).join("");
}

export interface MemoryDraft {
  title: string;
  summary: string;
  category: "decision";
  scope: "project";
  tags: string[];
  sourceRef: string | null;
}

const uuid = () =>
  typeof crypto !== "undefined" && "randomUUID" in crypto
    ? crypto.randomUUID()
    : `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));
const kindText = (k: string) => k.replace("_", " ");

export interface RunsInput {
  projectId: string;
  log: Log;
  agent: any;
  providers: any[];
  pinned: string[];
  bridge: BridgeStatus | null;
  onBridge: (s: BridgeStatus) => void;
  setTab: (t: TabId) => void;
  setAgent: (a: any) => void;
  reloadFiles: () => void;
  setChangesets: (f: (l: any[]) => any[]) => void;
  reloadHistory: () => Promise<void>;
  changesets: any[];
}

export function useRuns(input: RunsInput) {
  const ref = useRef(input);
  ref.current = input;
  const [turns, setTurns] = useState<Turn[]>([]);
  const [share, setShare] = useState<StudioShare>(NO_SHARE);
  const [modelOverride, setModelOverride] = useState<any>(null);
  const [excludedMemories, setExcludedMemories] = useState<string[]>([]);
  const [analysis, setAnalysis] = useState<any>(null);
  const [analyzing, setAnalyzing] = useState(false);
  const [designRequest, setDesignRequest] = useState<string | null>(null);
  const [handedPrompt, setHandedPrompt] = useState<string | null>(null);
  const [memoryDraft, setMemoryDraft] = useState<MemoryDraft | null>(null);
  const turnsRef = useRef(turns);
  turnsRef.current = turns;
  const running = isRunning(turns);

  const updateTurn = useCallback((localId: string, f: (t: Turn) => Turn) => {
    setTurns((l) => l.map((t) => (t.localId === localId ? f(t) : t)));
  }, []);

  const mergeIntoState = useCallback((cs: any) => {
    if (!cs?.id) return;
    ref.current.setChangesets((l) => mergeChangeset(l, cs));
    setTurns((l) => l.map((t) => (t.changeset?.id === cs.id ? { ...t, changeset: cs } : t)));
  }, []);

  // ---- memory suggestions ----
  const suggestFor = useCallback(async (cs: any) => {
    const { log, setTab } = ref.current;
    try {
      const found: any[] = (await api.memorySuggestionsForChangeset(cs.id)) ?? [];
      if (found.length === 0) return;
      setTurns((l) => {
        let idx = l.findIndex((t) => t.changeset?.id === cs.id);
        if (idx < 0) idx = l.length - 1;
        if (idx < 0) return l;
        const refs = new Set(found.map((s) => s.sourceRef));
        return l.map((t, i) =>
          i === idx ? { ...t, suggestions: [...t.suggestions.filter((s) => !refs.has(s.sourceRef)), ...found] } : t,
        );
      });
      setTab("agent");
      log("info", translate("{n} memory suggestion(s) — review them in the chat.", { n: found.length }));
    } catch (e) {
      log("warn", translate("Memory suggestions unavailable: {error}", { error: errorText(e) }));
    }
  }, []);

  const dropSuggestion = (s: any) =>
    setTurns((l) => l.map((t) => ({ ...t, suggestions: t.suggestions.filter((x) => x !== s) })));

  const saveSuggestion = useCallback(async (s: any) => {
    const { log } = ref.current;
    try {
      const r = await api.acceptMemorySuggestion(s);
      dropSuggestion(s);
      if (r?.memory) log("info", translate("Saved to project memory: {title}", { title: r.memory.title }));
      else log("info", translate("Blueprint updated: {section} → {key}", { section: r?.section ?? "", key: r?.key ?? "" }));
    } catch (e) {
      log("error", translate("Could not save: {error}", { error: errorText(e) }));
    }
  }, []);

  const muteSuggestion = useCallback(async (s: any) => {
    const { log } = ref.current;
    try {
      await api.muteMemorySuggestion(s.kind);
      dropSuggestion(s);
      log("info", translate("Quorvane will not suggest \"{kind}\" memories again (Settings → AI → Advanced options).", { kind: kindText(String(s.kind)) }));
    } catch (e) {
      log("error", errorText(e));
    }
  }, []);

  // ---- sending ----
  const send = useCallback(async (prompt: string, followUpOf?: Turn, shareOverride?: StudioShare) => {
    const { projectId, agent, log, setTab, pinned } = ref.current;
    const flags = shareOverride ?? share;
    const override = modelOverride;
    const excluded = excludedMemories;
    setShare(NO_SHARE);
    setModelOverride(null);
    setExcludedMemories([]);
    setAnalysis(null);
    const turn: Turn = {
      localId: uuid(), prompt, pinned: [...pinned], status: "retrieving_context", task: null, stream: "",
      context: null, notices: [], changeset: null, error: null, startedAt: new Date().toISOString(), fallback: null,
      followUp: !!followUpOf, contextDismissed: false, intelligence: null, suggestions: [],
    };
    setTurns((l) => {
      const marked = followUpOf ? l.map((t) => (t.localId === followUpOf.localId ? { ...t, status: "context_provided" } : t)) : l;
      return appendTurn(marked, turn);
    });
    setTab("agent");
    log("info", translate("Prompt sent to {name} ({model})", { name: agent?.name || translate("agent"), model: agent?.model || "?" }));
    try {
      await api.runAgentTask(
        projectId, prompt, turn.pinned, (m: any) => onEvent(turn.localId, m),
        followUpOf?.task?.id ?? null, flags, override, excluded.map(String),
      );
    } catch (e) {
      const message = errorText(e);
      updateTurn(turn.localId, (t) => ({ ...t, status: "failed", error: message }));
      log("error", message);
    }
  }, [share, modelOverride, excludedMemories, updateTurn]);

  const onEvent = (localId: string, m: any) => {
    const { log, providers } = ref.current;
    const name = (id: string) => providers.find((p) => p.id === id)?.displayName ?? id;
    switch (m?.type) {
      case "started":
        return updateTurn(localId, (t) => ({ ...t, task: m.task }));
      case "status":
        return updateTurn(localId, (t) => ({ ...t, status: m.status }));
      case "context": {
        const c = m.context ?? m;
        updateTurn(localId, (t) => ({ ...t, context: c }));
        log("info", translate("Context: {files} files, {bytes} bytes, {paths} paths", {
          files: c.files?.length ?? 0, bytes: c.totalBytes ?? 0, paths: c.treeCount ?? 0,
        }));
        for (const s of c.skipped ?? []) log("warn", translate("Context skipped {item}", { item: typeof s === "string" ? s : s.path ?? "" }));
        for (const s of c.studio ?? []) {
          log("info", translate("Roblox Studio {kind}{label} shared ({bytes} bytes)", {
            kind: translate(String(s.kind ?? "")), label: s.label ? ` (${s.label})` : "", bytes: s.bytes ?? 0,
          }));
        }
        return;
      }
      case "delta":
        return updateTurn(localId, (t) => ({ ...t, stream: t.stream + (m.text ?? "") }));
      case "notice":
        updateTurn(localId, (t) => ({ ...t, notices: [...t.notices, m.message] }));
        return log("warn", String(m.message ?? ""));
      case "intelligence": {
        const i = m.intelligence ?? m;
        updateTurn(localId, (t) => ({ ...t, intelligence: i }));
        const how = i.autoApplied ? "AUTO" : i.temporary ? translate("this task only") : translate("default");
        log("info", translate("Task class {n} ({label}) · model {model} ({how}) · ~{tokens} tokens", {
          n: i.taskClass ?? "?", label: i.classLabel ?? "", model: i.model ?? "?", how, tokens: i.estimatedTokens ?? "?",
        }));
        const used: any[] = i.memoriesUsed ?? [];
        if (used.length > 0) {
          const list = used.map((u) => u.title ?? u).join(" · ");
          log("info", translate(used.length === 1 ? "Using {n} memory: {list}" : "Using {n} memories: {list}", { n: used.length, list }));
        }
        return;
      }
      case "fallback": {
        const f = m.fallback ?? m;
        updateTurn(localId, (t) => ({ ...t, stream: "", fallback: f }));
        log("warn", translate("Primary provider failed: {name} ({error})", { name: name(f.primaryProviderId ?? ""), error: f.error ?? "" }));
        log("warn", translate("Fallback provider used: {name} · {model}", { name: name(f.fallbackProviderId ?? ""), model: f.fallbackModel ?? "" }));
        return;
      }
      case "finished":
        return complete(localId, m);
      default:
        return;
    }
  };

  const complete = (localId: string, m: any) => {
    const { log } = ref.current;
    const task = m.task ?? {};
    const cs = m.changeset ?? null;
    updateTurn(localId, (t) => ({
      ...t, task, status: task.status ?? t.status, changeset: cs, error: task.error ?? null,
      suggestions: m.memorySuggestion ? [...t.suggestions, m.memorySuggestion] : t.suggestions,
    }));
    if (cs) {
      ref.current.setChangesets((l) => mergeChangeset(l, cs));
      log("info", translate("ChangeSet proposed: {n} file(s). Review and approve to apply.", { n: cs.files?.length ?? 0 }));
    } else if (task.status === "needs_context") {
      log("info", translate("The agent asked for more context ({n} request(s)). Review them in the chat.", { n: task.contextRequests?.length ?? 0 }));
    } else if (task.status === "no_changes") {
      log("info", translate("The agent finished without proposing changes."));
    } else if (task.status === "failed") {
      log("error", translate("Task failed: {error}", { error: task.error || translate("unknown error") }));
    } else if (task.status === "cancelled") {
      log("warn", translate("Task cancelled."));
    }
    for (const p of task.problems ?? []) log(p.severity === "error" ? "error" : "warn", `${p.path ?? ""} ${p.message ?? ""}`.trim());
  };

  const cancel = useCallback(() => {
    api.cancelAgentTask(ref.current.projectId).catch(() => {});
  }, []);

  // ---- task analysis: numbered, only the latest one lands ----
  const analysisSeq = useRef(0);
  const analysisTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const analyze = useCallback((prompt: string) => {
    const { projectId, agent, pinned, log } = ref.current;
    if (analysisTimer.current) clearTimeout(analysisTimer.current);
    const seq = ++analysisSeq.current;
    const text = prompt.trim();
    if (text.length < 3 || !agent) {
      setAnalysis(null);
      setAnalyzing(false);
      return;
    }
    analysisTimer.current = setTimeout(async () => {
      setAnalyzing(true);
      try {
        const r = await api.analyzeAgentTask(projectId, text, pinned, null, share, modelOverride, excludedMemories.map(String));
        if (seq === analysisSeq.current) setAnalysis(r);
      } catch (e) {
        if (seq === analysisSeq.current) log("warn", translate("Task analysis failed: {error}", { error: errorText(e) }));
      } finally {
        if (seq === analysisSeq.current) setAnalyzing(false);
      }
    }, 500);
  }, [share, modelOverride, excludedMemories]);
  useEffect(() => () => {
    if (analysisTimer.current) clearTimeout(analysisTimer.current);
  }, []);

  // ---- agent ----
  const saveAgent = useCallback(async (next: any) => {
    const { projectId, log, setAgent } = ref.current;
    try {
      const a = await api.updateAgent(projectId, {
        name: next.name, providerId: next.providerId, model: next.model, instructions: next.instructions, permissions: next.permissions,
      });
      setAgent(a ?? next);
      log("info", translate("Agent updated: {name} · {model}", { name: next.name, model: next.model }));
      return true;
    } catch (e) {
      log("error", errorText(e));
      return false;
    }
  }, []);
  const excludeMemory = useCallback((id: string) => {
    setExcludedMemories((l) => (l.includes(id) ? l : [...l, id]));
    ref.current.log("info", translate("Memory removed from the next request."));
  }, []);
  const useModelOnce = useCallback((o: { providerId: string; model: string }) => {
    setModelOverride(o);
    const provider = ref.current.providers.find((p) => p.id === o.providerId)?.displayName ?? o.providerId;
    ref.current.log("info", translate("Model for the next task only: {model} ({provider}). The agent's default is unchanged.", { model: o.model, provider }));
  }, []);
  const setAgentDefault = useCallback(async (o: { providerId: string; model: string }) => {
    const a = ref.current.agent;
    if (!a) return;
    if (await saveAgent({ ...a, providerId: o.providerId, model: o.model })) setModelOverride(null);
  }, [saveAgent]);
  const useProvider = useCallback(async (providerId: string) => {
    const { agent, providers } = ref.current;
    const p = providers.find((x) => x.id === providerId);
    const model = p?.models?.find((m: any) => m.isDefault)?.id ?? p?.models?.[0]?.id;
    if (!agent || !model) return;
    await saveAgent({ ...agent, providerId, model });
  }, [saveAgent]);

  // ---- Studio requests ----
  const pollStatus = async (times: number, done: (s: BridgeStatus) => boolean): Promise<BridgeStatus | null> => {
    for (let i = 0; i < times; i++) {
      await wait(500);
      try {
        const s: BridgeStatus = await api.getRobloxBridgeStatus();
        ref.current.onBridge(s);
        if (done(s)) return s;
      } catch {
        // the next poll tries again
      }
    }
    return null;
  };

  const inspectHierarchy = useCallback(async (): Promise<boolean> => {
    const { log, onBridge, bridge } = ref.current;
    const before = bridge?.hierarchyCapturedAt ?? null;
    try {
      onBridge(await api.requestStudioHierarchy());
    } catch (e) {
      log("error", errorText(e));
      return false;
    }
    log("info", translate("Requested a read-only hierarchy snapshot from Roblox Studio."));
    const s = await pollStatus(40, (x) => !x.hierarchyPending);
    if (!s) {
      log("error", translate("Timed out waiting for the Roblox Studio hierarchy."));
      return false;
    }
    if ((s.hierarchyCapturedAt ?? null) === before) {
      log("error", translate("Roblox Studio could not send the hierarchy (limits exceeded or plugin error)."));
      return false;
    }
    const n = s.hierarchyNodeCount ?? 0;
    log("info", s.hierarchyTruncated
      ? translate("Hierarchy snapshot received ({n} nodes, truncated by limits).", { n })
      : translate("Hierarchy snapshot received ({n} nodes).", { n }));
    return true;
  }, []);

  const inspectGui = useCallback(async (): Promise<boolean> => {
    const { log, onBridge, bridge } = ref.current;
    const before = (bridge?.guiCapturedAt as string | null) ?? null;
    try {
      onBridge(await api.requestStudioGui());
    } catch (e) {
      log("error", errorText(e));
      return false;
    }
    log("info", translate("Requested the Roblox GUI structure from Studio (names, classes, sizes, colors; no images)."));
    const s = await pollStatus(40, (x) => !x.guiPending);
    if (!s) {
      log("error", translate("Timed out waiting for the Roblox Studio GUI structure."));
      return false;
    }
    if (((s.guiCapturedAt as string | null) ?? null) === before) {
      log("error", translate("Roblox Studio could not send the GUI structure (plugin error or limits)."));
      return false;
    }
    log("info", translate("GUI structure received ({n} nodes).", { n: (s.guiNodeCount as number) ?? 0 }));
    return true;
  }, []);

  const readSource = useCallback(async (): Promise<boolean> => {
    const { log, onBridge, bridge } = ref.current;
    const before = (bridge?.sourceCapturedAt as string | null) ?? null;
    try {
      onBridge(await api.requestStudioScriptSource());
    } catch (e) {
      log("error", errorText(e));
      return false;
    }
    log("info", translate("Requested the source of the selected Roblox script(s)."));
    const s = await pollStatus(40, (x) => !x.sourcePending);
    if (!s) {
      log("error", translate("Timed out waiting for the script source."));
      return false;
    }
    if (((s.sourceCapturedAt as string | null) ?? null) === before) {
      log("error", translate("Roblox Studio could not send the script source (limits exceeded or selection changed)."));
      return false;
    }
    const list = ((s.source as any[]) ?? []).map((x) => translate("{name} ({lines} lines)", { name: x.name, lines: x.lines })).join(", ");
    log("info", translate("Script source loaded: {list}.", { list }));
    return true;
  }, []);

  const readRelated = useCallback(async (paths: string[]): Promise<boolean> => {
    const { log, bridge } = ref.current;
    const selected = ((bridge?.selection as any)?.items ?? [])
      .filter((i: any) => ["Script", "LocalScript", "ModuleScript"].includes(i.className))
      .map((i: any) => String(i.path));
    const wanted = [...new Set([...selected, ...paths])];
    if (wanted.length > 5) {
      log("error", translate("At most 5 scripts can be read per task. Untick some related scripts."));
      return false;
    }
    try {
      await api.requestStudioSelect(wanted);
    } catch (e) {
      log("error", errorText(e));
      return false;
    }
    const s = await pollStatus(20, (x) => {
      const now = new Set((((x.selection as any)?.items ?? []) as any[]).map((i) => String(i.path)));
      return wanted.every((p) => now.has(p));
    });
    if (!s) {
      log("error", translate("Roblox Studio did not select the requested scripts (renamed or moved?)."));
      return false;
    }
    return readSource();
  }, [readSource]);

  const approveContext = useCallback(async (turn: Turn, requests: any[]) => {
    const { log, bridge } = ref.current;
    if (isRunning(turnsRef.current) || !turn.task) return;
    const kinds = new Set(requests.filter((r) => r.kind === "studio").map((r) => String(r.studio ?? r.request ?? r.what)));
    const flags: StudioShare = {
      selection: kinds.has("selection"),
      hierarchy: kinds.has("hierarchy"),
      source: kinds.has("source") || kinds.has("related_scripts"),
    };
    if ((flags.selection || flags.hierarchy || flags.source) && bridge?.state !== "connected") {
      log("error", translate("Connect Roblox Studio to share the requested Studio context."));
      return;
    }
    if (flags.hierarchy && !(await inspectHierarchy())) return;
    if (flags.source) {
      const related = ((bridge?.related as any[]) ?? []).map((r) => String(r.path));
      const ok = kinds.has("related_scripts") && related.length > 0 ? await readRelated(related) : await readSource();
      if (!ok) return;
    }
    log("info", translate("Extra context approved. Running the follow-up round."));
    await send(turn.prompt, turn, flags);
  }, [inspectHierarchy, readRelated, readSource, send]);

  const dismissContext = useCallback((turn: Turn) => {
    updateTurn(turn.localId, (t) => ({ ...t, contextDismissed: true }));
    ref.current.log("info", translate("Context request dismissed. Nothing was shared."));
  }, [updateTurn]);

  // ---- change sets ----
  const withConflictRetry = async <T,>(label: string, action: (force: boolean) => Promise<T>): Promise<T | undefined> => {
    try {
      return await action(false);
    } catch (e) {
      const err = commandError(e);
      if (err.kind !== "conflict") throw e;
      const anyway = translate("{label} anyway", { label });
      const ok = await confirmDialog(`${translate(err.message)}\n\n${translate("{label} anyway?", { label })}`, {
        title: label, kind: "warning", okLabel: anyway, cancelLabel: translate("Cancel"),
      });
      return ok ? action(true) : undefined;
    }
  };

  const apply = useCallback(async (cs: any, confirmDeletions: boolean) => {
    const { log, reloadFiles, reloadHistory } = ref.current;
    try {
      const r = await api.applyChangeset(cs.id, confirmDeletions);
      mergeIntoState(r);
      log("info", translate("Applied ChangeSet ({n} file(s)). Snapshot saved for undo.", { n: r?.files?.length ?? cs.files?.length ?? 0 }));
      reloadFiles();
      await reloadHistory();
      if (!cs.teamTaskId) await suggestFor(r ?? cs);
      return r;
    } catch (e) {
      log("error", translate("Apply failed: {error}", { error: errorText(e) }));
      await reloadHistory();
      throw e;
    }
  }, [mergeIntoState, suggestFor]);

  const applyStudio = useCallback(async (cs: any) => {
    const { log, reloadHistory } = ref.current;
    const gui = cs.uiChanges?.length > 0;
    try {
      if (gui) {
        log("info", translate("Applying {n} GUI change(s) to Roblox Studio (parents verified at write time).", { n: cs.uiChanges.length }));
        const r = await api.applyUiChangeset(cs.id);
        mergeIntoState(r);
        log("info", translate("Applied to Roblox Studio ✓ {n} GUI change(s).", { n: cs.uiChanges.length }));
        await reloadHistory();
        return r;
      }
      const path = cs.studioChanges?.[0]?.path ?? "";
      log("info", translate("Applying to Roblox Studio: {path} (checking the current source first).", { path }));
      const r = await api.applyStudioChangeset(cs.id);
      mergeIntoState(r);
      log("info", translate("Applied to Roblox Studio ✓ {path}", { path }));
      await reloadHistory();
      if (!cs.teamTaskId) await suggestFor(r ?? cs);
      return r;
    } catch (e) {
      log("error", translate(gui ? "Studio GUI apply refused: {error}" : "Studio apply refused: {error}", { error: errorText(e) }));
      await reloadHistory();
      throw e;
    }
  }, [mergeIntoState, suggestFor]);

  const undoStudio = useCallback(async (cs: any) => {
    const { log, reloadHistory } = ref.current;
    try {
      if (cs.uiChanges?.length > 0) {
        const r = await api.undoUiChangeset(cs.id);
        mergeIntoState(r);
        log("info", translate("Studio GUI change reverted ✓ {n} change(s).", { n: cs.uiChanges.length }));
        await reloadHistory();
        return r;
      }
      const r = await api.undoStudioChangeset(cs.id);
      mergeIntoState(r);
      log("info", translate("Studio change reverted ✓ {path}", { path: cs.studioChanges?.[0]?.path ?? "" }));
      await reloadHistory();
      return r;
    } catch (e) {
      log("error", translate("Undo blocked: {error}", { error: errorText(e) }));
      throw e;
    }
  }, [mergeIntoState]);

  const reject = useCallback(async (cs: any) => {
    const { log } = ref.current;
    try {
      const r = await api.rejectChangeset(cs.id);
      mergeIntoState(r);
      log("info", translate("ChangeSet rejected. Nothing was written."));
      return r;
    } catch (e) {
      log("error", translate("Reject failed: {error}", { error: errorText(e) }));
      return undefined;
    }
  }, [mergeIntoState]);

  const undo = useCallback(async () => {
    const { projectId, log, reloadFiles, reloadHistory } = ref.current;
    try {
      const r: any = await withConflictRetry(translate("Undo"), (force) => api.undoLastChange(projectId, force));
      if (r === undefined) return;
      if (r?.changeset) mergeIntoState(r.changeset);
      else mergeIntoState(r);
      log("info", translate("Undid last change: {summary}", { summary: r?.summary ?? r?.changeset?.summary ?? "" }));
      reloadFiles();
      await reloadHistory();
    } catch (e) {
      log("error", translate("Undo failed: {error}", { error: errorText(e) }));
    }
  }, [mergeIntoState]);

  const rollback = useCallback(async (snapshotId: string) => {
    const { projectId, log, reloadFiles, reloadHistory } = ref.current;
    const ok = await confirmDialog(
      translate("Restore the project to its state before this change? Every change applied after it is undone as well."),
      { title: translate("Rollback"), kind: "warning", okLabel: translate("Rollback"), cancelLabel: translate("Cancel") },
    );
    if (!ok) return;
    try {
      const r: any[] | undefined = await withConflictRetry(translate("Rollback"), (force) => api.rollbackToSnapshot(projectId, snapshotId, force));
      if (r === undefined) return;
      for (const cs of r ?? []) mergeIntoState(cs);
      log("info", translate("Rolled back {n} ChangeSet(s).", { n: r?.length ?? 0 }));
      reloadFiles();
      await reloadHistory();
    } catch (e) {
      log("error", translate("Rollback failed: {error}", { error: errorText(e) }));
    }
  }, [mergeIntoState]);

  const clearHistory = useCallback(async () => {
    const { projectId, log, reloadHistory } = ref.current;
    const ok = await confirmDialog(
      translate("Delete this project's prompts, plans, ChangeSets and snapshots from Quorvane? Project files are not changed, but applied changes can no longer be undone."),
      { title: translate("Clear history"), kind: "warning", okLabel: translate("Clear history"), cancelLabel: translate("Cancel") },
    );
    if (!ok) return;
    try {
      await api.clearProjectHistory(projectId);
      setTurns([]);
      await reloadHistory();
      log("info", translate("Project history cleared."));
    } catch (e) {
      log("error", errorText(e));
    }
  }, []);

  const rerunWithLatestSource = useCallback(async (cs: any) => {
    const { projectId, log } = ref.current;
    if (isRunning(turnsRef.current)) return;
    let prompt = turnsRef.current.find((t) => t.changeset?.id === cs.id)?.prompt;
    if (!prompt) {
      try {
        const tasks: any[] = (await api.listTasks(projectId)) ?? [];
        prompt = tasks.find((t) => t.id === cs.taskId)?.prompt;
      } catch {
        // falls through to the message below
      }
    }
    if (!prompt) {
      log("error", translate("The original prompt is not available (prompt history is off). Type it again."));
      return;
    }
    if (cs.status === "proposed") await reject(cs);
    log("info", translate("Rerunning the original request with the latest Studio source."));
    await send(prompt, undefined, { selection: false, hierarchy: false, source: true });
  }, [reject, send]);

  const designFirst = useCallback((request: string) => {
    setDesignRequest(request);
    ref.current.setTab("ui");
  }, []);

  // The Remember dialog (Memory area) opens on this draft and reports how it was saved.
  const remember = useCallback((turn: Turn) => {
    setMemoryDraft({
      title: titleFromPrompt(turn.prompt), summary: planSummary(turn.task?.plan), category: "decision", scope: "project",
      tags: [], sourceRef: turn.changeset?.id ?? turn.task?.id ?? null,
    });
  }, []);
  const remembered = useCallback((scope: string, title: string) => {
    setMemoryDraft(null);
    ref.current.log("info", scope === "user"
      ? translate("Saved to user memory: {title}", { title })
      : translate("Saved to project memory: {title}", { title }));
  }, []);

  const promptFromElsewhere = useCallback((prompt: string) => {
    setHandedPrompt(prompt);
    ref.current.setTab("agent");
  }, []);

  return {
    turns, running, share, setShare, modelOverride, excludedMemories, analysis, analyzing, designRequest, handedPrompt,
    memoryDraft, remember, remembered, closeMemoryDraft: () => setMemoryDraft(null),
    clearHandedPrompt: () => setHandedPrompt(null),
    send, cancel, analyze, saveAgent, excludeMemory, useModelOnce, setAgentDefault, useProvider,
    inspectHierarchy, inspectGui, readSource, readRelated, approveContext, dismissContext,
    apply, applyStudio, undoStudio, reject, undo, rollback, clearHistory, rerunWithLatestSource,
    saveSuggestion, ignoreSuggestion: dropSuggestion, muteSuggestion, designFirst, promptFromElsewhere,
  };
}

export type Runs = ReturnType<typeof useRuns>;
