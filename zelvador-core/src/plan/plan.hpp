// Game plans: the versioned plan of a project's game, its records, the verb
// lexicon, what a model's answer or a change of scope does to a plan, the
// plan context block and the plan's table operations.
#pragma once

#include "plan/concept.hpp"
#include "plan/parts.hpp"
#include "plan/planning.hpp"
#include "plan/records.hpp"
#include "plan/refinement.hpp"
#include "plan/store.hpp"
#include "plan/verb.hpp"
