// The table operations of game plans: one row of the game_plans table per
// (project, version); a version saved again keeps its row's id and creation
// time. Each operation is one hold of the store's lock.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "plan/records.hpp"

namespace zelvador {
class Store;
}  // namespace zelvador

namespace zelvador::gameplan {

// Inserts the plan version, or updates that version's data. `Db` when the
// id already belongs to another version.
Result<void> upsert_game_plan(Store& store, const GamePlan& plan);
// The project's highest plan version, or nothing when it has none.
Result<std::optional<GamePlan>> latest_game_plan(Store& store, std::string_view project_id);
// Every plan version of the project, highest first.
Result<std::vector<GamePlan>> list_game_plans(Store& store, std::string_view project_id);

}  // namespace zelvador::gameplan
