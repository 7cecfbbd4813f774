// The AI team's commands through the dispatcher: create, read and delete a
// project's team, its agents and tasks, the tick, retries, cancels and the
// role list.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_fixture.hpp"
#include "util.hpp"

namespace quorvane::test {
namespace {

struct TeamCommandTest : CommandTest {
  std::string project_id;
  void SetUp() override {
    open();
    project_id = service().projects().create({"Game", (dir.path() / "game").string()}).value().id;
  }
  std::filesystem::path file() const { return data_dir() / "teams" / (project_id + ".json"); }
};

TEST_F(TeamCommandTest, CreateGetAndDeleteATeam) {
  Answer none = call("get_team_state", {{"projectId", project_id}});
  ASSERT_TRUE(none.ok);
  EXPECT_TRUE(none.value.is_null());

  Answer created = call("create_team", {{"projectId", project_id}, {"name", " "}, {"mode", "team"}});
  ASSERT_TRUE(created.ok) << created.value.dump();
  std::vector<std::string> keys;
  for (auto& [k, v] : created.value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "team", "agents", "graph", "blackboard", "contracts", "messages", "handoffs", "leases",
                      "timeline", "teamMemory", "usage", "gateReports", "integration", "integratedChangesetIds",
                      "waits", "deadlock", "stopped", "performanceMode", "lastSchedule", "planWarnings",
                      "reviewerDiversity", "board", "nowEpoch"}));
  const OJson& team = created.value["team"];
  EXPECT_EQ(team["name"], "AI Team");
  EXPECT_EQ(team["status"], "setup");
  EXPECT_EQ(team["maxAgents"], 3);
  ASSERT_EQ(created.value["timeline"].size(), 1u);
  EXPECT_EQ(created.value["timeline"][0]["kind"], "team_created");
  EXPECT_TRUE(created.value["nowEpoch"].is_number_integer());
  EXPECT_TRUE(std::filesystem::exists(file()));

  Answer got = call("get_team_state", {{"projectId", project_id}});
  ASSERT_TRUE(got.ok);
  EXPECT_EQ(got.value["team"], team);

  Answer deleted = call("delete_team", {{"projectId", project_id}});
  ASSERT_TRUE(deleted.ok);
  EXPECT_TRUE(deleted.value.is_null());
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_TRUE(call("get_team_state", {{"projectId", project_id}}).value.is_null());
}

TEST_F(TeamCommandTest, RefusalsCarryTheirTexts) {
  EXPECT_EQ(error_of("create_team", {{"projectId", project_id}, {"name", "x"}, {"mode", "solo"}}),
            R"({"kind":"invalid","message":"SOLO is the ordinary single-agent workflow; pick TEAM or STUDIO"})");
  EXPECT_EQ(error_of("create_team", {{"projectId", "nope"}, {"name", "x"}, {"mode", "team"}}),
            R"({"kind":"not_found","message":"not found: project nope"})");
  EXPECT_EQ(error_of("create_team", {{"projectId", project_id}, {"name", "x"}, {"mode", "Team"}}),
            Json("invalid args `mode` for command `create_team`: unknown variant `Team`, expected one of `solo`, "
                 "`team`, `studio`")
                .dump());
  EXPECT_EQ(error_of("create_team", {{"projectId", project_id}, {"name", "x"}}),
            Json("command create_team missing required key mode").dump());
  Answer one_key = call("create_team", {{"projectId", project_id}, {"name", "x"}, {"mode", {{"studio", nullptr}}}});
  ASSERT_TRUE(one_key.ok) << one_key.value.dump();
  EXPECT_EQ(one_key.value["team"]["mode"], "studio");
  // A file that is no team reads as no team.
  std::filesystem::create_directories(file().parent_path());
  EXPECT_TRUE(call("delete_team", {{"projectId", project_id}}).ok);
  EXPECT_TRUE(zelvador::util::write_file_atomic(file(), "{\"team\":"));
  EXPECT_TRUE(call("get_team_state", {{"projectId", project_id}}).value.is_null());
}

TEST_F(TeamCommandTest, AgentsAndTasksThroughTheCommands) {
  ASSERT_TRUE(call("create_team", {{"projectId", project_id}, {"name", "Crew"}, {"mode", "team"}}).ok);
  const auto agent = [&](const char* name, const char* provider = "demo") {
    return call("add_team_agent", {{"projectId", project_id},
                                   {"input", {{"name", name}, {"providerId", provider}, {"model", " echo "}, {"role", "lead"}}}});
  };
  EXPECT_EQ(error_of("add_team_agent", {{"projectId", project_id},
                                        {"input", {{"name", "A"}, {"providerId", "nope"}, {"model", "m"}, {"role", "lead"}}}}),
            R"({"kind":"not_found","message":"not found: AI provider nope"})");
  Answer added = agent(" Ada ");
  ASSERT_TRUE(added.ok) << added.value.dump();
  const OJson& a = added.value["agents"][0];
  EXPECT_EQ(a["name"], "Ada");
  EXPECT_EQ(a["model"], "echo");
  EXPECT_EQ(a["status"], "idle");
  EXPECT_EQ(a["tokenBudget"], 200000);
  EXPECT_EQ(added.value["team"]["leadAgentId"], a["id"]);
  EXPECT_EQ(added.value["timeline"].back()["message"], "Ada joined as Lead (demo \u00b7 echo)");
  EXPECT_EQ(added.value["board"][0]["agentId"], a["id"]);
  ASSERT_TRUE(agent("B").ok);
  ASSERT_TRUE(agent("C").ok);
  EXPECT_EQ(error_of("add_team_agent", {{"projectId", project_id},
                                        {"input", {{"name", "D"}, {"providerId", "demo"}, {"model", "m"}, {"role", "qa"}}}}),
            R"({"kind":"invalid","message":"Team mode allows at most 3 agents"})");
  const std::string id = a["id"];
  Answer paused = call("pause_team_agent", {{"projectId", project_id}, {"agentId", id}, {"paused", true}});
  ASSERT_TRUE(paused.ok);
  EXPECT_EQ(paused.value["board"][0]["paused"], true);
  EXPECT_EQ(error_of("pause_team_agent", {{"projectId", project_id}, {"agentId", id}, {"paused", "yes"}}),
            Json("invalid args `paused` for command `pause_team_agent`: invalid type: string \"yes\", expected a boolean").dump());
  Answer remodelled = call("set_team_agent_model", {{"projectId", project_id}, {"agentId", id}, {"providerId", "demo"}, {"model", " m2 "}});
  ASSERT_TRUE(remodelled.ok);
  EXPECT_EQ(remodelled.value["usage"][0]["model"], "m2");
  EXPECT_EQ(error_of("remove_team_agent", {{"projectId", project_id}, {"agentId", "zz"}}),
            R"({"kind":"not_found","message":"not found: agent"})");
  ASSERT_TRUE(call("remove_team_agent", {{"projectId", project_id}, {"agentId", id}}).ok);

  Answer task = call("add_team_task", {{"projectId", project_id},
                                       {"input", {{"title", " T "}, {"roleRequired", "gameplay"}, {"priority", 9}}}});
  ASSERT_TRUE(task.ok) << task.value.dump();
  const OJson& t = task.value["graph"]["tasks"][0];
  EXPECT_EQ(t["priority"], 5);
  EXPECT_EQ(t["estimatedComplexity"], 2);
  EXPECT_EQ(t["tokenBudget"], 40000);
  EXPECT_EQ(t["status"], "ready");
  EXPECT_EQ(task.value["team"]["status"], "running");
  EXPECT_EQ(task.value["timeline"].back()["message"], "Task \"T\" added");
  EXPECT_EQ(error_of("add_team_task", {{"projectId", "nope"}, {"input", {{"title", "T"}, {"roleRequired", "qa"}}}}),
            R"({"kind":"not_found","message":"not found: no AI team for this project"})");

  for (auto [given, want] : std::vector<std::pair<Json, Json>>{{0, 1}, {9, 6}, {nullptr, nullptr}}) {
    Answer c = call("set_team_concurrency", {{"projectId", project_id}, {"maxConcurrent", given}, {"performanceMode", "eco"}});
    ASSERT_TRUE(c.ok) << c.value.dump();
    EXPECT_EQ(c.value["team"]["maxConcurrentAgents"], want);
    EXPECT_EQ(c.value["performanceMode"], "eco");
  }
  EXPECT_EQ(error_of("set_team_concurrency", {{"projectId", project_id}, {"maxConcurrent", -1}, {"performanceMode", "eco"}}),
            Json("invalid args `maxConcurrent` for command `set_team_concurrency`: invalid value: integer `-1`, expected u64").dump());
  EXPECT_EQ(error_of("set_team_concurrency", {{"projectId", project_id}, {"maxConcurrent", 2}}),
            Json("command set_team_concurrency missing required key performanceMode").dump());
  const std::string other = remodelled.value["agents"][1]["id"];
  Answer beat = call("team_heartbeat", {{"projectId", project_id}, {"agentId", other}});
  ASSERT_TRUE(beat.ok);
  EXPECT_TRUE(beat.value.is_null());
  // The beat reaches the agent; one with no task, idle, is not made working by it.
  const OJson beaten = call("get_team_state", {{"projectId", project_id}}).value["agents"][0];
  EXPECT_EQ(beaten["id"], other);
  EXPECT_FALSE(beaten["lastHeartbeatAt"].is_null());
  EXPECT_EQ(beaten["status"], "idle");
}

TEST_F(TeamCommandTest, CancelsReachTheProjectsWorkers) {
  EXPECT_EQ(error_of("cancel_team", {{"projectId", project_id}}),
            R"({"kind":"not_found","message":"not found: no AI team for this project"})");
  ASSERT_TRUE(call("create_team", {{"projectId", project_id}, {"name", "Crew"}, {"mode", "team"}}).ok);
  Answer task = call("add_team_task", {{"projectId", project_id}, {"input", {{"title", "T"}, {"roleRequired", "qa"}}}});
  ASSERT_TRUE(task.ok);
  const std::string task_id = task.value["graph"]["tasks"][0]["id"];
  Answer second = call("add_team_task", {{"projectId", project_id}, {"input", {{"title", "U"}, {"roleRequired", "qa"}}}});
  ASSERT_TRUE(second.ok);
  const std::string second_id = second.value["graph"]["tasks"][1]["id"];
  auto run = state->begin_team_worker(project_id + ":" + task_id).value();
  auto second_run = state->begin_team_worker(project_id + ":" + second_id).value();
  auto plan = state->begin_team_worker(project_id + ":plan").value();
  auto chat = state->begin_team_worker(project_id + ":chat:lead").value();
  auto other = state->begin_team_worker(project_id + "x:plan").value();
  Answer cancelled = call("cancel_team_task", {{"projectId", project_id}, {"taskId", task_id}});
  ASSERT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.value["graph"]["tasks"][0]["status"], "cancelled");
  EXPECT_TRUE(run.is_cancelled());
  EXPECT_FALSE(plan.is_cancelled());
  EXPECT_EQ(error_of("cancel_team_task", {{"projectId", project_id}, {"taskId", "zz"}}),
            R"({"kind":"not_found","message":"not found: task"})");
  Answer all = call("cancel_team", {{"projectId", project_id}});
  ASSERT_TRUE(all.ok);
  EXPECT_EQ(all.value["team"]["status"], "cancelled");
  // Only the team's task runs stop: planning and direct messages go on.
  EXPECT_TRUE(second_run.is_cancelled());
  EXPECT_FALSE(plan.is_cancelled());
  EXPECT_FALSE(chat.is_cancelled());
  EXPECT_FALSE(other.is_cancelled());
}

TEST_F(TeamCommandTest, TeamTickAnswersTheStartedAssignmentsAndTheView) {
  ASSERT_TRUE(call("create_team", {{"projectId", project_id}, {"name", "Crew"}, {"mode", "team"}}).ok);
  Answer idle = call("team_tick", {{"projectId", project_id}});
  ASSERT_TRUE(idle.ok) << idle.value.dump();
  ASSERT_TRUE(idle.value.is_array());
  ASSERT_EQ(idle.value.size(), 2u);
  EXPECT_EQ(idle.value[0], OJson::array());
  EXPECT_EQ(idle.value[1]["team"]["status"], "setup");
  EXPECT_TRUE(idle.value[1]["lastSchedule"].is_null());

  ASSERT_TRUE(call("add_team_agent", {{"projectId", project_id},
                                      {"input", {{"name", "Lead"}, {"providerId", "demo"}, {"model", "demo-echo"}, {"role", "lead"}}}})
                  .ok);
  for (const char* title : {"One", "Two"})
    ASSERT_TRUE(call("add_team_task", {{"projectId", project_id},
                                       {"input", {{"title", title}, {"roleRequired", "gameplay"}, {"estimatedComplexity", 0}}}})
                    .ok);
  Answer step = call("team_tick", {{"projectId", project_id}});
  ASSERT_TRUE(step.ok) << step.value.dump();
  ASSERT_EQ(step.value[0].size(), 1u);
  EXPECT_EQ(step.value[0][0]["reason"], "Lead agent took a Gameplay task (work stealing)");
  EXPECT_EQ(step.value[1]["lastSchedule"]["deferred"][0][1], "waiting for a free worker slot");
  EXPECT_EQ(step.value[1]["graph"]["tasks"][0]["status"], "running");
  EXPECT_EQ(error_of("transfer_team_ownership",
                     {{"projectId", project_id}, {"resource", "src/x.lua"}, {"toAgent", "a"}, {"toTask", "t"}}),
            R"({"kind":"not_found","message":"not found: lease for src/x.lua"})");
}

TEST_F(TeamCommandTest, RetriesTakeAModelOnlyWithBothItsParts) {
  ASSERT_TRUE(call("create_team", {{"projectId", project_id}, {"name", "Crew"}, {"mode", "team"}}).ok);
  Answer added = call("add_team_agent", {{"projectId", project_id},
                                         {"input", {{"name", "Lead"}, {"providerId", "demo"}, {"model", "demo-echo"}, {"role", "lead"}}}});
  ASSERT_TRUE(added.ok);
  const std::string lead = added.value["agents"][0]["id"];
  Answer task = call("add_team_task", {{"projectId", project_id},
                                       {"input", {{"title", "T"}, {"roleRequired", "gameplay"}, {"estimatedComplexity", 0}}}});
  const std::string task_id = task.value["graph"]["tasks"][0]["id"];
  ASSERT_TRUE(call("team_tick", {{"projectId", project_id}}).ok);
  EXPECT_EQ(error_of("retry_team_task", {{"projectId", project_id}, {"taskId", task_id}}),
            R"({"kind":"conflict","message":"the task is running"})");
  ASSERT_TRUE(call("cancel_team_task", {{"projectId", project_id}, {"taskId", task_id}}).ok);

  // A provider or a blank model alone passes no model; both pass it, trimmed once stored.
  struct Case {
    Json provider, model;
    const char* stored;
  };
  for (const Case& k : {Case{"demo", "   ", "demo-echo"}, Case{nullptr, "x", "demo-echo"}, Case{"demo", nullptr, "demo-echo"},
                        Case{"demo", " demo-think ", "demo-think"}}) {
    Answer r = call("retry_team_task", {{"projectId", project_id}, {"taskId", task_id}, {"providerId", k.provider},
                                        {"model", k.model}, {"reassignTo", lead}});
    ASSERT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value["agents"][0]["model"], k.stored) << k.model.dump();
    EXPECT_EQ(r.value["graph"]["tasks"][0]["status"], "ready");
    EXPECT_EQ(r.value["timeline"].back()["message"], "Retry requested by the user");
  }
  // An escalation's provider must be known, as for a new agent.
  EXPECT_EQ(error_of("retry_team_task", {{"projectId", project_id}, {"taskId", task_id}, {"providerId", "nope"},
                                         {"model", "m"}, {"reassignTo", lead}}),
            R"({"kind":"not_found","message":"not found: AI provider nope"})");
  Answer qa = call("add_team_task", {{"projectId", project_id}, {"input", {{"title", "Q"}, {"roleRequired", "qa"}}}});
  const std::string qa_id = qa.value["graph"]["tasks"][1]["id"];
  EXPECT_EQ(error_of("retry_team_task", {{"projectId", project_id}, {"taskId", qa_id}, {"reassignTo", lead}}),
            R"({"kind":"invalid","message":"Lead cannot take a QA task"})");
}

TEST_F(TeamCommandTest, TeamRolesListsTheEighteenRoles) {
  Answer roles = call("team_roles");
  ASSERT_TRUE(roles.ok);
  EXPECT_EQ(roles.value.dump(),
            R"(["lead","architecture","gameplay","ui","integration","qa","research","general","ui_designer",)"
            R"("ui_implementer","visual_critic","asset3d_designer","blender_implementer","asset_visual_critic",)"
            R"("material_designer","rigging_agent","animation_agent","asset_qa"])");
}

}  // namespace
}  // namespace quorvane::test
