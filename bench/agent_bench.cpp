// Agent run speed: one whole demo run from the start of the task to its
// `finished` event on a fresh project, with the demo's pacing set to zero
// (target: under 100 ms), and the reply parser on a 1 MB reply. Then the
// compilation of a typical request on a Roblox project of 300 files (the
// prompt preview: context selection and the tagged prompt) beside the
// Roblox engine's own sections of that request (the layout, the guide and
// every shared path's class and Studio path), for the share they add.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <chrono>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "agent/agent.hpp"
#include "engine/engine.hpp"
#include "intelligence/intelligence.hpp"
#include "platform/platform.hpp"
#include "provider/provider.hpp"
#include "reply/reply.hpp"
#include "service.hpp"
#include "util.hpp"
#include "roblox_project.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelvador;

using bench::TempFolder;

void BM_DemoRunToFinished(benchmark::State& state) {
  TempFolder dir;
  auto service = Service::open(dir.path / "data", std::make_shared<platform::MemorySecretStore>()).value();
  service->runner().use_provider(std::make_shared<provider::DemoProvider>(std::chrono::milliseconds(0)));
  const auto project = service->projects().create({"Bench", (dir.path / "game").string()}).value();
  agent::AgentTaskRequest request;
  request.project_id = project.id;
  request.prompt = "Add a coin counter to the HUD";
  request.model_override = intelligence::ModelRef{"demo", "demo-echo"};
  std::size_t events = 0;
  for (auto _ : state) {
    bool finished = false;
    auto task = service->runner().start_agent_task(request, util::new_uuid(), [&](const agent::AgentEvent& e) {
      ++events;
      finished = finished || std::holds_alternative<agent::event::Finished>(e.value);
    }, {});
    if (!task || !finished) state.SkipWithError("the demo run did not finish");
    benchmark::DoNotOptimize(task);
  }
  state.counters["events"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DemoRunToFinished)->Unit(benchmark::kMillisecond);

// A reply of about 1 MB: a plan, 200 file blocks of 5 KB and questions.
std::string large_reply() {
  std::string reply = "<plan>\n1. Rewrite the modules.\n2. Check them.\n</plan>\n";
  const std::string body(5000, 'x');
  for (int i = 0; i < 200; ++i)
    reply += fmt::format("<file path=\"src/shared/Module{}.luau\" action=\"create\">\n{}\n</file>\n", i, body);
  reply += "<question>Keep the old names?</question>\n";
  return reply;
}

void BM_ParseReply1MB(benchmark::State& state) {
  const std::string reply = large_reply();
  for (auto _ : state) {
    auto proposal = reply::parser::parse_reply(reply);
    benchmark::DoNotOptimize(proposal);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(reply.size()));
}
BENCHMARK(BM_ParseReply1MB)->Unit(benchmark::kMillisecond);


// The typical request's project: 300 files under the 64 mappings, 2 to 10 KB each.
struct RobloxProject {
  TempFolder dir{"agent-roblox"};
  std::shared_ptr<Service> service;
  Project project;
  std::vector<std::string> paths = bench::roblox_file_paths(300);

  RobloxProject() {
    service = Service::open(dir.path / "data", std::make_shared<platform::MemorySecretStore>()).value();
    project = service->projects().create({"Big Game", (dir.path / "game").string()}).value();
    const fs::path root = project.root_path;
    util::write_file_atomic(root / "default.project.json", bench::roblox_project_file()).value();
    for (std::size_t i = 0; i < paths.size(); ++i) {
      std::string body = fmt::format("-- module {}\nlocal Coins = {{}}\n", i);
      while (body.size() < 2000 + (i % 9) * 1000)
        body += fmt::format("function Coins.step{}(amount: number): boolean\n  return amount > 0\nend\n", i);
      fs::create_directories((root / paths[i]).parent_path());
      util::write_file_atomic(root / paths[i], body).value();
    }
    // The engine trusts a project file by its stamp once it has aged.
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
};

constexpr const char* kTypicalPrompt =
    "Fix the coin purchase bug: the server should validate the remote and save the data";

void BM_AnalyzeTypicalRobloxRequest(benchmark::State& state) {
  RobloxProject p;
  agent::AgentTaskRequest request;
  request.project_id = p.project.id;
  request.prompt = kTypicalPrompt;
  request.model_override = intelligence::ModelRef{"demo", "demo-echo"};
  for (auto _ : state) {
    auto analysis = p.service->runner().analyze_agent_task(request, {});
    if (!analysis) state.SkipWithError("the analysis failed");
    benchmark::DoNotOptimize(analysis);
  }
}
BENCHMARK(BM_AnalyzeTypicalRobloxRequest)->Unit(benchmark::kMicrosecond);

// What the Roblox engine adds to that request's compilation.
void BM_EngineSectionsOfTypicalRequest(benchmark::State& state) {
  RobloxProject p;
  const auto roblox = engine::make_roblox_engine();
  const auto profile = intelligence::profile_task({.prompt = kTypicalPrompt, .context_files = 12});
  const auto folder = HeldRoot::open(p.project.root_path).value();
  for (auto _ : state) {
    const auto layout = roblox->project_tree(folder);
    std::string guide = roblox->agent_guide(TargetPlatform::Pc, profile, layout);
    std::size_t notes = 0;
    for (const auto& path : p.paths) notes += roblox->script_class_note(path, layout).has_value();
    benchmark::DoNotOptimize(guide);
    benchmark::DoNotOptimize(notes);
  }
}
BENCHMARK(BM_EngineSectionsOfTypicalRequest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
