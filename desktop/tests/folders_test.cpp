// The page's own folder chooser: what it lists of the home folder and of
// any other folder, and what it refuses.
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "folders.hpp"
#include "support/nested.hpp"
#include "support/temp_dir.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const std::vector<FolderEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& f : entries) out.push_back(f.name);
  return out;
}
std::vector<std::string> names(const FolderListing& l) { return names(l.folders); }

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

TEST(FolderChooser, ListsTheHomeFolderAndItsLinksWhereTheyLead) {
  Tree t;
  auto plain = list_folders(t.home, std::nullopt, false);
  ASSERT_TRUE(plain) << plain.error().message();
  EXPECT_EQ(names(*plain), (std::vector<std::string>{"Alpha", "beta", "docs-link", "Documents", "out-link", "zeta"}));
  EXPECT_EQ(plain->path, fs::canonical(t.home).string());
  EXPECT_EQ(plain->parent, fs::canonical(t.dir.path()).string()) << "the home folder has a parent";

  // Hidden folders on request; the guard's protected folders never.
  auto hidden = list_folders(t.home, "", true);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(names(*hidden),
            (std::vector<std::string>{".config", "Alpha", "beta", "docs-link", "Documents", "out-link", "zeta"}));

  auto deeper = list_folders(t.home, (t.home / "docs-link" / "Quorvane").string(), false);
  ASSERT_TRUE(deeper) << deeper.error().message();
  EXPECT_EQ(names(*deeper), (std::vector<std::string>{"Coins"}));
  EXPECT_EQ(deeper->path, fs::canonical(t.home / "Documents/Quorvane").string()) << "shown where it really is";
  EXPECT_EQ(deeper->parent, fs::canonical(t.home / "Documents").string());
}

// A name that is not UTF-8 is left out and given for the log: an altered
// one would name no folder, and the listing's other entries stay.
TEST(FolderChooser, LeavesOutANameThatIsNotUtf8) {
  Tree t;
  fs::create_directories(t.home / "odd\xFF");
  fs::create_directories(t.home / "\xEF\xBF\xBD");
  t.dir.write("home/scene\xC3.blend", "");
  t.dir.write("home/model.blend", "");
  auto listed = list_folders(t.home, std::nullopt, false, nullptr, std::vector<std::string>{"blend"});
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(names(*listed),
            (std::vector<std::string>{"Alpha", "beta", "docs-link", "Documents", "out-link", "zeta", "\xEF\xBF\xBD"}));
  EXPECT_EQ(names(listed->files), std::vector<std::string>{"model.blend"});
  std::ranges::sort(listed->not_utf8);
  EXPECT_EQ(listed->not_utf8, (std::vector<std::string>{"odd\xFF", "scene\xC3.blend"}));
}

TEST(FolderChooser, WalksAnyFolderUpToTheRoot) {
  Tree t;
  // Outside the home folder, straight or through a link, and with "..".
  for (const fs::path& p : {t.outside, t.home / "out-link", t.home / ".." / "elsewhere"}) {
    auto r = list_folders(t.home, p.string(), true);
    ASSERT_TRUE(r) << p << ": " << r.error().message();
    EXPECT_EQ(r->path, fs::canonical(t.outside).string()) << p;
    EXPECT_EQ(names(*r), (std::vector<std::string>{"secret"})) << p;
  }
  auto root = list_folders(t.home, "/", false);
  ASSERT_TRUE(root) << root.error().message();
  EXPECT_EQ(root->path, "/");
  EXPECT_FALSE(root->parent) << "nothing above /";
  const auto top = names(*root);
  EXPECT_NE(std::ranges::find(top, "tmp"), top.end()) << "/ is listed";
  EXPECT_EQ(root->home, fs::canonical(t.home).string());
}

// Links into a folder nested 1,980 deep (a path of about 4,000 bytes) are
// folders like any other, and the folder they lead to is shown where it is;
// a chain of more links than the system follows is none.
TEST(FolderChooser, ListsLinksIntoAVeryDeepFolder) {
  Tree t;
  const std::string down = zelvador::test::nest_folders(t.home / "game/.deep", 1980);
  ASSERT_FALSE(down.empty());
  fs::create_directories(t.home / "game/src");
  std::vector<std::string> want;
  for (int i = 0; i < 100; ++i) {
    want.push_back(fmt::format("link{:03}", i));
    fs::create_directory_symlink("../.deep" + down, t.home / "game/src" / want.back());
  }
  ASSERT_EQ(zelvador::test::nest_folders(t.home / "game/src/link000", 1, "bottom"), "/bottom");
  fs::create_directories(t.home / "game/src/chain");
  for (int i = 0; i < 41; ++i)
    fs::create_directory_symlink(fmt::format("c{}", i + 1), t.home / fmt::format("game/src/chain/c{}", i));
  fs::create_directory(t.home / "game/src/chain/c41");
  fs::create_directory_symlink("chain/c0", t.home / "game/src/too-long");
  want.insert(want.begin(), "chain");
  auto r = list_folders(t.home, (t.home / "game/src").string(), false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(names(*r), want);
  auto below = list_folders(t.home, (t.home / "game/src/link007").string(), false);
  ASSERT_TRUE(below) << below.error().message();
  EXPECT_EQ(names(*below), std::vector<std::string>{"bottom"});
  EXPECT_EQ(below->path.size(), fs::canonical(t.home).string().size() + 11 + down.size());
}

// The cap counts every entry looked at, not only the folders kept: a folder
// of 2,500 files and one folder is listed in part, and says so.
TEST(FolderChooser, CountsEveryEntryItLooksAt) {
  Tree t;
  const fs::path many = t.home / "many";
  fs::create_directories(many / "Sub");
  for (int i = 0; i < 2500; ++i) t.dir.write(fmt::format("home/many/f{:04}", i), "");
  auto r = list_folders(t.home, many.string(), false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->truncated);
  auto few = list_folders(t.home, (t.home / "Documents").string(), false);
  ASSERT_TRUE(few);
  EXPECT_FALSE(few->truncated);
}

// Closing the program ends a listing, however many links are left in it.
TEST(FolderChooser, EndsWhenTheProgramCloses) {
  Tree t;
  zelvador::runtime::CancellationToken closing;
  closing.cancel();
  auto r = list_folders(t.home, std::nullopt, false, &closing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind_name(), "cancelled");
}

TEST(FolderChooser, RefusesWhatIsNoFolder) {
  Tree t;
  EXPECT_FALSE(list_folders(t.home, "Documents", false)) << "a relative path is refused";
  auto missing = list_folders(t.home, (t.home / "gone").string(), false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind_name(), "not_found");
  EXPECT_FALSE(list_folders(t.home, (t.home / "notes.txt").string(), false)) << "a file is not listed";
  EXPECT_FALSE(list_folders(t.home, (t.home / "file-link").string(), false)) << "nor a link to one";
}

// Choosing a file: the regular files of the kinds asked for, by their
// extension in any case, a link to one where it is found; never a pipe, a
// folder or another kind, and none at all when no kind is asked for.
TEST(FolderChooser, ListsTheFilesOfTheKindsAskedFor) {
  Tree t;
  for (const char* name : {"icon.png", "Tree.GLB", "song.wav", ".hidden.png", "png", "notes.png.txt"})
    t.dir.write(std::string("home/") + name, "x");
  fs::create_symlink(t.home / "icon.png", t.home / "pic-link.png");
  fs::create_symlink(t.home / "gone.png", t.home / "dangling.png");
  fs::create_directories(t.home / "folder.png");
  ASSERT_EQ(::mkfifo((t.home / "pipe.png").c_str(), 0600), 0);
  const std::vector<std::string> kinds{"png", "glb"};

  auto r = list_folders(t.home, std::nullopt, false, nullptr, kinds);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(names(r->files), (std::vector<std::string>{"icon.png", "pic-link.png", "Tree.GLB"}));
  EXPECT_EQ(r->files.front().path, (fs::canonical(t.home) / "icon.png").string());
  const auto folders = names(*r);
  EXPECT_NE(std::ranges::find(folders, "folder.png"), folders.end()) << "a folder is a folder, whatever its name";

  auto hidden = list_folders(t.home, std::nullopt, true, nullptr, kinds);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(names(hidden->files), (std::vector<std::string>{".hidden.png", "icon.png", "pic-link.png", "Tree.GLB"}));

  auto folders_only = list_folders(t.home, std::nullopt, true);
  ASSERT_TRUE(folders_only);
  EXPECT_TRUE(folders_only->files.empty());
}

TEST(FolderChooser, SaysSoOfAFolderItMayNotRead) {
  if (::geteuid() == 0) GTEST_SKIP() << "every folder is readable to root";
  Tree t;
  const fs::path locked = t.outside / "locked";
  fs::create_directories(locked / "inner");
  fs::permissions(locked, fs::perms::none);
  auto r = list_folders(t.home, locked.string(), false);
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_FALSE(r) << "an unreadable folder does not look empty";
  EXPECT_EQ(r.error().kind_name(), "io");
}

}  // namespace
}  // namespace quorvane
