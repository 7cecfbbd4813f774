// The Studio snapshot bodies read straight into their records beside
// nlohmann::json::parse of the same bytes, in one run: a 256 KiB Explorer
// hierarchy and a 3 MiB script-source report. And the hierarchy text of a
// 2,000-node snapshot as a prompt carries it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"

namespace {

namespace bridge = zelvador::bridge;
namespace codec = zelvador::codec;

// Nested services of models and parts until the body nears 256 KiB.
std::string hierarchy_body() {
  nlohmann::json roots = nlohmann::json::array();
  std::size_t size = 0;
  for (int s = 0; size < 250 * 1024; ++s) {
    nlohmann::json service{{"name", fmt::format("Service{}", s)}, {"className", "Folder"}};
    nlohmann::json models = nlohmann::json::array();
    for (int m = 0; m < 20; ++m) {
      nlohmann::json parts = nlohmann::json::array();
      for (int p = 0; p < 8; ++p)
        parts.push_back({{"name", fmt::format("Part{}", p)}, {"className", "Part"}, {"children", nlohmann::json::array()}});
      models.push_back({{"name", fmt::format("Model {}", m)}, {"className", "Model"}, {"children", parts},
                        {"omittedChildren", m % 3}});
    }
    service["children"] = models;
    size += service.dump().size();
    roots.push_back(std::move(service));
  }
  return nlohmann::json{{"requestId", "3f1c9a2e-0000-4000-8000-000000000001"}, {"roots", roots}, {"truncated", false}}
      .dump();
}

// Five scripts of Luau-like text with quotes, tabs and non-ASCII letters, about 3 MiB in all.
std::string source_body() {
  std::string line = "\tlocal caf\u00e9 = \"coins\" -- r\u00e9sum\u00e9: add(\"x\", 10)\n";
  nlohmann::json scripts = nlohmann::json::array();
  for (int i = 0; i < 5; ++i) {
    std::string source;
    while (source.size() < 600 * 1024) source += line;
    scripts.push_back({{"name", fmt::format("Module{}", i)}, {"className", "ModuleScript"},
                       {"path", fmt::format("ReplicatedStorage.Shared.Module{}", i)}, {"source", source}});
  }
  return nlohmann::json{{"requestId", "3f1c9a2e-0000-4000-8000-000000000002"}, {"scripts", scripts}}.dump();
}

const std::string& hierarchy_text() {
  static const std::string body = hierarchy_body();
  return body;
}
const std::string& source_text() {
  static const std::string body = source_body();
  return body;
}

// One body read `Read`s way per iteration, its bytes counted.
template <const std::string& (*Body)(), class Read>
void read_body(benchmark::State& state, Read read) {
  const std::string& body = Body();
  for (auto _ : state) benchmark::DoNotOptimize(read(body));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

auto as_hierarchy = [](const std::string& b) { return codec::read_json<bridge::HierarchyPayload>(b); };
auto as_sources = [](const std::string& b) { return codec::read_json<bridge::ScriptSourcePayload>(b); };
auto as_tree = [](const std::string& b) { return nlohmann::json::parse(b); };

void BM_HierarchyRecord(benchmark::State& state) { read_body<hierarchy_text>(state, as_hierarchy); }
void BM_HierarchyNlohmann(benchmark::State& state) { read_body<hierarchy_text>(state, as_tree); }
void BM_SourcesRecord(benchmark::State& state) { read_body<source_text>(state, as_sources); }
void BM_SourcesNlohmann(benchmark::State& state) { read_body<source_text>(state, as_tree); }

// 2,000 nodes: 40 folders of 49 children each, names of ordinary length.
void BM_RenderHierarchy(benchmark::State& state) {
  bridge::HierarchySnapshot h;
  for (int f = 0; f < 40; ++f) {
    bridge::HierarchyNode folder{fmt::format("Folder{}", f), "Folder", {}, 0};
    for (int c = 0; c < 49; ++c) folder.children.push_back({fmt::format("Part<{}>", c), "Part", {}, 0});
    h.roots.push_back(std::move(folder));
  }
  h.node_count = 2000;
  for (auto _ : state) benchmark::DoNotOptimize(bridge::studio::render_hierarchy(h));
}

BENCHMARK(BM_HierarchyRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HierarchyNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourcesRecord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourcesNlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderHierarchy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
