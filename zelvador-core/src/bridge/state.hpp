// The bridge's state behind its one lock, and the parts the listener shares.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "bridge/hub.hpp"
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
  std::optional<std::string> preview_clear_request;  // the round `preview_clear` goes out in
  std::vector<std::string> preview_clear_sent;            // rounds handed out, not answered yet
  std::vector<PreviewClearResult> preview_clear_results;  // the latest answers, oldest first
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
  // The code-sync root the report came in under: it is shown only while that
  // root is current, and kept through switches to another.
  std::optional<std::filesystem::path> last_sync_root;
  // What the last pull sent (its scripts' hashes, every path it named), kept
  // until the plugin reports that round; then what Studio holds of it.
  std::optional<SyncedScripts> sync_sent;
  std::vector<std::string> sync_sent_paths;
  std::optional<SyncedScripts> synced;
  std::optional<std::string> stamped_marker;
  std::optional<GuiSnapshot> gui;
  std::optional<std::string> gui_request;
  std::optional<PendingGuiWrite> gui_write;
  std::optional<GuiWriteResult> gui_write_result;
  std::optional<PendingUiPreview> ui_preview;
  std::optional<std::string> preview_container;
  // The Roblox Studio processes that held the pairing connection: only
  // their windows are the paired Studio's.
  std::vector<int> studio_processes;
  Instant last_seen{};
  bool sources_stale = false;
  bool capture_logs = false;
};

struct RunningBridge {
  std::string pairing_code;
  std::string project_id;
  std::string project_name;
  std::optional<std::filesystem::path> code_sync_root;
  // The folder code_sync_root names, when it was given held: the walks go
  // beneath it, never by code_sync_root.
  std::shared_ptr<const HeldRoot> code_sync_folder;
  runtime::CancellationToken stop_token;
  std::uint16_t port = 0;
  bool writes_enabled = false;
  bool auto_connect = false;
  // What a Studio plugin that said hello and has not paired since asks, and
  // when it last said so: an ask ends with its asker, as a session does.
  StudioAsk studio_asks = StudioAsk::nothing;
  Instant asked_at{};
  // Wrong pairing codes sent from Studio since the bridge began serving this
  // project or last paired, so that the page can say each one.
  std::uint32_t code_refusals = 0;
};

// The running project's dependency graph as the reports change it. Every
// change moves the revision on, so the dependency cycles, searched outside
// the lock, are kept for the revision they were found at.
struct LiveGraph {
  ProjectGraph data;
  std::string project_id;  // whose file `save` writes; empty: none
  std::uint64_t revision = 0;
  std::optional<std::pair<std::uint64_t, std::vector<std::vector<std::string>>>> cycles;

  void add_instances(const std::vector<SelectedInstance>& items) { data.add_instances(items); ++revision; }
  void add_hierarchy(const std::vector<HierarchyNode>& roots) { data.add_hierarchy(roots); ++revision; }
  void add_gui(const GuiSnapshot& gui) { data.add_gui(gui); ++revision; }
  void update_script(const ScriptSource& s) { update_script(s.path, s.name, s.class_name, s.sha256, s.source); }
  void update_script(std::string_view path, std::string_view name, std::string_view class_name,
                     std::string_view sha256, std::string_view source) {
    data.update_script(path, name, class_name, sha256, source);
    ++revision;
  }
  void mark_remote_references() { data.mark_remote_references(); ++revision; }
  void mark_changed(const std::vector<std::string>& paths) { data.mark_changed(paths); ++revision; }
  // Writes the project's graph file (kept under the lock, so saves never interleave).
  void save(const std::optional<std::filesystem::path>& dir) const;
  // Replaces the graph by the project's saved one, or an empty one.
  void load(const std::optional<std::filesystem::path>& dir, const std::string& project_id);
  // The cycles found at the current revision, if any were.
  const std::vector<std::vector<std::string>>* cached_cycles() const {
    return cycles && cycles->first == revision ? &cycles->second : nullptr;
  }
};

struct Bridge::State {
  std::optional<RunningBridge> running;
  std::optional<StudioSession> session;
  std::optional<std::string> last_error;
  std::optional<std::filesystem::path> graph_dir;
  std::optional<std::filesystem::path> plugin_key_file;
  std::uint32_t pairing_failures = 0;
  // Challenges handed to automatic handshakes, each good for one proof.
  struct Challenge {
    std::string nonce;
    Instant issued;
  };
  std::deque<Challenge> challenges;
  LiveGraph graph;

  // The session, after dropping it when it has been silent for more than
  // 20 s: every reader of the session goes through here.
  StudioSession* live_session(Instant now);
  // What a plugin asks, after dropping the ask when that plugin has been
  // silent for more than 20 s; nothing while the bridge does not run.
  StudioAsk live_ask(Instant now);
  void load_graph(const std::string& project_id);
};

// A reading of the owners' tables is waited for this long at most by a
// lookup of a connection's socket.
constexpr auto kSocketLookup = std::chrono::seconds(5);
// A pairing's answer waits this long at most for its lookup (a reading
// begun at once, then the holders in /proc): past it, the pairing is
// answered whatever the lookup finds.
constexpr auto kPairingLookupLimit = std::chrono::seconds(2);

// One thread for what a pairing learns before it is answered (which Studio
// processes hold its connection, while its client surely does): the job
// may wait on a reading of the owners' tables, and must not on the I/O
// thread. Only the latest job not yet begun is kept: an earlier pairing's
// session is gone by then.
class PairingLookups {
 public:
  PairingLookups() = default;
  ~PairingLookups();  // waits for the job running, drops the one waiting
  PairingLookups(const PairingLookups&) = delete;
  PairingLookups& operator=(const PairingLookups&) = delete;
  void submit(std::function<void()> job);
  // `done` is called once no job is left to run (at once when none is), on
  // the lookups' thread or the caller's.
  void when_idle(std::function<void()> done);

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::function<void()> next_;
  bool running_ = false;
  std::vector<std::function<void()>> idle_;
  bool stopping_ = false;
  std::thread thread_;  // started by the first job
};

struct Bridge::Shared {
  std::mutex mutex;  // over `state`; never counts as broken
  State state;
  MonotonicClock clock;
  // Whose each connection is, and which user Quorvane runs as.
  std::shared_ptr<platform::ConnectionOwners> owners;
  uid_t own_user = 0;
  // The plugin calls; its lock is never held together with `mutex`.
  PluginCallHub hub;
  // Under `mutex`; called without it.
  PlaceProjectLookup place_lookup;

  Instant now() const { return clock ? clock() : std::chrono::steady_clock::now(); }
  // Last, so that its job ends before anything it reads goes.
  PairingLookups lookups;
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

// The plain acceptance most plugin reports get.
inline BridgeResponse ok_response() { return {200, nlohmann::json{{"ok", true}}}; }

// The snapshot intake endpoints (intake.cpp), under the lock: none when the
// path is not one of them.
std::optional<BridgeResponse> route_snapshot(Bridge::State& state, StudioSession& session,
                                             const BridgeRequest& request);
// The script write, GUI write and preview result endpoints (writes.cpp), under the
// lock: none when the path is not one of them.
std::optional<BridgeResponse> route_write_result(Bridge::State& state, StudioSession& session,
                                                 const BridgeRequest& request);
// Appends `item`, dropping the oldest beyond the last eight.
template <class T>
void keep_latest(std::vector<T>& items, T item) {
  items.push_back(std::move(item));
  if (items.size() > 8) items.erase(items.begin());
}
// Whether the session holds `pending` and `id` matches it in constant time.
bool matches_pending(const std::optional<std::string>& pending, std::string_view id);

// The graph parts of the status: related scripts, the first selected
// script's dependencies and dependents, and the coverage without its cycles.
void fill_graph_status(const Bridge::State& state, const StudioSession* session, BridgeStatus& status);

// Code sync (sync_routes.cpp): whether the folder held still holds the
// manifest, of Quorvane's user, of project `project_id` (read beneath it);
// what a heartbeat or a pull needs from the project's files, read outside
// the lock, and nothing from a folder whose manifest names no longer the
// project; and the pull and report endpoints.
bool manifest_names(const HeldRoot& folder, std::string_view project_id);
PreparedSync prepare_sync(Bridge::Shared& shared, const BridgeRequest& request);
// `root` is the running bridge's code-sync root, which a report is kept with.
std::optional<BridgeResponse> route_sync(StudioSession& session, const BridgeRequest& request, PreparedSync& prepared,
                                         const std::optional<std::filesystem::path>& root);
// Paths equal element by element, empty elements (a trailing separator) aside.
bool same_folder(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b);

// A handshake the gate refused for a wrong pairing code: it counts toward
// the code's replacement only as the user's own (count_wrong_code), once
// the listener knows whose it is.
struct WrongCode {
  bool from_studio = false;  // sent with Studio's user agent
};
// The endpoints (mod.cpp), given the shared bridge: the connection task
// calls it. With `wrong`, a wrong pairing code is said there and not
// counted; without, it counts as the user's own.
BridgeResponse accept_request(Bridge::Shared& shared, const BridgeRequest& request,
                              std::optional<WrongCode>* wrong = nullptr);
// Counts a wrong pairing code of the user's own since the last pairing
// (the tenth replaces the code), and one sent with Studio's user agent as
// Studio's refusal on the page.
void count_wrong_code(Bridge::Shared& shared, const WrongCode& wrong);
// The gate's answer to a request read up to its headers whose body is still
// to come, given before any of it is read, when the body could change
// nothing: larger than any real one of its endpoint's (a hello's, a
// handshake's, a heartbeat's...), of no endpoint, or of a kind that needs
// the live session (or the AI windows' token) its header does not name;
// none otherwise.
std::optional<BridgeResponse> refused_at_headers(Bridge::Shared& shared, const BridgeRequest& head,
                                                 std::size_t body_length);
// Whether the session header of a request read up to its headers names the
// live session of a running bridge (compared in constant time).
bool names_live_session(Bridge::Shared& shared, const BridgeRequest& head);
// Ends the live session when it is the one `session_id` names (compared in
// constant time), as a disconnect does: a request that named it turned out
// to come from another user, who should never have known it.
void end_session_named(Bridge::Shared& shared, std::string_view session_id);

}  // namespace zelvador::bridge
