// A lexicon verb by its kind, as the planner's tests write them.
#pragma once

#include "plan/plan.hpp"

namespace zelvador::plan_test {

inline gameplan::Verb verb(gameplan::Verb::Kind k) { return gameplan::Verb{k, {}}; }

}  // namespace zelvador::plan_test
