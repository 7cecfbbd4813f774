// The planner's model-facing texts on 10,000 generated inputs: the plan
// context block of 10,000 intents, the <game_concept> reader and the
// <game_plan> reader on 10,000 answers each, each beside a reference in the
// same run (lower-casing the same texts). One model pass through the
// dispatcher is plan_pass_invoke_bench.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "plan/plan.hpp"
#include "text.hpp"

namespace {

namespace gp = zelvador::gameplan;

std::vector<gp::GameIntent> intents(std::size_t n) {
  static const char* ideas[] = {"You mine ore deep underground, sell it and upgrade your drill",
                                "A <huge> tycoon & factory with conveyor belts",
                                "Survive the night in a haunted forest, craft tools and hide",
                                "Race friends through a maze of moving walls"};
  std::vector<gp::GameIntent> out;
  for (std::size_t i = 0; i < n; ++i) {
    gp::GameIntent t;
    t.idea = std::string(ideas[i % 4]) + " #" + std::to_string(i);
    t.genre = static_cast<gp::Genre>(i % 10);
    t.multiplayer = static_cast<gp::MultiplayerType>(i % 5);
    t.target_platform = i % 2 ? "mobile" : "pc \"tablet\" & more";
    if (i % 3 == 0) t.constraints = {"Must be playable on a phone with touch controls"};
    if (i % 4 == 0) t.unknowns = {"How the experience makes money, if at all", "Whether players trade"};
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> concept_answers(std::size_t n) {
  static const char* bodies[] = {"role: a lighthouse keeper\nverbs: repair, scan the hull, fly\n",
                                 "Role: a diver\nfantasy: Treasure under every wave\nnovelty: The sea floor moves\n",
                                 "verbs: 'Mine', [sell], upgrade, explore, collect, craft, cook, race\ncolour: blue\n",
                                 "verbs: mine, a long walk through the city at night\nnotes\n"};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back("Here is my reading #" + std::to_string(i) + ".\n<game_concept>\n" + bodies[i % 4] +
                  "</game_concept>\n");
  return out;
}

std::vector<std::string> plan_answers(std::size_t n) {
  static const char* bodies[] = {"name: Deep Drill\npitch: Dig deeper every trip\nloop: Dig -> Haul -> Sell -> Upgrade\n",
                                 "goal: Reach the core\nstyle: Low poly, warm light\nloop: Dig \u2192 Sell\n",
                                 "Name: Gem Rush\nloop: Find > Mine > Carry > Sell > Upgrade > Rebirth\ncolour: teal\n",
                                 "fantasy: Be the best miner in town\n"};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back("Answer #" + std::to_string(i) + "\n<game_plan>\n" + bodies[i % 4] + "</game_plan>\n");
  return out;
}

void BM_PlanContextBlock(benchmark::State& state) {
  const auto corpus = intents(10'000);
  const std::vector<std::string> notes = {"Likes neon UI", "Prefers a soft art style"};
  const std::vector<std::string> made = {"Cave Torch (3D model)", "Coin Icon (Icon)"};
  for (auto _ : state)
    for (const auto& i : corpus) benchmark::DoNotOptimize(gp::plan_context_block(i, notes, made));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}
BENCHMARK(BM_PlanContextBlock)->Unit(benchmark::kMillisecond);

void BM_LowerCaseIdeas(benchmark::State& state) {
  const auto corpus = intents(10'000);
  for (auto _ : state)
    for (const auto& i : corpus) benchmark::DoNotOptimize(zelvador::to_lower(i.idea));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}
BENCHMARK(BM_LowerCaseIdeas)->Unit(benchmark::kMillisecond);

void BM_ParseConceptReply(benchmark::State& state) {
  const auto corpus = concept_answers(10'000);
  for (auto _ : state)
    for (const auto& a : corpus) benchmark::DoNotOptimize(gp::concept_model::parse_reply(a));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}
BENCHMARK(BM_ParseConceptReply)->Unit(benchmark::kMillisecond);

void BM_LowerCaseConceptAnswers(benchmark::State& state) {
  const auto corpus = concept_answers(10'000);
  for (auto _ : state)
    for (const auto& a : corpus) benchmark::DoNotOptimize(zelvador::to_lower(a));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}
BENCHMARK(BM_LowerCaseConceptAnswers)->Unit(benchmark::kMillisecond);

void BM_ParsePlanReply(benchmark::State& state) {
  const auto corpus = plan_answers(10'000);
  for (auto _ : state)
    for (const auto& a : corpus) benchmark::DoNotOptimize(gp::parse_plan_reply(a));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}
BENCHMARK(BM_ParsePlanReply)->Unit(benchmark::kMillisecond);

void BM_LowerCasePlanAnswers(benchmark::State& state) {
  const auto corpus = plan_answers(10'000);
  for (auto _ : state)
    for (const auto& a : corpus) benchmark::DoNotOptimize(zelvador::to_lower(a));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
}
BENCHMARK(BM_LowerCasePlanAnswers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
