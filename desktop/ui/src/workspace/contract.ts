// What a tab gives the workspace and what the workspace gives a tab's view.
// The areas' tabs and the workspace both import these, so that imports point
// one way: from the areas to this module, never back to the workspace's views.
import type { AgentChatViewProps } from "../agent/AgentChatView";
import type { ReviewViewProps } from "../review/ReviewView";
import type { ChangeSetActions, TeamController } from "../team/controller";
import type { LazyView } from "../lib/lazyView";
import type { AppSettings, BridgeStatus, Presence, Project, ProviderEntry } from "../lib/records";
import type { Log } from "./activity";
import type { GlyphName } from "./glyphs";

/** The workspace's tabs; `tabs.ts` holds one of each, in their order. */
export type TabId =
  | "windows" | "threed" | "bank" | "plan" | "agent" | "foundation" | "library" | "doctor" | "lab"
  | "history" | "team" | "ui" | "blueprint" | "notebook" | "file";

/** A "Go to" entry of the command palette that opens the tab. Texts are English keys. */
export interface TabPaletteEntry {
  id: string;
  label: string;
  keywords?: string;
  hint?: string;
  /** Where the entry sits among the palette's "Go to" entries. */
  order: number;
}

export interface WorkspaceTab<Id extends string = string> {
  id: Id;
  /** An English key; the tab row translates it. */
  label: string;
  icon: GlyphName;
  /** Drawn with its label in the advanced view; the others are icon buttons. */
  labelled: boolean;
  /** Always in the simple view's tab row; the others sit under "More". */
  primary: boolean;
  palette: readonly TabPaletteEntry[];
  /** The view, in its own chunk; a tab without one shows that its area is not in this build. */
  view?: LazyView<ViewInput>;
}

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
