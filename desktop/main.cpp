// Process entry of Quorvane: the single-instance guard, the pending data
// wipe, then the application; or the headless command driver.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app.hpp"
#include "single_instance.hpp"
#include "wipe.hpp"

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? argv[1] : "";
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
