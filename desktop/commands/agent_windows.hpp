// What the agent window commands send on a window's channel.
#pragma once

#include "agent_window/agent_window.hpp"
#include "dispatcher.hpp"

namespace quorvane {

// One event of a window, written straight into the page's channel frame;
// an output's text is written on the transport's thread.
void send_window_event(const Channel& channel, zelvador::agent_window::AgentWindowEvent event);

}  // namespace quorvane
