// The team state file: reading and writing the largest team the limits allow
// (6 agents, 24 tasks, 400 events, 60 blackboard entries, 500 messages),
// beside nlohmann::json's parse and dump(2) of the same text in the same run.
// The scheduling step on that team with every task ready, and on graphs of
// 500 and 2,000 tasks read from a state file, whose ratio shows that no step
// of the tick grows with the square of the graph. The team markup parser on
// a 1 MB answer beside a plain find scan for the same markers.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "team/team.hpp"
#include "file_round_trip.hpp"
#include "temp_folder.hpp"
#include "util.hpp"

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

[[maybe_unused]] const bool registered_round_trip = zelvador::bench::register_file_round_trip(
    "Team", file_text, [](const std::string& t) { return team::parse_state(t); },
    [] { return team::serialize(coordinator()); });

// 2026-12-17T10:05:00Z, the agents' last heartbeat: no worker is stalled.
constexpr std::int64_t kNow = 1797501900;

const std::vector<zelvador::intelligence::ModelCapability>& models() {
  static const auto m = zelvador::intelligence::models::known_models();
  return m;
}

// One tick on a fresh copy of `c`; only the tick is timed.
void run_ticks(benchmark::State& state, const team::TeamCoordinator& c) {
  const team::TeamCoordinator::Budget budget{8, std::nullopt, false, nullptr};
  // The copy is made, and the last one freed, while the clock is paused.
  team::TeamCoordinator work = c;
  for (auto _ : state) {
    state.PauseTiming();
    work = c;
    state.ResumeTiming();
    auto out = work.tick(kNow, budget, models());
    benchmark::DoNotOptimize(out);
  }
}

void BM_TeamTickLargestTeam(benchmark::State& state) {
  team::TeamCoordinator c = coordinator();
  c.team.status = team::TeamStatus::Running;
  for (team::TeamTask& t : c.graph.tasks) {
    t.dependencies.clear();
    t.dependents.clear();
  }
  c.messages.clear();
  run_ticks(state, c);
}
BENCHMARK(BM_TeamTickLargestTeam)->Unit(benchmark::kMicrosecond);

// A graph of `n` tasks in groups of four (one ready root, two tasks on it,
// one on those two) and n/4 wait pairs between waiting tasks of neighbouring
// groups, written to a state file and read back: reading sets no count limit.
team::TeamCoordinator large_graph(std::size_t n) {
  team::TeamCoordinator c = coordinator();
  c.team.status = team::TeamStatus::Running;
  c.graph.tasks.clear();
  c.messages.clear();
  const auto id = [](std::size_t i) { return fmt::format("6f1c9a2e-0000-4000-8000-{:012}", i); };
  for (std::size_t i = 0; i < n; ++i) {
    team::TeamTask t;
    t.id = id(i);
    t.team_id = c.team.id;
    t.title = fmt::format("Task {}", i);
    t.role_required = team::AgentRole::Gameplay;
    t.priority = static_cast<std::uint8_t>(1 + i % 5);
    t.token_budget = 20000;
    t.created_at = "2026-12-17T10:00:00.000Z";
    t.workspace_scope = {fmt::format("src/t{}.luau", i)};
    const std::size_t root = i - i % 4;
    switch (i % 4) {
      case 0: t.status = team::TeamTaskStatus::Ready; t.dependents = {id(i + 1), id(i + 2)}; break;
      case 1:
      case 2: t.status = team::TeamTaskStatus::WaitingDependency; t.dependencies = {id(root)};
              t.dependents = {id(root + 3)}; break;
      default: t.status = team::TeamTaskStatus::WaitingDependency; t.dependencies = {id(root + 1), id(root + 2)};
    }
    c.graph.tasks.push_back(std::move(t));
  }
  for (std::size_t g = 0; g < n / 4; ++g) c.waits.emplace_back(id(4 * g + 3), id(4 * ((g + 1) % (n / 4)) + 1));
  bench::TempFolder dir("team-tick");
  const auto path = dir.path / "team.json";
  std::ofstream(path) << team::serialize(c);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  auto read = team::parse_state(text.str());
  if (!read) throw std::runtime_error(read.error().message);
  return std::move(*read);
}

void BM_TeamTickLargeGraph(benchmark::State& state) {
  const team::TeamCoordinator c = large_graph(static_cast<std::size_t>(state.range(0)));
  run_ticks(state, c);
  state.counters["waits"] = static_cast<double>(c.waits.size());
}
BENCHMARK(BM_TeamTickLargeGraph)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// A 1 MB answer: prose, a 16-task plan, 200 team messages, a proposal, a
// handoff and a review, spread through the text.
const std::string& big_reply() {
  static const std::string text = [] {
    std::string plan = "<team_plan>\n";
    for (int i = 1; i <= 16; ++i)
      plan += fmt::format("<task id=\"{}\" title=\"Task {}\" role=\"{}\" deps=\"{}\" scope=\"src/t{}.luau\" "
                          "complexity=\"2\">Build part {}</task>\n",
                          i, i, i == 16 ? "qa" : "gameplay", i > 1 ? std::to_string(i - 1) : "", i, i);
    plan += "</team_plan>\n";
    const std::string prose = "The boss fight needs phases, a health bar and a <b>loot</b> table; keep it fair. ";
    std::string out = plan;
    for (int m = 0; out.size() < (1u << 20); ++m) {
      for (int k = 0; k < 60; ++k) out += prose;
      if (m < 200)
        out += fmt::format("<team_message type=\"request-api\" to=\"team\" priority=\"3\">Need API {}</team_message>\n", m);
    }
    out += "<contract_proposal name=\"BossState\">\nfunction: getPhase()\nevent: PhaseChanged\n</contract_proposal>\n";
    out += "<handoff>\nsummary: done\napi: getPhase()\n</handoff>\n<review_result verdict=\"pass\">ok</review_result>\n";
    return out;
  }();
  return text;
}

void BM_ParseTeamReply(benchmark::State& state) {
  for (auto _ : state) {
    auto r = team::lead::parse_team_reply(big_reply());
    if (r.messages.size() != 200 || !r.plan) state.SkipWithError("reply not read whole");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_reply().size()));
}
BENCHMARK(BM_ParseTeamReply)->Unit(benchmark::kMicrosecond);

// The reference: std::string_view::find over the same text for every marker
// the parser looks for, each scan going on from its previous hit.
void BM_FindMarkers(benchmark::State& state) {
  constexpr std::string_view kMarkers[] = {"<team_plan>", "</team_plan>", "<task", "</task>",
                                           "<contract_proposal", "</contract_proposal>", "<team_message",
                                           "</team_message>", "<handoff>", "</handoff>", "<review_result",
                                           "</review_result>"};
  const std::string_view text = big_reply();
  for (auto _ : state) {
    std::size_t hits = 0;
    for (std::string_view m : kMarkers)
      for (std::size_t at = text.find(m); at != std::string_view::npos; at = text.find(m, at + m.size())) ++hits;
    benchmark::DoNotOptimize(hits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_reply().size()));
}
BENCHMARK(BM_FindMarkers)->Unit(benchmark::kMicrosecond);

}  // namespace bench_team

BENCHMARK_MAIN();
