// The history tables of change sets, snapshots and Studio writes, over the
// store's one connection. Records are stored as compact JSON in `data` (a
// change set's file changes in a row of their own beside it); the other
// columns only filter and order. A row whose `data` does not read fails
// its lookup with `Json`; the history shown (change sets, Studio writes)
// leaves it out, named in the event log, while a listing that undo, rollback
// or recovery act on fails whole, since acting on part of it would undo or
// remove the wrong things. Each operation holds the store's lock for all of
// its own statements.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "changeset/records.hpp"
#include "error.hpp"

namespace zelvador {
class Store;
}  // namespace zelvador

namespace zelvador::changeset {

class HistoryStore {
 public:
  explicit HistoryStore(Store& store) : store_(store) {}

  // Inserts the change set, or updates status, applied_at and data, its file
  // changes in one row and the rest of the record in another, together.
  Result<void> upsert_changeset(const ChangeSet& changeset);
  // Stores `changeset` changed from the stored one whose file changes it
  // keeps: only the record beside them is written again, not the old and new
  // texts. The same rows as upsert_changeset, which it falls back on for a
  // change set stored whole or not stored. `changeset` is left as it was.
  Result<void> update_changeset(ChangeSet& changeset);
  // The change set of `id`; `NotFound` "ChangeSet {id}" when there is none.
  Result<ChangeSet> get_changeset(std::string_view id);
  // The project of the change set `id`, without reading the record; the
  // same `NotFound` as get_changeset.
  Result<std::string> changeset_project_id(std::string_view id);
  // The status of the change set `id` from its column, without reading the
  // record; the same `NotFound` as get_changeset, `Json` for an unknown one.
  Result<ChangeSetStatus> changeset_status(std::string_view id);
  // The project's newest change sets by creation, at most `limit`.
  Result<std::vector<ChangeSet>> list_changesets(std::string_view project_id, std::uint32_t limit);
  // The project's applied change sets, latest applied first (of two applied
  // in one millisecond, the one whose snapshot was stored last).
  Result<std::vector<ChangeSet>> list_applied_changesets(std::string_view project_id);
  // The same without the file changes stored beside the records (one stored
  // whole keeps them): enough to choose which to read whole.
  Result<std::vector<ChangeSet>> list_applied_changeset_records(std::string_view project_id);
  // Deletes the project's Studio writes, snapshots, change sets and tasks,
  // in that order under one hold of the lock, stopping at the first failure.
  Result<void> clear_project_history(std::string_view project_id);

  // Inserts the snapshot, or replaces only its data.
  Result<void> upsert_snapshot(const Snapshot& snapshot);
  // upsert_snapshot and update_changeset in one transaction: both rows or
  // neither, for one flush of the database instead of two.
  Result<void> upsert_snapshot_and_update_changeset(const Snapshot& snapshot, ChangeSet& changeset);
  // The snapshot of `id`; `NotFound` "snapshot {id}" when there is none.
  Result<Snapshot> get_snapshot(std::string_view id);
  // All of the project's snapshots, newest first (of two made in one
  // millisecond, the one stored last).
  Result<std::vector<Snapshot>> list_snapshots(std::string_view project_id);

  // Inserts the record, or replaces only its data.
  Result<void> upsert_studio_write(const StudioWriteRecord& record);
  // The project's Studio writes, latest applied first.
  Result<std::vector<StudioWriteRecord>> list_studio_writes(std::string_view project_id);
  // One change set's Studio writes, latest applied first.
  Result<std::vector<StudioWriteRecord>> list_changeset_studio_writes(std::string_view changeset_id);

 private:
  Store& store_;
};

}  // namespace zelvador::changeset
