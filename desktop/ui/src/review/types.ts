// The records the Review reads (from lib/records, where every view takes
// them) and where its log lines go.
export type {
  ChangeSet, ChangeSetStatus, DiffHunk, DiffLine, FeatureHistoryEntry, FileChange, FileChangeKind, FileDiff, Problem,
  ProblemSeverity, Snapshot, SnapshotEntry,
} from "../lib/records";

/** Where the view's log lines go (the workspace's activity log). */
export type LogLevel = "info" | "success" | "warning" | "error";
export type ReviewLog = (level: LogLevel, message: string) => void;
