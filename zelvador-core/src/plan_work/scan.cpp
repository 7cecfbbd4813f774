// What a connected Studio place already seems to have, from its script names.
#include <fmt/format.h>

#include <algorithm>

#include "plan_work/plan_work.hpp"
#include "plan_work/work_tables.hpp"
#include "text.hpp"

namespace zelvador::gameplan {

std::vector<const bridge::GraphNode*> script_nodes(const bridge::ProjectGraph& graph) {
  std::vector<const bridge::GraphNode*> out;
  for (const auto& [path, node] : graph.nodes)
    if (node.class_name == "Script" || node.class_name == "LocalScript" || node.class_name == "ModuleScript")
      out.push_back(&node);
  return out;
}

ProjectScan read_existing_project(const std::optional<bridge::ProjectGraph>& graph) {
  ProjectScan scan;
  if (!graph) {
    scan.summary = "Connect Roblox Studio and Quorvane can read what is already there.";
    scan.gaps.emplace_back("Roblox Studio is not connected, so nothing has been read.");
    return scan;
  }
  const auto scripts = script_nodes(*graph);
  if (scripts.empty()) {
    scan.summary = "Nothing has been read from this project yet.";
    return scan;
  }
  std::size_t unread = 0;
  for (const bridge::GraphNode* n : scripts) {
    if (!n->source_loaded) ++unread;
    const std::string name = to_lower(n->name);
    for (const auto& [keyword, label] : tables::script_keywords())
      if (name.find(keyword) != std::string::npos &&
          std::ranges::find(scan.observed_systems, label) == scan.observed_systems.end())
        scan.observed_systems.emplace_back(label);
  }
  std::ranges::sort(scan.observed_systems);
  const std::size_t n = scripts.size();
  if (unread > 0)
    scan.gaps.push_back(
        fmt::format("{} of {} scripts have not been read, so this is based on their names.", unread, n));
  if (scan.observed_systems.empty()) {
    scan.gaps.emplace_back("No system could be recognised from the script names.");
    scan.summary = fmt::format("{} scripts, none of which name a system Quorvane recognises.", n);
  } else {
    std::string labels;
    for (const std::string& l : scan.observed_systems) labels += (labels.empty() ? "" : ", ") + l;
    scan.summary = fmt::format("{} scripts. It looks like this project already has: {}.", n, labels);
  }
  scan.script_count = n;
  return scan;
}

}  // namespace zelvador::gameplan
