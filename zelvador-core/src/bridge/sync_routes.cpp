// Code sync on the wire: the gate's preparation of a heartbeat's version or
// a pull's manifest (project files are read between two holds of the lock,
// never under it), and the pull and report endpoints.
#include "state.hpp"
#include "util.hpp"

namespace zelvador::bridge {

namespace {

constexpr std::size_t kReportErrors = 20;
constexpr std::size_t kReportErrorChars = 300;
constexpr std::size_t kVersionChars = 80;

struct SyncRoot {
  std::filesystem::path root;
  runtime::CancellationToken stop;  // the running bridge's: stopping it ends the file work
  std::shared_ptr<const HeldRoot> folder;  // the folder root names, held: the work reads beneath it
  std::string project_id;
};

// The code-sync root, when the request comes from this project's linked place.
std::optional<SyncRoot> sync_root_for(Bridge::Shared& shared, const BridgeRequest& req) {
  std::lock_guard lock(shared.mutex);
  Bridge::State& st = shared.state;
  if (!st.running || st.running->project_id.empty() || !st.running->code_sync_root) return std::nullopt;
  StudioSession* s = st.live_session(shared.now());
  const auto header = req.header("x-quorvane-session");
  if (!s || !header || !constant_time_equal(*header, s->session_id)) return std::nullopt;
  const std::string& id = st.running->project_id;
  if (s->studio.project_marker != id && s->stamped_marker != id) return std::nullopt;
  return SyncRoot{*st.running->code_sync_root, st.running->stop_token, st.running->code_sync_folder, id};
}

// Keeps what a pull sends Studio, to learn from the round's report what Studio holds.
void keep_sent(StudioSession& s, const SyncManifest& m, const std::optional<std::filesystem::path>& root) {
  s.sync_sent.reset();
  s.sync_sent_paths.clear();
  if (!root) return;
  SyncedScripts sent{*root, m.version, {}};
  for (const auto& e : m.entries) {
    s.sync_sent_paths.push_back(e.path);
    if (!e.hash.empty()) sent.hashes.emplace(e.path, e.hash);
  }
  std::ranges::sort(s.sync_sent_paths);
  s.sync_sent = std::move(sent);
}

// What Studio holds after the round the report tells of: what its pull sent,
// less each script a failure or a Studio edit names (and the scripts below
// a folder one names). Nothing when the report is of another round or root,
// or when a failure names nothing the pull sent or some were cut off: then
// what Studio holds is not known.
std::optional<SyncedScripts> held_after(const StudioSession& s, const SyncReport& report, bool cut,
                                        const std::optional<std::filesystem::path>& root) {
  if (!s.sync_sent || cut || s.sync_sent->version != report.version || !same_folder(s.sync_sent->root, root))
    return std::nullopt;
  SyncedScripts held = *s.sync_sent;
  const auto drop = [&](std::string_view path) {
    for (auto it = held.hashes.begin(); it != held.hashes.end();) {
      const std::string& p = it->first;
      const bool below = p.size() > path.size() && p.starts_with(path) && p[path.size()] == '.';
      it = p == path || below ? held.hashes.erase(it) : std::next(it);
    }
  };
  for (const auto& path : report.studio_edited) drop(path);
  for (const auto& error : report.errors) {
    // "{path}: why": a path may hold ": " itself, so each place is tried.
    bool named = false;
    for (std::size_t at = error.find(": "); at != std::string::npos; at = error.find(": ", at + 1)) {
      const std::string_view path = std::string_view(error).substr(0, at);
      if (!std::ranges::binary_search(s.sync_sent_paths, path, std::less<>{})) continue;
      drop(path);
      named = true;
    }
    if (!named) return std::nullopt;
  }
  return held;
}

}  // namespace

bool manifest_names(const HeldRoot& folder, std::string_view project_id) {
  auto file = read_own_project_file(folder, ".zelvador/project.json");
  if (!file || !*file || !(*file)->ours) return false;
  const auto manifest = codec::parse_json((*file)->text);
  if (!manifest || !manifest->is_object()) return false;
  const auto id = manifest->find("id");
  return id != manifest->end() && id->is_string() && id->get_ref<const std::string&>() == project_id;
}

PreparedSync prepare_sync(Bridge::Shared& shared, const BridgeRequest& req) {
  if (req.path != "/v1/heartbeat" && req.path != "/v1/sync/pull") return {};
  auto root = sync_root_for(shared, req);
  if (!root) return {};
  // A folder whose manifest changed under the open project (a branch pulled)
  // sends Studio nothing until the user chooses what it is.
  if (root->folder && !manifest_names(*root->folder, root->project_id)) return {};
  // Beneath the folder held, else the root given by its path, opened once.
  std::optional<HeldRoot> opened;
  if (!root->folder) {
    auto at = HeldRoot::open(root->root, true);
    if (!at) return req.path == "/v1/heartbeat" ? PreparedSync(std::optional<std::string>()) : NoSyncManifest{};
    opened.emplace(std::move(*at));
  }
  const HeldRoot& walk = root->folder ? *root->folder : *opened;
  if (req.path == "/v1/heartbeat") return sync_version(walk, &root->stop);
  std::map<std::string, std::string> have;
  if (auto body = codec::parse_json(req.body))
    if (auto read = read_sync_have(*body)) have = std::move(*read);
  if (auto manifest = build_sync_manifest(walk, have, &root->stop)) return std::move(*manifest);
  return NoSyncManifest{};
}

std::optional<BridgeResponse> route_sync(StudioSession& s, const BridgeRequest& req, PreparedSync& prepared,
                                         const std::optional<std::filesystem::path>& root) {
  if (req.path == "/v1/sync/pull") {
    if (auto* manifest = std::get_if<SyncManifest>(&prepared)) {
      keep_sent(s, *manifest, root);
      return BridgeResponse{200, manifest->to_json()};
    }
    if (std::holds_alternative<NoSyncManifest>(prepared))
      return error_response(404, "this project has no place project file to sync from");
    return error_response(404, "code sync is not available for this place");
  }
  if (req.path != "/v1/sync/result") return std::nullopt;
  auto report = codec::read_json<SyncReport>(req.body);
  if (!report) return error_response(400, "invalid sync result body");
  report->version = clean_text(report->version, kVersionChars);
  const bool cut = report->errors.size() > kReportErrors || report->studio_edited.size() > kReportErrors;
  if (report->errors.size() > kReportErrors) report->errors.resize(kReportErrors);
  for (auto& e : report->errors) e = clean_text(e, kReportErrorChars);
  if (report->studio_edited.size() > kReportErrors) report->studio_edited.resize(kReportErrors);
  for (auto& path : report->studio_edited) path = clean_text(path, kReportErrorChars);
  if (report->errors.empty()) s.last_clean_sync_version = report->version;
  else s.last_clean_sync_version.reset();
  report->at = util::now_rfc3339();
  s.synced = held_after(s, *report, cut, root);
  s.sync_sent.reset();
  s.sync_sent_paths.clear();
  s.last_sync_report = std::move(*report);
  s.last_sync_root = root;
  return ok_response();
}

}  // namespace zelvador::bridge
