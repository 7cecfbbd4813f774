// The Review tab: the view, the card the agent chat shares, what the
// workspace needs to mark the tab, and the tab's own labels.
import { translate } from "../i18n";

export { ReviewView, reviewCommands, type ReviewViewProps } from "./ReviewView";
export { ChangeSetCard } from "./ChangeSetCard";
export { pendingProposal, lastAppliedFileChangeSet, mergeChangeSet, forcedRetry, reviewActions } from "./logic";
export type { ChangeSet, FileDiff, Snapshot, ReviewLog, LogLevel } from "./types";

/** How the workspace lists the tab: its tab-bar label and its command-palette entry. */
export function reviewTab() {
  return {
    label: translate("Review"),
    palette: translate("Review & history"),
    group: translate("Go to"),
    keywords: "changeset diff undo",
  };
}
