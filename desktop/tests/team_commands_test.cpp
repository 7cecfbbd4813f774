// The AI team's commands through the dispatcher: create, read and delete a
// project's team, and the role list; the coordinator's commands are not in
// this build yet.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "command_fixture.hpp"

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

TEST_F(TeamCommandTest, TeamRolesListsTheEighteenRolesAndTheRestIsNotBuilt) {
  Answer roles = call("team_roles");
  ASSERT_TRUE(roles.ok);
  EXPECT_EQ(roles.value.dump(),
            R"(["lead","architecture","gameplay","ui","integration","qa","research","general","ui_designer",)"
            R"("ui_implementer","visual_critic","asset3d_designer","blender_implementer","asset_visual_critic",)"
            R"("material_designer","rigging_agent","animation_agent","asset_qa"])");
  EXPECT_EQ(error_of("team_tick", {{"projectId", project_id}}),
            R"({"kind":"invalid","message":"This part of Quorvane is not available in this build yet."})");
}

}  // namespace
}  // namespace quorvane::test
