// The core's service and store as a command's body reaches them.
#pragma once

#include "dispatcher.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

inline zelvador::Service& core(CommandContext& c) { return *c.state->service(); }
inline zelvador::Store& store(CommandContext& c) { return c.state->service()->store(); }

}  // namespace quorvane
