// Team records as the backend writes them, for the view's tests.
import type { AgentBoardEntry, AgentRole, TeamAgent, TeamStateView, TeamTask, TimelineEvent } from "../lib/records";
import { noPermissions } from "../test/records";

export function teamAgent(id: string, role: AgentRole, patch: Partial<TeamAgent> = {}): TeamAgent {
  return {
    id, name: id[0].toUpperCase() + id.slice(1), providerId: "demo", model: "demo-echo", role, status: "idle",
    currentTaskId: null, workspaceId: "", contextScope: { read: [], includeHandoffs: true, includeContracts: true, includeBlackboard: true, includeProjectMemory: true },
    permissions: noPermissions, tokenBudget: 1000, costBudget: null, createdAt: "", tokensUsed: 0, lastHeartbeatAt: null,
    paused: false, failure: null, ...patch,
  };
}

export function teamTask(id: string, role: AgentRole, patch: Partial<TeamTask> = {}): TeamTask {
  return {
    id, teamId: "t1", parentTaskId: null, title: `Task ${id}`, description: "", roleRequired: role, status: "planned",
    priority: 3, dependencies: [], dependents: [], assignedAgentId: null, lastAgentId: null, workspaceScope: [],
    estimatedComplexity: 2, tokenBudget: 1000, createdAt: "", startedAt: null, completedAt: null, retries: 0,
    changesetIds: [], resultSummary: null, failure: null, definesContract: null, usesContracts: [], seenVersions: {}, assignedByUser: false, ...patch,
  };
}

export function event(kind: string, patch: Partial<TimelineEvent> = {}): TimelineEvent {
  return { id: `${kind}-${Math.random()}`, at: "2026-01-01T00:00:00.000Z", kind, agentId: null, taskId: null, message: kind, ...patch };
}

export function teamView(patch: Partial<TeamStateView> = {}, team: Partial<TeamStateView["team"]> = {}): TeamStateView {
  return {
    team: {
      id: "t1", projectId: "p1", name: "Boss team", mode: "team", leadAgentId: "lead", maxAgents: 3, maxConcurrentAgents: null,
      createdAt: "", status: "setup", request: "", ...team,
    },
    agents: [teamAgent("lead", "lead"), teamAgent("gameplay", "gameplay"), teamAgent("qa", "qa")],
    graph: { tasks: [] }, blackboard: { entries: [] }, contracts: [], messages: [], handoffs: [], leases: { leases: [] },
    timeline: [], teamMemory: { items: [] }, usage: [], gateReports: [], integration: null, integratedChangesetIds: [],
    waits: [], deadlock: null, stopped: [], performanceMode: "balanced", lastSchedule: null, planWarnings: [],
    reviewerDiversity: false, board: [], nowEpoch: 0, ...patch,
  };
}

/**
 * The view with a board row per agent, as the backend sends it: each may take
 * the roles given for it, else its own role alone.
 */
export function withBoard(view: TeamStateView, mayTake: Record<string, AgentRole[]> = {}): TeamStateView {
  const board: AgentBoardEntry[] = view.agents.map((a) => ({
    agentId: a.id, name: a.name, role: a.role, providerId: a.providerId, model: a.model, status: a.status, currentTask: null,
    currentTaskId: a.currentTaskId, doneCount: 0, remaining: [], failure: a.failure, paused: a.paused, tokensUsed: a.tokensUsed,
    tokenBudget: a.tokenBudget, mayTake: mayTake[a.id] ?? [a.role],
  }));
  return { ...view, board };
}
