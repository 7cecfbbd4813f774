// Game plans: the versioned plan of a project's game, its records and its
// table operations.
#pragma once

#include "plan/records.hpp"
#include "plan/store.hpp"
