// Whether Roblox Studio runs at all, for a place that no plugin reports.
#include <mutex>

#include "bridge/bridge.hpp"
#include "util.hpp"

namespace zelvador::bridge {

namespace fs = std::filesystem;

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
