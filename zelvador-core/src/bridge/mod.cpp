// The bridge object: its life (start, stop), its status, and the /v1/ gate
// with the pairing handshake and the session endpoints.
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "state.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::bridge {

namespace {

constexpr int kBindRounds = 4;
constexpr int kPortsPerRound = 5;
constexpr auto kRoundPause = std::chrono::milliseconds(500);
constexpr std::uint32_t kMaxPairingFailures = 10;
constexpr auto kAutoPairBusy = std::chrono::seconds(5);  // whole seconds, inclusive
constexpr std::size_t kMaxChallenges = 16;
constexpr auto kChallengeLife = std::chrono::seconds(30);
constexpr std::string_view kNoAutoPairing = "automatic pairing is not available; use the pairing code";
constexpr const char* kRequiredPluginVersion = "0.7.0";

using Lock = std::unique_lock<std::mutex>;

// How long a paired plugin may go without a long poll and without a word
// before its Studio is said gone.
constexpr auto kGoneGrace = std::chrono::seconds(3);

// The plugin opens its next long poll the moment one ends, and beats every
// two seconds: a session whose poll ended with none since, and nothing else
// heard for the grace, is a Studio that quit (or hangs). Its session stays
// until it lapses, so a Studio that was only busy goes on as it was.
bool studio_gone(const StudioSession& session, const PollEnds& ends, Instant now) {
  auto ended = ends.find(session.session_id);
  return ended != ends.end() && now - ended->second > kGoneGrace && now - session.last_seen > kGoneGrace;
}

BridgeStatus status_locked(Bridge::Shared& shared, const PollEnds& ends) {
  Bridge::State& st = shared.state;
  BridgeStatus s;
  StudioSession* session = st.live_session(shared.now());
  if (!st.running) {
    s.state = st.last_error ? BridgeConnectionState::error : BridgeConnectionState::disconnected;
    s.error = st.last_error;
    return s;
  }
  const RunningBridge& run = *st.running;
  s.state = session ? BridgeConnectionState::connected : BridgeConnectionState::connecting;
  s.port = run.port;
  s.project_id = run.project_id;
  s.project_name = run.project_name;
  s.pairing_token = run.pairing_code;
  s.writes_enabled = run.writes_enabled;
  s.auto_connect = run.auto_connect;
  if (run.code_sync_root) s.sync.enabled = true;
  fill_graph_status(st, session, s);
  s.code_refusals = run.code_refusals;
  s.studio_gone = session && studio_gone(*session, ends, shared.now());
  if (!session || s.studio_gone)
    if (const StudioAsk asks = st.live_ask(shared.now()); asks != StudioAsk::nothing) s.studio_asks = asks;
  if (!session) return s;

  const StudioInfo& info = session->studio;
  s.studio = StudioStatus{info.place_name, info.place_id,     info.game_id,       info.plugin_version,
                          info.creator_id, info.mode,         info.project_marker, session->updated_at};
  s.connected_since = session->connected_since;
  s.selection = session->selection;
  s.hierarchy_pending = session->hierarchy_request.has_value();
  if (session->hierarchy) {
    s.hierarchy_node_count = session->hierarchy->node_count;
    s.hierarchy_truncated = session->hierarchy->truncated;
    s.hierarchy_captured_at = session->hierarchy->captured_at;
  }
  s.source_pending = session->source_request.has_value();
  s.apply_pending = session->script_write.has_value();
  s.select_pending = session->select_request.has_value();
  s.gui_pending = session->gui_request.has_value();
  s.ui_apply_pending = session->gui_write.has_value();
  if (session->gui) {
    s.gui_node_count = session->gui->node_count;
    s.gui_captured_at = session->gui->captured_at;
  }
  s.ui_preview_container = session->preview_container;
  s.plugin_compatible = plugin_supports_script_writes(info.plugin_version);
  if (session->sources) {
    s.source_captured_at = session->sources->captured_at;
    s.source_freshness = session->sources_stale ? "stale" : "fresh";
    std::uint64_t characters = 0;
    for (const auto& script : session->sources->scripts) {
      s.source.push_back({script.name, script.class_name, script.path, script.lines, script.source.size(),
                          script.truncated, script.sha256});
      characters += char_count(script.source);
    }
    s.context_estimate = {session->sources->scripts.size(), characters, (characters + 3) / 4, characters > 100000};
  }
  if (run.code_sync_root) {
    if (session->last_sync_report && same_folder(session->last_sync_root, run.code_sync_root)) {
      const SyncReport& r = *session->last_sync_report;
      s.sync.last_report = SyncReportStatus{r.version, r.created, r.updated, r.removed, r.errors, r.studio_edited, r.at};
    }
    s.sync.linked = !run.project_id.empty() &&
                    (info.project_marker == run.project_id || session->stamped_marker == run.project_id);
  }
  return s;
}

void reset_session_work_for_project(StudioSession& s, const std::string& project_id) {
  s.script_write.reset();
  s.script_write_result.reset();
  s.gui_write.reset();
  s.gui_write_result.reset();
  s.ui_preview.reset();
  s.sources.reset();
  s.source_request.reset();
  // The sync report stays with its code-sync root (shown only while that is current).
  s.last_clean_sync_version.reset();
  if (s.stamp_request && !(project_id.empty() || s.stamp_request->project_id == project_id)) s.stamp_request.reset();
  if (s.stamped_marker && !(project_id.empty() || *s.stamped_marker == project_id)) s.stamped_marker.reset();
}

StudioInfo cleaned(StudioInfo info) {
  info.place_name = clean_text(info.place_name, 100);
  info.plugin_version = clean_text(info.plugin_version, 20);
  info.mode = clean_text(info.mode, 10);
  info.project_marker = clean_text(info.project_marker, 64);
  return info;
}

}  // namespace

StudioSession* Bridge::State::live_session(Instant now) {
  if (session && now - session->last_seen > kSessionSilence) session.reset();
  return session ? &*session : nullptr;
}

StudioAsk Bridge::State::live_ask(Instant now) {
  if (!running) return StudioAsk::nothing;
  if (running->studio_asks != StudioAsk::nothing && now - running->asked_at > kSessionSilence)
    running->studio_asks = StudioAsk::nothing;
  return running->studio_asks;
}

void Bridge::State::load_graph(const std::string& project_id) { graph.load(graph_dir, project_id); }

// ---------------------------------------------------------------------------
// Life.

Bridge::Bridge(std::filesystem::path graph_dir, MonotonicClock clock,
               std::shared_ptr<platform::ConnectionOwners> owners)
    : shared_(std::make_shared<Shared>()), listeners_(std::make_unique<Listeners>()) {
  shared_->clock = std::move(clock);
  shared_->hub.clock = shared_->clock;
  shared_->owners = owners ? std::move(owners) : platform::make_system_connection_owners();
  shared_->own_user = ::geteuid();
  shared_->state.graph_dir = std::move(graph_dir);
}

Bridge::~Bridge() {
  stop();
  listeners_.reset();
}

BridgeStatus Bridge::start(const std::string& project_id, const std::string& project_name, std::uint16_t base_port,
                           bool auto_connect) {
  {
    Lock lock(shared_->mutex);
    State& st = shared_->state;
    if (st.running) {
      RunningBridge& run = *st.running;
      if (run.project_id == project_id) {
        run.auto_connect = auto_connect;
      } else {
        run.project_id = project_id;
        run.project_name = project_name;
        run.pairing_code = new_bridge_token();
        run.writes_enabled = false;
        run.code_sync_root.reset();
        run.code_sync_folder.reset();
        run.auto_connect = auto_connect;
        StudioSession* session = st.live_session(shared_->now());
        if (session && auto_connect) reset_session_work_for_project(*session, project_id);
        else st.session.reset();
        st.pairing_failures = 0;
        run.code_refusals = 0;
        st.load_graph(project_id);
      }
      lock.unlock();
      return status();
    }
  }

  std::shared_ptr<Listeners::Bound> bound;
  std::string last_failure;
  for (int round = 0; round < kBindRounds && !bound; ++round) {
    if (round > 0) std::this_thread::sleep_for(kRoundPause);
    for (int i = 0; i < kPortsPerRound && !bound; ++i) {
      const unsigned port = base_port + static_cast<unsigned>(i);
      if (port > 65535) {
        last_failure = "invalid port";
        continue;
      }
      bound = listeners_->bind(static_cast<std::uint16_t>(port), last_failure);
    }
  }
  if (!bound) {
    Lock lock(shared_->mutex);
    shared_->state.last_error = fmt::format(
        "Quorvane could not open its link to Roblox Studio: ports {} to {} are all used by other programs ({}). "
        "Close the program using them, then try again.",
        base_port, base_port + 4, last_failure);
    lock.unlock();
    return status();
  }

  std::uint16_t port = listeners_->port_of(*bound);
  if (port == 0) port = base_port;
  runtime::CancellationToken token;
  {
    Lock lock(shared_->mutex);
    State& st = shared_->state;
    // A start that raced this one loses its listener.
    if (st.running) st.running->stop_token.cancel();
    st.last_error.reset();
    st.session.reset();
    st.pairing_failures = 0;
    st.load_graph(project_id);
    st.running = RunningBridge{new_bridge_token(), project_id, project_name, std::nullopt, nullptr, token, port,
                               false,           auto_connect};
  }
  listeners_->serve(std::move(bound), shared_, token);
  return status();
}

BridgeStatus Bridge::stop() {
  {
    Lock lock(shared_->mutex);
    State& st = shared_->state;
    if (st.running) st.running->stop_token.cancel();
    st.running.reset();
    st.session.reset();
    st.last_error.reset();
  }
  // No plugin is left to answer: the waiting calls end now, not at their limits.
  shared_->hub.fail_all(std::string(kStudioNotConnected));
  // The port is released by the accept loop at once; wait for it so that the
  // caller may rely on the port being free.
  listeners_->wait_closed(std::chrono::seconds(2));
  return status();
}

StudioAsk Bridge::studio_asking() {
  Lock lock(shared_->mutex);
  State& st = shared_->state;
  if (!st.running || st.live_session(shared_->now())) return StudioAsk::nothing;
  return st.live_ask(shared_->now());
}

BridgeStatus Bridge::status() {
  const PollEnds ends = shared_->hub.edit_poll_ends();
  Lock lock(shared_->mutex);
  BridgeStatus s = status_locked(*shared_, ends);
  State& st = shared_->state;
  // The cycle search and the code-sync summary run after the lock is released.
  std::optional<graph::DependencyEdges> edges;
  const std::uint64_t revision = st.graph.revision;
  if (st.running) {
    if (const auto* cached = st.graph.cached_cycles()) s.health.cycles = *cached;
    else edges = graph::dependency_edges(st.graph.data);
  }
  std::optional<std::filesystem::path> sync_root;
  std::shared_ptr<const HeldRoot> sync_folder;  // the folder sync_root names, held: read beneath it
  std::string project_id;
  std::optional<std::string> clean_version;
  // Stopping the bridge (the program closing) ends the summary's file work.
  std::optional<runtime::CancellationToken> stop;
  if (st.running && st.running->code_sync_root) {
    sync_root = st.running->code_sync_root;
    sync_folder = st.running->code_sync_folder;
    project_id = st.running->project_id;
    stop = st.running->stop_token;
    if (StudioSession* session = st.live_session(shared_->now())) clean_version = session->last_clean_sync_version;
  }
  lock.unlock();

  if (edges) {
    s.health.cycles = graph::dependency_cycles(*edges);
    lock.lock();
    if (st.graph.revision == revision) st.graph.cycles.emplace(revision, s.health.cycles);
    lock.unlock();
  }
  // A manifest changed under the open project is said, and nothing is walked.
  if (sync_folder && !manifest_names(*sync_folder, project_id)) s.sync.manifest_changed = true;
  else if (sync_root) {
    CodeSyncSummary summary =
        sync_folder ? code_sync_summary(*sync_folder, &*stop) : code_sync_summary(*sync_root, &*stop);
    s.sync.scripts = summary.scripts;
    s.sync.skipped = std::move(summary.warnings);
    s.sync.skipped_count = summary.warning_count;
    s.sync.left_out = std::move(summary.left_out);
    s.sync.left_out_counts = std::move(summary.left_out_counts);
    s.sync.model = summary.model;
    s.sync.up_to_date = s.sync.linked && clean_version && summary.version && *clean_version == *summary.version;
  }
  return s;
}

bool Bridge::connected() {
  Lock lock(shared_->mutex);
  State& st = shared_->state;
  StudioSession* session = st.live_session(shared_->now());
  return st.running && session != nullptr;
}

std::optional<BridgeStatus> Bridge::status_now() {
  const PollEnds ends = shared_->hub.edit_poll_ends();
  Lock lock(shared_->mutex, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  State& st = shared_->state;
  // A cycle search or a walk of the synced folder would not be quick.
  const auto* cycles = st.graph.cached_cycles();
  if (st.running && (st.running->code_sync_root || !cycles)) return std::nullopt;
  BridgeStatus s = status_locked(*shared_, ends);
  if (st.running) s.health.cycles = *cycles;
  return s;
}

BridgeResponse Bridge::accept(const BridgeRequest& request) { return accept_request(*shared_, request); }

void Bridge::set_place_project_lookup(PlaceProjectLookup lookup) {
  Lock lock(shared_->mutex);
  shared_->place_lookup = std::move(lookup);
}

std::optional<BridgeResponse> Bridge::check_local_request(const BridgeRequest& request) {
  return check_local(*shared_, request);
}

std::optional<BridgeResponse> check_local(Bridge::Shared& shared, const BridgeRequest& request) {
  if (!is_loopback_peer(request.peer)) return error_response(403, "only local connections are accepted");
  std::uint16_t port = 0;
  {
    Lock lock(shared.mutex);
    if (!shared.state.running) return error_response(503, "bridge is not running");
    port = shared.state.running->port;
  }
  if (!is_local_host(request.header("host"), port)) return error_response(403, "invalid host");
  if (request.header("origin")) return error_response(403, "browser requests are not accepted");
  if (request.method != "POST") return error_response(405, "use POST");
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The gate.

namespace {

struct Endpoint {
  std::string_view path;
  std::size_t limit;  // the largest body a real request of its kind carries
};

// A hello's and a handshake's bodies are a few hundred bytes: theirs are
// bounded as a heartbeat's, so that none holds a place or a buffer for more.
constexpr std::size_t k16 = 16384, k128 = 131072, k256 = 262144, k3m = 3145728;
constexpr Endpoint kEndpoints[] = {
    {"/v1/hello", k16},
    {"/v1/handshake", k16},
    {"/v1/heartbeat", k16},
    {"/v1/selection", k16},
    {"/v1/disconnect", k16},
    {"/v1/plugin/core", k16},
    {"/v1/project_info", k16},
    {"/v1/source_changed", k16},
    {"/v1/ui_apply/result", k16},
    {"/v1/ui_preview/result", k16},
    {"/v1/ui_preview/clear_result", k16},
    {"/v1/runtime_logs", k128},
    {"/v1/gui", k256},
    {"/v1/hierarchy", k256},
    {"/v1/sync/result", k256},
    {"/v1/sync/pull", k3m},
    {"/v1/script_source", k3m},
    {"/v1/script_apply/begin", k3m},
    {"/v1/script_apply/result", k3m},
    {"/v1/commands/result", k3m},
};

const Endpoint* find_endpoint(std::string_view path) {
  for (const auto& e : kEndpoints)
    if (e.path == path) return &e;
  return nullptr;
}

// The project's name as Studio shows it, in its widget and to an agent:
// without the controls and invisible characters a name may keep.
std::string shown_name(const RunningBridge& run) { return without_invisibles(run.project_name); }

// What a hello's body says its plugin asks of the user; a body that does not
// read, or names something else, says nothing.
StudioAsk hello_asks(std::string_view body) {
  const auto said = codec::read_json<HelloRequest>(body);
  if (!said || !said->asks) return StudioAsk::unsaid;
  if (*said->asks == "accept") return StudioAsk::accept;
  if (*said->asks == "code") return StudioAsk::code;
  if (*said->asks == "refused") return StudioAsk::refused;
  return StudioAsk::unsaid;
}

BridgeResponse hello(const RunningBridge& run) {
  return {200, nlohmann::json{{"app", "Quorvane"},
                              {"autoConnect", run.auto_connect},
                              {"projectName", shown_name(run)},
                              {"protocolVersion", 1}}};
}

// A fresh challenge for the plugin to prove itself with; the oldest goes
// when too many wait, and each lives 30 s.
std::string issue_challenge(Bridge::State& st, Instant now) {
  while (!st.challenges.empty() &&
         (st.challenges.size() >= kMaxChallenges || now - st.challenges.front().issued > kChallengeLife))
    st.challenges.pop_front();
  st.challenges.push_back({new_bridge_token(), now});
  return st.challenges.back().nonce;
}

// Whether `proof` answers a challenge still waiting; the challenge is used up
// either way, so a proof seen once is never taken again.
bool proof_holds(Bridge::State& st, Instant now, const std::string& key, const HandshakeRequest& body) {
  auto it = std::find_if(st.challenges.begin(), st.challenges.end(),
                         [&](const Bridge::State::Challenge& c) { return constant_time_equal(c.nonce, body.challenge); });
  if (it == st.challenges.end()) return false;
  const bool fresh = now - it->issued <= kChallengeLife;
  st.challenges.erase(it);
  return fresh && constant_time_equal(pairing_proof(key, body.challenge), body.proof);
}

// Another user's wrong codes never replace the user's: a code the page
// shows would otherwise be gone before the user could paste it.
void count_wrong_code_locked(Bridge::State& st, const WrongCode& wrong, Instant now) {
  if (!st.running) return;
  RunningBridge& run = *st.running;
  // Said on the page, as the plugin's widget may be out of sight; a
  // refusal is also the asking plugin still there.
  if (wrong.from_studio) {
    ++run.code_refusals;
    if (run.studio_asks != StudioAsk::nothing) run.asked_at = now;
  }
  if (++st.pairing_failures >= kMaxPairingFailures) {
    run.pairing_code = new_bridge_token();
    st.pairing_failures = 0;
  }
}

BridgeResponse handshake(Bridge::Shared& shared, const BridgeRequest& req, const std::optional<std::string>& key,
                         std::optional<WrongCode>* wrong) {
  Bridge::State& st = shared.state;
  RunningBridge& run = *st.running;
  auto body = codec::read_json<HandshakeRequest>(req.body);
  if (!body) return error_response(400, "invalid handshake body");
  if (body->protocol_version != 1) return error_response(400, "unsupported protocol version; update the Quorvane plugin");
  const auto agent = req.header("user-agent");
  const bool from_studio = agent && agent->find("Roblox") != std::string_view::npos;
  const std::string code(trim_white_space(body->token));
  const Instant now = shared.now();

  if (body->auto_pair) {
    // A user agent is anyone's to write: only the plugin this desktop
    // installed can answer the challenge under its install key.
    if (!code.empty() || !run.auto_connect || !from_studio || !key) return error_response(403, kNoAutoPairing);
    if (body->proof.empty()) {
      BridgeResponse refusal = error_response(403, kNoAutoPairing);
      refusal.body["challenge"] = issue_challenge(st, now);
      return refusal;
    }
    if (!proof_holds(st, now, *key, *body)) return error_response(403, kNoAutoPairing);
    if (StudioSession* session = st.live_session(now)) {
      const auto silent = std::chrono::duration_cast<std::chrono::seconds>(now - session->last_seen);
      if (silent <= kAutoPairBusy)
        return error_response(409, "another Roblox Studio window is already connected to Quorvane");
    }
  } else if (!constant_time_equal(code, run.pairing_code)) {
    if (wrong) *wrong = WrongCode{from_studio};
    else count_wrong_code_locked(st, WrongCode{from_studio}, now);
    return error_response(401, "invalid pairing code");
  }
  if (body->project_id && !body->project_id->empty() && *body->project_id != run.project_id)
    return error_response(404, "unknown project: open it in Quorvane first");

  run.studio_asks = StudioAsk::nothing;
  run.code_refusals = 0;
  StudioSession session;
  session.session_id = util::new_uuid();
  session.studio = cleaned(body->studio.value_or(StudioInfo{}));
  session.connected_since = util::now_rfc3339();
  session.last_seen = now;
  st.pairing_failures = 0;
  st.session = std::move(session);
  return {200, nlohmann::json{{"heartbeatIntervalSecs", 2},
                              {"projectId", run.project_id},
                              {"projectName", shown_name(run)},
                              {"protocolVersion", 1},
                              {"sessionId", st.session->session_id}}};
}

nlohmann::json or_null(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

// The project a heartbeat's place is linked to, when the desktop's lookup
// was asked (outside the lock, before the beat is served).
struct PlaceAsked {
  bool asked = false;
  std::optional<PlaceProject> project;
};

PlaceAsked ask_place_project(Bridge::Shared& shared, const BridgeRequest& req) {
  if (req.path != "/v1/heartbeat") return {};
  PlaceProjectLookup lookup;
  StudioInfo place;
  {
    Lock lock(shared.mutex);
    if (!shared.place_lookup || !shared.state.running) return {};
    const StudioSession* session = shared.state.live_session(shared.now());
    const auto header = req.header("x-quorvane-session");
    if (!session || !header || !constant_time_equal(*header, session->session_id)) return {};
    lookup = shared.place_lookup;
    place = session->studio;
    // Stamped a moment ago: the place is that project's before it says so.
    if (session->stamped_marker) place.project_marker = *session->stamped_marker;
  }
  return {true, lookup(place)};
}

// `{id, name}` of the project the session's place is linked to, or null:
// the plugin's widget names it, and says when another project is served.
// Without the desktop's lookup the place's stamp alone tells, and only the
// served project has a name.
nlohmann::json place_project(const StudioSession& s, const RunningBridge& run, const PlaceAsked& place) {
  std::optional<PlaceProject> linked = place.project;
  if (!place.asked) {
    const std::string& marker = s.stamped_marker ? *s.stamped_marker : s.studio.project_marker;
    if (!marker.empty()) linked = PlaceProject{marker, ""};
  }
  if (!linked) return nullptr;
  const std::string name = linked->id == run.project_id ? shown_name(run) : without_invisibles(linked->name);
  return {{"id", linked->id}, {"name", name}};
}

BridgeResponse heartbeat(StudioSession& s, const BridgeRequest& req, const std::optional<std::string>& sync_version,
                         const RunningBridge& run, const PlaceAsked& place) {
  if (auto value = codec::parse_json(req.body); value && value->is_object()) {
    const nlohmann::json& v = *value;
    if (auto it = v.find("mode"); it != v.end() && it->is_string())
      s.studio_mode = util::truncate_chars(it->get<std::string>(), 10);
    if (auto it = v.find("syncApplied"); it != v.end() && it->is_string())
      s.last_clean_sync_version = clean_text(it->get<std::string>(), 80);
    if (auto it = v.find("pluginVersion"); it != v.end() && it->is_string())
      s.studio.plugin_version = clean_text(it->get<std::string>(), 20);
  }
  nlohmann::json reply = nlohmann::json::object();
  reply["ok"] = true;
  // A session outlives a switch to another project, so the plugin learns the
  // project it now serves from every beat, not only from the handshake, and
  // which project its place is linked to.
  reply["projectName"] = shown_name(run);
  reply["projectId"] = run.project_id;
  reply["placeProject"] = place_project(s, run, place);
  reply["hierarchyRequestId"] = or_null(s.hierarchy_request);
  reply["sourceRequestId"] = or_null(s.source_request);
  reply["guiRequestId"] = or_null(s.gui_request);
  reply["uiApplyRequest"] = s.gui_write ? nlohmann::json{{"requestId", s.gui_write->request_id},
                                                          {"undo", s.gui_write->undo},
                                                          {"changes", nlohmann::json(codec::to_value(s.gui_write->changes))}}
                                        : nlohmann::json();
  reply["uiPreviewRequest"] = s.ui_preview ? nlohmann::json{{"requestId", s.ui_preview->request_id},
                                                            {"container", s.ui_preview->container},
                                                            {"changes", nlohmann::json(codec::to_value(s.ui_preview->changes))}}
                                           : nlohmann::json();
  reply["uiPreviewClear"] = s.preview_clear;
  if (s.preview_clear_request) {
    reply["uiPreviewClearRequestId"] = *s.preview_clear_request;
    keep_latest(s.preview_clear_sent, *std::exchange(s.preview_clear_request, std::nullopt));
  }
  reply["captureLogs"] = s.capture_logs;
  reply["pluginCore"] = nlohmann::json{{"version", carried_plugin_version()}};
  const bool editing = s.studio_mode == "edit" || s.studio_mode.empty();
  reply["syncVersion"] = sync_version && editing ? nlohmann::json(*sync_version) : nlohmann::json();
  reply["stampProject"] = s.stamp_request ? nlohmann::json{{"requestId", s.stamp_request->request_id},
                                                           {"projectId", s.stamp_request->project_id}}
                                          : nlohmann::json();
  reply["selectRequest"] =
      s.select_request ? nlohmann::json{{"requestId", s.select_request->request_id}, {"paths", s.select_request->paths}}
                       : nlohmann::json();
  if (s.script_write && !s.script_write->scripts.empty()) {
    nlohmann::json scripts = nlohmann::json::array();
    for (const auto& t : s.script_write->scripts) scripts.push_back({{"path", t.path}, {"className", t.class_name}});
    reply["applyRequest"] = {{"requestId", s.script_write->request_id},
                             {"path", s.script_write->scripts.front().path},
                             {"className", s.script_write->scripts.front().class_name},
                             {"scripts", std::move(scripts)}};
  } else {
    reply["applyRequest"] = nullptr;
  }
  s.preview_clear.clear();
  return {200, std::move(reply)};
}

BridgeResponse project_info(StudioSession& s, const BridgeRequest& req) {
  auto info = codec::read_json<StudioInfo>(req.body);
  if (!info) return error_response(400, "invalid project_info body");
  if (s.stamp_request && s.stamp_request->project_id == info->project_marker) s.stamp_request.reset();
  s.studio = cleaned(std::move(*info));
  s.updated_at = util::now_rfc3339();
  return ok_response();
}

// The core's modules, signed with the install key as one unit over the
// version and every module, so that the plugin takes a core only from the
// desktop that installed it, only at the version it was signed for, and
// never mixed with another version's modules; unsigned when no key was
// ever made.
BridgeResponse plugin_core(const Bridge::State& st) {
  const auto modules = carried_plugin_modules();
  nlohmann::json listed = nlohmann::json::array();
  for (const auto& m : modules) listed.push_back({{"name", m.name}, {"source", m.source}});
  nlohmann::json body{{"version", carried_plugin_version()}, {"modules", std::move(listed)}};
  if (st.plugin_key_file)
    if (auto key = read_plugin_key(*st.plugin_key_file))
      body["signature"] = core_signature(*key, carried_plugin_version(), modules);
  return {200, std::move(body)};
}

// The session endpoints; the state is locked by the caller.
BridgeResponse route(Bridge::Shared& shared, const BridgeRequest& req, PreparedSync& prepared, const PlaceAsked& place) {
  Bridge::State& st = shared.state;
  if (req.path == "/v1/disconnect") {
    st.session.reset();
    return ok_response();
  }
  StudioSession* s = st.live_session(shared.now());
  if (!s) return error_response(401, "invalid or expired session");
  if (req.path == "/v1/heartbeat") {
    const auto* version = std::get_if<std::optional<std::string>>(&prepared);
    return heartbeat(*s, req, version ? *version : std::nullopt, *st.running, place);
  }
  if (auto answer = route_sync(*s, req, prepared, st.running->code_sync_root)) return std::move(*answer);
  if (req.path == "/v1/project_info") return project_info(*s, req);
  if (req.path == "/v1/plugin/core") return plugin_core(st);
  if (auto answer = route_snapshot(st, *s, req)) return std::move(*answer);
  if (auto answer = route_write_result(st, *s, req)) return std::move(*answer);
  return error_response(404, "unknown endpoint");
}

platform::SocketEnd client_end(const PeerAddress& peer) { return {peer.v6, peer.bytes, peer.port}; }

platform::SocketEnd loopback_end(std::uint16_t port) {
  platform::SocketEnd end;
  end.address = {127, 0, 0, 1};
  end.port = port;
  return end;
}

// The processes `keep` accepts that hold the socket at `client`'s end of its
// connection to the listener at `server_port`, found by the owners the
// bridge reads anyway (the kernel's answer for those two ends, or a reading
// of the tables begun after `since`, hurried), never by a search of the
// tables another user's sockets could swell; none when no reading told the
// socket within kSocketLookup.
std::optional<std::vector<int>> client_processes(Bridge::Shared& shared, const platform::SocketEnd& client,
                                                 std::uint16_t server_port, const std::function<bool(int)>& keep,
                                                 std::chrono::steady_clock::time_point since) {
  if (!shared.owners) return std::vector<int>{};
  const auto found = shared.owners->client_socket(client, loopback_end(server_port), since, since + kSocketLookup);
  if (found.pending) return std::nullopt;
  return found.inode ? platform::socket_holders(*found.inode, keep) : std::vector<int>{};
}

// Which Roblox Studio processes hold the client end of the connection a
// session was just paired on, found off the I/O thread before the pairing
// is answered, while its client surely holds the connection; kept in the
// session unless another took its place meanwhile. Only a Studio
// executable's descriptors are read.
void learn_studio_processes(Bridge::Shared& shared, const BridgeRequest& req, std::uint16_t server_port,
                            const std::string& session_id) {
  const auto since = std::chrono::steady_clock::now();
  shared.lookups.submit([&shared, client = client_end(req.peer), server_port, session_id, since] {
    const auto is_studio = [](int pid) { return platform::studio_process("/proc", pid).has_value(); };
    auto pids = client_processes(shared, client, server_port, is_studio, since).value_or(std::vector<int>{});
    Lock lock(shared.mutex);
    StudioSession* session = shared.state.live_session(shared.now());
    if (session && session->session_id == session_id) session->studio_processes = std::move(pids);
  });
}

// The install key, read before the state lock is taken for the gate.
std::optional<std::string> handshake_key(Bridge::Shared& shared, const BridgeRequest& req) {
  if (req.path != "/v1/handshake") return std::nullopt;
  std::optional<std::filesystem::path> file;
  {
    Lock lock(shared.mutex);
    file = shared.state.plugin_key_file;
  }
  return file ? read_plugin_key(*file) : std::nullopt;
}

}  // namespace

PairingLookups::~PairingLookups() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    next_ = nullptr;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (const auto& done : std::exchange(idle_, {})) done();
}

void PairingLookups::submit(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  next_ = std::move(job);
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  cv_.notify_one();
}

void PairingLookups::when_idle(std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    if (next_ || running_) {
      idle_.push_back(std::move(done));
      return;
    }
  }
  done();
}

void PairingLookups::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || next_; });
    if (stopping_) return;
    auto job = std::exchange(next_, nullptr);
    running_ = true;
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
    running_ = false;
    if (next_) continue;
    auto idle = std::exchange(idle_, {});
    lock.unlock();
    for (const auto& done : idle) done();
    lock.lock();
  }
}

std::optional<std::vector<int>> Bridge::client_processes(std::uint16_t client_port) {
  std::optional<std::uint16_t> port;
  {
    Lock lock(shared_->mutex);
    if (shared_->state.running) port = shared_->state.running->port;
  }
  if (!port || client_port == 0) return std::vector<int>{};
  return bridge::client_processes(*shared_, loopback_end(client_port), *port, {}, std::chrono::steady_clock::now());
}

std::optional<BridgeResponse> refused_at_headers(Bridge::Shared& shared, const BridgeRequest& head,
                                                 std::size_t body_length) {
  // The MCP handler's first answer, before its gate.
  if (head.path.starts_with("/mcp/"))
    return names_mcp_token(shared, head) ? std::nullopt : std::optional(error_response(404, "unknown endpoint"));
  const bool long_poll = head.path == "/v1/commands/wait";
  const Endpoint* endpoint = find_endpoint(head.path);
  const bool too_large = endpoint && body_length > endpoint->limit;
  const bool pairing = head.path == "/v1/hello" || head.path == "/v1/handshake";
  if ((endpoint || long_poll) && !too_large && (pairing || names_live_session(shared, head))) return std::nullopt;
  // What the gate answers once the body is in, in its order.
  if (auto refusal = check_local(shared, head)) return refusal;
  if (!endpoint && !long_poll) return error_response(404, "unknown endpoint");
  if (too_large) return error_response(413, "payload too large");
  return error_response(401, "invalid or expired session");
}

bool names_live_session(Bridge::Shared& shared, const BridgeRequest& head) {
  const auto header = head.header("x-quorvane-session");
  if (!header) return false;
  Lock lock(shared.mutex);
  Bridge::State& st = shared.state;
  if (!st.running) return false;
  const StudioSession* session = st.live_session(shared.now());
  return session && constant_time_equal(*header, session->session_id);
}

void count_wrong_code(Bridge::Shared& shared, const WrongCode& wrong) {
  Lock lock(shared.mutex);
  count_wrong_code_locked(shared.state, wrong, shared.now());
}

void end_session_named(Bridge::Shared& shared, std::string_view session_id) {
  {
    Lock lock(shared.mutex);
    Bridge::State& st = shared.state;
    const StudioSession* session = st.live_session(shared.now());
    if (!session || !constant_time_equal(session_id, session->session_id)) return;
    st.session.reset();
  }
  shared.hub.fail_all(std::string(kStudioNotConnected));
}

BridgeResponse accept_request(Bridge::Shared& shared, const BridgeRequest& req, std::optional<WrongCode>* wrong) {
  if (!is_loopback_peer(req.peer)) return error_response(403, "only local connections are accepted");
  PreparedSync prepared = prepare_sync(shared, req);
  const PlaceAsked place = ask_place_project(shared, req);
  const std::optional<std::string> key = handshake_key(shared, req);

  Lock lock(shared.mutex);
  Bridge::State& st = shared.state;
  if (!st.running) return error_response(503, "bridge is not running");
  const RunningBridge& run = *st.running;
  if (!is_local_host(req.header("host"), run.port)) return error_response(403, "invalid host");
  if (req.header("origin")) return error_response(403, "browser requests are not accepted");
  if (req.method != "POST") return error_response(405, "use POST");
  const Endpoint* endpoint = find_endpoint(req.path);
  if (!endpoint) return error_response(404, "unknown endpoint");
  if (req.body.size() > endpoint->limit) return error_response(413, "payload too large");
  if (req.path == "/v1/hello") {
    // A plugin says hello only while it cannot pair by itself: it is asking
    // the user, as its hello says (anyone may say hello: this only words the
    // page's hint, it opens nothing).
    const auto agent = req.header("user-agent");
    if (agent && agent->find("Roblox") != std::string_view::npos) {
      st.running->studio_asks = hello_asks(req.body);
      st.running->asked_at = shared.now();
    }
    return hello(run);
  }
  if (req.path == "/v1/handshake") {
    BridgeResponse answer = handshake(shared, req, key, wrong);
    if (answer.status != 200 || !st.session) return answer;
    const std::string session_id = st.session->session_id;
    const std::uint16_t port = run.port;
    lock.unlock();
    learn_studio_processes(shared, req, port, session_id);
    return answer;
  }

  StudioSession* session = st.live_session(shared.now());
  const auto header = req.header("x-quorvane-session");
  if (!session || !header || !constant_time_equal(*header, session->session_id))
    return error_response(401, "invalid or expired session");
  session->last_seen = shared.now();
  if (req.path == "/v1/commands/result") {
    lock.unlock();
    return deliver_command_result(shared.hub, req.body);
  }
  BridgeResponse response = route(shared, req, prepared, place);
  if (req.path == "/v1/disconnect") {
    lock.unlock();
    shared.hub.fail_all(std::string(kStudioNotConnected));
  }
  return response;
}

}  // namespace zelvador::bridge
