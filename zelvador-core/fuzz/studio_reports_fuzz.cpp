// Fuzzes what a paired Studio plugin reports: the input is a sequence of
// bodies split at 0x1E bytes, the first byte of each picking its kind
// (selection, hierarchy, GUI tree, script sources, source change, sync
// report, command result, runtime logs, write results). Each is read as the
// bridge reads it, cleaned as the bridge cleans it, and folded into one
// project graph; the graph's status, relations and prompt text are then
// taken, and the graph must come back the same through its stored form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/bridge.hpp"
#include "bridge/graph.hpp"
#include "bridge/gui.hpp"
#include "bridge/records.hpp"
#include "bridge/sync.hpp"

namespace {

namespace bridge = zelvador::bridge;
namespace codec = zelvador::codec;
std::size_t g_seen = 0;

void clean_tree(std::vector<bridge::HierarchyNode>& nodes) {
  for (auto& node : nodes) {
    node.name = bridge::clean_text(node.name, 100);
    node.class_name = bridge::clean_text(node.class_name, 64);
    clean_tree(node.children);
  }
}

void report(bridge::ProjectGraph& graph, std::uint8_t kind, std::string_view body) {
  switch (kind % 10) {
    case 0:
      if (auto b = codec::read_json<bridge::SelectionPayload>(body); b && b->items.size() <= 50) {
        for (auto& item : b->items) {
          item.name = bridge::clean_text(item.name, 100);
          item.class_name = bridge::clean_text(item.class_name, 64);
        }
        graph.add_instances(b->items);
      }
      break;
    case 1:
      if (auto b = codec::read_json<bridge::HierarchyPayload>(body)) {
        clean_tree(b->roots);
        graph.add_hierarchy(b->roots);
        graph.mark_remote_references();
      }
      break;
    case 2:
      if (auto b = codec::read_json<bridge::GuiPayload>(body)) {
        bridge::GuiSnapshot snapshot;
        std::uint32_t budget = bridge::kGuiNodeBudget;
        for (auto& root : b->roots)
          if (root.sanitize("StarterGui", 0, budget, snapshot.truncated)) snapshot.roots.push_back(std::move(root));
        snapshot.node_count = bridge::kGuiNodeBudget - budget;
        graph.add_gui(snapshot);
      }
      break;
    case 3:
      if (auto b = codec::read_json<bridge::ScriptSourcePayload>(body);
          b && !bridge::studio::check_script_sources(b->scripts)) {
        for (const auto& s : b->scripts) graph.update_script(s.path, s.name, s.class_name, s.sha256, s.source);
        graph.mark_remote_references();
        g_seen += bridge::studio::render_selected_sources(b->scripts).size();
      }
      break;
    case 4:
      if (auto b = codec::parse_json(body); b && b->is_object())
        if (auto it = b->find("paths"); it != b->end() && it->is_array()) {
          std::vector<std::string> paths;
          for (const auto& p : *it)
            if (p.is_string()) paths.push_back(p.get<std::string>());
          graph.mark_changed(paths);
        }
      break;
    case 5:
      if (auto b = codec::read_json<bridge::SyncReport>(body)) g_seen += b->errors.size();
      if (auto b = codec::parse_json(body))
        if (auto have = bridge::read_sync_have(*b)) g_seen += have->size();
      break;
    case 6:
      if (auto b = codec::read_json<bridge::ResultPayload>(body)) g_seen += b->text.size();
      break;
    case 7:
      if (auto b = codec::read_json<bridge::LogPayload>(body)) g_seen += b->lines.size();
      break;
    case 8:
      if (auto b = codec::read_json<bridge::ApplyBeginPayload>(body)) g_seen += b->scripts.size();
      if (auto b = codec::read_json<bridge::ApplyResultPayload>(body)) g_seen += b->scripts.size();
      break;
    default:
      if (auto b = codec::read_json<bridge::UiApplyResultPayload>(body)) g_seen += b->applied.size();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  bridge::ProjectGraph graph;
  while (!rest.empty()) {
    const auto cut = rest.find('\x1e');
    const std::string_view piece = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (!piece.empty()) report(graph, static_cast<std::uint8_t>(piece[0]), piece.substr(1));
  }
  const auto coverage = bridge::graph_coverage(graph);
  std::vector<std::string> paths;
  for (const auto& [path, node] : graph.nodes) {
    g_seen += graph.relations(path).size() + graph.dependents(path).size();
    if (paths.size() < 8) paths.push_back(path);
  }
  g_seen += graph.related(paths).size();
  const std::string stored = codec::write_json(graph);
  const auto again = codec::read_json<bridge::ProjectGraph>(stored);
  if (!again || !(*again == graph)) std::abort();
  (void)coverage;
  return 0;
}
