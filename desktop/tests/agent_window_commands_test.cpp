// The agent window commands through the dispatcher: the notice check, the
// missing and unknown tools, each tool's launch on a real terminal with the
// fake agents, output events, session.json entries, pre-trust after consent
// and a closed window's refusal.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "command_fixture.hpp"
#include "page_channels.hpp"
#include "session/session.hpp"
#include "settings/settings.hpp"
#include "agent_window/agent_window.hpp"
#include "util.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using test::PageChannels;

const fs::path kFakeAgents = fs::path(ZV_TEST_SUPPORT_DIR) / "fake_agents";

struct AgentWindowCommands : test::CommandTest {
  test::ScopedEnv env;
  zelvador::test::TempDir bin, home;
  std::shared_ptr<PageChannels> page = std::make_shared<PageChannels>();
  std::string project_id;
  fs::path root;

  void SetUp() override {
    env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
    env.set("HOME", home.path().string());
    env.unset("USERPROFILE");
    env.unset("APPDATA");
    env.unset("CLAUDE_CONFIG_DIR");
    env.unset("CODEX_HOME");
    for (auto name : {"claude", "codex", "gemini"}) fs::copy_file(kFakeAgents / "agent", bin.path() / name);
    open();
    root = dir.path() / "game";
    const Answer created = call("create_project", {{"input", {{"name", "Demo"}, {"rootPath", root.string()},
                                                              {"engine", "roblox_studio"}, {"target", "pc"}}}});
    ASSERT_TRUE(created.ok) << created.value.dump();
    project_id = created.value["id"];
    root = fs::path(std::string(created.value["rootPath"]));
  }
  void TearDown() override { call("close_project_agent_windows", {{"projectId", project_id}}); }

  void accept_notice(bool autonomous = false) {
    auto s = service().settings().read().value();
    s.ai_notice_accepted = true;
    s.ai_autonomous = autonomous;
    ASSERT_TRUE(service().settings().update(s));
  }
  Json open_args(const std::string& tool, int channel) {
    return {{"projectId", project_id}, {"toolId", tool},      {"cols", 100},
            {"rows", 30},              {"resume", false},     {"firstMessage", nullptr},
            {"sessionId", nullptr},    {"onEvent", "__CHANNEL__:" + std::to_string(channel)}};
  }
  Answer open_window(Json args) { return call_in(*state, "open_agent_window", std::move(args), page); }
  std::string output(int channel) {
    std::string text;
    for (const auto& m : page->of(channel))
      if (m["type"] == "output") text += m["data"].get<std::string>();
    return text;
  }
  bool wait_output(int channel, const std::string& needle) {
    return page->wait_until(channel, [&](const std::vector<Json>& ms) {
      std::string text;
      for (const auto& m : ms)
        if (m["type"] == "output") text += m["data"].get<std::string>();
      return text.find(needle) != std::string::npos;
    });
  }
  std::string open_error(Json args) {
    const Answer a = open_window(std::move(args));
    EXPECT_FALSE(a.ok);
    return a.value.dump();
  }
  bool wait_exit(int channel) { return page->wait_for(channel, "exit"); }
  Json saved_windows() {
    auto text = zelvador::util::read_file(data_dir() / zelvador::session::kSessionFileName);
    return text ? Json::parse(*text)["agentWindows"] : Json::array();
  }
};

TEST_F(AgentWindowCommands, RefusesUntilTheNoticeIsAcceptedAndForUnknownProjects) {
  EXPECT_EQ(open_error(open_args("codex", 1)),
            R"({"kind":"invalid","message":"Read and accept the notice about AI windows first."})");
  auto other = open_args("codex", 1);
  other["projectId"] = "nope";
  EXPECT_EQ(Json::parse(open_error(other))["kind"], "not_found");
  EXPECT_EQ(saved_windows(), Json::array());
  EXPECT_FALSE(fs::exists(root / "CLAUDE.md")) << "nothing is written before the notice";
}

// The page asks what a window's opening writes before it asks the user; the
// answer is what the opening then writes, and nothing is written to say it.
TEST_F(AgentWindowCommands, NameWhatTheOpeningWritesBeforeAnythingIsWritten) {
  env.set("GIT_CEILING_DIRECTORIES", dir.path().string());
  const std::string mine = "# My game\n\nThe team's own notes.\n";
  std::ofstream(root / "CLAUDE.md") << mine;
  ASSERT_EQ(std::system(("git -C '" + root.string() + "' init -q && git -C '" + root.string() +
                         "' add CLAUDE.md").c_str()),
            0);
  const Answer before = call("agent_guide_changes", {{"projectId", project_id}});
  ASSERT_TRUE(before.ok) << before.value.dump();
  EXPECT_EQ(before.value.dump(), R"([{"path":"CLAUDE.md","change":"block_added","tracked":true},)"
                                 R"({"path":"AGENTS.md","change":"created","tracked":false},)"
                                 R"({"path":"GEMINI.md","change":"created","tracked":false},)"
                                 R"({"path":".claude/agents/quorvane-batch.md","change":"created","tracked":false}])");
  EXPECT_EQ(zelvador::util::read_file(root / "CLAUDE.md").value_or(""), mine);
  EXPECT_FALSE(fs::exists(root / "AGENTS.md"));

  accept_notice();
  const Answer opened = open_window(open_args("codex", 1));
  ASSERT_TRUE(opened.ok) << opened.value.dump();
  ASSERT_TRUE(wait_output(1, "READY"));
  EXPECT_EQ(call("agent_guide_changes", {{"projectId", project_id}}).value, Json::array());
  EXPECT_TRUE(zelvador::util::read_file(root / "CLAUDE.md").value_or("").ends_with(mine));
  EXPECT_EQ(error_of("agent_guide_changes", {{"projectId", "nope"}}),
            R"({"kind":"not_found","message":"not found: project nope"})");
}

TEST_F(AgentWindowCommands, MissingAndUnknownToolsAnswerTheirTexts) {
  accept_notice();
  fs::remove(bin.path() / "gemini");
  EXPECT_EQ(open_error(open_args("gemini", 1)),
            R"({"kind":"invalid","message":"Gemini CLI is not installed on this computer. Install it with `npm install -g @google/gemini-cli`, then open it again."})");
  EXPECT_EQ(open_error(open_args("emacs", 1)),
            R"({"kind":"invalid","message":"Unknown tool: emacs"})");
}

TEST_F(AgentWindowCommands, CodexWindowStreamsTakesInputAndEnds) {
  accept_notice(true);
  env.set("FAKE_AGENT_CODE", "4");
  auto args = open_args("codex", 1);
  args["resume"] = true;
  args["firstMessage"] = "make a <shop> & tell me";
  args["trustProject"] = true;
  const Answer opened = open_window(args);
  ASSERT_TRUE(opened.ok) << opened.value.dump();
  const std::string id = opened.value;
  EXPECT_EQ(saved_windows(), Json::parse(R"([{"windowId":")" + id + R"(","projectId":")" + project_id +
                                         R"(","toolId":"codex","sessionId":null}])"));
  ASSERT_TRUE(wait_output(1, "READY"));
  const std::string text = output(1);
  EXPECT_NE(text.find("ARG [--dangerously-bypass-approvals-and-sandbox]\r\nARG [resume]\r\nARG [--last]\r\nCWD "),
            std::string::npos)
      << text;
  // The first message is typed once the tool is up, not passed on its command line.
  ASSERT_TRUE(wait_output(1, "GOT [make a shop tell me]"));
  EXPECT_NE(text.find("CWD " + root.string()), std::string::npos);
  EXPECT_NE(text.find("ENV TERM=xterm-256color"), std::string::npos);
  EXPECT_NE(text.find("ENV MCP_TOOL_TIMEOUT=<unset>"), std::string::npos);
  EXPECT_NE(text.find("SIZE 30 100"), std::string::npos);
  // The character written in two halves arrives whole: every event is valid
  // UTF-8 (the page's parse would refuse anything else) and the text holds it.
  EXPECT_NE(text.find("SPLIT \xC3\xA9"), std::string::npos);
  EXPECT_TRUE(fs::exists(root / "AGENTS.md")) << "the guide block is refreshed before the agent starts";

  EXPECT_TRUE(call("resize_agent_window", {{"windowId", id}, {"cols", 120}, {"rows", 40}}).ok);
  EXPECT_TRUE(call("write_agent_window", {{"windowId", id}, {"data", "héllo\r"}}).ok);
  ASSERT_TRUE(wait_output(1, "GOT [héllo]"));
  EXPECT_TRUE(call("write_agent_window", {{"windowId", id}, {"data", "quit\r"}}).ok);
  ASSERT_TRUE(wait_exit(1));
  const auto texts = page->texts(1);
  EXPECT_NE(std::find(texts.begin(), texts.end(), R"({"type":"exit","code":4})"), texts.end());
  EXPECT_EQ(saved_windows(), Json::array());
  EXPECT_EQ(error_of("write_agent_window", {{"windowId", id}, {"data", "x"}}),
            R"({"kind":"not_found","message":"not found: this window has closed"})");
  EXPECT_EQ(error_of("resize_agent_window", {{"windowId", id}, {"cols", 1}, {"rows", 1}}),
            R"({"kind":"not_found","message":"not found: this window has closed"})");
  EXPECT_EQ(call("close_agent_window", {{"windowId", id}}).value, nullptr);
}

TEST_F(AgentWindowCommands, ClaudeGetsANewSessionIdAndItsEnvironment) {
  accept_notice();
  env.set("ANTHROPIC_API_KEY", "sk-ant-not-for-the-agent");
  const Answer opened = open_window(open_args("claude-code", 2));
  ASSERT_TRUE(opened.ok) << opened.value.dump();
  const Json saved = saved_windows();
  ASSERT_EQ(saved.size(), 1u);
  const std::string session = saved[0]["sessionId"];
  EXPECT_EQ(session.size(), 36u);
  ASSERT_TRUE(wait_output(2, "READY"));
  const std::string text = output(2);
  EXPECT_NE(text.find("ARG [--session-id]\r\nARG [" + session + "]"), std::string::npos) << text;
  EXPECT_EQ(text.find("--mcp-config"), std::string::npos) << "no bridge, no Studio link";
  for (auto line : {"ENV CLAUDE_CODE_NO_FLICKER=1", "ENV MCP_TOOL_TIMEOUT=600000", "ENV DISABLE_AUTOUPDATER=1",
                    "ENV ANTHROPIC_API_KEY=<unset>", "ENV COLORTERM=truecolor"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_FALSE(fs::exists(home.path() / ".claude.json")) << "no pre-trust without the user's yes";
  EXPECT_TRUE(call("close_agent_window", {{"windowId", opened.value}}).ok);
  ASSERT_TRUE(wait_exit(2));
  EXPECT_EQ(saved_windows(), Json::array());
}

TEST_F(AgentWindowCommands, PreTrustsOnlyWhenTheUserAgreed) {
  accept_notice();
  auto args = open_args("gemini", 3);
  args["trustProject"] = true;
  ASSERT_TRUE(open_window(args).ok);
  EXPECT_EQ(zelvador::util::read_file(home.path() / ".gemini" / "trustedFolders.json").value_or(""),
            "{\n  \"" + root.string() + "\": \"TRUST_FOLDER\"\n}");
  auto codex = open_args("codex", 4);
  codex["trustProject"] = false;
  ASSERT_TRUE(open_window(codex).ok);
  EXPECT_FALSE(fs::exists(home.path() / ".codex" / "config.toml"));
}

TEST_F(AgentWindowCommands, AnAgentThatEndsAtOnceIsNotLeftInTheSession) {
  accept_notice();
  env.set("FAKE_AGENT", "exit_now");
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(open_window(open_args("gemini", 10 + i)).ok);
    ASSERT_TRUE(wait_exit(10 + i));
  }
  EXPECT_EQ(saved_windows(), Json::array());
}

TEST_F(AgentWindowCommands, ANewWorkSessionClosesEveryWindow) {
  accept_notice();
  ASSERT_TRUE(open_window(open_args("codex", 20)).ok);
  ASSERT_TRUE(open_window(open_args("claude-code", 21)).ok);
  ASSERT_TRUE(wait_output(20, "READY") && wait_output(21, "READY"));
  ASSERT_TRUE(call("begin_session").ok);
  EXPECT_TRUE(wait_exit(20) && wait_exit(21));
  EXPECT_EQ(state->agent_windows()->size(), 0u);
}

TEST_F(AgentWindowCommands, CloseForgetsSavedWindowsAlsoWhenNotOpen) {
  ASSERT_TRUE(service().session().remember_agent_window({"w-old", project_id, "codex", std::nullopt}));
  ASSERT_TRUE(service().session().remember_agent_window({"w-other", "p2", "codex", std::nullopt}));
  EXPECT_EQ(call("close_agent_window", {{"windowId", "w-old"}}).value, nullptr);
  EXPECT_EQ(saved_windows().size(), 1u);
  EXPECT_TRUE(call("close_project_agent_windows", {{"projectId", "p2"}}).ok);
  EXPECT_EQ(saved_windows(), Json::array());
}

TEST_F(AgentWindowCommands, ToolListNamesTheThreeTools) {
  fs::remove(bin.path() / "codex");
  const Answer a = call("list_agent_tools");
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(a.value.size(), 3u);
  EXPECT_EQ(a.value[0]["id"], "claude-code");
  EXPECT_EQ(a.value[0]["installed"], true);
  EXPECT_EQ(a.value[1]["installed"], false);
  EXPECT_EQ(a.value[2].dump().substr(0, 50), R"({"id":"gemini","name":"Gemini CLI","installed":tru)");
}

}  // namespace
}  // namespace quorvane
