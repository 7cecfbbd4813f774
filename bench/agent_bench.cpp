// Agent run speed: one whole demo run from the start of the task to its
// `finished` event on a fresh project, with the demo's pacing set to zero
// (target: under 100 ms), and the reply parser on a 1 MB reply.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "agent/agent.hpp"
#include "platform/platform.hpp"
#include "provider/provider.hpp"
#include "reply/reply.hpp"
#include "service.hpp"
#include "util.hpp"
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

}  // namespace

BENCHMARK_MAIN();
