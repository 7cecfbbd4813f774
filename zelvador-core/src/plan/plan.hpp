// Game plans: the versioned plan of a project's game, its records, the verb
// lexicon and the plan's table operations.
#pragma once

#include "plan/concept.hpp"
#include "plan/parts.hpp"
#include "plan/planning.hpp"
#include "plan/records.hpp"
#include "plan/store.hpp"
#include "plan/verb.hpp"
