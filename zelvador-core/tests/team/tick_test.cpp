// The scheduling step with an injected clock: assignments, deferrals, leases
// and their conflicts, stalled workers, reclaim, wait cycles and retries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "compiler.hpp"
#include "support/clock.hpp"
#include "team/fixture.hpp"
#include "team/team.hpp"

namespace zelvador::team {
namespace {

using ::testing::HasSubstr;

using team_test::kT;

struct TickTest : ::testing::Test {
  test::FixedClock clock;
  test::SequentialIds ids;
  TeamCoordinator c = TeamCoordinator::create("p1", "Crew", TeamMode::Studio);
  std::vector<intelligence::ModelCapability> models = intelligence::models::known_models();
  TeamCoordinator::Budget budget{8, std::nullopt, false, nullptr};

  std::string agent(AgentRole role, std::string name = "A") {
    return c.add_agent({std::move(name), "demo", "demo-echo", role, std::nullopt, std::nullopt}).value().id;
  }
  std::string task(std::string title, AgentRole role, std::vector<std::string> scope = {}) {
    TaskInput t;
    t.title = std::move(title);
    t.role_required = role;
    t.workspace_scope = std::move(scope);
    t.estimated_complexity = 0;
    return c.add_task(t).value();
  }
  TeamTask& find(const std::string& id) {
    for (TeamTask& t : c.graph.tasks)
      if (t.id == id) return t;
    throw std::runtime_error("no task");
  }
  TeamAgent& agent_of(const std::string& id) {
    for (TeamAgent& a : c.agents)
      if (a.id == id) return a;
    throw std::runtime_error("no agent");
  }
  TeamCoordinator::TickOutcome tick(std::int64_t now) { return c.tick(now, budget, models); }
};

TEST_F(TickTest, ALoneLeadStealsWorkAndTheSecondTaskWaitsForItsSlot) {
  const std::string lead = agent(AgentRole::Lead);
  const std::string t1 = task("One", AgentRole::Gameplay, {"src/a.lua"});
  const std::string t2 = task("Two", AgentRole::Gameplay);
  const auto out = tick(kT);
  ASSERT_EQ(out.started.size(), 1u);
  EXPECT_EQ(out.started[0].task_id, t1);
  EXPECT_EQ(out.started[0].reason, "Lead agent took a Gameplay task (work stealing)");
  ASSERT_TRUE(c.last_schedule);
  EXPECT_EQ(c.last_schedule->slots_available, 1u);
  EXPECT_EQ(c.last_schedule->deferred, (std::vector<TextPair>{{t2, "waiting for a free worker slot"}}));
  EXPECT_EQ(find(t1).status, TeamTaskStatus::Running);
  EXPECT_EQ(agent_of(lead).current_task_id, t1);
  ASSERT_EQ(c.leases.leases.size(), 1u);
  EXPECT_EQ(c.leases.leases[0].expires_at, kT + 180);
  EXPECT_EQ(c.blackboard.entries[0].key, "Owner: src/a.lua");
  EXPECT_EQ(c.timeline.back().message, "Started \"One\" \u00b7 owns src/a.lua");
}

TEST_F(TickTest, DeferralsNameWhyNoAgentTookTheTask) {
  const std::string lead = agent(AgentRole::Lead);
  // A paused QA agent could take the task later, so it waits rather than blocks.
  ASSERT_TRUE(c.set_agent_paused(agent(AgentRole::Qa, "Q"), true));
  const std::string qa = task("Check", AgentRole::Qa);
  tick(kT);
  EXPECT_EQ(c.last_schedule->deferred,
            (std::vector<TextPair>{{qa, "no idle QA agent with enough capability and budget"}}));
  ASSERT_TRUE(c.set_agent_paused(lead, true));
  tick(kT);
  EXPECT_EQ(c.last_schedule->deferred, (std::vector<TextPair>{{qa, "no idle agent"}}));
  EXPECT_TRUE(c.team.status == TeamStatus::Running);
}

TEST_F(TickTest, ATaskNoAgentOfTheTeamCanTakeIsBlockedUntilOneCan) {
  agent(AgentRole::Lead);
  agent(AgentRole::Gameplay, "G");
  const std::string review = task("Visual review", AgentRole::AssetVisualCritic);
  const std::string coins = task("Coins", AgentRole::Gameplay);
  tick(kT);
  // The deferral says why in this tick; the task then waits no more for what cannot come.
  EXPECT_EQ(c.last_schedule->deferred,
            (std::vector<TextPair>{{review, "no idle 3D Visual Critic agent with enough capability and budget"}}));
  EXPECT_EQ(find(review).status, TeamTaskStatus::Blocked);
  EXPECT_EQ(find(review).failure, "No agent of this team can take a 3D Visual Critic task.");
  EXPECT_EQ(find(coins).status, TeamTaskStatus::Running);
  ASSERT_EQ(c.timeline.back().kind, "task_blocked");
  EXPECT_EQ(c.timeline.back().task_id, review);
  EXPECT_EQ(c.timeline.back().message,
            "\"Visual review\" is blocked: no agent of this team can take a 3D Visual Critic task");
  const auto blocked_events = [&] {
    return std::count_if(c.timeline.begin(), c.timeline.end(), [](const TimelineEvent& e) { return e.kind == "task_blocked"; });
  };
  tick(kT + 1);
  EXPECT_EQ(blocked_events(), 1);
  EXPECT_EQ(find(review).status, TeamTaskStatus::Blocked);

  // An agent that may take it puts it back in the plan, and it starts.
  const std::string critic = agent(AgentRole::AssetVisualCritic, "Critic");
  const auto out = tick(kT + 2);
  ASSERT_EQ(out.started.size(), 1u);
  EXPECT_EQ(out.started[0].task_id, review);
  EXPECT_EQ(out.started[0].agent_id, critic);
  EXPECT_FALSE(find(review).failure);
}

// The role is not the only thing that can keep every agent off a task: a
// model too weak for it or a budget spent does too, and each names its way out.
TEST_F(TickTest, ATaskNoAgentsModelOrBudgetAllowsIsBlockedUntilOneDoes) {
  struct Case {
    const char* what;
    std::uint8_t complexity;
    std::optional<std::uint64_t> budget;
    const char* failure;
    const char* stronger;  // the model that lets the Lead take it
  } cases[] = {
      {"model", 2, std::nullopt, "No agent of this team can take an Animation Agent task: it needs a standard model or better.",
       "gpt-5-mini"},
      {"model", 3, std::nullopt, "No agent of this team can take an Animation Agent task: it needs an advanced model or better.",
       "gpt-4o"},
      {"budget", 0, 5000,
       "No agent of this team can take an Animation Agent task: none that may take it has 5000 tokens of its budget left.",
       nullptr},
  };
  for (const Case& k : cases) {
    c = TeamCoordinator::create("p1", "Crew", TeamMode::Studio);
    // A Lead may take an animation task by its role; its basic model and its spent budget are what stop it.
    const std::string lead =
        c.add_agent({"Lead", "openai", "gpt-5-nano", AgentRole::Lead, std::nullopt, std::nullopt}).value().id;
    agent_of(lead).tokens_used = agent_of(lead).token_budget - 4000;
    TaskInput input;
    input.title = "Animation";
    input.role_required = AgentRole::AnimationAgent;
    input.estimated_complexity = k.complexity;
    input.token_budget = k.budget;
    const std::string anim = c.add_task(input).value();
    if (!k.budget) agent_of(lead).tokens_used = 0;

    tick(kT);
    EXPECT_EQ(find(anim).status, TeamTaskStatus::Blocked) << k.what;
    EXPECT_EQ(find(anim).failure, k.failure) << k.what;
    EXPECT_EQ(c.timeline.back().message,
              "\"Animation\" is blocked: no agent of this team can take an Animation Agent task")
        << k.what;

    if (k.budget) agent_of(lead).tokens_used = 0;
    else ASSERT_TRUE(c.set_agent_model(lead, "openai", k.stronger));
    const auto out = tick(kT + 1);
    ASSERT_EQ(out.started.size(), 1u) << k.what;
    EXPECT_EQ(out.started[0].task_id, anim) << k.what;
    EXPECT_FALSE(find(anim).failure) << k.what;
  }
}

TEST_F(TickTest, ATaskBlockedForWantOfARoleCanBeCancelledAndTheTeamFinishes) {
  agent(AgentRole::Gameplay);
  const std::string qa = task("Check", AgentRole::Qa);
  tick(kT);
  ASSERT_EQ(find(qa).status, TeamTaskStatus::Blocked);
  EXPECT_TRUE(c.team.status == TeamStatus::Running);
  ASSERT_TRUE(c.cancel_task(qa));
  tick(kT + 1);
  EXPECT_TRUE(c.team.status == TeamStatus::Integrating);
}

// The team's end says every task is done only when none was cancelled, and
// offers the integration only when a done task proposed a change.
TEST_F(TickTest, TheTeamsEndCountsTheCancelledTasksApartAndOffersNoIntegrationOfNothing) {
  struct Case {
    int done, cancelled;
    int changed;  // the task that proposed a change set (the done ones come first), or -1
    const char* message;
  } cases[] = {
      {2, 0, 1, "Every task is done: ready to prepare the integration"},
      {7, 2, 0, "7 tasks done, 2 cancelled: ready to prepare the integration"},
      {1, 1, 0, "1 task done, 1 cancelled: ready to prepare the integration"},
      {0, 2, 0, "Every task was cancelled: nothing to integrate"},
      {2, 0, -1, "Every task is done: no task produced a change, so there is nothing to integrate"},
      {1, 4, -1, "1 task done, 4 cancelled: no task produced a change, so there is nothing to integrate"},
      // A cancelled task's change is not integrated.
      {1, 1, 1, "1 task done, 1 cancelled: no task produced a change, so there is nothing to integrate"},
  };
  for (const Case& k : cases) {
    c = TeamCoordinator::create("p1", "Crew", TeamMode::Studio);
    for (int i = 0; i < k.done + k.cancelled; ++i) {
      const std::string id = task(fmt::format("T{}", i), AgentRole::Gameplay);
      if (i < k.done) find(id).status = TeamTaskStatus::Done;
      else ASSERT_TRUE(c.cancel_task(id));
      if (i == k.changed) find(id).changeset_ids = {"cs-1"};
    }
    tick(kT);
    EXPECT_TRUE(c.team.status == TeamStatus::Integrating) << k.message;
    EXPECT_EQ(c.timeline.back().kind, "all_tasks_done") << k.message;
    EXPECT_EQ(c.timeline.back().message, k.message);
  }
}

TEST_F(TickTest, TwoTasksOnOneFileGiveABlockedTaskAndAWaitPair) {
  const std::string a = agent(AgentRole::Gameplay, "A");
  const std::string b = agent(AgentRole::Gameplay, "B");
  const std::string t1 = task("One", AgentRole::Gameplay, {"src/shop.lua"});
  const std::string t2 = task("Two", AgentRole::Gameplay, {" src/shop.lua "});
  const auto out = tick(kT);
  ASSERT_EQ(out.started.size(), 1u);
  const std::string conflict = "Cannot start: src/shop.lua is owned by " + a + " (task " + t1 +
                               "). Options: WAIT / REQUEST_CHANGE / REQUEST_OWNERSHIP_TRANSFER";
  EXPECT_EQ(find(t2).status, TeamTaskStatus::Blocked);
  EXPECT_EQ(find(t2).failure, conflict);
  EXPECT_EQ(c.waits, (std::vector<TextPair>{{t2, t1}}));
  EXPECT_EQ(c.last_schedule->assignments.size(), 2u);
  EXPECT_EQ(c.timeline.back().kind, "lease_conflict");
  ASSERT_FALSE(c.messages.empty());
  EXPECT_EQ(c.messages.back().kind, MessageKind::Conflict);
  EXPECT_EQ(c.messages.back().priority, 4);
  EXPECT_EQ(c.messages.back().to, MessageTarget::to_agent(b));
  EXPECT_EQ(agent_of(b).status, TeamAgentStatus::Idle);

  // The transfer hands the file over and unblocks the waiting task.
  ASSERT_TRUE(c.transfer_ownership("src/shop.lua", b, t2, kT + 10));
  EXPECT_EQ(c.leases.leases[0].agent_id, b);
  EXPECT_EQ(c.leases.leases[0].acquired_at, kT + 10);
  EXPECT_TRUE(c.waits.empty());
  EXPECT_EQ(find(t2).status, TeamTaskStatus::Ready);
  EXPECT_EQ(c.timeline.back().message, "Ownership of src/shop.lua transferred");
  EXPECT_EQ(c.transfer_ownership("nothing", b, t2, kT).error().message(), "not found: lease for nothing");
}

TEST_F(TickTest, StallIsPast180SecondsAndExpiryIsAtExpiresAt) {
  const std::string a = agent(AgentRole::Gameplay);
  const std::string t1 = task("One", AgentRole::Gameplay, {"src/a.lua"});
  tick(kT);
  c.heartbeat(a, TeamAgentStatus::Working, kT);  // the clock's text is kT too
  // At t+180 the lease is expired (and reclaimed) while the worker is not stalled yet.
  auto at180 = tick(kT + 180);
  EXPECT_TRUE(at180.stalled.empty());
  EXPECT_EQ(find(t1).status, TeamTaskStatus::Running);
  EXPECT_TRUE(c.leases.leases.empty());
  EXPECT_EQ(c.timeline.back().kind, "lease_reclaimed");
  EXPECT_EQ(c.timeline.back().message, "Expired lease on src/a.lua reclaimed");
  // At t+181 it is stalled: retry 1/2, the agent failed.
  auto at181 = tick(kT + 181);
  EXPECT_EQ(at181.stalled, (std::vector<std::string>{t1}));
  EXPECT_EQ(find(t1).retries, 1);
  EXPECT_EQ(find(t1).failure, "worker stalled (no heartbeat)");
  EXPECT_EQ(agent_of(a).status, TeamAgentStatus::Failed);
  EXPECT_EQ(agent_of(a).failure, "stalled: no heartbeat");
  bool retried = false;
  for (const auto& e : c.timeline)
    retried = retried || e.message == "\"One\" failed (worker stalled (no heartbeat)); automatic retry 1/2";
  EXPECT_TRUE(retried);
}

TEST_F(TickTest, AWorkerAliveInThisProcessIsNeverStalled) {
  const std::string a = agent(AgentRole::Gameplay);
  const std::string t1 = task("One", AgentRole::Gameplay);
  tick(kT);
  agent_of(a).last_heartbeat_at = "not a time";
  budget.worker_alive = [&](const std::string& id) { return id == t1; };
  EXPECT_TRUE(tick(kT + 1000).stalled.empty());
  budget.worker_alive = nullptr;
  EXPECT_EQ(tick(kT + 1000).stalled, (std::vector<std::string>{t1}));
}

TEST_F(TickTest, ThreeFailuresStopTheTask) {
  agent(AgentRole::Gameplay);
  const std::string t1 = task("One", AgentRole::Gameplay);
  for (int i = 0; i < 3; ++i) {
    tick(kT + i);
    ASSERT_EQ(find(t1).status, TeamTaskStatus::Running) << i;
    c.fail_task(t1, std::string(450, 'x') + " token=abcdefghijklmnop");
  }
  EXPECT_EQ(find(t1).status, TeamTaskStatus::Failed);
  EXPECT_EQ(find(t1).retries, 2);
  ASSERT_EQ(c.stopped.size(), 1u);
  EXPECT_EQ(c.stopped[0].options, (std::vector<std::string>{"ESCALATE_MODEL", "CHANGE_STRATEGY",
                                                            "SEND_TO_DEBUG_AGENT", "ASK_USER", "CANCEL"}));
  EXPECT_EQ(c.stopped[0].reason.size(), 400u);
  EXPECT_EQ(c.timeline.back().kind, "task_stopped");
  // Failure texts pass through the redactor before they are stored.
  c.fail_task(t1, "Bearer sk-abcdefghijklmnopqrstuvwxyz");
  EXPECT_THAT(*find(t1).failure, HasSubstr("[REDACTED]"));
  EXPECT_THAT(c.messages.back().payload, HasSubstr("[REDACTED]"));
}

TEST_F(TickTest, AWaitCycleDropsItsNewestPair) {
  const std::string t1 = task("One", AgentRole::Gameplay);
  const std::string t2 = task("Two", AgentRole::Gameplay);
  find(t1).status = TeamTaskStatus::Blocked;
  find(t2).status = TeamTaskStatus::Blocked;
  c.waits = {{t1, t2}, {t2, t1}};
  tick(kT);
  EXPECT_EQ(c.waits, (std::vector<TextPair>{{t1, t2}}));
  EXPECT_EQ(find(t2).status, TeamTaskStatus::Ready);
  EXPECT_EQ(c.deadlock, std::nullopt);
  bool dropped = false;
  for (const auto& e : c.timeline)
    dropped = dropped || e.message == "Wait " + t2 + " \u2192 " + t1 + " dropped to break a cycle; task returned to READY";
  EXPECT_TRUE(dropped);
}

TEST_F(TickTest, SlotLimitsFollowTheModeTheCapAndTheAgents) {
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 6; ++i) agent(AgentRole::Gameplay, "A" + std::to_string(i));
  for (int i = 0; i < 6; ++i) task("T" + std::to_string(i), AgentRole::Gameplay);
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  struct Case {
    PerformanceMode mode;
    std::optional<std::uint64_t> cap;
    std::optional<std::uint64_t> cpu;
    bool studio;
    std::uint64_t slots;
  };
  for (const Case& k : {Case{PerformanceMode::Balanced, std::nullopt, 8, false, 4},
                        Case{PerformanceMode::Balanced, std::nullopt, 8, true, 3},
                        Case{PerformanceMode::Eco, std::nullopt, 16, false, 2},
                        Case{PerformanceMode::Eco, 10, 16, false, 2},
                        Case{PerformanceMode::Performance, std::nullopt, 4, false, 3},
                        Case{PerformanceMode::Performance, 10, 4, false, 6},
                        Case{PerformanceMode::Balanced, std::nullopt, std::nullopt, false, 2}}) {
    TeamCoordinator copy = c;
    copy.performance_mode = k.mode;
    copy.team.max_concurrent_agents = k.cap;
    copy.tick(kT, {k.cpu, std::nullopt, k.studio, nullptr}, models);
    EXPECT_EQ(copy.last_schedule->slots_available, k.slots);
  }
}

TEST(TeamResources, ScopeEntriesAreClassifiedByOneRule) {
  struct Row {
    const char* text;
    ResourceKind kind;
    const char* id;
  };
  for (const Row& r : {Row{"src/ui/Shop.lua", ResourceKind::File, "src/ui/Shop.lua"},
                       Row{"  Shop.lua  ", ResourceKind::File, "Shop.lua"},
                       Row{"data.json", ResourceKind::File, "data.json"},
                       Row{"ServerScriptService.Shop", ResourceKind::StudioScript, "ServerScriptService.Shop"},
                       Row{"InventorySystem", ResourceKind::System, "InventorySystem"},
                       Row{"", ResourceKind::System, ""}}) {
    const ResourceId got = ResourceId::from_scope(r.text);
    EXPECT_EQ(got.kind, r.kind) << r.text;
    EXPECT_EQ(got.id, r.id) << r.text;
  }
  LeaseTable t;
  const ResourceId a{ResourceKind::File, "a"}, b{ResourceKind::File, "b"};
  t.leases = {{b, "other", "x", 0, 100, 0}};
  const ResourceId both[] = {a, b};
  auto conflict = t.acquire(both, "me", "t", 50);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->holder_agent_id, "other");
  EXPECT_EQ(t.leases.size(), 1u);  // the first resource was not leased either
  EXPECT_FALSE(t.acquire(both, "me", "t", 100));  // expired at expiresAt
  EXPECT_EQ(t.leases.size(), 2u);
  EXPECT_FALSE(t.acquire(both, "me", "t2", 120));  // its own live lease, taken again for the next task
  EXPECT_EQ(t.leases[0].task_id, "t2");
  EXPECT_EQ(t.leases[0].acquired_at, 120);
}

TEST(TeamBlackboard, WritesFollowTheKeyAndValueRules) {
  test::FixedClock clock;
  Blackboard b;
  EXPECT_TRUE(b.write("Owner: X", BlackboardCategory::Ownership, "a", "coordinator"));
  EXPECT_TRUE(b.write("owner: x", BlackboardCategory::Notice, "b", "agent"));
  ASSERT_EQ(b.entries.size(), 1u);
  EXPECT_EQ(b.entries[0].key, "Owner: X");
  EXPECT_EQ(b.entries[0].version, 2u);
  clock.advance(std::chrono::seconds(5));
  EXPECT_TRUE(b.write("Owner: X", BlackboardCategory::Blocker, "b", "other"));
  EXPECT_EQ(b.entries[0].category, BlackboardCategory::Notice);
  EXPECT_EQ(b.entries[0].updated_by, "agent");
  EXPECT_EQ(b.entries[0].version, 2u);
  EXPECT_FALSE(b.write("   ", BlackboardCategory::Notice, "v", "c"));
  EXPECT_FALSE(b.write("k", BlackboardCategory::Notice, "Authorization: Bearer abcdefghijklmnopqrstuvwxyz", "c"));
  EXPECT_TRUE(b.write("long", BlackboardCategory::Notice, std::string(400, 'y') + "   ", "c"));
  EXPECT_EQ(b.entries.back().value.size(), 400u);
  while (b.entries.size() < 60) b.write("k" + std::to_string(b.entries.size()), BlackboardCategory::Notice, "v", "c");
  EXPECT_FALSE(b.write("one more", BlackboardCategory::Notice, "v", "c"));
  EXPECT_EQ(b.entries.size(), 60u);
}

}  // namespace
}  // namespace zelvador::team
