// The resource manager's costs: one probe reading with the full process-list
// refresh (as every Studio check makes it), side by side with
// `ps -e -o pid,ppid,rss,comm` reading the same /proc (target: within 1.5x);
// and one submission plus its end against a registry of 200 jobs, each
// rewriting jobs.json (target: under 1 ms per pair).
#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/platform.hpp"
#include "resources/resources.hpp"
#include "util.hpp"
#include "temp_folder.hpp"

namespace {

using namespace zelvador;
namespace fs = std::filesystem;

void ProbeFullRefresh(benchmark::State& state) {
  auto probe = platform::make_system_probe();
  for (auto _ : state) benchmark::DoNotOptimize(probe->sample(true));
}
BENCHMARK(ProbeFullRefresh)->Unit(benchmark::kMillisecond);

void PsProcessList(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    FILE* ps = ::popen("ps -e -o pid,ppid,rss,comm", "r");
    char buf[4096];
    out.clear();
    while (std::size_t n = std::fread(buf, 1, sizeof buf, ps)) out.append(buf, n);
    ::pclose(ps);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(PsProcessList)->Unit(benchmark::kMillisecond);

// A probe that answers at once, so the pair measures the registry's work.
class StillMachine final : public platform::SystemProbe {
 public:
  platform::SystemSample sample(bool) override {
    platform::SystemSample s;
    s.total_ram_mb = 16384;
    s.available_ram_mb = 12000;
    s.cpu_usage_percent = 10;
    s.cpu_logical_count = 8;
    return s;
  }
};

void SubmitAndFinishOnAFullRegistry(benchmark::State& state) {
  const bench::TempFolder folder{"resources"};
  const fs::path& dir = folder.path;
  {
    auto manager = resources::ResourceManager::load(dir, {std::make_unique<StillMachine>(), {}});
    for (int i = 0; i < 200; ++i) {
      auto r = resources::JobRequest::make(resources::ResourceJobType::UiPreview, "ui", "Studio UI preview");
      manager->finish(manager->submit(r).job.id, resources::JobStatus::Completed, std::nullopt);
    }
    for (auto _ : state) {
      auto r = resources::JobRequest::make(resources::ResourceJobType::UiPreview, "ui", "Studio UI preview");
      const auto job = manager->submit(r).job;
      benchmark::DoNotOptimize(manager->finish(job.id, resources::JobStatus::Completed, std::nullopt));
    }
  }
}
BENCHMARK(SubmitAndFinishOnAFullRegistry)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
