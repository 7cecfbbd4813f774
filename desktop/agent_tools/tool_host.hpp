// The desktop's own agent tools on the bridge's MCP server: their eight
// definitions, the dispatch of a call by its exact name to the model or the
// animation workshop, the project a call works on, and the place backup
// before an agent's Studio edit.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"

namespace quorvane {

class AppState;

// The outcome of one desktop tool call; every failure is a reply with `is_error`.
using ToolReply = zelvador::bridge::ToolResult;

// {"name", "description", "inputSchema": {"type": "object", "properties",
// "required" (always present)}}.
nlohmann::json tool_definition(std::string name, std::string description, nlohmann::json properties,
                               const std::vector<std::string>& required);
// The eight definitions, in their fixed order, built anew on each call;
// blender_build's names the major version of the Blender that runs builds
// (no number without one).
std::vector<nlohmann::json> agent_tool_definitions(std::optional<int> major);
// The major version of the Blender a build would run now; none when no
// Blender is found or its version does not start with a number.
std::optional<int> blender_major(AppState& state);

// The window's project when that agent window is open, else the project the
// bridge serves, else none.
std::optional<std::string> project_of_call(AppState& state, const std::optional<std::string>& window_id);
// The agent window whose program made the MCP call on the connection from
// loopback `peer_port` (the caller or one of its parents is the window's
// program): an empty answer when the call comes from no window, or cannot
// be traced; none when the owners could not tell its socket yet.
std::optional<std::optional<std::string>> calling_window(AppState& state, std::uint16_t peer_port);

// The string under `key`, or "" when absent or not a string.
std::string tool_arg_str(const nlohmann::json& arguments, std::string_view key);

class DesktopToolHost final : public zelvador::bridge::ToolHost {
 public:
  explicit DesktopToolHost(AppState& state) : state_(&state) {}
  std::vector<nlohmann::json> list_tools() override;
  std::optional<ToolReply> call_tool(const std::optional<std::string>& caller, const std::string& name,
                                     const nlohmann::json& arguments, std::uint16_t peer_port) override;
  // The automatic place backup; it never refuses the edit it precedes.
  zelvador::bridge::Outcome<> before_studio_write(const std::optional<std::string>& caller,
                                                  const std::string& name) override;

 private:
  AppState* state_;
};

// Builds the tool host and installs it on the state's bridge.
void install_tool_host(AppState& state);

}  // namespace quorvane
