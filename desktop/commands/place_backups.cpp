// The place backup commands and the automatic backup before an agent's edit.
#include "commands/place_backups.hpp"

#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "agent_tools/agent_tools.hpp"
#include "agent_window/agent_window.hpp"
#include "bridge/bridge.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "helpers.hpp"
#include "platform/platform.hpp"
#include "projects/projects.hpp"
#include "service.hpp"
#include "state.hpp"
#include "util.hpp"

namespace quorvane {

namespace pb = zelvador::place_backup;
namespace codec = zelvador::codec;
using zelvador::CoreError;
using zelvador::Result;

namespace place_backups {

namespace {

constexpr auto kThrottle = std::chrono::seconds(600);
constexpr std::string_view kNotThisProject =
    "The place open in Roblox Studio is not this project's: open the project's place (or link it) before "
    "restoring a backup.";

// The automatic backups' last attempt per project. The lock is held only
// for the table itself and is never poisoned: nothing in it can throw
// halfway through an update.
struct Throttle {
  std::mutex mutex;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> last;
  MonotonicClock clock;
  std::chrono::milliseconds limit{std::chrono::seconds(120)};
};
Throttle& throttle() {
  static Throttle t;
  return t;
}

// Records the attempt when the project's last one is 600 s old (or the clock
// went back); false when this one is to be skipped.
bool claim_attempt(const std::string& project_id) {
  Throttle& t = throttle();
  std::lock_guard lock(t.mutex);
  const auto now = t.clock ? t.clock() : std::chrono::steady_clock::now();
  if (auto it = t.last.find(project_id); it != t.last.end())
    if (now >= it->second && now - it->second < kThrottle) return false;
  t.last[project_id] = now;
  return true;
}

std::chrono::milliseconds backup_limit() {
  Throttle& t = throttle();
  std::lock_guard lock(t.mutex);
  return t.limit;
}

std::string encode_piece(std::string_view bytes) { return base64_encode(bytes); }

}  // namespace

std::filesystem::path folder(const AppState& state) {
  return state.data_dir() / "place-backups";
}

std::vector<pb::PlaceBackup> list(const AppState& state, const std::string& project_id) {
  return pb::list(folder(state), project_id);
}

Result<void> open_folder(AppState& state, const std::string& project_id) {
  auto dir = pb::dir(folder(state), project_id);
  if (!dir) return zelvador::fail(dir.error());
  // A well-formed id of no project would make, and show, a folder of that name.
  if (auto project = zelvador::projects::get_project(state.service()->store(), project_id); !project)
    return zelvador::fail(std::move(project).error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return zelvador::fail(CoreError::io(ec));
  desktop_launcher()->open_url(dir->string());
  return {};
}

Result<pb::PlaceBackup> take(AppState& state, const std::string& project_id, std::string_view reason) {
  return pb::take_snapshot(pb::checked_calls(state.bridge()), folder(state), project_id, reason);
}

Result<pb::PlaceBackup> snapshot(AppState& state, const std::string& project_id, std::string_view reason) {
  return pb::take_snapshot(pb::plain_calls(state.bridge()), folder(state), project_id, reason);
}

void backup_before_change(AppState& state, const std::optional<std::string>& caller) {
  const auto project = project_of_call(state, caller);
  if (!project) return;
  if (!claim_attempt(*project)) return;

  // The snapshot runs on its own thread so that the wait can end at the
  // limit; one that is cut off stores nothing.
  struct Run {
    std::atomic<bool> cut_off{false};
    std::promise<Result<pb::PlaceBackup>> done;
  };
  auto run = std::make_shared<Run>();
  auto outcome = run->done.get_future();
  // A snapshot cut off may still be waiting on Studio when the shell goes.
  std::thread([run, bridge = state.shared_bridge(), project = *project, base = folder(state)] {
    auto calls = pb::plain_calls(*bridge);
    run->done.set_value(pb::take_snapshot(calls, base, project, pb::kReasonAiChange,
                                          [&run] { return !run->cut_off.load(); }));
  }).detach();

  nlohmann::ordered_json payload{{"projectId", *project}};
  if (outcome.wait_for(backup_limit()) != std::future_status::ready) {
    run->cut_off = true;
    payload["error"] = "Studio took too long to copy the place.";
  } else if (auto backup = outcome.get()) {
    payload["backup"] = codec::to_value(*backup);
  } else {
    payload["error"] = backup.error().message();
  }
  state.emit_event("place-backup", payload);
}

void install_backup_hook(AppState& state) {
  state.bridge().set_before_change(
      [&state](const std::optional<std::string>& caller) { backup_before_change(state, caller); });
}

void set_test_clock(MonotonicClock clock, std::chrono::milliseconds limit) {
  Throttle& t = throttle();
  std::lock_guard lock(t.mutex);
  t.clock = std::move(clock);
  t.limit = limit;
}

Result<std::string> restore(AppState& state, const std::string& project_id, const std::string& backup_id) {
  auto backup = pb::read(folder(state), project_id, backup_id);
  if (!backup) return zelvador::fail(backup.error());
  auto& bridge = state.bridge();
  if (!bridge.session_matches(project_id)) return zelvador::fail(CoreError::invalid(std::string(kNotThisProject)));
  // A backup of another place must not go into this one.
  if (const auto status = bridge.status(); status.studio && backup->backup.place_id != 0 &&
                                           status.studio->place_id > 0 &&
                                           std::uint64_t(status.studio->place_id) != backup->backup.place_id)
    return zelvador::fail(CoreError::invalid(std::string(kNotThisProject)));
  // The copy taken first must not prune away the one being restored.
  auto before = pb::take_snapshot(pb::checked_calls(bridge), folder(state), project_id, pb::kReasonBeforeRestore,
                                  {}, backup->backup.id);
  if (!before) return zelvador::fail(before.error());
  return pb::send_restore(pb::checked_calls(bridge), *backup, encode_piece);
}

}  // namespace place_backups

namespace {

struct RestoreArgs {
  std::string project_id;
  std::string backup_id;
};
constexpr auto codec_record(codec::Of<RestoreArgs>) {
  using namespace codec;
  return record<RestoreArgs>("RestoreArgs", required<&RestoreArgs::project_id>("projectId"),
                             required<&RestoreArgs::backup_id>("backupId"));
}

}  // namespace

void register_place_backup_commands(Registry& registry) {
  add_command(registry, "list_place_backups", [](CommandContext& c, ProjectArgs a) {
    return Result<std::vector<pb::PlaceBackup>>(place_backups::list(*c.state, a.project_id));
  });
  add_command(registry, "open_place_backups_folder", [](CommandContext& c, ProjectArgs a) {
    return place_backups::open_folder(*c.state, a.project_id);
  });
  add_command(registry, "take_place_backup", [](CommandContext& c, ProjectArgs a) -> Result<pb::PlaceBackup> {
    if (auto project = zelvador::projects::get_project(store(c), a.project_id); !project)
      return zelvador::fail(project.error());
    return place_backups::take(*c.state, a.project_id, pb::kReasonByYou);
  });
  add_command(registry, "restore_place_backup", [](CommandContext& c, RestoreArgs a) {
    return place_backups::restore(*c.state, a.project_id, a.backup_id);
  });
}

}  // namespace quorvane
