// The project graph in the bridge: its file per project, the graph parts of
// the status, and the queries the desktop asks under the lock.
#include <fmt/format.h>

#include "state.hpp"

namespace zelvador::bridge {

namespace {

// Shared by all selected scripts together; `related_of` itself returns everything it finds.
constexpr std::size_t kMaxRelated = 12;

using Lock = std::unique_lock<std::mutex>;

// The related entries of one selected script, each node once, with the
// reason of the first group that found it.
std::vector<RelatedScript> related_of(const ProjectGraph& g, const std::string& path) {
  std::vector<RelatedScript> out;
  auto self = g.nodes.find(path);
  if (self == g.nodes.end()) return out;
  const GraphNode& s = self->second;
  // The first caller of `add` for a path fixes its reason, so the order of the groups below is
  // their priority: direct requires, dependents, requires of requires, siblings.
  auto add = [&](const std::string& p, const std::string& reason) {
    if (p == path) return;
    for (const auto& e : out)
      if (e.path == p) return;
    auto it = g.nodes.find(p);
    if (it == g.nodes.end()) return;
    out.push_back({it->second.path, it->second.name, it->second.class_name, reason, it->second.source_loaded});
  };
  const auto required = g.relations(path);
  for (const auto& p : required) add(p, fmt::format("required by {}", s.name));
  for (const auto& p : g.dependents(path)) add(p, fmt::format("requires {}", s.name));
  for (const auto& m : required) {
    // `at` cannot throw: `relations` returns only paths that have a node.
    const std::string& name = g.nodes.at(m).name;
    for (const auto& p : g.relations(m)) add(p, fmt::format("required by {}", name));
  }
  // A script at the top level has no dot in its path and gets no siblings.
  if (const auto dot = path.rfind('.'); dot != std::string::npos) {
    const std::string_view parent = std::string_view(path).substr(0, dot);
    for (const auto& [p, node] : g.nodes)
      if (graph::is_child_script(node, parent)) add(p, fmt::format("sibling of {}", s.name));
  }
  return out;
}

}  // namespace

void LiveGraph::save(const std::optional<std::filesystem::path>& dir) const {
  if (!dir || project_id.empty()) return;
  graph::save_graph_file(graph::graph_file_path(*dir, project_id), data);
}

void LiveGraph::load(const std::optional<std::filesystem::path>& dir, const std::string& id) {
  // Set along with the data, so that a later `save` writes to this project's file. The previous
  // graph is dropped here without being saved.
  project_id = id;
  data = dir && !id.empty() ? graph::load_graph_file(graph::graph_file_path(*dir, id)) : ProjectGraph{};
  // Raised even when nothing was loaded, since the graph was replaced all the same.
  ++revision;
}

void fill_graph_status(const Bridge::State& st, const StudioSession* session, BridgeStatus& s) {
  const ProjectGraph& g = st.graph.data;
  // Filled before the early returns, so it is there without a session or selection. The cycles are
  // not computed here.
  s.health = graph::coverage_without_cycles(g);
  if (!session || !session->selection) return;
  std::vector<std::string> selected;
  for (const auto& item : session->selection->items)
    if (graph::is_script_class(item.class_name)) selected.push_back(item.path);
  if (selected.empty()) return;
  for (const auto& path : selected) {
    for (auto& entry : related_of(g, path)) {
      if (s.related.size() >= kMaxRelated) break;
      // With several scripts selected, neither a selected one nor one already listed for an
      // earlier selection is added.
      const bool taken = std::ranges::find(selected, entry.path) != selected.end() ||
                         std::ranges::any_of(s.related, [&](const RelatedScript& r) { return r.path == entry.path; });
      if (!taken) s.related.push_back(std::move(entry));
    }
  }
  // These two lists describe the first selected script only, while `related` covers them all.
  s.current_dependencies = g.relations(selected.front());
  s.current_dependents = g.dependents(selected.front());
}

std::vector<std::pair<std::string, std::vector<std::string>>> Bridge::impact_of(std::span<const std::string> paths) {
  Lock lock(shared_->mutex);
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  // Each path keeps its place in the result, with an empty list when nothing requires it.
  for (const auto& p : paths) out.emplace_back(p, shared_->state.graph.data.dependents(p));
  return out;
}

std::string Bridge::related_scripts(std::span<const std::string> paths) {
  Lock lock(shared_->mutex);
  return shared_->state.graph.data.related(paths);
}

ProjectGraph Bridge::graph() {
  Lock lock(shared_->mutex);
  // The copy is made before the lock is released, so the caller can work on it without blocking
  // the bridge.
  return shared_->state.graph.data;
}

std::uint64_t Bridge::graph_revision() {
  Lock lock(shared_->mutex);
  return shared_->state.graph.revision;
}

std::pair<ProjectGraph, std::uint64_t> Bridge::graph_at_revision() {
  Lock lock(shared_->mutex);
  // Both are read under one lock. Separate calls to `graph` and `graph_revision` could have a
  // change between them and pair a graph with the wrong revision.
  return {shared_->state.graph.data, shared_->state.graph.revision};
}

}  // namespace zelvador::bridge
