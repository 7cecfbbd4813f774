/*
 * Stores change sets, snapshots and Studio writes as JSON rows in SQLite and reads them back. A
 * write turns its record into text first, then takes the store's lock and runs its statements. A
 * change set's text is split in two, by cut_changes or by record_without_changes, and
 * read_changeset joins the halves again. Updates first try a narrow statement that leaves the file
 * changes alone, and fall back on the full upsert when it matches no row. Errors travel back as
 * Result values, so each step checks the one before it.
 */
#include "changeset/store.hpp"

#include <fmt/format.h>

#include "changeset/records_codec.hpp"
#include "store/statement.hpp"
#include "store/store.hpp"

namespace zelvador::changeset {

using store::Db;
using store::read_data;

namespace {

// On conflict the project_id, task_id and created_at columns keep the values of the first insert,
// even if the new data holds others. Filtering by project and ordering by creation therefore
// follow the first insert.
constexpr std::string_view kUpsertChangeset =
    "INSERT INTO changesets (id, project_id, task_id, status, created_at, applied_at, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
    "                 ON CONFLICT(id) DO UPDATE SET status = excluded.status, applied_at = excluded.applied_at, "
    "data = excluded.data";
constexpr std::string_view kUpsertChangesetFiles =
    "INSERT INTO changeset_files (changeset_id, data) VALUES (?1, ?2)\n"
    "                 ON CONFLICT(changeset_id) DO UPDATE SET data = excluded.data";
// Only a record whose file changes are stored beside it.
constexpr std::string_view kUpdateChangeset =
    "UPDATE changesets SET status = ?2, applied_at = ?3, data = ?4\n"
    "                 WHERE id = ?1 AND EXISTS (SELECT 1 FROM changeset_files WHERE changeset_id = ?1)";
// DO UPDATE keeps the existing row and so its rowid, which the listings use to break ties. A
// statement that deleted and reinserted the row would move an old snapshot to the front of its
// tie.
constexpr std::string_view kUpsertSnapshot =
    "INSERT INTO snapshots (id, project_id, changeset_id, created_at, data) VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "                 ON CONFLICT(id) DO UPDATE SET data = excluded.data";
constexpr std::string_view kUpsertStudioWrite =
    "INSERT INTO studio_writes (id, project_id, changeset_id, applied_at, data) VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "                 ON CONFLICT(id) DO UPDATE SET data = excluded.data";
constexpr std::string_view kClearHistory[] = {
    "DELETE FROM studio_writes WHERE project_id = ?1",
    "DELETE FROM snapshots WHERE project_id = ?1",
    "DELETE FROM changesets WHERE project_id = ?1",
    "DELETE FROM tasks WHERE project_id = ?1",
};

template <class T, class Read = Result<T> (*)(const store::Row&)>
Result<T> get_one(Store& store, std::string_view sql, std::string_view id, std::string missing,
                  Read read = read_data<T>) {
  return store.locked([&](Db& db) -> Result<T> {
    auto found = store::query_one(db, sql, {id}, read);
    if (!found) return fail(found.error());
    if (!*found) return fail(CoreError::not_found(std::move(missing)));
    return std::move(**found);
  });
}

}  // namespace

namespace {

// A change set's row: the record with "changes":[] in `changesets.data`, and
// beside it the array of its file changes in `changeset_files.data`. A record
// with no row beside it (written whole by an older program) reads as it stands.
Result<ChangeSet> read_changeset(const store::Row& row) {
  auto cs = read_data<ChangeSet>(row);
  // The LEFT JOIN gives NULL in column 1 when no row lies beside the record, so whatever changes
  // the record holds itself are kept. When there is such a row, its array replaces the record's
  // own, and a failure to read either part fails the change set.
  if (!cs || row.is_null(1)) return cs;
  auto text = row.text_view(1);
  if (!text) return fail(text.error());
  auto changes = codec::read_json<std::vector<FileChange>>(*text);
  if (!changes) return fail(CoreError::json(changes.error()));
  cs->changes = std::move(*changes);
  return cs;
}

// Cuts the text of the array of file changes out of a record's text, leaving
// `[]` in its place; false when the text has no such array. Strings escape
// their quotes and every field before the changes is a string, so the first
// `,"changes":` is the key; no file change has a "problems" key, so the first
// `,"problems":` after it begins the next field.
bool cut_changes(std::string& record, std::string& changes) {
  // Traced on a shortened record, {"id":"a","changes":[7],"problems":[]}: the key is found at 9
  // and is 11 characters long, so `open` is 20 and `next` is 23. `changes` becomes [7] and the
  // record {"id":"a","changes":[],"problems":[]}. The search relies on compact JSON and on
  // "problems" directly following "changes", so a change to the field order or spacing must be
  // matched here.
  constexpr std::string_view kKey = R"(,"changes":)";
  constexpr std::string_view kNext = R"(,"problems":)";
  const std::size_t key = record.find(kKey);
  if (key == std::string::npos) return false;
  const std::size_t open = key + kKey.size();
  const std::size_t next = record.find(kNext, open);
  if (next == std::string::npos || record[open] != '[') return false;
  changes.assign(record, open, next - open);
  record.replace(open, next - open, "[]");
  return true;
}

// The record's text with "changes":[]; `c` keeps its changes.
std::string record_without_changes(ChangeSet& c) {
  // Gives the changes back on every way out, also when writing the JSON throws. Until then `c` is
  // without them, so no other thread may use it during the call.
  struct PutBack {
    ChangeSet& c;
    std::vector<FileChange> changes;
    ~PutBack() { c.changes = std::move(changes); }
  } put_back{c, std::move(c.changes)};
  c.changes.clear();
  // The returned text is built before put_back's destructor runs, so it holds the empty array
  // although `c` has its changes again once the caller continues.
  return codec::write_json(c);
}

// The change set's rows as upsert_changeset writes them; `changes` is the
// array cut out of `record`, or null for a record stored whole.
Result<void> upsert_changeset_in(Db& db, const ChangeSet& c, const std::string& record, const std::string* changes) {
  auto done = store::execute(db, kUpsertChangeset,
                             {c.id, c.project_id, c.task_id, codec::enum_text(c.status), c.created_at,
                              store::optional_text(c.applied_at), record});
  if (!done) return done;
  // A row left from an earlier split write would win over the changes inside this whole record
  // when read_changeset joins them, so it has to go.
  if (!changes) return store::execute(db, "DELETE FROM changeset_files WHERE changeset_id = ?1", {c.id});
  return store::execute(db, kUpsertChangesetFiles, {c.id, *changes});
}

}  // namespace

Result<void> HistoryStore::upsert_changeset(const ChangeSet& c) {
  std::string record = codec::write_json(c);
  std::string changes;
  // When nothing could be cut, `record` is untouched and a null pointer is passed on, which stores
  // it whole.
  const bool beside = cut_changes(record, changes);
  return store_.locked([&](Db& db) {
    return store::transaction(db, [&] { return upsert_changeset_in(db, c, record, beside ? &changes : nullptr); });
  });
}

Result<void> HistoryStore::upsert_snapshot_and_update_changeset(const Snapshot& s, ChangeSet& c) {
  const std::string snapshot = codec::write_json(s);
  const std::string record = record_without_changes(c);
  return store_.locked([&](Db& db) {
    return store::transaction(db, [&]() -> Result<void> {
      if (auto r = store::execute(db, kUpsertSnapshot, {s.id, s.project_id, s.changeset_id, s.created_at, snapshot});
          !r)
        return r;
      // Comes after the snapshot's upsert so that sqlite3_changes below counts this update's rows
      // and not the snapshot's.
      auto done = store::execute(db, kUpdateChangeset,
                                 {c.id, codec::enum_text(c.status), store::optional_text(c.applied_at), record});
      if (!done) return done;
      // Zero means the change set is missing or has no row beside it. The count belongs to the
      // connection's latest write, so no other write may come between the update and this check.
      if (sqlite3_changes(db.handle()) > 0) return {};
      // Stored whole or not stored: written as upsert_changeset writes it.
      std::string whole = codec::write_json(c);
      std::string changes;
      const bool beside = cut_changes(whole, changes);
      return upsert_changeset_in(db, c, whole, beside ? &changes : nullptr);
    });
  });
}

// Edits to `c.changes` are not saved when a row lies beside the record, as the update does not
// touch it. Use upsert_changeset when the file changes themselves differ.
Result<void> HistoryStore::update_changeset(ChangeSet& c) {
  const std::string record = record_without_changes(c);
  auto updated = store_.locked([&](Db& db) -> Result<bool> {
    auto done = store::execute(db, kUpdateChangeset,
                               {c.id, codec::enum_text(c.status), store::optional_text(c.applied_at), record});
    if (!done) return fail(done.error());
    return sqlite3_changes(db.handle()) > 0;
  });
  if (!updated) return fail(updated.error());
  if (*updated) return {};
  // Called after the lambda has given up the lock, since upsert_changeset takes it itself. It
  // needs the full `c`, whose changes were put back before the update ran.
  return upsert_changeset(c);
}

namespace {

// One text column of the change set `id`, without reading its record.
Result<std::string> changeset_column(Store& store, std::string_view sql, std::string_view id) {
  return store.locked([&](Db& db) -> Result<std::string> {
    auto found = store::query_one(db, sql, {id}, [](const store::Row& r) { return r.text(0); });
    if (!found) return fail(found.error());
    if (!*found) return fail(CoreError::not_found(fmt::format("ChangeSet {}", id)));
    return std::move(**found);
  });
}

}  // namespace

Result<std::string> HistoryStore::changeset_project_id(std::string_view id) {
  return changeset_column(store_, "SELECT project_id FROM changesets WHERE id = ?1", id);
}

Result<ChangeSetStatus> HistoryStore::changeset_status(std::string_view id) {
  auto found = changeset_column(store_, "SELECT status FROM changesets WHERE id = ?1", id);
  if (!found) return fail(found.error());
  // The column holds the text that codec::enum_text wrote, so the two codec functions must agree
  // on the names.
  auto status = codec::parse_enum<ChangeSetStatus>(*found);
  if (!status) return fail(CoreError::json(status.error()));
  return *status;
}

Result<ChangeSet> HistoryStore::get_changeset(std::string_view id) {
  // With an inner join, a change set stored whole would have no matching row and be reported as
  // NotFound.
  return get_one<ChangeSet>(store_,
                            "SELECT c.data, f.data FROM changesets c LEFT JOIN changeset_files f ON f.changeset_id = c.id"
                            " WHERE c.id = ?1",
                            id, fmt::format("ChangeSet {}", id), read_changeset);
}

Result<std::vector<ChangeSet>> HistoryStore::list_changesets(std::string_view project_id, std::uint32_t limit) {
  return store_.locked([&](Db& db) {
    return store::query_listing(
        db, {"the change history", 2},
        "SELECT c.data, f.data, c.id FROM changesets c LEFT JOIN changeset_files f ON f.changeset_id = c.id"
        " WHERE c.project_id = ?1 ORDER BY c.created_at DESC LIMIT ?2",
        {project_id, static_cast<std::int64_t>(limit)}, read_changeset);
  });
}

Result<std::vector<ChangeSet>> HistoryStore::list_applied_changesets(std::string_view project_id) {
  return store_.locked([&](Db& db) {
    return store::query_listing(
        db, {"the applied change sets", 2, store::Unreadable::Fail},
        "SELECT c.data, f.data, c.id FROM changesets c LEFT JOIN changeset_files f ON f.changeset_id = c.id"
        " WHERE c.project_id = ?1 AND c.status = 'applied' ORDER BY c.applied_at DESC,"
        " (SELECT MAX(s.rowid) FROM snapshots s WHERE s.changeset_id = c.id) DESC",
        {project_id}, read_changeset);
  });
}

// Records split on writing come back with empty changes. Passing one to upsert_changeset would
// overwrite its stored file changes with an empty array; get_changeset returns the full one. The
// order must stay the same as in list_applied_changesets.
Result<std::vector<ChangeSet>> HistoryStore::list_applied_changeset_records(std::string_view project_id) {
  return store_.locked([&](Db& db) {
    return store::query_listing(db, {"the applied change sets", 1, store::Unreadable::Fail},
                                "SELECT c.data, c.id FROM changesets c WHERE c.project_id = ?1 AND c.status = 'applied'"
                                " ORDER BY c.applied_at DESC,"
                                " (SELECT MAX(s.rowid) FROM snapshots s WHERE s.changeset_id = c.id) DESC",
                                {project_id}, read_data<ChangeSet>);
  });
}

Result<void> HistoryStore::clear_project_history(std::string_view project_id) {
  return store_.locked([&](Db& db) -> Result<void> {
    for (auto sql : kClearHistory) {
      // Each statement takes the project id as its single parameter, so anything added to
      // kClearHistory must do the same. Deleting from a table with no matching rows is no error,
      // and an empty history clears successfully.
      if (auto done = store::execute(db, sql, {project_id}); !done) return done;
    }
    return {};
  });
}

Result<void> HistoryStore::upsert_snapshot(const Snapshot& s) {
  // Written before the lock is taken, so the lock is held for the statement alone.
  const std::string json = codec::write_json(s);
  return store_.locked([&](Db& db) {
    return store::execute(db, kUpsertSnapshot, {s.id, s.project_id, s.changeset_id, s.created_at, json});
  });
}

Result<Snapshot> HistoryStore::get_snapshot(std::string_view id) {
  return get_one<Snapshot>(store_, "SELECT data FROM snapshots WHERE id = ?1", id, fmt::format("snapshot {}", id));
}

Result<std::vector<Snapshot>> HistoryStore::list_snapshots(std::string_view project_id) {
  return store_.locked([&](Db& db) {
    return store::query_listing(db, {"the snapshot list", 1, store::Unreadable::Fail},
                                "SELECT data, id FROM snapshots WHERE project_id = ?1 ORDER BY created_at DESC, rowid DESC",
                                {project_id}, read_data<Snapshot>);
  });
}

Result<void> HistoryStore::upsert_studio_write(const StudioWriteRecord& r) {
  const std::string json = codec::write_json(r);
  return store_.locked([&](Db& db) {
    // For an id already stored, the changeset_id and applied_at columns stay as first inserted, so
    // the record keeps its place in both listings below.
    return store::execute(db, kUpsertStudioWrite, {r.id, r.project_id, r.changeset_id, r.applied_at, json});
  });
}

Result<std::vector<StudioWriteRecord>> HistoryStore::list_studio_writes(std::string_view project_id) {
  return store_.locked([&](Db& db) {
    return store::query_listing(db, {"the Studio writes", 1},
                                "SELECT data, id FROM studio_writes WHERE project_id = ?1 ORDER BY applied_at DESC",
                                {project_id}, read_data<StudioWriteRecord>);
  });
}

Result<std::vector<StudioWriteRecord>> HistoryStore::list_changeset_studio_writes(std::string_view changeset_id) {
  return store_.locked([&](Db& db) {
    return store::query_listing(db, {"the change set's Studio writes", 1, store::Unreadable::Fail},
                                "SELECT data, id FROM studio_writes WHERE changeset_id = ?1 ORDER BY applied_at DESC",
                                {changeset_id}, read_data<StudioWriteRecord>);
  });
}

}  // namespace zelvador::changeset
