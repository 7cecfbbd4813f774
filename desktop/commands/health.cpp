// The support commands: the health report, the diagnostic bundle and its
// export, and opening the data folder on the desktop.
#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "platform/platform.hpp"
#include "production/production.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::Result;
namespace production = zelvador::production;

namespace codec = zelvador::codec;

namespace {

struct BundleArgs {
  production::BundleOptions options;
};
constexpr auto codec_record(codec::Of<BundleArgs>) {
  using namespace codec;
  using R = BundleArgs;
  return record<R>("BundleArgs", required<&R::options>("options"));
}

// What the Studio bridge tells the health checks: whether it listens, and
// whether a Studio session is paired.
struct BridgeFacts {
  bool running = false;
  bool studio_connected = false;
};
BridgeFacts bridge_facts(CommandContext& c) {
  using State = zelvador::bridge::BridgeConnectionState;
  const auto status = c.state->bridge().status();
  return {status.state == State::connecting || status.state == State::connected, status.state == State::connected};
}

// The bundle as the support commands build it: the caller's logs are none.
Result<production::DiagnosticBundle> build_bundle(CommandContext& c, const production::BundleOptions& options) {
  const BridgeFacts bridge = bridge_facts(c);
  return core(c).support().diagnostic_bundle(options, bridge.running, bridge.studio_connected, {});
}

}  // namespace

void register_health_commands(Registry& registry) {
  add_command(registry, "quorvane_health", [](CommandContext& c) {
    const BridgeFacts bridge = bridge_facts(c);
    return reply(Result<production::HealthReport>(core(c).support().health(bridge.running, bridge.studio_connected)));
  });
  add_command(registry, "diagnostic_bundle", [](CommandContext& c, BundleArgs a) {
    return reply(build_bundle(c, a.options));
  });
  add_command(registry, "export_diagnostic_bundle", [](CommandContext& c, BundleArgs a) {
    auto bundle = build_bundle(c, a.options);
    if (!bundle) return reply(Result<std::string>(zelvador::fail(bundle.error())));
    return reply(core(c).support().export_diagnostic_bundle(*bundle));
  });
  add_command(registry, "open_data_folder", [](CommandContext& c) {
    // The probe creates the folder when it is missing, so there is something to open.
    const production::StorageCheck where = production::storage_check(core(c).data_dir());
    desktop_launcher()->open_url(where.path);
    return reply(Result<std::string>(where.path));
  });
}

}  // namespace quorvane
