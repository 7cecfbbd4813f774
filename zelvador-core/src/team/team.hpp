// Agent teams: the records of a project's team and its state file, the
// coordinator's operations, and the registry of the open projects' teams.
#pragma once

#include "team/coordinator.hpp"
#include "team/integration.hpp"
#include "team/lead.hpp"
#include "team/prompt.hpp"
#include "team/quality.hpp"
#include "team/recording.hpp"
#include "team/records.hpp"
#include "team/registry.hpp"
