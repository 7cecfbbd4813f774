// What the workspace gives the views of its tabs, the calm line of a view that
// is not in this build, and the stand-ins for the drawer panels of areas that
// are not in this build yet.
import type { AgentChatViewProps } from "../agent";
import { translate } from "../i18n";
import type { ReviewViewProps } from "../review";
import type { ChangeSetActions, TeamController } from "../team/controller";
import type { AppSettings, BridgeStatus, Presence, Project, ProviderEntry } from "../lib/records";
import type { Log } from "./activity";
import type { TabId } from "./tabs";

export interface ViewInput {
  /** The chat, with the workspace's controller so that a run survives a tab change. */
  chat: AgentChatViewProps;
  /** The Review view; its change-set decisions are its own. */
  review: ReviewViewProps;
  project: Project;
  log: Log;
  /** Logs the message and shows it as a toast. */
  toast: (message: string) => void;
  settings: AppSettings | null;
  openTab: (tab: TabId) => void;
  /** The doctor's error count and the test lab's alert count, for the tab alert dots. */
  onDoctorErrors: (n: number) => void;
  onLabAlerts: (n: number) => void;
  /** Switches to the agent chat with a prompt handed over (doctor, test lab). */
  openChatWithPrompt: (prompt: string) => void;
  presence: Presence[];
  bridgeStatus: BridgeStatus | null;
  providers: ProviderEntry[];
  /** The AI Team's controller, alive while the workspace is open. */
  team: TeamController;
  /** Decisions on the team's integrated change sets go through the workspace's review actions. */
  changesetActions: ChangeSetActions;
  lastAppliedId: string | null;
  /** Reads the sources of the scripts selected in Studio, when Studio is connected and some are. */
  readStudioSources: () => Promise<boolean>;
}

export function NotBuiltView({ label }: { label: string }) {
  return (
    <div className="view-placeholder">
      <p className="muted">{translate("{view} is not available in this build yet.", { view: label })}</p>
    </div>
  );
}

/** The terminal of one AI window. */
export { AgentTerminal } from "./AgentTerminal";

/** The agent panel of the Agent settings drawer. */
export { AgentPanel } from "./AgentPanel";

/** The Studio connection panel of the Roblox Studio drawer (the Roblox project tooling area). */
export { StudioConnectionPanel } from "./StudioConnectionPanel";
