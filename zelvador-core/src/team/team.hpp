// Agent teams: the coordinator of each open project's team, made when the
// team is first used.
#pragma once

#include "team/registry.hpp"
