// One plan generation through the real dispatcher, `quorvane invoke
// generate_game_plan` on a registered project (each run stores the next
// version), beside `quorvane invoke app_info` on the same data folder: the
// difference is the command's own time beside process start. Runs the real
// binary (QUORVANE_BIN, or ../desktop/quorvane beside this executable).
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
  fs::path dir = fs::temp_directory_path() / ("quorvane-bench-planning-" + std::to_string(::getpid()));
  std::string args;
  Folder() {
    const auto [service, id] = bench::make_invoke_project(dir);
    const auto intent = gp::GameIntent::sanitize(
        *gp::read_idea("You mine ore deep underground, sell it and upgrade your drill.", "pc"));
    args = nlohmann::json{{"projectId", id}, {"intent", nlohmann::json::parse(zelvador::codec::write_json(intent))}}
               .dump();
  }
  ~Folder() { fs::remove_all(dir); }
};
const Folder& folder() {
  static const Folder f;
  return f;
}

void BM_GenerateInvoke(benchmark::State& state) {
  const Folder& f = folder();
  for (auto _ : state) bench::invoke(f.dir, "generate_game_plan", f.args);
}
BENCHMARK(BM_GenerateInvoke)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AppInfoInvoke(benchmark::State& state) {
  const Folder& f = folder();
  for (auto _ : state) bench::invoke(f.dir, "app_info", "{}");
}
BENCHMARK(BM_AppInfoInvoke)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
