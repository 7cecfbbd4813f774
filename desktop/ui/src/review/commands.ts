// The backend commands the review actions send, for the view and the workspace.
import { api } from "../lib/api";
import type { ReviewCommands } from "./logic";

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
};
