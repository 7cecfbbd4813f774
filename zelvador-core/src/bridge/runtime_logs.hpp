// The runtime log: the lines Studio printed during a playtest, as the plugin
// forwarded them, kept per project in a rolling window of `runtime_logs`.
// Each operation holds the store's lock for all of its own statements.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/records.hpp"
#include "error.hpp"

namespace zelvador {
class Store;
}  // namespace zelvador

namespace zelvador::bridge {

// Lines kept per project, and the most one reading answers.
constexpr std::int64_t kRuntimeLogWindow = 500;

// The capture state as the UI reads it.
struct RuntimeCaptureStatus {
  bool capturing = false;
  std::optional<std::string> play_state;  // the session's mode: "edit", "play" or "run"
  bool connected = false;
};
constexpr auto codec_record(codec::Of<RuntimeCaptureStatus>) {
  using namespace codec;
  using R = RuntimeCaptureStatus;
  return record<R>("RuntimeCaptureStatus", required<&R::capturing>("capturing"),
                   optional<&R::play_state>("playState"), required<&R::connected>("connected"));
}

// Lines taken from one Studio session, so that they can go back to it.
struct RuntimeLogBatch {
  std::string session_id;
  std::vector<RuntimeLogLine> lines;
};

class RuntimeLogStore {
 public:
  explicit RuntimeLogStore(Store& store) : store_(store) {}

  // Inserts the lines in order, then keeps only the project's newest `window`
  // rows; answers how many the project keeps. The first failed insert ends
  // the call: the lines before it stay and nothing is trimmed.
  Result<std::int64_t> append_runtime_logs(std::string_view project_id, std::span<const RuntimeLogLine> lines,
                                           std::int64_t window);
  // The project's newest `limit` lines, oldest of them first.
  Result<std::vector<RuntimeLogLine>> list_runtime_logs(std::string_view project_id, std::int64_t limit);
  // Deletes every line of the project; an unknown project is no error.
  Result<void> clear_runtime_logs(std::string_view project_id);

 private:
  Store& store_;
};

}  // namespace zelvador::bridge
