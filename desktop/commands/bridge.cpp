// The Studio bridge's life as the UI steers it: its status, and starting,
// stopping and releasing it for a project. Each answers the bridge status.
#include <mutex>

#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::CoreError;
using zelvador::Result;
namespace bridge = zelvador::bridge;

namespace {

// Starts and releases decide which project the bridge serves: one at a time,
// so a release cannot restart the bridge between another start's steps.
std::mutex serving;

// The settings' Studio auto-connect flag; the settings' load error otherwise.
Result<bool> auto_connect(CommandContext& c) {
  auto settings = c.state->service()->settings().read();
  if (!settings) return zelvador::fail(std::move(settings).error());
  return settings->studio_auto_connect;
}

}  // namespace

void register_bridge_commands(Registry& registry) {
  add_command(registry, "get_roblox_bridge_status",
              [](CommandContext& c) { return reply(Result<bridge::BridgeStatus>(c.state->bridge().status())); });

  add_command(registry, "stop_roblox_bridge",
              [](CommandContext& c) { return reply(Result<bridge::BridgeStatus>(c.state->bridge().stop())); });

  add_command(registry, "start_roblox_bridge", [](CommandContext& c, ProjectArgs a) -> Result<bridge::BridgeStatus> {
    auto project = c.state->service()->projects().open(a.project_id);
    if (!project) return zelvador::fail(std::move(project).error());
    if (project->engine != zelvador::EngineKind::RobloxStudio)
      return zelvador::fail(CoreError::invalid("the Roblox Studio bridge is only available for Roblox projects"));
    std::lock_guard lock(serving);
    auto settings = c.state->service()->settings().read();
    if (!settings) return zelvador::fail(std::move(settings).error());
    auto& b = c.state->bridge();
    (void)b.start(project->id, project->name, bridge::bridge_port(), settings->studio_auto_connect);
    b.set_code_sync(settings->studio_code_sync ? std::optional<std::filesystem::path>(project->root_path)
                                               : std::nullopt);
    return b.status();
  });

  add_command(registry, "release_roblox_bridge", [](CommandContext& c, ProjectArgs a) -> Result<bridge::BridgeStatus> {
    std::lock_guard lock(serving);
    auto& b = c.state->bridge();
    const auto served = b.project_id();
    if (!served || served->empty() || *served != a.project_id) return b.status();
    auto flag = auto_connect(c);
    if (!flag) return zelvador::fail(std::move(flag).error());
    return b.start("", "", bridge::bridge_port(), *flag);
  });
}

}  // namespace quorvane
