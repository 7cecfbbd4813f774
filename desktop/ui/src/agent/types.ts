// The chat's own types, and the records of a run it reads (from lib/records,
// where every view takes them).
import type { AgentTask, AgentTaskStatus, ChangeSet, ContextMessage, FallbackRecord, MemorySuggestion, TaskIntelligence } from "../lib/records";
import type { StudioShare } from "../lib/api";

export type {
  Agent, AgentEvent, AgentTask, BridgeStatus, ChangeSet, ContextBudget, ContextFileRef, ContextMessage, ContextNeed,
  FallbackRecord, FileChange, MemorySuggestion, MemoryUseRef, ModelOption, ModelRef, Problem, ProviderEntry,
  StudioContextRef, TaskAnalysis, TaskIntelligence, TaskProfile, Usage,
} from "../lib/records";

export type TaskStatus = AgentTaskStatus;
/** Which Studio context goes with a prompt. */
export type StudioShareFlags = StudioShare;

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
