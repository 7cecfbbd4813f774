// The Doctor: findings about a project with their evidence, and the rules a
// project has switched off, with their records and their table operations.
#pragma once

#include "doctor/records.hpp"
#include "doctor/store.hpp"
