// Commands run through the real dispatcher and registry, in this process, on
// a core service opened on a fresh data folder with an in-memory credential
// store and a quiet machine reading; links and folders go to a recording
// launcher.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app.hpp"
#include "core_link.hpp"
#include "dispatcher.hpp"
#include "platform/platform.hpp"
#include "service.hpp"
#include "state.hpp"
#include "support/quiet_machine.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quorvane::test {

using zelvador::test::ScopedEnv;

struct CommandTest : ::testing::Test {
  zelvador::test::TempDir dir;
  std::shared_ptr<zelvador::platform::MemorySecretStore> secrets =
      std::make_shared<zelvador::platform::MemorySecretStore>();
  std::shared_ptr<zelvador::platform::RecordingLauncher> launcher =
      std::make_shared<zelvador::platform::RecordingLauncher>();
  std::shared_ptr<Registry> registry = build_registry();
  std::unique_ptr<AppState> state;

  CommandTest() { set_desktop_launcher(launcher); }
  ~CommandTest() override { set_desktop_launcher(zelvador::platform::make_system_launcher()); }

  // Opens the service; call it after the endpoints a test needs are in place.
  // It reads a quiet machine unless the test gives another probe, so that
  // admission does not follow this machine's load.
  void open(std::unique_ptr<zelvador::platform::SystemProbe> probe = zelvador::test::quiet_machine()) {
    auto service = zelvador::Service::open(data_dir(), secrets, std::move(probe));
    ASSERT_TRUE(service) << service.error().debug();
    state = std::make_unique<AppState>(std::move(*service), data_dir() / "graph", data_dir());
  }
  std::filesystem::path data_dir() const { return dir.path() / "data"; }
  zelvador::Service& service() { return *state->service(); }

  // One call, answered on this thread.
  Answer call(const std::string& name, Json args = Json::object()) { return call_in(*state, name, std::move(args)); }
  // One call from a page (its connection's sink) to the shell of one run.
  Answer call_in(AppState& run, const std::string& name, Json args = Json::object(),
                 std::shared_ptr<ChannelSink> page = nullptr) {
    Dispatcher d(registry, &run, [](std::function<void()> fn) { fn(); });
    std::promise<Answer> p;
    CommandCall c;
    c.name = name;
    c.args = std::move(args);
    c.channels = std::move(page);
    d.dispatch(std::move(c), [&](Answer a) { p.set_value(std::move(a)); });
    return p.get_future().get();
  }
  // Creates a Roblox Studio project of that name in a folder of the test;
  // its id.
  std::string create_roblox_project(const std::string& name) {
    const Answer a = call("create_project", {{"input", {{"name", name},
                                                         {"rootPath", (dir.path() / name).string()},
                                                         {"engine", "roblox_studio"},
                                                         {"target", "pc"}}}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.ok ? a.value["id"].get<std::string>() : std::string();
  }
  // The error {kind, message} of a call that must fail, as compact JSON.
  std::string error_of(const std::string& name, Json args = Json::object()) {
    const Answer a = call(name, std::move(args));
    EXPECT_FALSE(a.ok) << name << " " << a.value.dump();
    return a.value.dump();
  }
};

}  // namespace quorvane::test
