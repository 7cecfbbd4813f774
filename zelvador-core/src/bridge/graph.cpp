// The project graph's queries: dependents, dependency cycles and coverage.
#include "bridge/graph.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace zelvador::bridge {

namespace {

constexpr std::size_t kMaxCycleLength = 32;

bool is_script_class(std::string_view cls) {
  return cls == "Script" || cls == "LocalScript" || cls == "ModuleScript";
}

// The targets of a node's dependency references that have one, in reference order.
std::vector<std::string_view> require_edges(const GraphNode& node) {
  std::vector<std::string_view> edges;
  for (const auto& r : node.references)
    if (r.kind == GraphReferenceKind::Dependency && r.target) edges.push_back(*r.target);
  return edges;
}

struct CycleSearch {
  const std::map<std::string_view, std::vector<std::string_view>>& edges;
  std::string_view start;
  std::vector<std::string_view> stack;
  std::unordered_set<std::string_view> on_path;
  std::vector<std::vector<std::string>>& found;

  void visit(std::string_view current) {
    auto it = edges.find(current);
    if (it == edges.end()) return;
    for (std::string_view t : it->second) {
      if (t == start) {
        if (std::ranges::min(stack) == start) found.emplace_back(stack.begin(), stack.end());
        continue;
      }
      if (on_path.contains(t) || stack.size() >= kMaxCycleLength) continue;
      stack.push_back(t);
      on_path.insert(t);
      visit(t);
      on_path.erase(t);
      stack.pop_back();
    }
  }
};

}  // namespace

std::vector<std::string> ProjectGraph::dependents(std::string_view path) const {
  std::vector<std::string> out;
  for (const auto& [p, node] : nodes) {
    auto edges = require_edges(node);
    if (std::ranges::find(edges, path) != edges.end()) out.push_back(p);
  }
  return out;
}

namespace graph {

std::vector<const GraphNode*> script_nodes(const ProjectGraph& graph) {
  std::vector<const GraphNode*> out;
  for (const auto& [path, node] : graph.nodes)
    if (is_script_class(node.class_name)) out.push_back(&node);
  return out;
}

std::vector<std::vector<std::string>> dependency_cycles(const ProjectGraph& graph) {
  std::map<std::string_view, std::vector<std::string_view>> edges;
  for (const auto& [path, node] : graph.nodes) edges.emplace(path, require_edges(node));
  std::vector<std::vector<std::string>> found;
  for (const auto& [path, node] : graph.nodes) {
    CycleSearch search{edges, path, {path}, {path}, found};
    search.visit(path);
  }
  std::ranges::sort(found);
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace graph

GraphCoverage graph_coverage(const ProjectGraph& graph) {
  GraphCoverage c;
  c.scripts_known = graph::script_nodes(graph).size();
  std::set<std::string> missing;
  for (const auto& [path, node] : graph.nodes) {
    if (node.sha256) ++c.scripts_analyzed;
    if (node.stale) c.stale_scripts.push_back(path);
    for (const auto& r : node.references) {
      if (!r.target) {
        ++c.unresolved_references;
        continue;
      }
      if (r.kind == GraphReferenceKind::Dependency) ++c.dependencies;
      auto target = graph.nodes.find(*r.target);
      if (target == graph.nodes.end() || target->second.class_name == "Unknown") missing.insert(*r.target);
    }
  }
  c.missing_targets.assign(missing.begin(), missing.end());
  c.cycles = graph::dependency_cycles(graph);
  return c;
}

}  // namespace zelvador::bridge
