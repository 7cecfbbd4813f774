// Loads the window module beside the executable only when a display is
// there: WebKitGTK and its hundred libraries cost most of a start otherwise.
#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

#include "window.hpp"

namespace quorvane {

std::unique_ptr<MainWindow> create_main_window() {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) return nullptr;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return nullptr;
  const auto module = exe.parent_path() / "quorvane-window.so";
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;  // a build without the window
  using Create = MainWindow* (*)();
  auto create = reinterpret_cast<Create>(::dlsym(handle, "quorvane_create_main_window"));
  return std::unique_ptr<MainWindow>(create ? create() : nullptr);
}

}  // namespace quorvane
