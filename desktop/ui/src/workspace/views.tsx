// Which view each workspace tab mounts, and what it is given. Views built by
// other areas are mounted here; a tab whose view is not in this build shows
// one calm line instead.
import type { ReactNode } from "react";
import { translate } from "../i18n";
import type { Project } from "../shell/format";
import type { Log } from "./activity";
import type { Presence } from "./presence";
import type { BridgeStatus } from "./checklist";
import type { Runs, Turn } from "./runs";
import type { TabId } from "./tabs";
import type { AgentWindow } from "./windows";

/** What the agent chat view is given (its conversation state lives in the workspace). */
export interface AgentChatViewProps {
  project: Project;
  log: Log;
  agent: any;
  provider: any;
  providers: any[];
  turns: Turn[];
  pinnedPaths: string[];
  running: boolean;
  settings: any;
  bridgeStatus: BridgeStatus | null;
  studioShare: Runs["share"];
  analysis: any;
  analyzing: boolean;
  modelOverride: any;
  simple: boolean;
  studioToConnect: boolean;
  /** A prompt handed over from another tab (doctor, test lab); clear it once taken. */
  handedPrompt: string | null;
  onHandedPromptTaken: () => void;
  onSend: Runs["send"];
  onCancel: Runs["cancel"];
  onPromptChange: Runs["analyze"];
  onShareChange: Runs["setShare"];
  onExcludeMemory: Runs["excludeMemory"];
  onUseModelOnce: Runs["useModelOnce"];
  onSetAgentDefault: Runs["setAgentDefault"];
  onUseProvider: Runs["useProvider"];
  onSaveAgent: Runs["saveAgent"];
  onApproveContext: Runs["approveContext"];
  onDismissContext: Runs["dismissContext"];
  onDesignFirst: Runs["designFirst"];
  onOpenFile: (path: string) => void;
  /** Opens the Remember dialog on a draft made from the turn (`memoryDraft` in the workspace). */
  onRemember: Runs["remember"];
  changeSetActions: ChangeSetActions;
  suggestionActions: { save: Runs["saveSuggestion"]; ignore: Runs["ignoreSuggestion"]; mute: Runs["muteSuggestion"] };
}

/** The change-set callbacks every view that draws a change-set card receives. */
export interface ChangeSetActions {
  apply: Runs["apply"];
  reject: Runs["reject"];
  undo: Runs["undo"];
  applyStudio: Runs["applyStudio"];
  undoStudio: Runs["undoStudio"];
  rerunWithLatestSource: Runs["rerunWithLatestSource"];
  lastApplied: any;
}

/** What the review view is given. */
export interface ReviewViewProps {
  project: Project;
  log: Log;
  changesets: any[];
  snapshots: any[];
  lastApplied: any;
  changeSetActions: ChangeSetActions;
  onRollback: Runs["rollback"];
  onClearHistory: Runs["clearHistory"];
  onReloadHistory: () => Promise<void>;
}

export interface ViewInput {
  chat: AgentChatViewProps;
  review: ReviewViewProps;
  project: Project;
  log: Log;
  settings: any;
  openTab: (tab: TabId) => void;
  /** The doctor's error count and the test lab's alert count, for the tab alert dots. */
  onDoctorErrors: (n: number) => void;
  onLabAlerts: (n: number) => void;
  /** Switches to the agent chat with a prompt handed over (doctor, test lab). */
  openChatWithPrompt: (prompt: string) => void;
  presence: Presence[];
  bridgeStatus: BridgeStatus | null;
  providers: any[];
}

export function NotBuiltView({ label }: { label: string }) {
  return (
    <div className="view-placeholder">
      <p className="muted">{translate("{view} is not available in this build yet.", { view: label })}</p>
    </div>
  );
}

/** The view of a tab, or the calm line while its area is not in this build. */
export function viewFor(tab: TabId, label: string, _input: ViewInput): ReactNode {
  switch (tab) {
    // Mount here as the areas land, e.g.
    //   case "agent": return <AgentChatView {..._input.chat} />;
    //   case "history": return <ReviewView {..._input.review} />;
    default:
      return <NotBuiltView label={label} />;
  }
}

/** The terminal of one AI window (the Agent terminal windows area). */
export function AgentTerminal(_props: {
  projectId: string;
  window: AgentWindow;
  onStarted: () => void;
  onActivity: (activity: string) => void;
  onExit: (code: number | null) => void;
  onError: (message: string) => void;
  onTaskFinished: () => void;
}) {
  return <NotBuiltView label={translate("The AI window terminal")} />;
}

/** The agent panel of the Agent settings drawer (the Agent runs area). */
export function AgentPanel(_props: {
  agent: any;
  providers: any[];
  settings: any;
  fileCount: number;
  lastTurn: Turn | null;
  running: boolean;
  bridgeStatus: BridgeStatus | null;
  onSaveAgent: Runs["saveAgent"];
  onStartBridge: () => void;
  onStopBridge: () => void;
  onInspectHierarchy: Runs["inspectHierarchy"];
  onReadSource: Runs["readSource"];
  onReadRelated: Runs["readRelated"];
  onShareLoadedSources: () => void;
  onToggleWrites: (on: boolean) => void;
  onToggleAutoConnect: (on: boolean) => void;
}) {
  return <NotBuiltView label={translate("The agent panel")} />;
}

/** The Studio connection panel of the Roblox Studio drawer (the Roblox project tooling area). */
export function StudioConnectionPanel(_props: {
  projectId: string;
  bridgeStatus: BridgeStatus | null;
  rojoStatus: unknown;
  autoServe: boolean;
  setRojoStatus: (s: any) => void;
  onAutoServe: (on: boolean) => void;
  onBuiltInSync: (on: boolean) => void;
  onRetry: () => void;
  onAdvanced: () => void;
}) {
  return <NotBuiltView label={translate("The Studio connection panel")} />;
}
