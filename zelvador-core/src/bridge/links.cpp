// What ties the connected place to a project: the project stamp the plugin
// writes into the place, and whether Roblox Studio runs at all.
#include <mutex>

#include "state.hpp"
#include "util.hpp"

namespace zelvador::bridge {

namespace fs = std::filesystem;

Result<void> Bridge::request_project_stamp(const std::string& project_id) {
  std::lock_guard lock(shared_->mutex);
  StudioSession* session = shared_->state.live_session(shared_->now());
  if (!session) return fail(CoreError::invalid("Roblox Studio is not connected"));
  session->stamp_request = StampRequest{util::new_uuid(), project_id};
  session->stamped_marker = project_id;
  return {};
}

std::optional<std::string> Bridge::place_marker() {
  std::lock_guard lock(shared_->mutex);
  StudioSession* session = shared_->state.live_session(shared_->now());
  if (!session) return std::nullopt;
  return session->stamped_marker;
}

bool studio_process_running_in(const fs::path& proc) {
  std::error_code ec;
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The kernel keeps the first 15 bytes of the name, enough for the prefix.
    auto comm = util::read_file(it->path() / "comm");
    if (comm && util::ascii_lower(*comm).starts_with("robloxstudio")) return true;
  }
  return false;
}

bool studio_process_running() {
  static std::mutex mutex;
  static std::optional<std::pair<std::chrono::steady_clock::time_point, bool>> last;
  std::lock_guard lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  if (last && now - last->first < std::chrono::seconds(6)) return last->second;
  last = {now, studio_process_running_in("/proc")};
  return last->second;
}

}  // namespace zelvador::bridge
