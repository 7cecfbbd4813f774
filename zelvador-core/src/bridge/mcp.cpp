// The MCP tool server on the bridge's listener: JSON-RPC over POST at
// /mcp/{token}[/{caller tag}], the live Studio tools run as plugin calls and
// the desktop's tools through its tool host. Keeps no state between requests.
#include <algorithm>
#include <cctype>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "state.hpp"

namespace zelvador::bridge {

namespace mcp {

namespace {

using Json = nlohmann::json;

Json path_property() { return {{"type", "string"}, {"description", "e.g. Workspace.Map.Door"}}; }
// The flag described here is read in two places: plan_live_tool sends the call to the test when it
// is true, and is_edit_write then no longer counts the call as a write to the place.
Json in_test_property() {
  return {{"type", "boolean"}, {"description", "Run inside the running Play test (its server)."}};
}
// A missing description leaves the key out entirely, so the schema never carries a null there. The
// builders below do the same with their optional parts.
Json text(std::optional<std::string> description = std::nullopt) {
  Json p{{"type", "string"}};
  if (description) p["description"] = *description;
  return p;
}
Json boolean(std::optional<std::string> description = std::nullopt) {
  Json p{{"type", "boolean"}};
  if (description) p["description"] = *description;
  return p;
}
// Each bound is optional on its own: integer(1, std::nullopt) gives
// {"type":"integer","minimum":1}. The bounds go to the client as part of the schema; call_tool
// hands the argument values on as they came.
Json integer(std::optional<unsigned> minimum, std::optional<unsigned> maximum,
             std::optional<std::string> description = std::nullopt) {
  Json p{{"type", "integer"}};
  if (minimum) p["minimum"] = *minimum;
  if (maximum) p["maximum"] = *maximum;
  if (description) p["description"] = *description;
  return p;
}
Json strings(std::optional<std::string> description = std::nullopt) {
  Json p{{"type", "array"}, {"items", {{"type", "string"}}}};
  if (description) p["description"] = *description;
  return p;
}
// Starts from text(), so the allowed values are an enum on a property whose type is still string.
Json one_of(std::vector<std::string> values, std::optional<std::string> description = std::nullopt) {
  Json p = text(std::move(description));
  p["enum"] = std::move(values);
  return p;
}

}  // namespace

// Properties that are not an object, null for example, become an empty object, so the schema's
// `properties` is an object either way. `required` is left out when no argument is mandatory.
Json tool_descriptor(std::string name, std::string description, Json properties,
                     const std::vector<std::string>& required) {
  Json schema{{"type", "object"}, {"properties", properties.is_object() ? std::move(properties) : Json::object()}};
  if (!required.empty()) schema["required"] = required;
  return {{"name", std::move(name)}, {"description", std::move(description)}, {"inputSchema", std::move(schema)}};
}

// Both tools/list and is_live_tool take their names from this list, so an entry added here is
// advertised and accepted at once. A new tool that changes the place must also be named in
// is_edit_write, or the write switch and the backup will not apply to it. Renaming a tool means
// changing the literal names in is_edit_write, plan_live_tool, after_live_call and begin_quick_rpc
// too.
std::vector<Json> McpTools() {
  std::vector<Json> tools;
  tools.push_back(tool_descriptor("get_studio_state", "Place, mode, running test, selection, instance counts.",
                                  Json::object(), {}));
  tools.push_back(tool_descriptor(
      "get_tree",
      "Explorer tree: `Name [Class] (children)`, `*` mirrored from files, `\u00d7N` identical siblings. No path: "
      "main services.",
      {{"path", path_property()},
       {"depth", integer(1, 8, "Default 1, or 2 with a path.")},
       {"max_lines", integer(20, 2000, "Default 300.")}},
      {}));
  tools.push_back(tool_descriptor("find_instances", "Find by partial name and/or class (IsA). Returns paths.",
                                  {{"name", text()},
                                   {"class_name", text()},
                                   {"under", text("Search under this path.")},
                                   {"limit", integer(1, 500, "Default 50.")}},
                                  {}));
  tools.push_back(tool_descriptor(
      "get_properties", "Non-default properties, attributes, tags.",
      {{"path", path_property()}, {"properties", strings("Only these properties.")}, {"all", boolean("Include defaults.")}},
      {"path"}));
  tools.push_back(tool_descriptor(
      "read_script", "Script source, whole or by lines.",
      {{"path", path_property()}, {"start_line", integer(1, std::nullopt)}, {"end_line", integer(1, std::nullopt)}},
      {"path"}));
  tools.push_back(tool_descriptor(
      "edit_script",
      "Replace exact text in a script; send only what changes. old_text must be unique unless replace_all.",
      {{"path", path_property()}, {"old_text", text()}, {"new_text", text()}, {"replace_all", boolean()}},
      {"path", "old_text", "new_text"}));
  tools.push_back(tool_descriptor(
      "write_script", "Create a script or replace its whole source (prefer edit_script).",
      {{"path", path_property()},
       {"source", text()},
       {"class_name", one_of({"Script", "LocalScript", "ModuleScript"}, "New script class (default ModuleScript).")}},
      {"path", "source"}));
  tools.push_back(tool_descriptor("execute_luau",
                                  "Run Luau in Studio (plugin rights): inspect or change anything. Returns prints and "
                                  "return values. One undo step.",
                                  {{"code", text()}, {"in_test", in_test_property()}}, {"code"}));
  tools.push_back(tool_descriptor("get_console_output", "Latest Output lines, repeats grouped.",
                                  {{"limit", integer(1, 500, "Default 50.")},
                                   {"level", one_of({"all", "warnings", "errors"}, "Default all.")},
                                   {"in_test", in_test_property()}},
                                  {}));
  // `action` is also read by plan_live_tool and after_live_call, which compare it with "play" and
  // "stop"; "run" has no special handling and goes to the plugin like any other call.
  tools.push_back(tool_descriptor("start_stop_play",
                                  "Studio's test buttons: play (with player), run (no player), stop.",
                                  {{"action", one_of({"play", "run", "stop"})}}, {"action"}));
  tools.push_back(tool_descriptor("select", "Select instances in the Explorer, to show the user.",
                                  {{"paths", strings()}}, {"paths"}));
  return tools;
}

// The id goes back exactly as the client sent it, whatever its JSON type, because the client
// matches answers to requests by it.
BridgeResponse rpc_result(const Json& id, Json result) {
  Json answer = Json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = id;
  answer["result"] = std::move(result);
  return {200, std::move(answer)};
}

// The HTTP status stays 200, since the request did reach the endpoint; the failure is told by the
// JSON-RPC error object alone. Errors of a tool itself do not come through here but through
// tool_reply.
BridgeResponse rpc_error(const Json& id, std::int64_t code, std::string_view message) {
  return {200, Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::string(message)}}}}};
}

// True when the call would change the place being edited. execute_luau counts even if its code
// only reads, as the code is not looked at. Only a real boolean true in `in_test` lifts this:
// {"in_test": true} gives false, while {"in_test": "yes"} or no such key gives true.
// plan_live_tool must read the flag the same way; otherwise a call that skipped the write switch
// here could be sent to the edit session.
bool is_edit_write(std::string_view name, const Json& arguments) {
  if (name != "edit_script" && name != "write_script" && name != "execute_luau") return false;
  if (!arguments.is_object()) return true;
  const auto it = arguments.find("in_test");
  if (it == arguments.end() || !it->is_boolean()) return true;
  return !it->get<bool>();
}

// Sent to the client in the answer to initialize. It also names tools that McpTools does not list,
// such as studio_screenshot; call_tool can answer those only through a tool host.
std::string_view instructions() {
  return "Live Roblox Studio: the game as it is in Studio now, not only the files on disk. Look first "
         "(get_studio_state, get_tree, find_instances), then act. Instances marked * (attribute QuorvaneSync) are "
         "mirrored from the project's files: edit the file instead. Sync leaves a script edited in Studio as it is "
         "and no longer copies its file over it until the two agree again, so the file and the place then differ. "
         "Check results "
         "(get_properties, get_console_output, studio_screenshot to see it) rather than assuming. A 3D model the user "
         "asks for: blender_build, blender_preview, then blender_present; it reaches the game once the user accepts "
         "it. A shop: create its developer products and game passes with roblox_cloud_request, then script the "
         "purchases.";
}

}  // namespace mcp

namespace {

using Json = nlohmann::json;
using Lock = std::unique_lock<std::mutex>;

constexpr std::string_view kServerVersion = "0.5.8";
constexpr std::string_view kLatestProtocol = "2025-06-18";
constexpr const char* kLiveMinimum = "0.15.0";
// The pause between two looks at whether a started Play test has reported, in run_live_tool.
constexpr auto kPlayCheck = std::chrono::milliseconds(250);

struct McpPath {
  // A view into the request's path or its Authorization header, not a copy, so it must not be used
  // after the request is gone. The caller tag is copied and has no such limit.
  std::string_view token;
  std::optional<std::string> caller;
};

// Accepts 1 to 64 letters, digits and hyphens. The characters are taken as unsigned char because
// std::isalnum is undefined for negative values, which bytes above 127 would be where char is
// signed.
bool valid_caller_tag(std::string_view tag) {
  if (tag.empty() || tag.size() > 64) return false;
  for (const unsigned char c : tag)
    if (!std::isalnum(c) && c != '-') return false;
  return true;
}

// "/mcp/{token}[/{tag}]", or "/mcp/{tag}" with the token as the bearer of an
// Authorization header (Codex reads it from its environment, so that the
// secret is on no command line).
McpPath split_mcp_path(std::string_view path, std::optional<std::string_view> authorization) {
  // remove_prefix does not check the length, so the path must already be known to start with
  // "/mcp/". names_mcp_token tests that before it gets here; the other ways in rely on their
  // callers for it.
  path.remove_prefix(std::string_view("/mcp/").size());
  // With a bearer header the whole rest of the path is the tag: "/mcp/agent-1" with "Bearer T"
  // gives token T and caller agent-1. A path that also holds a token, "/mcp/T/agent-1", then
  // fails, since a slash is not allowed in a tag. A header that does not start with exactly
  // "Bearer " is ignored and the path form applies.
  if (authorization && authorization->starts_with("Bearer ")) {
    if (!valid_caller_tag(path)) return {std::string_view(), std::nullopt};
    return {authorization->substr(7), std::string(path)};
  }
  // "/mcp/T" gives token T and no caller; "/mcp/T/agent-1" gives both. "/mcp/T/" has an empty tag
  // and "/mcp/T/a/b" has the tag "a/b"; both are invalid, and the token is then dropped along with
  // the tag.
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return {path, std::nullopt};
  const std::string_view tag = path.substr(slash + 1);
  if (!valid_caller_tag(tag)) return {std::string_view(), std::nullopt};
  return {path.substr(0, slash), std::string(tag)};
}

bool is_live_tool(std::string_view name) {
  // Built on the first call and kept for the life of the process; C++ guarantees that a static
  // local is initialised once even when several threads arrive together.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& tool : mcp::McpTools()) out.push_back(tool["name"].get<std::string>());
    return out;
  }();
  return std::ranges::find(names, name) != names.end();
}

// The pointer leads into `object` and is valid only as long as that value lives unchanged. Null
// means the key is absent or `object` is no JSON object; a key whose value is JSON null still
// gives a pointer.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Absent, of another type and empty all come back as an empty string, so callers can compare the
// result directly but cannot tell these cases apart.
std::string string_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

Json initialize(const Json& params) {
  // A protocol version from the list below is echoed, so a client asking for 2024-11-05 gets
  // 2024-11-05. Any other request, or none, is answered with kLatestProtocol, and the client
  // decides whether it can go on with that.
  std::string version(kLatestProtocol);
  const std::string asked = string_member(params, "protocolVersion");
  if (asked == "2025-06-18" || asked == "2025-03-26" || asked == "2024-11-05") version = asked;
  return {{"protocolVersion", version},
          {"capabilities", {{"tools", Json::object()}}},
          {"serverInfo", {{"name", "Quorvane Roblox Studio"}, {"version", kServerVersion}}},
          {"instructions", mcp::instructions()}};
}

// A tool call's JSON-RPC answer, written straight to text with the keys in
// the order a value tree sorts them: a tool's text may be a whole place's
// tree, and it is moved in rather than copied into a tree and out again.
struct ContentItem {
  // A text item fills only `text`, an image item only `data` and `mime_type`. The unset ones are
  // skipped when written instead of appearing as null.
  std::optional<std::string> data;
  std::optional<std::string> mime_type;
  std::optional<std::string> text;
  std::string type;
};
constexpr auto codec_record(codec::Of<ContentItem>) {
  using namespace codec;
  using R = ContentItem;
  // The keys are listed alphabetically, because they are written in this order and have to match
  // what a sorted value tree would give. A new field belongs at its sorted place here and in the
  // two records below.
  return record<R>("ContentItem", optional<&R::data>("data").skip_if_none(),
                   optional<&R::mime_type>("mimeType").skip_if_none(), optional<&R::text>("text").skip_if_none(),
                   required<&R::type>("type"));
}
struct ToolAnswer {
  std::vector<ContentItem> content;
  bool is_error = false;
};
constexpr auto codec_record(codec::Of<ToolAnswer>) {
  using namespace codec;
  return record<ToolAnswer>("ToolAnswer", required<&ToolAnswer::content>("content"),
                            required<&ToolAnswer::is_error>("isError"));
}
struct ToolReply {
  Json id;
  std::string jsonrpc;
  ToolAnswer result;
};
constexpr auto codec_record(codec::Of<ToolReply>) {
  using namespace codec;
  return record<ToolReply>("ToolReply", required<&ToolReply::id>("id"), required<&ToolReply::jsonrpc>("jsonrpc"),
                           required<&ToolReply::result>("result"));
}

// A failed tool call is still a JSON-RPC result, with isError set, so that the model can read the
// message and react. The response's JSON value stays null because the body is already finished
// text in the third member.
BridgeResponse tool_reply(const Json& id, ToolResult result) {
  ToolReply reply{id, "2.0", {{}, result.is_error}};
  reply.result.content.push_back({std::nullopt, std::nullopt, std::move(result.text), "text"});
  // The text item comes first and is present even when its text is empty; the image follows as a
  // second item.
  if (result.image) reply.result.content.push_back({std::move(*result.image), "image/png", std::nullopt, "image"});
  return {200, nullptr, codec::write_json(reply)};
}

// What steps 5 and 6 read under the state lock, with whether writes are on.
struct SessionView {
  bool connected = false;
  std::string plugin_version;
  bool writes_enabled = false;
};

// Copies what is needed and lets go of the lock on return, so no session pointer escapes it and
// the state is not locked while a plugin call waits. With no running project all defaults stay:
// not connected, no version, writes off. writes_enabled is read whether or not Studio is
// connected.
SessionView read_session(Bridge::Shared& shared) {
  SessionView view;
  Lock lock(shared.mutex);
  Bridge::State& st = shared.state;
  if (st.running) view.writes_enabled = st.running->writes_enabled;
  if (StudioSession* session = st.running ? st.live_session(shared.now()) : nullptr) {
    view.connected = true;
    view.plugin_version = session->studio.plugin_version;
  }
  return view;
}

// Where the call goes, and whether it starts Play, which makes run_live_tool wait for the test
// afterwards.
struct LivePlan {
  PluginCallTarget target = PluginCallTarget::edit;
  bool play = false;
};

// The live tool's checks before its plugin call: the refusal, or where it goes.
std::variant<ToolResult, LivePlan> plan_live_tool(Bridge::Shared& shared, const std::string& name,
                                                  const Json& arguments) {
  // The order matters for the message: the version is known only with a live session, so the
  // connection is checked first.
  const SessionView view = read_session(shared);
  if (!view.connected)
    return ToolResult::error(
        "Roblox Studio is not connected to Quorvane right now. Ask the user to open their place in Roblox Studio "
        "with the Quorvane plugin, and to accept the connection there.");
  // Versions are compared in parsed form; as plain text "0.9.0" would sort after "0.15.0" and
  // pass.
  if (parse_plugin_version(view.plugin_version) < parse_plugin_version(kLiveMinimum))
    return ToolResult::error(fmt::format(
        "The Quorvane plugin in Roblox Studio is too old for live access (version {}, {} needed). Ask the user to "
        "restart Roblox Studio: Quorvane has already updated the plugin.",
        view.plugin_version.empty() ? "unknown" : view.plugin_version, kLiveMinimum));

  PluginCallHub& hub = shared.hub;
  const std::string action = string_member(arguments, "action");
  // Read once, so that all the decisions below rest on the same answer even if the test ends
  // meanwhile.
  const bool running = hub.test_poll_recent(shared.now());
  LivePlan plan;
  // A stop goes to the running test itself, whatever `in_test` says. With no test running it falls
  // through and, unless `in_test` is true, goes to the edit session.
  if (name == "start_stop_play" && action == "stop" && running) {
    plan.target = PluginCallTarget::test;
  } else if (const Json* in_test = member(arguments, "in_test")) {
    // Anything but boolean true counts as false, in step with is_edit_write.
    const bool wants_test = in_test->is_boolean() && in_test->get<bool>();
    if (wants_test && !running)
      return ToolResult::error("No Play test is running. Start one with start_stop_play (action \"play\").");
    if (wants_test) plan.target = PluginCallTarget::test;
  }
  plan.play = name == "start_stop_play" && action == "play";
  if (plan.play) {
    // Not an error, yet it ends the call like a refusal: the callers return any ToolResult from
    // here without asking the plugin.
    if (running) return ToolResult{"A Play test is already running.", std::nullopt, false};
    // Takes back the mark after_live_call sets on a stop, and does so before the Play request goes
    // out. The hub has its own mutex, apart from the one that guards the bridge's state.
    std::lock_guard lock(hub.mutex);
    hub.test_stopped = false;
  }
  return plan;
}

// What a live tool's answer adds once the plugin answered (Play aside).
void after_live_call(Bridge::Shared& shared, const std::string& name, const Json& arguments, PluginCallTarget target,
                     ToolResult& result) {
  // Called only for answers without an error, so a stop that failed leaves the record of the
  // running test alone.
  PluginCallHub& hub = shared.hub;
  if (name == "start_stop_play" && string_member(arguments, "action") == "stop" && target == PluginCallTarget::test) {
    std::lock_guard lock(hub.mutex);
    // The last poll is forgotten together with setting the stopped mark, under one lock, so no
    // other holder of the mutex sees one without the other.
    hub.last_test_poll.reset();
    hub.test_stopped = true;
  } else if (name == "get_studio_state") {
    result.text += hub.test_poll_recent(shared.now()) ? "\nPlay test: running (reachable with in_test)"
                                                       : "\nPlay test: none";
  }
}

// Blocks the calling thread for the plugin's answer and, for Play, for the test's report as well.
ToolResult run_live_tool(Bridge::Shared& shared, const std::string& name, const Json& arguments) {
  auto planned = plan_live_tool(shared, name, arguments);
  if (auto* refused = std::get_if<ToolResult>(&planned)) return std::move(*refused);
  const LivePlan plan = std::get<LivePlan>(planned);
  PluginCallHub& hub = shared.hub;

  ToolResult result = call_plugin(shared, name, arguments, plan.target);
  if (result.is_error) return result;
  if (plan.play) {
    const auto limit = hub.current_waits().play_report;
    // Timed with the steady clock, so a change of the system time neither shortens nor stretches
    // the wait. With a limit of 10 seconds, for example, the loop looks about 40 times, once every
    // 250 ms, and may end up to one pause late.
    const auto until = std::chrono::steady_clock::now() + limit;
    bool reported = hub.test_poll_recent(shared.now());
    while (!reported && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(kPlayCheck);
      reported = hub.test_poll_recent(shared.now());
    }
    // Replaces the plugin's own text. Running out of time is not flagged as an error, as the test
    // may still come up; the text sends the agent to get_studio_state instead.
    result.text = reported ? "Play test running. Use in_test with execute_luau / get_console_output to work inside "
                             "it; stop it with action \"stop\"."
                           : fmt::format("Play was asked for, but the test did not report back within {} "
                                         "seconds. Check get_studio_state.",
                                         seconds_text(limit));
  } else {
    after_live_call(shared, name, arguments, plan.target, result);
  }
  return result;
}

ToolResult call_tool(Bridge::Shared& shared, const std::optional<std::string>& caller, std::uint16_t peer_port,
                     const Json& params) {
  // A missing or non-string name becomes empty and ends as an unknown tool, unless the host
  // answers it.
  const std::string name = string_member(params, "name");
  const Json* given = member(params, "arguments");
  const Json arguments = given && given->is_object() ? *given : Json::object();

  // The host is asked first, for live tool names too. An answer from it ends the call, so the
  // write switch and the backup below apply only to what it passes on. The shared_ptr keeps the
  // host alive until the call is over.
  const std::shared_ptr<ToolHost> host = shared.hub.tool_host();
  if (host)
    if (auto answer = host->call_tool(caller, name, arguments, peer_port)) return std::move(*answer);

  // A failed backup does not stop the change; the reason is kept and added to the tool's answer at
  // the end, so the agent learns of it.
  std::optional<std::string> backup_failure;
  if (is_live_tool(name) && mcp::is_edit_write(name, arguments)) {
    // Edits from agents follow the same switch as the desktop's own writes;
    // Studio is not asked for anything while it is off.
    if (!read_session(shared).writes_enabled)
      return ToolResult::error(
          "Studio script writes are off for this project, so nothing was changed in Roblox Studio. Ask the user to "
          "turn on \"Allow Studio script writes\" in Quorvane, then try again.");
    // The backup comes before run_live_tool, since it has to hold the place as it was before the
    // change. With a host, only the host is asked; the hub's hook is for running without one and
    // reports nothing back here.
    if (host) {
      if (auto backup = host->before_studio_write(caller, name); !backup) backup_failure = backup.error();
    } else if (auto hook = shared.hub.before_change()) {
      hook(caller);
    }
  }
  if (!is_live_tool(name)) return ToolResult::error(fmt::format("Unknown tool: {}", name));

  ToolResult result = run_live_tool(shared, name, arguments);
  if (backup_failure)
    result.text += fmt::format("\nThe place backup before this change failed: {}", *backup_failure);
  return result;
}

struct ParsedRpc {
  McpPath path;
  Json body;
};

// The path's token and caller tag when the token is the MCP one (compared
// in constant time); none otherwise.
std::optional<McpPath> checked_mcp_path(Bridge::Shared& shared, const BridgeRequest& request) {
  // `path.token` still points into `request`, which therefore has to outlive the result.
  McpPath path = split_mcp_path(request.path, request.header("authorization"));
  if (!constant_time_equal(path.token, shared.hub.mcp_token)) return std::nullopt;
  return path;
}

// The endpoint's checks and the request's JSON-RPC body; or the answer.
std::variant<BridgeResponse, ParsedRpc> parse_rpc(Bridge::Shared& shared, const BridgeRequest& request) {
  // The token is checked before anything else, and a wrong one is answered as an unknown endpoint,
  // without saying that the token was the reason. The body is parsed only after both checks have
  // passed.
  const std::optional<McpPath> checked = checked_mcp_path(shared, request);
  if (!checked) return error_response(404, "unknown endpoint");
  const McpPath& path = *checked;
  if (auto refusal = check_local(shared, request)) return std::move(*refusal);
  auto body = codec::parse_json(request.body);
  // The id is null because none can be read from a body that does not parse.
  if (!body) return mcp::rpc_error(nullptr, -32700, "parse error");
  // A message without an id is a JSON-RPC notification and gets 202 with no result, and its method
  // is not run. A body that is not an object, such as an array of requests, gets the same. An id
  // that is present but null counts as a request.
  if (!body->is_object() || !body->contains("id")) return BridgeResponse{202, nullptr};
  return ParsedRpc{path, std::move(*body)};
}

}  // namespace

// Needs only the path and the headers. The prefix test must stay first, because split_mcp_path
// cuts those characters off unchecked.
bool names_mcp_token(Bridge::Shared& shared, const BridgeRequest& head) {
  return head.path.starts_with("/mcp/") && checked_mcp_path(shared, head).has_value();
}

// Starts a live tool call without waiting for it. monostate means the request does not suit this
// route; nothing has been started by then, so handle_rpc can still take it from the beginning. A
// BridgeResponse is the final answer, and a QuickToolCall is a call under way whose result goes to
// finish_quick_rpc.
std::variant<std::monostate, BridgeResponse, QuickToolCall> begin_quick_rpc(Bridge::Shared& shared,
                                                                            const BridgeRequest& request) {
  auto parsed = parse_rpc(shared, request);
  if (auto* answer = std::get_if<BridgeResponse>(&parsed)) return std::move(*answer);
  const Json& body = std::get<ParsedRpc>(parsed).body;
  if (string_member(body, "method") != "tools/call" || shared.hub.tool_host()) return std::monostate{};
  const Json* params = member(body, "params");
  // Without params the name is empty, which is no live tool, so the next test returns before
  // `*params` is read.
  const std::string name = params ? string_member(*params, "name") : std::string();
  // Play waits for the test's report, and a backup hook may take its time.
  if (!is_live_tool(name) || name == "start_stop_play") return std::monostate{};
  const Json* given = member(*params, "arguments");
  const Json arguments = given && given->is_object() ? *given : Json::object();
  // With writes off, the long way gives the refusal, so its wording stays in call_tool alone. With
  // a hook set, the long way runs it.
  if (mcp::is_edit_write(name, arguments) && (!read_session(shared).writes_enabled || shared.hub.before_change()))
    return std::monostate{};

  // parse_rpc has made sure that "id" is there, which operator[] on a const value requires. The
  // reference points into `parsed`; QuickToolCall takes its own copy.
  const Json& id = body["id"];
  auto planned = plan_live_tool(shared, name, arguments);
  if (auto* refused = std::get_if<ToolResult>(&planned)) return tool_reply(id, std::move(*refused));
  auto started = start_plugin_call(shared, name, arguments, std::get<LivePlan>(planned).target);
  if (auto* refused = std::get_if<ToolResult>(&started)) return tool_reply(id, std::move(*refused));
  return QuickToolCall{id, name, arguments, std::get<LivePlan>(planned).target,
                       std::move(std::get<PluginCallWait>(started))};
}

// Does what run_live_tool does after its plugin call. Play needs no case here, as begin_quick_rpc
// never lets start_stop_play through.
BridgeResponse finish_quick_rpc(Bridge::Shared& shared, const QuickToolCall& quick, ToolResult result) {
  if (!result.is_error) after_live_call(shared, quick.name, quick.arguments, quick.target, result);
  return tool_reply(quick.id, std::move(result));
}

// The full route, which answers every method and may block for as long as a tool takes.
BridgeResponse handle_rpc(Bridge::Shared& shared, const BridgeRequest& request) {
  auto parsed = parse_rpc(shared, request);
  if (auto* answer = std::get_if<BridgeResponse>(&parsed)) return std::move(*answer);
  const McpPath& path = std::get<ParsedRpc>(parsed).path;
  const Json& body = std::get<ParsedRpc>(parsed).body;
  const Json& id = body["id"];
  const std::string method = string_member(body, "method");
  const Json* found = member(body, "params");
  // Absent params become null, which member and string_member treat as having no keys, so the
  // methods below need no check of their own.
  const Json params = found ? *found : Json();

  if (method == "initialize") return mcp::rpc_result(id, initialize(params));
  if (method == "ping") return mcp::rpc_result(id, Json::object());
  if (method == "tools/list") {
    Json tools = Json::array();
    for (auto& tool : mcp::McpTools()) tools.push_back(std::move(tool));
    // The host's tools follow the live ones; a name present in both would be listed twice, and
    // call_tool would offer it to the host first.
    if (auto host = shared.hub.tool_host())
      for (auto& tool : host->list_tools()) tools.push_back(std::move(tool));
    return mcp::rpc_result(id, {{"tools", std::move(tools)}});
  }
  if (method == "tools/call") return tool_reply(id, call_tool(shared, path.caller, request.peer.port, params));
  // Resources and prompts are not among the capabilities that initialize announces; a client that
  // asks anyway gets an empty list, not an error.
  if (method == "resources/list") return mcp::rpc_result(id, {{"resources", Json::array()}});
  if (method == "prompts/list") return mcp::rpc_result(id, {{"prompts", Json::array()}});
  return mcp::rpc_error(id, -32601, "method not found");
}

}  // namespace zelvador::bridge
