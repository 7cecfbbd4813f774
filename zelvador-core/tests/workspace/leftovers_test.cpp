// What killed creations leave in a project folder goes, and nothing else:
// the temporary files of atomic writes by their exact names, never through
// a link, never a file written since the start; a creation's files only
// while they hold its text.
#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <fstream>

#include <fmt/format.h>

#include "support/older_kernel.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"
#include "workspace/beneath.hpp"
#include "workspace/workspace.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::system_clock;

constexpr std::string_view kTemp = ".zelvador-3c9d2e1f-4a5b-4c6d-8e7f-9a0b1c2d3e4f.tmp";

void put(const fs::path& p, std::string_view text = "half") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(WriteLeftovers, TemporaryFilesGoByTheirExactNamesAndNothingElse) {
  test::TempDir dir;
  const fs::path root = dir.path() / "game";
  const fs::path outside = dir.path() / "outside";
  const std::string t(kTemp);
  const std::vector<fs::path> swept = {root / "src" / (".Main.luau" + t), root / "src" / (".Other.luau" + t)};
  const std::vector<fs::path> kept = {
      root / "src" / ("Main.luau" + t),
      root / "src" / ".Main.luau.zelvador-3C9D2E1F-4A5B-4C6D-8E7F-9A0B1C2D3E4F.tmp",
      root / "src" / ".zelvador-3c9d2e1f-4a5b-4c6d-8e7f-9a0b1c2d3e4f.tmp",  // no name before the mark
      root / "src" / "a" / (".Two.luau" + t),                                // a folder below
      outside / (".Out.luau" + t),
  };
  for (const auto& p : swept) put(p);
  for (const auto& p : kept) put(p);
  fs::create_directory_symlink(outside, root / "src" / "linked");
  fs::create_symlink(outside / (".Out.luau" + t), root / "src" / (".Link.luau" + t));
  fs::create_directories(root / "src" / (".Folder.luau" + t));
  const auto held = HeldFolder::open(fs::canonical(root));
  ASSERT_TRUE(held);

  // Everything here was written after a start an hour ago: none of it is debris.
  EXPECT_EQ(held->remove_write_temps_in("src", system_clock::now() - hours(1)), 0u);
  for (const auto& p : swept) EXPECT_TRUE(fs::exists(p)) << p;

  EXPECT_EQ(held->remove_write_temps_in("src", system_clock::now() + hours(1)), swept.size());
  for (const auto& p : swept) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_symlink(root / "src" / (".Link.luau" + t)));
  EXPECT_TRUE(fs::is_directory(root / "src" / (".Folder.luau" + t)));

  // Nothing through a link, of a folder or of the root.
  EXPECT_EQ(held->remove_write_temps_in("src/linked", system_clock::now() + hours(1)), 0u);
  fs::create_directory_symlink(root, dir.path() / "link-to-game");
  EXPECT_FALSE(HeldFolder::open(dir.path() / "link-to-game"));
  EXPECT_TRUE(fs::exists(outside / (".Out.luau" + t)));
}

TEST(WriteLeftovers, ACreationsFilesGoOnlyWhileTheyHoldItsText) {
  test::TempDir dir;
  const fs::path root = dir.path() / "game";
  const fs::path outside = dir.path() / "outside";
  put(root / "ours.luau", "ours");
  put(root / "changed.luau", "the user's now");
  put(outside / "f.luau", "ours");
  fs::create_directory_symlink(outside, root / "linked");
  fs::create_symlink(outside / "f.luau", root / "link.luau");
  const std::string ours = util::sha256_hex("ours");
  const auto held = HeldFolder::open(fs::canonical(root));
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->remove_file_if_text("ours.luau", ours));
  EXPECT_FALSE(fs::exists(root / "ours.luau"));
  EXPECT_FALSE(held->remove_file_if_text("changed.luau", ours));
  EXPECT_FALSE(held->remove_file_if_text("missing.luau", ours));
  EXPECT_FALSE(held->remove_file_if_text("linked/f.luau", ours));
  EXPECT_FALSE(held->remove_file_if_text("link.luau", ours));
  EXPECT_TRUE(fs::exists(outside / "f.luau"));
  EXPECT_TRUE(fs::is_symlink(root / "link.luau"));

  fs::create_directories(root / "src" / "empty");
  put(root / "src" / "full" / "f.luau", "x");
  EXPECT_TRUE(held->remove_empty_folder("src/empty"));
  EXPECT_FALSE(held->remove_empty_folder("src/full"));
  EXPECT_FALSE(held->remove_empty_folder("linked"));
  EXPECT_FALSE(fs::exists(root / "src" / "empty"));
  EXPECT_TRUE(fs::exists(root / "src" / "full" / "f.luau"));
  EXPECT_TRUE(fs::is_symlink(root / "linked"));
}

// A folder of the same disk bound inside is another mount: nothing there is
// the folder's, to sweep, to remove or to count as what a record names,
// with openat2 or without it, and whichever way the kernel tells mount ids
// (statx, a file handle, /proc's fdinfo).
TEST(WriteLeftovers, ABindMountInsideIsNotTheFolders) {
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path()) / "game";
  const fs::path elsewhere = fs::canonical(dir.path()) / "elsewhere";
  const std::string t(kTemp);
  put(elsewhere / (".c" + t));
  put(elsewhere / "x.txt", "ours");
  fs::create_directories(elsewhere / "empty");
  fs::create_directories(root / "src" / "bound");
  if (::mount(elsewhere.c_str(), (root / "src" / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "a bind mount needs root: " << std::strerror(errno);
  struct Unmount {
    fs::path at;
    ~Unmount() {
      ::umount2(at.c_str(), MNT_DETACH);
      workspace::use_openat2(true);
      workspace::use_mount_id_ways({});
    }
  } unmount{root / "src" / "bound"};
  const auto held = HeldFolder::open(root);
  ASSERT_TRUE(held);
  const std::set<std::string, std::less<>> files{"src/bound/x.txt", "src/bound/.c" + t};
  const std::set<std::string, std::less<>> folders{"src", "src/bound", "src/bound/empty"};
  // The kernel's ways, then a kernel before 5.8 (no id from statx) and one
  // before 5.6 as well (no openat2), with a file handle or with fdinfo.
  const struct {
    workspace::MountIdWays ways;
    bool openat2;
  } kernels[] = {{{}, true}, {{}, false}, {{false, true, true}, false}, {{false, false, true}, false}};
  for (const auto& [way, openat2] : kernels) {
    SCOPED_TRACE(fmt::format("statx {} handle {} fdinfo {} openat2 {}", way.statx, way.handle, way.fdinfo, openat2));
    workspace::use_mount_id_ways(way);
    workspace::use_openat2(openat2);
    ASSERT_TRUE(held->knows_its_mount());
    EXPECT_EQ(held->remove_write_temps_in("src/bound", system_clock::now() + hours(1)), 0u);
    EXPECT_FALSE(held->holds_own_folder("src/bound"));
    EXPECT_FALSE(held->holds_only(files, folders, 100));
    EXPECT_FALSE(held->remove_file_if_text("src/bound/x.txt", util::sha256_hex("ours")));
    EXPECT_FALSE(held->remove_empty_folder("src/bound/empty"));
    EXPECT_FALSE(held->read_small("src/bound/x.txt"));
  }
  workspace::use_openat2(true);
  workspace::use_mount_id_ways({});
  ASSERT_EQ(::umount2((root / "src" / "bound").c_str(), MNT_DETACH), 0);
  EXPECT_TRUE(fs::exists(elsewhere / (".c" + t)));
  EXPECT_TRUE(fs::exists(elsewhere / "x.txt"));
  EXPECT_TRUE(fs::exists(elsewhere / "empty"));
  // The same folder, no longer bound, is the folder's own.
  EXPECT_TRUE(held->holds_own_folder("src/bound"));
  EXPECT_TRUE(held->holds_only(files, folders, 100));
}


// Where the kernel tells no mount id by any way (and no openat2 keeps a
// path on its mount), a device alone cannot tell a bind mount of the same
// disk from the folder's own: a held folder takes nothing below it for its
// own, and sweeps nothing.
TEST(WriteLeftovers, WithoutAMountIdNothingIsTakenForTheFoldersOwn) {
  test::TempDir dir;
  const fs::path root = fs::canonical(dir.path()) / "game";
  const std::string t(kTemp);
  put(root / (".a" + t));
  put(root / "src" / (".b" + t));
  put(root / "src" / "b", "ours");
  fs::create_directories(root / "src" / "empty");
  const auto held = HeldFolder::open(root);
  ASSERT_TRUE(held);
  const test::OlderKernel older({false, false, false}, false);
  EXPECT_FALSE(held->knows_its_mount());
  EXPECT_EQ(held->remove_write_temps_in("", system_clock::now() + hours(1)), 0u);
  EXPECT_EQ(held->remove_write_temps_in("src", system_clock::now() + hours(1)), 0u);
  EXPECT_FALSE(held->remove_file_if_text("src/b", util::sha256_hex("ours")));
  EXPECT_FALSE(held->remove_empty_folder("src/empty"));
  const std::set<std::string, std::less<>> files{"a", "src/b"}, folders{"src", "src/empty"};
  EXPECT_FALSE(held->holds_only(files, folders, 100));
  EXPECT_TRUE(fs::exists(root / (".a" + t)));
  EXPECT_TRUE(fs::exists(root / "src" / (".b" + t)));
  EXPECT_TRUE(fs::exists(root / "src" / "b"));
  EXPECT_TRUE(fs::exists(root / "src" / "empty"));
  // Told again, the same folder is its own.
  workspace::use_mount_id_ways({false, true, false});
  EXPECT_TRUE(held->holds_only(files, folders, 100));
  EXPECT_EQ(held->remove_write_temps_in("", system_clock::now() + hours(1)) +
                held->remove_write_temps_in("src", system_clock::now() + hours(1)),
            2u);
  EXPECT_TRUE(held->remove_file_if_text("src/b", util::sha256_hex("ours")));
}

}  // namespace
}  // namespace zelvador
