// A task the user reassigns to a named agent: that agent alone takes it,
// the task waits (deferred, or blocked with why) while the agent cannot,
// and it goes to any agent once the choice no longer stands.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "team/fixture.hpp"

namespace zelvador::team {
namespace {

using team_test::kT;

struct ReassignTest : team_test::TeamFixture {
  TeamCoordinator::Budget budget{8, std::nullopt, false, nullptr};
  TeamCoordinator::TickOutcome tick(std::int64_t now) { return c.tick(now, budget, models); }
  TeamAgent& agent_of(const std::string& id) {
    for (TeamAgent& a : c.agents)
      if (a.id == id) return a;
    throw std::runtime_error("no agent");
  }
  std::size_t events(std::string_view kind) {
    return static_cast<std::size_t>(
        std::count_if(c.timeline.begin(), c.timeline.end(), [&](const TimelineEvent& e) { return e.kind == kind; }));
  }
};

TEST_F(ReassignTest, TheChosenAgentTakesTheTaskThoughAnotherRanksHigher) {
  const std::string ada = agent(AgentRole::Gameplay, "Ada");
  const std::string bo = agent(AgentRole::Gameplay, "Bo");
  // Left to the ranking, Ada would win it: she has more budget left.
  agent_of(bo).tokens_used = 1000;
  const std::string shop = task("Shop", AgentRole::Gameplay);
  find(shop).status = TeamTaskStatus::Failed;
  ASSERT_TRUE(c.retry_task(shop, std::nullopt, bo));
  EXPECT_EQ(find(shop).status, TeamTaskStatus::Ready);
  EXPECT_EQ(find(shop).assigned_agent_id, bo);

  const auto out = tick(kT);
  ASSERT_EQ(out.started.size(), 1u);
  EXPECT_EQ(out.started[0].agent_id, bo);
  EXPECT_EQ(agent_of(bo).current_task_id, shop);
  EXPECT_EQ(agent_of(ada).current_task_id, std::nullopt);

  // A plain retry leaves the task to any agent again.
  c.fail_task(shop, "boom");
  find(shop).retries = 0;
  agent_of(bo).status = TeamAgentStatus::Idle;
  find(shop).status = TeamTaskStatus::Failed;
  ASSERT_TRUE(c.retry_task(shop, std::nullopt, std::nullopt));
  EXPECT_EQ(find(shop).assigned_agent_id, std::nullopt);
  EXPECT_EQ(tick(kT + 1).started.at(0).agent_id, ada);
}

// Whatever keeps the chosen agent from the task, no other agent takes it:
// it waits, said in the deferral or the block, and the chosen agent takes
// it once it can; an agent that left the team leaves it to any agent.
TEST_F(ReassignTest, TheTaskWaitsForItsChosenAgentAndSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(const std::string& bo, const std::string& other)> hold, release;
    const char* deferred;  // the deferral while it waits, or null when it is blocked
    const char* failure;   // the block while it waits, or null
    bool chosen_takes;     // whether the chosen agent takes it in the end, else the other one
  };
  const Case cases[] = {
      {"busy",
       [&](const std::string& bo, const std::string& other) {
         find(other).status = TeamTaskStatus::Running;
         find(other).assigned_agent_id = bo;
         agent_of(bo).status = TeamAgentStatus::Working;
         agent_of(bo).current_task_id = other;
       },
       [&](const std::string& bo, const std::string& other) {
         find(other).status = TeamTaskStatus::Done;
         agent_of(bo).status = TeamAgentStatus::Idle;
         agent_of(bo).current_task_id.reset();
       },
       "waiting for Bo to finish its task", nullptr, true},
      {"paused", [&](const std::string& bo, const std::string&) { ASSERT_TRUE(c.set_agent_paused(bo, true)); },
       [&](const std::string& bo, const std::string&) { ASSERT_TRUE(c.set_agent_paused(bo, false)); },
       "waiting for Bo, who is paused", nullptr, true},
      {"failed", [&](const std::string& bo, const std::string&) { agent_of(bo).status = TeamAgentStatus::Failed; },
       [&](const std::string& bo, const std::string&) { agent_of(bo).status = TeamAgentStatus::Idle; }, nullptr,
       "The agent chosen for it failed on another task.", true},
      {"model", [&](const std::string& bo, const std::string&) { ASSERT_TRUE(c.set_agent_model(bo, "openai", "gpt-5-nano")); },
       [&](const std::string& bo, const std::string&) { ASSERT_TRUE(c.set_agent_model(bo, "openai", "gpt-5-mini")); },
       nullptr, "The agent chosen for it needs a standard model or better.", true},
      {"budget", [&](const std::string& bo, const std::string&) { agent_of(bo).tokens_used = agent_of(bo).token_budget; },
       [&](const std::string& bo, const std::string&) { agent_of(bo).tokens_used = 0; }, nullptr,
       "The agent chosen for it has not 40000 tokens of its budget left.", true},
      {"removed", [&](const std::string& bo, const std::string&) { ASSERT_TRUE(c.set_agent_paused(bo, true)); },
       [&](const std::string& bo, const std::string&) { ASSERT_TRUE(c.remove_agent(bo)); },
       "waiting for Bo, who is paused", nullptr, false},
  };
  for (const Case& k : cases) {
    c = TeamCoordinator::create("p1", "Crew", TeamMode::Studio);
    const std::string ada = agent(AgentRole::Gameplay, "Ada");
    const std::string bo = agent(AgentRole::Gameplay, "Bo");
    const std::string other = task("Coins", AgentRole::Gameplay);
    find(other).status = TeamTaskStatus::Done;
    TaskInput input;
    input.title = "Shop";
    input.role_required = AgentRole::Gameplay;
    input.estimated_complexity = 2;
    const std::string shop = c.add_task(input).value();
    find(shop).status = TeamTaskStatus::Failed;
    ASSERT_TRUE(c.retry_task(shop, std::nullopt, bo)) << k.what;
    k.hold(bo, other);

    for (std::int64_t t = kT; t < kT + 2; ++t) {
      EXPECT_TRUE(tick(t).started.empty()) << k.what;
      EXPECT_EQ(agent_of(ada).current_task_id, std::nullopt) << k.what;
      EXPECT_EQ(find(shop).assigned_agent_id, bo) << k.what;
    }
    if (k.deferred) {
      EXPECT_EQ(find(shop).status, TeamTaskStatus::Ready) << k.what;
      EXPECT_EQ(c.last_schedule->deferred, (std::vector<TextPair>{{shop, k.deferred}})) << k.what;
    }
    if (k.failure) {
      EXPECT_EQ(find(shop).status, TeamTaskStatus::Blocked) << k.what;
      EXPECT_EQ(find(shop).failure, k.failure) << k.what;
      EXPECT_EQ(events("task_blocked"), 1u) << k.what;
      EXPECT_EQ(c.timeline.back().message, "\"Shop\" is blocked: Bo, chosen for it, cannot take it now") << k.what;
      EXPECT_EQ(c.timeline.back().agent_id, bo) << k.what;
    }

    k.release(bo, other);
    const auto out = tick(kT + 5);
    ASSERT_EQ(out.started.size(), 1u) << k.what;
    EXPECT_EQ(out.started[0].task_id, shop) << k.what;
    EXPECT_EQ(out.started[0].agent_id, k.chosen_takes ? bo : ada) << k.what;
    EXPECT_EQ(find(shop).failure, std::nullopt) << k.what;
  }
}

// A task the user gave to an agent stays that agent's through its automatic
// retries, across a restart: each attempt is its run and is named for it,
// though another agent ranks higher, until the stop; a task the team gave
// out goes back to any agent when it fails.
TEST_F(ReassignTest, TheChosenAgentKeepsTheTaskThroughItsAutomaticRetries) {
  const std::string lead = agent(AgentRole::Lead, "Lead");
  const std::string gameplay = agent(AgentRole::Gameplay, "Gameplay");
  const std::string coins = task("Coins", AgentRole::Gameplay);
  ASSERT_EQ(tick(kT).started.at(0).agent_id, gameplay);
  c.fail_task(coins, "boom");
  EXPECT_EQ(find(coins).assigned_agent_id, std::nullopt);

  ASSERT_TRUE(c.retry_task(coins, std::nullopt, lead));
  for (int attempt = 1; attempt <= 3; ++attempt) {
    const auto out = tick(kT + attempt);
    ASSERT_EQ(out.started.size(), 1u) << attempt;
    EXPECT_EQ(out.started[0].agent_id, lead) << attempt;
    c.fail_task(coins, "boom");
    EXPECT_EQ(c.timeline.back().agent_id, lead) << attempt;
    if (attempt == 3) break;
    EXPECT_EQ(c.timeline.back().message, "\"Coins\" failed (boom); automatic retry " + std::to_string(attempt) + "/2");
    // The task's row names the agent it waits for.
    EXPECT_EQ(find(coins).assigned_agent_id, lead) << attempt;
    c = parse_state(serialize(c)).value();
  }
  EXPECT_EQ(c.timeline.back().message, "\"Coins\" stopped after 2 retries: boom");
  ASSERT_EQ(c.stopped.size(), 1u);
  EXPECT_EQ(c.stopped[0].agent_id, lead);
  EXPECT_EQ(find(coins).status, TeamTaskStatus::Failed);

  // A plain retry lets any agent take it again.
  ASSERT_TRUE(c.retry_task(coins, std::nullopt, std::nullopt));
  EXPECT_EQ(tick(kT + 5).started.at(0).agent_id, gameplay);
  c.fail_task(coins, "boom");
  EXPECT_EQ(find(coins).assigned_agent_id, std::nullopt);
}

// The chosen agent's own attempt stalled: the task waits for it, and says
// the agent failed on it, not on another task.
TEST_F(ReassignTest, AChosenAgentThatStallsOnItsTaskKeepsItBlockedForIt) {
  const std::string lead = agent(AgentRole::Lead, "Lead");
  agent(AgentRole::Gameplay, "Gameplay");
  const std::string coins = task("Coins", AgentRole::Gameplay);
  find(coins).status = TeamTaskStatus::Failed;
  ASSERT_TRUE(c.retry_task(coins, std::nullopt, lead));
  ASSERT_EQ(tick(kT).started.at(0).agent_id, lead);
  EXPECT_TRUE(tick(kT + 400).started.empty());
  EXPECT_EQ(agent_of(lead).status, TeamAgentStatus::Failed);
  EXPECT_EQ(find(coins).status, TeamTaskStatus::Blocked);
  EXPECT_EQ(find(coins).assigned_agent_id, lead);
  EXPECT_EQ(find(coins).failure, "The agent chosen for it failed on it.");
}

// The team view says, per agent, the roles of the tasks it may be given:
// the page offers a reassignment only to those.
TEST_F(ReassignTest, TheBoardSaysWhichTasksEachAgentMayTake) {
  using enum AgentRole;
  agent(Lead, "Lead");
  agent(Qa, "QA");
  agent(UiImplementer, "Builder");
  const auto board = snapshot(c, 0).extras.board;
  ASSERT_EQ(board.size(), 3u);
  EXPECT_EQ(board[0].may_take, (std::vector<AgentRole>{Lead, Architecture, Gameplay, Ui, Research, General, UiDesigner,
                                                       UiImplementer, Asset3dDesigner, BlenderImplementer,
                                                       MaterialDesigner, RiggingAgent, AnimationAgent}));
  EXPECT_EQ(board[1].may_take, (std::vector<AgentRole>{Qa, Integration}));
  EXPECT_EQ(board[2].may_take, (std::vector<AgentRole>{UiImplementer, Ui}));
}

// The chosen agent sits out other work while its task is ready, and the
// cancel of a task that only waited for it leaves the agent at its work.
TEST_F(ReassignTest, TheChosenAgentIsKeptForItsTaskAndACancelLeavesItWorking) {
  const std::string ada = agent(AgentRole::Gameplay, "Ada");
  const std::string bo = agent(AgentRole::Gameplay, "Bo");
  TaskInput first;
  first.title = "Boss";
  first.role_required = AgentRole::Gameplay;
  first.priority = 5;
  const std::string boss = c.add_task(first).value();
  const std::string shop = task("Shop", AgentRole::Gameplay);
  ASSERT_TRUE(c.retry_task(shop, std::nullopt, ada));
  // Boss ranks first and Ada, as much budget left as Bo, comes first in the team; she is kept for Shop.
  const auto out = tick(kT);
  ASSERT_EQ(out.started.size(), 2u);
  EXPECT_EQ(out.started[0].task_id, boss);
  EXPECT_EQ(out.started[0].agent_id, bo);
  EXPECT_EQ(out.started[1].agent_id, ada);

  const std::string late = task("Late", AgentRole::Gameplay);
  ASSERT_TRUE(c.retry_task(late, std::nullopt, bo));
  ASSERT_TRUE(c.cancel_task(late));
  EXPECT_EQ(agent_of(bo).status, TeamAgentStatus::Working);
  EXPECT_EQ(agent_of(bo).current_task_id, boss);
}

// The role a task needs is said with its article, "an" before a vowel.
TEST_F(ReassignTest, StealingAndRefusingSayTheTasksRoleWithItsArticle) {
  const std::string lead = agent(AgentRole::Lead, "Ada");
  const std::string qa = agent(AgentRole::Qa, "Bo");
  const std::string review = task("Review", AgentRole::Integration);
  EXPECT_EQ(c.retry_task(review, std::nullopt, lead).error().message(), "Lead cannot take an Integration task");
  const std::string ui = task("HUD", AgentRole::Ui);
  EXPECT_EQ(c.retry_task(ui, std::nullopt, qa).error().message(), "QA cannot take a UI task");
  const auto out = tick(kT);
  ASSERT_EQ(out.started.size(), 2u);
  EXPECT_EQ(out.started[0].reason, "QA agent took an Integration task (work stealing)");
  EXPECT_EQ(out.started[1].reason, "Lead agent took a UI task (work stealing)");
}

}  // namespace
}  // namespace zelvador::team
