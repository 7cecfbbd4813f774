// The game_plans table, one row per plan version, through the store's lock
// and its statement helpers.
#include "plan/store.hpp"

#include "store/statement.hpp"
#include "store/store.hpp"

namespace zelvador::gameplan {

using store::Db;
using store::read_data;

namespace {

constexpr std::string_view kUpsertPlan =
    "INSERT INTO game_plans (id, project_id, version, created_at, updated_at, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "                 ON CONFLICT(project_id, version) DO UPDATE SET\n"
    "                 updated_at = excluded.updated_at, data = excluded.data";

}  // namespace

Result<void> upsert_game_plan(Store& store, const GamePlan& p) {
  return store.locked([&](Db& db) {
    const std::string json = codec::write_json(p);
    return store::execute(db, kUpsertPlan,
                          {p.id, p.project_id, store::number(p.version), p.created_at, p.updated_at, json});
  });
}

Result<std::optional<GamePlan>> latest_game_plan(Store& store, std::string_view project_id) {
  return store.locked([&](Db& db) {
    return store::query_one(db, "SELECT data FROM game_plans WHERE project_id = ?1 ORDER BY version DESC LIMIT 1",
                            {project_id}, read_data<GamePlan>);
  });
}

Result<std::vector<GamePlan>> list_game_plans(Store& store, std::string_view project_id) {
  return store.locked([&](Db& db) {
    return store::query(db, "SELECT data FROM game_plans WHERE project_id = ?1 ORDER BY version DESC", {project_id},
                        read_data<GamePlan>);
  });
}

}  // namespace zelvador::gameplan
