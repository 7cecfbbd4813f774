// The fake `rojo` of fake_tools/ on a private PATH, with a private home, a
// plugins folder under a temporary LOCALAPPDATA and a serve port of the
// test's own (QUORVANE_ROJO_PORT), so tests can run side by side.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/fake_studio_plugin.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace zelvador::test {

inline const std::filesystem::path kFakeRojo =
    std::filesystem::path(ZV_TEST_SUPPORT_DIR) / "fake_tools" / "rojo";

// A port nobody listens on right now, below the system's outgoing ports:
// one the kernel picked would be among those another test's flood of
// connections takes between this look and Rojo's own bind.
inline std::uint16_t free_port() { return free_port_range(1); }

struct FakeRojoEnv {
  TempDir dir;
  ScopedEnv env;
  std::uint16_t port = free_port();

  explicit FakeRojoEnv(bool installed = true) {
    std::filesystem::create_directories(bin());
    std::filesystem::create_directories(home());
    if (installed) install_into(bin());
    env.set("PATH", bin().string());
    env.set("HOME", home().string());
    env.set("LOCALAPPDATA", (dir.path() / "local").string());
    env.set("QUORVANE_ROJO_PORT", std::to_string(port));
    env.set("FAKE_ROJO_LOG", log_file().string());
    for (auto name : {"FAKE_ROJO_VERSION", "FAKE_ROJO_FAIL", "FAKE_ROJO_STDERR", "FAKE_ROJO_LINES", "FAKE_ROJO_EXIT",
                      "FAKE_ROJO_MSGPACK", "FAKE_ROJO_CHILD_PID", "WINEPREFIX", "XDG_DATA_HOME"})
      env.unset(name);
  }
  std::filesystem::path bin() const { return dir.path() / "bin"; }
  std::filesystem::path home() const { return dir.path() / "home"; }
  std::filesystem::path data() const { return dir.path() / "data"; }
  std::filesystem::path plugins() const { return dir.path() / "local" / "Roblox" / "Plugins"; }
  std::filesystem::path log_file() const { return dir.path() / "rojo.log"; }
  static void install_into(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(kFakeRojo, folder / "rojo", std::filesystem::copy_options::overwrite_existing);
  }
  // A Roblox project folder with a default.project.json named `name`.
  std::filesystem::path project(const std::string& folder, const std::string& name) const {
    return dir.write(folder + "/default.project.json",
                     "{\"name\": \"" + name + "\", \"tree\": {\"$className\": \"DataModel\"}}")
        .parent_path();
  }
};

// Polls `done` every 50 ms for up to `limit`.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace zelvador::test
