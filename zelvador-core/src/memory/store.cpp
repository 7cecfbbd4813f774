// The memories, notes and blueprints tables, through the store's lock and
// its statement helpers.
#include "memory/store.hpp"

#include "store/statement.hpp"
#include "store/store.hpp"

namespace zelvador::memory {

using store::Db;
using store::read_data;

namespace {

constexpr std::string_view kUpsertMemory =
    "INSERT INTO memories (id, scope, project_id, category, archived, updated_at, data) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6, ?7)\n"
    "                 ON CONFLICT(id) DO UPDATE SET scope = excluded.scope, project_id = excluded.project_id, "
    "category = excluded.category,\n"
    "                 archived = excluded.archived, updated_at = excluded.updated_at, data = excluded.data";
constexpr std::string_view kProjectMemories =
    "SELECT data FROM memories WHERE scope = 'project' AND project_id = ?1 ORDER BY updated_at DESC";
constexpr std::string_view kAllProjectMemories =
    "SELECT data FROM memories WHERE scope = 'project' ORDER BY updated_at DESC";
constexpr std::string_view kUserMemories = "SELECT data FROM memories WHERE scope = 'user' ORDER BY updated_at DESC";

constexpr std::string_view kUpsertNote =
    "INSERT INTO notes (id, project_id, section, archived, updated_at, data) VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "                 ON CONFLICT(id) DO UPDATE SET section = excluded.section, archived = excluded.archived, "
    "updated_at = excluded.updated_at, data = excluded.data";
constexpr std::string_view kUpsertBlueprint =
    "INSERT INTO blueprints (project_id, updated_at, data) VALUES (?1, ?2, ?3)\n"
    "                 ON CONFLICT(project_id) DO UPDATE SET updated_at = excluded.updated_at, data = excluded.data";

// Runs a DELETE and answers how many rows went.
Result<std::uint64_t> delete_rows(Db& db, std::string_view sql, std::initializer_list<store::Param> params) {
  if (auto done = store::execute(db, sql, params); !done) return fail(done.error());
  return static_cast<std::uint64_t>(sqlite3_changes64(db.handle()));
}

Result<void> write_memory(Db& db, const MemoryEntry& m, const std::string& json) {
  return store::execute(db, kUpsertMemory,
                        {m.id, codec::enum_text(m.scope), store::optional_text(m.project_id),
                         codec::enum_text(m.category), store::flag(m.archived), m.updated_at, json});
}

Result<std::optional<MemoryEntry>> read_memory(Db& db, std::string_view id) {
  return store::query_one(db, "SELECT data FROM memories WHERE id = ?1", {id}, read_data<MemoryEntry>);
}

}  // namespace

// The record is written before the lock is taken: encoding needs no table.
Result<void> upsert_memory(Store& store, const MemoryEntry& m) {
  const std::string json = codec::write_json(m);
  return store.locked([&](Db& db) { return write_memory(db, m, json); });
}

Result<std::optional<MemoryEntry>> get_memory(Store& store, std::string_view id) {
  return store.locked([&](Db& db) { return read_memory(db, id); });
}

Result<std::optional<MemoryEntry>> modify_memory(Store& store, std::string_view id,
                                                 const std::function<Result<void>(MemoryEntry&)>& change) {
  return store.locked([&](Db& db) {
    return store::transaction(db, [&]() -> Result<std::optional<MemoryEntry>> {
      auto loaded = read_memory(db, id);
      if (!loaded || !*loaded) return loaded;
      MemoryEntry& m = **loaded;
      if (auto changed = change(m); !changed) return fail(changed.error());
      if (auto written = write_memory(db, m, codec::write_json(m)); !written) return fail(written.error());
      return loaded;
    });
  });
}

namespace {

Result<std::vector<MemoryEntry>> listed_memories(Db& db, const std::optional<std::string>& project_id,
                                                 bool include_user) {
  auto listed = project_id ? store::query(db, kProjectMemories, {*project_id}, read_data<MemoryEntry>)
                           : store::query(db, kAllProjectMemories, {}, read_data<MemoryEntry>);
  if (!listed || !include_user) return listed;
  auto users = store::query(db, kUserMemories, {}, read_data<MemoryEntry>);
  if (!users) return fail(users.error());
  listed->insert(listed->end(), std::make_move_iterator(users->begin()), std::make_move_iterator(users->end()));
  return listed;
}

}  // namespace

Result<std::vector<MemoryEntry>> list_memories(Store& store, const std::optional<std::string>& project_id,
                                               bool include_user) {
  return store.locked([&](Db& db) { return listed_memories(db, project_id, include_user); });
}

// This connection's row changes count its own writes (rolled back ones
// too); `data_version` moves when another connection commits.
Result<std::shared_ptr<const std::vector<MemoryEntry>>> MemoryListings::list(
    Store& store, const std::optional<std::string>& project_id, bool include_user) {
  return store.locked([&](Db& db) -> Result<std::shared_ptr<const std::vector<MemoryEntry>>> {
    auto version = store::query_one(db, "PRAGMA data_version", {}, [](const store::Row& row) { return row.integer(0); });
    if (!version) return fail(version.error());
    const std::int64_t changes = sqlite3_total_changes64(db.handle());
    const std::int64_t data_version = version->value_or(-1);
    if (kept_.entries && kept_.changes == changes && kept_.data_version == data_version &&
        kept_.project_id == project_id && kept_.include_user == include_user)
      return kept_.entries;
    auto listed = listed_memories(db, project_id, include_user);
    if (!listed) return fail(listed.error());
    kept_ = {changes, data_version, project_id, include_user,
             std::make_shared<const std::vector<MemoryEntry>>(std::move(*listed))};
    return kept_.entries;
  });
}

Result<bool> delete_memory(Store& store, std::string_view id) {
  return store.locked([&](Db& db) -> Result<bool> {
    auto deleted = delete_rows(db, "DELETE FROM memories WHERE id = ?1", {id});
    if (!deleted) return fail(deleted.error());
    return *deleted > 0;
  });
}

Result<std::uint64_t> clear_memories(Store& store, MemoryScope scope, const std::optional<std::string>& project_id) {
  return store.locked([&](Db& db) -> Result<std::uint64_t> {
    if (scope == MemoryScope::User) return delete_rows(db, "DELETE FROM memories WHERE scope = 'user'", {});
    if (scope == MemoryScope::Project && project_id)
      return delete_rows(db, "DELETE FROM memories WHERE scope = 'project' AND project_id = ?1", {*project_id});
    return std::uint64_t{0};
  });
}

Result<void> upsert_note(Store& store, const Note& n) {
  const std::string json = codec::write_json(n);
  return store.locked([&](Db& db) {
    return store::execute(db, kUpsertNote,
                          {n.id, n.project_id, codec::enum_text(n.section), store::flag(n.archived), n.updated_at,
                           json});
  });
}

Result<std::optional<Note>> get_note(Store& store, std::string_view id) {
  return store.locked(
      [&](Db& db) { return store::query_one(db, "SELECT data FROM notes WHERE id = ?1", {id}, read_data<Note>); });
}

Result<std::vector<Note>> list_notes(Store& store, std::string_view project_id) {
  return store.locked([&](Db& db) {
    return store::query(db, "SELECT data FROM notes WHERE project_id = ?1 ORDER BY updated_at DESC", {project_id},
                        read_data<Note>);
  });
}

Result<bool> delete_note(Store& store, std::string_view id) {
  return store.locked([&](Db& db) -> Result<bool> {
    auto deleted = delete_rows(db, "DELETE FROM notes WHERE id = ?1", {id});
    if (!deleted) return fail(deleted.error());
    return *deleted > 0;
  });
}

Result<void> upsert_blueprint(Store& store, const Blueprint& b) {
  const std::string json = codec::write_json(b);
  return store.locked([&](Db& db) { return store::execute(db, kUpsertBlueprint, {b.project_id, b.updated_at, json}); });
}

Result<std::optional<Blueprint>> get_blueprint(Store& store, std::string_view project_id) {
  return store.locked([&](Db& db) {
    return store::query_one(db, "SELECT data FROM blueprints WHERE project_id = ?1", {project_id},
                            read_data<Blueprint>);
  });
}

}  // namespace zelvador::memory
