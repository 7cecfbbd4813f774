// The launch plan of each tool: found program, argument list, files naming
// the MCP link, and the child's environment.
#include <sys/stat.h>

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
using Args = std::vector<std::string>;

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("PATH", bin.path().string());
    env.set("HOME", home.path().string());
    env.unset("USERPROFILE");
    env.unset("APPDATA");
    env.unset("CLAUDE_CONFIG_DIR");
    for (auto name : {"claude", "codex", "gemini"}) tool(bin.path(), name);
  }
  static void tool(const fs::path& dir, const std::string& name) {
    fs::create_directories(dir);
    std::ofstream(dir / name) << "#!/bin/sh\n";
    fs::permissions(dir / name, fs::perms::owner_all);
  }
  LaunchInput input(std::string tool_id) {
    LaunchInput in;
    in.tool_id = std::move(tool_id);
    in.project_root = "/games/My Obby";
    in.private_dir = priv.path();
    in.window_id = "w-1";
    return in;
  }
  Args args(const LaunchInput& in) {
    auto plan = launch_plan(in);
    EXPECT_TRUE(plan) << plan.error().message();
    return plan ? plan->args : Args{};
  }

  test::ScopedEnv env;
  test::TempDir bin, home, priv;
};

TEST_F(LaunchTest, ArgumentListsPerToolAndMode) {
  const std::string uuid = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  struct Case {
    std::string name;
    std::function<void(LaunchInput&)> set;
    std::string tool;
    Args want;
  };
  const std::string studio = (priv.path() / "quorvane-studio-w-1.json").string();
  const std::string settings = (priv.path() / fmt::format("quorvane-claude-{}.json", ::getpid())).string();
  const Case cases[] = {
      {"codex, everything on", [](LaunchInput& in) { in.autonomous = true; in.mcp_base_url = "http://127.0.0.1:5/mcp/t"; in.resume = true; in.first_message = "fix <it> & go | now"; },
       "codex", {"--dangerously-bypass-approvals-and-sandbox", "-c", "mcp_servers.roblox_studio.url=http://127.0.0.1:5/mcp/t/w-1", "-c", "mcp_servers.roblox_studio.tool_timeout_sec=600", "resume", "--last", "fix it go now"}},
      {"claude, everything on", [&](LaunchInput& in) { in.autonomous = true; in.mcp_base_url = "http://h/mcp/t"; in.session_id = uuid; in.first_message = "hi"; },
       "claude-code", {"--dangerously-skip-permissions", "--settings", settings, "--mcp-config", studio, "--allowedTools", "mcp__roblox_studio", "--session-id", uuid, "hi"}},
      {"claude, not a uuid, resume", [](LaunchInput& in) { in.session_id = "nope"; in.resume = true; }, "claude-code", {"--continue"}},
      {"claude, uuid, resume, no transcript", [&](LaunchInput& in) { in.session_id = uuid; in.resume = true; }, "claude-code", {"--session-id", uuid}},
      {"claude, braced uuid", [&](LaunchInput& in) { in.session_id = "{" + uuid + "}"; }, "claude-code", {"--session-id", "{" + uuid + "}"}},
      {"gemini, session and resume, first message", [&](LaunchInput& in) { in.session_id = uuid; in.resume = true; in.first_message = "hi"; in.autonomous = true; in.mcp_base_url = "http://h"; },
       "gemini", {"--yolo"}},
      {"codex, session id ignored", [&](LaunchInput& in) { in.session_id = uuid; }, "codex", {}},
      {"only unsafe characters", [](LaunchInput& in) { in.first_message = " <>&|  \t\n "; }, "codex", {}},
  };
  for (const auto& c : cases) {
    auto in = input(c.tool);
    c.set(in);
    EXPECT_EQ(args(in), c.want) << c.name;
  }
}

TEST_F(LaunchTest, StudioFileIsPrivateAndNamesTheWindowAddress) {
  auto in = input("claude-code");
  in.mcp_base_url = "http://127.0.0.1:7/mcp/secret";
  auto plan = launch_plan(in);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->own_files.size(), 1u);
  EXPECT_EQ(*util::read_file(plan->own_files[0]),
            R"({"mcpServers":{"roblox_studio":{"type":"http","url":"http://127.0.0.1:7/mcp/secret/w-1"}}})");
  struct stat st {};
  ASSERT_EQ(::stat(plan->own_files[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Without the private folder, no file and none of its arguments.
  in.private_dir.clear();
  EXPECT_EQ(args(in), Args{});
  in.mcp_base_url.reset();
  in.private_dir = priv.path();
  EXPECT_EQ(args(in), Args{});
}

TEST_F(LaunchTest, PrivateFolderIsTheUsersAlone) {
  auto dir = private_files_dir(priv.path());
  ASSERT_TRUE(dir);
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LaunchTest, ResumesAClaudeSessionWhoseTranscriptExists) {
  const std::string uuid = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
  test::TempDir claude;
  env.set("CLAUDE_CONFIG_DIR", claude.path().string());
  claude.write("projects/-games-My-Obby/" + uuid + ".jsonl", "{}\n");
  auto in = input("claude-code");
  in.session_id = uuid;
  in.resume = true;
  EXPECT_EQ(args(in), (Args{"--resume", uuid}));
  in.resume = false;
  EXPECT_EQ(args(in), (Args{"--session-id", uuid}));
}

TEST_F(LaunchTest, EnvironmentPerTool) {
  auto claude = launch_plan(input("claude-code"));
  auto codex = launch_plan(input("codex"));
  ASSERT_TRUE(claude && codex);
  EXPECT_EQ(claude->set_env.at("TERM"), "xterm-256color");
  EXPECT_EQ(claude->set_env.at("COLORTERM"), "truecolor");
  EXPECT_EQ(claude->set_env.at("CLAUDE_CODE_NO_FLICKER"), "1");
  EXPECT_EQ(claude->set_env.at("MCP_TOOL_TIMEOUT"), "600000");
  EXPECT_EQ(claude->set_env.at("DISABLE_AUTOUPDATER"), "1");
  EXPECT_EQ(codex->set_env.count("MCP_TOOL_TIMEOUT"), 0u);
  EXPECT_EQ(codex->set_env.at("TERM"), "xterm-256color");
  for (const auto* p : {&*claude, &*codex})
    EXPECT_EQ(p->remove_env, (Args{"ANTHROPIC_API_KEY", "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "CLAUDE_CODE_CHILD_SESSION"}));
  EXPECT_EQ(claude->cwd, fs::path("/games/My Obby"));
  EXPECT_EQ(claude->program, bin.path() / "claude");
}

TEST_F(LaunchTest, GeminiIsFoundInPathOrderAndBatchFilesRunThroughCmd) {
  fs::remove(bin.path() / "gemini");
  test::TempDir appdata, early;
  env.set("APPDATA", appdata.path().string());
  tool(appdata.path() / "npm", "gemini.cmd");
  EXPECT_EQ(find_tool("gemini"), appdata.path() / "npm" / "gemini.cmd");
  auto in = input("gemini");
  in.autonomous = true;
  auto plan = launch_plan(in);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->program, fs::path("cmd.exe"));
  EXPECT_EQ(plan->args, (Args{"/d", "/c", (appdata.path() / "npm" / "gemini.cmd").string(), "--yolo"}));
  tool(early.path(), "gemini.BAT");
  tool(early.path(), "gemini.exe");
  env.set("PATH", early.path().string() + ":" + bin.path().string());
  EXPECT_EQ(find_tool("gemini"), early.path() / "gemini.exe");
  fs::remove(early.path() / "gemini.exe");
  fs::rename(early.path() / "gemini.BAT", early.path() / "gemini.cmd");
  EXPECT_EQ(launch_plan(input("gemini"))->program, fs::path("cmd.exe"));
}

TEST_F(LaunchTest, MissingToolsAnswerTheirHint) {
  fs::remove(bin.path() / "codex");
  auto r = launch_plan(input("codex"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Codex is not installed on this computer. Install it with `npm install -g @openai/codex` (or the Codex "
            "extension for VS Code), then click Connect again.");
  EXPECT_EQ(launch_plan(input("vim")).error().message(), "Unknown tool: vim");
}

TEST(FirstMessage, IsOneCleanLineOfAtMostAThousandCharacters) {
  const std::pair<std::string, std::string> cases[] = {
      {"  make a <shop> & go | now ", "make a shop go now"},
      {"50% off! \"quoted\" `tick` ^caret", "50 off quoted tick caret"},
      {"line\r\nbreak\ttab\x7f" "del\xc2\x85nel", "line break tab del nel"},
      {"<>&|", ""},
      {"héllo wörld", "héllo wörld"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(clean_first_message(in), want) << in;
  EXPECT_EQ(clean_first_message(std::string(1500, 'a')), std::string(1000, 'a'));
  std::string accents;
  for (int i = 0; i < 1200; ++i) accents += "é";
  std::string cut;
  for (int i = 0; i < 1000; ++i) cut += "é";
  EXPECT_EQ(clean_first_message(accents), cut);
}

}  // namespace
}  // namespace zelvador::agent_window
