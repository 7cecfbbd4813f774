// The feature history of a busy project as the Review tab asks for it: 200
// change sets with their tasks, a memory made from each, and a blueprint with
// every section full, answered by `quorvane invoke feature_history` through
// the real dispatcher. The reference is `quorvane invoke app_info` on the same
// data folder, so the difference is the command's own time beside process
// start. Runs the real binary (QUORVANE_BIN, or ../desktop/quorvane beside
// this executable).
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "agent/agent.hpp"
#include "changeset/changeset.hpp"
#include "memory/memory.hpp"
#include "platform/platform.hpp"
#include "service.hpp"
#include "util.hpp"
#include "invoke_project.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelvador;

struct Corpus {
  fs::path dir = fs::temp_directory_path() / ("quorvane-bench-curator-" + std::to_string(::getpid()));
  std::string project_id;

  Corpus() {
    auto [service, project] = bench::make_invoke_project(dir);
    project_id = std::move(project);
    agent::AgentStore tasks(service->store());
    changeset::HistoryStore history(service->store());
    for (int i = 0; i < 200; ++i) {
      const std::string n = std::to_string(1000 + i);
      agent::AgentTask t;
      t.id = "task-" + n;
      t.project_id = project_id;
      t.prompt = "Add a new inventory system with slots " + n;
      t.created_at = "2026-01-01T00:00:00.000Z";
      t.intelligence = intelligence::TaskIntelligence{};
      t.intelligence->profile.class_number = 3;
      (void)tasks.upsert_task(t);
      changeset::ChangeSet c;
      c.id = "changeset-" + n;
      c.project_id = project_id;
      c.task_id = t.id;
      c.status = i % 5 == 0 ? changeset::ChangeSetStatus::Reverted : changeset::ChangeSetStatus::Applied;
      c.summary = "Added slots. Tuned.";
      c.created_at = "2026-01-01T00:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 50) + ".000Z";
      for (int f = 0; f < 4; ++f) c.changes.push_back({.path = "src/Inventory" + std::to_string(f) + ".lua"});
      (void)history.upsert_changeset(c);
      memory::MemoryInput m;
      m.project_id = project_id;
      m.category = memory::MemoryCategory::SuccessfulPattern;
      m.title = "Inventory " + n;
      m.summary = "Validated by applying " + c.id;
      m.source_type = memory::MemorySourceType::Curator;
      m.source_reference = c.id;
      (void)service->memories().save_memory(m);
    }
    (void)service->memories().modify_blueprint(project_id, [](memory::Blueprint& b) -> Result<void> {
      for (std::uint8_t s = 0; s <= static_cast<std::uint8_t>(memory::BlueprintSection::KnownIssues); ++s)
        for (int e = 0; e < 60; ++e)
          (void)memory::set_entry(b, static_cast<memory::BlueprintSection>(s), "Entry " + std::to_string(e),
                                  "Some text of the entry.", memory::BlueprintEntrySource::Auto,
                                  "changeset-" + std::to_string(1000 + (e * 3) % 200));
      return {};
    });
  }
  ~Corpus() { fs::remove_all(dir); }

  // Runs `quorvane invoke name args` on the corpus, its output discarded.
  void invoke(const std::string& name, const std::string& args) const { bench::invoke(dir, name, args); }
};

const Corpus& corpus() {
  static const Corpus c;
  return c;
}

void BM_FeatureHistoryInvoke(benchmark::State& state) {
  const auto& c = corpus();
  const std::string args = R"({"projectId":")" + c.project_id + R"("})";
  for (auto _ : state) c.invoke("feature_history", args);
}
BENCHMARK(BM_FeatureHistoryInvoke)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same process start and data folder, a command that reads nothing.
void BM_AppInfoInvoke(benchmark::State& state) {
  const auto& c = corpus();
  for (auto _ : state) c.invoke("app_info", "{}");
}
BENCHMARK(BM_AppInfoInvoke)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
