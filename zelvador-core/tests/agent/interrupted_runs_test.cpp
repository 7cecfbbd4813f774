// A start after a kill ends the runs the killed process left going: the
// stored tasks still reading or generating, and the teams' plans, on every
// project, leaving finished tasks and rows it cannot read as they were.
#include <gtest/gtest.h>

#include "agent/agent.hpp"
#include "store/raw_db.hpp"
#include "support/service_fixture.hpp"
#include "team/team.hpp"

namespace zelvador::agent {
namespace {

using test::ServiceTest;

AgentTask stored_task(const Project& p, std::string id, AgentTaskStatus status) {
  AgentTask t;
  t.id = std::move(id);
  t.project_id = p.id;
  t.agent_id = "a1";
  t.prompt = "Add a shop";
  t.status = status;
  t.provider_id = "demo";
  t.model = "demo-echo";
  t.created_at = "2025-06-01T08:00:00.000Z";
  return t;
}

TEST_F(ServiceTest, AStartEndsTheRunsAKillLeftGoing) {
  const Project obby = create("Obby", projects.path() / "obby");
  const Project tycoon = create("Tycoon", projects.path() / "tycoon");
  AppSettings settings;
  Runner& runner = service->runner();
  for (const auto& t : {stored_task(obby, "reading", AgentTaskStatus::RetrievingContext),
                        stored_task(tycoon, "generating", AgentTaskStatus::Generating),
                        stored_task(obby, "proposed", AgentTaskStatus::AwaitingApproval),
                        stored_task(obby, "damaged", AgentTaskStatus::Generating)})
    ASSERT_TRUE(runner.save_task(t, settings));
  test::RawDb raw(data.app() / "zelvador.db");
  raw.exec("UPDATE tasks SET data = '{not json' WHERE id = 'damaged'");

  team::Teams& teams = service->teams();
  ASSERT_TRUE(teams.create_team(tycoon.id, "Crew", team::TeamMode::Team));
  ASSERT_TRUE(teams.add_team_agent(tycoon.id, {"Ada", "demo", "demo-echo", team::AgentRole::Lead, std::nullopt,
                                               std::nullopt}));
  ASSERT_TRUE(teams.prepare_team_run(tycoon.id, {.kind = team::TeamRunKind::Plan, .text = "Make a shop"}));
  ASSERT_EQ(teams.get_team_state(tycoon.id)->coordinator.team.status, team::TeamStatus::Planning);

  // As at a start: a new service on the same data folder.
  service.reset();
  service = open();
  end_interrupted_runs(service->runner(), service->teams());

  AgentStore tasks(service->store());
  for (const char* id : {"reading", "generating"}) {
    SCOPED_TRACE(id);
    const auto t = tasks.get_task(id);
    ASSERT_TRUE(t && *t);
    EXPECT_EQ((*t)->status, AgentTaskStatus::Failed);
    EXPECT_EQ((*t)->error, std::string(kInterruptedRun));
    EXPECT_EQ((*t)->finished_at, "2025-06-01T08:30:15.250Z");
  }
  EXPECT_EQ((*tasks.get_task("proposed"))->status, AgentTaskStatus::AwaitingApproval);
  EXPECT_EQ(raw.column("SELECT data FROM tasks WHERE id = 'damaged'").at(0), "{not json");

  const auto view = service->teams().get_team_state(tycoon.id);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->coordinator.team.status, team::TeamStatus::Setup);
  EXPECT_EQ(view->coordinator.agents.at(0).status, team::TeamAgentStatus::Idle);
  // And the Lead can be asked again.
  EXPECT_TRUE(service->teams().prepare_team_run(tycoon.id, {.kind = team::TeamRunKind::Plan, .text = "Make a shop"}));
}

}  // namespace
}  // namespace zelvador::agent
