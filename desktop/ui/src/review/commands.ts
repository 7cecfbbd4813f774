// The backend commands the review actions send, for the view and the workspace.
import { api } from "../lib/api";
import type { ReviewCommands } from "./logic";
import type { ChangeSet } from "./types";

export const reviewCommands: ReviewCommands = {
  listChangesets: (projectId) => api.listChangesets(projectId),
  listSnapshots: (projectId) => api.listSnapshots(projectId),
  applyChangeset: (id, confirmDeletions) => api.applyChangeset(id, confirmDeletions),
  rejectChangeset: (id) => api.rejectChangeset(id),
  undoLastChange: (projectId, force) => api.undoLastChange(projectId, force),
  rollbackToSnapshot: (projectId, snapshotId, force) => api.rollbackToSnapshot(projectId, snapshotId, force),
  clearProjectHistory: (projectId) => api.clearProjectHistory(projectId),
  memorySuggestionsForChangeset: (id) => api.memorySuggestionsForChangeset(id),
  applyStudioChangeset: (id) => api.applyStudioChangeset(id),
  undoStudioChangeset: (id) => api.undoStudioChangeset(id),
  applyUiChangeset: (id) => api.applyUiChangeset(id) as Promise<ChangeSet>,
  undoUiChangeset: (id) => api.undoUiChangeset(id) as Promise<ChangeSet>,
};
