// The Studio bridge's life as the UI steers it: its status, and starting,
// stopping and releasing it for a project; the snapshots Studio reported,
// the requests for new ones and the bridge's switches. Each but the getters
// answers the bridge status.
#include <mutex>

#include "commands/bridge.hpp"

#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

zelvador::Result<std::shared_ptr<const zelvador::HeldRoot>> code_sync_folder(const zelvador::Project& project) {
  auto folder = zelvador::projects::project_folder(project);
  if (!folder) return zelvador::fail(std::move(folder).error());
  return std::make_shared<const zelvador::HeldRoot>(std::move(*folder));
}

using zelvador::CoreError;
using zelvador::Result;
namespace bridge = zelvador::bridge;

namespace {

// Starts and releases decide which project the bridge serves: one at a time,
// so a release cannot restart the bridge between another start's steps.
std::mutex serving;

// Serves `project_id`. For the project the running bridge already serves, a
// start only takes the auto-connect flag: it is taken alone, since the status
// a start answers would read the synced project's files for nothing.
void serve(bridge::Bridge& b, const std::string& project_id, const std::string& project_name, bool auto_connect) {
  if (b.project_id() == project_id && b.set_auto_connect(auto_connect)) return;
  (void)b.start(project_id, project_name, bridge::bridge_port(), auto_connect);
}

// The settings' Studio auto-connect flag; the settings' load error otherwise.
Result<bool> auto_connect(CommandContext& c) {
  auto settings = c.state->service()->settings().read();
  if (!settings) return zelvador::fail(std::move(settings).error());
  return settings->studio_auto_connect;
}

struct EnabledArgs {
  bool enabled = false;
};
constexpr auto codec_record(zelvador::codec::Of<EnabledArgs>) {
  using namespace zelvador::codec;
  return record<EnabledArgs>("EnabledArgs", required<&EnabledArgs::enabled>("enabled"));
}

// A kept snapshot, or null.
template <class T>
Result<OJson> snapshot_reply(const std::optional<T>& snapshot) {
  return snapshot ? OJson(zelvador::codec::to_value(*snapshot)) : OJson(nullptr);
}

// The status after a bridge operation, or its refusal as an invalid error.
Result<bridge::BridgeStatus> status_after(bridge::Bridge& b, const bridge::Outcome<>& done) {
  if (!done) return zelvador::fail(CoreError::invalid(done.error()));
  return b.status();
}

// The snapshot getters, the requests for new ones and the switches.
void register_bridge_studio_commands(Registry& registry) {
  add_command(registry, "get_studio_hierarchy",
              [](CommandContext& c) { return snapshot_reply(c.state->bridge().hierarchy()); });
  add_command(registry, "get_studio_script_source",
              [](CommandContext& c) { return snapshot_reply(c.state->bridge().script_sources()); });
  add_command(registry, "get_studio_gui",
              [](CommandContext& c) { return snapshot_reply(c.state->bridge().gui_snapshot()); });

  add_command(registry, "request_studio_hierarchy", [](CommandContext& c) {
    auto& b = c.state->bridge();
    return status_after(b, b.request_hierarchy());
  });
  add_command(registry, "request_studio_script_source", [](CommandContext& c) {
    auto& b = c.state->bridge();
    return status_after(b, b.request_script_source());
  });
  add_command(registry, "request_studio_gui", [](CommandContext& c) {
    auto& b = c.state->bridge();
    return status_after(b, b.request_gui());
  });
  add_command(registry, "request_studio_select", [](CommandContext& c, PathsArgs a) {
    auto& b = c.state->bridge();
    return status_after(b, b.request_select(std::move(a.paths)));
  });

  add_command(registry, "set_studio_writes", [](CommandContext& c, EnabledArgs a) {
    auto& b = c.state->bridge();
    return status_after(b, b.set_writes_enabled(a.enabled));
  });
  add_command(registry, "set_studio_auto_connect", [](CommandContext& c, EnabledArgs a) -> Result<bridge::BridgeStatus> {
    auto& settings = c.state->service()->settings();
    auto current = settings.read();
    if (!current) return zelvador::fail(std::move(current).error());
    current->studio_auto_connect = a.enabled;
    if (auto stored = settings.update(*current); !stored) return zelvador::fail(std::move(stored).error());
    // A stopped bridge takes the stored setting on its next start.
    (void)c.state->bridge().set_auto_connect(a.enabled);
    return c.state->bridge().status();
  });
}

}  // namespace

void restart_served_bridge(AppState& state) {
  std::lock_guard lock(serving);
  auto& b = state.bridge();
  const auto served = b.project_id();
  if (!served) return;
  const auto settings = state.service()->settings().read();
  const auto project = state.service()->projects().open(*served);
  serve(b, *served, project ? project->name : "", settings ? settings->studio_auto_connect : true);
}

void register_bridge_commands(Registry& registry) {
  register_bridge_studio_commands(registry);
  add_command(registry, "get_roblox_bridge_status",
              [](CommandContext& c) { return reply(Result<bridge::BridgeStatus>(c.state->bridge().status())); });
  // The Studio panel polls this every few seconds.
  add_quick_command(registry, "get_roblox_bridge_status",
                    [](CommandContext& c) -> std::optional<Result<bridge::BridgeStatus>> {
                      auto status = c.state->bridge().status_now();
                      if (!status) return std::nullopt;
                      return Result<bridge::BridgeStatus>(std::move(*status));
                    });

  add_command(registry, "stop_roblox_bridge",
              [](CommandContext& c) { return reply(Result<bridge::BridgeStatus>(c.state->bridge().stop())); });

  add_command(registry, "start_roblox_bridge", [](CommandContext& c, ProjectArgs a) -> Result<bridge::BridgeStatus> {
    auto project = c.state->service()->projects().open(a.project_id);
    if (!project) return zelvador::fail(std::move(project).error());
    if (project->engine != zelvador::EngineKind::RobloxStudio)
      return zelvador::fail(CoreError::invalid("the Roblox Studio bridge is only available for Roblox projects"));
    auto& b = c.state->bridge();
    {
      std::lock_guard lock(serving);
      auto settings = c.state->service()->settings().read();
      if (!settings) return zelvador::fail(std::move(settings).error());
      serve(b, project->id, project->name, settings->studio_auto_connect);
      std::shared_ptr<const zelvador::HeldRoot> folder;
      if (settings->studio_code_sync) {
        auto held = code_sync_folder(*project);
        if (!held) return zelvador::fail(std::move(held).error());
        folder = std::move(*held);
      }
      b.set_code_sync(std::move(folder));
    }
    // Counting what code sync leaves out reads the project's files: no
    // other start or release waits for it.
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
