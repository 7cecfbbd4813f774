// The records an agent run sends to the chat, as the backend writes them.
// Every key is present; an absent value is null.

export type TaskStatus =
  | "retrieving_context" | "generating" | "awaiting_approval" | "applied" | "rejected"
  | "no_changes" | "needs_context" | "context_provided" | "failed" | "cancelled";

export interface ModelRef {
  providerId: string;
  modelId: string;
}

export interface ContextFileRef {
  path: string;
  bytes: number;
  reason: string;
}

export interface StudioContextRef {
  kind: "selection" | "hierarchy" | "source";
  label: string;
  bytes: number;
}

export interface Problem {
  severity: "error" | "warning" | "info";
  path: string | null;
  message: string;
}

export interface ContextNeed {
  kind: "file" | "search" | "studio";
  value: string;
  reason: string | null;
  allowed: boolean;
  resolvedPaths: string[];
  note: string | null;
}

export interface FallbackRecord {
  primaryProviderId: string;
  primaryError: string;
  fallbackProviderId: string;
  fallbackModel: string;
}

export interface Usage {
  inputTokens: number | null;
  outputTokens: number | null;
  cacheReadInputTokens: number | null;
}

export interface MemoryUseRef {
  id: string;
  title: string;
  scope: string;
  category: string;
  reason: string;
}

export interface TaskProfile {
  class: string;
  classNumber: number;
  classLabel: string;
  category: string;
  touchesUi: boolean;
  ui?: { screenType: string | null; requirement?: string; level?: string } | null;
  [key: string]: unknown;
}

export interface ContextBudget {
  files: number;
  studioScripts: number;
  approxTotalTokens: number;
  large: boolean;
  warning: string | null;
  [key: string]: unknown;
}

export interface TaskIntelligence {
  profile: TaskProfile;
  recommendationKind: string;
  recommendedModel: ModelRef | null;
  recommendationReason: string;
  selection: "default" | "temporary" | "auto";
  configuredModel: ModelRef;
  requestedModel: ModelRef;
  budget: ContextBudget;
  memoriesUsed: MemoryUseRef[];
  intentUsed: string[];
  rulesUsed: string[];
}

export interface MemorySuggestion {
  id: string;
  kind: string;
  title: string;
  summary: string;
  reason: string;
  sourceReference: string | null;
  [key: string]: unknown;
}

export interface AgentTask {
  id: string;
  projectId: string;
  agentId: string;
  prompt: string;
  status: TaskStatus;
  plan: string | null;
  error: string | null;
  contextFiles: ContextFileRef[];
  problems: Problem[];
  usage: Usage | null;
  providerId: string;
  model: string;
  changesetId: string | null;
  createdAt: string;
  finishedAt: string | null;
  pinnedPaths: string[];
  round: number;
  parentTaskId: string | null;
  contextRequests: ContextNeed[];
  fallback: FallbackRecord | null;
  studioContext: StudioContextRef[];
  intelligence: TaskIntelligence | null;
  memorySuggestion: MemorySuggestion | null;
  promptTranslation: string | null;
  questions: string[];
  [key: string]: unknown;
}

export interface FileChange {
  path: string;
  kind: "create" | "modify" | "delete";
  reason?: string | null;
  [key: string]: unknown;
}

export interface ChangeSet {
  id: string;
  projectId: string;
  taskId: string;
  status: "proposed" | "applied" | "rejected" | "reverted" | "failed" | string;
  summary: string;
  changes: FileChange[];
  problems: Problem[];
  studioChanges?: { path: string; [key: string]: unknown }[];
  uiChanges?: unknown[];
  [key: string]: unknown;
}

export interface ContextMessage {
  files: ContextFileRef[];
  totalBytes: number;
  treeCount: number;
  skipped: string[];
  studio: StudioContextRef[];
}

export type AgentEvent =
  | { type: "started"; task: AgentTask }
  | { type: "status"; status: TaskStatus }
  | ({ type: "context" } & ContextMessage)
  | { type: "delta"; text: string }
  | { type: "notice"; message: string }
  | { type: "usage"; usage: Usage }
  | { type: "fallback"; record: FallbackRecord }
  | { type: "intelligence"; intelligence: TaskIntelligence }
  | { type: "finished"; task: AgentTask; changeset: ChangeSet | null };

export interface Agent {
  id: string;
  projectId: string;
  name: string;
  providerId: string;
  model: string;
  instructions: string;
  permissions: unknown;
  mode: string;
  [key: string]: unknown;
}

export interface ModelOption {
  id: string;
  displayName: string;
  description: string;
  isDefault: boolean;
}

export interface ProviderEntry {
  id: string;
  displayName: string;
  requiresApiKey: boolean;
  models: ModelOption[];
  connected: boolean;
  [key: string]: unknown;
}

export interface StudioShareFlags {
  selection: boolean;
  hierarchy: boolean;
  source: boolean;
}

export interface TaskAnalysis {
  profile: TaskProfile;
  recommendation: {
    kind: string;
    current: ModelRef;
    suggested: ModelRef | null;
    suggestedDisplayName: string | null;
    providerChanges: boolean;
    reason: string;
    [key: string]: unknown;
  };
  budget: ContextBudget;
  effectiveModel: ModelRef;
  selection: "default" | "temporary" | "auto";
  memoriesUsed: MemoryUseRef[];
  intentUsed: string[];
  rulesUsed: string[];
  [key: string]: unknown;
}

export interface BridgeStatus {
  state: "disconnected" | "connecting" | "connected" | "error";
  selection: { items: { name: string; className: string; path: string }[]; total: number } | null;
  hierarchyNodeCount: number | null;
  hierarchyCapturedAt: string | null;
  source: { name: string; className: string; path: string; lines: number; bytes: number }[];
  related: { path: string; name: string; className: string }[];
  [key: string]: unknown;
}

export type LogLevel = "info" | "warn" | "error";
export type Log = (level: LogLevel, message: string) => void;

/** One prompt sent in this session of the chat, with everything its run reported. */
export interface ChatTurn {
  localId: string;
  prompt: string;
  pinned: string[];
  status: TaskStatus;
  task: AgentTask | null;
  stream: string;
  context: ContextMessage | null;
  notices: string[];
  changeset: ChangeSet | null;
  error: string | null;
  startedAt: string;
  fallback: FallbackRecord | null;
  followUp: boolean;
  contextDismissed: boolean;
  intelligence: TaskIntelligence | null;
  suggestions: MemorySuggestion[];
}
