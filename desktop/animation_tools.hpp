// The animation workshop's three agent tools (animation_guide,
// animation_build, animation_present), reached through the desktop tool host.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tool_host.hpp"

namespace quorvane {

class AppState;

// Runs the animation tool `name` for the calling window; every failure is a
// reply with `is_error`. Blocks for as long as the tool works.
ToolReply handle_animation_tool(AppState& state, const std::optional<std::string>& window_id, const std::string& name,
                                const nlohmann::json& arguments);

}  // namespace quorvane
