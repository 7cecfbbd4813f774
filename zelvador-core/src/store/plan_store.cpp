// The store's operations on the game_plans table: one row per plan version.
#include "plan/records.hpp"
#include "store/statement.hpp"
#include "store/store.hpp"

namespace zelvador {

using gameplan::GamePlan;
using store::Db;
using store::read_data;

namespace {

// A second save of the same project and version keeps the row's first id and created_at columns;
// only updated_at and data are replaced.
constexpr std::string_view kUpsertPlan =
    "INSERT INTO game_plans (id, project_id, version, created_at, updated_at, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "                 ON CONFLICT(project_id, version) DO UPDATE SET\n"
    "                 updated_at = excluded.updated_at, data = excluded.data";

}  // namespace

Result<void> Store::upsert_game_plan(const GamePlan& p) {
  return locked([&](Db& db) {
    // The whole plan goes into data, the one column the reads below decode; the other columns
    // serve to find and order rows.
    const std::string json = codec::write_json(p);
    return store::execute(db, kUpsertPlan,
                          {p.id, p.project_id, store::number(p.version), p.created_at, p.updated_at, json});
  });
}

Result<std::optional<GamePlan>> Store::latest_game_plan(std::string_view project_id) {
  return locked([&](Db& db) {
    // The highest version number wins, not the latest save: with versions 1 to 3 stored, saving 2
    // again still yields 3.
    return store::query_one(db, "SELECT data FROM game_plans WHERE project_id = ?1 ORDER BY version DESC LIMIT 1",
                            {project_id}, read_data<GamePlan>);
  });
}

Result<std::vector<GamePlan>> Store::list_game_plans(std::string_view project_id) {
  return locked([&](Db& db) {
    // Same order as latest_game_plan, so the plan it picks comes first here.
    return store::query(db, "SELECT data FROM game_plans WHERE project_id = ?1 ORDER BY version DESC", {project_id},
                        read_data<GamePlan>);
  });
}

}  // namespace zelvador
