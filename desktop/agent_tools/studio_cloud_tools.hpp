// Two model-workshop tools that reach past Blender: a picture of the Studio
// window (optionally framing one instance first) and a Roblox Open Cloud
// request carrying the project's key.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "agent_tools/tool_host.hpp"
#include "platform/platform.hpp"

namespace quorvane {

class AppState;

// studio_screenshot: the Studio window as a PNG; a failed focus only adds a
// note to the text.
ToolReply studio_screenshot(AppState& state, const nlohmann::json& arguments);
// roblox_cloud_request: files, key, path and method checked in that order,
// then one request without following redirects; the status and body (cut
// to 20,000 characters), an error outside 2xx.
ToolReply roblox_cloud_request(AppState& state, const std::optional<std::string>& window_id,
                               const nlohmann::json& arguments);

// Replaces the window capture (tests); none: the display's own. It is
// given the place's name and the processes whose windows may be taken.
using StudioCapture = std::function<std::expected<zelvador::platform::StudioPicture, std::string>(
    const std::optional<std::string>& place, std::span<const int> owners)>;
void set_studio_capture(StudioCapture capture);

}  // namespace quorvane
