// What a start does with the team's runs a kill cut short: a plan gives the
// team back to the user, a task whose run was cut short stays running as
// its run found it (to be run again), and a team with nothing going on
// stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "team/fixture.hpp"
#include "team/team.hpp"

namespace zelvador::team {
namespace {

using team_test::kT;

struct Interrupted : team_test::TeamFixture {
  TeamCoordinator::Budget budget{8, std::nullopt, false, nullptr};
  TeamAgent& agent_of(const std::string& id) {
    for (TeamAgent& a : c.agents)
      if (a.id == id) return a;
    throw std::runtime_error("no agent " + id);
  }
};

TEST_F(Interrupted, APlanInProgressGivesTheTeamBackToSetup) {
  const std::string lead = agent(AgentRole::Lead, "Ada");
  const std::string bo = agent(AgentRole::Gameplay, "Bo");
  // As the preparation of a plan leaves it.
  c.team.status = TeamStatus::Planning;
  c.team.request = "Make a boss fight";
  c.heartbeat(lead, TeamAgentStatus::Planning, kT);
  ASSERT_TRUE(c.end_interrupted_runs({}));
  EXPECT_EQ(c.team.status, TeamStatus::Setup);
  EXPECT_EQ(agent_of(lead).status, TeamAgentStatus::Idle);
  EXPECT_EQ(agent_of(bo).status, TeamAgentStatus::Idle);
  EXPECT_EQ(c.plan_warnings,
            (std::vector<std::string>{"The Lead's plan was interrupted when Quorvane closed: plan again."}));
  ASSERT_EQ(c.timeline.back().kind, "run_interrupted");
  EXPECT_EQ(c.timeline.back().agent_id, lead);
  EXPECT_EQ(c.team.request, "Make a boss fight");
  // Nothing is left going: a second start changes nothing.
  const TeamCoordinator after = c;
  EXPECT_FALSE(c.end_interrupted_runs({}));
  EXPECT_EQ(c, after);
}

TEST_F(Interrupted, APlanWhileTasksWereAddedLeavesTheTeamRunning) {
  agent(AgentRole::Lead);
  task("Shop", AgentRole::Gameplay);
  c.team.status = TeamStatus::Planning;
  ASSERT_TRUE(c.end_interrupted_runs({}));
  EXPECT_EQ(c.team.status, TeamStatus::Running);
}

TEST_F(Interrupted, ATaskWhoseRunWasCutShortStaysRunningForTheNextRun) {
  agent(AgentRole::Lead, "Ada");
  agent(AgentRole::Gameplay, "Bo");
  const std::string shop = task("Shop", AgentRole::Gameplay, {"src/shop.lua"});
  ASSERT_EQ(c.tick(kT, budget, models).started.size(), 1u);
  ASSERT_EQ(find(shop).status, TeamTaskStatus::Running);
  const std::string worker = *find(shop).assigned_agent_id;
  c.heartbeat(worker, TeamAgentStatus::Working, kT);  // as the run's preparation does
  const TeamCoordinator before = c;

  const std::vector<std::string> cut{shop};
  ASSERT_TRUE(c.end_interrupted_runs(cut));
  ASSERT_EQ(c.timeline.size(), before.timeline.size() + 1);
  EXPECT_EQ(c.timeline.back().kind, "run_interrupted");
  EXPECT_EQ(c.timeline.back().task_id, shop);
  EXPECT_EQ(c.timeline.back().agent_id, worker);
  EXPECT_EQ(c.timeline.back().message, "The run of \"Shop\" was interrupted when Quorvane closed");
  // Everything else as the run found it: the task its agent's, the leases held.
  c.timeline = before.timeline;
  EXPECT_EQ(c, before);

  // A running task whose run never started (its tick came from another
  // process) is not this start's to touch.
  EXPECT_FALSE(c.end_interrupted_runs({}));
  EXPECT_EQ(c, before);
}

TEST_F(Interrupted, OnlyWhatARunLeftGoingChanges) {
  const std::string lead = agent(AgentRole::Lead, "Ada");
  const std::string bo = agent(AgentRole::Gameplay, "Bo");
  const std::string cy = agent(AgentRole::Ui, "Cy");
  task("Shop", AgentRole::Gameplay);
  // A conversation left Bo working on nothing; Cy is blocked, Ada failed.
  c.heartbeat(bo, TeamAgentStatus::Working, kT);
  agent_of(cy).status = TeamAgentStatus::Blocked;
  agent_of(lead).status = TeamAgentStatus::Failed;
  const std::size_t events = c.timeline.size();
  ASSERT_TRUE(c.end_interrupted_runs({}));
  EXPECT_EQ(agent_of(bo).status, TeamAgentStatus::Idle);
  EXPECT_EQ(agent_of(cy).status, TeamAgentStatus::Blocked);
  EXPECT_EQ(agent_of(lead).status, TeamAgentStatus::Failed);
  EXPECT_EQ(c.timeline.size(), events);
  EXPECT_TRUE(c.plan_warnings.empty());

  const TeamCoordinator quiet = c;
  EXPECT_FALSE(c.end_interrupted_runs({}));
  EXPECT_EQ(c, quiet);
}

}  // namespace
}  // namespace zelvador::team
