// Memory, the notebook and the blueprint: what the system and the user
// remember across tasks and projects, a project's notes and its one design
// document, the protected features, with their records, rules, search,
// operations and table operations.
#pragma once

#include "memory/blueprint.hpp"
#include "memory/curator.hpp"
#include "memory/memories.hpp"
#include "memory/notebook.hpp"
#include "memory/protected.hpp"
#include "memory/records.hpp"
#include "memory/rules.hpp"
#include "memory/search.hpp"
#include "memory/store.hpp"
