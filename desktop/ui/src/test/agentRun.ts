// A made-up agent run for the chat's tests: the task, its change set and the
// events in the order a run sends them.
import type { AgentEvent, AgentTask, ChangeSet, MemorySuggestion, TaskIntelligence } from "../agent/types";
import { contextBudget, taskProfile } from "./records";

export function task(patch: Partial<AgentTask> = {}): AgentTask {
  return {
    id: "task-1", projectId: "p1", agentId: "a1", prompt: "Add a coin pickup", status: "retrieving_context",
    plan: null, error: null, contextFiles: [], problems: [], usage: null, providerId: "demo", model: "demo-echo",
    changesetId: null, createdAt: "2026-01-01T00:00:00.000Z", finishedAt: null, pinnedPaths: [], round: 0,
    parentTaskId: null, contextRequests: [], fallback: null, voice: null, studioContext: [], intelligence: null,
    memorySuggestion: null, teamId: null, teamTaskId: null, teamAgentId: null, promptTranslation: null, questions: [],
    ...patch,
  };
}

export function suggestion(patch: Partial<MemorySuggestion> = {}): MemorySuggestion {
  return {
    id: "sug-1", kind: "explicit_remember", scope: "project", projectId: "p1", category: "project_rule",
    title: "We never use wait()", summary: "we never use wait()", tags: [], sourceReference: "task-1",
    reason: "You asked Quorvane to remember this.", blueprint: null, ...patch,
  };
}

export function changeset(patch: Partial<ChangeSet> = {}): ChangeSet {
  return {
    id: "cs-1", projectId: "p1", taskId: "task-1", status: "proposed", summary: "Add CoinPickup module",
    changes: [{ path: "src/shared/CoinPickup.luau", kind: "create", oldContent: null, oldHash: null, newContent: null, reason: null }],
    problems: [], agent: { id: "a1", name: "Builder", mode: "plan" }, providerId: "demo", model: "demo-echo",
    createdAt: "2026-01-01T00:00:00.000Z", decidedAt: null, appliedAt: null, revertedAt: null, snapshotId: null,
    teamId: null, teamTaskId: null, studioChanges: [], uiChanges: [], ...patch,
  };
}

export const intelligence: TaskIntelligence = {
  profile: taskProfile({ class: "moderate", classNumber: 2, classLabel: "Moderate", category: "feature", touchesUi: false }),
  recommendationKind: "keep_current", recommendedModel: null, recommendationReason: "", selection: "auto",
  configuredModel: { providerId: "demo", modelId: "demo-echo" },
  requestedModel: { providerId: "demo", modelId: "demo-echo" },
  budget: contextBudget({ files: 1, studioScripts: 0, approxTotalTokens: 900, large: false, warning: null }),
  memoriesUsed: [{ id: "m1", title: "Coins are server-side", scope: "project", category: "decision", reason: "" }],
  intentUsed: [], rulesUsed: [],
};

/** A run that proposes one file, as the backend sends it. */
export function proposingRun(): AgentEvent[] {
  return [
    { type: "started", task: task() },
    { type: "status", status: "retrieving_context" },
    {
      type: "context", files: [{ path: "default.project.json", bytes: 120, reason: "key project file" }],
      totalBytes: 120, treeCount: 4, skipped: ["big.luau: does not fit in the context budget"],
      studio: [{ kind: "selection", label: "", bytes: 40 }],
    },
    { type: "intelligence", intelligence },
    { type: "status", status: "generating" },
    { type: "delta", text: "<plan>1. Add " },
    { type: "delta", text: "a module</plan>" },
    { type: "usage", usage: { inputTokens: 10, outputTokens: 20, cacheReadInputTokens: null } },
    {
      type: "finished",
      task: task({
        status: "awaiting_approval", plan: "1. Add a module", changesetId: "cs-1",
        problems: [{ severity: "warning", path: "src/x.luau", message: "looks odd" }],
      }),
      changeset: changeset(),
    },
  ];
}
