// One model pass with the offline demo as the default provider, through the
// real dispatcher: `quorvane invoke refine_game_concept` without a captured
// answer for the concept pass (each run stores the next version) and
// `refine_game_plan` for the plan pass (in place), beside
// `quorvane invoke app_info` on the same data folder. Each demo answer is four
// lines at 25 ms a line, so a pass minus app_info minus 100 ms is the
// command's own time. Runs the real binary (QUORVANE_BIN, or
// ../desktop/quorvane beside this executable).
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "invoke_project.hpp"
#include "plan/plan.hpp"
#include "platform/platform.hpp"
#include "service.hpp"

namespace {

namespace gp = zelvador::gameplan;
namespace fs = std::filesystem;

struct Folder {
  fs::path dir = fs::temp_directory_path() / ("quorvane-bench-plan-pass-" + std::to_string(::getpid()));
  std::string id;
  Folder() {
    auto [service, project] = bench::make_invoke_project(dir);
    id = std::move(project);
    auto settings = service->settings().read().value();
    settings.default_provider_id = "demo";
    settings.default_model = "demo-echo";
    if (!service->settings().update(settings)) std::abort();
    auto intent = gp::GameIntent::sanitize(*gp::read_idea("Bright shiny lights everywhere at night", "pc"));
    auto concept_model = gp::GameConceptModel::sanitize(gp::concept_model::build(intent.idea, intent.multiplayer));
    if (!gp::insert_next_game_plan(service->store(), gp::loopgen::generate(id, intent, concept_model))) std::abort();
  }
  ~Folder() { fs::remove_all(dir); }
  std::string args() const { return nlohmann::json{{"projectId", id}}.dump(); }
};
const Folder& folder() {
  static const Folder f;
  return f;
}

void BM_ConceptPassInvoke(benchmark::State& state) {
  const Folder& f = folder();
  for (auto _ : state) bench::invoke(f.dir, "refine_game_concept", f.args());
}
BENCHMARK(BM_ConceptPassInvoke)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlanPassInvoke(benchmark::State& state) {
  const Folder& f = folder();
  for (auto _ : state) bench::invoke(f.dir, "refine_game_plan", f.args());
}
BENCHMARK(BM_PlanPassInvoke)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppInfoInvoke(benchmark::State& state) {
  const Folder& f = folder();
  for (auto _ : state) bench::invoke(f.dir, "app_info", "{}");
}
BENCHMARK(BM_AppInfoInvoke)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
