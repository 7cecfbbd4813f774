// A game plan of about 1 MB (the full golden plan with its lists repeated):
// read from stored text and from a command's value tree, and written, beside
// nlohmann::json's parse and dump of the same text in the same run.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "plan/plan.hpp"

namespace bench_plan {

namespace gp = zelvador::gameplan;
namespace codec = zelvador::codec;

gp::GamePlan make_plan() {
  std::ifstream in(std::filesystem::path(ZV_CORE_TESTS_DIR) / "fixtures" / "plans" / "full_plan.json");
  std::stringstream s;
  s << in.rdbuf();
  gp::GamePlan p = codec::read_json<gp::GamePlan>(s.str()).value();
  const gp::GamePlan one = p;
  while (codec::write_json(p).size() < 1'000'000) {
    p.systems.systems.insert(p.systems.systems.end(), one.systems.systems.begin(), one.systems.systems.end());
    p.roadmap.milestones.insert(p.roadmap.milestones.end(), one.roadmap.milestones.begin(),
                                one.roadmap.milestones.end());
    p.suggestions.insert(p.suggestions.end(), one.suggestions.begin(), one.suggestions.end());
    p.content.lines.insert(p.content.lines.end(), one.content.lines.begin(), one.content.lines.end());
    p.data_flows.insert(p.data_flows.end(), one.data_flows.begin(), one.data_flows.end());
    p.loop_options->candidates.insert(p.loop_options->candidates.end(), one.loop_options->candidates.begin(),
                                      one.loop_options->candidates.end());
    p.game_concept->verb_evidence.insert(p.game_concept->verb_evidence.end(),
                                         one.game_concept->verb_evidence.begin(),
                                         one.game_concept->verb_evidence.end());
    p.responsibilities.entries.insert(p.responsibilities.entries.end(), one.responsibilities.entries.begin(),
                                      one.responsibilities.entries.end());
  }
  return p;
}

const gp::GamePlan& plan() {
  static const gp::GamePlan p = make_plan();
  return p;
}
const std::string& text() {
  static const std::string t = codec::write_json(plan());
  return t;
}
const nlohmann::json& tree() {
  static const nlohmann::json j = nlohmann::json::parse(text());
  return j;
}

void bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}

void BM_PlanReadText(benchmark::State& state) {
  text();  // built once, outside the timed loop
  for (auto _ : state) {
    auto r = codec::read_json<gp::GamePlan>(text());
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  bytes(state);
}
BENCHMARK(BM_PlanReadText)->Unit(benchmark::kMillisecond);

void BM_PlanReadTree(benchmark::State& state) {
  tree();
  for (auto _ : state) {
    auto r = codec::read_value<gp::GamePlan>(tree());
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  bytes(state);
}
BENCHMARK(BM_PlanReadTree)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  text();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text());
    benchmark::DoNotOptimize(j);
  }
  bytes(state);
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_PlanWrite(benchmark::State& state) {
  text();
  for (auto _ : state) {
    std::string s = codec::write_json(plan());
    benchmark::DoNotOptimize(s);
  }
  bytes(state);
}
BENCHMARK(BM_PlanWrite)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
  tree();
  for (auto _ : state) {
    std::string s = tree().dump();
    benchmark::DoNotOptimize(s);
  }
  bytes(state);
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace bench_plan

BENCHMARK_MAIN();
