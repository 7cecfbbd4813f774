// The change-set records as the backend's replies write them.

export type ChangeSetStatus = "proposed" | "applied" | "rejected" | "reverted" | "failed";
export type FileChangeKind = "create" | "modify" | "delete";
export type ProblemSeverity = "info" | "warning" | "error";

export interface FileChange {
  kind: FileChangeKind;
  path: string;
  oldContent: string | null;
  oldHash: string | null;
  newContent: string | null;
  reason: string | null;
}

export interface Problem {
  severity: ProblemSeverity;
  path: string | null;
  message: string;
}

export interface ChangeSet {
  id: string;
  projectId: string;
  taskId: string;
  status: ChangeSetStatus;
  summary: string;
  changes: FileChange[];
  problems: Problem[];
  agent: { id: string; name: string; mode: string };
  providerId: string;
  model: string;
  createdAt: string;
  decidedAt: string | null;
  appliedAt: string | null;
  revertedAt: string | null;
  snapshotId: string | null;
  teamId: string | null;
  teamTaskId: string | null;
  uiChanges: unknown[];
  studioChanges: unknown[];
}

export interface SnapshotEntry {
  path: string;
  existedBefore: boolean;
  blob: string | null;
  hashBefore: string | null;
  hashAfter: string | null;
}

export interface Snapshot {
  id: string;
  projectId: string;
  changesetId: string;
  createdAt: string;
  status: "active" | "restored";
  restoredAt: string | null;
  entries: SnapshotEntry[];
}

export interface DiffLine {
  kind: "context" | "add" | "remove";
  oldLine: number | null;
  newLine: number | null;
  text: string;
}

export interface DiffHunk {
  header: string;
  lines: DiffLine[];
}

export interface FileDiff {
  path: string;
  kind: FileChangeKind;
  reason: string | null;
  additions: number;
  deletions: number;
  hunks: DiffHunk[];
}

export interface FeatureHistoryEntry {
  changesetId: string;
  taskId: string;
  title: string;
  createdAt: string;
  providerId: string;
  model: string;
  taskClass: number | null;
  scriptsModified: number;
  memoriesCreated: { title: string }[];
  blueprintUpdated: { section: string; key: string }[];
  status: ChangeSetStatus;
  undoAvailable: boolean;
}

/** Where the view's log lines go (the workspace's activity log). */
export type LogLevel = "info" | "success" | "warning" | "error";
export type ReviewLog = (level: LogLevel, message: string) => void;
