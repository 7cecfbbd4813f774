// The resource budget of background work: the performance settings the job
// scheduler obeys, under the manager's own lock.
#pragma once

#include "resources/resource_manager.hpp"
