// The project graph: the scripts and key instances of the Studio place the
// bridge has learned about, and how the scripts refer to each other, with
// its coverage (what the bridge has read of it) and its dependency queries.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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

// One reference a script's source makes; `target` is none when it could not
// be followed.
struct Reference {
  GraphReferenceKind kind = GraphReferenceKind::Dependency;
  std::optional<std::string> target;
  std::string expression;
  std::uint64_t line = 0;
  bool operator==(const Reference&) const = default;
};
constexpr auto codec_record(codec::Of<Reference>) {
  using namespace codec;
  using R = Reference;
  return record<R>("Reference", required<&R::kind>("kind"), defaulted<&R::target>("target"),
                   required<&R::expression>("expression"), required<&R::line>("line"));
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

  // The nodes, of any class, with a dependency reference whose target is
  // exactly `path`, in path order, each once; `path` need not be a node.
  std::vector<std::string> dependents(std::string_view path) const;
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

// Every simple cycle of dependency edges of up to 32 scripts, each once,
// starting at its smallest path; sorted, without repeats. A script that
// requires itself is a cycle of one.
std::vector<std::vector<std::string>> dependency_cycles(const ProjectGraph& graph);

}  // namespace graph

}  // namespace zelvador::bridge
