// The records and channel messages the backend writes without a codec table
// yet (the Studio bridge, Rojo, engine presence, the AI tools, the agent
// run's events, the test lab's release report) or by a writer of
// its own (the folder-opening outcome): kept here by hand, with the keys the
// views read, until their tables exist. records.ts re-exports them; views
// import both from there.
import type {
  AgentRole, AgentTask, ChangeSet, ContextFileRef, FallbackRecord, GamePlan, Project, StudioContextRef, SystemKind,
  TaskIntelligence, Usage, Verb,
} from "./records";

/** What opening a folder found: a registered project, or a folder to set up. */
export type OpenFolderOutcome =
  | { status: "opened"; project: Project }
  | { status: "needs_setup"; rootPath: string; suggestedName: string };

/** One command-line AI tool the AI windows can run. */
export interface AgentTool {
  id: string;
  name: string;
  installed: boolean;
  installHint?: string;
  canResume?: boolean;
}

/** One engine link of a project, as the header's pills and the status panel show it. */
export interface Presence {
  target: string;
  state: string;
  headline: string;
  detail: string;
  error?: string | null;
  supported?: boolean;
  sessionName?: string | null;
  lastSync?: string | null;
  lastHeartbeat?: string | null;
  actions?: { canReconnect?: boolean; canFocus?: boolean; canSync?: boolean };
}

/** The place open in Roblox Studio and the project linked to it. */
export interface StudioDetection {
  attached: boolean;
  studioRunning: boolean;
  placeName?: string | null;
  placeKey?: string | null;
  linkedProject?: Project | null;
}

export interface SyncReport {
  at?: string | null;
  errors?: string[];
  created?: number;
  updated?: number;
  removed?: number;
}

export interface StudioItem {
  name: string;
  className: string;
  path: string;
}

export interface BridgeStatus {
  state: "disconnected" | "connecting" | "connected" | "error";
  port?: number | null;
  error?: string | null;
  studio?: { placeName?: string | null; pluginVersion?: string | null; mode?: string | null } | null;
  selection?: { items: StudioItem[]; total: number } | null;
  pluginCompatible?: boolean;
  requiredPluginVersion?: string | null;
  autoConnect?: boolean;
  writesEnabled?: boolean;
  hierarchyPending?: boolean;
  hierarchyCapturedAt?: string | null;
  hierarchyNodeCount?: number | null;
  hierarchyTruncated?: boolean;
  sourcePending?: boolean;
  sourceCapturedAt?: string | null;
  source?: (StudioItem & { lines: number; bytes: number })[];
  related?: { path: string; name: string; className: string }[];
  sync?: {
    enabled?: boolean;
    linked?: boolean;
    upToDate?: boolean;
    scripts?: number;
    skipped?: number;
    lastReport?: SyncReport | null;
  } | null;
}

export interface RojoStatus {
  state: string;
  executable?: string | null;
  version?: string | null;
  port?: number | null;
  projectId?: string | null;
  logTail?: string[];
  pluginsDir?: string | null;
  error?: string | null;
  servesThisProject?: boolean;
  servedProjectName?: string | null;
  rojoPluginInstalled?: boolean;
  quorvanePluginInstalled?: boolean;
  quorvanePluginCurrent?: boolean;
}

/** The context message of an agent run: what went to the model. */
export interface ContextMessage {
  files: ContextFileRef[];
  totalBytes: number;
  treeCount: number;
  skipped: string[];
  studio: StudioContextRef[];
}

/** One message of an agent run's channel. */
export type AgentEvent =
  | { type: "started"; task: AgentTask }
  | { type: "status"; status: AgentTask["status"] }
  | ({ type: "context" } & ContextMessage)
  | { type: "delta"; text: string }
  | { type: "notice"; message: string }
  | { type: "usage"; usage: Usage }
  | { type: "fallback"; record: FallbackRecord }
  | { type: "intelligence"; intelligence: TaskIntelligence }
  | { type: "finished"; task: AgentTask; changeset: ChangeSet | null };

/** One check of a release report. */
export interface ReleaseCheck {
  label: string;
  state: string;
  detail: string;
}

/** The test lab's release report, with the keys the Doctor's Release tab reads. */
export interface ReleaseReport {
  projectId: string;
  readiness: string;
  checks: ReleaseCheck[];
  unexamined: string[];
  recommendation: string;
}

/** Who carries out one item of the work plan: an agent of a team role, or the user. */
export type WorkExecutor = { agent: AgentRole } | { manual: string };

export interface WorkItem {
  id: string;
  title: string;
  purpose: string;
  input: string;
  expectedOutput: string;
  dependsOn: string[];
  executor: WorkExecutor;
  definitionOfDone: string;
  system: SystemKind | null;
  isContent: boolean;
}

export interface WorkMilestone {
  name: string;
  goal: string;
  itemIds: string[];
}

export interface RoleNeed {
  role: AgentRole;
  label: string;
  reason: string;
  taskIds: string[];
}

export interface UiRequirement {
  name: string;
  purpose: string;
  mustConvey: string[];
  system: SystemKind | null;
}

export interface AssetRequirement {
  name: string;
  gameplayFunction: string;
  checkLibraryFirst: boolean;
}

/** What a game plan asks to be done, as `project_work_plan` derives it. */
export interface ProjectWorkPlan {
  items: WorkItem[];
  milestones: WorkMilestone[];
  roles: RoleNeed[];
  uiRequirements: UiRequirement[];
  assetRequirements: AssetRequirement[];
  validationRequirements: string[];
}

export interface BuildRole {
  role: string;
  reason: string;
  tasks: string[];
}

/** The agent team `start_building` assembled from the plan. */
export interface BuildStart {
  teamName: string;
  roles: BuildRole[];
  tasks: string[];
  milestone: string;
}

/** The planner's verdict on a change the user thinks of making. */
export interface ScopeChangeAssessment {
  request: string;
  isMajor: boolean;
  affects: string[];
  recommendation: string;
  reason: string;
}

export interface PlanContextBlock {
  block: string;
  approxTokens: number;
  usedMemory: boolean;
  usedAssetReuse: boolean;
}

/** What asking a model to read the idea would send, and why it is worth it. */
export interface ConceptRequest {
  addendum: string;
  context: PlanContextBlock;
  approxTokens: number;
  why: string;
}

export interface PlanReplyOutcome {
  name: string | null;
  pitch: string | null;
  fantasy: string | null;
  longTermGoal: string | null;
  style: string | null;
  loopLabels: string[] | null;
  rejected: string[];
}

export interface ConceptReplyOutcome {
  playerRole: string | null;
  coreFantasy: string | null;
  verbs: Verb[];
  novelty: string | null;
  rejected: string[];
}

export type GamePlanRefinement = [GamePlan, PlanReplyOutcome];
export type GameConceptRefinement = [GamePlan, ConceptReplyOutcome];
