// The animation workshop's three agent tools (animation_guide,
// animation_build, animation_present), reached through the desktop tool host.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_tools/tool_host.hpp"
#include "error.hpp"

namespace zelvador::animation_workshop {
struct AnimationDecision;
}

namespace quorvane {

class AppState;
class Registry;

// Runs the animation tool `name` for the calling window; every failure is a
// reply with `is_error`. Blocks for as long as the tool works.
ToolReply handle_animation_tool(AppState& state, const std::optional<std::string>& window_id, const std::string& name,
                                const nlohmann::json& arguments);

// The user's answer to a presented animation, with its note typed into the
// agent's window (a closed window hears nothing).
zelvador::Result<zelvador::animation_workshop::AnimationDecision> decide_animation(
    AppState& state, const std::string& job_id, const std::string& decision, const std::string& feedback,
    const std::vector<std::string>& images);

// pending_animation_proposals, read_animation and decide_animation.
void register_animation_commands(Registry& registry);

}  // namespace quorvane
