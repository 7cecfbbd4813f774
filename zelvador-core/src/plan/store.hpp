// The table operations of game plans: one row of the game_plans table per
// (project, version), the row's id always the plan's own. Each operation is
// one hold of the store's lock.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "plan/records.hpp"

namespace zelvador {
class Store;
}  // namespace zelvador

namespace zelvador::gameplan {

// Inserts the plan version, or rewrites that version's data and update time.
// `Db` when the id already belongs to another version.
Result<void> upsert_game_plan(Store& store, const GamePlan& plan);
// Inserts a version that is not stored yet; `Db` when (project, version) or
// the id is taken, so that no stored version is replaced.
Result<void> insert_game_plan(Store& store, const GamePlan& plan);
// Stores a generated plan as the project's next version, numbered and
// inserted in one transaction so that two generations at once get versions n
// and n + 1: version 1 on the project's first plan, else the highest stored
// version + 1 keeping that version's `createdAt`. Returns the plan as stored.
Result<GamePlan> insert_next_game_plan(Store& store, GamePlan plan);
// The project's highest plan version, or nothing when it has none.
Result<std::optional<GamePlan>> latest_game_plan(Store& store, std::string_view project_id);
// Every plan version of the project, highest first.
Result<std::vector<GamePlan>> list_game_plans(Store& store, std::string_view project_id);

// Saves an edited plan with `updatedAt` set to `now`, in one hold of the lock.
// As a new version it gets `new_id()` and the number after the project's
// highest stored version, and is inserted. Otherwise it rewrites the latest
// version (same id) or, when its number is above every stored one, is
// inserted; an older version, or the latest under another id, is Invalid.
Result<GamePlan> save_game_plan(Store& store, GamePlan plan, bool as_new_version, std::string now,
                                const std::function<std::string()>& new_id);

}  // namespace zelvador::gameplan
