// One entry per backend command, named in camelCase, built from the command
// table: a plain entry puts its k-th parameter under the command's k-th key.
// The entries that add something of their own are listed in `special`. What
// a command answers is typed from the records (`Replies`); the others answer
// `unknown` until a view reads them.
import { COMMANDS } from "../ipc/commands";
import { Channel, invoke, serial } from "./command";
import { translate } from "../i18n";
import type * as R from "./records";

type Commands = typeof COMMANDS;
type Camel<S extends string> = S extends `${infer H}_${infer T}` ? `${H}${Capitalize<Camel<T>>}` : S;

/** Commands that views call through `invoke` directly, or that no view calls. */
const WITHOUT_ENTRY = [
  "community_list", "community_like", "community_report", "community_delete", "community_preview",
  "community_model", "community_share", "community_insert_model", "report_problem",
  "voice_engine_status", "install_voice_engine",
  "get_studio_relations", "list_studio_writes", "team_roles",
] as const;
type WithoutEntry = (typeof WITHOUT_ENTRY)[number];

export function camelName(name: string): string {
  return name.replace(/_(.)/g, (_, c: string) => c.toUpperCase());
}

type Handler<T = unknown> = (message: T) => void;
/** One message of an agent window's channel. */
export type AgentWindowEvent =
  | { type: "output"; data: string }
  | { type: "exit"; code: number | null }
  | { type: "opened"; windowId: string };
export interface StudioShare {
  selection: boolean;
  hierarchy: boolean;
  source: boolean;
}
export interface TranscribeMeta {
  mimeType: string;
  durationMs: number;
  existingPrompt: string;
  replace: boolean;
  projectId?: string | null;
}

const noShare: StudioShare = { selection: false, hierarchy: false, source: false };
const spreadShare = (s: StudioShare) => ({
  shareStudioSelection: s.selection,
  shareStudioHierarchy: s.hierarchy,
  shareStudioSource: s.source,
});

/** The provider descriptor texts that the backend sends in English. */
function localizeProvider(p: R.ProviderEntry): R.ProviderEntry {
  return {
    ...p,
    displayName: translate(p.displayName),
    privacyNote: translate(p.privacyNote),
    apiKeyHint: p.apiKeyHint == null ? p.apiKeyHint : translate(p.apiKeyHint),
    models: Array.isArray(p.models)
      ? p.models.map((m) => ({ ...m, displayName: translate(m.displayName), description: translate(m.description) }))
      : p.models,
  };
}

function channel<T>(handler?: Handler<T>): Channel<T> {
  return new Channel(handler);
}

/** The reply of each command a view reads, by command name. */
interface Replies {
  pending_model_proposals: R.ModelJob[];
  read_model_file: string;
  decide_model: R.ModelDecision;
  pending_animation_proposals: R.AnimationJob[];
  read_animation: R.AnimationReading;
  decide_animation: R.AnimationDecision;
  begin_session: R.SessionRecovery;
  onboarding_state: R.OnboardingState;
  save_onboarding_state: R.OnboardingState;
  plugin_setup_state: string;
  install_studio_plugins: R.RojoStatus;
  studio_detection: R.StudioDetection | null;
  link_studio_to_project: R.StudioDetection;
  list_recent_projects: R.Project[];
  // A project made whose registration was only partly saved says so beside it.
  create_project: R.Project & { warning?: string };
  open_project: R.Project;
  open_project_folder: R.OpenFolderOutcome;
  preview_game_idea: R.PlanClarification;
  start_game_plan: R.PlanClarification;
  read_existing_project: R.ProjectScan;
  answer_plan_question: R.GameIntent;
  game_plan: R.GamePlan | null;
  generate_game_plan: R.GamePlan;
  resolve_plan_suggestion: R.GamePlan;
  project_work_plan: R.ProjectWorkPlan;
  start_building: R.BuildStart;
  assess_scope_change: R.ScopeChangeAssessment;
  compile_concept_request: R.ConceptRequest | null;
  refine_game_plan: R.GamePlanRefinement;
  refine_game_concept: R.GameConceptRefinement;
  list_project_files: R.ProjectFileEntry[];
  search_project_files: R.SearchHit[];
  read_project_file: string;
  engine_presence: R.Presence[];
  list_agent_tools: R.AgentTool[];
  agent_guide_changes: R.GuideFileChange[];
  // Each tool's update; no record describes the entries yet.
  update_agent_tools: R.AgentToolUpdate[];
  get_agent: R.Agent;
  update_agent: R.Agent;
  list_tasks: R.AgentTask[];
  run_agent_task: R.AgentTask | null;
  analyze_agent_task: R.TaskAnalysis;
  get_settings: R.AppSettings;
  update_settings: R.AppSettings;
  set_rojo_auto_serve: R.AppSettings;
  set_studio_code_sync: R.AppSettings;
  list_providers: R.ProviderEntry[];
  list_provider_models: R.ModelOption[];
  list_model_capabilities: R.ModelCapability[];
  list_changesets: R.ChangeSet[];
  get_changeset_diff: R.FileDiff[];
  apply_changeset: R.ChangeSet;
  reject_changeset: R.ChangeSet;
  undo_last_change: R.ChangeSet;
  apply_studio_changeset: R.ChangeSet;
  undo_studio_changeset: R.ChangeSet;
  rollback_to_snapshot: R.ChangeSet[];
  list_snapshots: R.Snapshot[];
  clear_project_history: null;
  feature_history: R.FeatureHistoryEntry[];
  memory_suggestions_for_changeset: R.MemorySuggestion[];
  accept_memory_suggestion: R.MemoryEntry | null;
  mute_memory_suggestion: R.AppSettings;
  list_protected_features: R.ProtectedFeature[];
  add_protected_feature: R.ProtectedFeature[];
  remove_protected_feature: R.ProtectedFeature[];
  save_memory: R.MemoryEntry;
  update_memory: R.MemoryEntry;
  set_memory_flags: R.MemoryEntry;
  list_memories: R.MemoryEntry[];
  search_memories: R.MemorySearchResult[];
  clear_project_memory: number;
  clear_user_memory: number;
  get_blueprint: R.Blueprint;
  set_blueprint_rules: R.Blueprint;
  set_blueprint_intent: R.Blueprint;
  update_blueprint_entry: R.Blueprint;
  set_style_tokens: R.Blueprint;
  set_visual_identity: R.Blueprint;
  set_three_d_direction: R.Blueprint;
  list_notes: R.Note[];
  save_note: R.Note;
  update_note: R.Note;
  set_note_flags: R.Note;
  delete_note: null;
  note_to_memory: R.MemoryEntry;
  export_memory: number;
  doctor_scan: R.DoctorScanResult;
  doctor_findings: R.DoctorFinding[];
  doctor_rules: R.DoctorRuleInfo[];
  doctor_ignore_finding: R.DoctorFinding;
  doctor_reopen_finding: R.DoctorFinding;
  doctor_suppress_rule: R.DoctorSuppression[];
  doctor_unsuppress_rule: R.DoctorSuppression[];
  doctor_regression: R.RegressionMatrix;
  doctor_fix_brief: R.FixBrief;
  runtime_capture_status: R.RuntimeCaptureStatus;
  set_runtime_capture: boolean;
  runtime_logs: R.RuntimeLogLine[];
  playtest_sessions: R.PlaytestSession[];
  playtest_start: R.PlaytestSession;
  playtest_record: R.PlaytestSession;
  playtest_finish: R.PlaytestSession;
  bugs: R.Bug[];
  bug_from_case: R.Bug;
  bug_set_status: R.Bug;
  bug_debug_brief: R.FixBrief;
  release_report: R.ReleaseReport;
  release_report_markdown: string;
  test_lab: R.TestLabView;
  features: R.FeatureSpec[];
  create_feature: R.FeatureSpec;
  save_feature: R.FeatureSpec;
  delete_feature: null;
  generate_test_plan: R.TestPlan;
  test_scenarios: R.TestScenario[];
  instrumentation_snippet: string;
  start_test_session: R.TestSessionCapture;
  retest_scenario: R.TestSessionCapture;
  record_test_step: R.TestSessionCapture;
  resume_test_session: R.TestSessionCapture;
  cancel_test_session: R.TestSessionCapture;
  refresh_test_session: R.TestSession;
  mark_step_baseline: R.TestSession;
  /** The session with its capture, and the judged assertions of the step. */
  evaluate_test_step: [R.TestSessionCapture, R.AssertionOutcome[]];
  regression_preview: R.RegressionPreview;
  mark_stale_after_change: string[];
  failure_package: R.FailurePackage;
  bug_from_failure: R.Bug;
  playtest_plan: R.PlaytestCase[];
  playtest_plan_for_change: R.PlaytestCase[];
  playtest_first_playable: R.PlaytestSession;
  get_roblox_bridge_status: R.BridgeStatus;
  start_roblox_bridge: R.BridgeStatus;
  stop_roblox_bridge: R.BridgeStatus;
  release_roblox_bridge: R.BridgeStatus;
  set_studio_auto_connect: R.BridgeStatus;
  set_studio_writes: R.BridgeStatus;
  request_studio_hierarchy: R.BridgeStatus;
  request_studio_select: R.BridgeStatus;
  request_studio_script_source: R.BridgeStatus;
  rojo_status: R.RojoStatus;
  start_rojo: R.RojoStatus;
  stop_rojo: R.RojoStatus;
  install_rojo: R.RojoStatus;
  install_rojo_studio_plugin: R.RojoStatus;
  install_quorvane_studio_plugin: R.RojoStatus;
  get_resource_snapshot: R.ResourceSnapshot;
  get_resource_overview: R.ResourceOverview;
  resource_job_action: R.ResourceJob;
  get_team_state: R.TeamStateView | null;
  create_team: R.TeamStateView;
  cancel_team: R.TeamStateView;
  add_team_agent: R.TeamStateView;
  remove_team_agent: R.TeamStateView;
  set_team_agent_model: R.TeamStateView;
  pause_team_agent: R.TeamStateView;
  set_team_concurrency: R.TeamStateView;
  cancel_team_task: R.TeamStateView;
  transfer_team_ownership: R.TeamStateView;
  /** The tick's started assignments and the view after it. */
  team_tick: [R.Assignment[], R.TeamStateView];
  prepare_team_integration: R.IntegrationPreparation;
  list_place_backups: R.PlaceBackup[];
  take_place_backup: R.PlaceBackup;
  restore_place_backup: string;
  open_place_backups_folder: null;
  roblox_key_status: R.RobloxKeyStatus;
  link_roblox_key: R.RobloxKeyStatus;
  unlink_roblox_key: null;
  open_roblox_key_page: null;
  team_memory_suggestions: R.MemorySuggestion[];
  reusable_system: R.ReusableSystem | null;
  system_library: R.SystemLibraryView;
  set_system_favorite: R.ReusableSystem;
  save_reusable_system: R.ReusableSystem;
  system_update: R.SystemUpdate | null;
  fork_system: R.ReusableSystem;
  deprecate_system: R.ReusableSystem;
  adopt_system_version: string[];
  draft_promotion: R.PromotionDraft;
  promote_feature: R.ReusableSystem;
  integrate_system: R.TestScenario[];
  project_systems: R.ProjectSystemEntry[];
  system_package: R.SystemPackage;
  integration_follow_up: R.IntegrationFollowUp;
  reuse_advice: R.SystemReuseAdvice;
  duplicate_warning: R.DuplicateWarning | null;
  reuse_metrics: R.ReuseMetrics;
  adaptation_plan: R.AdaptationPlan;
  reconcile_contracts: R.ContractReconciliation[];
  remember_adaptation: R.MemoryEntry;
  contract_library: R.ContractLibrary;
  bootstrap_plan: R.BootstrapPlan;
  override_bootstrap: R.BootstrapPlan;
}
type Reply<C> = C extends keyof Replies ? Replies[C] : unknown;

// Each streaming entry makes its channel before `invoke`, so no message can
// arrive before the handler is in place.
const special = {
  listProviders: async (): Promise<R.ProviderEntry[]> =>
    ((await invoke<R.ProviderEntry[] | null>("list_providers", {})) ?? []).map(localizeProvider),
  /** The tools' install hints come in English too. */
  listAgentTools: async (): Promise<R.AgentTool[]> =>
    ((await invoke<R.AgentTool[] | null>("list_agent_tools", {})) ?? []).map((t) => ({
      ...t, installHint: t.installHint == null ? t.installHint : translate(t.installHint),
    })),
  installBlender: (windowId: unknown, handler?: Handler) =>
    invoke("install_blender", { windowId, onEvent: channel(handler) }),
  /** Answers the saved picture's path, quoted for a command line. */
  savePastedImage: (bytes: Uint8Array | ArrayBuffer) => invoke<string>("save_pasted_image", bytes),
  decideModel: (jobId: unknown, decision: unknown, feedback: unknown, images: unknown[] = []) =>
    invoke("decide_model", { jobId, decision, feedback, images }),
  decideAnimation: (jobId: unknown, decision: unknown, feedback: unknown, images: unknown[] = []) =>
    invoke("decide_animation", { jobId, decision, feedback, images }),
  /** The tool's sign-in runs in a terminal whose events come to `handler`. */
  connectProviderAccount: (providerId: unknown, handler?: Handler<AgentWindowEvent>, cols = 90, rows = 14) =>
    invoke<R.ProviderEntry>("connect_provider_account", { providerId, cols, rows, onEvent: channel(handler) }),
  openAgentWindow: (
    projectId: unknown, toolId: unknown, cols: unknown, rows: unknown, handler?: Handler<AgentWindowEvent>,
    resume = false, firstMessage: unknown = null, sessionId: unknown = null, trustProject: boolean | null = null,
  ) => {
    const onEvent = channel(handler);
    return invoke<string>("open_agent_window", {
      projectId, toolId, cols, rows, resume, firstMessage, sessionId, trustProject, onEvent,
    });
  },
  runAgentTask: (
    projectId: unknown, prompt: unknown, pinnedPaths: unknown, handler?: Handler<R.AgentEvent>,
    continueFromTaskId: unknown = null, share: StudioShare = noShare, modelOverride: unknown = null,
    excludedMemoryIds: unknown[] = [],
  ) => {
    const onEvent = channel(handler);
    return invoke<Reply<"run_agent_task">>("run_agent_task", {
      projectId, prompt, pinnedPaths, continueFromTaskId, ...spreadShare(share), modelOverride, excludedMemoryIds, onEvent,
    });
  },
  analyzeAgentTask: (
    projectId: unknown, prompt: unknown, pinnedPaths: unknown, continueFromTaskId: unknown,
    share: StudioShare, modelOverride: unknown, excludedMemoryIds: unknown[] = [],
  ) =>
    invoke<Reply<"analyze_agent_task">>("analyze_agent_task", {
      projectId, prompt, pinnedPaths, continueFromTaskId, ...spreadShare(share), modelOverride, excludedMemoryIds,
    }),
  setMemoryFlags: (id: unknown, flags: { pinned?: boolean; archived?: boolean; eligible?: boolean }) =>
    invoke("set_memory_flags", {
      id, pinned: flags.pinned ?? null, archived: flags.archived ?? null, eligible: flags.eligible ?? null,
    }),
  setNoteFlags: (id: unknown, flags: { pinned?: boolean; archived?: boolean }) =>
    invoke<R.Note>("set_note_flags", { id, pinned: flags.pinned ?? null, archived: flags.archived ?? null }),
  retryTeamTask: (
    projectId: unknown, taskId: unknown, override?: { providerId?: unknown; modelId?: unknown } | null,
    reassignTo?: unknown,
  ) =>
    invoke<R.TeamStateView>("retry_team_task", {
      projectId, taskId, providerId: override?.providerId ?? null, model: override?.modelId ?? null, reassignTo,
    }),
  planTeam: (projectId: unknown, request: unknown, handler?: Handler) => {
    const onEvent = channel(handler);
    return invoke("plan_team", { projectId, request, onEvent });
  },
  runTeamTask: (projectId: unknown, taskId: unknown, handler?: Handler) => {
    const onEvent = channel(handler);
    return invoke("run_team_task", { projectId, taskId, onEvent });
  },
  messageTeamAgent: (projectId: unknown, agentId: unknown, text: unknown, handler?: Handler) => {
    const onEvent = channel(handler);
    return invoke("message_team_agent", { projectId, agentId, text, onEvent });
  },
  runUiAgent: (projectId: unknown, role: unknown, instruction: unknown, handler?: Handler) => {
    const onEvent = channel(handler);
    return invoke("run_ui_agent", { projectId, role, instruction, onEvent });
  },
  generateAsset: (projectId: unknown, handler?: Handler) => {
    const onProgress = channel(handler);
    return invoke("generate_asset", { projectId, onProgress });
  },
  refineAsset: (projectId: unknown, instruction: unknown, handler?: Handler) => {
    const onProgress = channel(handler);
    return invoke("refine_asset", { projectId, instruction, onProgress });
  },
  optimizeAsset: (projectId: unknown, handler?: Handler) => {
    const onProgress = channel(handler);
    return invoke("optimize_asset", { projectId, onProgress });
  },
  startRobloxBridge: (projectId: unknown) => serial(() => invoke<Reply<"start_roblox_bridge">>("start_roblox_bridge", { projectId })),
  releaseRobloxBridge: (projectId: unknown) => serial(() => invoke<Reply<"release_roblox_bridge">>("release_roblox_bridge", { projectId })),
  transcribeVoice: (audio: Uint8Array | ArrayBuffer, meta: TranscribeMeta) =>
    invoke("transcribe_voice", audio, {
      headers: {
        "x-mime": meta.mimeType,
        "x-duration-ms": String(Math.round(meta.durationMs)),
        "x-existing": encodeURIComponent(meta.existingPrompt ?? ""),
        "x-replace": meta.replace ? "1" : "0",
        "x-project": meta.projectId ?? "",
      },
    }),
  accountBeginSignIn: (via: unknown = null) => invoke("account_begin_sign_in", { via }),
};
type Special = typeof special;

type Params<K> = K extends readonly string[] ? Partial<{ -readonly [I in keyof K]: unknown }> : never;
type Plain = {
  [C in Exclude<keyof Commands, WithoutEntry> as Camel<C & string>]: (...args: Params<Commands[C]>) => Promise<Reply<C>>;
};
export type Api = Omit<Plain, keyof Special> & Special;

function buildApi(): Api {
  const out: Record<string, unknown> = {};
  const skip = new Set<string>(WITHOUT_ENTRY);
  for (const [name, keys] of Object.entries(COMMANDS)) {
    if (skip.has(name)) continue;
    const entry = camelName(name);
    if (entry in special) {
      out[entry] = special[entry as keyof Special];
    } else {
      const list = keys as readonly string[];
      out[entry] = (...params: unknown[]) =>
        invoke(name, Object.fromEntries(list.map((k, i) => [k, params[i]])));
    }
  }
  return out as Api;
}

export const api: Api = buildApi();
