// What an agent window's opening writes in the project folder, said before
// it is written, and which of those files git tracks.
#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "support/run_command.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/workspace_at.hpp"
#include "util.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
namespace guide = engine::engine_guide;
using guide::GuideChange;
using guide::GuideFileChange;

const std::string kHeader =
    "<!-- quorvane-managed: Quorvane keeps this file up to date. Rename it to keep your own version. -->";

std::vector<GuideFileChange> plan(const fs::path& root) {
  return guide::planned_changes(test::held_at(root), EngineKind::RobloxStudio);
}

TEST(GuideChanges, NameWhatTheOpeningWritesAndNothingOnceWritten) {
  const std::string b(guide::kBlockBegin), e(guide::kBlockEnd);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<GuideFileChange> expected;
  };
  const Case cases[] = {
      {"a fresh folder",
       {},
       {{"CLAUDE.md", GuideChange::created},
        {"AGENTS.md", GuideChange::created},
        {"GEMINI.md", GuideChange::created},
        {".claude/agents/quorvane-batch.md", GuideChange::created}}},
      {"the user's own files and Quorvane's older ones",
       {{"CLAUDE.md", "# My game\n\nEighteen kilobytes of notes.\n"},
        {"AGENTS.md", "intro\n" + b + "\nold guide\n" + e + "\nafter\n"},
        {"GEMINI.md", " \n"},
        {".claude/agents/quorvane-scout.md", "old\n" + kHeader + "\n"},
        {".claude/agents/quorvane-quick.md", "the user's own\n"},
        {".claude/agents/quorvane-batch.md", "edited\n" + kHeader + "\n"}},
       {{"CLAUDE.md", GuideChange::block_added},
        {"AGENTS.md", GuideChange::block_updated},
        {"GEMINI.md", GuideChange::block_added},
        {".claude/agents/quorvane-scout.md", GuideChange::removed},
        {".claude/agents/quorvane-batch.md", GuideChange::updated}}},
      // A guide file that is not UTF-8 text is the user's in another form: it stays whole.
      {"a guide file that is not text",
       {{"CLAUDE.md", std::string("\xff\xfe# notes in UTF-16\0\n", 21)}, {".claude/agents/quorvane-batch.md", "mine\n"}},
       {{"AGENTS.md", GuideChange::created}, {"GEMINI.md", GuideChange::created}}},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    for (const auto& [path, text] : c.files) dir.write(path, text);
    EXPECT_EQ(plan(dir.path()), c.expected) << c.name;
    guide::write_managed_block(test::held_at(dir.path()), EngineKind::RobloxStudio);
    // The writer did exactly that: nothing is left to do, each file is as said.
    EXPECT_EQ(plan(dir.path()), std::vector<GuideFileChange>{}) << c.name;
    for (const auto& change : c.expected)
      EXPECT_EQ(fs::exists(dir.path() / change.path), change.change != GuideChange::removed) << c.name << change.path;
    for (const auto& [path, text] : c.files) {
      const bool said = std::ranges::any_of(c.expected, [&](const GuideFileChange& g) { return g.path == path; });
      if (!said) {
        EXPECT_EQ(util::read_file(dir.path() / path).value_or("(gone)"), text) << c.name << path;
      }
    }
  }
}

// A project's guide file or .claude folder that is a link is no file of the
// project's to write: the opening neither writes nor removes through it, nor
// copies what it points at into the project.
TEST(GuideChanges, NothingIsWrittenOrRemovedThroughALink) {
  test::TempDir outside;
  const std::string secret = "# the user's shell settings\nexport TOKEN=1\n";
  outside.write("bashrc", secret);
  outside.write("agents/quorvane-scout.md", "old\n" + kHeader + "\n");
  test::TempDir dir;
  fs::create_symlink(outside.path() / "bashrc", dir.path() / "CLAUDE.md");
  fs::create_directories(dir.path() / ".claude");
  fs::create_symlink(outside.path() / "agents", dir.path() / ".claude" / "agents");
  fs::create_symlink(outside.path() / "missing.md", dir.path() / "GEMINI.md");

  const std::vector<GuideFileChange> expected = {{"AGENTS.md", GuideChange::created}};
  EXPECT_EQ(plan(dir.path()), expected);
  guide::write_managed_block(test::held_at(dir.path()), EngineKind::RobloxStudio);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "CLAUDE.md"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "GEMINI.md"));
  EXPECT_FALSE(fs::exists(outside.path() / "missing.md"));
  EXPECT_EQ(*util::read_file(outside.path() / "bashrc"), secret);
  EXPECT_TRUE(fs::exists(outside.path() / "agents" / "quorvane-scout.md"));
  EXPECT_FALSE(fs::exists(outside.path() / "agents" / "quorvane-batch.md"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "AGENTS.md"));
}

class TrackedGuideFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::run_command("git --version").find("git version") == std::string::npos) GTEST_SKIP() << "no git";
    // The temporary folder's own parents are never taken for a repository.
    env_.set("GIT_CEILING_DIRECTORIES", dir_.path().string());
  }
  std::string git(const fs::path& at, const std::string& args) {
    return test::run_command("git -C '" + at.string() + "' " + args);
  }
  std::vector<bool> tracked(const fs::path& root) {
    auto changes = plan(root);
    guide::mark_tracked(test::held_at(root), changes);
    std::vector<bool> out;
    for (const auto& c : changes) out.push_back(c.tracked);
    return out;
  }
  test::TempDir dir_;
  test::ScopedEnv env_;
};

TEST_F(TrackedGuideFiles, AreWhatGitTracks) {
  const fs::path none = dir_.path() / "none";
  dir_.write("none/CLAUDE.md", "notes\n");
  EXPECT_EQ(tracked(none), (std::vector<bool>{false, false, false, false})) << "no repository tracks nothing";

  // A project inside a repository: CLAUDE.md committed, GEMINI.md tracked
  // though deleted (creating it changes a tracked file), AGENTS.md not.
  const fs::path repo = dir_.path() / "repo";
  dir_.write("repo/game/CLAUDE.md", "notes\n");
  dir_.write("repo/game/GEMINI.md", "gemini\n");
  ASSERT_EQ(git(repo, "init -q && git -C '" + repo.string() + "' add game && echo ok"), "ok\n");
  fs::remove(repo / "game/GEMINI.md");
  EXPECT_EQ(tracked(repo / "game"), (std::vector<bool>{true, false, true, false}));
}

TEST_F(TrackedGuideFiles, AProjectsSettingsRunNothingAndAGitThatCannotSayCountsThemTracked) {
  const fs::path repo = dir_.path() / "repo";
  dir_.write("repo/CLAUDE.md", "notes\n");
  ASSERT_EQ(git(repo, "init -q && git -C '" + repo.string() + "' add CLAUDE.md && echo ok"), "ok\n");
  const fs::path ran = dir_.path() / "ran";
  const fs::path hook = dir_.write("hook.sh", "#!/bin/sh\ntouch '" + ran.string() + "'\n");
  fs::permissions(hook, fs::perms::owner_exec, fs::perm_options::add);
  ASSERT_EQ(git(repo, "config core.fsmonitor '" + hook.string() + "' && echo ok"), "ok\n");
  EXPECT_EQ(tracked(repo), (std::vector<bool>{true, false, false, false}));
  EXPECT_FALSE(fs::exists(ran)) << "the project's monitor program ran";

  // No git to ask: the files that are there may be tracked.
  env_.set("PATH", (dir_.path() / "no-programs").string());
  EXPECT_EQ(tracked(repo), (std::vector<bool>{true, false, false, false}));
  dir_.write("repo/GEMINI.md", "");
  EXPECT_EQ(tracked(repo), (std::vector<bool>{true, false, true, false}));
}

}  // namespace
}  // namespace zelvador
