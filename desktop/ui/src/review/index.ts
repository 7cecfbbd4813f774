// The Review tab: its workspace tab, the card the agent chat shares, and what
// the workspace needs to mark the tab and to decide on change sets itself.
export type { ReviewViewProps } from "./ReviewView";
export { ChangeSetCard } from "./ChangeSetCard";
export { reviewCommands } from "./commands";
export {
  pendingProposal, lastAppliedFileChangeSet, mergeChangeSet, forcedRetry, reviewActions, suggestionsWaitText, undoableHere, writeGuiChangeset,
} from "./logic";
export { reviewTab } from "./tab";
export type { ChangeSet, FileDiff, Snapshot, ReviewLog, LogLevel } from "./types";
