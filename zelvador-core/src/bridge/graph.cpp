// The project graph: what the reports teach it, its file, its queries,
// dependency cycles and coverage.
#include "bridge/graph.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util.hpp"

namespace zelvador::bridge {

namespace {

// Counts the scripts on a walk, so it also bounds how deep `CycleSearch::visit` recurses.
constexpr std::size_t kMaxCycleLength = 32;
// Steps of the cycle search before it gives up, and the most cycles it keeps:
// enough for every cycle of an ordinary place, a bound for a dense one.
constexpr std::size_t kCycleSearchSteps = 2'000'000;
constexpr std::size_t kMaxCycles = 1000;

// Stops at the first match, so a script that requires `path` twice still counts as one dependent.
// A reference without a target can match nothing.
bool has_dependency_on(const GraphNode& node, std::string_view path) {
  for (const auto& r : node.references)
    if (r.kind == GraphReferenceKind::Dependency && r.target && *r.target == path) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Updates.

GraphNode& ProjectGraph::upsert_node(std::string_view path, std::string_view name, std::string_view class_name) {
  auto it = nodes.find(std::string(path));
  if (it == nodes.end()) {
    GraphNode node;
    node.path = path;
    node.name = name;
    node.class_name = class_name;
    // `std::move` is only a cast here: the pair builds its key first, copying `node.path`, and
    // only then moves the node into its value.
    it = nodes.emplace(node.path, std::move(node)).first;
  } else if (class_name != "Unknown") {
    // Only name and class are replaced. Hash, references and the stale mark survive a report that
    // merely saw the instance again.
    it->second.name = name;
    it->second.class_name = class_name;
  }
  return it->second;
}

void ProjectGraph::add_instances(std::span<const SelectedInstance> instances) {
  for (const auto& i : instances)
    if (graph::is_tracked_class(i.class_name)) upsert_node(i.path, i.name, i.class_name);
}

void ProjectGraph::add_hierarchy(std::span<const HierarchyNode> roots, std::string_view parent_path) {
  for (const auto& node : roots) {
    // A root's path is its bare name when no parent is given: "Workspace" with a child "Enemies"
    // gives "Workspace", then "Workspace.Enemies".
    const std::string path = parent_path.empty() ? node.name : fmt::format("{}.{}", parent_path, node.name);
    if (graph::is_tracked_class(node.class_name)) upsert_node(path, node.name, node.class_name);
    add_hierarchy(node.children, path);
  }
}

void ProjectGraph::add_gui(const GuiSnapshot& gui) {
  // No class filter here, unlike the two methods above. The GUI parent is set through the returned
  // reference because `upsert_node` never touches that field.
  for (const GuiNode* n : flatten_gui(gui.roots)) upsert_node(n->path, n->name, n->class_name).gui_parent = n->parent;
}

void ProjectGraph::update_script(std::string_view path, std::string_view name, std::string_view class_name,
                                 std::string_view sha256, std::string_view source) {
  update_script(path, name, class_name, sha256, graph::scan_references(path, source));
}

void ProjectGraph::update_script(std::string_view path, std::string_view name, std::string_view class_name,
                                 std::string_view sha256, std::vector<Reference> references) {
  GraphNode& node = upsert_node(path, name, class_name);
  node.sha256 = std::string(sha256);
  node.source_loaded = true;
  // The source has just been read, so a change reported earlier by `mark_changed` is settled.
  node.stale = false;
  // The new list replaces the old one whole. Placeholders made for targets the script no longer
  // names are not removed here.
  node.references = std::move(references);
  // `node` may move as placeholders are added; work from a copy of the targets.
  std::vector<std::string> targets;
  for (const auto& r : node.references)
    if (r.target) targets.push_back(*r.target);
  for (const auto& target : targets) {
    if (nodes.contains(target)) continue;
    const auto dot = target.rfind('.');
    // The name is what follows the last dot: "ReplicatedStorage.Util" is named "Util", and a
    // target without a dot is its own name. The class "Unknown" lets a later report fill the node
    // in, and until then makes `coverage_without_cycles` list it as missing.
    upsert_node(target, dot == std::string::npos ? target : target.substr(dot + 1), "Unknown");
  }
}

void ProjectGraph::mark_remote_references() {
  // The paths come out of the map in byte order, which the binary search below depends on. Only
  // remotes known by now are matched, so a reference to one reported later needs another call.
  const auto remotes = graph::remote_paths(*this);
  if (remotes.empty()) return;
  for (auto& [path, node] : nodes)
    for (auto& r : node.references)
      if (r.kind == GraphReferenceKind::ObjectReference && r.target && std::ranges::binary_search(remotes, *r.target))
        r.kind = GraphReferenceKind::RemoteReference;
}

void ProjectGraph::mark_changed(std::span<const std::string> paths) {
  // A path without a node is skipped, not created. A node without a hash has no reading that could
  // be out of date, so it is left not stale.
  for (const auto& p : paths)
    if (auto it = nodes.find(p); it != nodes.end()) it->second.stale = it->second.sha256.has_value();
}

// ---------------------------------------------------------------------------
// Queries.

std::vector<std::string> ProjectGraph::relations(std::string_view path) const {
  std::vector<std::string> out;
  auto it = nodes.find(std::string(path));
  if (it == nodes.end()) return out;
  for (const auto& r : it->second.references) {
    if (r.kind != GraphReferenceKind::Dependency || !r.target || !nodes.contains(*r.target)) continue;
    // The linear search keeps the order of first mention: references to A, B, A give A, B.
    if (std::ranges::find(out, *r.target) == out.end()) out.push_back(*r.target);
  }
  return out;
}

std::vector<std::string> ProjectGraph::dependents(std::string_view path) const {
  std::vector<std::string> out;
  // There is no reverse index: each call goes through the references of the whole graph.
  for (const auto& [p, node] : nodes)
    if (has_dependency_on(node, path)) out.push_back(p);
  return out;
}

std::string ProjectGraph::related(std::span<const std::string> paths) const {
  std::string out;
  for (const auto& path : paths) {
    auto it = nodes.find(path);
    if (it == nodes.end()) continue;
    const auto requires_ = relations(path);
    const auto required_by = dependents(path);
    // These views point into the nodes' own expressions, which stay put while this const method
    // runs. References of every kind count here, and a repeated expression is listed again.
    std::vector<std::string_view> unresolved;
    for (const auto& r : it->second.references)
      if (!r.target) unresolved.push_back(r.expression);
    // A path with nothing to tell gets no heading, so the result can be empty even when its nodes
    // exist.
    if (requires_.empty() && required_by.empty() && unresolved.empty()) continue;
    out += fmt::format("Script: {} ({})\n", path, it->second.class_name);
    if (!requires_.empty()) out += fmt::format("  requires: {}\n", fmt::join(requires_, ", "));
    if (!required_by.empty()) out += fmt::format("  required by: {}\n", fmt::join(required_by, ", "));
    if (!unresolved.empty()) out += fmt::format("  unresolved requires: {}\n", fmt::join(unresolved, ", "));
  }
  return out;
}

namespace graph {

bool is_script_class(std::string_view c) { return c == "Script" || c == "LocalScript" || c == "ModuleScript"; }

bool is_remote_class(std::string_view c) {
  return c == "RemoteEvent" || c == "RemoteFunction" || c == "BindableEvent" || c == "BindableFunction";
}

bool is_tracked_class(std::string_view c) { return is_script_class(c) || c == "Folder" || is_remote_class(c); }

std::vector<std::string> remote_paths(const ProjectGraph& graph) {
  std::vector<std::string> out;
  for (const auto& [path, node] : graph.nodes)
    if (is_remote_class(node.class_name)) out.push_back(path);
  return out;
}

bool is_child_script(const GraphNode& node, std::string_view parent_path) {
  if (!is_script_class(node.class_name)) return false;
  // Only the last dot splits the path: "A.B.C" is a child of "A.B" but not of "A". A path with no
  // dot is nobody's child, not even of an empty parent.
  const auto dot = node.path.rfind('.');
  return dot != std::string::npos && std::string_view(node.path).substr(0, dot) == parent_path;
}

// The pointers lead into the graph's own map: they hold while the graph lives and the nodes are
// not erased, and adding nodes does not move them.
std::vector<const GraphNode*> script_nodes(const ProjectGraph& graph) {
  std::vector<const GraphNode*> out;
  for (const auto& [path, node] : graph.nodes)
    if (is_script_class(node.class_name)) out.push_back(&node);
  return out;
}

DependencyEdges dependency_edges(const ProjectGraph& graph) {
  DependencyEdges e;
  e.paths.reserve(graph.nodes.size());
  // Map order makes `paths` sorted. The lookup below needs that, and so does the cycle search,
  // which compares positions as if they were paths. With nodes A, B, C, a C that requires A gives
  // `targets[2]` = {0}.
  for (const auto& [path, node] : graph.nodes) e.paths.push_back(path);
  e.targets.resize(e.paths.size());
  std::size_t i = 0;
  for (const auto& [path, node] : graph.nodes) {
    for (const auto& r : node.references) {
      if (r.kind != GraphReferenceKind::Dependency || !r.target) continue;
      // A target that is no node has no edges of its own and closes no cycle.
      auto at = std::ranges::lower_bound(e.paths, *r.target);
      if (at != e.paths.end() && *at == *r.target)
        e.targets[i].push_back(static_cast<std::uint32_t>(at - e.paths.begin()));
    }
    // Advances for nodes without edges too, keeping `i` in step with the order in which `paths`
    // was filled.
    ++i;
  }
  return e;
}

namespace {

// Tarjan's strongly connected components, without recursion; `component`
// gets each node's component number.
std::vector<std::uint32_t> components(const DependencyEdges& e) {
  const std::size_t n = e.paths.size();
  constexpr std::uint32_t kUnseen = UINT32_MAX;
  // `index` is the order of discovery; `low` is the smallest index found so far that a node leads
  // back to among nodes still on `stack`.
  std::vector<std::uint32_t> index(n, kUnseen), low(n, 0), component(n, kUnseen);
  std::vector<char> on_stack(n, 0);
  std::vector<std::uint32_t> stack;
  // Stands in for the call stack, so a long chain of requires cannot exhaust the thread's own.
  std::vector<std::pair<std::uint32_t, std::size_t>> calls;  // node, next edge
  std::uint32_t counter = 0, made = 0;
  for (std::uint32_t root = 0; root < n; ++root) {
    if (index[root] != kUnseen) continue;
    calls.push_back({root, 0});
    while (!calls.empty()) {
      auto& [v, next] = calls.back();
      if (next == 0 && index[v] == kUnseen) {
        index[v] = low[v] = counter++;
        stack.push_back(v);
        on_stack[v] = 1;
      }
      if (next < e.targets[v].size()) {
        // The edge position advances before the push, so the node resumes at its next edge when
        // the callee is done.
        const std::uint32_t w = e.targets[v][next++];
        if (index[w] == kUnseen) {
          // The push may reallocate `calls` and leave `v` and `next` dangling; the loop turns at
          // once and binds them afresh.
          calls.push_back({w, 0});
        } else if (on_stack[w]) {
          // A node already off the stack belongs to a finished component and must not lower `low`.
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      // The node reaches nothing older than itself, so it and all above it on the stack form one
      // component. For A and B requiring each other, A has index 0 and B index 1; B's edge back
      // sets its `low` to 0, which passes to A, and both are popped at A as component 0.
      if (low[v] == index[v]) {
        std::uint32_t w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[w] = 0;
          component[w] = made;
        } while (w != v);
        ++made;
      }
      // Copied out because `v` refers into the entry that the next line removes.
      const std::uint32_t done = v;
      calls.pop_back();
      if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[done]);
    }
  }
  return component;
}

// Depth-first search with backtracking for the cycles through `start`. It only refers to the edges
// and components, which must outlive it. `steps` and `found` carry over from one start to the
// next, so the limits hold for the search as a whole.
struct CycleSearch {
  const DependencyEdges& e;
  const std::vector<std::uint32_t>& component;
  std::uint32_t start = 0;
  std::vector<std::uint32_t> walk;
  std::vector<char> on_walk;
  std::size_t steps = 0;
  std::vector<std::vector<std::uint32_t>> found;

  bool spent() const { return steps >= kCycleSearchSteps || found.size() >= kMaxCycles; }

  // Only nodes after the start (in path order) are entered: a walk through a
  // smaller path would not be recorded from this start anyway.
  void visit(std::uint32_t v) {
    for (std::uint32_t t : e.targets[v]) {
      if (spent()) return;
      ++steps;
      if (t == start) {
        // The start is not repeated at the end. For edges 0→1, 1→2, 2→0, start 0 records {0, 1,
        // 2}; starts 1 and 2 record nothing, since the way back passes through 0.
        found.push_back(walk);
        continue;
      }
      // The closing edge is tested before this length check, so a walk of 32 scripts can still
      // close. Leaving the component could never lead back to the start.
      if (t < start || on_walk[t] || component[t] != component[start] || walk.size() >= kMaxCycleLength) continue;
      walk.push_back(t);
      on_walk[t] = 1;
      visit(t);
      on_walk[t] = 0;
      walk.pop_back();
    }
  }
};

}  // namespace

std::vector<std::vector<std::string>> dependency_cycles(const DependencyEdges& e) {
  const auto component = components(e);
  // Component numbers run from 0 and never exceed the node count, so one slot per node is enough.
  std::vector<std::size_t> size(e.paths.size(), 0);
  for (auto c : component) ++size[c];
  CycleSearch search{e, component, 0, {}, std::vector<char>(e.paths.size(), 0), 0, {}};
  for (std::uint32_t v = 0; v < e.paths.size() && !search.spent(); ++v) {
    const bool self_loop = std::ranges::find(e.targets[v], v) != e.targets[v].end();
    // A component of one script holds no cycle unless the script requires itself.
    if (size[component[v]] < 2 && !self_loop) continue;
    search.start = v;
    search.walk = {v};
    search.on_walk[v] = 1;
    search.visit(v);
    search.on_walk[v] = 0;
  }
  std::vector<std::vector<std::string>> out;
  out.reserve(search.found.size());
  for (const auto& cycle : search.found) {
    std::vector<std::string> paths;
    paths.reserve(cycle.size());
    for (auto i : cycle) paths.push_back(e.paths[i]);
    out.push_back(std::move(paths));
  }
  // A script that requires the same module twice has two equal edges and yields the same cycle
  // twice. `std::unique` drops only neighbours, hence the sort first.
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::vector<std::string>> dependency_cycles(const ProjectGraph& graph) {
  return dependency_cycles(dependency_edges(graph));
}

GraphCoverage coverage_without_cycles(const ProjectGraph& graph) {
  GraphCoverage c;
  c.scripts_known = script_nodes(graph).size();
  // Many references name one target (a remote, a shared module): each
  // target is looked up once.
  std::unordered_map<std::string_view, bool> missing;
  for (const auto& [path, node] : graph.nodes) {
    if (node.sha256) ++c.scripts_analyzed;
    if (node.stale) c.stale_scripts.push_back(path);
    for (const auto& r : node.references) {
      if (!r.target) {
        ++c.unresolved_references;
        continue;
      }
      if (r.kind == GraphReferenceKind::Dependency) ++c.dependencies;
      if (auto [at, first] = missing.try_emplace(*r.target, false); first) {
        auto target = graph.nodes.find(*r.target);
        // A placeholder counts as missing like an absent node: something refers to it, but no
        // report has given its class.
        at->second = target == graph.nodes.end() || target->second.class_name == "Unknown";
      }
    }
  }
  for (const auto& [target, gone] : missing)
    if (gone) c.missing_targets.emplace_back(target);
  // The hash map's order is unspecified; sorting gives equal graphs equal coverage.
  std::ranges::sort(c.missing_targets);
  return c;
}

// ---------------------------------------------------------------------------
// The file.

std::filesystem::path graph_file_path(const std::filesystem::path& dir, std::string_view project_id) {
  std::string name;
  for (char c : project_id)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') name += c;
  return dir / (name + ".json");
}

ProjectGraph load_graph_file(const std::filesystem::path& file) {
  ProjectGraph graph;
  auto text = util::read_file(file);
  if (!text) return graph;
  auto read = codec::read_json<ProjectGraph>(*text);
  // Only the nodes are taken over, and on any failure the graph stays empty, so callers need no
  // error path.
  if (read && read->schema_version == 1) graph.nodes = std::move(read->nodes);
  return graph;
}

void save_graph_file(const std::filesystem::path& file, const ProjectGraph& graph) {
  // The memory copy stays authoritative; the next change writes it again.
  (void)util::write_file_atomic(file, codec::write_json(graph));
}

}  // namespace graph

GraphCoverage graph_coverage(const ProjectGraph& graph) {
  GraphCoverage c = graph::coverage_without_cycles(graph);
  c.cycles = graph::dependency_cycles(graph);
  return c;
}

// ---------------------------------------------------------------------------
// The team's task graph.

std::size_t TaskGraph::count_dependents(std::string_view start) const {
  std::deque<std::string> queue{std::string(start)};
  std::set<std::string, std::less<>> counted;
  while (!queue.empty()) {
    const std::string id = std::move(queue.front());
    queue.pop_front();
    auto task = std::ranges::find_if(tasks, [&](const Task& t) { return t.id == id; });
    // An id that names no task was still counted when a task listed it, but leads no further. An
    // unknown `start` gives 0.
    if (task == tasks.end()) continue;
    // Only an id seen for the first time is queued, which also ends the walk on circular waits. If
    // B and C wait for A, and D waits for both, D is counted once and the result for A is 3.
    for (const auto& d : task->dependents)
      if (counted.insert(d).second) queue.push_back(d);
  }
  return counted.size();
}

}  // namespace zelvador::bridge
