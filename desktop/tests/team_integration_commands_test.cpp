// The team's integration through the dispatcher: a fresh team's blocked
// plan, a conflict between two done tasks, a done task's change set merged
// into one integration change set, its protected-feature warning, and the
// apply that completes the team; the protected features' file beside the
// team file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "changeset/changeset.hpp"
#include "command_fixture.hpp"
#include "util.hpp"

namespace quorvane::test {
namespace {

namespace team = zelvador::team;
namespace cs = zelvador::changeset;

struct TeamIntegrationCommands : CommandTest {
  std::string project_id;
  std::filesystem::path root;
  void SetUp() override {
    open();
    root = dir.path() / "game";
    std::filesystem::create_directories(root / "src");
    project_id = service().projects().create({"Game", root.string()}).value().id;
    ASSERT_TRUE(call("create_team", {{"projectId", project_id}, {"name", "Crew"}, {"mode", "team"}}).ok);
  }
  Answer prepare() { return call("prepare_team_integration", {{"projectId", project_id}}); }

  // A task of the team that is done with the given proposed change sets.
  std::string done_task(const std::string& title, std::vector<cs::ChangeSet> proposals) {
    std::string id;
    auto r = service().teams().with_team(project_id, [&](team::TeamCoordinator& c) -> zelvador::Result<void> {
      team::TaskInput input;
      input.title = title;
      input.role_required = team::AgentRole::Gameplay;
      auto added = c.add_task(input);
      if (!added) return zelvador::fail(added.error());
      id = *added;
      c.team.status = team::TeamStatus::Running;
      for (team::TeamTask& t : c.graph.tasks)
        if (t.id == id) {
          t.status = team::TeamTaskStatus::Done;
          for (const cs::ChangeSet& p : proposals) t.changeset_ids.push_back(p.id);
        }
      return {};
    });
    EXPECT_TRUE(r) << r.error().message();
    cs::HistoryStore history(service().store());
    for (cs::ChangeSet p : proposals) {
      p.team_id = r->coordinator.team.id;
      p.team_task_id = id;
      EXPECT_TRUE(history.upsert_changeset(p));
    }
    return id;
  }
  // A worker's proposal that writes one new file.
  cs::ChangeSet proposal(const std::string& path) {
    cs::ChangeSet p;
    p.id = zelvador::util::new_uuid();
    p.project_id = project_id;
    p.task_id = zelvador::util::new_uuid();
    p.summary = "Worker change";
    p.agent = {"demo", "Demo", zelvador::permissions::AgentMode::Plan};
    p.provider_id = "demo";
    p.model = "demo-echo";
    p.created_at = zelvador::util::now_rfc3339();
    cs::FileChange f;
    f.kind = cs::FileChangeKind::Create;
    f.path = path;
    f.new_content = "return {}\n";
    p.changes.push_back(f);
    return p;
  }
  OJson state() { return call("get_team_state", {{"projectId", project_id}}).value; }
};

TEST_F(TeamIntegrationCommands, AFreshTeamIsBlockedAndStaysInSetup) {
  const Answer a = prepare();
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["changesets"], OJson::array());
  const OJson& plan = a.value["plan"];
  EXPECT_EQ(plan["status"], "blocked");
  EXPECT_EQ(plan["conflicts"], OJson::array({"no task produced a change"}));
  EXPECT_EQ(plan["summary"], "Integrated result of 0 task(s): 0 file(s), 0 Studio script(s), 0 GUI change(s)");
  EXPECT_EQ(plan["taskIds"], OJson::array());
  const OJson s = state();
  EXPECT_EQ(s["team"]["status"], "setup");
  EXPECT_EQ(s["timeline"].back()["kind"], "integration_prepared");
  EXPECT_EQ(s["integration"], plan);

  EXPECT_EQ(error_of("prepare_team_integration", {{"projectId", "nope"}}),
            R"({"kind":"not_found","message":"not found: project nope"})");
  ASSERT_TRUE(call("delete_team", {{"projectId", project_id}}).ok);
  EXPECT_EQ(error_of("prepare_team_integration", {{"projectId", project_id}}),
            R"({"kind":"not_found","message":"not found: no AI team for this project"})");
}

TEST_F(TeamIntegrationCommands, TwoDoneTasksOnOnePathConflict) {
  done_task("Combat", {proposal("src/Combat.luau")});
  done_task("Boss", {proposal("src/Combat.luau")});
  const Answer a = prepare();
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["plan"]["status"], "blocked");
  EXPECT_EQ(a.value["plan"]["conflicts"],
            OJson::array({"src/Combat.luau is changed by both \"Combat\" and \"Boss\""}));
  EXPECT_EQ(a.value["changesets"], OJson::array());
  EXPECT_EQ(state()["team"]["status"], "integrating");
}

TEST_F(TeamIntegrationCommands, ADoneTasksChangeSetBecomesOneIntegrationChangeSetWhoseApplyCompletesTheTeam) {
  ASSERT_TRUE(call("add_protected_feature",
                   {{"projectId", project_id}, {"input", {{"name", "Combat"}, {"scripts", {"src/Combat.luau"}}}}})
                  .ok);
  const cs::ChangeSet source = proposal("src/Combat.luau");
  done_task("Combat", {source});
  const std::string team_id = state()["team"]["id"];

  const Answer a = prepare();
  ASSERT_TRUE(a.ok) << a.value.dump();
  const OJson& plan = a.value["plan"];
  EXPECT_EQ(plan["status"], "prepared") << plan["conflicts"].dump();
  EXPECT_EQ(plan["sourceChangesetIds"], OJson::array({source.id}));
  const std::string summary =
      "Integrated result of 1 task(s): 1 file(s), 0 Studio script(s), 0 GUI change(s) \u00b7 protected features "
      "affected: Combat";
  EXPECT_EQ(plan["summary"], summary);
  ASSERT_EQ(a.value["changesets"].size(), 1u);
  const OJson& made = a.value["changesets"][0];
  EXPECT_EQ(made["summary"], summary + " \u2014 project files");
  EXPECT_EQ(made["status"], "proposed");
  EXPECT_EQ(made["agent"]["name"], "AI Team");
  EXPECT_EQ(made["agent"]["id"], "team");
  EXPECT_EQ(made["teamId"], team_id);
  EXPECT_TRUE(made["teamTaskId"].is_null());
  EXPECT_EQ(made["changes"][0]["path"], "src/Combat.luau");
  EXPECT_EQ(made["problems"], OJson::array({{{"severity", "warning"},
                                             {"path", nullptr},
                                             {"message", "Protected feature Combat affected via src/Combat.luau; "
                                                         "known tests: none"}}}));

  // The integration task, stored finished and waiting for approval.
  const Answer tasks = call("list_tasks", {{"projectId", project_id}});
  ASSERT_TRUE(tasks.ok) << tasks.value.dump();
  ASSERT_EQ(tasks.value.size(), 1u);
  EXPECT_EQ(tasks.value[0]["status"], "awaiting_approval");
  EXPECT_EQ(tasks.value[0]["changesetId"], made["id"]);
  EXPECT_EQ(tasks.value[0]["teamId"], team_id);
  EXPECT_EQ(tasks.value[0]["id"], made["taskId"]);

  // The merged change set is retired.
  auto retired = cs::HistoryStore(service().store()).get_changeset(source.id);
  ASSERT_TRUE(retired);
  EXPECT_EQ(retired->status, cs::ChangeSetStatus::Rejected);
  EXPECT_TRUE(retired->decided_at);

  OJson s = state();
  EXPECT_EQ(s["team"]["status"], "awaiting_approval");
  EXPECT_EQ(s["timeline"].back()["kind"], "merge_prepared");
  EXPECT_EQ(s["timeline"].back()["message"],
            "Integrated ChangeSet(s) ready for your review: " + made["id"].get<std::string>() + " (1 task(s))");
  EXPECT_EQ(s["integration"]["sourceChangesetIds"], OJson::array({made["id"]}));

  // Preparing again finds nothing left to merge.
  EXPECT_EQ(prepare().value["plan"]["conflicts"], OJson::array({"no task produced a change"}));

  const Answer applied = call("apply_changeset", {{"changesetId", made["id"]}, {"confirmDeletions", false}});
  ASSERT_TRUE(applied.ok) << applied.value.dump();
  EXPECT_TRUE(std::filesystem::exists(root / "src" / "Combat.luau"));
  s = state();
  EXPECT_EQ(s["team"]["status"], "completed");
  EXPECT_EQ(s["integratedChangesetIds"], OJson::array({made["id"]}));
  EXPECT_EQ(s["timeline"].back()["kind"], "integrated");
}

TEST_F(TeamIntegrationCommands, AnIntegrationChangeSetOfAnotherTeamIsIgnored) {
  done_task("Combat", {proposal("src/Combat.luau")});
  const Answer a = prepare();
  ASSERT_TRUE(a.ok) << a.value.dump();
  const std::string id = a.value["changesets"][0]["id"];
  // The team made anew: the old team's change set no longer counts.
  ASSERT_TRUE(call("create_team", {{"projectId", project_id}, {"name", "Crew"}, {"mode", "team"}}).ok);
  ASSERT_TRUE(service().teams().with_team(project_id, [](team::TeamCoordinator& c) -> zelvador::Result<void> {
    c.team.status = team::TeamStatus::AwaitingApproval;
    return {};
  }));
  ASSERT_TRUE(call("apply_changeset", {{"changesetId", id}, {"confirmDeletions", false}}).ok);
  const OJson s = state();
  EXPECT_EQ(s["team"]["status"], "awaiting_approval");
  EXPECT_EQ(s["integratedChangesetIds"], OJson::array());
}

TEST_F(TeamIntegrationCommands, ProtectedFeaturesLieBesideTheTeamFileAsAPrettyArray) {
  const Answer first =
      call("add_protected_feature", {{"projectId", project_id}, {"input", {{"name", "Combat"}, {"scripts", {" A "}}}}});
  ASSERT_TRUE(first.ok) << first.value.dump();
  const Answer second = call("add_protected_feature", {{"projectId", project_id}, {"input", Json::array({"COMBAT"})}});
  ASSERT_TRUE(second.ok) << second.value.dump();
  ASSERT_EQ(second.value.size(), 1u);
  EXPECT_EQ(second.value[0]["name"], "COMBAT");
  const auto teams = data_dir() / "teams";
  EXPECT_TRUE(std::filesystem::exists(teams / (project_id + ".json")));
  const auto text = zelvador::util::read_file(teams / (project_id + ".protected.json"));
  ASSERT_TRUE(text);
  const OJson& f = second.value[0];
  EXPECT_EQ(*text, "[\n  {\n    \"id\": \"" + f["id"].get<std::string>() + "\",\n    \"projectId\": \"" + project_id +
                       "\",\n    \"name\": \"COMBAT\",\n    \"scripts\": [],\n    \"contracts\": [],\n    "
                       "\"knownTests\": [],\n    \"createdAt\": \"" +
                       f["createdAt"].get<std::string>() + "\"\n  }\n]");
  EXPECT_EQ(error_of("add_protected_feature", {{"projectId", project_id}, {"input", {{"name", " \t"}}}}),
            R"({"kind":"invalid","message":"a protected feature needs a name"})");
  EXPECT_EQ(error_of("add_protected_feature", {{"projectId", "nope"}, {"input", {{"name", "Combat"}}}}),
            R"({"kind":"not_found","message":"not found: project nope"})");
}

}  // namespace
}  // namespace quorvane::test
