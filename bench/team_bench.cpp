// The team state file: reading and writing the largest team the limits allow
// (6 agents, 24 tasks, 400 events, 60 blackboard entries, 500 messages),
// beside nlohmann::json's parse and dump(2) of the same text in the same run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "team/team.hpp"

namespace bench_team {

namespace team = zelvador::team;

team::TeamCoordinator make_team() {
  team::TeamCoordinator c = team::TeamCoordinator::create("6f1c9a2e-0000-4000-8000-00000000p001", "Crew",
                                                          team::TeamMode::Studio);
  const team::AgentRole roles[] = {team::AgentRole::Lead, team::AgentRole::Gameplay, team::AgentRole::Ui,
                                   team::AgentRole::Qa, team::AgentRole::Integration, team::AgentRole::General};
  for (int i = 0; i < 6; ++i) {
    team::TeamAgent a;
    a.id = fmt::format("6f1c9a2e-0000-4000-8000-0000000a{:04}", i);
    a.name = fmt::format("Agent {}", i);
    a.provider_id = "openai";
    a.model = "gpt-5";
    a.role = roles[i];
    a.workspace_id = "ws-" + a.id.substr(0, 8);
    a.permissions = zelvador::permissions::AgentPermissions::defaults();
    a.token_budget = 200000;
    a.tokens_used = 1234 * i;
    a.created_at = "2026-12-17T10:00:00.000Z";
    a.last_heartbeat_at = "2026-12-17T10:05:00.000Z";
    c.usage.push_back({a.id, a.provider_id, a.model, 1000u * i, 500u * i, static_cast<std::uint32_t>(i), 42});
    c.agents.push_back(std::move(a));
  }
  for (int i = 0; i < 24; ++i) {
    team::TeamTask t;
    t.id = fmt::format("6f1c9a2e-0000-4000-8000-0000000t{:04}", i);
    t.team_id = c.team.id;
    t.title = fmt::format("Build system {}", i);
    t.description = "Implement the system against its contract, with \"quotes\" and a\ttab, café.";
    t.role_required = roles[i % 6];
    t.status = team::TeamTaskStatus::Ready;
    t.priority = static_cast<std::uint8_t>(1 + i % 5);
    if (i) t.dependencies = {c.graph.tasks[i - 1].id};
    t.workspace_scope = {fmt::format("src/server/System{}.luau", i), fmt::format("ReplicatedStorage.Sys{}", i)};
    t.estimated_complexity = static_cast<std::uint8_t>(i % 5);
    t.token_budget = 40000;
    t.created_at = "2026-12-17T10:00:00.000Z";
    t.uses_contracts = {"Inventory", "Shop"};
    t.seen_versions = {{"contract:Inventory", 2}, {"contract:Shop", 1}};
    c.graph.tasks.push_back(std::move(t));
  }
  for (int i = 0; i < 60; ++i)
    c.blackboard.entries.push_back({fmt::format("Owner: src/server/System{}.luau", i),
                                    team::BlackboardCategory::Ownership, fmt::format("agent (task {})", i), 1,
                                    "coordinator", "2026-12-17T10:00:00.000Z"});
  for (int i = 0; i < 500; ++i)
    c.append_message({fmt::format("6f1c9a2e-0000-4000-8000-0000000m{:04}", i), c.agents[i % 6].id,
                      i % 2 ? team::MessageTarget::team() : team::MessageTarget::to_agent(c.agents[(i + 1) % 6].id),
                      team::MessageKind::HandoffReady, c.graph.tasks[i % 24].id,
                      fmt::format("Handoff ready for \"Build system {}\"", i % 24), 3, "2026-12-17T10:00:00.000Z",
                      std::nullopt, std::nullopt});
  for (int i = 0; i < 400; ++i)
    c.push_event("agent_assigned", c.agents[i % 6].id, c.graph.tasks[i % 24].id,
                 fmt::format("Started \"Build system {}\" · owns src/server/System{}.luau", i % 24, i % 24));
  return c;
}

const team::TeamCoordinator& coordinator() {
  static const team::TeamCoordinator c = make_team();
  return c;
}
const std::string& file_text() {
  static const std::string text = team::serialize(coordinator());
  return text;
}

void BM_TeamRead(benchmark::State& state) {
  for (auto _ : state) {
    auto r = team::parse_state(file_text());
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_text().size()));
}
BENCHMARK(BM_TeamRead)->Unit(benchmark::kMicrosecond);

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    auto j = nlohmann::json::parse(file_text());
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_text().size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMicrosecond);

void BM_TeamWrite(benchmark::State& state) {
  for (auto _ : state) {
    std::string s = team::serialize(coordinator());
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_text().size()));
}
BENCHMARK(BM_TeamWrite)->Unit(benchmark::kMicrosecond);

void BM_NlohmannDump2(benchmark::State& state) {
  const auto tree = nlohmann::json::parse(file_text());
  for (auto _ : state) {
    std::string s = tree.dump(2);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_text().size()));
}
BENCHMARK(BM_NlohmannDump2)->Unit(benchmark::kMicrosecond);

}  // namespace bench_team

BENCHMARK_MAIN();
