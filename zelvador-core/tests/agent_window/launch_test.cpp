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
       "codex", {"--dangerously-bypass-approvals-and-sandbox", "-c", "mcp_servers.roblox_studio.url=http://127.0.0.1:5/mcp/w-1", "-c", "mcp_servers.roblox_studio.bearer_token_env_var=QUORVANE_STUDIO_MCP_TOKEN", "-c", "mcp_servers.roblox_studio.tool_timeout_sec=600", "resume", "--last"}},
      {"claude, everything on", [&](LaunchInput& in) { in.autonomous = true; in.mcp_base_url = "http://h/mcp/t"; in.session_id = uuid; in.first_message = "hi"; },
       "claude-code", {"--dangerously-skip-permissions", "--settings", settings, "--mcp-config", studio, "--allowedTools", "mcp__roblox_studio", "--session-id", uuid}},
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
  // Without the private folder no file can carry the link: no window
  // without its Studio tools, and the reason said.
  in.private_dir.clear();
  EXPECT_EQ(launch_plan(in).error().message(),
            std::string(kUnlinked) + " its link file could not be written in the private folder.");
  in.private_dir = priv.path() / "gone";
  // A private folder that is not there yet is made, the user's alone.
  EXPECT_TRUE(launch_plan(in));
  in.private_dir.clear();
  in.mcp_base_url.reset();
  in.private_dir = priv.path();
  EXPECT_EQ(args(in), Args{});
}

// What another user could read of a window: the command line (world
// readable) carries neither the MCP secret nor the first message.
TEST_F(LaunchTest, NoSecretAndNoFirstMessageOnTheCommandLine) {
  const std::string secret = std::string(64, 'e');
  const std::string key = "sk-ant-api03-abcdefghijklmnop1234";
  for (const char* tool : {"codex", "claude-code", "gemini"}) {
    auto in = input(tool);
    in.mcp_base_url = "http://127.0.0.1:7/mcp/" + secret;
    in.first_message = "Add a shop using " + key + " please";
    auto plan = launch_plan(in);
    ASSERT_TRUE(plan);
    for (const auto& a : plan->args) {
      EXPECT_EQ(a.find(secret), std::string::npos) << tool << ": " << a;
      EXPECT_EQ(a.find("shop"), std::string::npos) << tool << ": " << a;
    }
    // Typed into the terminal instead, masked like a prompt; Gemini CLI never gets it.
    EXPECT_EQ(plan->first_message, std::string(tool) == "gemini" ? "" : "Add a shop using [REDACTED] please") << tool;
    EXPECT_EQ(plan->set_env.count("QUORVANE_STUDIO_MCP_TOKEN"), std::string(tool) == "codex" ? 1u : 0u) << tool;
    if (std::string(tool) == "codex") {
      EXPECT_EQ(plan->set_env.at("QUORVANE_STUDIO_MCP_TOKEN"), secret);
    }
  }
}

TEST_F(LaunchTest, PrivateFolderIsTheUsersAlone) {
  auto dir = private_files_dir(priv.path());
  ASSERT_TRUE(dir);
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(private_files_dir(priv.path())) << "found again";

  // A folder of that name someone else could have made first is not used, nor narrowed.
  const std::string name = fmt::format("quorvane-agents-{}", ::getuid());
  test::TempDir open, linked, foreign;
  fs::create_directories(open.path() / name);
  fs::permissions(open.path() / name, fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  fs::create_directory_symlink(priv.path(), linked.path() / name);
  fs::create_directories(foreign.path() / name);
  const bool can_give_away = ::getuid() == 0 && ::chown((foreign.path() / name).c_str(), 65534, 65534) == 0;
  for (const auto* base : {&open, &linked, &foreign}) {
    if (base == &foreign && !can_give_away) continue;
    auto refused = private_files_dir(base->path());
    ASSERT_FALSE(refused) << base->path();
    EXPECT_EQ(refused.error().kind(), ErrorKind::Permission);
    EXPECT_NE(refused.error().message().find("is not yours alone"), std::string::npos) << refused.error().message();
  }
  EXPECT_EQ(fs::status(open.path() / name).permissions() & fs::perms::others_all, fs::perms::others_all);
}

TEST_F(LaunchTest, PrivateFilesGoUnderTheRuntimeFolderWhenItIsPrivate) {
  test::TempDir runtime, temp;
  ::chmod(runtime.path().c_str(), 0700);
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  EXPECT_EQ(private_files_base(temp.path()), runtime.path());
  ::chmod(runtime.path().c_str(), 0755);
  EXPECT_EQ(private_files_base(temp.path()), temp.path()) << "a runtime folder others may enter";
  env.set("XDG_RUNTIME_DIR", "relative/run");
  EXPECT_EQ(private_files_base(temp.path()), temp.path());
  env.unset("XDG_RUNTIME_DIR");
  EXPECT_EQ(private_files_base(temp.path()), temp.path());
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
