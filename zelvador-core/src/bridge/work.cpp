// The desktop's side of the session: requests and writes handed to Studio on
// its next heartbeat, the switches of the running bridge, the copies of what
// Studio reported, and the Studio context of prompts. Each operation takes
// the lock once, checks, changes and returns; none waits for Studio.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bridge/graph.hpp"
#include "state.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::bridge {

namespace {

using Lock = std::unique_lock<std::mutex>;
using graph::is_script_class;

// The lowest plugin version each feature accepts, checked through older_than. The refusal texts
// below spell out 0.9.0 and 0.7.0 by hand, so a changed constant needs its messages changed too.
constexpr PluginVersion kGuiPluginVersion{0, 9, 0};
constexpr PluginVersion kWritePluginVersion{0, 7, 0};
constexpr PluginVersion kPreviewClearPluginVersion{0, 22, 1};
// Limits on one script write, both measured with char_count: one source may have at most 100000,
// and all sources of the change together at most 400000.
constexpr std::size_t kWriteScriptChars = 100000;
constexpr std::size_t kWriteAllChars = 400000;
constexpr std::size_t kMaxPreviewClear = 8;
// queue_ui_preview accepts only containers with this prefix, and clear_ui_preview lists a name
// given to it only if it has the prefix. Instances named otherwise thus cannot be put up for
// removal by name.
constexpr std::string_view kPreviewPrefix = "QuorvanePreview_";

const std::string kNotConnected = "Roblox Studio is not connected";

// The comparison is strict, so a plugin of exactly the needed version passes: with need 0.9.0,
// 0.8.5 is older and 0.9.0 is not.
bool older_than(const StudioSession& s, PluginVersion need) {
  return parse_plugin_version(s.studio.plugin_version) < need;
}

// Two forms of refusal: this one carries only a message, for operations returning Outcome; the one
// below adds a code, for WriteOutcome, so that callers can tell the reasons apart without reading
// the text. std::unexpected converts to an expected of any value type, so one helper serves every
// return type.
std::unexpected<std::string> refuse(std::string message) { return std::unexpected(std::move(message)); }
std::unexpected<WriteRefusal> refuse(WriteRefusalCode code, std::string message) {
  return std::unexpected(WriteRefusal{code, std::move(message)});
}

}  // namespace

// Compares by path components and never touches the disk. Two absent paths are equal, an absent
// one and a present one are not.
bool same_folder(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
  if (!a || !b) return !a && !b;
  std::vector<std::filesystem::path> x, y;
  // A trailing separator gives an empty last component, which is dropped: "a/b/" yields a, b and
  // "", and so equals "a/b". Symbolic links and ".." are not resolved, so two spellings of one
  // folder can still differ.
  for (const auto& e : *a)
    if (!e.empty()) x.push_back(e);
  for (const auto& e : *b)
    if (!e.empty()) y.push_back(e);
  return x == y;
}

// ---------------------------------------------------------------------------
// Requests.

Outcome<> Bridge::request_hierarchy() {
  // The pattern of the request methods: with the lock held, find the live session, then store a
  // fresh id in its slot. A slot holds one request, so asking again before the first was picked up
  // replaces its id. The session pointer leads into the shared state and must not outlive the
  // lock.
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  if (!s) return refuse(kNotConnected);
  s->hierarchy_request = util::new_uuid();
  return {};
}

Outcome<> Bridge::request_script_source() {
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  if (!s) return refuse(kNotConnected);
  // One script in the selection is enough; other selected instances beside it do not cause a
  // refusal. An absent or empty selection is refused by the same test.
  const bool script_selected =
      s->selection && std::any_of(s->selection->items.begin(), s->selection->items.end(),
                                  [](const SelectedInstance& i) { return is_script_class(i.class_name); });
  if (!script_selected) return refuse("select a Script, LocalScript or ModuleScript in Roblox Studio first");
  s->source_request = util::new_uuid();
  return {};
}

Outcome<> Bridge::request_gui() {
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  if (!s) return refuse(kNotConnected);
  if (older_than(*s, kGuiPluginVersion))
    return refuse(fmt::format("GUI inspection needs Quorvane Studio plugin 0.9.0 or newer (current: {})",
                              s->studio.plugin_version));
  s->gui_request = util::new_uuid();
  return {};
}

Outcome<> Bridge::request_select(std::vector<std::string> paths) {
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  if (!s) return refuse(kNotConnected);
  // An empty list and one above kMaxSelectPaths get the same refusal. The paths themselves are not
  // looked up here.
  if (paths.empty() || paths.size() > kMaxSelectPaths) return refuse("nothing to select");
  s->select_request = SelectRequest{util::new_uuid(), std::move(paths)};
  return {};
}

Outcome<> Bridge::request_project_stamp(const std::string& project_id) {
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  if (!s) return refuse(kNotConnected);
  s->stamp_request = StampRequest{util::new_uuid(), project_id};
  // The marker is taken as set at once, without waiting for Studio to carry out the stamp. From
  // here on session_matches and synced_scripts accept this session for the project.
  s->stamped_marker = project_id;
  return {};
}

// ---------------------------------------------------------------------------
// Writes and previews.

WriteOutcome<std::string> Bridge::queue_script_write(std::vector<ScriptWriteTarget> targets) {
  using C = WriteRefusalCode;
  // Everything that depends on the targets alone is checked before the lock is taken, so that
  // measuring long sources does not hold up other users of the shared state. The checks against
  // session and bridge follow under the lock.
  if (targets.empty()) return refuse(C::nothing_to_write, "nothing to write");
  if (targets.size() > kMaxWriteScripts)
    return refuse(C::too_many, fmt::format("at most {} scripts can be changed at once", kMaxWriteScripts));
  std::size_t total = 0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const ScriptWriteTarget& t = targets[i];
    if (!is_script_class(t.class_name))
      return refuse(C::wrong_class, "only Script, LocalScript and ModuleScript sources can be written");
    // The selection keeps 400 characters of a path, so a longer one could never be found selected.
    if (char_count(t.path) > kMaxSelectedPathChars)
      return refuse(C::path_too_long,
                    fmt::format("{} has a Studio path longer than {} characters, which Quorvane cannot check in "
                                "Roblox Studio; shorten the names on its path before applying this change",
                                util::truncate_chars(t.path, 80), kMaxSelectedPathChars));
    const std::size_t chars = char_count(t.new_source);
    if (chars > kWriteScriptChars)
      return refuse(C::too_large, fmt::format("the proposed source of {} is too large to write", t.path));
    // The sum is tested after each script, so it never grows far past the limit. Four sources of
    // 100000 reach exactly 400000 and pass this test; one more character in a fifth makes 400001
    // and refuses the whole change.
    total += chars;
    if (total > kWriteAllChars) return refuse(C::too_large, "the proposed sources are too large in total");
    // Only the path counts as identity: two targets with one path are refused even if their
    // classes differ. Comparing with every earlier target is cheap, as the list was capped at
    // kMaxWriteScripts above.
    for (std::size_t k = 0; k < i; ++k)
      if (targets[k].path == t.path) return refuse(C::duplicate, fmt::format("{} appears twice in the change", t.path));
  }

  Lock lock(shared_->mutex);
  State& st = shared_->state;
  // Session, switch and selection are checked in the same hold of the lock that queues the write,
  // so none of them can change between the check and the queueing.
  if (!st.running || !st.running->writes_enabled)
    return refuse(C::disabled, "Studio script writes are disabled for this project");
  StudioSession* s = st.live_session(shared_->now());
  if (!s) return refuse(C::not_connected, kNotConnected);
  if (older_than(*s, kWritePluginVersion))
    return refuse(C::plugin_outdated,
                  fmt::format("Roblox Studio plugin update required (current {}, required 0.7.0)",
                              s->studio.plugin_version.empty() ? "unknown" : s->studio.plugin_version));
  // Every target must be in the selection Studio last reported, with both path and class equal. A
  // script replaced by one of another class at the same path therefore counts as not selected.
  for (const auto& t : targets) {
    const bool selected = s->selection && std::any_of(s->selection->items.begin(), s->selection->items.end(),
                                                      [&](const SelectedInstance& i) {
                                                        return i.path == t.path && i.class_name == t.class_name;
                                                      });
    if (!selected)
      return refuse(C::not_selected, fmt::format("select {} in Roblox Studio before applying this change", t.path));
  }
  if (s->script_write) return refuse(C::in_progress, "another Studio write is still in progress");
  // The result of the previous write goes away here, so its id finds nothing from now on. It is
  // dropped only after all checks passed: a refused call leaves the earlier result readable.
  s->script_write_result.reset();
  std::string id = util::new_uuid();
  // The id is copied into the pending write and also returned. The caller needs it for
  // take_script_apply_result, clear_script_write and withdraw_script_write_before_begin.
  s->script_write = PendingScriptWrite{id, std::move(targets)};
  return id;
}

WriteOutcome<std::string> Bridge::queue_gui_write(std::vector<changeset::UiChange> changes, bool undo) {
  using C = WriteRefusalCode;
  Lock lock(shared_->mutex);
  State& st = shared_->state;
  if (!st.running) return refuse(C::not_running, "the bridge is not running");
  if (!st.running->writes_enabled) return refuse(C::disabled, "Studio writes are disabled for this project");
  StudioSession* s = st.live_session(shared_->now());
  if (!s) return refuse(C::not_connected, kNotConnected);
  if (older_than(*s, kGuiPluginVersion))
    return refuse(C::plugin_outdated, fmt::format("GUI writes need Quorvane Studio plugin 0.9.0 or newer (current: {})",
                                                  s->studio.plugin_version));
  // A pending script write blocks a GUI write as well as another GUI write does.
  if (s->script_write || s->gui_write) return refuse(C::in_progress, "another Studio write is pending");
  if (changes.empty() || changes.size() > kMaxGuiChanges) return refuse(C::nothing_to_write, "nothing to write");
  // An undo skips both the parent check and the need for an earlier inspection; any other write
  // needs a GUI snapshot in the session.
  if (s->gui) {
    if (!undo)
      for (const auto& change : changes) {
        const std::string& parent = change.expected_parent;
        // A parent is known if it is StarterGui itself, stands in the last inspection, or is
        // created by this same change set. The order within the set does not matter here: a change
        // expecting parent "StarterGui.Shop" passes although the inspection lacks it, as long as
        // some change creates an instance at that path.
        const bool known = parent == "StarterGui" || GuiNode::find_by_path(s->gui->roots, parent) ||
                           std::any_of(changes.begin(), changes.end(), [&](const changeset::UiChange& c) {
                             return c.kind == changeset::UiChangeKind::CreateInstance && c.path == parent;
                           });
        if (!known)
          return refuse(C::needs_inspection,
                        fmt::format("expected parent {} was not found in the last GUI inspection; inspect the GUI again",
                                    parent));
      }
  } else if (!undo) {
    return refuse(C::needs_inspection, "inspect the Studio GUI before writing UI changes");
  }
  std::string id = util::new_uuid();
  s->gui_write = PendingGuiWrite{id, undo, std::move(changes)};
  s->gui_write_result.reset();
  return id;
}

Outcome<std::string> Bridge::queue_ui_preview(std::string container, std::vector<changeset::UiChange> changes) {
  if (!container.starts_with(kPreviewPrefix)) return refuse("preview containers must be named QuorvanePreview_*");
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  if (!s) return refuse(kNotConnected);
  if (older_than(*s, kGuiPluginVersion))
    return refuse(fmt::format("Studio preview needs Quorvane Studio plugin 0.9.0 or newer (current: {})",
                              s->studio.plugin_version));
  std::string id = util::new_uuid();
  // There is one slot for a preview, so a later one replaces an earlier one still waiting, and the
  // earlier id is then no longer pending. An empty list of changes is accepted.
  s->ui_preview = PendingUiPreview{id, std::move(container), std::move(changes)};
  return id;
}

std::optional<std::string> Bridge::clear_ui_preview(std::optional<std::string> container) {
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  if (!s) return std::nullopt;
  auto& names = s->preview_clear;
  // Kept to see at the end whether this call added a name. The list may already hold names from
  // earlier calls.
  const std::size_t before = names.size();
  // Without a container the call means whatever preview is known: the one shown, if any, and
  // further down also the one still queued.
  if (!container) {
    if (s->preview_container) names.push_back(*s->preview_container);
  } else if (container->starts_with(kPreviewPrefix)) {
    names.push_back(*container);
  }
  // A preview Studio may be building right now would otherwise be reported
  // shown after this removal: it is withdrawn, and its container removed.
  if (s->ui_preview && (!container || *container == s->ui_preview->container)) {
    names.push_back(s->ui_preview->container);
    s->ui_preview.reset();
  }
  s->preview_container.reset();
  // Repeats are removed with the first occurrence kept in place. If the shown and the queued
  // preview both use QuorvanePreview_A, a call without a container pushes that name twice and
  // leaves it once.
  std::vector<std::string> unique;
  for (auto& name : names)
    if (std::find(unique.begin(), unique.end(), name) == unique.end()) unique.push_back(std::move(name));
  names = std::move(unique);
  if (names.size() > kMaxPreviewClear) names.resize(kMaxPreviewClear);
  // Nothing new and no open round means there is no id to wait for. With a round open, repeating a
  // removal is no error: a list of one name grows to two, shrinks back to one, and the caller gets
  // the open round's id.
  if (names.size() == before && !s->preview_clear_request) return std::nullopt;
  // A plugin too old for removals gets no request, and the caller no id. A queued preview was
  // nevertheless withdrawn above.
  if (names.empty() || older_than(*s, kPreviewClearPluginVersion)) return std::nullopt;
  // Removals asked before the next heartbeat share its round.
  if (!s->preview_clear_request) s->preview_clear_request = util::new_uuid();
  return s->preview_clear_request;
}

namespace {

template <class R>
std::optional<R> result_with_id(const std::optional<R>& result, std::string_view id) {
  // A result under another id is treated like no result, so a caller never receives the outcome of
  // someone else's write. The ids are compared in constant time, so timing tells nothing about how
  // much of a guess matched.
  if (!result || !constant_time_equal(result->request_id, id)) return std::nullopt;
  return result;
}

}  // namespace

std::optional<ScriptWriteResult> Bridge::take_script_apply_result(std::string_view request_id) {
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  // The caller gets a copy and the session keeps the result, so asking again with the same id
  // gives it again until it is replaced or dropped. No session, no result yet and a foreign id all
  // give nullopt.
  return s ? result_with_id(s->script_write_result, request_id) : std::nullopt;
}

std::optional<GuiWriteResult> Bridge::take_gui_write_result(std::string_view request_id) {
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  return s ? result_with_id(s->gui_write_result, request_id) : std::nullopt;
}

std::optional<PreviewClearResult> Bridge::take_preview_clear_result(std::string_view request_id) {
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  if (!s) return std::nullopt;
  // Results of several removal rounds are kept side by side, unlike the single slot of the writes,
  // hence the search by id.
  for (const auto& r : s->preview_clear_results)
    if (constant_time_equal(r.request_id, request_id)) return r;
  return std::nullopt;
}

void Bridge::clear_script_write(std::string_view request_id) {
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  // The id must match, so a late call for an earlier write cannot remove the one queued after it.
  // A write that has already begun is removed too; withdraw_script_write_before_begin is the
  // method that respects begun.
  if (s && s->script_write && constant_time_equal(s->script_write->request_id, request_id)) s->script_write.reset();
}

bool Bridge::withdraw_script_write_before_begin(std::string_view request_id) {
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  // Test and removal share one hold of the lock, so a write cannot begin between them. True means
  // the write was removed before it began; false covers a begun write, a foreign id and no write
  // or session at all, so it does not tell that the write took place.
  if (!s || !s->script_write || s->script_write->begun ||
      !constant_time_equal(s->script_write->request_id, request_id))
    return false;
  s->script_write.reset();
  return true;
}

void Bridge::clear_gui_write() {
  Lock lock(shared_->mutex);
  // Takes no id: whichever GUI write is pending is dropped.
  if (StudioSession* s = shared_->state.live_session(shared_->now())) s->gui_write.reset();
}

// ---------------------------------------------------------------------------
// Switches.

Outcome<> Bridge::set_writes_enabled(bool enabled) {
  Lock lock(shared_->mutex);
  if (!shared_->state.running) return refuse("start the Roblox bridge first");
  // The switch belongs to the running bridge, so it cannot be set before the start. It is read
  // when a write is queued; turning it off here leaves a write already queued in its slot.
  shared_->state.running->writes_enabled = enabled;
  return {};
}

Outcome<> Bridge::set_auto_connect(bool enabled) {
  Lock lock(shared_->mutex);
  if (!shared_->state.running) return refuse("start the Roblox bridge first");
  shared_->state.running->auto_connect = enabled;
  return {};
}

void Bridge::set_runtime_capture(bool enabled) {
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  if (!s) return;
  s->capture_logs = enabled;
  // Turning capture off also discards the logs gathered so far; turning it on keeps what is there.
  if (!enabled) s->runtime_logs.clear();
}

void Bridge::set_plugin_key_file(std::filesystem::path file) {
  Lock lock(shared_->mutex);
  // This is stored beside the running bridge, not in it, so unlike the switches above it can be
  // set while no bridge runs.
  shared_->state.plugin_key_file = std::move(file);
}

void Bridge::set_code_sync(std::shared_ptr<const HeldRoot> folder) {
  Lock lock(shared_->mutex);
  State& st = shared_->state;
  if (!st.running) return;
  const auto& held = st.running->code_sync_folder;
  // Folders are compared by identity, not by path, so handing in the same folder again changes
  // nothing and keeps the last clean version. A null folder goes on and clears both folder and
  // root.
  if (held && folder && held->identity() == folder->identity()) return;
  // The folder's registered path names it, as a path given alone does; the
  // walks go beneath the folder held (code_sync_walk_root).
  std::optional<std::filesystem::path> root;
  // The path must be read before folder is moved from in the next step.
  if (folder) root = folder->path();
  st.running->code_sync_folder = std::move(folder);
  st.running->code_sync_root = std::move(root);
  // The clean version told of the former folder; kept, it would make the new one look already
  // synced.
  if (StudioSession* s = st.live_session(shared_->now())) s->last_clean_sync_version.reset();
}

void Bridge::set_code_sync(std::optional<std::filesystem::path> root) {
  Lock lock(shared_->mutex);
  State& st = shared_->state;
  // While a folder is held, an equal path does not end the call early: the held folder must be let
  // go so that the work goes by path alone.
  if (!st.running || (!st.running->code_sync_folder && same_folder(st.running->code_sync_root, root))) return;
  st.running->code_sync_folder.reset();
  st.running->code_sync_root = std::move(root);
  // The last report stays with the root it came from: the plugin runs no
  // round for a version it already tried, so coming back to that root must
  // find the report again.
  if (StudioSession* s = st.live_session(shared_->now())) s->last_clean_sync_version.reset();
}

// ---------------------------------------------------------------------------
// Reads.

std::optional<std::string> Bridge::studio_mode() {
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  return s ? std::optional<std::string>(s->studio_mode) : std::nullopt;
}

std::optional<HierarchySnapshot> Bridge::hierarchy() {
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  // An absent snapshot and an absent session look the same to the caller. The snapshot is returned
  // as a copy, since the session's own may change as soon as the lock is released.
  return s ? s->hierarchy : std::nullopt;
}

std::optional<GuiSnapshot> Bridge::gui_snapshot() {
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  return s ? s->gui : std::nullopt;
}

std::optional<SourceSnapshot> Bridge::script_sources() {
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  return s ? s->sources : std::nullopt;
}

std::optional<SyncedScripts> Bridge::synced_scripts() {
  Lock lock(shared_->mutex);
  State& st = shared_->state;
  StudioSession* s = st.live_session(shared_->now());
  if (!s || !s->synced || !st.running || st.running->project_id.empty()) return std::nullopt;
  const std::string& id = st.running->project_id;
  // Either marker will do: the one Studio reported for the place, or the one set by a stamp
  // request.
  if (s->studio.project_marker != id && s->stamped_marker != id) return std::nullopt;
  // After a change of root the state of the old root stays in the session but is not given out.
  // Should the root come back, it is available again.
  if (!same_folder(s->synced->root, st.running->code_sync_root)) return std::nullopt;
  SyncedScripts out = *s->synced;
  // The copy gets the folder held now, so that the caller can read beneath it; the shared pointer
  // keeps it alive even if the bridge switches folders meanwhile.
  out.folder = st.running->code_sync_folder;
  return out;
}

std::optional<std::string> Bridge::place_marker() {
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  // Gives the stamped marker only, not the one Studio reported, which session_matches also
  // accepts.
  return s ? s->stamped_marker : std::nullopt;
}

std::vector<int> Bridge::studio_processes() {
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  return s ? s->studio_processes : std::vector<int>{};
}

std::optional<std::string> Bridge::project_id() {
  Lock lock(shared_->mutex);
  // Needs a running bridge but no Studio session. A bridge started without a project has an empty
  // id, given out as nullopt.
  const auto& running = shared_->state.running;
  if (!running || running->project_id.empty()) return std::nullopt;
  return running->project_id;
}

bool Bridge::session_matches(std::string_view project_id) {
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  // An empty id is refused first, as it could otherwise match a place whose marker is empty.
  if (!s || project_id.empty()) return false;
  return s->studio.project_marker == project_id || (s->stamped_marker && *s->stamped_marker == project_id);
}

std::optional<std::string> Bridge::mcp_url() {
  Lock lock(shared_->mutex);
  if (!shared_->state.running) return std::nullopt;
  // The address is local to this machine and its path carries the access token, so the string is
  // to be handled like a secret.
  return fmt::format("http://127.0.0.1:{}/mcp/{}", shared_->state.running->port, shared_->hub.mcp_token);
}

std::optional<std::string> bridge_mcp_url(Bridge& bridge) { return bridge.mcp_url(); }

// ---------------------------------------------------------------------------
// The Studio context of prompts.

Outcome<std::vector<StudioContextBlock>> Bridge::studio_context(bool share_selection, bool share_hierarchy,
                                                                bool share_source) {
  Lock lock(shared_->mutex);
  std::vector<StudioContextBlock> blocks;
  // With nothing to share the answer is an empty list, not a refusal, even when Studio is not
  // connected. Prompts without Studio context thus work offline.
  if (!share_selection && !share_hierarchy && !share_source) return blocks;
  StudioSession* s = shared_->state.live_session(shared_->now());
  if (!s) return refuse(kNotConnected);
  if (share_selection) {
    // It is all or nothing: the first wanted part that is missing refuses the whole call, and
    // blocks already built are discarded. The blocks come in the fixed order selection, hierarchy,
    // source.
    if (!s->selection || s->selection->items.empty()) return refuse("nothing is selected in Roblox Studio");
    blocks.push_back({StudioContextKind::selection, "", studio::render_selection(*s->selection)});
  }
  if (share_hierarchy) {
    if (!s->hierarchy) return refuse("inspect the Studio hierarchy first");
    blocks.push_back({StudioContextKind::hierarchy, "", studio::render_hierarchy(*s->hierarchy)});
  }
  if (share_source) {
    if (!s->sources) return refuse("read the selected script source first");
    // Outdated source is refused rather than sent, so a prompt does not rest on code that Studio
    // no longer holds.
    if (s->sources_stale) return refuse("the script changed in Roblox Studio since its source was read; read it again");
    // The views point into the session's scripts, which is sound because the lock is held until
    // the names are joined into a string of their own. Scripts Main and Util give the label "Main,
    // Util".
    std::vector<std::string_view> names;
    for (const auto& script : s->sources->scripts) names.push_back(script.name);
    blocks.push_back({StudioContextKind::source, fmt::format("{}", fmt::join(names, ", ")),
                      studio::render_selected_sources(s->sources->scripts)});
  }
  return blocks;
}

}  // namespace zelvador::bridge
