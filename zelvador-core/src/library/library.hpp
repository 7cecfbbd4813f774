// The system library: reusable gameplay systems, machine-wide, and which
// version of each a project has integrated, with their records and their
// table operations.
#pragma once

#include "library/records.hpp"
#include "library/store.hpp"
