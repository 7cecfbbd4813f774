// The bridge's state behind its one lock, and the parts the listener shares.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "runtime/runtime.hpp"

namespace zelvador::bridge {

using Instant = std::chrono::steady_clock::time_point;

constexpr auto kSessionSilence = std::chrono::seconds(20);

// Work for Studio, handed out on every heartbeat until its answer arrives.
struct PendingScriptWrite {
  std::string request_id;
  std::vector<ScriptWriteTarget> scripts;
  bool begun = false;  // a begin was accepted: Studio holds the new sources
};
struct PendingGuiWrite {
  std::string request_id;
  bool undo = false;
  std::vector<changeset::UiChange> changes;
};
struct PendingUiPreview {
  std::string request_id;
  std::string container;
  std::vector<changeset::UiChange> changes;
};
struct SelectRequest {
  std::string request_id;
  std::vector<std::string> paths;
};
struct StampRequest {
  std::string request_id;
  std::string project_id;
};

// Runtime log lines a session keeps waiting; the oldest go first.
constexpr std::size_t kRuntimeLogBuffer = 400;

struct StudioSession {
  std::string session_id;
  StudioInfo studio;
  std::string updated_at;
  std::string connected_since;
  std::vector<std::string> preview_clear;
  std::vector<RuntimeLogLine> runtime_logs;
  std::string studio_mode = "edit";
  std::optional<SelectionSnapshot> selection;
  std::optional<HierarchySnapshot> hierarchy;
  std::optional<std::string> hierarchy_request;
  std::optional<SourceSnapshot> sources;
  std::optional<std::string> source_request;
  std::optional<PendingScriptWrite> script_write;
  std::optional<ScriptWriteResult> script_write_result;
  std::optional<SelectRequest> select_request;
  std::optional<StampRequest> stamp_request;
  std::optional<std::string> last_clean_sync_version;
  std::optional<SyncReport> last_sync_report;
  std::optional<std::string> stamped_marker;
  std::optional<GuiSnapshot> gui;
  std::optional<std::string> gui_request;
  std::optional<PendingGuiWrite> gui_write;
  std::optional<GuiWriteResult> gui_write_result;
  std::optional<PendingUiPreview> ui_preview;
  std::optional<std::string> preview_container;
  Instant last_seen{};
  bool sources_stale = false;
  bool capture_logs = false;
};

struct RunningBridge {
  std::string pairing_code;
  std::string project_id;
  std::string project_name;
  std::optional<std::filesystem::path> code_sync_root;
  runtime::CancellationToken stop_token;
  std::uint16_t port = 0;
  bool writes_enabled = false;
  bool auto_connect = false;
};

// Where the snapshots reach the project dependency graph. The graph is not
// kept yet, so every update is dropped here; the intake calls each one where
// the graph learns from it.
struct GraphSeam {
  void add_instances(const std::vector<SelectedInstance>&) {}
  void add_hierarchy(const std::vector<HierarchyNode>&) {}
  void add_gui(const GuiSnapshot&) {}
  void update_script(const ScriptSource&) {}
  void mark_remote_references() {}
  void mark_changed(const std::vector<std::string>&) {}
  void save(const std::optional<std::filesystem::path>&) {}
};

struct Bridge::State {
  std::optional<RunningBridge> running;
  std::optional<StudioSession> session;
  std::optional<std::string> last_error;
  std::optional<std::filesystem::path> graph_dir;
  std::uint32_t pairing_failures = 0;
  GraphSeam graph;

  // The session, after dropping it when it has been silent for more than
  // 20 s: every reader of the session goes through here.
  StudioSession* live_session(Instant now);
  void load_graph(const std::string& project_id);
};

struct Bridge::Shared {
  std::mutex mutex;  // over `state`; never counts as broken
  State state;
  MonotonicClock clock;
  // The MCP path token, made once per process run (the plugin call hub's).
  const std::string mcp_token = new_bridge_token();

  Instant now() const { return clock ? clock() : std::chrono::steady_clock::now(); }
};

// The threads and sockets of the bridge's listeners (http.cpp).
class Listeners {
 public:
  Listeners();
  ~Listeners();
  // Binds 127.0.0.1:port; the OS text of the failure otherwise.
  struct Bound;
  std::shared_ptr<Bound> bind(std::uint16_t port, std::string& error);
  std::uint16_t port_of(const Bound& bound) const;
  // Serves the bound listener until `stop` is cancelled.
  void serve(std::shared_ptr<Bound> bound, std::shared_ptr<Bridge::Shared> bridge, runtime::CancellationToken stop);
  // Waits until the listeners whose tokens were cancelled have released their ports.
  void wait_closed(std::chrono::milliseconds limit);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The snapshot intake endpoints (intake.cpp), under the lock: none when the
// path is not one of them.
std::optional<BridgeResponse> route_snapshot(Bridge::State& state, StudioSession& session,
                                             const BridgeRequest& request);
// The script write, GUI write and preview result endpoints (writes.cpp), under the
// lock: none when the path is not one of them.
std::optional<BridgeResponse> route_write_result(Bridge::State& state, StudioSession& session,
                                                 const BridgeRequest& request);
// Whether the session holds `pending` and `id` matches it in constant time.
bool matches_pending(const std::optional<std::string>& pending, std::string_view id);

// The endpoints (mod.cpp), given the shared bridge: the connection task calls it.
BridgeResponse accept_request(Bridge::Shared& shared, const BridgeRequest& request);

}  // namespace zelvador::bridge
