// The system library commands through the real dispatcher on a fresh data
// folder: the catalogue, saving, versions, forks and promotion as the UI
// receives them.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "command_fixture.hpp"
#include "support/fake_studio_plugin.hpp"
#include "library/library.hpp"
#include "testlab/testlab.hpp"

namespace quorvane::test {
namespace {

namespace library = zelvador::library;
namespace testlab = zelvador::testlab;

Json system_json(const std::string& id, const std::string& status) {
  library::ReusableSystem s;
  s.id = id;
  s.name = "Bag";
  s.engine = "roblox_studio";
  s.system_type = library::SystemType::Inventory;
  s.status = status == "validated" ? library::SystemStatus::Validated : library::SystemStatus::Draft;
  s.created_at = "2025-06-01T08:00:00.000Z";
  s.updated_at = s.created_at;
  return Json::parse(zelvador::codec::write_json(s));
}

struct LibraryCommands : CommandTest {
  void SetUp() override { open(); }
  std::string refusal(const std::string& name, Json args) {
    const Answer a = call(name, std::move(args));
    EXPECT_FALSE(a.ok);
    return a.value.dump();
  }
};

TEST_F(LibraryCommands, CatalogueAndSaveAnswerAsTheUiExpects) {
  const Answer empty = call("system_library", {{"query", Json::object()}});
  ASSERT_TRUE(empty.ok) << empty.value.dump();
  EXPECT_EQ(empty.value.dump(), R"({"systems":[],"categories":[],"total":0,"validated":0})");

  const auto args_error = [](const std::string& command, const std::string& key, const std::string& reason) {
    return Json("invalid args `" + key + "` for command `" + command + "`: " + reason).dump();
  };
  EXPECT_EQ(refusal("system_library", {{"query", {{"text", nullptr}}}}),
            args_error("system_library", "query", "invalid type: null, expected a string"));
  EXPECT_EQ(error_of("save_reusable_system", {{"system", system_json("n", "validated")}}),
            R"({"kind":"invalid","message":"a system becomes validated by passing its scenarios, not by being set to validated"})");
  Json no_favorite = system_json("n", "draft");
  no_favorite.erase("favorite");
  EXPECT_NE(refusal("save_reusable_system", {{"system", no_favorite}}).find("missing field `favorite`"),
            std::string::npos);
  // The record's first 24 fields in declaration order.
  Json short_array = Json::array();
  const auto ordered = nlohmann::ordered_json::parse(
      zelvador::codec::write_json(*zelvador::codec::read_value<library::ReusableSystem>(system_json("n", "draft"))));
  for (const auto& [key, value] : ordered.items())
    if (short_array.size() < 24) short_array.push_back(Json::parse(value.dump()));
  EXPECT_EQ(refusal("save_reusable_system", {{"system", short_array}}),
            args_error("save_reusable_system", "system",
                       "invalid length 24, expected struct ReusableSystem with 25 elements"));

  ASSERT_TRUE(call("save_reusable_system", {{"system", system_json("s1", "draft")}}).ok);
  const Answer favourite = call("set_system_favorite", {{"id", "s1"}, {"favorite", true}});
  ASSERT_TRUE(favourite.ok) << favourite.value.dump();
  EXPECT_EQ(favourite.value["favorite"], true);
  const Answer listed = call("system_library", {{"query", {{"text", "BAG"}}}});
  EXPECT_EQ(listed.value["systems"].size(), 1u);
  EXPECT_EQ(listed.value["categories"].dump(), R"([["Gameplay",1]])");
  EXPECT_EQ(call("reusable_system", {{"id", "s1"}}).value["name"], "Bag");
  EXPECT_TRUE(call("reusable_system", {{"id", "zz"}}).value.is_null());
  EXPECT_TRUE(call("delete_reusable_system", {{"id", "zz"}}).value.is_null());
  ASSERT_TRUE(call("delete_reusable_system", {{"id", "s1"}}).ok);
  EXPECT_EQ(call("system_library", {{"query", Json::array()}}).value["total"], 0);
}

TEST_F(LibraryCommands, VersionsForksAndDeprecation) {
  ASSERT_TRUE(call("save_reusable_system", {{"system", system_json("s1", "draft")}}).ok);
  EXPECT_EQ(error_of("fork_system", {{"id", "s1"}, {"newName", " "}}),
            R"({"kind":"invalid","message":"a fork needs a name"})");
  EXPECT_EQ(error_of("fork_system", {{"id", "zz"}, {"newName", "x"}}),
            R"({"kind":"not_found","message":"not found: that system is not in your library"})");
  const Answer fork = call("fork_system", {{"id", "s1"}, {"newName", "Bag 2"}});
  ASSERT_TRUE(fork.ok) << fork.value.dump();
  EXPECT_EQ(fork.value["forkedFrom"], "s1");
  EXPECT_EQ(fork.value["status"], "draft");
  EXPECT_TRUE(call("system_update", {{"id", "s1"}}).value.is_null());
  const Answer deprecated = call("deprecate_system", {{"id", "s1"}, {"supersededBy", nullptr}});
  ASSERT_TRUE(deprecated.ok) << deprecated.value.dump();
  EXPECT_EQ(deprecated.value["status"], "deprecated");
  EXPECT_TRUE(deprecated.value["supersededBy"].is_null());
}

TEST_F(LibraryCommands, PromotionOfATestedFeature) {
  const std::string project = create_roblox_project("Meadow");
  auto& store = service().store();
  const auto feature = [&](const std::string& id, const std::string& name, testlab::FeatureType type,
                           testlab::ValidationState state) {
    testlab::FeatureSpec f;
    f.id = id;
    f.project_id = project;
    f.name = name;
    f.feature_type = type;
    f.state = state;
    f.affected_scripts = {"ServerScriptService/Shop.server.lua"};
    f.contracts = {"ShopRemote"};
    f.created_at = "2025-06-01T08:00:00.000Z";
    f.updated_at = f.created_at;
    ASSERT_TRUE(testlab::upsert_feature(store, f));
  };
  feature("f1", "Sprint", testlab::FeatureType::Movement, testlab::ValidationState::Fail);
  feature("f2", "Coins", testlab::FeatureType::Economy, testlab::ValidationState::Pass);
  int n = 0;
  for (auto status : {testlab::ScenarioStatus::Pass, testlab::ScenarioStatus::Skipped, testlab::ScenarioStatus::NotRun}) {
    testlab::TestScenario s;
    s.id = "s" + std::to_string(++n);
    s.feature_id = "f2";
    s.title = "Case " + std::to_string(n);
    s.status = status;
    s.created_at = "2025-06-01T08:00:0" + std::to_string(n) + ".000Z";
    ASSERT_TRUE(testlab::upsert_test_scenario(store, project, s));
  }

  EXPECT_EQ(error_of("draft_promotion", {{"featureId", "f1"}}),
            R"({"kind":"invalid","message":"Sprint is failing — only a feature whose scenarios have passed is worth keeping"})");
  EXPECT_EQ(error_of("promote_feature", {{"featureId", "f1"}, {"input", {{"name", "Sprint"}}}}),
            R"({"kind":"invalid","message":"Sprint is failing now — it is not something to keep"})");
  const Answer draft = call("draft_promotion", {{"featureId", "f2"}});
  ASSERT_TRUE(draft.ok) << draft.value.dump();
  EXPECT_EQ(draft.value["input"]["systemType"], "shop");
  EXPECT_EQ(draft.value["input"]["recipe"]["authority"], "Server");
  EXPECT_EQ(draft.value["input"]["capabilities"].dump(),
            R"(["server_authoritative","networked","validated_in_source_project"])");
  EXPECT_EQ(draft.value["input"]["validation"]["items"].size(), 3u);
  EXPECT_NE(draft.value["rationale"].get<std::string>().find("passed 1 scenario(s)"), std::string::npos);

  const Answer promoted = call("promote_feature", {{"featureId", "f2"}, {"input", draft.value["input"]}});
  ASSERT_TRUE(promoted.ok) << promoted.value.dump();
  EXPECT_EQ(promoted.value["version"], 1);
  EXPECT_EQ(promoted.value["status"], "draft");
  EXPECT_EQ(promoted.value["engine"], "roblox_studio");
  EXPECT_EQ(refusal("promote_feature", {{"featureId", "f2"}, {"input", Json::array()}}),
            Json("invalid args `input` for command `promote_feature`: invalid length 0, expected struct "
                 "ReusableSystemInput with 13 elements")
                .dump());
}

TEST_F(LibraryCommands, IntegrationStoresAllOrNothingAndValidatesOncePassed) {
  const std::string meadow = create_roblox_project("Meadow");
  const std::string other = create_roblox_project("Other");
  auto& store = service().store();
  for (const auto& [id, project] : {std::pair{"f1", meadow}, std::pair{"f2", other}}) {
    testlab::FeatureSpec f;
    f.id = id;
    f.project_id = project;
    f.name = "Pickup";
    f.created_at = "2025-06-01T08:00:00.000Z";
    f.updated_at = f.created_at;
    ASSERT_TRUE(testlab::upsert_feature(store, f));
  }
  Json bag = system_json("bag", "draft");
  bag["validation"]["items"] = Json::parse(
      R"([{"title":"Picks up","expected":"held","critical":false},{"title":"Stacks","expected":"one slot","critical":true},
          {"title":"Drops","expected":"falls","critical":false}])");
  ASSERT_TRUE(call("save_reusable_system", {{"system", bag}}).ok);

  EXPECT_EQ(error_of("integrate_system", {{"projectId", meadow}, {"systemId", "bag"}, {"featureId", "f2"}}),
            R"({"kind":"not_found","message":"not found: that feature does not exist"})");
  const Answer made = call("integrate_system", {{"projectId", meadow}, {"systemId", "bag"}, {"featureId", "f1"}});
  ASSERT_TRUE(made.ok) << made.value.dump();
  ASSERT_EQ(made.value.size(), 3u);
  EXPECT_EQ(made.value[0]["title"], "Bag — Picks up");
  EXPECT_EQ(made.value[1]["priority"], "critical");
  EXPECT_EQ(made.value[2]["priority"], "normal");
  EXPECT_EQ(call("reusable_system", {{"id", "bag"}}).value["usageCount"], 1);
  const Answer listed = call("project_systems", {{"projectId", meadow}});
  EXPECT_EQ(listed.value[0]["state"], "integrated_unvalidated");
  EXPECT_TRUE(listed.value[0]["update"].is_null());

  auto stored = testlab::list_test_scenarios(store, meadow);
  ASSERT_TRUE(stored);
  for (auto s : *stored) {
    s.status = testlab::ScenarioStatus::Pass;
    ASSERT_TRUE(testlab::upsert_test_scenario(store, meadow, s));
  }
  EXPECT_EQ(call("project_systems", {{"projectId", meadow}}).value[0]["state"], "validated");
  EXPECT_EQ(call("reusable_system", {{"id", "bag"}}).value["status"], "validated");
  const Answer package = call("system_package", {{"projectId", meadow}, {"systemId", "bag"}});
  ASSERT_TRUE(package.ok) << package.value.dump();
  EXPECT_EQ(package.value["validationTitles"].dump(), R"(["Picks up","Stacks","Drops"])");
  EXPECT_EQ(call("contract_library").value.dump(), R"({"entries":[]})");
  const Answer lesson =
      call("remember_adaptation", {{"projectId", meadow}, {"systemId", "bag"}, {"lesson", "Rename the remote first."}});
  ASSERT_TRUE(lesson.ok) << lesson.value.dump();
  EXPECT_EQ(lesson.value["title"], "Adapting Bag");
  EXPECT_EQ(lesson.value["category"], "architecture_pattern");
  EXPECT_EQ(lesson.value["tags"].dump(), R"(["reuse","inventory"])");
  EXPECT_EQ(lesson.value["sourceReference"], "bag");

  // Without Studio serving this project only the features count.
  EXPECT_TRUE(call("duplicate_warning", {{"projectId", meadow}, {"need", "inventory"}}).value.is_null());
  const Answer metrics = call("reuse_metrics", {{"projectId", meadow}});
  EXPECT_EQ(metrics.value["systemsReused"], 1);
  EXPECT_EQ(metrics.value["totalIntegrations"], 1);
  EXPECT_NE(refusal("duplicate_warning", {{"projectId", meadow}, {"need", "Inventory"}}).find("unknown variant"),
            std::string::npos);
}

// The place Studio has open counts only while it is this project's.
struct LibraryPlace : CommandTest {
  std::uint16_t base = zelvador::test::free_port_range();
  zelvador::test::ScopedEnv env;
  void SetUp() override {
    ASSERT_NE(base, 0);
    env.set("QUORVANE_BRIDGE_PORT", std::to_string(base));
    open();
  }
};

TEST_F(LibraryPlace, DuplicateWarningReadsOnlyThisProjectsPlace) {
  const std::string obby = create_roblox_project("Obby");
  const std::string arena = create_roblox_project("Arena");
  const Answer started = call("start_roblox_bridge", {{"projectId", obby}});
  ASSERT_TRUE(started.ok) << started.value.dump();
  zelvador::test::FakeStudioPlugin plugin(base);
  ASSERT_EQ(plugin.handshake(started.value["pairingToken"].get<std::string>(),
                             {{"placeName", "Obby Place"}, {"pluginVersion", "0.22.0"}, {"projectMarker", obby}})
                .status,
            200);
  Json items = Json::array();
  for (const char* path : {"ServerScriptService.Services.InventoryService", "ServerScriptService.Inventory"})
    items.push_back({{"name", std::string(path).substr(std::string(path).rfind('.') + 1)},
                     {"className", "Script"},
                     {"path", path}});
  ASSERT_EQ(plugin.selection({{"items", items}}).status, 200);

  const Answer own = call("duplicate_warning", {{"projectId", obby}, {"need", "inventory"}});
  ASSERT_TRUE(own.ok) << own.value.dump();
  EXPECT_EQ(own.value["found"].dump(), R"(["ServerScriptService.Services.InventoryService"])");
  EXPECT_EQ(own.value["isCore"], true);
  EXPECT_EQ(own.value["message"],
            "This project already appears to have inventory: ServerScriptService.Services.InventoryService.");
  EXPECT_TRUE(call("duplicate_warning", {{"projectId", arena}, {"need", "inventory"}}).value.is_null());
}

}  // namespace
}  // namespace quorvane::test
