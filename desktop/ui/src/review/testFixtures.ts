// A change set as the backend writes it, for the view's tests.
import type { ChangeSet } from "./types";

export function changeSet(over: Partial<ChangeSet> = {}): ChangeSet {
  return {
    id: "cs", projectId: "p1", taskId: "t", status: "proposed", summary: "Add a shop (1 file)",
    changes: [{ kind: "modify", path: "src/a.lua", oldContent: "a\n", oldHash: "h", newContent: "b\n", reason: null }],
    problems: [], agent: { id: "a", name: "Builder", mode: "plan" }, providerId: "demo", model: "demo-1",
    createdAt: "2026-12-16T10:00:00.000Z", decidedAt: null, appliedAt: null, revertedAt: null, snapshotId: null,
    teamId: null, teamTaskId: null, uiChanges: [], studioChanges: [], ...over,
  };
}
