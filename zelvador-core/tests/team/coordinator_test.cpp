// The coordinator's roster, task graph, heartbeats and cancels, driven with
// a fixed clock and sequential ids.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/clock.hpp"
#include "team/team.hpp"

namespace zelvador::team {
namespace {

// Drives a Studio-mode coordinator by plain calls, then checks its public state and its newest
// timeline entry. To reach a state quickly, tests also write tasks, agents or leases into c
// directly, through find() or by index. Clock and ids stand before c because members are built in
// declaration order, so both exist when create() runs. Ids are given on adding, hence tests add
// first and refer to the ids afterwards. Refusals are checked by their exact text.
struct CoordinatorTest : ::testing::Test {
  test::FixedClock clock;
  test::SequentialIds ids;
  TeamCoordinator c = TeamCoordinator::create("p1", "Crew", TeamMode::Studio);

  // Provider and model are padded so that a test sees which one is trimmed: the model becomes
  // "gpt", the provider keeps its spaces.
  TeamAgentInput input(std::string name, AgentRole role = AgentRole::General) {
    return {std::move(name), " openai ", " gpt ", role, std::nullopt, std::nullopt};
  }
  std::string add(AgentRole role = AgentRole::General) { return c.add_agent(input("A", role)).value().id; }
  // Each entry of `deps` must be the id of a task already added: an unknown one is refused, so
  // prerequisites come first.
  std::string task(std::string title, std::vector<std::string> deps = {}) {
    TaskInput t;
    t.title = std::move(title);
    t.dependencies = std::move(deps);
    return c.add_task(t).value();
  }
  // Gives a reference into the graph itself, so a test can also set a status or an agent through
  // it.
  TeamTask& find(const std::string& id) {
    for (TeamTask& t : c.graph.tasks)
      if (t.id == id) return t;
    throw std::runtime_error("no task " + id);
  }
};

TEST_F(CoordinatorTest, TheTimelineKeepsItsNewest400AndMessagesTheirNewest500) {
  ASSERT_EQ(c.timeline.size(), 1u);
  // With the creation entry these are 405 events for 400 places: that entry and "0" to "3" drop
  // out, so "4" is the oldest left.
  for (int i = 0; i < 404; ++i) c.push_event("resource", std::nullopt, std::nullopt, std::to_string(i));
  ASSERT_EQ(c.timeline.size(), kTimelineLimit);
  EXPECT_EQ(c.timeline.front().message, "4");
  EXPECT_EQ(c.timeline.back().message, "403");
  // 503 messages for 500 places: "0" to "2" are dropped.
  for (int i = 0; i < 503; ++i) c.append_message({std::to_string(i), "a", MessageTarget::team(), MessageKind::Conflict, {}, "x", 1, "t", {}, {}});
  ASSERT_EQ(c.messages.size(), kMessageLimit);
  EXPECT_EQ(c.messages.front().id, "3");
  EXPECT_EQ(c.messages.back().id, "502");
}

TEST_F(CoordinatorTest, AddingAgentsKeepsTheLimitsAndTheLead) {
  auto first = c.add_agent(input("  Ada  ", AgentRole::Lead));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->name, "Ada");
  EXPECT_EQ(first->provider_id, " openai ");
  EXPECT_EQ(first->model, "gpt");
  EXPECT_EQ(first->workspace_id, "ws-" + first->id.substr(0, 8));
  EXPECT_EQ(first->token_budget, 200000u);
  EXPECT_EQ(first->permissions, permissions::AgentPermissions::defaults());
  EXPECT_EQ(first->status, TeamAgentStatus::Idle);
  EXPECT_EQ(c.team.lead_agent_id, first->id);
  EXPECT_EQ(c.timeline.back().message, "Ada joined as Lead ( openai  \u00b7 gpt)");
  ASSERT_EQ(c.usage.size(), 1u);
  EXPECT_EQ(c.usage[0].relative_cost_units, std::nullopt);

  // A second Lead does not displace the first; the post passes to it once the first is removed.
  const std::string second_lead = add(AgentRole::Lead);
  EXPECT_EQ(c.team.lead_agent_id, first->id);
  // A name of spaces counts as empty. The refused agent leaves no usage row, as the count of two
  // below shows.
  EXPECT_EQ(c.add_agent(input(" ")).error().message(), "an agent needs a name and a model");
  ASSERT_TRUE(c.remove_agent(first->id));
  EXPECT_EQ(c.team.lead_agent_id, second_lead);
  ASSERT_TRUE(c.remove_agent(second_lead));
  EXPECT_EQ(c.team.lead_agent_id, std::nullopt);
  EXPECT_EQ(c.usage.size(), 2u);  // former agents keep their usage

  // A stored limit above 6 still holds six, and the refusal names the stored value.
  c.team.max_agents = 10;
  // The roster is empty again here, so the six adds fill it exactly.
  c.team.mode = TeamMode::Team;
  for (int i = 0; i < 6; ++i) add();
  const TeamCoordinator before = c;
  EXPECT_EQ(c.add_agent(input("X")).error().message(), "Team mode allows at most 10 agents");
  EXPECT_EQ(c, before);

  TeamCoordinator solo = TeamCoordinator::create("p", "S", TeamMode::Solo);
  ASSERT_TRUE(solo.add_agent(input("A")));
  EXPECT_EQ(solo.add_agent(input("B")).error().message(), "Solo mode allows at most 1 agents");
}

TEST_F(CoordinatorTest, RosterChangesRefuseUnknownAndWorkingAgents) {
  const std::string a = add();
  // No task "t" is in the graph: the agent's own field is enough to refuse the removal.
  c.agents[0].current_task_id = "t";
  EXPECT_EQ(c.remove_agent(a).error().message(), "this agent is working on a task; cancel it first");
  // The plus turns each lambda into a plain function pointer; lambdas have types of their own and
  // could not share one list.
  for (auto* r : {+[](TeamCoordinator& k) { return k.remove_agent("x"); },
                  +[](TeamCoordinator& k) { return k.set_agent_paused("x", true); },
                  +[](TeamCoordinator& k) { return k.set_agent_model("x", "p", "m"); }})
    EXPECT_EQ(r(c).error().message(), "not found: agent");
  ASSERT_TRUE(c.set_agent_paused(a, true));
  ASSERT_TRUE(c.set_agent_paused(a, true));
  EXPECT_EQ(c.timeline.back().kind, "agent_paused");
  EXPECT_EQ(c.timeline.back().message, "A paused");
  ASSERT_TRUE(c.set_agent_paused(a, false));
  EXPECT_EQ(c.timeline.back().message, "A resumed");
  // Counted before the model change, which keeps the seven tokens in the usage row and adds no
  // event.
  const auto events = c.timeline.size();
  c.usage[0].input_tokens = 7;
  ASSERT_TRUE(c.set_agent_model(a, " anthropic", "  opus "));
  EXPECT_EQ(c.agents[0].provider_id, " anthropic");
  EXPECT_EQ(c.agents[0].model, "opus");
  EXPECT_EQ(c.usage[0].model, "opus");
  EXPECT_EQ(c.usage[0].input_tokens, 7u);
  EXPECT_EQ(c.timeline.size(), events);
}

// GCC 12 at -O3 takes the strings of the list's temporaries for unset when it destroys them (a known false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST_F(CoordinatorTest, HeartbeatsRenewOnlyLiveLeases) {
  const std::string a = add();
  // The three numbers are the times of taking, expiry and last heartbeat, in seconds. A renewal
  // sets the expiry to the new heartbeat plus 180: 1100 + 180 = 1280.
  c.leases.leases = {{{ResourceKind::File, "a.lua"}, a, "t", 1000, 1180, 1000},
                     {{ResourceKind::File, "b.lua"}, a, "t", 900, 1100, 920},
                     {{ResourceKind::File, "c.lua"}, "other", "t", 1000, 1180, 1000}};
  c.heartbeat(a, TeamAgentStatus::Working, 1100);
  EXPECT_EQ(c.leases.leases[0].expires_at, 1280);  // 100 s after taking: 280 s after
  EXPECT_EQ(c.leases.leases[0].heartbeat_at, 1100);
  EXPECT_EQ(c.leases.leases[0].acquired_at, 1000);
  EXPECT_EQ(c.leases.leases[1].expires_at, 1100);  // expired at 1100: not renewed
  EXPECT_EQ(c.leases.leases[2].expires_at, 1180);
  EXPECT_EQ(c.agents[0].status, TeamAgentStatus::Working);
  EXPECT_EQ(c.agents[0].last_heartbeat_at, "2025-06-01T08:30:15.250Z");
  c.heartbeat(a, TeamAgentStatus::Done, 1101);
  EXPECT_EQ(c.agents[0].status, TeamAgentStatus::Working);
  const auto agents = c.agents;
  // "other" is not on the roster, so no agent changes, yet its lease is still live at 1150 and
  // moves on to 1150 + 180 = 1330.
  c.heartbeat("other", TeamAgentStatus::Working, 1150);
  EXPECT_EQ(c.agents, agents);
  EXPECT_EQ(c.leases.leases[2].expires_at, 1330);
}
#pragma GCC diagnostic pop

TEST_F(CoordinatorTest, AddingTasksKeepsTheGraphsLimits) {
  struct Case {
    std::uint8_t priority, complexity;
    std::optional<std::uint64_t> budget;
    std::uint8_t want_priority, want_complexity;
    std::uint64_t want_budget;
  };
  // Priority is held to 1 to 5 and complexity to 1 to 4, so 0 and 7 become 1 and 4. A missing
  // budget follows the complexity after that step: 7 counts as 4 and gets 120000. A given budget
  // stays, even one of 5.
  for (const Case& k : {Case{0, 7, std::nullopt, 1, 4, 120000}, Case{9, 1, std::nullopt, 5, 1, 20000},
                        Case{3, 2, 5, 3, 2, 5}, Case{3, 3, std::nullopt, 3, 3, 80000}}) {
    TaskInput t;
    t.title = " T ";
    t.description = " d ";
    t.priority = k.priority;
    t.estimated_complexity = k.complexity;
    t.token_budget = k.budget;
    t.workspace_scope = {" a.lua ", "  ", "b"};
    t.defines_contract = "  ";
    const std::string id = c.add_task(t).value();
    const TeamTask& got = find(id);
    EXPECT_EQ(got.priority, k.want_priority);
    EXPECT_EQ(got.estimated_complexity, k.want_complexity);
    EXPECT_EQ(got.token_budget, k.want_budget);
    EXPECT_EQ(got.title, "T");
    EXPECT_EQ(got.description, "d");
    EXPECT_EQ(got.workspace_scope, (std::vector<std::string>{"a.lua", "b"}));
    EXPECT_EQ(got.defines_contract, std::nullopt);
    EXPECT_EQ(got.status, TeamTaskStatus::Ready);
  }
  EXPECT_EQ(c.team.status, TeamStatus::Running);
  EXPECT_EQ(c.timeline.back().kind, "task_created");
  EXPECT_EQ(c.timeline.back().message, "Task \"T\" added");

  const std::string a = c.graph.tasks[0].id;
  // A dependency named twice is kept twice, so the dependents of the first task hold B twice as
  // well.
  const std::string b = task("B", {a, a});
  EXPECT_EQ(c.graph.tasks[0].dependents, (std::vector<std::string>{b, b}));
  EXPECT_EQ(find(b).status, TeamTaskStatus::WaitingDependency);
  TaskInput bad;
  bad.title = "Shop";
  bad.dependencies = {"zz"};
  EXPECT_EQ(c.add_task(bad).error().message(), "task \"Shop\" depends on unknown task zz");
  bad.title = "  ";
  EXPECT_EQ(c.add_task(bad).error().message(), "a task needs a title");
  while (c.graph.tasks.size() < 24) task("more");
  // Four tasks from the cases, B and 19 fillers make 24; the two refused ones took no place.
  const TeamCoordinator before = c;
  TaskInput extra;
  extra.title = "x";
  EXPECT_EQ(c.add_task(extra).error().message(), "a team plan holds at most 24 tasks");
  EXPECT_EQ(c, before);
}

// GCC 12 at -O3 takes the strings of the list's temporaries for unset when it destroys them (a known false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST_F(CoordinatorTest, CancellingATaskBlocksItsWaitingDependents) {
  const std::string agent = add();
  const std::string a = task("A");
  const std::string b = task("B", {a});
  const std::string d = task("D", {a});
  find(a).status = TeamTaskStatus::Running;
  find(a).assigned_agent_id = agent;
  c.agents[0].current_task_id = a;
  c.agents[0].status = TeamAgentStatus::Working;
  // D runs although A, which it depends on, is not done: set by hand, to show that the cancel
  // leaves a running dependent alone.
  find(d).status = TeamTaskStatus::Running;
  c.leases.leases = {{{ResourceKind::File, "a.lua"}, agent, a, 1, 181, 1}, {{ResourceKind::File, "d.lua"}, agent, d, 1, 181, 1}};
  // The wait that names the cancelled task goes, here {a, d}; the two between B and D stay.
  c.waits = {{a, d}, {b, d}, {d, b}};
  c.stopped = {{a, agent, "r", {}}};
  ASSERT_TRUE(c.cancel_task(a));
  EXPECT_EQ(find(a).status, TeamTaskStatus::Cancelled);
  EXPECT_EQ(find(a).assigned_agent_id, std::nullopt);
  EXPECT_EQ(find(a).completed_at, "2025-06-01T08:30:15.250Z");
  EXPECT_EQ(find(b).status, TeamTaskStatus::Blocked);
  EXPECT_EQ(find(b).failure, "a dependency was cancelled");
  EXPECT_EQ(find(d).status, TeamTaskStatus::Running);
  EXPECT_EQ(c.agents[0].status, TeamAgentStatus::Idle);
  EXPECT_EQ(c.agents[0].current_task_id, std::nullopt);
  // Leases go by task, not by agent: the same agent holds both, and only the one taken for A is
  // released.
  ASSERT_EQ(c.leases.leases.size(), 1u);
  EXPECT_EQ(c.leases.leases[0].task_id, d);
  EXPECT_EQ(c.waits, (std::vector<TextPair>{{b, d}, {d, b}}));
  EXPECT_TRUE(c.stopped.empty());
  EXPECT_EQ(c.timeline.back().message, "\"A\" cancelled");
  // The event still names the agent though the task has lost it, so the id has to be taken before
  // the assignment is cleared.
  EXPECT_EQ(c.timeline.back().agent_id, agent);
  EXPECT_EQ(c.cancel_task("zz").error().message(), "not found: task");
}
#pragma GCC diagnostic pop

// GCC 12 at -O3 takes the strings of the list's temporaries for unset when it destroys them (a known false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST_F(CoordinatorTest, CancellingTheTeamStopsEverything) {
  const std::string agent = add();
  const std::string a = task("A");
  const std::string b = task("B");
  // A done task keeps its status when the team is cancelled; a failed one does not.
  find(a).status = TeamTaskStatus::Done;
  find(b).status = TeamTaskStatus::Failed;
  find(b).assigned_agent_id = agent;
  c.agents[0].current_task_id = b;
  c.leases.leases = {{{ResourceKind::File, "a.lua"}, agent, b, 1, 181, 1}};
  c.cancel();
  EXPECT_EQ(find(a).status, TeamTaskStatus::Done);
  EXPECT_EQ(find(b).status, TeamTaskStatus::Cancelled);
  EXPECT_EQ(find(b).assigned_agent_id, std::nullopt);
  // Unlike cancel_task, which stamps a completion time, cancelling the team leaves this one empty.
  EXPECT_EQ(find(b).completed_at, std::nullopt);
  EXPECT_TRUE(c.leases.leases.empty());
  EXPECT_EQ(c.agents[0].status, TeamAgentStatus::Cancelled);
  EXPECT_EQ(c.agents[0].current_task_id, std::nullopt);
  EXPECT_EQ(c.team.status, TeamStatus::Cancelled);
  EXPECT_EQ(c.timeline.back().message, "Team session cancelled by the user; nothing was written");
}
#pragma GCC diagnostic pop

}  // namespace
}  // namespace zelvador::team
