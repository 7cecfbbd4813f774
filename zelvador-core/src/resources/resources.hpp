// The resource budget of heavy and user-visible work: the job records, the
// registry file that keeps them across restarts, and the one ResourceManager
// that measures the machine, admits jobs and carries out the job actions.
#pragma once

#include "resources/manager.hpp"
#include "resources/records.hpp"
