// The snapshot intake: selection, hierarchy, GUI tree and script sources as
// the plugin reports them, source change notices and runtime log lines.
// Everything runs under the bridge lock taken by the gate.
#include <algorithm>

#include "state.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::bridge {

namespace {

// Each request path leads through route_snapshot to one handler, which reads the body and then
// updates the session, the shared graph or both. Hierarchy, GUI and script source bodies are taken
// only as the answer to a pending request with the same id; that request is used up, so a second
// answer gets 409. Those three also save the graph to disk, while a selection or a change notice
// alters it in memory only. Log lines touch the session alone.
constexpr std::size_t kMaxSelectedItems = 50;
constexpr std::size_t kMaxHierarchyDepth = 12;
constexpr std::uint64_t kMaxHierarchyNodes = 2000;
// A longer batch of lines is cut to this, whereas a selection or hierarchy over its limit is
// refused whole.
constexpr std::size_t kLogLinesPerBody = 200;
constexpr std::size_t kLogMessageChars = 300;

bool graph_class(std::string_view c) {
  return c == "Script" || c == "LocalScript" || c == "ModuleScript" || c == "Folder" || c == "RemoteEvent" ||
         c == "RemoteFunction" || c == "BindableEvent" || c == "BindableFunction";
}

BridgeResponse selection(Bridge::State& st, StudioSession& s, const BridgeRequest& req) {
  auto body = codec::read_json<SelectionPayload>(req.body);
  if (!body) return error_response(400, "invalid selection body");
  if (body->items.size() > kMaxSelectedItems) return error_response(413, "too many selected items");
  for (auto& item : body->items) {
    item.name = clean_text(item.name, 100);
    item.class_name = clean_text(item.class_name, 64);
    item.path = clean_text(item.path, kMaxSelectedPathChars);
  }
  const auto count = static_cast<std::uint32_t>(body->items.size());
  // The plugin may report more selected than it sent: 3 items with a total of 120 keep 120, while
  // a missing total, or one of 2, becomes 3.
  const std::uint32_t total = body->total && *body->total >= count ? *body->total : count;

  // The cached sources stay only while every cached script is still selected.
  bool keep = s.sources.has_value();
  if (keep)
    for (const auto& script : s.sources->scripts) {
      // Matched by path alone. With A and B cached, a selection of only A drops both.
      const bool selected = std::any_of(body->items.begin(), body->items.end(),
                                        [&](const SelectedInstance& i) { return i.path == script.path; });
      if (!selected) keep = false;
    }
  // With nothing cached, keep starts false, so a new selection also cancels a source request still
  // pending, and its late answer gets 409.
  if (!keep) {
    s.sources.reset();
    s.source_request.reset();
    s.sources_stale = false;
  }
  s.select_request.reset();
  // Copies, since the full list is moved into the session's snapshot below.
  std::vector<SelectedInstance> for_graph;
  for (const auto& item : body->items)
    if (graph_class(item.class_name)) for_graph.push_back(item);
  st.graph.add_instances(for_graph);
  s.selection = SelectionSnapshot{std::move(body->items), total, util::now_rfc3339()};
  return ok_response();
}

// Cleans the tree in body order; the refusal's message when a level past 12
// or a node past 2,000 comes.
const char* check_tree(std::vector<HierarchyNode>& nodes, std::size_t depth, std::uint64_t& counter) {
  // Roots are level 1. A node at level 12 with no children passes, since its empty list at level
  // 13 is not refused; any node there is.
  if (depth > kMaxHierarchyDepth && !nodes.empty()) return "hierarchy is too deep";
  for (auto& node : nodes) {
    // One counter runs through the whole tree, so the limit holds across all roots together: node
    // 2,000 passes, the next is refused.
    if (++counter > kMaxHierarchyNodes) return "hierarchy has too many nodes";
    node.name = clean_text(node.name, 100);
    node.class_name = clean_text(node.class_name, 64);
    if (const char* refusal = check_tree(node.children, depth + 1, counter)) return refusal;
  }
  return nullptr;
}

BridgeResponse hierarchy(Bridge::State& st, StudioSession& s, const BridgeRequest& req) {
  auto body = codec::read_json<HierarchyPayload>(req.body);
  if (!body) return error_response(400, "invalid hierarchy body");
  if (!matches_pending(s.hierarchy_request, body->request_id))
    return error_response(409, "no matching hierarchy request");
  std::uint64_t counter = 0;
  if (const char* refusal = check_tree(body->roots, 1, counter)) {
    // A refused tree uses up the request too, so sending it again gets 409. The graph and the last
    // snapshot stay as they were.
    s.hierarchy_request.reset();
    return error_response(413, refusal);
  }
  s.hierarchy_request.reset();
  // The graph reads the roots before they are moved into the snapshot.
  st.graph.add_hierarchy(body->roots);
  st.graph.mark_remote_references();
  s.hierarchy = HierarchySnapshot{std::move(body->roots), counter, body->truncated, util::now_rfc3339()};
  st.graph.save(st.graph_dir);
  return ok_response();
}

BridgeResponse gui(Bridge::State& st, StudioSession& s, const BridgeRequest& req) {
  auto body = codec::read_json<GuiPayload>(req.body);
  if (!body) return error_response(400, "invalid gui body");
  if (!matches_pending(s.gui_request, body->request_id)) return error_response(409, "no matching gui request");
  s.gui_request.reset();
  GuiSnapshot snapshot;
  snapshot.truncated = body->truncated;
  // One budget is shared by all roots; what is gone from it at the end is the node count.
  std::uint32_t budget = kGuiNodeBudget;
  // A root that sanitize turns down is left out, and the others still count.
  for (auto& root : body->roots)
    if (root.sanitize("StarterGui", 0, budget, snapshot.truncated)) snapshot.roots.push_back(std::move(root));
  snapshot.node_count = kGuiNodeBudget - budget;
  snapshot.captured_at = util::now_rfc3339();
  st.graph.add_gui(snapshot);
  s.gui = std::move(snapshot);
  st.graph.save(st.graph_dir);
  return ok_response();
}

BridgeResponse script_source(Bridge::State& st, StudioSession& s, const BridgeRequest& req) {
  auto body = codec::read_json<ScriptSourcePayload>(req.body);
  if (!body) return error_response(400, "invalid script_source body");
  if (!matches_pending(s.source_request, body->request_id))
    return error_response(409, "no matching script source request");
  // Cleared before the sources are checked, so a refused set needs a new request.
  s.source_request.reset();
  // Checked as a whole before the first graph update, so a refusal leaves no script half taken in.
  if (auto refusal = studio::check_script_sources(body->scripts)) return error_response(refusal->status, refusal->message);
  for (const auto& script : body->scripts) st.graph.update_script(script);
  st.graph.mark_remote_references();
  s.sources = SourceSnapshot{std::move(body->scripts), util::now_rfc3339()};
  s.sources_stale = false;
  st.graph.save(st.graph_dir);
  return ok_response();
}

BridgeResponse source_changed(Bridge::State& st, StudioSession& s, const BridgeRequest& req) {
  auto body = codec::parse_json(req.body);
  if (!body) return error_response(400, "invalid source_changed body");
  std::vector<std::string> paths;
  // Valid JSON without a "paths" array counts as no changes and is still answered ok; entries that
  // are not strings are skipped.
  if (body->is_object())
    if (auto it = body->find("paths"); it != body->end() && it->is_array())
      for (const auto& p : *it)
        if (p.is_string()) paths.push_back(p.get<std::string>());
  // One changed script marks the whole cached set stale. The sources stay cached, and the flag
  // remains until new ones arrive or a selection drops them.
  if (s.sources)
    for (const auto& script : s.sources->scripts)
      if (std::find(paths.begin(), paths.end(), script.path) != paths.end()) s.sources_stale = true;
  st.graph.mark_changed(paths);
  return ok_response();
}

BridgeResponse runtime_logs(StudioSession& s, const BridgeRequest& req) {
  // Answered before the body is read, so with capture off even a malformed body gets 200.
  if (!s.capture_logs) return {200, nlohmann::json{{"accepted", 0}, {"ok", true}}};
  auto body = codec::read_json<LogPayload>(req.body);
  if (!body) return error_response(400, "invalid runtime log body");
  const std::size_t n = std::min(kLogLinesPerBody, body->lines.size());
  for (std::size_t i = 0; i < n; ++i) {
    RuntimeLogLine& line = body->lines[i];
    line.message = util::truncate_chars(line.message, kLogMessageChars);
    // Any level other than these two, an empty one included, is stored as info.
    if (line.level != "warning" && line.level != "error") line.level = "info";
    // The oldest line goes before the new one is added, so the buffer does not grow past its
    // limit.
    if (s.runtime_logs.size() >= kRuntimeLogBuffer) s.runtime_logs.erase(s.runtime_logs.begin());
    s.runtime_logs.push_back(std::move(line));
  }
  return {200, nlohmann::json{{"accepted", n}, {"ok", true}}};
}

}  // namespace

// With no request pending nothing matches, not even an empty id.
bool matches_pending(const std::optional<std::string>& pending, std::string_view id) {
  return pending && constant_time_equal(*pending, id);
}

std::optional<BridgeResponse> route_snapshot(Bridge::State& st, StudioSession& s, const BridgeRequest& req) {
  if (req.path == "/v1/selection") return selection(st, s, req);
  if (req.path == "/v1/hierarchy") return hierarchy(st, s, req);
  if (req.path == "/v1/gui") return gui(st, s, req);
  if (req.path == "/v1/script_source") return script_source(st, s, req);
  if (req.path == "/v1/source_changed") return source_changed(st, s, req);
  if (req.path == "/v1/runtime_logs") return runtime_logs(s, req);
  // Not a snapshot path: the caller gets no response, as distinct from an error response.
  return std::nullopt;
}

}  // namespace zelvador::bridge
