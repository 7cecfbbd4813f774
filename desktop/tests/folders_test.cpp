// The page's own folder chooser: what it lists below the home folder, and
// that no path or link takes it out of there.
#include <gtest/gtest.h>

#include "folders.hpp"
#include "support/temp_dir.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const FolderListing& l) {
  std::vector<std::string> out;
  for (const auto& f : l.folders) out.push_back(f.name);
  return out;
}

struct Tree {
  zelvador::test::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path outside = dir.path() / "elsewhere";
  Tree() {
    for (const char* sub : {"Documents/Quorvane/Coins", "beta", "Alpha", ".config", ".git", ".zelvador", "zeta"})
      fs::create_directories(home / sub);
    fs::create_directories(outside / "secret");
    dir.write("home/notes.txt", "not a folder");
    fs::create_directory_symlink(home / "Documents", home / "docs-link");
    fs::create_directory_symlink(outside, home / "out-link");
    fs::create_symlink(home / "notes.txt", home / "file-link");
  }
};

TEST(FolderChooser, ListsFoldersAndInsideLinksOfTheHomeFolder) {
  Tree t;
  auto plain = list_folders(t.home, std::nullopt, false);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(names(*plain), (std::vector<std::string>{"Alpha", "beta", "docs-link", "Documents", "zeta"}));
  EXPECT_EQ(plain->path, fs::canonical(t.home).string());
  EXPECT_FALSE(plain->parent) << "nothing above the home folder";

  // Hidden folders on request; the guard's protected folders never.
  auto hidden = list_folders(t.home, "", true);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(names(*hidden), (std::vector<std::string>{".config", "Alpha", "beta", "docs-link", "Documents", "zeta"}));

  auto deeper = list_folders(t.home, (t.home / "docs-link" / "Quorvane").string(), false);
  ASSERT_TRUE(deeper) << deeper.error().message();
  EXPECT_EQ(names(*deeper), (std::vector<std::string>{"Coins"}));
  EXPECT_EQ(deeper->path, fs::canonical(t.home / "Documents/Quorvane").string()) << "shown where it really is";
  EXPECT_EQ(deeper->parent, fs::canonical(t.home / "Documents").string());
}

TEST(FolderChooser, RefusesEveryWayOutOfTheHomeFolder) {
  Tree t;
  const std::string outside_text = "This folder cannot be shown: it is outside your home folder.";
  for (const fs::path& p : {t.outside, t.home / "out-link", t.home / "out-link" / "secret", t.home / ".." / "elsewhere",
                            fs::path("/")}) {
    auto r = list_folders(t.home, p.string(), true);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().message(), outside_text) << p;
  }
  EXPECT_FALSE(list_folders(t.home, "Documents", false)) << "a relative path is refused";
  auto missing = list_folders(t.home, (t.home / "gone").string(), false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind_name(), "not_found");
  EXPECT_FALSE(list_folders(t.home, (t.home / "notes.txt").string(), false)) << "a file is not listed";
}

}  // namespace
}  // namespace quorvane
