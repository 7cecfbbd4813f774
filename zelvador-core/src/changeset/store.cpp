#include "changeset/store.hpp"

#include <fmt/format.h>

#include "changeset/records_codec.hpp"
#include "store/statement.hpp"
#include "store/store.hpp"

namespace zelvador::changeset {

using store::Db;
using store::read_data;

namespace {

constexpr std::string_view kUpsertChangeset =
    "INSERT INTO changesets (id, project_id, task_id, status, created_at, applied_at, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
    "                 ON CONFLICT(id) DO UPDATE SET status = excluded.status, applied_at = excluded.applied_at, "
    "data = excluded.data";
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

template <class T>
Result<T> get_one(Store& store, std::string_view sql, std::string_view id, std::string missing) {
  return store.locked([&](Db& db) -> Result<T> {
    auto found = store::query_one(db, sql, {id}, read_data<T>);
    if (!found) return fail(found.error());
    if (!*found) return fail(CoreError::not_found(std::move(missing)));
    return std::move(**found);
  });
}

}  // namespace

Result<void> HistoryStore::upsert_changeset(const ChangeSet& c) {
  const std::string json = codec::write_json(c);
  return store_.locked([&](Db& db) {
    return store::execute(db, kUpsertChangeset,
                          {c.id, c.project_id, c.task_id, codec::enum_text(c.status), c.created_at,
                           store::optional_text(c.applied_at), json});
  });
}

namespace {

constexpr std::string_view kUpdateChangeset =
    "UPDATE changesets SET status = ?2, applied_at = ?3, data = ?4 WHERE id = ?1";

}  // namespace

HistoryStore::AroundChanges HistoryStore::around_changes(ChangeSet& c) {
  // String values escape their quotes, so the key is found only as a key.
  constexpr std::string_view kEmpty = R"(,"changes":[])";
  std::vector<FileChange> changes = std::move(c.changes);
  c.changes.clear();
  const std::string text = codec::write_json(c);
  c.changes = std::move(changes);
  const std::size_t open = text.find(kEmpty) + kEmpty.size() - 2;
  return {text.substr(0, open), text.substr(open + 2)};
}

Result<void> HistoryStore::update_changeset(const AroundChanges& stored, ChangeSet& c) {
  const AroundChanges now = around_changes(c);
  // The stored text is read once and spliced here: an expression over the
  // column in SQL reads every page of it again at each use.
  auto updated = store_.locked([&](Db& db) -> Result<bool> {
    auto found = store::query_one(db, "SELECT data FROM changesets WHERE id = ?1", {std::string_view(c.id)},
                                  [](const store::Row& r) { return r.text(0); });
    if (!found) return fail(found.error());
    if (!*found) return false;
    const std::string& text = **found;
    const std::size_t kept = stored.before_changes.size() + stored.after_changes.size();
    if (text.size() < kept || !text.starts_with(stored.before_changes) || !text.ends_with(stored.after_changes)) {
      return false;
    }
    std::string data;
    data.reserve(text.size() - kept + now.before_changes.size() + now.after_changes.size());
    data += now.before_changes;
    data.append(text, stored.before_changes.size(), text.size() - kept);
    data += now.after_changes;
    auto done = store::execute(db, kUpdateChangeset,
                               {c.id, codec::enum_text(c.status), store::optional_text(c.applied_at), data});
    if (!done) return fail(done.error());
    return true;
  });
  if (!updated) return fail(updated.error());
  if (*updated) return {};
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
  auto status = codec::parse_enum<ChangeSetStatus>(*found);
  if (!status) return fail(CoreError::json(status.error()));
  return *status;
}

Result<ChangeSet> HistoryStore::get_changeset(std::string_view id) {
  return get_one<ChangeSet>(store_, "SELECT data FROM changesets WHERE id = ?1", id, fmt::format("ChangeSet {}", id));
}

Result<std::vector<ChangeSet>> HistoryStore::list_changesets(std::string_view project_id, std::uint32_t limit) {
  return store_.locked([&](Db& db) {
    return store::query(db, "SELECT data FROM changesets WHERE project_id = ?1 ORDER BY created_at DESC LIMIT ?2",
                        {project_id, static_cast<std::int64_t>(limit)}, read_data<ChangeSet>);
  });
}

Result<std::vector<ChangeSet>> HistoryStore::list_applied_changesets(std::string_view project_id) {
  return store_.locked([&](Db& db) {
    return store::query(
        db, "SELECT data FROM changesets WHERE project_id = ?1 AND status = 'applied' ORDER BY applied_at DESC",
        {project_id}, read_data<ChangeSet>);
  });
}

Result<void> HistoryStore::clear_project_history(std::string_view project_id) {
  return store_.locked([&](Db& db) -> Result<void> {
    for (auto sql : kClearHistory) {
      if (auto done = store::execute(db, sql, {project_id}); !done) return done;
    }
    return {};
  });
}

Result<void> HistoryStore::upsert_snapshot(const Snapshot& s) {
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
    return store::query(db, "SELECT data FROM snapshots WHERE project_id = ?1 ORDER BY created_at DESC", {project_id},
                        read_data<Snapshot>);
  });
}

Result<void> HistoryStore::upsert_studio_write(const StudioWriteRecord& r) {
  const std::string json = codec::write_json(r);
  return store_.locked([&](Db& db) {
    return store::execute(db, kUpsertStudioWrite, {r.id, r.project_id, r.changeset_id, r.applied_at, json});
  });
}

Result<std::vector<StudioWriteRecord>> HistoryStore::list_studio_writes(std::string_view project_id) {
  return store_.locked([&](Db& db) {
    return store::query(db, "SELECT data FROM studio_writes WHERE project_id = ?1 ORDER BY applied_at DESC",
                        {project_id}, read_data<StudioWriteRecord>);
  });
}

Result<std::vector<StudioWriteRecord>> HistoryStore::list_changeset_studio_writes(std::string_view changeset_id) {
  return store_.locked([&](Db& db) {
    return store::query(db, "SELECT data FROM studio_writes WHERE changeset_id = ?1 ORDER BY applied_at DESC",
                        {changeset_id}, read_data<StudioWriteRecord>);
  });
}

}  // namespace zelvador::changeset
