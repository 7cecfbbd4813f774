// Game planning on generated ideas: reading 10,000 ideas into intents with
// their concept models, and generating 1,000 whole plans in process, each
// beside a reference measured in the same run (lower-casing the same ideas;
// writing the same plans as JSON). One generation through the dispatcher is
// plan_invoke_bench.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "codec/codec.hpp"
#include "plan/plan.hpp"
#include "text.hpp"

namespace {

namespace gp = zelvador::gameplan;

// Ideas of one to three sentences from fixed pieces, every combination different.
std::vector<std::string> ideas(std::size_t n) {
  static const char* openers[] = {"A cosy", "A competitive", "A scary", "My pirate", "A tiny", "An endless",
                                  "A co-op", "A realistic"};
  static const char* kinds[] = {"tycoon", "obby", "simulator", "survival game", "tower defense", "rpg",
                                "adventure", "horror night"};
  static const char* acts[] = {"where you mine ore and sell it", "where players build a base and defend it",
                               "where you fish, cook and trade", "where you explore islands and unlock biomes",
                               "where you tend bees for honey", "where you race friends through a maze",
                               "where you raise pets and merge them", "where you hide from a monster"};
  static const char* tails[] = {".", ". Upgrade your gear!", ", on a phone.", " in a haunted mine.",
                                ". You're a lighthouse keeper, saving progress daily.",
                                " with gamepass perks and a boss."};
  std::vector<std::string> out;
  for (std::size_t i = 0; out.size() < n; ++i)
    out.push_back(std::string(openers[i % 8]) + " " + kinds[(i / 8) % 8] + " " + acts[(i / 64) % 8] +
                  tails[(i / 512) % 6] + " #" + std::to_string(i));
  return out;
}

void BM_ReadIdeaAndConcept(benchmark::State& state) {
  const auto corpus = ideas(10'000);
  for (auto _ : state)
    for (const std::string& idea : corpus) {
      auto intent = gp::read_idea(idea, "mobile");
      auto concept_model = gp::concept_model::build(intent->idea, intent->multiplayer);
      benchmark::DoNotOptimize(concept_model);
    }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}
BENCHMARK(BM_ReadIdeaAndConcept)->Unit(benchmark::kMillisecond);

void BM_LowerCaseIdeas(benchmark::State& state) {
  const auto corpus = ideas(10'000);
  for (auto _ : state)
    for (const std::string& idea : corpus) benchmark::DoNotOptimize(zelvador::to_lower(idea));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}
BENCHMARK(BM_LowerCaseIdeas)->Unit(benchmark::kMillisecond);

struct Confirmed {
  gp::GameIntent intent;
};
std::vector<Confirmed> intents(std::size_t n) {
  std::vector<Confirmed> out;
  for (const std::string& idea : ideas(n)) out.push_back({gp::GameIntent::sanitize(*gp::read_idea(idea, "pc"))});
  return out;
}

void BM_GenerateGamePlan(benchmark::State& state) {
  const auto corpus = intents(1'000);
  for (auto _ : state)
    for (const Confirmed& c : corpus) {
      auto concept_model =
          gp::GameConceptModel::sanitize(gp::concept_model::build(c.intent.idea, c.intent.multiplayer));
      auto plan = gp::loopgen::generate("project-1", c.intent, std::move(concept_model));
      benchmark::DoNotOptimize(plan);
    }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}
BENCHMARK(BM_GenerateGamePlan)->Unit(benchmark::kMillisecond);

void BM_WritePlanJson(benchmark::State& state) {
  std::vector<gp::GamePlan> plans;
  for (const Confirmed& c : intents(1'000))
    plans.push_back(gp::loopgen::generate("project-1", c.intent, gp::concept_model::build(c.intent.idea, c.intent.multiplayer)));
  for (auto _ : state)
    for (const gp::GamePlan& p : plans) benchmark::DoNotOptimize(zelvador::codec::write_json(p));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * plans.size()));
}
BENCHMARK(BM_WritePlanJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
