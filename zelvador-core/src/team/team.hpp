// Agent teams: the records of a project's team and its state file, the
// coordinator's operations, the registry of the open projects' teams, and
// team::Teams, the operations the commands call.
#pragma once

#include "team/coordinator.hpp"
#include "team/integration.hpp"
#include "team/lead.hpp"
#include "team/prompt.hpp"
#include "team/quality.hpp"
#include "team/recording.hpp"
#include "team/records.hpp"
#include "team/registry.hpp"
#include "team/teams.hpp"
