// Process entry of Quorvane: the single-instance guard, the pending data
// wipe, then the application; or the headless command driver.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app.hpp"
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
    "\n"
    "environment:\n"
    "  APPDATA, LOCALAPPDATA      where the data folders go (default: the XDG data and cache folders)\n"
    "  QUORVANE_MULTI_INSTANCE=1  start even when another Quorvane runs\n";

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

  auto guard = quorvane::single_instance_guard();
  if (!guard.proceed) return 0;
  quorvane::run_pending_wipe();
  return quorvane::run_shell(browser, std::move(guard.listener));
}
