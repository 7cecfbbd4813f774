// The Doctor commands through the dispatcher, on a project made by the
// project commands.
#include <gtest/gtest.h>

#include "command_fixture.hpp"

namespace quorvane {
namespace {

struct DoctorCommands : test::CommandTest {
  std::string project_id;

  void SetUp() override {
    open();
    const Answer a = call("create_project", {{"input", {{"name", "Arena"},
                                                         {"rootPath", (dir.path() / "arena").string()},
                                                         {"engine", "roblox_studio"},
                                                         {"target", "pc"}}}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    project_id = a.value["id"];
  }
};

TEST_F(DoctorCommands, RulesListTheCatalogueInOrder) {
  const Answer a = call("doctor_rules", {{"projectId", project_id}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value.size(), 29u);
  EXPECT_EQ(a.value[0].dump(),
            R"({"id":"ROBLOX_REMOTE_001","category":"security","severityDefault":"error",)"
            R"("description":"A server remote handler uses a client-supplied value with no visible validation.",)"
            R"("whyItMatters":"Clients are not trusted. A value that arrives from a client and is used directly can )"
            R"(be replaced with any other value.","version":1,"needsSource":true,"suppressed":false})");
  EXPECT_EQ(a.value[28]["id"], "QUORVANE_CTX_003");
  int needs_source = 0;
  for (const auto& r : a.value) needs_source += r["needsSource"].get<bool>() ? 1 : 0;
  EXPECT_EQ(needs_source, 15);
}

TEST_F(DoctorCommands, QuickScanOfAFreshProject) {
  const Answer a = call("doctor_scan", {{"projectId", project_id}, {"mode", "quick"}, {"categories", Json::array()}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::vector<std::string> keys;
  for (auto it = a.value.begin(); it != a.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"health", "findings", "remotes", "suppressions"}));
  EXPECT_EQ(a.value["health"]["state"], "incomplete_analysis");
  EXPECT_EQ(a.value["health"]["mode"], "quick");
  EXPECT_EQ(a.value["health"]["coverageGaps"].dump(),
            R"(["Quick scan: 15 rules that need script source did not run. Run a Full scan to include them.",)"
            R"("No GUI snapshot, so UI and mobile layout rules did not run.",)"
            R"("No Asset Bank records for this project, so asset budget rules did not run."])");
  EXPECT_EQ(a.value["findings"].dump(), "[]");
  EXPECT_EQ(a.value["remotes"].dump(), R"({"sites":[],"declared":[],"unresolved":[]})");

  const Answer full = call("doctor_scan", {{"projectId", project_id}, {"mode", "full"}, {"categories", Json::array()}});
  ASSERT_TRUE(full.ok);
  EXPECT_EQ(full.value["health"]["coverageGaps"][0],
            "No script source was available, so security, performance and data rules did not run.");
  const Answer listed = call("doctor_findings", {{"projectId", project_id}});
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.value.dump(), "[]");
}

TEST_F(DoctorCommands, RefusesUnknownProjectsModesAndCategories) {
  EXPECT_EQ(error_of("doctor_scan", {{"projectId", "nope"}, {"mode", "quick"}, {"categories", Json::array()}}),
            R"({"kind":"not_found","message":"not found: project nope"})");
  const std::string mode =
      error_of("doctor_scan", {{"projectId", project_id}, {"mode", "slow"}, {"categories", Json::array()}});
  EXPECT_NE(mode.find("unknown variant `slow`"), std::string::npos) << mode;
  const std::string category =
      error_of("doctor_scan", {{"projectId", project_id}, {"mode", "full"}, {"categories", {"gameplay"}}});
  EXPECT_NE(category.find("unknown variant `gameplay`"), std::string::npos) << category;
}

}  // namespace
}  // namespace quorvane
