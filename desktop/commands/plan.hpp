// What the game plan command files share.
#pragma once

#include <string_view>

#include "error.hpp"
#include "plan/plan.hpp"

namespace zelvador {
class Store;
}  // namespace zelvador

namespace quorvane {

// The project's latest plan version; NotFound "this project has no game plan yet".
zelvador::Result<zelvador::gameplan::GamePlan> latest_plan(zelvador::Store& store, std::string_view project_id);

}  // namespace quorvane
