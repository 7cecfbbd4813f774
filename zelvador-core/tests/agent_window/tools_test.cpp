// The tool list, version reading, the update command per install, and the
// runner with its limit.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent_window/agent_window.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::agent_window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void script(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

TEST(AgentTools, VersionIsTheFirstDottedNumber) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"codex-cli 0.46.0\n", "0.46.0"}, {"2.0.14 (Claude Code)\n", "2.0.14"}, {"v1.2.3", "1.2.3"},
      {"gemini 1.2 and 3.4.5", "1.2"},  {"no number here", std::nullopt},     {"1. 2 .3 1..2", std::nullopt},
  };
  for (const auto& [out, want] : cases) EXPECT_EQ(parse_version(out), want) << out;
}

TEST(AgentTools, UpdateCommandFollowsTheInstall) {
  test::TempDir t;
  script(t.path() / "lib/node_modules/@openai/codex/bin/codex.js", "");
  fs::create_directories(t.path() / "bin");
  fs::create_symlink(t.path() / "lib/node_modules/@openai/codex/bin/codex.js", t.path() / "bin/codex");
  auto codex = update_command("codex", t.path() / "bin/codex");
  ASSERT_TRUE(codex);
  EXPECT_EQ(codex->program, "npm");
  EXPECT_EQ(codex->args, (std::vector<std::string>{"install", "-g", "@openai/codex@latest"}));
  EXPECT_EQ(update_command("gemini", "/usr/lib/npm/bin/gemini")->args[2], "@google/gemini-cli@latest");
  EXPECT_FALSE(update_command("gemini", "/usr/local/bin/gemini"));
  EXPECT_FALSE(update_command("codex", "/opt/codex/codex"));
  EXPECT_EQ(update_command("claude-code", "/x/node_modules/.bin/claude")->args[2], "@anthropic-ai/claude-code@latest");
  auto own = update_command("claude-code", "/home/u/.local/bin/claude");
  EXPECT_EQ(own->program, "/home/u/.local/bin/claude");
  EXPECT_EQ(own->args, std::vector<std::string>{"update"});
}

TEST(AgentTools, RunnerReportsExitLimitAndReadsWhileRunning) {
  test::TempDir t;
  script(t.path() / "ok", "echo fine\n");
  script(t.path() / "fails", "exit 3\n");
  script(t.path() / "slow", "sleep 30\n");
  // More than a pipe holds, then a clean exit: no false time-out.
  script(t.path() / "chatty", "head -c 300000 /dev/zero | tr '\\0' x\n");
  EXPECT_EQ(run_limited(t.path() / "ok", {}, 5s).value_or("").substr(0, 4), "fine");
  EXPECT_EQ(run_limited(t.path() / "fails", {}, 5s).error(), "exit 3");
  EXPECT_EQ(run_limited(t.path() / "slow", {}, 1s).error(), "took too long");
  EXPECT_EQ(run_limited(t.path() / "chatty", {}, 10s)->size(), 300000u);
  EXPECT_FALSE(run_limited(t.path() / "missing", {}, 5s));
}

class ToolUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("PATH", (t.path() / "bin").string() + ":" + (t.path() / "npm/bin").string() + ":/usr/bin:/bin");
    env.set("HOME", t.path().string());
    env.unset("USERPROFILE");
    env.unset("APPDATA");
    env.set("LOG", (t.path() / "npm.log").string());
    fs::create_directories(t.path() / "bin");
  }
  test::ScopedEnv env;
  test::TempDir t;
};

TEST_F(ToolUpdateTest, ListAndUpdateOnlyWhatIsInstalled) {
  auto none = list_agent_tools();
  ASSERT_EQ(none.size(), 3u);
  EXPECT_EQ(codec::write_json(none[0]),
            R"({"id":"claude-code","name":"Claude Code","installed":false,"installHint":")" +
                std::string(tool_info("claude-code")->install_hint) + R"(","canResume":true})");
  EXPECT_FALSE(none[2].can_resume);
  EXPECT_TRUE(update_agent_tools().empty());

  // Gemini outside npm: only its version is read.
  script(t.path() / "bin/gemini", "echo 0.9.1\n");
  // Codex through npm: the fake npm installs 0.47.0.
  script(t.path() / "npm/lib/node_modules/codex", "cat \"$HOME/codex.version\" 2>/dev/null || echo 0.46.0\n");
  fs::create_directories(t.path() / "npm/bin");
  fs::create_symlink(t.path() / "npm/lib/node_modules/codex", t.path() / "npm/bin/codex");
  script(t.path() / "bin/npm", "echo \"$@\" >> \"$LOG\"; echo 0.47.0 > \"$HOME/codex.version\"\n");
  // Claude Code with its own updater that fails and changes nothing.
  script(t.path() / "bin/claude", "[ \"$1\" = update ] && exit 1; echo 2.0.1 '(Claude Code)'\n");

  auto updates = update_agent_tools();
  ASSERT_EQ(updates.size(), 3u);
  EXPECT_EQ(codec::write_json(updates[0]),
            R"({"toolId":"claude-code","before":"2.0.1","after":"2.0.1","updated":false,"error":"exit 1"})");
  EXPECT_EQ(codec::write_json(updates[1]),
            R"({"toolId":"codex","before":"0.46.0","after":"0.47.0","updated":true,"error":null})");
  EXPECT_EQ(codec::write_json(updates[2]),
            R"({"toolId":"gemini","before":"0.9.1","after":"0.9.1","updated":false,"error":null})");
  EXPECT_EQ(util::read_file(t.path() / "npm.log").value_or(""), "install -g @openai/codex@latest\n");
}

}  // namespace
}  // namespace zelvador::agent_window
