// The pending data wipe at start-up.
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "support/temp_dir.hpp"
#include "process.hpp"
#include "wipe.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

TEST(Wipe, AMarkerFileEmptiesTheRoamingFolderAndRemovesTheLocalOne) {
  zelvador::test::DataFolder data;
  const fs::path roaming = data.app();
  const fs::path local = data.local() / "app.zelvador.desktop";
  zelvador::test::TempDir scratch;
  scratch.write("keep.txt", "outside");
  fs::create_directories(roaming / "snapshots" / "deep");
  std::ofstream(roaming / "snapshots" / "deep" / "a.bin") << "x";
  std::ofstream(roaming / "zelvador.db") << "db";
  fs::create_directory_symlink(scratch.path(), roaming / "link-to-outside");
  std::ofstream(roaming / ".delete-all-data") << "2026-01-01T00:00:00.000Z";
  fs::create_directories(local / "cache");

  EXPECT_TRUE(run_pending_wipe());
  EXPECT_TRUE(fs::is_directory(roaming));
  EXPECT_TRUE(fs::is_empty(roaming));
  EXPECT_FALSE(fs::exists(local));
  EXPECT_TRUE(fs::exists(scratch.path() / "keep.txt")) << "a link is removed, not followed";
  EXPECT_FALSE(run_pending_wipe()) << "the marker went with the rest";
}

// Run by root, the managed Blender's files sit outside the data folder:
// the versions its runtimes link to go, nothing else there.
TEST(Wipe, TheManagedBlenderKeptOutsideGoesToo) {
  zelvador::test::TempDir dir;
  const fs::path data = dir.path() / "data";
  const fs::path shared = dir.path() / "shared";
  dir.write("shared/4.5/blender", "x");
  dir.write("shared/4.4/blender", "another data folder's");
  dir.write("elsewhere/4.3/keep", "x");
  const fs::path runtimes = zelvador::blender::install::runtimes_dir(data);
  fs::create_directories(runtimes);
  fs::create_directory_symlink(shared / "4.5", runtimes / "4.5");
  fs::create_directory_symlink(dir.path() / "elsewhere" / "4.3", runtimes / "4.3");
  std::ofstream(data / ".delete-all-data") << "";
  EXPECT_TRUE(check_delete_all_data(data, shared));
  EXPECT_TRUE(fs::is_empty(data));
  EXPECT_FALSE(fs::exists(shared / "4.5"));
  EXPECT_TRUE(fs::exists(shared / "4.4" / "blender"));
  EXPECT_TRUE(fs::exists(dir.path() / "elsewhere" / "4.3" / "keep"));
}

TEST(Wipe, NothingHappensWithoutAMarkerFile) {
  struct Case {
    const char* name;
    bool marker_is_dir;
    bool marker;
  };
  for (const Case c : {Case{"no marker", false, false}, Case{"a folder named like the marker", true, true}}) {
    zelvador::test::DataFolder data;
    fs::create_directories(data.app());
    std::ofstream(data.app() / "zelvador.db") << "db";
    if (c.marker && c.marker_is_dir) fs::create_directories(data.app() / ".delete-all-data");
    fs::create_directories(data.local() / "app.zelvador.desktop");
    EXPECT_FALSE(run_pending_wipe()) << c.name;
    EXPECT_TRUE(fs::exists(data.app() / "zelvador.db")) << c.name;
    EXPECT_TRUE(fs::exists(data.local() / "app.zelvador.desktop")) << c.name;
  }
}

TEST(Wipe, AFileThatCannotBeRemovedStaysAndTheRestGoes) {
  if (::geteuid() == 0) GTEST_SKIP() << "root removes anything";
  zelvador::test::TempDir dir;
  const fs::path locked = dir.path() / "locked";
  fs::create_directories(locked);
  std::ofstream(locked / "stays") << "x";
  std::ofstream(dir.path() / "goes") << "x";
  std::ofstream(dir.path() / ".delete-all-data") << "";
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_TRUE(check_delete_all_data(dir.path()));
  fs::permissions(locked, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(locked / "stays"));
  EXPECT_FALSE(fs::exists(dir.path() / "goes"));
  EXPECT_FALSE(fs::exists(dir.path() / ".delete-all-data"));
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(Wipe, TheProgramWipesBeforeItOpensTheCore) {
  zelvador::test::TempDir dir;
  const fs::path roaming = dir.path() / "r" / "app.zelvador.desktop";
  const fs::path local = dir.path() / "l" / "app.zelvador.desktop";
  fs::create_directories(roaming / "projects");
  fs::create_directories(local / "cache");
  std::ofstream(roaming / "old.txt") << "old";
  std::ofstream(roaming / ".delete-all-data") << "";
  auto child = test::spawn_quorvane({"invoke", "app_info", "{}"},
                                    {{"APPDATA", (dir.path() / "r").string()}, {"LOCALAPPDATA", (dir.path() / "l").string()}});
  ASSERT_TRUE(child.wait(std::chrono::seconds(20)).has_value());
  EXPECT_FALSE(fs::exists(roaming / "old.txt"));
  EXPECT_FALSE(fs::exists(roaming / "projects"));
  EXPECT_FALSE(fs::exists(roaming / ".delete-all-data"));
  EXPECT_FALSE(fs::exists(local));
}

struct WipeCommand : test::CommandTest {
  WipeCommand() {
    open();
    EXPECT_TRUE(secrets->set("provider:openai:api-key", "sk-1"));
    EXPECT_TRUE(secrets->set("quorvane-account:token", "t-1"));
  }
  bool keys_gone() {
    return !*secrets->get("provider:openai:api-key") && !*secrets->get("quorvane-account:token");
  }
};

TEST_F(WipeCommand, DeletesTheKeysWritesTheMarkerAndThenAsksTheProgramToExit) {
  std::promise<void> exit_asked;
  state->set_exit_request([&] { exit_asked.set_value(); });
  const Answer a = call("wipe_all_data");
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, nullptr);
  EXPECT_TRUE(keys_gone());
  EXPECT_TRUE(fs::is_regular_file(data_dir() / ".delete-all-data"));
  EXPECT_EQ(exit_asked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  state.reset();
}

TEST_F(WipeCommand, AMarkerThatCannotBeWrittenKeepsTheProgramOpenAndTheKeysDeleted) {
  // A folder where the marker file should go: the write fails as on a read-only folder.
  fs::create_directories(data_dir() / ".delete-all-data");
  bool exit_asked = false;
  state->set_exit_request([&] { exit_asked = true; });
  const std::string error = error_of("wipe_all_data");
  EXPECT_TRUE(error.starts_with(R"({"kind":"io","message":"file system error: )")) << error;
  EXPECT_TRUE(keys_gone());
  // Past the exit delay: a started exit task would have asked by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  state.reset();
  EXPECT_FALSE(exit_asked);
}

}  // namespace
}  // namespace quorvane
