// The project graph: the scripts and key instances of the Studio place the
// bridge has learned about, and how the scripts refer to each other, with
// its coverage (what the bridge has read of it) and its dependency queries.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/records.hpp"
#include "codec/codec.hpp"

namespace zelvador::bridge {

enum class GraphReferenceKind : std::uint8_t { Dependency, ObjectReference, RemoteReference };
constexpr auto codec_enum(codec::Of<GraphReferenceKind>) {
  return codec::enum_texts("dependency", "object_reference", "remote_reference");
}

// A require inside a loop over a folder's GetChildren() or GetDescendants()
// (a loader): it requires each module directly under the folder, or each
// one below it. Such a require names no module, so it keeps no `target`.
enum class RequiresEach : std::uint8_t { Child, Descendant };
constexpr auto codec_enum(codec::Of<RequiresEach>) { return codec::enum_texts("child", "descendant"); }
struct FolderLoop {
  std::string folder;
  RequiresEach each = RequiresEach::Child;
  bool operator==(const FolderLoop&) const = default;
};
constexpr auto codec_record(codec::Of<FolderLoop>) {
  using namespace codec;
  using R = FolderLoop;
  return record<R>("FolderLoop", required<&R::folder>("folder"), required<&R::each>("each"));
}

// One reference a script's source makes; `target` is none when it could not
// be followed.
struct Reference {
  GraphReferenceKind kind = GraphReferenceKind::Dependency;
  std::optional<std::string> target;
  std::string expression;
  std::uint64_t line = 0;
  std::optional<FolderLoop> loop;
  bool operator==(const Reference&) const = default;
};
constexpr auto codec_record(codec::Of<Reference>) {
  using namespace codec;
  using R = Reference;
  return record<R>("Reference", required<&R::kind>("kind"), defaulted<&R::target>("target"),
                   required<&R::expression>("expression"), required<&R::line>("line"),
                   defaulted<&R::loop>("loop").skip_if_none());
}

struct GraphNode {
  std::string path;
  std::string name;
  std::string class_name;
  std::optional<std::string> sha256;
  bool source_loaded = false;
  std::vector<Reference> references;
  bool stale = false;
  std::optional<std::string> gui_parent;
  bool operator==(const GraphNode&) const = default;
};
constexpr auto codec_record(codec::Of<GraphNode>) {
  using namespace codec;
  using R = GraphNode;
  return record<R>("GraphNode", required<&R::path>("path"), required<&R::name>("name"),
                   required<&R::class_name>("className"), defaulted<&R::sha256>("sha256"),
                   required<&R::source_loaded>("sourceLoaded"), defaulted<&R::references>("references"),
                   defaulted<&R::stale>("stale"), defaulted<&R::gui_parent>("guiParent"));
}

// Nodes keyed by path, always visited in byte order of their paths.
struct ProjectGraph {
  std::uint32_t schema_version = 1;
  std::map<std::string, GraphNode> nodes;
  bool operator==(const ProjectGraph&) const = default;

  // The node of `path`, made when absent; a class other than "Unknown" sets
  // its name and class, so a placeholder never hides a known class.
  GraphNode& upsert_node(std::string_view path, std::string_view name, std::string_view class_name);
  // Upserts the instances of the tracked classes (scripts, folders, remotes).
  void add_instances(std::span<const SelectedInstance> instances);
  // Upserts the tracked nodes of a hierarchy, depth-first; untracked
  // instances still pass their path on to their children.
  void add_hierarchy(std::span<const HierarchyNode> roots, std::string_view parent_path = {});
  // Upserts every GUI node with its own class and its GUI parent.
  void add_gui(const GuiSnapshot& gui);
  // Records a read or written script: its hash and references, and a
  // placeholder for every target no node has yet.
  void update_script(std::string_view path, std::string_view name, std::string_view class_name,
                     std::string_view sha256, std::string_view source);
  // The same with the references already read from the source (by
  // graph::scan_references of the path and source), so that many scripts can
  // be read at once outside the graph.
  void update_script(std::string_view path, std::string_view name, std::string_view class_name,
                     std::string_view sha256, std::vector<Reference> references);
  // Object references to a remote's node become remote references.
  void mark_remote_references();
  // A change Studio reported: stale when the source had been read.
  void mark_changed(std::span<const std::string> paths);

  // The nodes the script at `path` requires, each once, in reference order.
  std::vector<std::string> relations(std::string_view path) const;
  // The nodes, of any class, with a dependency reference whose target is
  // exactly `path`, in path order, each once; `path` need not be a node.
  std::vector<std::string> dependents(std::string_view path) const;
  // The prompt text on what each path requires, what requires it, and what
  // it refers to that could not be followed.
  std::string related(std::span<const std::string> paths) const;
};
constexpr auto codec_record(codec::Of<ProjectGraph>) {
  using namespace codec;
  using R = ProjectGraph;
  return record<R>("ProjectGraph", defaulted<&R::schema_version>("schemaVersion"), required<&R::nodes>("nodes"));
}

// What the bridge has read of the graph (the status's `GraphCoverage`): script counts, references, missing
// targets, dependency cycles and the scripts changed since they were read.
GraphCoverage graph_coverage(const ProjectGraph& graph);

namespace graph {

// Nodes whose class is exactly Script, LocalScript or ModuleScript, in path order.
std::vector<const GraphNode*> script_nodes(const ProjectGraph& graph);

// The dependency edges of the graph by node position (nodes in path order),
// the one input of the cycle search, cheap to copy out of the bridge lock.
struct DependencyEdges {
  std::vector<std::string> paths;
  std::vector<std::vector<std::uint32_t>> targets;  // in reference order, repeats kept
};
DependencyEdges dependency_edges(const ProjectGraph& graph);

// Every simple cycle of dependency edges of up to 32 scripts, each once,
// starting at its smallest path, in dependency order; sorted. A script that
// requires itself is a cycle of one. Only strongly connected parts are
// searched and the search gives up after a fixed amount of work, so a
// densely connected place cannot hold its callers; a sparse graph's cycles
// are all found.
std::vector<std::vector<std::string>> dependency_cycles(const ProjectGraph& graph);
std::vector<std::vector<std::string>> dependency_cycles(const DependencyEdges& edges);
// The coverage without its cycles, for callers that keep the cycles cached.
GraphCoverage coverage_without_cycles(const ProjectGraph& graph);

// The classes selection and hierarchy reports add, and the remote classes.
bool is_tracked_class(std::string_view class_name);
bool is_remote_class(std::string_view class_name);
bool is_script_class(std::string_view class_name);
// The paths of the nodes of a remote class, in path order.
std::vector<std::string> remote_paths(const ProjectGraph& graph);
// A script whose path is `parent_path`, a ".", and one more name.
bool is_child_script(const GraphNode& node, std::string_view parent_path);

// What a script's source refers to, in source order: requires, then
// WaitForChild, then FindFirstChild calls, line by line.
std::vector<Reference> scan_references(std::string_view script_path, std::string_view source);
// The dotted path an expression names (script-relative, from a service, or
// through a local alias), or none.
std::optional<std::string> resolve_reference(std::string_view expression, std::string_view script_path,
                                             const std::map<std::string, std::string, std::less<>>& aliases);
bool is_identifier(std::string_view text);
// The offset of the parenthesis that closes the one just before `text`,
// counting outside quoted runs only.
std::optional<std::size_t> matching_paren(std::string_view text);
// The text between matching quotes, with no quote, backslash or "{" inside.
std::optional<std::string> string_literal(std::string_view text);

// The graph folder's file for a project: its id without anything but ASCII
// letters, digits and "-", then ".json".
std::filesystem::path graph_file_path(const std::filesystem::path& dir, std::string_view project_id);
// The saved graph, or an empty one when missing, unreadable or of another schema version.
ProjectGraph load_graph_file(const std::filesystem::path& file);
// Writes the graph compactly and atomically; a failure is ignored.
void save_graph_file(const std::filesystem::path& file, const ProjectGraph& graph);

}  // namespace graph

// The team's tasks as the scheduler sees them: each task with the ids of
// the tasks that wait for it.
struct TaskGraph {
  struct Task {
    std::string id;
    std::vector<std::string> dependents;
  };
  std::vector<Task> tasks;
  // How many distinct tasks wait for `start`, directly or through others.
  std::size_t count_dependents(std::string_view start) const;
};

}  // namespace zelvador::bridge
