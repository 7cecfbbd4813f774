// The AI Team's state and its loop, kept outside React: the workspace holds
// one per project, so the team goes on working while another tab is shown.
// Every command's reply replaces the whole team view; the last one wins.
import { useEffect, useState } from "react";
import { translate } from "../i18n";
import { announce } from "../lib/announce";
import { api } from "../lib/api";
import { errorText } from "../lib/command";
import type {
  AgentEvent, AgentRole, AppSettings, Assignment, ChangeSet, MemorySuggestion, PerformanceMode, Presence, ProviderEntry, TeamMode,
  TeamStateView, TeamTask,
} from "../lib/records";
import {
  appendLine, counted, endSentence, eventLine, modeBadge, stopReason, stuckSentences, stuckTeam, type ConsoleLine, type LineKind,
} from "./logic";

export const TICK_MS = 2500;

// What was said of a stopped task: a later saying that finds the same needs not say it again.
const heardKey = (t: TeamTask, view: TeamStateView) => `${t.status}:${stopReason(t, view)}`;

export type TeamLog = (level: "info" | "warn" | "error", message: string) => void;

export interface TeamSnapshot {
  view: TeamStateView | null;
  consoles: Record<string, ConsoleLine[]>;
  runnerOn: boolean;
  planning: boolean;
  suggestions: MemorySuggestion[];
  integrated: ChangeSet[];
  runningTasks: string[];
  /** Whether the backend has answered a read of the team once. */
  read: boolean;
}

export interface TeamControllerOptions {
  projectId: string;
  log?: TeamLog;
  /** The workspace's change-set list is read again. */
  refreshChangesets?: () => void;
}

export interface NewAgent {
  name: string;
  role: AgentRole;
  providerId: string;
  model: string;
}

/** The workspace's decisions on a change set, for the integrated ones. */
export interface ChangeSetActions {
  apply(cs: ChangeSet, confirmDeletions: boolean): Promise<void>;
  reject(cs: ChangeSet): Promise<void>;
  undo(): Promise<void>;
  /** Writes (or takes back) an integrated change set's GUI changes in Studio. */
  applyGui(cs: ChangeSet): Promise<void>;
  undoGui(cs: ChangeSet): Promise<void>;
}

/** What the AI Team's view is given; its panels take it too. */
export interface TeamViewProps {
  controller: TeamController;
  project: { id: string; name: string };
  providers: ProviderEntry[];
  settings: AppSettings | null;
  presence: Presence | null;
  changesets: ChangeSetActions;
  lastAppliedId: string | null;
}

export class TeamController {
  #o: TeamControllerOptions;
  #s: TeamSnapshot = {
    view: null, consoles: {}, runnerOn: false, planning: false, suggestions: [], integrated: [], runningTasks: [], read: false,
  };
  #listeners = new Set<() => void>();
  #timer: ReturnType<typeof setInterval> | undefined;
  #tickBusy = false;
  #createBusy = false;
  // The agents whose run (task, plan or message) is in flight in this UI, with a count each.
  #inFlight = new Map<string, number>();

  constructor(options: TeamControllerOptions) {
    this.#o = options;
  }

  get projectId(): string {
    return this.#o.projectId;
  }

  setOptions(o: Partial<TeamControllerOptions>): void {
    this.#o = { ...this.#o, ...o, projectId: this.#o.projectId };
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  snapshot = (): TeamSnapshot => this.#s;

  #set(patch: Partial<TeamSnapshot>): void {
    this.#s = { ...this.#s, ...patch };
    this.#listeners.forEach((l) => l());
  }

  #log(level: "info" | "warn" | "error", message: string): void {
    this.#o.log?.(level, message);
  }

  // The last stuck state said, so that it is said once until it changes.
  #stuckSaid = "";
  // Each failed or blocked task whose stop has been said, with what was said of it.
  #heard = new Map<string, string>();

  #setView(view: TeamStateView | null): void {
    const before = this.#s.view;
    this.#set({ view });
    // A task that runs again is news again when it next stops.
    for (const t of view?.graph.tasks ?? []) if (t.status !== "failed" && t.status !== "blocked") this.#heard.delete(t.id);
    const stuck = view ? stuckTeam(view) : null;
    const key = stuck ? `${stuck.waiting}:${stuck.on.map((t) => `${t.id}=${t.status}`).join(",")}` : "";
    const newlyStuck = stuck !== null && key !== this.#stuckSaid;
    this.#stuckSaid = key;
    if (newlyStuck) {
      // It names each failed or blocked task with why, so their own sentences would say it twice;
      // a stop already said is named with what to do alone. The log keeps each reason.
      const heard = (t: TeamTask) => this.#heard.get(t.id) === heardKey(t, view!);
      const said = stuckSentences(stuck, heard).join(" ");
      this.#log("warn", stuckSentences(stuck).join(" "));
      announce(said);
      for (const t of stuck.on) this.#heard.set(t.id, heardKey(t, view!));
    } else if (before && view) this.#sayStopped(before, view);
  }

  // A task that has just failed or become blocked is said once, with why:
  // the team works on while the user is elsewhere on the page.
  #sayStopped(before: TeamStateView, after: TeamStateView): void {
    const was = new Map(before.graph.tasks.map((t) => [t.id, t.status]));
    for (const t of after.graph.tasks) {
      const status = was.get(t.id);
      if (status === undefined || status === t.status || (t.status !== "failed" && t.status !== "blocked")) continue;
      this.#heard.set(t.id, heardKey(t, after));
      const reason = stopReason(t, after);
      const values = { title: t.title, reason };
      if (t.status === "failed") announce(reason ? translate("\"{title}\" failed: {reason}", values) : translate("\"{title}\" failed.", values));
      else announce(reason ? translate("\"{title}\" is blocked: {reason}", values) : translate("\"{title}\" is blocked.", values));
    }
  }

  #line(agentId: string, kind: LineKind, text: string): void {
    const lines = appendLine(this.#s.consoles[agentId] ?? [], kind, text);
    this.#set({ consoles: { ...this.#s.consoles, [agentId]: lines } });
  }

  #sink(agentId: string, label: string) {
    return (e: AgentEvent) => {
      const line = eventLine(label, e);
      if (line) this.#line(agentId, line[0], line[1]);
    };
  }

  async #tracked<T>(agentId: string, run: () => Promise<T>): Promise<T> {
    this.#inFlight.set(agentId, (this.#inFlight.get(agentId) ?? 0) + 1);
    try {
      return await run();
    } finally {
      const n = (this.#inFlight.get(agentId) ?? 1) - 1;
      if (n > 0) this.#inFlight.set(agentId, n);
      else this.#inFlight.delete(agentId);
    }
  }

  /** Reads the team; on failure the view stays, the log is told, and the answer is null. */
  async refresh(): Promise<TeamStateView | null> {
    try {
      const view = await api.getTeamState(this.projectId);
      // Through #setView, so that a task a reading finds stopped is said too.
      this.#set({ read: true });
      this.#setView(view ?? null);
      return view ?? null;
    } catch (e) {
      this.#set({ read: true });
      this.#log("warn", translate("Team state unavailable: {error}", { error: errorText(e) }));
      return null;
    }
  }

  // ---- the loop ----

  /** The user's pause of the team loop, said as it is done. */
  pause(): void {
    if (!this.#s.runnerOn) return;
    this.setRunner(false);
    announce(translate("Team paused."));
  }

  setRunner(on: boolean): void {
    if (on === this.#s.runnerOn) return;
    clearInterval(this.#timer);
    this.#timer = undefined;
    this.#set({ runnerOn: on });
    if (on) {
      this.#timer = setInterval(() => void this.step(), TICK_MS);
      void this.step();
    }
  }

  /** Stops the timer when the workspace closes; runs in flight end on their own. */
  dispose(): void {
    clearInterval(this.#timer);
    this.#timer = undefined;
  }

  async step(): Promise<void> {
    if (this.#tickBusy) return;
    this.#tickBusy = true;
    try {
      const [started, view] = await api.teamTick(this.projectId);
      this.#setView(view);
      for (const a of started) this.#startAssignment(a, view);
      if (view.team.status === "integrating" && this.#s.runnerOn) {
        this.setRunner(false);
        const said = endSentence(view.graph.tasks);
        this.#log("info", said);
        announce(said);
      }
      if (view.deadlock) {
        this.#log("warn", translate("Team: deadlock detected ({n} tasks). Escalate to the Lead or cancel a task.", { n: view.deadlock.length }));
      }
      for (const agent of view.agents) {
        if ((agent.status === "working" || agent.status === "planning") && this.#inFlight.has(agent.id)) {
          api.teamHeartbeat(this.projectId, agent.id).catch(() => {});
        }
      }
    } catch (e) {
      this.#log("warn", translate("Team tick failed: {error}", { error: errorText(e) }));
    } finally {
      this.#tickBusy = false;
    }
  }

  #startAssignment(a: Assignment, view: TeamStateView): void {
    const agent = view.agents.find((x) => x.id === a.agentId);
    const task = view.graph.tasks.find((t) => t.id === a.taskId);
    const title = task?.title || a.taskId;
    this.#log("info", translate("Team: {agent} → \"{task}\" ({reason})", { agent: agent?.name || a.agentId, task: title, reason: a.reason }));
    void this.runTask(a.taskId, a.agentId, title);
  }

  async runTask(taskId: string, agentId: string, title: string): Promise<void> {
    const key = `${this.projectId}:${taskId}`;
    if (this.#s.runningTasks.includes(key)) return;
    this.#set({ runningTasks: [...this.#s.runningTasks, key] });
    try {
      await this.#tracked(agentId, () =>
        api.runTeamTask(this.projectId, taskId, this.#sink(agentId, translate("Task \"{title}\"", { title })) as never));
    } catch (e) {
      this.#line(agentId, "event", translate("worker error: {error}", { error: errorText(e) }));
    } finally {
      this.#set({ runningTasks: this.#s.runningTasks.filter((k) => k !== key) });
      this.#o.refreshChangesets?.();
      void this.step();
    }
  }

  // ---- user actions (a failure rejects, for the screen's banner) ----

  async create(name: string, mode: TeamMode, agents: NewAgent[]): Promise<void> {
    if (this.#createBusy) return;
    this.#createBusy = true;
    try {
      await api.createTeam(this.projectId, name, mode);
      for (const a of agents) await api.addTeamAgent(this.projectId, a);
    } finally {
      this.#createBusy = false;
    }
    await this.refresh();
    this.#log("info", translate("AI team \"{name}\" created ({mode}, {n} agents).", { name, mode: modeBadge(mode), n: agents.length }));
  }

  async plan(request: string): Promise<void> {
    const view = await this.refresh();
    const lead = (view ?? this.#s.view)?.agents.find((a) => a.role === "lead");
    if (!lead) throw { kind: "invalid", message: "Add a Lead agent first." };
    this.#set({ planning: true });
    try {
      this.#line(lead.id, "user", request);
      await this.#tracked(lead.id, () => api.planTeam(this.projectId, request, this.#sink(lead.id, translate("Planning")) as never));
      const after = await this.refresh();
      if (after && after.graph.tasks.length > 0) {
        const n = after.graph.tasks.length;
        const said = translate(n === 1 ? "Team plan accepted: {n} task. Press \"Run team\" to start." : "Team plan accepted: {n} tasks. Press \"Run team\" to start.", { n });
        this.#log("info", said);
        announce(said);
      } else {
        const warnings = after?.planWarnings ?? [];
        const said = translate("Team plan rejected: {reason}", { reason: warnings.length ? warnings.join("; ") : "no valid <team_plan>" });
        this.#log("warn", said);
        announce(said);
      }
    } finally {
      this.#set({ planning: false });
    }
  }

  async send(agentId: string, text: string): Promise<void> {
    this.#line(agentId, "user", text);
    await this.#tracked(agentId, () => api.messageTeamAgent(this.projectId, agentId, text, this.#sink(agentId, translate("Reply")) as never));
    await this.refresh();
    this.#o.refreshChangesets?.();
  }

  async prepare(): Promise<void> {
    const reply = await api.prepareTeamIntegration(this.projectId);
    await this.refresh();
    this.#o.refreshChangesets?.();
    this.#set({ integrated: reply.changesets ?? [] });
    if (reply.plan.status === "prepared") {
      this.#log("info", translate("Integration prepared: {summary}. Review the Diff and approve.", { summary: reply.plan.summary }));
    } else {
      this.#log("warn", translate("Integration blocked: {conflicts}", { conflicts: reply.plan.conflicts.join("; ") }));
    }
  }

  /** A change set of a team was applied; a team that is now completed offers what to remember. */
  async afterTeamApplied(changesetId: string): Promise<void> {
    try {
      const view = await this.refresh();
      if (view?.team.status !== "completed") return;
      this.#set({ integrated: [] });
      const [team, fromChange] = await Promise.all([
        api.teamMemorySuggestions(this.projectId),
        api.memorySuggestionsForChangeset(changesetId),
      ]);
      const all = [...(team ?? []), ...(fromChange ?? [])];
      this.#set({ suggestions: all });
      if (all.length > 0) {
        this.#log("info", counted("{n} memory suggestion(s) from the team session — review them in the AI Team tab.", all.length, { n: all.length }));
      }
    } catch {
      // the apply went through; the suggestions are a bonus
    }
  }

  async saveSuggestion(s: MemorySuggestion): Promise<void> {
    await api.acceptMemorySuggestion(s);
    this.dropSuggestion(s.id);
    this.#log("info", s.title ? translate("Saved to project memory: {title}", { title: s.title }) : translate("Saved."));
  }

  /** Undone change sets take back the suggestions they brought that were not saved. */
  withdrawSuggestions(changesetIds: readonly string[]): void {
    const kept = this.#s.suggestions.filter((x) => x.sourceReference == null || !changesetIds.includes(x.sourceReference));
    if (kept.length !== this.#s.suggestions.length) this.#set({ suggestions: kept });
  }

  dropSuggestion(id: string): void {
    this.#set({ suggestions: this.#s.suggestions.filter((x) => x.id !== id) });
  }

  /** The commands that answer the new team view. */
  async #replace(call: Promise<TeamStateView>): Promise<void> {
    this.#setView(await call);
  }

  addAgent = (a: NewAgent) => this.#replace(api.addTeamAgent(this.projectId, a));
  removeAgent = (agentId: string) => this.#replace(api.removeTeamAgent(this.projectId, agentId));
  setAgentModel = (agentId: string, providerId: string, model: string) =>
    this.#replace(api.setTeamAgentModel(this.projectId, agentId, providerId, model));
  pauseAgent = (agentId: string, paused: boolean) => this.#replace(api.pauseTeamAgent(this.projectId, agentId, paused));

  // The user's action is said before what it brings about (a task it blocks, a team it unsticks).
  async #saidFirst(call: Promise<TeamStateView>, text: string): Promise<void> {
    const view = await call;
    this.#said("info", text);
    this.#setView(view);
  }

  /** The task is cancelled, which is said. */
  cancelTask = (task: { id: string; title: string }) =>
    this.#saidFirst(api.cancelTeamTask(this.projectId, task.id), translate("\"{task}\" is cancelled.", { task: task.title }));

  // A task the user hands back to the plan is one to run: a running team
  // whose loop is off (paused, stuck, or not started since the page opened)
  // takes it up at once, whichever way it went back.
  async #backToPlan(call: Promise<TeamStateView>, text: string): Promise<void> {
    await this.#saidFirst(call, text);
    if (this.#s.view?.team.status === "running" && !this.#s.runnerOn) this.setRunner(true);
  }

  /** The task goes back to the plan for any agent, which is said. */
  retryTask = (task: { id: string; title: string }) =>
    this.#backToPlan(api.retryTeamTask(this.projectId, task.id, null, null), translate("\"{task}\" will run again.", { task: task.title }));

  /** The task goes back to the plan for the chosen agent alone, which is said by name. */
  reassignTask = (task: { id: string; title: string }, agent: { id: string; name: string }) =>
    this.#backToPlan(api.retryTeamTask(this.projectId, task.id, null, agent.id),
      translate("\"{task}\" reassigned to {agent}.", { task: task.title, agent: agent.name }));

  /** The task goes back to the plan with its agent on another model, which is said. */
  retryWithModel = (task: { id: string; title: string }, providerId: string, model: { id: string; name: string }) =>
    this.#backToPlan(api.retryTeamTask(this.projectId, task.id, { providerId, modelId: model.id }, null),
      translate("\"{task}\" is retried with {model}.", { task: task.title, model: model.name }));

  #said(level: "info" | "warn", text: string): void {
    this.#log(level, text);
    announce(text);
  }

  transferOwnership = (resource: string, toAgent: string, toTask: string) =>
    this.#replace(api.transferTeamOwnership(this.projectId, resource, toAgent, toTask));
  setConcurrency = (maxConcurrent: number | null, performanceMode: PerformanceMode) =>
    this.#replace(api.setTeamConcurrency(this.projectId, maxConcurrent, performanceMode));

  async cancelTeam(): Promise<void> {
    this.setRunner(false);
    this.#setView(await api.cancelTeam(this.projectId));
    const said = translate("AI team cancelled: leases released, nothing written.");
    this.#log("warn", said);
    announce(said);
  }

  async dissolve(): Promise<void> {
    this.setRunner(false);
    await api.deleteTeam(this.projectId);
    this.#set({ view: null, consoles: {}, integrated: [], suggestions: [] });
  }
}

/** The workspace's team controller: one per project, its timer stopped when the workspace closes. */
export function useTeamController(options: TeamControllerOptions): TeamController {
  const [controller] = useState(() => new TeamController(options));
  controller.setOptions(options);
  useEffect(() => {
    void controller.refresh();
    return () => controller.dispose();
  }, [controller]);
  return controller;
}
