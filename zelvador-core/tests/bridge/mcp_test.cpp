// The MCP tool server over HTTP on the bridge's listener: the path and
// envelope rules, initialize, the tool table exactly, tools/call refusals
// with their texts, and calls the fake plugin answers through its long poll.
#include <future>

#include <gtest/gtest.h>

#include "bridge/running_bridge.hpp"
#include "text.hpp"

namespace zelvador::bridge {
namespace {

const char* const kTools = R"([
 {"name": "get_studio_state", "description": "Place, mode, running test, selection, instance counts.",
  "inputSchema": {"type": "object", "properties": {}}},
 {"name": "get_tree",
  "description": "Explorer tree: `Name [Class] (children)`, `*` mirrored from files, `\u00d7N` identical siblings. No path: main services.",
  "inputSchema": {"type": "object", "properties": {
    "path": {"type": "string", "description": "e.g. Workspace.Map.Door"},
    "depth": {"type": "integer", "minimum": 1, "maximum": 8, "description": "Default 1, or 2 with a path."},
    "max_lines": {"type": "integer", "minimum": 20, "maximum": 2000, "description": "Default 300."}}}},
 {"name": "find_instances", "description": "Find by partial name and/or class (IsA). Returns paths.",
  "inputSchema": {"type": "object", "properties": {
    "name": {"type": "string"}, "class_name": {"type": "string"},
    "under": {"type": "string", "description": "Search under this path."},
    "limit": {"type": "integer", "minimum": 1, "maximum": 500, "description": "Default 50."}}}},
 {"name": "get_properties", "description": "Non-default properties, attributes, tags.",
  "inputSchema": {"type": "object", "required": ["path"], "properties": {
    "path": {"type": "string", "description": "e.g. Workspace.Map.Door"},
    "properties": {"type": "array", "items": {"type": "string"}, "description": "Only these properties."},
    "all": {"type": "boolean", "description": "Include defaults."}}}},
 {"name": "read_script", "description": "Script source, whole or by lines.",
  "inputSchema": {"type": "object", "required": ["path"], "properties": {
    "path": {"type": "string", "description": "e.g. Workspace.Map.Door"},
    "start_line": {"type": "integer", "minimum": 1}, "end_line": {"type": "integer", "minimum": 1}}}},
 {"name": "edit_script",
  "description": "Replace exact text in a script; send only what changes. old_text must be unique unless replace_all.",
  "inputSchema": {"type": "object", "required": ["path", "old_text", "new_text"], "properties": {
    "path": {"type": "string", "description": "e.g. Workspace.Map.Door"},
    "old_text": {"type": "string"}, "new_text": {"type": "string"}, "replace_all": {"type": "boolean"}}}},
 {"name": "write_script", "description": "Create a script or replace its whole source (prefer edit_script).",
  "inputSchema": {"type": "object", "required": ["path", "source"], "properties": {
    "path": {"type": "string", "description": "e.g. Workspace.Map.Door"},
    "source": {"type": "string"},
    "class_name": {"type": "string", "enum": ["Script", "LocalScript", "ModuleScript"],
                   "description": "New script class (default ModuleScript)."}}}},
 {"name": "execute_luau",
  "description": "Run Luau in Studio (plugin rights): inspect or change anything. Returns prints and return values. One undo step.",
  "inputSchema": {"type": "object", "required": ["code"], "properties": {
    "code": {"type": "string"},
    "in_test": {"type": "boolean", "description": "Run inside the running Play test (its server)."}}}},
 {"name": "get_console_output", "description": "Latest Output lines, repeats grouped.",
  "inputSchema": {"type": "object", "properties": {
    "limit": {"type": "integer", "minimum": 1, "maximum": 500, "description": "Default 50."},
    "level": {"type": "string", "enum": ["all", "warnings", "errors"], "description": "Default all."},
    "in_test": {"type": "boolean", "description": "Run inside the running Play test (its server)."}}}},
 {"name": "start_stop_play", "description": "Studio's test buttons: play (with player), run (no player), stop.",
  "inputSchema": {"type": "object", "required": ["action"], "properties": {
    "action": {"type": "string", "enum": ["play", "run", "stop"]}}}},
 {"name": "select", "description": "Select instances in the Explorer, to show the user.",
  "inputSchema": {"type": "object", "required": ["paths"], "properties": {
    "paths": {"type": "array", "items": {"type": "string"}}}}}
])";

// Answer to a call made while no plugin session exists, both before the first pairing and after a
// disconnect. A call already waiting when the session ends gets a different text, see
// AWaitingToolCallHoldsUpNoOtherRequest.
const std::string kNoStudio =
    "Roblox Studio is not connected to Quorvane right now. Ask the user to open their place in Roblox Studio with the "
    "Quorvane plugin, and to accept the connection there.";
// Answer to a call with in_test true while no loop polls for target "test"; the command is then
// not handed to the edit loop either.
const std::string kNoTest = "No Play test is running. Start one with start_stop_play (action \"play\").";
// Answer to an edit write while the write switch is off. It comes before the backup hook and
// before anything reaches the plugin.
const std::string kWritesOff =
    "Studio script writes are off for this project, so nothing was changed in Roblox Studio. Ask the user to turn on "
    "\"Allow Studio script writes\" in Quorvane, then try again.";

// A desktop tool host that records what it is asked.
struct FakeHost : ToolHost {
  // The hooks lock this around the fields they touch. The tests read those fields without it, so a
  // read has to stay behind the reply of the call that wrote them.
  std::mutex mutex;
  // Tool names in the order before_studio_write was called, with one entry for each write that got
  // past the switch, whether or not its backup failed.
  std::vector<std::string> backups;
  // Empty means the backup works. When set, before_studio_write still records the name and then
  // fails with this text.
  std::optional<std::string> backup_failure;
  // Stays empty until studio_screenshot is called, so a test can tell a missing call from a wrong
  // tag. Calls for other names leave it alone.
  std::optional<std::string> seen_caller;
  // The bridge puts these after its own eleven tools, so this one is found at index 11.
  std::vector<nlohmann::json> list_tools() override {
    return {mcp::tool_descriptor("studio_screenshot", "See the viewport.", Json::object(), {})};
  }
  // nullopt says that the host has no such tool. For studio_screenshot the second string of the
  // result comes back unchanged as the data of an image item, after the text item.
  std::optional<ToolResult> call_tool(const std::optional<std::string>& caller, const std::string& name,
                                      const Json&, std::uint16_t) override {
    if (name != "studio_screenshot") return std::nullopt;
    std::lock_guard lock(mutex);
    seen_caller = caller;
    return ToolResult{"a picture", "iVBORw0KGgo=", false};
  }
  // A failure here does not stop the write: the bridge still runs it and adds the text to the
  // answer, as EditWritesFollowTheWriteSwitch checks.
  Outcome<> before_studio_write(const std::optional<std::string>&, const std::string& name) override {
    std::lock_guard lock(mutex);
    backups.push_back(name);
    if (backup_failure) return std::unexpected(*backup_failure);
    return {};
  }
};

// Adds JSON-RPC helpers to the running bridge. A test that needs Studio calls studio() to pair and
// then loop() to have commands answered; without a loop a call waits until its time limit or the
// end of the session.
class Mcp : public RunningBridge {
 protected:
  // The base has to run first, since it provides the bridge the URL is taken from. Of the three
  // waits, the second is how long a call waits for Studio's answer and the third how long a play
  // waits for its test to report; both show up in seconds in the answer texts.
  void SetUp() override {
    RunningBridge::SetUp();
    url_ = *bridge_mcp_url(*bridge_);
    path_ = url_.substr(url_.find("/mcp/"));
    bridge_->set_call_hub_waits({300ms, std::nullopt, 2s});
  }
  // Extra is pasted in as raw header lines, so each line in it must end with \r\n or it would run
  // into the blank line that ends the headers.
  PluginReply post(const std::string& path, const std::string& body, const std::string& extra = "") {
    return test::raw_exchange(port_, request("POST", path, host() + "Content-Type: application/json\r\n" + extra, body));
  }
  // Null params are left out of the body altogether, which is how InitializeEchoesKnownVersions
  // sends a request without any. JSON-RPC errors also travel with status 200, so the check holds
  // for them too. The tag becomes one more path segment after the token.
  Json rpc(const std::string& method, Json params = nullptr, Json id = 1, const std::string& tag = "") {
    Json body{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
    if (!params.is_null()) body["params"] = std::move(params);
    const auto r = post(tag.empty() ? path_ : path_ + "/" + tag, body.dump());
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.json();
  }
  // The result of a tools/call: {"content", "isError"}.
  Json call(const std::string& name, Json arguments = Json::object()) {
    // A refused tool call is still a JSON-RPC result, with isError true, so reading "result" works
    // for successes and refusals alike.
    return rpc("tools/call", {{"name", name}, {"arguments", std::move(arguments)}})["result"];
  }
  // The extra pair of braces makes content an array holding one object; with one pair less it
  // would be read as a plain object.
  static Json text_answer(const std::string& text, bool error) {
    return {{"content", {{{"type", "text"}, {"text", text}}}}, {"isError", error}};
  }
  // Replaces any earlier plugin and pairs with the given version, which the bridge later checks on
  // each tools/call. It must come before loop(), which dereferences plugin_.
  FakeStudioPlugin& studio(const std::string& version = "0.22.0") {
    plugin_.emplace(port_);
    EXPECT_EQ(plugin_->handshake(code_, Json{{"pluginVersion", version}}).status, 200);
    return *plugin_;
  }
  // Answers start with the target, so a test can see which loop served a command: "edit ran
  // get_tree" against "test ran get_tree". read_script fails on purpose to give an isError answer.
  // The target is captured by value because the handler outlives this function.
  std::unique_ptr<test::FakeCommandLoop> loop(const std::string& target = "edit") {
    return std::make_unique<test::FakeCommandLoop>(*plugin_, [target](const test::PluginCommand& c) {
      if (c.tool == "read_script") return test::CommandAnswer{false, "no script at " + c.args.value("path", "")};
      return test::CommandAnswer{true, target + " ran " + c.tool};
    }, target);
  }

  // path_ is the part of url_ from "/mcp/" on, ending in the token, so a tag can be appended after
  // a slash.
  std::string url_, path_;
  // Empty until studio() is called; several tests run without a plugin to see what the bridge
  // answers on its own.
  std::optional<FakeStudioPlugin> plugin_;
};

// All the bad paths give the same 404, so a caller cannot tell a wrong token from a badly formed
// tag.
TEST_F(Mcp, PathRulesComeBeforeAnythingElse) {
  std::string wrong = path_;
  // Changes the last character to a different one and keeps the length, so the refusal depends on
  // the token's value and not on its shape.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // After the wrong token come an empty tag, a tag with an underscore, one of 65 characters, two
  // segments after the token, no token, and a token one character short.
  for (const std::string& p : {wrong, path_ + "/", path_ + "/agent_1", path_ + "/" + std::string(65, 'a'),
                               path_ + "/a/b", std::string("/mcp/"), path_.substr(0, path_.size() - 1)}) {
    expect_error(post(p, ping), 404, "Not Found", "unknown endpoint", p);
    // Not even the method or the Origin is looked at.
    expect_error(test::raw_exchange(port_, request("GET", p, "Origin: http://evil.example\r\n")), 404, "Not Found",
                 "unknown endpoint", "GET " + p);
  }
  // The accepted side of the tag rule: a hyphen and digits are fine, and 64 characters is the
  // longest length, one below the refused 65.
  for (const std::string& tag : {std::string("claude-1"), std::string(64, 'Z')}) {
    const auto r = post(path_ + "/" + tag, ping);
    EXPECT_EQ(r.body, R"({"id":1,"jsonrpc":"2.0","result":{}})") << tag;
  }
  // Once the path is right, the later checks give their own answers: the method first with 405,
  // then 403 for an Origin header, even on a well formed ping.
  expect_error(test::raw_exchange(port_, request("GET", path_, host())), 405, "Method Not Allowed", "use POST", "GET");
  expect_error(post(path_, ping, "Origin: http://evil.example\r\n"), 403, "Forbidden",
               "browser requests are not accepted", "origin");
}

// Codex sends the secret as its bearer token and the window's tag as the path.
TEST_F(Mcp, TheTokenMayComeAsTheBearerOfAnAuthorizationHeader) {
  // Everything after the prefix is the token, since path_ carries no tag.
  const std::string token = path_.substr(std::string("/mcp/").size());
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  // With a bearer header the segment after /mcp/ is read as the tag, so "w-1" is not taken for a
  // token.
  EXPECT_EQ(post("/mcp/w-1", ping, "Authorization: Bearer " + token + "\r\n").body,
            R"({"id":1,"jsonrpc":"2.0","result":{}})");
  std::string wrong = token;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  // The fourth case has the right token in the path and a wrong one in the header: the header is
  // not passed over in favour of the path. The last two show that a good bearer does not excuse
  // two segments or an empty tag.
  for (const auto& [p, auth] : std::vector<std::pair<std::string, std::string>>{
           {"/mcp/w-1", "Bearer " + wrong}, {"/mcp/w-1", "Basic " + token}, {"/mcp/w-1", "Bearer "},
           {path_ + "/w-1", "Bearer " + wrong}, {"/mcp/a/b", "Bearer " + token}, {"/mcp/", "Bearer " + token}})
    expect_error(post(p, ping, "Authorization: " + auth + "\r\n"), 404, "Not Found", "unknown endpoint", p + " " + auth);
  // This local hides the fixture's host() for the rest of the test; post() still uses that
  // function for its Host header.
  auto host = std::make_shared<FakeHost>();
  bridge_->set_tool_host(host);
  (void)post("/mcp/codex-3", Json{{"jsonrpc", "2.0"}, {"id", 2}, {"method", "tools/call"}, {"params", {{"name", "studio_screenshot"}}}}.dump(),
             "Authorization: Bearer " + token + "\r\n");
  // The tag reaches the host without the token, just as it does when the token is in the path.
  EXPECT_EQ(host->seen_caller, "codex-3");
}

// The presence of an id member decides whether a body gets an answer: without one the reply is an
// empty 202, while "id": null counts as a request and is answered. Ids of any JSON type are echoed
// as sent, such as {"n":1} or 2.5.
TEST_F(Mcp, Envelope) {
  // Body, status and exact reply bytes. The array row holds a valid call but is accepted with 202
  // and no result, and the rows without "jsonrpc" are answered like the others. A method that is a
  // number counts as an unknown method.
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"not json", 200, R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
      {R"([{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_tree"}}])", 202, ""},
      {R"({"jsonrpc":"2.0","id":5,"method":"notifications/initialized"})", 200,
       R"({"error":{"code":-32601,"message":"method not found"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"id":null,"method":"ping"})", 200, R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":"a-7","method":"ping"})", 200, R"({"id":"a-7","jsonrpc":"2.0","result":{}})"},
      {R"({"id":{"n":1},"method":"resources/list"})", 200, R"({"id":{"n":1},"jsonrpc":"2.0","result":{"resources":[]}})"},
      {R"({"id":2.5,"method":"prompts/list"})", 200, R"({"id":2.5,"jsonrpc":"2.0","result":{"prompts":[]}})"},
      {R"({"id":3,"method":7})", 200, R"({"error":{"code":-32601,"message":"method not found"},"id":3,"jsonrpc":"2.0"})"},
  };
  for (const auto& [body, status, answer] : cases) {
    const auto r = post(path_, body);
    EXPECT_EQ(r.status, status) << body;
    EXPECT_EQ(r.body, answer) << body;
  }
}

TEST_F(Mcp, InitializeEchoesKnownVersions) {
  // Three versions are echoed. An unknown one, a number in place of a string, and no params at all
  // each fall back to 2025-06-18 rather than to an error.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"protocolVersion", "2024-11-05"}}, "2024-11-05"}, {{{"protocolVersion", "2025-03-26"}}, "2025-03-26"},
      {{{"protocolVersion", "2025-06-18"}}, "2025-06-18"}, {{{"protocolVersion", "2099-01-01"}}, "2025-06-18"},
      {{{"protocolVersion", 20241105}}, "2025-06-18"},     {nullptr, "2025-06-18"}};
  for (const auto& [params, version] : cases) {
    const Json r = rpc("initialize", params)["result"];
    EXPECT_EQ(r["protocolVersion"], version) << params;
    EXPECT_EQ(r["capabilities"], (Json{{"tools", Json::object()}}));
    EXPECT_EQ(r["serverInfo"], (Json{{"name", "Quorvane Roblox Studio"}, {"version", "0.5.8"}}));
    EXPECT_EQ(r["instructions"], std::string(mcp::instructions()));
  }
  EXPECT_TRUE(std::string(mcp::instructions()).starts_with("Live Roblox Studio: the game as it is in Studio now"));
  EXPECT_TRUE(std::string(mcp::instructions()).ends_with("then script the purchases."));
  // Sync keeps a script edited in Studio; telling agents it is overwritten sends them the wrong way.
  EXPECT_EQ(std::string(mcp::instructions()).find("overwritten"), std::string::npos);
  EXPECT_NE(std::string(mcp::instructions()).find("Sync leaves a script edited in Studio as it is"), std::string::npos);
}

// The reply is compared as a string and not as parsed JSON, so a changed word, a reordered tool or
// a different escape fails it.
TEST_F(Mcp, ListsTheElevenToolsExactly) {
  const auto r = post(path_, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  const Json expected{{"id", 1}, {"jsonrpc", "2.0"}, {"result", {{"tools", Json::parse(kTools)}}}};
  EXPECT_EQ(r.body, expected.dump());
  const Json tools = r.json()["result"]["tools"];
  ASSERT_EQ(tools.size(), 11u);
  const std::string tree = tools[1]["description"];
  // Counts characters, not bytes: the multiplication sign takes two bytes in UTF-8, so size()
  // would give 116.
  EXPECT_EQ(char_count(tree), 115u);

  // Setting a host while the bridge runs takes effect on the next tools/list; no new initialize is
  // needed.
  bridge_->set_tool_host(std::make_shared<FakeHost>());
  const Json with_host = rpc("tools/list")["result"]["tools"];
  ASSERT_EQ(with_host.size(), 12u);
  EXPECT_EQ(with_host[11]["name"], "studio_screenshot");
}

TEST(McpTable, WhatCountsAsAnEditWrite) {
  // execute_luau, edit_script and write_script count as edit writes unless in_test is the JSON
  // value true. The string "true", the number 1, and arguments that are null or an array all leave
  // the call a write, so a malformed flag cannot get round the switch. Names are matched with
  // their case.
  const std::vector<std::tuple<std::string, Json, bool>> cases = {
      {"execute_luau", {{"in_test", true}}, false},   {"execute_luau", {{"in_test", false}}, true},
      {"execute_luau", Json::object(), true},         {"execute_luau", {{"in_test", "true"}}, true},
      {"execute_luau", {{"in_test", 1}}, true},       {"execute_luau", nullptr, true},
      {"execute_luau", Json::array(), true},          {"write_script", {{"in_test", true}}, false},
      {"edit_script", Json::object(), true},          {"write_script", {{"path", "a"}}, true},
      {"get_tree", Json::object(), false},            {"start_stop_play", {{"action", "play"}}, false},
      {"Execute_Luau", Json::object(), false},        {"get_console_output", {{"in_test", false}}, false},
  };
  for (const auto& [name, args, write] : cases) EXPECT_EQ(mcp::is_edit_write(name, args), write) << name << args;
}

TEST_F(Mcp, RefusalsOfToolsCall) {
  // No plugin is paired yet. A known tool is refused for that reason, while an unknown name is
  // refused as unknown, so the name is checked before the connection.
  EXPECT_EQ(call("get_tree"), text_answer(kNoStudio, true));
  EXPECT_EQ(call("insert_model"), text_answer("Unknown tool: insert_model", true));
  EXPECT_EQ(call("nope"), text_answer("Unknown tool: nope", true));
  // Params that are not an object give an empty tool name, hence the text that ends after the
  // colon.
  EXPECT_EQ(rpc("tools/call", "not an object")["result"], text_answer("Unknown tool: ", true));

  const std::string old =
      "The Quorvane plugin in Roblox Studio is too old for live access (version {}, 0.15.0 needed). Ask the user to "
      "restart Roblox Studio: Quorvane has already updated the plugin.";
  // 0.14.9 is just below the minimum, and an empty version is reported as "unknown". No loop runs
  // here, because the refusal comes without asking the plugin.
  for (const std::string version : {"0.14.9", ""}) {
    studio(version);
    std::string text = old;
    text.replace(text.find("{}"), 2, version.empty() ? "unknown" : version);
    EXPECT_EQ(call("get_tree"), text_answer(text, true)) << version;
  }
  // The minimum version itself is accepted, so the calls below get past the version check and
  // reach the rules for in_test.
  studio("0.15.0");
  auto plugin = loop();
  EXPECT_EQ(call("get_console_output", {{"in_test", true}}), text_answer(kNoTest, true));
  EXPECT_EQ(call("execute_luau", {{"code", "print(1)"}, {"in_test", true}}), text_answer(kNoTest, true));
  // Unlike in_test, a stop is not refused when no test is running; it goes to the edit loop.
  EXPECT_EQ(call("start_stop_play", {{"action", "stop"}}), text_answer("edit ran start_stop_play", false));
  plugin->stop();
  ASSERT_EQ(plugin->served().size(), 1u);  // only the stop reached Studio
}

TEST_F(Mcp, EditWritesFollowTheWriteSwitch) {
  studio();
  auto host = std::make_shared<FakeHost>();
  bridge_->set_tool_host(host);
  auto plugin = loop();
  // Writes are off here because the test has not turned them on yet. The last row's in_test is
  // "yes", which is not true, so it is refused as an edit write too.
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"execute_luau", {{"code", "x"}}},
           {"edit_script", {{"path", "a"}, {"old_text", "b"}, {"new_text", "c"}}},
           {"write_script", {{"path", "a"}, {"source", "b"}, {"in_test", "yes"}}}})
    EXPECT_EQ(call(name, args), text_answer(kWritesOff, true)) << name;
  // The refusal comes before the hook, so no backup is made for a write that will not happen.
  EXPECT_TRUE(host->backups.empty());

  ASSERT_TRUE(bridge_->set_writes_enabled(true));
  // in_test 3 does not send the call to a Play test: it counts as an edit write, takes a backup
  // and is served by the edit loop.
  EXPECT_EQ(call("execute_luau", {{"code", "x"}, {"in_test", 3}}), text_answer("edit ran execute_luau", false));
  EXPECT_EQ(host->backups, std::vector<std::string>{"execute_luau"});
  // From here on the hook fails, yet the write still runs and isError stays false; the failure is
  // added as a second line so the agent learns there is no backup.
  host->backup_failure = "Studio did not answer the snapshot.";
  EXPECT_EQ(call("write_script", {{"path", "a"}, {"source", "b"}}),
            text_answer("edit ran write_script\nThe place backup before this change failed: Studio did not answer the "
                        "snapshot.",
                        false));
  plugin->stop();
  const auto served = plugin->served();
  // Only the two calls made after the switch was turned on are here; the three refused ones never
  // reached the plugin.
  ASSERT_EQ(served.size(), 2u);
  EXPECT_EQ(served[0].args, (Json{{"code", "x"}, {"in_test", 3}}));  // passed on whole
}

TEST_F(Mcp, ToolHostCallsAndCallerTags) {
  auto host = std::make_shared<FakeHost>();
  bridge_->set_tool_host(host);
  // No plugin is paired in this test: a host tool is answered without Studio. The params also
  // leave out arguments, which is allowed.
  const Json r = rpc("tools/call", {{"name", "studio_screenshot"}}, 4, "codex-2")["result"];
  EXPECT_EQ(r, (Json{{"content",
                      {{{"type", "text"}, {"text", "a picture"}},
                       {{"type", "image"}, {"data", "iVBORw0KGgo="}, {"mimeType", "image/png"}}}},
                     {"isError", false}}));
  EXPECT_EQ(host->seen_caller, "codex-2");
}

TEST_F(Mcp, AnswersOfThePluginWithThePlayTestLine) {
  studio();
  auto edit = loop("edit");
  // The bridge adds the Play test line to get_studio_state itself, after the plugin's text; other
  // tools' answers come back without it.
  EXPECT_EQ(call("get_studio_state"), text_answer("edit ran get_studio_state\nPlay test: none", false));
  EXPECT_EQ(call("read_script", {{"path", "RS.A"}}), text_answer("no script at RS.A", true));

  // The Play test's copy of the plugin polls with target test; play waits for
  // it, as long as a slow machine needs.
  bridge_->set_call_hub_waits({300ms, std::nullopt, 60s});
  std::unique_ptr<test::FakeCommandLoop> test_loop;
  // Runs on its own thread because the call returns only once a loop polls for target "test", and
  // that loop is started further down.
  auto play = std::async(std::launch::async, [&] { return call("start_stop_play", {{"action", "play"}}); });
  // Gives the play time to be waiting before the first test poll arrives.
  std::this_thread::sleep_for(200ms);
  test_loop = loop("test");
  EXPECT_EQ(play.get(), text_answer("Play test running. Use in_test with execute_luau / get_console_output to work "
                                    "inside it; stop it with action \"stop\".",
                                    false));
  // The state line follows the polling test loop, not the play button: it changed once target
  // "test" was being served.
  EXPECT_EQ(call("get_studio_state"),
            text_answer("edit ran get_studio_state\nPlay test: running (reachable with in_test)", false));
  // A second play is answered by the bridge; otherwise the text would read "edit ran
  // start_stop_play".
  EXPECT_EQ(call("start_stop_play", {{"action", "play"}}), text_answer("A Play test is already running.", false));
  EXPECT_EQ(call("get_console_output", {{"in_test", true}}), text_answer("test ran get_console_output", false));
  // While a test runs, stop goes to the test loop, whereas RefusalsOfToolsCall shows it going to
  // the edit loop when there is none.
  EXPECT_EQ(call("start_stop_play", {{"action", "stop"}}), text_answer("test ran start_stop_play", false));
  // The test's loop is refused from now on and ends: its next poll is
  // answered Gone (wait for that poll rather than stop it before it is made).
  for (int i = 0; i < 500 && (test_loop->poll_statuses().empty() || test_loop->poll_statuses().back() != 410); ++i)
    std::this_thread::sleep_for(20ms);
  test_loop->stop();
  EXPECT_EQ(test_loop->poll_statuses().back(), 410);
  // A fresh poll for "test" on the same session is refused as well, so the refusal belongs to the
  // stopped test and not to one loop. The edit side goes on being served, as the next call shows.
  expect_error(plugin_->wait_for_commands("test"), 410, "Gone", "the test was stopped", "after stop");
  EXPECT_EQ(call("get_studio_state"), text_answer("edit ran get_studio_state\nPlay test: none", false));

  // A play whose test never reports; the text names the wait in force.
  bridge_->set_call_hub_waits({300ms, std::nullopt, 2s});
  // The edit loop is still running but no test loop is started, so the wait runs out after 2
  // seconds. The answer is not marked as an error, since play was asked for.
  EXPECT_EQ(call("start_stop_play", {{"action", "play"}}),
            text_answer("Play was asked for, but the test did not report back within 2 seconds. Check "
                        "get_studio_state.",
                        false));
}

// A live call waits on the listener's own thread without holding it: other
// requests are served meanwhile, and the wait ends with the time limit or the
// session, as the desktop's own plugin calls do.
TEST_F(Mcp, AWaitingToolCallHoldsUpNoOtherRequest) {
  studio();
  // An answer limit of 3 seconds leaves room for the requests below while the two calls still
  // wait. No loop is running, so nothing answers them.
  bridge_->set_call_hub_waits({300ms, 3s, 2s});
  auto first = std::async(std::launch::async, [&] { return call("get_tree"); });
  auto second = std::async(std::launch::async, [&] { return call("find_instances", {{"name", "Door"}}); });
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(plugin_->heartbeat().status, 200);
  EXPECT_EQ(rpc("ping")["result"], Json::object());
  // wait_for(0s) only looks. Had the heartbeats and the ping queued behind the first call, it
  // would be finished by now.
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  const std::string late =
      "Roblox Studio did not answer within 3 seconds. It may be busy, paused in a dialog, or disconnected; check "
      "get_studio_state.";
  EXPECT_EQ(first.get(), text_answer(late, true));
  EXPECT_EQ(second.get(), text_answer(late, true));

  // Answered while it waits, and after the session ended.
  {
    // The block ends this loop before the third call is made, so that the test itself can poll for
    // that command below.
    auto edit = loop("edit");
    EXPECT_EQ(call("get_studio_state"), text_answer("edit ran get_studio_state\nPlay test: none", false));
  }
  auto third = std::async(std::launch::async, [&] { return call("get_tree"); });
  // Waiting for certain once Studio has been handed it, however late it came.
  Json handed = Json::array();
  // An empty poll is simply tried again. Once the command is in hand the third call is surely
  // waiting, and the disconnect has to follow within its 3 seconds or the call would end with the
  // time limit text instead.
  for (int i = 0; i < 100 && handed.empty(); ++i) handed = plugin_->wait_for_commands().json()["commands"];
  ASSERT_EQ(handed.size(), 1u);
  plugin_->disconnect();
  // A call cut off while waiting gets this text; the new call after it finds no session and gets
  // kNoStudio.
  EXPECT_EQ(third.get(), text_answer("Roblox Studio is not connected to Quorvane. Open your place in Studio with the "
                                     "Quorvane plugin, then try again.",
                                     true));
  EXPECT_EQ(call("get_tree"), text_answer(kNoStudio, true));
}

}  // namespace
}  // namespace zelvador::bridge
