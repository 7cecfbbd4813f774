// The official MCP client (the npm SDK, installed by scripts/setup.sh) against
// the running bridge: it initializes, lists the tools and calls them while
// the fake plugin serves the long poll.
#include <cstdio>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/running_bridge.hpp"
#include "support/run_command.hpp"

namespace zelvador::bridge {
namespace {

namespace fs = std::filesystem;

const fs::path kClient = fs::path(ZV_CORE_TESTS_DIR) / "mcp";

using test::run_command;

using McpSdk = RunningBridge;

TEST_F(McpSdk, TheOfficialClientInitializesListsAndCalls) {
  if (!fs::exists(kClient / "node_modules" / "@modelcontextprotocol" / "sdk"))
    GTEST_SKIP() << "the MCP client is not installed: run scripts/setup.sh";
  bridge_->set_call_hub_waits({500ms, std::nullopt, 2s});
  FakeStudioPlugin studio = paired();
  ASSERT_EQ(studio.heartbeat({{"pluginVersion", "0.22.0"}}).status, 200);
  test::FakeCommandLoop loop(studio, [](const test::PluginCommand& c) {
    return test::CommandAnswer{c.tool != "read_script", c.tool + " " + c.args.dump()};
  });

  const std::string url = *bridge_mcp_url(*bridge_) + "/sdk-check";
  const std::string out = run_command("cd '" + kClient.string() + "' && node check_sdk.mjs '" + url +
                              "' get_studio_state 'read_script={\"path\":\"RS.A\"}' insert_model");
  const Json seen = Json::parse(out, nullptr, false);
  ASSERT_TRUE(seen.is_object() && !seen.contains("failure")) << out;
  EXPECT_EQ(seen["server"], (Json{{"name", "Quorvane Roblox Studio"}, {"version", "0.5.8"}}));
  EXPECT_EQ(seen["instructions"], std::string(mcp::instructions()));
  EXPECT_EQ(seen["tools"], (Json{"get_studio_state", "get_tree", "find_instances", "get_properties", "read_script",
                                 "edit_script", "write_script", "execute_luau", "get_console_output",
                                 "start_stop_play", "select"}));
  EXPECT_EQ(seen["calls"],
            (Json{{{"name", "get_studio_state"}, {"isError", false}, {"text", "get_studio_state {}\nPlay test: none"}},
                  {{"name", "read_script"}, {"isError", true}, {"text", R"(read_script {"path":"RS.A"})"}},
                  {{"name", "insert_model"}, {"isError", true}, {"text", "Unknown tool: insert_model"}}}));
  EXPECT_EQ(seen["ping"], Json::object());
  loop.stop();
  EXPECT_EQ(loop.served().size(), 2u);
}

// Another local program, never paired, holds every place of anyone's and
// more requests again whose headers never end: each of the official
// client's requests carries the token, and none is held up.
TEST_F(McpSdk, TheOfficialClientGoesThroughWhileAnotherProgramHoldsEveryPlace) {
  if (!fs::exists(kClient / "node_modules" / "@modelcontextprotocol" / "sdk"))
    GTEST_SKIP() << "the MCP client is not installed: run scripts/setup.sh";
  const auto held = flood(kMaxConnections, 2 * kMaxUnplaced);
  std::this_thread::sleep_for(500ms);
  const std::string url = *bridge_mcp_url(*bridge_) + "/sdk-check";
  const std::string out = run_command("cd '" + kClient.string() + "' && node check_sdk.mjs '" + url + "' insert_model");
  const Json seen = Json::parse(out, nullptr, false);
  ASSERT_TRUE(seen.is_object() && !seen.contains("failure")) << out;
  EXPECT_EQ(seen["tools"].size(), mcp::McpTools().size());
  EXPECT_EQ(seen["calls"],
            (Json{{{"name", "insert_model"}, {"isError", true}, {"text", "Unknown tool: insert_model"}}}));
  EXPECT_EQ(seen["ping"], Json::object());
}

}  // namespace
}  // namespace zelvador::bridge
