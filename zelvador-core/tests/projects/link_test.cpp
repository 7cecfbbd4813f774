// Linking a folder that already holds a Rojo project: the user's tree is left
// as it was (checked with git itself), and code sync mirrors only what the
// project has.
#include <cstdio>
#include <fstream>

#include <fmt/format.h>

#include "bridge/bridge.hpp"
#include "projects/projects.hpp"
#include "support/run_command.hpp"
#include "support/service_fixture.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using test::run_command;
using test::ServiceTest;

// The public projects kept beside the repositories, when this machine has them.
std::optional<fs::path> real_projects() {
  if (const char* set = std::getenv("QUORVANE_REAL_PROJECTS"); set && *set) return fs::path(set);
  for (fs::path at = fs::path(ZV_TEST_SUPPORT_DIR); at.has_relative_path(); at = at.parent_path()) {
    if (fs::is_directory(at / "shared" / "real-projects")) return at / "shared" / "real-projects";
    if (at == at.parent_path()) break;
  }
  return std::nullopt;
}

std::string quoted(const fs::path& p) { return fmt::format("'{}'", p.string()); }

std::string git(const fs::path& root, const std::string& args) {
  return run_command("git -C " + quoted(root) + " -c core.quotepath=off " + args);
}

// A committed copy of `from` (or of nothing) at `root`, as a user's clone is.
void committed(const fs::path& root, const std::optional<fs::path>& from) {
  fs::create_directories(root);
  if (from) fs::copy(*from, root, fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(root))
    fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
  ASSERT_EQ(git(root, "init -q && git -C " + quoted(root) + " add -A && git -C " + quoted(root) +
                          " -c user.name=t -c user.email=t@t commit -qm init && echo ok"),
            "ok\n");
}

std::vector<std::string> sync_paths(const fs::path& root) {
  std::vector<std::string> out;
  if (auto tree = bridge::build_sync_tree(root))
    for (const auto& e : tree->entries) out.push_back(e.path + " " + e.class_name);
  return out;
}

// A game whose tree maps its own server and client folders into the place.
void write_game(const test::TempDir& dir, const std::string& name) {
  dir.write(name + "/default.project.json", R"({
  "name": "Game",
  "tree": {
    "$className": "DataModel",
    "ServerScriptService": { "$className": "ServerScriptService", "$path": "src/server" },
    "StarterPlayer": { "$className": "StarterPlayer",
      "StarterPlayerScripts": { "$className": "StarterPlayerScripts", "$path": "src/client" } },
    "ReplicatedStorage": { "$className": "ReplicatedStorage", "$path": "src/shared" }
  }
})");
  dir.write(name + "/src/server/Round.server.luau", "print(\"round\")\n");
  dir.write(name + "/src/shared/Settings.luau", "return {}\n");
}

TEST_F(ServiceTest, LinkingRojoProjectsLeavesTheirTreeAsItWas) {
  if (run_command("git --version").find("git version") == std::string::npos) GTEST_SKIP() << "git is not installed";
  struct Case {
    std::string name;
    std::optional<fs::path> from;
  };
  std::vector<Case> cases;
  write_game(projects, "seed-game");
  cases.push_back({"game", projects.path() / "seed-game"});
  const auto real = real_projects();
  for (const char* name : {"cmdr", "rbxutil", "td-kit"}) {
    if (real && fs::is_directory(*real / name)) cases.push_back({name, *real / name});
  }
  // The real projects are linked where this machine has them (a checkout
  // beside the shared folder, or QUORVANE_REAL_PROJECTS); the game above always is.
  if (!real) std::fprintf(stderr, "link_test: no real-projects folder here; linking the built-in game only\n");

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = projects.path() / "linked" / c.name;
    committed(root, c.from);
    const auto synced_before = sync_paths(root);
    const auto version_before = bridge::sync_version(root);

    auto linked = service->projects().open_folder(root.string());
    ASSERT_TRUE(linked) << linked.error().debug();
    EXPECT_EQ(linked->status, OpenFolderOutcome::Status::Opened) << "no new-game step for a Rojo project";
    EXPECT_EQ(linked->project.name, c.name);
    EXPECT_EQ(git(root, "status --porcelain --untracked-files=all"),
              "?? .zelvador/project.json\n?? .zelvadorignore\n");
    EXPECT_EQ(git(root, "diff --stat"), "");
    // Opening it again is opening the project, and still writes nothing of the user's.
    auto again = service->projects().open_folder(root.string());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->project.id, linked->project.id);
    EXPECT_EQ(git(root, "status --porcelain"), "?? .zelvador/\n?? .zelvadorignore\n");

    EXPECT_EQ(sync_paths(root), synced_before) << "code sync adds no script the project does not have";
    EXPECT_EQ(bridge::sync_version(root), version_before);
  }
  const auto game = sync_paths(projects.path() / "linked" / "game");
  EXPECT_EQ(std::count(game.begin(), game.end(), "ServerScriptService.Round Script"), 1);
  EXPECT_EQ(std::count_if(game.begin(), game.end(), [](const std::string& p) { return p.find("Main") != p.npos; }),
            0);
}

TEST_F(ServiceTest, OnlyARojoProjectFileMakesAFolderLinkDirectly) {
  struct Case {
    std::string file;  // written at the folder's root; empty: none
    bool link;         // a symbolic link to it rather than the file
    bool opened;
  };
  const Case cases[] = {
      {"default.project.json", false, true},
      {"dev.project.json", false, true},
      {"", false, false},
      {"notes.json", false, false},
      {".project.json", false, false},
      {"default.project.json", true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "folder" + std::to_string(++n);
    SCOPED_TRACE(name + " " + c.file);
    const fs::path root = projects.path() / name;
    fs::create_directories(root);
    if (!c.file.empty()) {
      if (c.link) {
        projects.write("elsewhere.project.json", "{}");
        fs::create_symlink(projects.path() / "elsewhere.project.json", root / c.file);
      } else {
        projects.write(name + "/" + c.file, "{}");
      }
    }
    auto outcome = service->projects().open_folder(root.string());
    ASSERT_TRUE(outcome) << outcome.error().debug();
    EXPECT_EQ(outcome->status == OpenFolderOutcome::Status::Opened, c.opened);
    EXPECT_EQ(fs::exists(root / ".zelvador"), c.opened) << "a folder left to set up is not written to";
  }
}

}  // namespace
}  // namespace zelvador
