// The pending data wipe at start-up.
#include <fstream>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quorvane
