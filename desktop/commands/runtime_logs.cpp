// The runtime log of a playtest: switching Studio's Output capture on and
// off, its state, and the project's captured lines, which a reading moves
// from the bridge into the store.
#include <algorithm>

#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::Result;
namespace bridge = zelvador::bridge;

namespace {

struct CaptureArgs {
  bool capture = false;
};
constexpr auto codec_record(zelvador::codec::Of<CaptureArgs>) {
  using namespace zelvador::codec;
  return record<CaptureArgs>("CaptureArgs", required<&CaptureArgs::capture>("capture"));
}

// Moves the lines waiting on the bridge for the project into its rows, then
// answers the newest of them first. Lines the store refused go back to the
// bridge, so the next reading stores them.
Result<std::vector<bridge::RuntimeLogLine>> read_runtime_logs(bridge::Bridge& b, zelvador::Store& store,
                                                             const std::string& project_id) {
  bridge::RuntimeLogStore logs(store);
  auto taken = b.take_runtime_logs(project_id);
  if (!taken.lines.empty()) {
    if (auto appended = logs.append_runtime_logs(project_id, taken.lines, bridge::kRuntimeLogWindow); !appended) {
      b.restore_runtime_logs(std::move(taken));
      return zelvador::fail(std::move(appended).error());
    }
  }
  auto lines = logs.list_runtime_logs(project_id, bridge::kRuntimeLogWindow);
  if (lines) std::ranges::reverse(*lines);
  return lines;
}

}  // namespace

void register_runtime_log_commands(Registry& registry) {
  add_command(registry, "set_runtime_capture", [](CommandContext& c, CaptureArgs a) -> Result<bool> {
    auto& b = c.state->bridge();
    b.set_runtime_capture(a.capture);
    return b.runtime_capture();
  });

  add_command(registry, "runtime_capture_status", [](CommandContext& c) -> Result<bridge::RuntimeCaptureStatus> {
    auto& b = c.state->bridge();
    bridge::RuntimeCaptureStatus status;
    status.capturing = b.runtime_capture();
    status.play_state = b.studio_mode();
    status.connected = b.status().state == bridge::BridgeConnectionState::connected;
    return status;
  });

  add_command(registry, "runtime_logs", [](CommandContext& c, ProjectArgs a) {
    return read_runtime_logs(c.state->bridge(), c.state->service()->store(), a.project_id);
  });

  add_command(registry, "clear_runtime_logs", [](CommandContext& c, ProjectArgs a) {
    return bridge::RuntimeLogStore(c.state->service()->store()).clear_runtime_logs(a.project_id);
  });
}

}  // namespace quorvane
