// The Lead's plan as a task graph, wait cycles and downstream counts, the
// user's retry, token usage, leases on Studio instances and team memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "compiler.hpp"
#include "support/clock.hpp"
#include "team/team.hpp"

namespace zelvador::team {
namespace {

using ::testing::ElementsAre;

struct PlanTest : ::testing::Test {
  test::FixedClock clock;
  test::SequentialIds ids;
  TeamCoordinator c = TeamCoordinator::create("p1", "Crew", TeamMode::Studio);

  static PlannedTask planned(std::string id, std::string title, AgentRole role, std::vector<std::string> deps = {},
                             std::optional<std::string> contract = std::nullopt) {
    PlannedTask p;
    p.id = std::move(id);
    p.dependencies = std::move(deps);
    p.task.title = std::move(title);
    p.task.role_required = role;
    p.task.defines_contract = std::move(contract);
    return p;
  }
  const TeamTask& titled(std::string_view title) {
    for (const TeamTask& t : c.graph.tasks)
      if (t.title == title) return t;
    throw std::runtime_error("no task");
  }
  std::string agent(AgentRole role, std::string name = "A") {
    return c.add_agent({std::move(name), "demo", "demo-echo", role, std::nullopt, std::nullopt}).value().id;
  }
  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const TimelineEvent& e : c.timeline) out.push_back(e.kind);
    return out;
  }
};

TEST_F(PlanTest, APlanIsCreatedDependenciesFirstWithAReviewAndContractFirstNotes) {
  LeadPlan plan;
  // Listed dependents first: the state task must still be created first.
  plan.tasks = {planned("ui", "Boss UI", AgentRole::Ui, {"state"}),
                planned("fight", "Boss fight", AgentRole::Gameplay, {"state"}),
                planned("state", "Boss state", AgentRole::Architecture, {}, "BossState")};
  plan.warnings = {"w"};
  ASSERT_TRUE(c.apply_plan("   Make a boss fight  ", plan));
  ASSERT_EQ(c.graph.tasks.size(), 4u);
  EXPECT_EQ(c.graph.tasks[0].title, "Boss state");
  const std::string state = titled("Boss state").id;
  EXPECT_EQ(titled("Boss UI").dependencies, (std::vector<std::string>{state}));
  EXPECT_EQ(titled("Boss fight").dependencies, (std::vector<std::string>{state}));
  // The review waits for exactly the tasks nobody depends on, in graph order.
  const TeamTask& review = titled("Integration Review");
  EXPECT_EQ(review.role_required, AgentRole::Integration);
  EXPECT_EQ(review.token_budget, 40000u);
  EXPECT_EQ(review.dependencies, (std::vector<std::string>{titled("Boss UI").id, titled("Boss fight").id}));
  EXPECT_EQ(c.graph.downstream_count(state), 3u);
  EXPECT_EQ(c.team.request, "Make a boss fight");
  EXPECT_EQ(c.team.status, TeamStatus::Running);
  EXPECT_EQ(c.plan_warnings, (std::vector<std::string>{"w"}));
  ASSERT_EQ(c.blackboard.entries.size(), 1u);
  EXPECT_EQ(c.blackboard.entries[0].key, "Contract task: BossState");
  EXPECT_EQ(c.blackboard.entries[0].value, "blocks 3 downstream tasks; contract-first");
  EXPECT_THAT(kinds(), ElementsAre("team_created", "task_created", "task_created", "task_created", "task_created",
                                   "contract_first", "plan_applied"));
  EXPECT_EQ(c.timeline[1].message, "Task \"Boss state\" (Architecture)");
  EXPECT_EQ(c.timeline[4].message, "Integration Review added by Quorvane");
  EXPECT_EQ(c.timeline[5].message, "BossState blocks 3 tasks: scheduled first");
  EXPECT_EQ(c.timeline[6].message, "4 tasks planned");

  // One plan per team.
  auto again = c.apply_plan("x", plan);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "this team already has a task plan");
}

TEST_F(PlanTest, AReviewTaskInThePlanAndASingleDownstreamTaskAddNothing) {
  LeadPlan plan;
  plan.tasks = {planned("a", "State", AgentRole::Architecture, {}, "S"), planned("b", "Use", AgentRole::Gameplay, {"a"}),
                planned("q", "Check", AgentRole::Qa, {"b"})};
  ASSERT_TRUE(c.apply_plan("r", plan));
  EXPECT_EQ(c.graph.tasks.size(), 3u);  // no added review
  EXPECT_EQ(c.graph.downstream_count(titled("State").id), 2u);
  EXPECT_EQ(c.blackboard.entries.size(), 1u);  // two downstream tasks are enough

  TeamCoordinator one = TeamCoordinator::create("p1", "Crew", TeamMode::Studio);
  plan.tasks = {planned("a", "State", AgentRole::Architecture, {}, "S"), planned("q", "Check", AgentRole::Qa, {"a"})};
  ASSERT_TRUE(one.apply_plan("r", plan));
  EXPECT_TRUE(one.blackboard.entries.empty());
}

// The Lead's plan as the model writes it, read and then applied: the reader's
// warning promises the review exactly when applying adds one.
TEST_F(PlanTest, TheMissingReviewWarningNamesOnlyAReviewThatIsAdded) {
  struct Case {
    const char* last_role;
    bool review_added;
  };
  const std::vector<Case> cases = {
      {"gameplay", true}, {"integration", false}, {"qa", false}, {"asset_qa", false},
      // Reviewing roles that do not stand for the plan's review.
      {"visual_critic", true}, {"asset_visual_critic", true},
  };
  const std::string warning = "plan has no integration/QA task; Quorvane adds an Integration Review";
  for (const Case& k : cases) {
    auto plan = lead::parse_plan(std::string(R"(<task id="m" title="Chest" role="blender_implementer"></task>)") +
                                 R"(<task id="z" title="Last" role=")" + k.last_role + R"(" deps="m"></task>)");
    ASSERT_TRUE(plan) << k.last_role << ": " << plan.error();
    const bool warned = std::find(plan->warnings.begin(), plan->warnings.end(), warning) != plan->warnings.end();
    EXPECT_EQ(warned, k.review_added) << k.last_role;

    TeamCoordinator team = TeamCoordinator::create("p1", "Crew", TeamMode::Studio);
    ASSERT_TRUE(team.apply_plan("r", *plan)) << k.last_role;
    const bool added = std::any_of(team.graph.tasks.begin(), team.graph.tasks.end(),
                                   [](const TeamTask& t) { return t.title == "Integration Review"; });
    EXPECT_EQ(added, k.review_added) << k.last_role;
    EXPECT_EQ(team.plan_warnings, plan->warnings) << k.last_role;
  }
}

TEST_F(PlanTest, ARefusedPlanLeavesTheTeamAsItWas) {
  const auto many = [] {
    LeadPlan p;
    ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
    for (int i = 0; i < 24; ++i) p.tasks.push_back(planned("t" + std::to_string(i), "T", AgentRole::Gameplay));
    ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
    return p;
  };
  struct Case {
    const char* name;
    LeadPlan plan;
    std::optional<TeamStatus> status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"cycle", {{planned("a", "A", AgentRole::Gameplay, {"b"}), planned("b", "B", AgentRole::Gameplay, {"a"})}, {}},
       std::nullopt, "plan dependencies cannot be ordered"},
      // The first task could be created before the bad one is met.
      {"unknown id", {{planned("a", "A", AgentRole::Gameplay), planned("b", "B", AgentRole::Gameplay, {"zz"})}, {}},
       std::nullopt, "plan dependencies cannot be ordered"},
      {"itself", {{planned("a", "A", AgentRole::Gameplay, {"a"})}, {}}, std::nullopt,
       "plan dependencies cannot be ordered"},
      // 24 tasks fit, the added review does not.
      {"too many", many(), std::nullopt, "a team plan holds at most 24 tasks"},
      {"blank title", {{planned("a", "A", AgentRole::Gameplay), planned("b", "  ", AgentRole::Gameplay)}, {}},
       std::nullopt, "a task needs a title"},
      {"cancelled", {{planned("a", "A", AgentRole::Gameplay)}, {}}, TeamStatus::Cancelled,
       "a cancelled team takes no new plan"},
      {"completed", {{planned("a", "A", AgentRole::Gameplay)}, {}}, TeamStatus::Completed,
       "a completed team takes no new plan"},
  };
  for (const Case& k : cases) {
    TeamCoordinator before = TeamCoordinator::create("p1", "Crew", TeamMode::Studio);
    if (k.status) before.team.status = *k.status;
    TeamCoordinator work = before;
    auto r = work.apply_plan("request", k.plan);
    ASSERT_FALSE(r) << k.name;
    EXPECT_EQ(r.error().message(), k.message) << k.name;
    EXPECT_EQ(work, before) << k.name;
  }
}

TEST_F(PlanTest, PlanWarningsKeepTheNewestTwenty) {
  LeadPlan plan;
  plan.tasks = {planned("a", "A", AgentRole::Qa)};
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 25; ++i) plan.warnings.push_back("w" + std::to_string(i));
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  ASSERT_TRUE(c.apply_plan("r", plan));
  ASSERT_EQ(c.plan_warnings.size(), 20u);
  EXPECT_EQ(c.plan_warnings.front(), "w5");
  EXPECT_EQ(c.plan_warnings.back(), "w24");
}

TEST_F(PlanTest, WaitCyclesAreSearchedInAscendingIdOrder) {
  // Ids come in order, so the first task sorts first.
  TaskInput in;
  in.role_required = AgentRole::Gameplay;
  in.title = "B";
  const std::string b = c.add_task(in).value();
  in.title = "A";
  const std::string a = c.add_task(in).value();
  ASSERT_LT(b, a);
  EXPECT_EQ(c.graph.find_wait_cycle(std::vector<TextPair>{{a, b}, {b, a}}), (std::vector<std::string>{b, a}));
  EXPECT_EQ(c.graph.find_wait_cycle(std::vector<TextPair>{{a, b}}), std::nullopt);
  // A finished task gives no dependency edge; a wait pair still does.
  in.title = "C";
  in.dependencies = {a};
  const std::string d = c.add_task(in).value();
  for (TeamTask& t : c.graph.tasks)
    if (t.id == a) t.status = TeamTaskStatus::Done;
  EXPECT_EQ(c.graph.find_wait_cycle(std::vector<TextPair>{{a, d}}), std::nullopt);
  for (TeamTask& t : c.graph.tasks)
    if (t.id == a) t.status = TeamTaskStatus::Running;
  EXPECT_EQ(c.graph.find_wait_cycle(std::vector<TextPair>{{a, d}}), (std::vector<std::string>{a, d}));
  EXPECT_EQ(c.graph.downstream_count(a), 1u);
  EXPECT_EQ(c.graph.downstream_count("nothing"), 0u);
}

TEST_F(PlanTest, RetriesFollowTheirChecksInOrder) {
  const std::string lead = agent(AgentRole::Lead, "Ada");
  const std::string ui = agent(AgentRole::Ui, "Bo");
  TaskInput qa;
  qa.title = "Check";
  qa.role_required = AgentRole::Qa;
  const std::string check = c.add_task(qa).value();
  TaskInput impl;
  impl.title = "Build";
  impl.role_required = AgentRole::UiImplementer;
  const std::string build = c.add_task(impl).value();
  const auto task = [&](const std::string& id) -> TeamTask& {
    for (TeamTask& t : c.graph.tasks)
      if (t.id == id) return t;
    throw std::runtime_error("no task");
  };

  task(check).status = TeamTaskStatus::Running;
  EXPECT_EQ(c.retry_task(check, std::nullopt, std::nullopt).error().message(), "the task is running");
  task(check).status = TeamTaskStatus::Failed;
  EXPECT_EQ(c.retry_task("nope", std::nullopt, std::nullopt).error().message(), "not found: task");
  EXPECT_EQ(c.retry_task(check, std::nullopt, std::string("ghost")).error().message(), "not found: agent");
  EXPECT_EQ(c.retry_task(check, std::nullopt, lead).error().message(), "Lead cannot take a QA task");
  EXPECT_TRUE(c.retry_task(build, std::nullopt, ui));

  // A stopped task escalates the model of the agent that last had it.
  c.stopped = {{check, lead, "boom", {}}};
  task(check).retries = 2;
  for (TeamAgent& a : c.agents) {
    a.status = TeamAgentStatus::Failed;
    a.failure = "x";
  }
  const std::size_t events = c.timeline.size();
  ASSERT_TRUE(c.retry_task(check, TeamCoordinator::ModelChoice{"demo", " demo-think "}, std::nullopt));
  EXPECT_EQ(c.find_agent_ptr(lead)->model, "demo-think");
  EXPECT_EQ(c.timeline[events].kind, "model_escalated");
  EXPECT_EQ(c.timeline[events].message, "Model changed to demo-think for the retry");
  EXPECT_EQ(c.timeline[events + 1].kind, "task_retried");
  EXPECT_EQ(c.timeline[events + 1].message, "Retry requested by the user");
  EXPECT_TRUE(c.stopped.empty());
  EXPECT_EQ(task(check).status, TeamTaskStatus::Ready);
  EXPECT_EQ(task(check).retries, 0);
  for (const TeamAgent& a : c.agents) {
    EXPECT_EQ(a.status, TeamAgentStatus::Idle);  // every failed agent without a task
    EXPECT_EQ(a.failure, std::nullopt);
  }

  // Without any target agent the new model is ignored. (Build waited for
  // Bo, named above; a plain retry lets it go to any agent.)
  ASSERT_TRUE(c.retry_task(build, std::nullopt, std::nullopt));
  EXPECT_EQ(task(build).assigned_agent_id, std::nullopt);
  const std::size_t before = c.timeline.size();
  ASSERT_TRUE(c.retry_task(build, TeamCoordinator::ModelChoice{"demo", "x"}, std::nullopt));
  EXPECT_EQ(c.timeline.size(), before + 1);
  EXPECT_EQ(c.find_agent_ptr(ui)->model, "demo-echo");
}

TEST_F(PlanTest, UsageAddsTokensCostUnitsAndSaysEveryRunOverBudget) {
  TeamAgentInput in{"Ada", "demo", "demo-echo", AgentRole::Gameplay, 1000, std::nullopt};
  const std::string a = c.add_agent(in).value().id;
  intelligence::ModelCapability priced;
  priced.provider_id = "demo";
  priced.model_id = "demo-echo";
  priced.relative_cost_index = 3;
  const std::vector<intelligence::ModelCapability> table{priced};
  const auto budget_events = [&] {
    return std::count_if(c.timeline.begin(), c.timeline.end(),
                         [](const TimelineEvent& e) { return e.kind == "budget_exhausted"; });
  };
  c.record_usage(a, 500, 100, table);
  EXPECT_EQ(budget_events(), 0);
  c.record_usage(a, 300, 100, table);  // exactly at the budget
  EXPECT_EQ(budget_events(), 1);
  EXPECT_EQ(c.timeline.back().message, "Ada reached its token budget; no new task will be assigned");
  c.record_usage(a, 1, 0, table);
  EXPECT_EQ(budget_events(), 2);
  EXPECT_EQ(c.find_agent_ptr(a)->tokens_used, 1001u);
  const AgentUsage& u = c.usage.back();
  EXPECT_EQ(u.input_tokens, 801u);
  EXPECT_EQ(u.output_tokens, 200u);
  EXPECT_EQ(u.requests, 3u);
  // 600·3/1000 = 1, 400·3/1000 = 1, 1·3/1000 = 0: each run's remainder is dropped.
  EXPECT_EQ(u.relative_cost_units, 2u);
  // Without a cost index the cost stays null; an unknown agent records nothing.
  const std::string b = c.add_agent({"Bo", "demo", "other", AgentRole::Gameplay, std::nullopt, std::nullopt})->id;
  c.record_usage(b, 10, 10, table);
  EXPECT_EQ(c.usage.back().relative_cost_units, std::nullopt);
  const TeamCoordinator before = c;
  c.record_usage("ghost", 10, 10, table);
  EXPECT_EQ(c, before);
}

// GCC 12 at -O3 takes the strings of the list's temporaries for unset when it destroys them (a known false positive).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
TEST(TeamLeases, AStudioInstanceLeaseCoversTheInstancesBelowIt) {
  LeaseTable t;
  t.leases = {{{ResourceKind::StudioScript, "Workspace.Map"}, "A", "t", 0, 100, 0},
              {{ResourceKind::File, "src/a.lua"}, "B", "u", 0, 100, 0}};
  struct Row {
    const char* agent;
    const char* path;
    std::int64_t now;
    bool holds;
  };
  for (const Row& r : {Row{"A", "Workspace.Map", 50, true}, Row{"A", "Workspace.Map.Door", 50, true},
                       Row{"A", "Workspace.MapEditor", 50, false}, Row{"B", "Workspace.Map.Door", 50, false},
                       Row{"B", "src/a.lua", 50, true}, Row{"A", "src/a.lua", 50, false},
                       Row{"A", "Workspace.Map.Door", 100, false}, Row{"B", "src/a.lua", 100, false}})
    EXPECT_EQ(t.holds(r.agent, r.path, r.now), r.holds) << r.agent << " " << r.path << " " << r.now;
}
#pragma GCC diagnostic pop

TEST(TeamMemoryNotes, RememberUpsertsCutsAndKeepsForty) {
  test::FixedClock clock;
  TeamMemory m;
  m.remember("  Boss contract ", " v1 active ");
  m.remember("boss CONTRACT", "v1 active");
  ASSERT_EQ(m.items.size(), 1u);
  EXPECT_EQ(m.items[0].key, "Boss contract");
  m.remember("k", std::string(350, 'x'));
  EXPECT_EQ(m.items.back().value.size(), 300u);
  m.remember("   ", "v");
  m.remember("k2", "  ");
  m.remember("k3", "Authorization: Bearer abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(m.items.size(), 2u);
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  while (m.items.size() < 40) m.remember("n" + std::to_string(m.items.size()), "v");
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  m.remember("Boss contract", "v2 active");  // an existing key pushes nothing out
  EXPECT_EQ(m.items.size(), 40u);
  EXPECT_EQ(m.items.front().value, "v2 active");
  m.remember("new", "v");
  EXPECT_EQ(m.items.size(), 40u);
  EXPECT_EQ(m.items.front().key, "k");
  EXPECT_EQ(m.items.back().key, "new");
}

TEST(TeamBlackboardVersions, AWriteAnswersTheEntrysVersion) {
  test::FixedClock clock;
  Blackboard b;
  EXPECT_EQ(b.write(" Boss state ", BlackboardCategory::Notice, "x", "a"), 1u);
  EXPECT_EQ(b.write("BOSS STATE", BlackboardCategory::Notice, "x", "a"), 1u);
  EXPECT_EQ(b.write("Boss state", BlackboardCategory::Handoff, "y", "b"), 2u);
  EXPECT_EQ(b.write("Boss state", BlackboardCategory::Handoff, "Bearer abcdefghijklmnopqrstuvwxyz", "b"), std::nullopt);
}

}  // namespace
}  // namespace zelvador::team
