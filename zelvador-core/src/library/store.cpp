// The system library tables, reusable_systems (machine-wide) and
// project_systems (which version a project uses), through the store's lock
// and its statement helpers.
#include "library/store.hpp"

#include "store/statement.hpp"
#include "store/store.hpp"
#include "util.hpp"

namespace zelvador::library {

using store::Db;
using store::read_data;
using store::Row;

namespace {

// The placeholders are filled by position from the list in upsert_reusable_system, so the column
// order here and that list must change together. The name column is what list_reusable_systems
// sorts by; the record itself is read back from data.
constexpr std::string_view kUpsertSystem =
    "INSERT INTO reusable_systems\n"
    "                 (id, name, system_type, status, engine, version, favorite, usage_count, updated_at, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)\n"
    "                 ON CONFLICT(id) DO UPDATE SET\n"
    "                 name = excluded.name, status = excluded.status, version = excluded.version,\n"
    "                 favorite = excluded.favorite, usage_count = excluded.usage_count,\n"
    "                 updated_at = excluded.updated_at, data = excluded.data";
// The conflict key is the pair of project and system, so a project holds one version of a system
// at a time. Leaving integrated_at out of the update means a system moved from version 1 to 3
// keeps its place in the order of kProjectSystems.
constexpr std::string_view kUpsertProjectSystem =
    "INSERT INTO project_systems (project_id, system_id, version, integration_state, integrated_at)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "                 ON CONFLICT(project_id, system_id) DO UPDATE SET\n"
    "                 version = excluded.version, integration_state = excluded.integration_state";
// read_project_system reads these columns by position, 0 to 2, so a new column belongs at the end.
constexpr std::string_view kProjectSystems =
    "SELECT system_id, version, integration_state FROM project_systems\n"
    "                 WHERE project_id = ?1 ORDER BY integrated_at";

// The state column holds the quoted JSON text and is read back as JSON.
Result<ProjectSystem> read_project_system(const Row& row) {
  auto system_id = row.text(0);
  if (!system_id) return fail(system_id.error());
  auto version = row.u32(1);
  if (!version) return fail(version.error());
  auto text = row.text(2);
  if (!text) return fail(text.error());
  // read_json reports its own kind of error, which is turned into a CoreError here so that a state
  // that does not parse fails like the other columns.
  auto state = codec::read_json<IntegrationState>(*text);
  if (!state) return fail(CoreError::json(state.error()));
  return ProjectSystem{std::move(*system_id), *version, *state};
}

}  // namespace

Result<void> upsert_reusable_system(Store& store, const ReusableSystem& s) {
  return store.locked([&](Db& db) {
    const std::string system_type = codec::write_json(s.system_type);
    const std::string status = codec::write_json(s.status);
    // Both reads of this table decode this text alone, so a field that is missing from the JSON is
    // lost on the next read, even if it has a column.
    const std::string json = codec::write_json(s);
    return store::execute(db, kUpsertSystem,
                          {s.id, s.name, system_type, status, s.engine, store::number(s.version),
                           store::flag(s.favorite), store::number(s.usage_count), s.updated_at, json});
  });
}

Result<std::optional<ReusableSystem>> get_reusable_system(Store& store, std::string_view id) {
  return store.locked([&](Db& db) {
    return store::query_one(db, "SELECT data FROM reusable_systems WHERE id = ?1", {id}, read_data<ReusableSystem>);
  });
}

Result<std::vector<ReusableSystem>> list_reusable_systems(Store& store) {
  return store.locked([&](Db& db) {
    return store::query_listing(db, {"the system library", 1}, "SELECT data, id FROM reusable_systems ORDER BY name", {},
                                read_data<ReusableSystem>);
  });
}

Result<void> delete_reusable_system(Store& store, std::string_view id) {
  // Since the project_systems rows stay, list_project_systems can return a system_id that has no
  // library row, and its callers have to expect that.
  return store.locked([&](Db& db) { return store::execute(db, "DELETE FROM reusable_systems WHERE id = ?1", {id}); });
}

Result<void> upsert_project_system(Store& store, std::string_view project_id, std::string_view system_id,
                                   std::uint32_t version, IntegrationState state) {
  return store.locked([&](Db& db) {
    const std::string state_text = codec::write_json(state);
    // The time is taken on each call, but the statement uses it only when it inserts a new link.
    const std::string now = util::now_rfc3339();
    return store::execute(db, kUpsertProjectSystem,
                          {project_id, system_id, store::number(version), state_text, now});
  });
}

Result<std::vector<ProjectSystem>> list_project_systems(Store& store, std::string_view project_id) {
  return store.locked([&](Db& db) {
    return store::query_listing(db, {"the project's systems", 0}, kProjectSystems, {project_id}, read_project_system);
  });
}

}  // namespace zelvador::library
