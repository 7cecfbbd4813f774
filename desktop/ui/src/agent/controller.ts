// The agent chat's state and actions, kept outside React so that the
// workspace can hold one per project and a run goes on while another tab is
// shown. Views subscribe to it; every change makes a new snapshot.
import { api, commandError, errorText } from "../lib";
import { translate } from "../i18n";
import { announce } from "../lib/announce";
import { firstUnderscore } from "../settings/format";
import { sectionName } from "../blueprint/texts";
import { inspectHierarchy, readRelatedScripts, readSource } from "../lib/studio";
import {
  addSuggestions, addTurn, anyRunning, appliedTurn, dropSuggestion, contextPlan, failTurn, isRunning, mergeChangeset, newTurn, reduceEvent, withdrawSuggestions,
  type LogEntry,
} from "./turns";
import type {
  Agent, AgentEvent, AgentTask, BridgeStatus, ChangeSet, ChatTurn, Log, MemorySuggestion, ModelRef, ProviderEntry, StudioShareFlags, TaskAnalysis,
} from "./types";

export const ANALYSIS_DELAY_MS = 500;
export const DRAFT_DELAY_MS = 800;
const NO_SHARE: StudioShareFlags = { selection: false, hierarchy: false, source: false };

export interface ChatSnapshot {
  turns: ChatTurn[];
  running: boolean;
  prompt: string;
  share: StudioShareFlags;
  modelOverride: ModelRef | null;
  excludedMemoryIds: string[];
  analysis: TaskAnalysis | null;
  analyzing: boolean;
  agent: Agent | null;
  providers: ProviderEntry[];
  settings: any;
  pinned: string[];
  bridge: BridgeStatus | null;
  /** The change set whose card the chat brings into view: its decision came while the chat was shown, or brings it. */
  reveal: string | null;
}

export interface ChatControllerOptions {
  projectId: string;
  log?: Log;
  /** A proposed or changed change set, for the project's list. */
  onChangeset?: (cs: ChangeSet) => void;
  /** Brings the agent chat tab to the front. */
  onShowChat?: () => void;
  onBridgeStatus?: (s: BridgeStatus) => void;
  /** Settings saved by the chat (a muted suggestion kind). */
  onSettings?: (settings: unknown) => void;
  /** Studio polls wait with this (tests pass a quick one). */
  wait?: (ms: number) => Promise<void>;
  newId?: () => string;
  now?: () => string;
}

export interface SendOptions {
  followUpOf?: ChatTurn;
  share?: StudioShareFlags;
}

export class ChatController {
  #o: ChatControllerOptions;
  #s: ChatSnapshot = {
    turns: [], running: false, prompt: "", share: NO_SHARE, modelOverride: null, excludedMemoryIds: [],
    analysis: null, analyzing: false, agent: null, providers: [], settings: null, pinned: [], bridge: null, reveal: null,
  };
  // Whether a chat view is on the page: a decision made elsewhere is not brought into view later.
  #shown = false;
  #listeners = new Set<() => void>();
  #analysisTimer: ReturnType<typeof setTimeout> | undefined;
  #analysisSeq = 0;
  #draftTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(options: ChatControllerOptions) {
    this.#o = options;
  }

  get projectId(): string {
    return this.#o.projectId;
  }

  /** Replaces the callbacks (a view may hand new ones at each render). */
  setOptions(o: Partial<ChatControllerOptions>): void {
    this.#o = { ...this.#o, ...o, projectId: this.#o.projectId };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  snapshot = (): ChatSnapshot => this.#s;

  #set(patch: Partial<ChatSnapshot>): void {
    const next = { ...this.#s, ...patch };
    next.running = anyRunning(next.turns);
    this.#s = next;
    this.#listeners.forEach((l) => l());
  }

  #log(level: LogEntry["level"], message: string): void {
    this.#o.log?.(level, message);
  }

  #updateTurn(localId: string, fn: (t: ChatTurn) => ChatTurn): void {
    this.#set({ turns: this.#s.turns.map((t) => (t.localId === localId ? fn(t) : t)) });
  }

  providerName = (id: string): string => this.#s.providers.find((p) => p.id === id)?.displayName ?? id;

  /** The agent, providers, settings, pins and bridge status the chat works with. */
  configure(patch: Partial<Pick<ChatSnapshot, "agent" | "providers" | "settings" | "pinned" | "bridge">>): void {
    const before = this.#s;
    const changed = (Object.keys(patch) as (keyof typeof patch)[]).some((k) => patch[k] !== before[k]);
    if (!changed) return;
    this.#set(patch);
    const a = before.agent, b = this.#s.agent;
    const agentMoved = a?.providerId !== b?.providerId || a?.model !== b?.model;
    const settingsMoved = before.settings?.smartModel !== this.#s.settings?.smartModel
      || before.settings?.memory !== this.#s.settings?.memory;
    if (agentMoved || settingsMoved || before.pinned !== this.#s.pinned) this.#scheduleAnalysis();
  }

  // ---- composer ------------------------------------------------------------

  setPrompt(text: string): void {
    this.#set({ prompt: text });
    this.#scheduleAnalysis();
    clearTimeout(this.#draftTimer);
    this.#draftTimer = setTimeout(() => {
      api.saveComposerDraft(this.projectId, text).catch(() => {});
    }, DRAFT_DELAY_MS);
  }

  setShare(flag: keyof StudioShareFlags, on: boolean): void {
    this.#set({ share: { ...this.#s.share, [flag]: on } });
    this.#scheduleAnalysis();
  }

  setModelOverride(model: ModelRef | null): void {
    this.#set({ modelOverride: model });
    if (model) {
      this.#log("info", translate("Model for the next task only: {model} ({provider}). The agent's default is unchanged.", {
        model: model.modelId, provider: this.providerName(model.providerId),
      }));
    }
    this.#scheduleAnalysis();
  }

  excludeMemory(id: string): void {
    if (this.#s.excludedMemoryIds.includes(id)) return;
    this.#set({ excludedMemoryIds: [...this.#s.excludedMemoryIds, id] });
    this.#log("info", translate("Memory removed from the next request."));
    this.#scheduleAnalysis();
  }

  /** Whether the composer may send now: a prompt, no run, an agent whose provider can be used. */
  canSend(): boolean {
    const s = this.#s;
    return s.prompt.trim() !== "" && !s.running && s.agent !== null && providerUsable(s.agent, s.providers);
  }

  /** Saves a pasted image and answers the text to type into the prompt, or null. */
  async pasteImage(bytes: Uint8Array | ArrayBuffer): Promise<string | null> {
    try {
      const path: string = await api.savePastedImage(bytes);
      return `${path} `;
    } catch (e) {
      this.#log("error", translate("Could not paste this image: {reason}", { reason: errorText(e) }));
      return null;
    }
  }

  // ---- task analysis -------------------------------------------------------

  #scheduleAnalysis(): void {
    clearTimeout(this.#analysisTimer);
    const seq = ++this.#analysisSeq;
    const text = this.#s.prompt.trim();
    if ([...text].length < 3 || !this.#s.agent) {
      if (this.#s.analysis || this.#s.analyzing) this.#set({ analysis: null, analyzing: false });
      return;
    }
    this.#analysisTimer = setTimeout(() => void this.#analyze(seq, text), ANALYSIS_DELAY_MS);
  }

  async #analyze(seq: number, text: string): Promise<void> {
    const s = this.#s;
    this.#set({ analyzing: true });
    try {
      const analysis: TaskAnalysis = await api.analyzeAgentTask(
        this.projectId, text, s.pinned, null, s.share, s.modelOverride, s.excludedMemoryIds,
      );
      if (seq === this.#analysisSeq) this.#set({ analysis, analyzing: false });
    } catch (e) {
      if (seq !== this.#analysisSeq) return;
      this.#set({ analyzing: false });
      this.#log("warn", translate("Task analysis failed: {error}", { error: errorText(e) }));
    }
  }

  // ---- runs ----------------------------------------------------------------

  /** Sends the composer's prompt. Answers once the run's command has replied. */
  sendComposer(): Promise<void> {
    if (!this.canSend()) return Promise.resolve();
    const prompt = this.#s.prompt.trim();
    this.#set({ prompt: "" });
    clearTimeout(this.#draftTimer);
    api.clearComposerDraft(this.projectId).catch(() => {});
    return this.send(prompt);
  }

  /** Runs one prompt (a follow-up too) and streams its events into a new turn. */
  async send(prompt: string, options: SendOptions = {}): Promise<void> {
    const s = this.#s;
    const share = options.share ?? s.share;
    const modelOverride = s.modelOverride;
    const excluded = s.excludedMemoryIds;
    clearTimeout(this.#analysisTimer);
    this.#analysisSeq++;
    const id = this.#o.newId?.() ?? crypto.randomUUID();
    const turn = newTurn(prompt, s.pinned, Boolean(options.followUpOf), id, this.#o.now?.() ?? new Date().toISOString());
    let turns = s.turns;
    if (options.followUpOf) {
      const answered = options.followUpOf.localId;
      turns = turns.map((t) => (t.localId === answered ? { ...t, status: "context_provided" as const } : t));
    }
    this.#set({
      turns: addTurn(turns, turn), share: NO_SHARE, modelOverride: null, excludedMemoryIds: [], analysis: null, analyzing: false,
    });
    this.#o.onShowChat?.();
    this.#log("info", translate("Prompt sent to {name} ({model})", { name: s.agent?.name || translate("agent"), model: s.agent?.model || "?" }));
    const onEvent = (e: AgentEvent) => this.#onEvent(id, e);
    try {
      const finished: AgentTask | null = await api.runAgentTask(
        this.projectId, prompt, s.pinned, onEvent, options.followUpOf?.task?.id ?? null, share, modelOverride, excluded,
      );
      // The events come before the reply; a turn still running lost its
      // "finished", and the reply's task is the run's last word.
      const turn = this.#s.turns.find((t) => t.localId === id);
      if (turn && isRunning(turn) && finished && typeof finished === "object" && finished.status) {
        this.#onEvent(id, { type: "finished", task: finished, changeset: null });
      }
    } catch (e) {
      const message = errorText(e);
      this.#updateTurn(id, (t) => failTurn(t, message));
      this.#log("error", message);
    }
  }

  #onEvent(localId: string, event: AgentEvent): void {
    const turn = this.#s.turns.find((t) => t.localId === localId);
    if (!turn || !event || typeof event !== "object") return;
    const r = reduceEvent(turn, event, this.providerName);
    this.#updateTurn(localId, () => r.turn);
    for (const l of r.logs) this.#log(l.level, l.message);
    if (r.changeset) this.#o.onChangeset?.(r.changeset);
    if (r.said && isRunning(turn)) announce(r.said);
  }

  /** Asks the running task of the project to stop; its own "finished" ends the turn. */
  stop(): void {
    api.cancelAgentTask(this.projectId).catch(() => {});
  }

  /**
   * A change set changed elsewhere (applied, rejected, undone): every turn
   * holding it takes it, and a shown chat brings its card into view.
   */
  mergeChangeset(cs: ChangeSet): void {
    const moved = this.#s.turns.some((t) => t.changeset?.id === cs.id && t.changeset.status !== cs.status);
    this.#set({ turns: mergeChangeset(this.#s.turns, cs), ...(moved && this.#shown ? { reveal: cs.id } : {}) });
  }

  /** A chat view is drawn (true) or gone (false). */
  setShown(shown: boolean): void {
    this.#shown = shown;
  }

  /** The chat brought the card of `reveal` into view. */
  revealed(): void {
    if (this.#s.reveal !== null) this.#set({ reveal: null });
  }

  clearTurns(): void {
    this.#set({ turns: [] });
  }

  // ---- context requests ----------------------------------------------------

  dismissContext(localId: string): void {
    this.#updateTurn(localId, (t) => ({ ...t, contextDismissed: true }));
    this.#log("info", translate("Context request dismissed. Nothing was shared."));
  }

  /** Shares what the agent asked for and runs the follow-up round. */
  async approveContext(localId: string): Promise<void> {
    const turn = this.#s.turns.find((t) => t.localId === localId);
    if (!turn?.task || this.#s.running) return;
    const bridge = this.#s.bridge;
    const plan = contextPlan(turn.task.contextRequests ?? [], (bridge?.related ?? []).length > 0);
    const share: StudioShareFlags = { selection: plan.selection, hierarchy: plan.hierarchy, source: plan.source };
    if (plan.studio && bridge?.state !== "connected") {
      this.#log("error", translate("Connect Roblox Studio to share the requested Studio context."));
      return;
    }
    const deps = { log: (l: LogEntry["level"], m: string) => this.#log(l, m), onStatus: this.#o.onBridgeStatus, wait: this.#o.wait };
    if (plan.hierarchy && !(await inspectHierarchy(deps, bridge))) return;
    if (plan.source) {
      const related = (bridge?.related ?? []).map((r) => r.path);
      const ok = plan.relatedScripts && related.length
        ? await readRelatedScripts(deps, bridge, related)
        : await readSource(deps, bridge);
      if (!ok) return;
    }
    this.#log("info", translate("Extra context approved. Running the follow-up round."));
    await this.send(turn.prompt, { followUpOf: turn, share });
  }

  /** Reruns the request behind a Studio change set with only the fresh script source shared. */
  async rerunWithLatestSource(cs: ChangeSet): Promise<void> {
    if (this.#s.running) return;
    let prompt = this.#s.turns.find((t) => t.changeset?.id === cs.id)?.prompt ?? "";
    if (!prompt) {
      try {
        const tasks: { id: string; prompt: string }[] = await api.listTasks(this.projectId);
        prompt = tasks.find((t) => t.id === cs.taskId)?.prompt ?? "";
      } catch {
        prompt = "";
      }
    }
    if (!prompt) {
      this.#log("error", translate("The original prompt is not available (prompt history is off). Type it again."));
      return;
    }
    if (cs.status === "proposed") {
      try {
        const rejected: ChangeSet = await api.rejectChangeset(cs.id);
        this.mergeChangeset(rejected);
        this.#o.onChangeset?.(rejected);
      } catch (e) {
        this.#log("error", translate("Reject failed: {error}", { error: errorText(e) }));
        return;
      }
    }
    this.#log("info", translate("Rerunning the original request with the latest Studio source."));
    await this.send(prompt, { share: { selection: false, hierarchy: false, source: true } });
  }

  /**
   * Memory suggestions found after the change set was applied elsewhere (the
   * Review tab); they bring the chat, and its card into view. When no turn
   * holds the change set (the conversation went with the page, or it came
   * from elsewhere) they come in a turn of their own, under the prompt behind
   * the change, never in a turn about something else.
   */
  async addSuggestions(cs: ChangeSet, found: MemorySuggestion[]): Promise<void> {
    if (found.length === 0) return;
    const held = () => this.#s.turns.some((t) => t.changeset?.id === cs.id);
    if (!held()) {
      const prompt = await this.#promptOf(cs);
      // A run's end may have brought the change set meanwhile.
      if (!held()) {
        const turn = appliedTurn(cs, prompt, this.#o.newId?.() ?? crypto.randomUUID(), this.#o.now?.() ?? new Date().toISOString());
        this.#set({ turns: addTurn(this.#s.turns, turn) });
      }
    }
    this.#set({ turns: addSuggestions(this.#s.turns, cs.id, found), reveal: cs.id });
  }

  /** Undone change sets take back the suggestions they brought that were not saved. */
  withdrawSuggestions(changesetIds: Iterable<string>): void {
    const turns = withdrawSuggestions(this.#s.turns, new Set(changesetIds));
    if (turns !== this.#s.turns) this.#set({ turns });
  }

  /** The prompt that led to a change set, when the history kept it. */
  async #promptOf(cs: ChangeSet): Promise<string> {
    try {
      const tasks: { id: string; prompt: string }[] = await api.listTasks(this.projectId);
      return tasks.find((t) => t.id === cs.taskId)?.prompt ?? "";
    } catch {
      return "";
    }
  }

  /** Saves a suggestion (as edited) and removes its card; a failure keeps the card. */
  async acceptSuggestion(turn: ChatTurn, suggestion: MemorySuggestion): Promise<boolean> {
    try {
      const saved = await api.acceptMemorySuggestion(suggestion);
      this.#set({ turns: dropSuggestion(this.#s.turns, turn.localId, suggestion.id) });
      const b = suggestion.blueprint;
      if (saved) this.#log("info", translate("Saved to project memory: {title}", { title: saved.title }));
      else if (b) this.#log("info", translate("Blueprint updated: {section} → {key}", { section: sectionName(b.section), key: b.key }));
      return true;
    } catch (e) {
      this.#log("error", translate("Could not save: {error}", { error: errorText(e) }));
      return false;
    }
  }

  /** Removes a suggestion's card; nothing is saved. */
  ignoreSuggestion(turn: ChatTurn, suggestion: MemorySuggestion): void {
    this.#set({ turns: dropSuggestion(this.#s.turns, turn.localId, suggestion.id) });
  }

  /** Stops suggesting this kind: the saved settings become the current ones. */
  async muteSuggestion(turn: ChatTurn, suggestion: MemorySuggestion): Promise<void> {
    try {
      const settings = await api.muteMemorySuggestion(suggestion.kind);
      this.#set({ settings, turns: dropSuggestion(this.#s.turns, turn.localId, suggestion.id) });
      this.#o.onSettings?.(settings);
      this.#log("info", translate("Quorvane will not suggest \"{kind}\" memories again (Settings → AI → Advanced options).", {
        kind: firstUnderscore(suggestion.kind),
      }));
    } catch (e) {
      this.#log("error", translate("Could not save: {error}", { error: errorText(e) }));
    }
  }

  // ---- the agent's provider ------------------------------------------------

  /** Stores a provider and model as the agent's own; answers the saved agent or null. */
  async setAgentModel(providerId: string, model: string): Promise<Agent | null> {
    const agent = this.#s.agent;
    if (!agent) return null;
    try {
      const saved: Agent = await api.updateAgent(this.projectId, {
        name: agent.name, providerId, model, instructions: agent.instructions, permissions: agent.permissions,
      });
      this.#set({ agent: saved, modelOverride: null });
      this.#scheduleAnalysis();
      return saved;
    } catch (e) {
      this.#log("error", errorText(e));
      return null;
    }
  }

  /** Makes a connected provider the agent's, with its default model, else its first. */
  useProvider(p: ProviderEntry): Promise<Agent | null> {
    const model = p.models.find((m) => m.isDefault) ?? p.models[0];
    if (!model) return Promise.resolve(null);
    return this.setAgentModel(p.id, model.id);
  }

  dispose(): void {
    clearTimeout(this.#analysisTimer);
    clearTimeout(this.#draftTimer);
    this.#listeners.clear();
  }
}

/** The agent's provider needs no key or is connected. */
export function providerUsable(agent: Agent | null, providers: ProviderEntry[]): boolean {
  if (!agent) return false;
  const p = providers.find((x) => x.id === agent.providerId);
  if (!p) return false;
  return !p.requiresApiKey || p.connected;
}

export { commandError };
