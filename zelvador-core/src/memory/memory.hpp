// Memory, the notebook and the blueprint: what the system and the user
// remember across tasks and projects, a project's notes and its one design
// document, with their records and their table operations.
#pragma once

#include "memory/records.hpp"
#include "memory/store.hpp"
