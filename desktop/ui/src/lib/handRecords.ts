// The records and channel messages the backend writes without a codec table
// yet (the Studio bridge, Rojo, engine presence, the AI tools, the agent
// run's events) or by a writer of its own (the folder-opening outcome): kept
// here by hand, with the keys the views read, until their tables exist. records.ts re-exports
// them beside the generated ones; views import both from there.
import type {
  AgentTask, ChangeSet, CodeSyncLeftOut, CodeSyncLeftOutCount, ConceptReply, ContextFileRef, FallbackRecord, GamePlan,
  GamePlanReply, Project, StudioContextRef, TaskIntelligence, Usage,
} from "./codecRecords";

/**
 * The user's answer where a folder's manifest and the register disagree: the
 * folder stays the project registered there, opens as its manifest says, or
 * becomes a project of its own.
 */
export type FolderChoice = "keep_registered" | "follow_manifest" | "new_project";

/**
 * A choice as it goes back to the backend: with the project the folder's
 * manifest named in the conflict shown (`expectedId`) and which conflict it
 * answers; where the folder holds anything else by then, the backend asks again.
 */
export interface FolderAnswer {
  choice: FolderChoice;
  expectedId: string;
  answers: FolderConflict["reason"];
}

/**
 * A folder whose manifest the register disagrees with: it is registered to
 * another project than its manifest names, or its manifest's project is
 * registered at a folder that still holds it. `project` is the registered
 * project the choice is about; `message` says what was found; `manifestId`
 * and `manifestName` name the project the folder's manifest names;
 * `registeredHere` is the project registered at the folder, if any;
 * `choices` are the answers that apply, and `suggestedName` the name the
 * folder takes as a project of its own; `manifestProject` is the project the
 * manifest names where it is registered at another folder still its own
 * (following the manifest takes it from there), and `manifestTracked` whether
 * git tracks the manifest that keeping the folder or making it a project of
 * its own rewrites (true where git cannot say).
 */
export interface FolderConflict {
  status: "conflict";
  reason: "another_project" | "registered_elsewhere";
  rootPath: string;
  project: Project;
  message: string;
  manifestId: string;
  manifestName: string;
  registeredHere: Project | null;
  choices: FolderChoice[];
  suggestedName?: string;
  manifestProject?: Project | null;
  manifestTracked?: boolean;
}

/** What opening a folder found: a registered project, a folder to set up, or a conflict to choose on. */
export type OpenFolderOutcome =
  | { status: "opened"; project: Project }
  | { status: "needs_setup"; rootPath: string; suggestedName: string }
  | FolderConflict;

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
  /** Scripts edited in Studio since the last sync, left as they are. */
  studioEdited?: string[];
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
  /** The project the bridge serves ("" while it serves none); absent while it does not run. */
  projectId?: string | null;
  /** The code a plugin without automatic pairing is given (shown to the user only). */
  pairingToken?: string | null;
  error?: string | null;
  studio?: { placeName?: string | null; pluginVersion?: string | null; mode?: string | null; projectMarker?: string | null } | null;
  /** When the paired Studio's session began: one session from another. */
  connectedSince?: string | null;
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
  source?: (StudioItem & { lines: number; bytes: number; truncated?: boolean })[];
  related?: { path: string; name: string; className: string }[];
  sync?: {
    enabled?: boolean;
    linked?: boolean;
    upToDate?: boolean;
    scripts?: number;
    /** Files and folders code sync passed over, each with why. */
    skipped?: string[];
    /**
     * What code sync does not make, each with why: the first few of each kind
     * (a project node that is no script, a script written inside the project
     * file, a file Rojo turns into an instance, the folders with a dot of one
     * folder with the scripts below them, a `$path` with nothing there, a
     * folder whose meta file names another class), and how many of each.
     */
    leftOut?: CodeSyncLeftOut[];
    leftOutCounts?: CodeSyncLeftOutCount[];
    /** The project is a model, not a place: code sync sends nothing into Studio. */
    model?: boolean;
    /** How many files `skipped` stands for: it names the first few. */
    skippedCount?: number;
    /** The project's folder no longer holds its manifest (a branch pulled changed it): nothing is sent until the user chooses. */
    manifestChanged?: boolean;
    lastReport?: SyncReport | null;
  } | null;
  /**
   * While no Studio is paired, or the paired one is gone: what a plugin that
   * said hello asks of the user in Studio ("unsaid" for one whose hello did
   * not say), or "refused" once its user refused the connection there;
   * absent otherwise.
   */
  studioAsks?: "accept" | "code" | "unsaid" | "refused" | null;
  /** Wrong pairing codes Studio sent since the bridge began serving this project or last paired. */
  codeRefusals?: number;
  /** The paired Studio stopped answering (it quit, or it hangs); its session has not lapsed yet. */
  studioGone?: boolean;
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

/** The replies of the two model passes: the plan as stored, then what the model's answer gave. */
export type GamePlanRefinement = [GamePlan, GamePlanReply];
export type GameConceptRefinement = [GamePlan, ConceptReply];
