// The Studio bridge: a small HTTP/1.1 server on 127.0.0.1 that the Roblox
// Studio plugin pairs with, keeps a session alive on, and reports its place
// to; and the status the UI reads of it. One Bridge per process; its state
// sits behind one lock that no holder keeps across the network or a timer.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/graph.hpp"
#include "bridge/http.hpp"
#include "bridge/records.hpp"
#include "bridge/runtime_logs.hpp"
#include "bridge/sync.hpp"
#include "changeset/changeset.hpp"

namespace zelvador::platform {
class ConnectionOwners;
}  // namespace zelvador::platform

namespace zelvador::bridge {

// ---------------------------------------------------------------------------
// Transport.

constexpr std::uint16_t kDefaultPort = 34880;
// Requests read and served at once, whoever sends them; more wait for a place.
constexpr std::size_t kMaxConnections = 64;
// Of the places of anyone's, another local user's requests hold at most
// this many, and none of the kept ones: the bridge reads whose each waiting
// connection is from the kernel. Where it cannot tell, a connection is
// taken as Quorvane's own user's.
constexpr std::size_t kOtherUserPlaces = kMaxConnections / 4;
// Places kept beyond those for the requests that name the live session, so
// that another program holding every place cannot stop its heartbeats.
constexpr std::size_t kSessionPlaces = 16;
// Kept likewise for the MCP requests that carry the AI windows' token.
constexpr std::size_t kMcpPlaces = 16;
// Kept for a hello or a handshake that arrived whole (with its headers, or
// while it waited), so answered at once: pairing needs no secret, so anyone
// may take one, but none can hold one while it trickles.
constexpr std::size_t kPairingPlaces = 4;
// Requests read up to their headers or waiting for a place, at most; past
// it another user's request is closed unanswered, the oldest first; else
// one whose headers are not whole yet, the oldest first, and only when
// every one's are, the one that has held a place of anyone's longest while
// its body is still coming, of neither the live session nor the AI windows
// (else the oldest waiting of neither). So none of Quorvane's own user's is
// closed for another user's.
constexpr std::size_t kMaxUnplaced = 64;
// The kernel's queue of connections not yet accepted (the system may
// allow fewer), which a newcomer of ours waits behind under another user's
// flood past the socket cap: once it is full the kernel drops every
// newcomer, ours too, which TCP then tries again a second or more later; so
// it is long enough that a flood reopening what is refused does not fill
// it between two turns of refusing, and refusing what it holds takes a
// fraction of a second (some 15 us each).
constexpr int kAcceptQueue = 4096;

// The base port: QUORVANE_BRIDGE_PORT when it reads as 1024..65530 (white
// space around it and a leading "+" allowed), else 34880.
std::uint16_t bridge_port();
// The same rule over a given value (none: unset).
std::uint16_t bridge_port_from(std::optional<std::string_view> value);

// 64 lower-case hexadecimal characters: two random version 4 UUIDs without
// their hyphens.
std::string new_bridge_token();

// One answer: a status and a JSON value (objects keep their keys sorted).
// The answers of the plugin's call loop and of tool calls come written
// already (`written`; `body` is then not used): each MCP tool call passes
// through three of them.
struct BridgeResponse {
  std::uint16_t status = 200;
  nlohmann::json body;
  std::optional<std::string> written;
};
BridgeResponse error_response(std::uint16_t status, std::string_view message);

// "HTTP/1.1 {status} {reason}" with the fixed head and the compact body (none for 202).
std::string format_bridge_response(const BridgeResponse& response);
std::string_view reason_phrase(std::uint16_t status);

// The Host rule: "127.0.0.1", "localhost", either with ":{port}", after
// trimming and lower-casing.
bool is_local_host(std::optional<std::string_view> host, std::uint16_t port);

// Equal length and equal bytes, without an early exit on the first difference.
bool constant_time_equal(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------
// Studio helpers.

// Control characters (below 32, 127 to 159) removed, then the first `max` characters kept.
std::string clean_text(std::string_view text, std::size_t max);
struct PluginVersion {
  std::uint32_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const PluginVersion&) const = default;
};
// The leading ASCII digits of one version piece; 0 without any or past 32 bits.
std::uint32_t leading_number(std::string_view piece);
// Trimmed, split at ".", the first three pieces read by leading_number.
PluginVersion parse_plugin_version(std::string_view text);
bool plugin_supports_script_writes(std::string_view version);
// The plugin sources the program carries, and the core's PLUGIN_VERSION.
std::string_view carried_plugin_core();
std::string_view carried_plugin_loader();
std::string carried_plugin_version();
// One module of the plugin's core: `Core` itself, or one of its children.
struct PluginModule {
  std::string name;
  std::string source;
};
// The carried core: `Core` first, then its child modules by name (byte order).
std::vector<PluginModule> carried_plugin_modules();
// The key the installed plugin checks offered cores with, kept in the data
// folder as 64 hexadecimal characters; made once, on the first install.
std::filesystem::path plugin_key_path(const std::filesystem::path& data_dir);
std::expected<std::string, IoError> plugin_install_key(const std::filesystem::path& data_dir);
// The kept key when the file holds one; none otherwise.
std::optional<std::string> read_plugin_key(const std::filesystem::path& file);
// What the installed plugin answers to an automatic pairing's challenge:
// the HMAC-SHA256 (hex) under the install key of "quorvane-pairing" NUL
// challenge. The plugin answers only 64-hex challenges, and its loader takes
// no core whose version is not newer, so a proof never passes as a core's
// signature.
std::string pairing_proof(std::string_view key, std::string_view challenge);
// What the desktop signs a carried core with, one unit for all its modules:
// "quorvane-core", then the version, then each module's name, its source's
// length in bytes and its source, every piece after a NUL.
std::string core_signature(std::string_view key, std::string_view version, const std::vector<PluginModule>& modules);

// Whether a process whose ASCII-lower-cased name begins with "robloxstudio"
// runs; one answer is kept for 6 s. `_in` reads the given /proc, uncached.
bool studio_process_running();
bool studio_process_running_in(const std::filesystem::path& proc);

// Every "<" as "‹", ">" as "›" and double quote as "”": Studio's names,
// classes and paths inside prompt markup.
std::string neutralize_markup(std::string_view text);

// ---------------------------------------------------------------------------
// The Studio context of prompts.

enum class StudioContextKind : std::uint8_t { selection, hierarchy, source };

constexpr auto codec_enum(codec::Of<StudioContextKind>) { return codec::enum_texts("selection", "hierarchy", "source"); }

// One shared part of Studio as a prompt shows it; the label of a source
// block names its scripts, joined with ", ".
struct StudioContextBlock {
  StudioContextKind kind = StudioContextKind::selection;
  std::string label;
  std::string text;
};

namespace studio {

// The hierarchy text stops before the first node written past this many bytes.
constexpr std::size_t kHierarchyTextLimit = 61440;

std::string render_selection(const SelectionSnapshot& selection);
std::string render_hierarchy(const HierarchySnapshot& hierarchy);
// One line per node, two spaces per level, children after their parent;
// sets `cut` and stops when `out` has grown past the limit.
void render_tree_text(std::span<const HierarchyNode> nodes, std::size_t depth, std::string& out, bool& cut);
// The UNTRUSTED header, then one <studio_source> block per script, fenced so
// that no source can close its block or the prompt section around it.
std::string render_selected_sources(std::span<const ScriptSource> scripts);

// A refused script-source report: the HTTP status (400 or 413) and its message.
struct SourceRefusal {
  std::uint16_t status = 400;
  std::string message;
};
// Checks a report (1 to 5 scripts, three script classes, 100,000 characters
// each, 400,000 in all), cleans names and paths and fills `sha256` and `lines`.
std::optional<SourceRefusal> check_script_sources(std::vector<ScriptSource>& scripts);
// Line feeds, plus one when text follows the last one.
std::uint64_t line_count(std::string_view source);
// Whether a reported source for `path` hashes other than `expected_sha256`.
bool source_hash_differs(std::string_view path, std::string_view expected_sha256,
                         std::span<const ApplyScriptState> reported);

}  // namespace studio

// The scripts of `held` whose file still has the text code sync sent to
// Studio (the same bytes, by their hash), with that text, in walk order; at
// most a pull's worth of text. A file that changed since is left out.
std::vector<ScriptSource> synced_sources(const SyncedScripts& held, const runtime::CancellationToken* stop = nullptr);

// ---------------------------------------------------------------------------
// Work for Studio.

// One script of a verified write, as the change-set commands build it.
struct ScriptWriteTarget {
  std::string path;
  std::string class_name;
  std::string expected_sha256;  // of the current source as the desktop read it
  std::string new_source;
  std::string new_sha256;
};

// Limits of what Studio is asked to write at once.
constexpr std::size_t kMaxWriteScripts = 5;
constexpr std::size_t kMaxGuiChanges = 120;
constexpr std::size_t kMaxSelectPaths = 50;
// The longest path the kept selection holds, so the longest a write can check.
constexpr std::size_t kMaxSelectedPathChars = 400;

// A bridge operation's refusal: a sentence the commands pass on unchanged.
template <class T = void>
using Outcome = std::expected<T, std::string>;

// ---------------------------------------------------------------------------
// Studio writes: coded refusals and recorded results.

// Why a write was refused, so that callers never read it out of the sentence
// (which may hold user paths).
enum class WriteRefusalCode : std::uint8_t {
  nothing_to_write,
  too_many,
  wrong_class,
  path_too_long,
  too_large,
  duplicate,
  disabled,
  not_running,
  not_connected,
  plugin_outdated,
  not_selected,
  in_progress,
  needs_inspection,
};
struct WriteRefusal {
  WriteRefusalCode code = WriteRefusalCode::nothing_to_write;
  std::string message;  // the sentence shown to the user
};
template <class T>
using WriteOutcome = std::expected<T, WriteRefusal>;

// One script Studio reported after a verified write.
struct WrittenScript {
  std::string path;
  std::string sha256;
};
constexpr auto codec_record(codec::Of<WrittenScript>) {
  using namespace codec;
  using R = WrittenScript;
  return record<R>("WrittenScript", required<&R::path>("path"), required<&R::sha256>("sha256"));
}

// The recorded outcome of one script write; a new write replaces it.
struct ScriptWriteResult {
  std::string request_id;
  bool ok = false;
  // "target_mismatch", "source_changed", "verification_failed" or "plugin_error".
  std::optional<std::string> code;
  std::optional<std::string> message;
  std::optional<std::string> applied_sha256;  // of the first written script
  std::vector<WrittenScript> written;         // on success only
  std::vector<std::string> changed_paths;     // "source_changed" only
  std::vector<std::string> restored;          // "plugin_error" only
  std::vector<std::string> not_restored;      // "plugin_error" only
  // Scripts Studio wrote but Quorvane could not confirm ("verification_failed" only).
  std::vector<std::string> unverified;
  std::string finished_at;
};
constexpr auto codec_record(codec::Of<ScriptWriteResult>) {
  using namespace codec;
  using R = ScriptWriteResult;
  return record<R>("ScriptWriteResult", required<&R::request_id>("requestId"), required<&R::ok>("ok"),
                   optional<&R::code>("code"), optional<&R::message>("message"),
                   optional<&R::applied_sha256>("appliedSha256"), required<&R::written>("written"),
                   required<&R::changed_paths>("changedPaths"), required<&R::restored>("restored"),
                   required<&R::not_restored>("notRestored"), required<&R::unverified>("unverified"),
                   required<&R::finished_at>("finishedAt"));
}

// The recorded outcome of one GUI write.
struct GuiWriteResult {
  std::string request_id;
  bool ok = false;
  std::vector<std::string> applied;      // instance paths, in the plugin's order
  std::vector<std::string> rolled_back;  // instance paths
  std::optional<std::string> error;
  std::string finished_at;
};
constexpr auto codec_record(codec::Of<GuiWriteResult>) {
  using namespace codec;
  using R = GuiWriteResult;
  return record<R>("GuiWriteResult", required<&R::request_id>("requestId"), required<&R::ok>("ok"),
                   required<&R::applied>("applied"), required<&R::rolled_back>("rolledBack"),
                   optional<&R::error>("error"), required<&R::finished_at>("finishedAt"));
}

// Studio's answer to a round of preview removals.
struct PreviewClearResult {
  std::string request_id;
  bool ok = false;  // no container of those names is left in StarterGui
  std::optional<std::string> error;
};

// ---------------------------------------------------------------------------
// Plugin calls: live tools run by the plugin, fetched with its long poll.

// Which copy of the plugin runs a call: the one in the edited place, or the
// one in the server of the running Play test.
enum class PluginCallTarget : std::uint8_t { edit, test };

// The answer a caller receives; every failure is an answer with `is_error`.
struct ToolResult {
  std::string text;
  std::optional<std::string> image;  // a base64 PNG; desktop tools only
  bool is_error = false;
  static ToolResult error(std::string text) { return {std::move(text), std::nullopt, true}; }
};

// At most this many calls wait for their answers at once.
constexpr std::size_t kMaxWaitingCalls = 32;
// Answer texts are cut to this many characters.
constexpr std::size_t kCallAnswerChars = 200000;

// The time limit of a call by its exact tool name: 600 s for "insert_model",
// 120 s for "execute_luau", "restore_place", "snapshot_place" and
// "start_stop_play", 30 s for any other.
std::chrono::seconds call_time_limit(std::string_view tool);

// The waits of the plugin call hub; tests shorten them.
struct CallHubWaits {
  std::chrono::milliseconds long_poll{8000};
  // Replaces every call's time limit (the failure text names this one).
  std::optional<std::chrono::milliseconds> call_limit;
  // How long a Play test started through the MCP tool has to report.
  std::chrono::milliseconds play_report{30000};
};

// The desktop's own agent tools, offered through the MCP server. Its calls
// run on the MCP request's thread and may block.
class ToolHost {
 public:
  virtual ~ToolHost() = default;
  // Tool descriptors in the shape of the live tools, appended to tools/list.
  virtual std::vector<nlohmann::json> list_tools() = 0;
  // None: not one of the host's tools. `peer_port` is the calling
  // connection's own port (on the loopback address), 0 when not known.
  virtual std::optional<ToolResult> call_tool(const std::optional<std::string>& caller, const std::string& name,
                                              const nlohmann::json& arguments, std::uint16_t peer_port) = 0;
  // A place backup before a write into the edited place; the refusal is
  // reported with the tool's answer.
  virtual Outcome<> before_studio_write(const std::optional<std::string>& caller, const std::string& name) = 0;
};

// ---------------------------------------------------------------------------
// The bridge.

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The project a Studio place is linked to, as the desktop knows it.
struct PlaceProject {
  std::string id;
  std::string name;
  bool operator==(const PlaceProject&) const = default;
};
// Which project the place a session reports is linked to (by its stamp,
// else by a link the desktop keeps); none when it is linked to none.
using PlaceProjectLookup = std::function<std::optional<PlaceProject>(const StudioInfo& place)>;

class Listeners;

class Bridge {
 public:
  // Not listening yet; `graph_dir` is where the project graphs are kept.
  // `clock` is the monotonic clock behind the sessions' last-seen time;
  // `owners` tells whose each connection is (none: the kernel's answer).
  explicit Bridge(std::filesystem::path graph_dir, MonotonicClock clock = {},
                  std::shared_ptr<platform::ConnectionOwners> owners = {});
  ~Bridge();  // stops the listener and ends its threads
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Opens the listener on 127.0.0.1 at the base port or one of the next four
  // (4 rounds, 500 ms apart), or switches the running bridge to the project.
  // Blocks while binding; never fails: a port failure is in the status.
  BridgeStatus start(const std::string& project_id, const std::string& project_name, std::uint16_t base_port,
                     bool auto_connect);
  // Closes the listener and drops the session; the port is free on return.
  BridgeStatus stop();
  // The snapshot; ends a session silent for more than 20 s.
  BridgeStatus status();
  // What a Studio plugin that said hello since the bridge started or Studio
  // last paired asks of the user in Studio, while none is paired.
  StudioAsk studio_asking();
  // status() without waiting: nothing while the bridge's lock is held, or
  // when the answer needs a cycle search or a walk of the synced folder.
  std::optional<BridgeStatus> status_now();
  // Whether Studio is connected, as status().state tells it, without the
  // rest of the snapshot (no cycle search); ends a silent session likewise.
  bool connected();

  // Requests handed to the plugin on every heartbeat until it answers; each
  // replaces the pending one of its kind with a fresh id.
  Outcome<> request_hierarchy();
  Outcome<> request_script_source();
  Outcome<> request_gui();
  Outcome<> request_select(std::vector<std::string> paths);
  Outcome<> request_project_stamp(const std::string& project_id);

  // Writes and previews; each answers its new request id.
  WriteOutcome<std::string> queue_script_write(std::vector<ScriptWriteTarget> targets);
  WriteOutcome<std::string> queue_gui_write(std::vector<changeset::UiChange> changes, bool undo);
  Outcome<std::string> queue_ui_preview(std::string container, std::vector<changeset::UiChange> changes);
  // Asks the plugin to remove a preview container (none: the current one).
  // A preview still being made is withdrawn and removed as well, so that it
  // never becomes the live one. Answers the id of the removal round whose
  // result Studio will report, or none when there is nothing to remove or
  // the plugin is too old to report it.
  std::optional<std::string> clear_ui_preview(std::optional<std::string> container);
  std::optional<PreviewClearResult> take_preview_clear_result(std::string_view request_id);
  // The recorded result of the write with that id (kept until the next write).
  std::optional<ScriptWriteResult> take_script_apply_result(std::string_view request_id);
  std::optional<GuiWriteResult> take_gui_write_result(std::string_view request_id);
  // Withdraws the pending script write with that id / the pending GUI write.
  void clear_script_write(std::string_view request_id);
  void clear_gui_write();
  // Withdraws the pending script write with that id unless Studio has begun
  // it (its begin was accepted); true when it was withdrawn. Once begun,
  // Studio may be writing, so the caller must wait for the result.
  bool withdraw_script_write_before_begin(std::string_view request_id);

  // Switches of the running bridge, kept in memory only.
  Outcome<> set_writes_enabled(bool enabled);
  Outcome<> set_auto_connect(bool enabled);
  // With a session: whether Studio sends its log lines; off empties them.
  void set_runtime_capture(bool enabled);
  // The code-sync folder of the running bridge (none: off); a change starts
  // code sync over.
  void set_code_sync(std::optional<std::filesystem::path> root);
  // The same of a project's folder held open (none: off): code sync walks
  // that very folder, wherever it stands and whatever stands at its path,
  // for as long as it is the code-sync folder. The same folder again changes
  // nothing.
  void set_code_sync(std::shared_ptr<const HeldRoot> folder);
  // Where the install key is kept: `/v1/plugin/core` signs the core with it.
  void set_plugin_key_file(std::filesystem::path file);
  // Asked at each heartbeat, outside the bridge's lock, so that the plugin
  // can say which project its place is linked to. Without one, the bridge
  // names only the project it serves, by the place's stamp.
  void set_place_project_lookup(PlaceProjectLookup lookup);

  // Copies of what the session holds; none without a session.
  std::optional<std::string> studio_mode();
  std::optional<HierarchySnapshot> hierarchy();
  std::optional<GuiSnapshot> gui_snapshot();
  std::optional<SourceSnapshot> script_sources();
  // What code sync put in the place of the project served now, by the
  // plugin's last report, while the session's place is the project's and
  // its code-sync root is the current one.
  std::optional<SyncedScripts> synced_scripts();
  std::optional<std::string> place_marker();
  // The Roblox Studio processes at the plugin's end of the connection it
  // paired on (under Wine, the program beside its server); empty without a
  // session, or when no Studio process held that connection.
  std::vector<int> studio_processes();
  // The processes holding the client end, at 127.0.0.1:`client_port`, of a
  // connection open to the running bridge, as the owners the bridge reads
  // tell its socket; empty when none is found, none when no reading of the
  // kernel's tables could tell it yet. May wait a few seconds for a
  // (hurried) reading: never call it on the bridge's thread.
  std::optional<std::vector<int>> client_processes(std::uint16_t client_port);
  // The project the running bridge serves; none when stopped or unnamed.
  std::optional<std::string> project_id();
  // A session whose place reports, or was stamped with, this project.
  bool session_matches(std::string_view project_id);
  // http://127.0.0.1:{port}/mcp/{token}; none while stopped.
  std::optional<std::string> mcp_url();

  // Queues a call for the plugin's long poll and waits for its answer within
  // the tool's time limit; the lock is never held while waiting. A stop or
  // the end of the session fails it at once.
  ToolResult call_plugin(std::string tool, nlohmann::json args, PluginCallTarget target);
  // With a session whose plugin is at least `min_version`: call_plugin on edit.
  ToolResult call_plugin_checked(std::string tool, nlohmann::json args, std::string_view min_version);
  void set_tool_host(std::shared_ptr<ToolHost> host);
  std::shared_ptr<ToolHost> tool_host();
  // Run and waited for before an agent's edit of the place goes to Studio
  // (the place backup); the edit goes on whatever it does. A tool host's
  // before_studio_write calls the same hook; without a host the MCP server
  // calls it itself.
  using BeforeChangeHook = std::function<void(const std::optional<std::string>& caller)>;
  void set_before_change(BeforeChangeHook hook);
  BeforeChangeHook before_change();
  void set_call_hub_waits(CallHubWaits waits);
  // One request of the MCP path, answered on the caller's thread (it may
  // wait for a tool for minutes).
  BridgeResponse handle_mcp(const BridgeRequest& request);

  // The shared parts of Studio as prompt blocks (selection, hierarchy,
  // source, each only when asked), or the first refusal.
  Outcome<std::vector<StudioContextBlock>> studio_context(bool share_selection, bool share_hierarchy,
                                                          bool share_source);
  // For each path, the graph paths that depend on it.
  std::vector<std::pair<std::string, std::vector<std::string>>> impact_of(std::span<const std::string> paths);
  // The project graph's text on the dependencies of the paths.
  std::string related_scripts(std::span<const std::string> paths);
  // A copy of the running project's dependency graph.
  ProjectGraph graph();
  // The revision of the running project's graph: it moves on with every
  // change to the graph, so what a caller made of it stands while it stays.
  std::uint64_t graph_revision();
  // A copy of the graph with the revision it is of.
  std::pair<ProjectGraph, std::uint64_t> graph_at_revision();

  // Runtime log capture: the session's flag (false without a session); its
  // waiting lines taken in one step, leaving none, only while the running
  // bridge serves `project_id` (else nothing is taken); and lines taken earlier
  // put back before the waiting ones while their session is live and capturing.
  bool runtime_capture();
  RuntimeLogBatch take_runtime_logs(std::string_view project_id);
  void restore_runtime_logs(RuntimeLogBatch batch);

  // The gate and the endpoints, as the connection task calls them.
  BridgeResponse accept(const BridgeRequest& request);
  // The gate of the long poll and the MCP path: none when the request may
  // proceed, else the refusal (peer, running, Host, Origin, POST).
  std::optional<BridgeResponse> check_local_request(const BridgeRequest& request);

  struct State;
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Listeners> listeners_;  // its threads end before the state goes
};

// The MCP address of the running bridge, or none.
std::optional<std::string> bridge_mcp_url(Bridge& bridge);

// The MCP tool table and the JSON-RPC replies of the MCP server.
namespace mcp {

// The live Studio tools, in the order they are listed (11 descriptors).
std::vector<nlohmann::json> McpTools();
// {"description", "inputSchema": {"properties", "required" when not empty, "type": "object"}, "name"}.
nlohmann::json tool_descriptor(std::string name, std::string description, nlohmann::json properties,
                               const std::vector<std::string>& required);
BridgeResponse rpc_result(const nlohmann::json& id, nlohmann::json result);
BridgeResponse rpc_error(const nlohmann::json& id, std::int64_t code, std::string_view message);
// Whether a call writes into the edited place: the three writing tools,
// unless their arguments ask for the Play test with a boolean true `in_test`.
bool is_edit_write(std::string_view name, const nlohmann::json& arguments);
// The MCP server's instructions to agents.
std::string_view instructions();

}  // namespace mcp

}  // namespace zelvador::bridge
