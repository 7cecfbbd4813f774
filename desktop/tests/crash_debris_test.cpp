// The real program started over what killed runs leave: the temporary files
// of its atomic writes and its half-written place backups go at start;
// whatever only looks like them stays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "process.hpp"
#include "support/temp_dir.hpp"

namespace quorvane::test {
namespace {

namespace fs = std::filesystem;

TEST(CrashDebris, IsSweptAtStartAndNothingElse) {
  zelvador::test::TempDir dir;
  const auto env = headless_env(dir.path());
  const fs::path data = dir.path() / "r" / "app.zelvador.desktop";
  const fs::path outside = dir.path() / "outside";
  const std::string id = "3c9d2e1f-4a5b-4c6d-8e7f-9a0b1c2d3e4f";
  const std::string temp = ".zelvador-" + id + ".tmp";
  const std::string backup = "20260301-101500-a1b2c3";

  const fs::path swept[] = {
      data / (".session.json" + temp),
      data / "3d" / (".p1.session.json" + temp),
      data / "3d" / (".p1.catalog.json" + temp),
      data / "teams" / (".p1.json" + temp),
      data / "place-backups" / "p1" / (backup + ".partial"),
      data / "place-backups" / "p_2" / (backup + ".partial"),
  };
  const fs::path kept[] = {
      data / "3d" / "p1.session.json",
      data / "3d" / "notes.tmp",
      data / "3d" / "p1" / "assets" / "a1" / (".job.json" + temp),  // below the folders swept
      data / "teams" / ".p1.json.backup-1.tmp",
      data / "teams" / ("p1.json" + temp),
      data / "place-backups" / "p1" / backup / "backup.json",
      data / "place-backups" / "p1" / "mine.partial" / "x",
      data / "place-backups" / "p1" / "20260301-101500-A1B2C3.partial" / "x",
      data / "place-backups" / "p1" / ("20260301-101500-a1b2c4.partial"),  // a file, not a backup folder
      data / "place-backups" / ("p1" + temp),
      outside / (backup + ".partial") / "x",
      outside / (".team.json" + temp),
  };
  for (const auto& p : swept) {
    if (p.filename().string().ends_with(".partial")) {
      fs::create_directories(p);
      std::ofstream(p / "Workspace.rbxm") << std::string(1 << 20, 'w');
    } else {
      fs::create_directories(p.parent_path());
      std::ofstream(p) << "{\"half";
    }
  }
  for (const auto& p : kept) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "kept";
  }
  // Links into another folder are not followed.
  fs::create_directory_symlink(outside, data / "place-backups" / "p3");
  fs::create_directory_symlink(outside, data / "teams" / "linked");
  fs::create_symlink(outside / (".team.json" + temp), data / "teams" / (".p2.json" + temp));

  {
    auto app = spawn_quorvane({"--browser"}, env);
    // The address is printed once the start-up sweep is done.
    ASSERT_TRUE(app.wait_for_output("\n", std::chrono::seconds(30))) << app.read_so_far;
  }
  for (const auto& p : swept) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_symlink(data / "teams" / (".p2.json" + temp)));
  EXPECT_TRUE(fs::exists(outside / (backup + ".partial") / "x"));
}

}  // namespace
}  // namespace quorvane::test
