// Process entry of Quorvane: the single-instance guard, the data folder's
// lock, the pending data wipe, then the application; or the headless command
// driver.
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app.hpp"
#include "paths.hpp"
#include "single_instance.hpp"
#include "wipe.hpp"

namespace {

constexpr const char* kUsage =
    "usage: quorvane [--browser]\n"
    "       quorvane invoke NAME ['JSON-ARGS']\n"
    "       quorvane --version | --help\n"
    "\n"
    "  --browser   serve the app on 127.0.0.1 and print the address to open in a browser,\n"
    "              instead of showing a window (the default when no display is present)\n"
    "  invoke      run one command on the data folder and print its JSON reply\n"
    "              (beside a running Quorvane, only commands that read)\n"
    "\n"
    "environment:\n"
    "  APPDATA, LOCALAPPDATA      where the data folders go (default: the XDG data and cache folders)\n"
    "  QUORVANE_MULTI_INSTANCE=1  start even when another Quorvane runs\n"
    "  QUORVANE_BRIDGE_PORT=N     the Studio bridge's first port, 1024 to 65530 (default 34880)\n"
    "  QUORVANE_ROJO_PORT=N       the port Rojo serves on, 1 to 65535 (default 34872)\n";

// Every page connection costs a descriptor; the default soft limit of 1,024
// is soon reached. Bounded, so that programs started later (Rojo, coding
// agents) do not inherit a limit that makes them slow to close descriptors.
void raise_open_file_limit() {
  constexpr rlim_t kWanted = 16384;
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  const rlim_t target = lim.rlim_max == RLIM_INFINITY ? kWanted : std::min(lim.rlim_max, kWanted);
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < target) {
    lim.rlim_cur = target;
    (void)::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (first == "--version") {
    std::puts("quorvane " QUORVANE_VERSION);
    return 0;
  }
  if (first == "invoke") {
    if (argc < 3 || argc > 4) {
      std::fprintf(stderr, "usage: quorvane invoke NAME ['JSON-ARGS']\n");
      return 2;
    }
    return quorvane::run_invoke(argv[2], argc == 4 ? argv[3] : "");
  }
  bool browser = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--browser") browser = true;

  raise_open_file_limit();
  auto guard = quorvane::single_instance_guard();
  if (!guard.proceed) {
    if (guard.running_address.empty()) std::puts("Quorvane is already running.");
    else std::printf("Quorvane is already running. Open %s\n", guard.running_address.c_str());
    return 0;
  }
  // Whatever became of the exchange, two instances never share a data folder.
  std::optional<quorvane::FolderLock> data_lock;
  if (const auto data = quorvane::data_dir()) {
    auto lock = quorvane::lock_folder(*data);
    if (lock) {
      data_lock.emplace(std::move(*lock));
    } else if (lock.error() == EWOULDBLOCK) {
      std::fprintf(stderr, "Quorvane is already running on %s\n", data->c_str());
      return 0;
    }
  }
  quorvane::run_pending_wipe();
  return quorvane::run_shell(browser, std::move(guard.listener));
}
