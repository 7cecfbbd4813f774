// The system library commands through the real dispatcher and through
// `quorvane invoke` on a fresh data folder: the catalogue, saving, versions,
// forks, promotion, integration, advice and the foundation of a new game as
// the UI receives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <utility>

#include "command_fixture.hpp"
#include "process.hpp"
#include "support/fake_studio_plugin.hpp"
#include "library/library.hpp"
#include "plan/plan.hpp"
#include "testlab/testlab.hpp"

namespace quorvane::test {
namespace {

namespace library = zelvador::library;
namespace testlab = zelvador::testlab;

// Sends library commands to the dispatcher and compares the replies, often as exact text, so a
// changed word, field or error shape fails here. Records start from system_json and are then
// altered as JSON, or go straight into the store where a command would refuse them. The central
// path saves a system, integrates it into a project's feature, and records each step of the
// resulting scenarios, which is what turns it validated. Further fixtures add a generated game
// plan, or a fake Studio plugin paired with one project; one test repeats the basic answers
// through the program itself.
Json system_json(const std::string& id, const std::string& status) {
  library::ReusableSystem s;
  s.id = id;
  s.name = "Bag";
  s.engine = "roblox_studio";
  s.system_type = library::SystemType::Inventory;
  // Any text other than "validated" gives a draft.
  s.status = status == "validated" ? library::SystemStatus::Validated : library::SystemStatus::Draft;
  s.created_at = "2025-06-01T08:00:00.000Z";
  s.updated_at = s.created_at;
  // Going through the library's own codec yields a record with the fields it writes, so a test can
  // erase one or reorder them and know that nothing else is wrong.
  return Json::parse(zelvador::codec::write_json(s));
}

struct LibraryCommands : CommandTest {
  void SetUp() override { open(); }
  // Returns the dumped value of a call that must fail. Argument errors are bare JSON strings, so
  // the text includes the quotes; errors from the commands themselves are objects with `kind` and
  // `message`.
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
    // Wrapped in Json and dumped so that quotes and escapes match what refusal returns.
    return Json("invalid args `" + key + "` for command `" + command + "`: " + reason).dump();
  };
  // Leaving `text` out is fine, as the empty query above shows, but an explicit null is not the
  // same as leaving it out.
  EXPECT_EQ(refusal("system_library", {{"query", {{"text", nullptr}}}}),
            args_error("system_library", "query", "invalid type: null, expected a string"));
  // Saving cannot be a shortcut to validated; the integration test below shows the way that leads
  // there.
  EXPECT_EQ(error_of("save_reusable_system", {{"system", system_json("n", "validated")}}),
            R"({"kind":"invalid","message":"a system becomes validated by passing its scenarios, not by being set to validated"})");
  Json no_favorite = system_json("n", "draft");
  no_favorite.erase("favorite");
  EXPECT_NE(refusal("save_reusable_system", {{"system", no_favorite}}).find("missing field `favorite`"),
            std::string::npos);
  // The record's first 24 fields in declaration order.
  Json short_array = Json::array();
  // A record may also arrive as an array of its fields by position, so their order matters here.
  // ordered_json keeps the order in which the codec wrote them, where nlohmann::json would sort
  // the keys.
  const auto ordered = nlohmann::ordered_json::parse(
      zelvador::codec::write_json(*zelvador::codec::read_value<library::ReusableSystem>(system_json("n", "draft"))));
  // Stops at 24 of the 25 fields, one short of a full record. Each value is dumped and parsed
  // again to move it from ordered_json to Json.
  for (const auto& [key, value] : ordered.items())
    if (short_array.size() < 24) short_array.push_back(Json::parse(value.dump()));
  EXPECT_EQ(refusal("save_reusable_system", {{"system", short_array}}),
            args_error("save_reusable_system", "system",
                       "invalid length 24, expected struct ReusableSystem with 25 elements"));

  ASSERT_TRUE(call("save_reusable_system", {{"system", system_json("s1", "draft")}}).ok);
  const Answer favourite = call("set_system_favorite", {{"id", "s1"}, {"favorite", true}});
  ASSERT_TRUE(favourite.ok) << favourite.value.dump();
  EXPECT_EQ(favourite.value["favorite"], true);
  // The search ignores case: "BAG" finds the system named "Bag".
  const Answer listed = call("system_library", {{"query", {{"text", "BAG"}}}});
  EXPECT_EQ(listed.value["systems"].size(), 1u);
  // Each category is a pair of name and count; an inventory system counts under Gameplay.
  EXPECT_EQ(listed.value["categories"].dump(), R"([["Gameplay",1]])");
  EXPECT_EQ(call("reusable_system", {{"id", "s1"}}).value["name"], "Bag");
  // An id that is not in the library is no error here: looking it up answers null, and so does
  // deleting it.
  EXPECT_TRUE(call("reusable_system", {{"id", "zz"}}).value.is_null());
  EXPECT_TRUE(call("delete_reusable_system", {{"id", "zz"}}).value.is_null());
  ASSERT_TRUE(call("delete_reusable_system", {{"id", "s1"}}).ok);
  // An empty array is accepted as a query without filters, and the total shows that the deletion
  // took effect.
  EXPECT_EQ(call("system_library", {{"query", Json::array()}}).value["total"], 0);
}

TEST_F(LibraryCommands, VersionsForksAndDeprecation) {
  ASSERT_TRUE(call("save_reusable_system", {{"system", system_json("s1", "draft")}}).ok);
  // A name made of blanks counts as no name.
  EXPECT_EQ(error_of("fork_system", {{"id", "s1"}, {"newName", " "}}),
            R"({"kind":"invalid","message":"a fork needs a name"})");
  EXPECT_EQ(error_of("fork_system", {{"id", "zz"}, {"newName", "x"}}),
            R"({"kind":"not_found","message":"not found: that system is not in your library"})");
  const Answer fork = call("fork_system", {{"id", "s1"}, {"newName", "Bag 2"}});
  ASSERT_TRUE(fork.ok) << fork.value.dump();
  // The fork remembers the system it came from and starts as a draft.
  EXPECT_EQ(fork.value["forkedFrom"], "s1");
  EXPECT_EQ(fork.value["status"], "draft");
  EXPECT_TRUE(call("system_update", {{"id", "s1"}}).value.is_null());
  // A successor is optional: with null the system is still deprecated, and the reply keeps the
  // field as null.
  const Answer deprecated = call("deprecate_system", {{"id", "s1"}, {"supersededBy", nullptr}});
  ASSERT_TRUE(deprecated.ok) << deprecated.value.dump();
  EXPECT_EQ(deprecated.value["status"], "deprecated");
  EXPECT_TRUE(deprecated.value["supersededBy"].is_null());
}

TEST_F(LibraryCommands, PromotionOfATestedFeature) {
  const std::string project = create_roblox_project("Meadow");
  auto& store = service().store();
  // Stores a feature directly with the state the test needs, without running a session to reach
  // it. The ASSERT inside ends the lambda only, not the test.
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
  // One scenario passed, one skipped and one not run: the draft has to carry all three as
  // validation items and yet claim only one pass.
  for (auto status : {testlab::ScenarioStatus::Pass, testlab::ScenarioStatus::Skipped, testlab::ScenarioStatus::NotRun}) {
    testlab::TestScenario s;
    s.id = "s" + std::to_string(++n);
    s.feature_id = "f2";
    s.title = "Case " + std::to_string(n);
    s.status = status;
    // The counter gives each scenario its own second, 08:00:01 to 08:00:03, so their creation
    // times differ.
    s.created_at = "2025-06-01T08:00:0" + std::to_string(n) + ".000Z";
    ASSERT_TRUE(testlab::upsert_test_scenario(store, project, s));
  }

  // Drafting and promoting each refuse a failing feature, with different messages. The second
  // check matters because promote_feature can be called without a draft.
  EXPECT_EQ(error_of("draft_promotion", {{"featureId", "f1"}}),
            R"({"kind":"invalid","message":"Sprint is failing — only a feature whose scenarios have passed is worth keeping"})");
  EXPECT_EQ(error_of("promote_feature", {{"featureId", "f1"}, {"input", {{"name", "Sprint"}}}}),
            R"({"kind":"invalid","message":"Sprint is failing now — it is not something to keep"})");
  const Answer draft = call("draft_promotion", {{"featureId", "f2"}});
  ASSERT_TRUE(draft.ok) << draft.value.dump();
  // The draft derives its proposal from the feature: one of type Economy comes back as a shop.
  EXPECT_EQ(draft.value["input"]["systemType"], "shop");
  EXPECT_EQ(draft.value["input"]["recipe"]["authority"], "Server");
  EXPECT_EQ(draft.value["input"]["capabilities"].dump(),
            R"(["server_authoritative","networked","validated_in_source_project"])");
  EXPECT_EQ(draft.value["input"]["validation"]["items"].size(), 3u);
  EXPECT_NE(draft.value["rationale"].get<std::string>().find("passed 1 scenario(s)"), std::string::npos);

  // The drafted input goes back unchanged, so what draft_promotion answers must be accepted as it
  // is by promote_feature.
  const Answer promoted = call("promote_feature", {{"featureId", "f2"}, {"input", draft.value["input"]}});
  ASSERT_TRUE(promoted.ok) << promoted.value.dump();
  EXPECT_EQ(promoted.value["version"], 1);
  // Passing in the source project does not make the new system validated; it enters the library as
  // a draft.
  EXPECT_EQ(promoted.value["status"], "draft");
  EXPECT_EQ(promoted.value["engine"], "roblox_studio");
  // An empty array is read as a record by position, and its length is refused while the arguments
  // are decoded.
  EXPECT_EQ(refusal("promote_feature", {{"featureId", "f2"}, {"input", Json::array()}}),
            Json("invalid args `input` for command `promote_feature`: invalid length 0, expected struct "
                 "ReusableSystemInput with 13 elements")
                .dump());
}

TEST_F(LibraryCommands, IntegrationStoresAllOrNothingAndValidatesOncePassed) {
  const std::string meadow = create_roblox_project("Meadow");
  const std::string other = create_roblox_project("Other");
  auto& store = service().store();
  // Two features with the same name, one in each project, so that only the project tells them
  // apart.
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
  bag["recipe"]["responsibilities"] = {"Holds what the player picks up"};
  // Each item becomes one scenario when the system is integrated; the critical one sits in the
  // middle so that a priority given to the wrong scenario shows.
  bag["validation"]["items"] = Json::parse(
      R"([{"title":"Picks up","expected":"held","critical":false},{"title":"Stacks","expected":"one slot","critical":true},
          {"title":"Drops","expected":"falls","critical":false}])");
  ASSERT_TRUE(call("save_reusable_system", {{"system", bag}}).ok);

  // f2 exists, but in the other project, so for this one it is answered as not existing.
  EXPECT_EQ(error_of("integrate_system", {{"projectId", meadow}, {"systemId", "bag"}, {"featureId", "f2"}}),
            R"({"kind":"not_found","message":"not found: that feature does not exist"})");
  const Answer made = call("integrate_system", {{"projectId", meadow}, {"systemId", "bag"}, {"featureId", "f1"}});
  ASSERT_TRUE(made.ok) << made.value.dump();
  ASSERT_EQ(made.value.size(), 3u);
  // The scenario title is the system's name joined to the item's title.
  EXPECT_EQ(made.value[0]["title"], "Bag — Picks up");
  EXPECT_EQ(made.value[1]["priority"], "critical");
  EXPECT_EQ(made.value[2]["priority"], "normal");
  // Integration counts as one use at once, before anything has been proven.
  EXPECT_EQ(call("reusable_system", {{"id", "bag"}}).value["usageCount"], 1);
  const Answer listed = call("project_systems", {{"projectId", meadow}});
  EXPECT_EQ(listed.value[0]["state"], "integrated_unvalidated");
  EXPECT_TRUE(listed.value[0]["update"].is_null());

  // The test lab's session passes every scenario: its end proves the system.
  Json ids = Json::array();
  // The session takes the scenario ids from the integration's reply, so it covers exactly what the
  // integration stored.
  for (const auto& scenario : made.value) ids.push_back(scenario["id"].get<std::string>());
  const Answer started =
      call("start_test_session", {{"projectId", meadow}, {"scenarioIds", ids}, {"changesetId", nullptr}});
  ASSERT_TRUE(started.ok) << started.value.dump();
  ASSERT_EQ(started.value["session"]["state"], "running") << started.value.dump();
  const std::string session_id = started.value["session"]["id"];
  // Declared outside the loops because the reply to the last recorded step carries the session's
  // final state.
  Answer last;
  for (const auto& scenario : made.value) {
    // Asked before each scenario, so the state is also seen after one and after two of the three
    // have passed: part of the proof is not enough.
    EXPECT_EQ(call("project_systems", {{"projectId", meadow}}).value[0]["state"], "integrated_unvalidated");
    for (const auto& step : scenario["steps"]) {
      last = call("record_test_step", {{"sessionId", session_id},
                                       {"stepId", step["id"].get<std::string>()},
                                       {"status", "pass"},
                                       {"observed", nullptr},
                                       {"notes", nullptr}});
      ASSERT_TRUE(last.ok) << last.value.dump();
    }
  }
  EXPECT_EQ(last.value["session"]["state"], "pass");
  // The last step updates two records: the system as it stands in this project, and the library's
  // own entry, which was saved as a draft.
  EXPECT_EQ(call("project_systems", {{"projectId", meadow}}).value[0]["state"], "validated");
  EXPECT_EQ(call("reusable_system", {{"id", "bag"}}).value["status"], "validated");
  const Answer advice = call("reuse_advice", {{"projectId", meadow}, {"need", "inventory"}});
  ASSERT_TRUE(advice.ok) << advice.value.dump();
  EXPECT_EQ(advice.value["headline"], "You already have this: Bag.");
  EXPECT_EQ(advice.value["suggestions"][0]["compatibility"]["result"], "compatible");
  const Answer package = call("system_package", {{"projectId", meadow}, {"systemId", "bag"}});
  ASSERT_TRUE(package.ok) << package.value.dump();
  // The package lists the titles as the system holds them, without the name that integration puts
  // in front.
  EXPECT_EQ(package.value["validationTitles"].dump(), R"(["Picks up","Stacks","Drops"])");
  EXPECT_EQ(call("contract_library").value.dump(), R"({"entries":[]})");
  const Answer lesson =
      call("remember_adaptation", {{"projectId", meadow}, {"systemId", "bag"}, {"lesson", "Rename the remote first."}});
  ASSERT_TRUE(lesson.ok) << lesson.value.dump();
  // The lesson is filed under the system: its name gives the title, its type one of the tags, and
  // its id the source reference.
  EXPECT_EQ(lesson.value["title"], "Adapting Bag");
  EXPECT_EQ(lesson.value["category"], "architecture_pattern");
  EXPECT_EQ(lesson.value["tags"].dump(), R"(["reuse","inventory"])");
  EXPECT_EQ(lesson.value["sourceReference"], "bag");

  // Without Studio serving this project only the features count.
  EXPECT_TRUE(call("duplicate_warning", {{"projectId", meadow}, {"need", "inventory"}}).value.is_null());
  const Answer metrics = call("reuse_metrics", {{"projectId", meadow}});
  // One system integrated once: the number of systems and the number of integrations agree here,
  // but they are separate counts.
  EXPECT_EQ(metrics.value["systemsReused"], 1);
  EXPECT_EQ(metrics.value["totalIntegrations"], 1);
  // Variant names are matched exactly: "inventory" is accepted above, "Inventory" is not. This
  // differs from the library's text search, which ignores case.
  EXPECT_NE(refusal("duplicate_warning", {{"projectId", meadow}, {"need", "Inventory"}}).find("unknown variant"),
            std::string::npos);
}

TEST_F(LibraryCommands, IntegratingAgainAddsScenariosAndARefusedItemStoresNothing) {
  const std::string meadow = create_roblox_project("Meadow");
  auto& store = service().store();
  testlab::FeatureSpec f;
  f.id = "f1";
  f.project_id = meadow;
  f.name = "Pickup";
  f.created_at = "2025-06-01T08:00:00.000Z";
  f.updated_at = f.created_at;
  ASSERT_TRUE(testlab::upsert_feature(store, f));
  Json bag = system_json("bag", "draft");
  // The faulty item comes last, its expected result a single blank. Storing items one by one would
  // already have kept two scenarios when it is reached.
  bag["validation"]["items"] = Json::parse(R"([{"title":"Picks up","expected":"held","critical":false},
      {"title":"Stacks","expected":"one slot","critical":true},{"title":"Drops","expected":" ","critical":false}])");
  ASSERT_TRUE(call("save_reusable_system", {{"system", bag}}).ok);
  const Json args = {{"projectId", meadow}, {"systemId", "bag"}, {"featureId", "f1"}};
  EXPECT_EQ(error_of("integrate_system", args),
            R"({"kind":"invalid","message":"step 'Drops' does not say what should happen, so it cannot pass or fail"})");
  // The refused call must leave no trace in any of three places: the scenarios, the project's
  // systems and the use count.
  EXPECT_TRUE(testlab::list_test_scenarios(store, meadow)->empty());
  EXPECT_TRUE(call("project_systems", {{"projectId", meadow}}).value.empty());
  EXPECT_EQ(call("reusable_system", {{"id", "bag"}}).value["usageCount"], 0);

  // Saving again under the same id replaces the record, so the same arguments now succeed.
  bag["validation"]["items"][2]["expected"] = "falls";
  ASSERT_TRUE(call("save_reusable_system", {{"system", bag}}).ok);
  ASSERT_TRUE(call("integrate_system", args).ok);
  // Kept for comparison with the record after the second integration.
  const auto first_time = library::list_project_systems(store, meadow);
  // The follow-up integrates the system again rather than just reporting on it: three new
  // scenarios join the first three, making six, and the use count goes from 1 to 2.
  const Answer again = call("integration_follow_up", args);
  ASSERT_TRUE(again.ok) << again.value.dump();
  EXPECT_EQ(again.value["scenarios"].size(), 3u);
  EXPECT_EQ(again.value["headline"], "Bag is in this project but not yet proven here. 3 scenario(s) to run.");
  EXPECT_EQ(again.value["doctorCategories"].dump(), R"(["architecture","security"])");
  EXPECT_EQ(testlab::list_test_scenarios(store, meadow)->size(), 6u);
  EXPECT_EQ(call("reusable_system", {{"id", "bag"}}).value["usageCount"], 2);
  ASSERT_EQ(library::list_project_systems(store, meadow)->size(), 1u);
  // The project still has one record for the system, equal to the one from the first time; a
  // repeat adds scenarios but no second entry.
  EXPECT_EQ(*library::list_project_systems(store, meadow), *first_time);

  // This system was saved without a recipe. The plan still answers, with a summary that says so
  // and a medium risk, instead of an error.
  const Answer plan = call("adaptation_plan", {{"projectId", meadow}, {"systemId", "bag"}, {"overrides", Json::array()}});
  ASSERT_TRUE(plan.ok) << plan.value.dump();
  EXPECT_EQ(plan.value["summary"], "This system has no recipe, so there is nothing to compare against the project.");
  EXPECT_EQ(plan.value["risk"], "medium");
  EXPECT_NE(refusal("adaptation_plan", {{"projectId", meadow}, {"systemId", "bag"}, {"overrides", {{{"key", "k"}}}}})
                .find("missing field `value`"),
            std::string::npos);
  // With no contracts to compare the answer is an empty list, while an unknown system is an error.
  EXPECT_EQ(call("reconcile_contracts", {{"projectId", meadow}, {"systemId", "bag"}}).value.dump(), "[]");
  EXPECT_EQ(error_of("reconcile_contracts", {{"projectId", meadow}, {"systemId", "zz"}}),
            R"({"kind":"not_found","message":"not found: that system is not in your library"})");
}

// The foundation of a game the planner itself planned.
struct LibraryFoundation : LibraryCommands {
  std::string project;
  void SetUp() override {
    // The base set-up comes first because it opens the service that create_roblox_project needs.
    LibraryCommands::SetUp();
    project = create_roblox_project("Dungeon");
  }
  Json plan_the_game() { return plan_game(project); }
  // Turns the idea into an intent and the intent into a stored plan, through the same two commands
  // in the same order as a user would. EXPECT is used because a fatal ASSERT cannot stand in a
  // function that returns a value.
  Json plan_game(const std::string& id) {
    const Json intent = call("preview_game_idea", {{"idea", "An rpg where you collect loot, fill your inventory and equip gear to fight monsters"},
                                                   {"targetPlatform", "pc"},
                                                   {"mode", "quick"}})
                            .value["intent"];
    const Answer made = call("generate_game_plan", {{"projectId", id}, {"intent", intent}});
    EXPECT_TRUE(made.ok) << made.value.dump();
    return made.value;
  }
};

TEST_F(LibraryFoundation, EmptyLibraryBuildsTheFirstPlayableAndDefersTheRest) {
  // The foundation is worked out from the stored game plan, so asking before there is one is
  // refused.
  EXPECT_EQ(error_of("bootstrap_plan", {{"projectId", project}}),
            R"({"kind":"not_found","message":"not found: this project has no game plan yet"})");
  const Json game = plan_the_game();
  // Fatal because the starter checked further down, roblox_rpg, depends on the genre read from the
  // idea.
  ASSERT_EQ(game["intent"]["genre"], "rpg");
  const Json& first = game["firstPlayable"]["systems"];
  const Answer b = call("bootstrap_plan", {{"projectId", project}});
  ASSERT_TRUE(b.ok) << b.value.dump();
  std::size_t to_build = 0;
  // What to expect is derived from the plan itself: a kind listed in the first playable must be
  // built, any other is deferred. The test thus holds if the planner picks other systems.
  for (const auto& item : b.value["plan"]["items"]) {
    bool needed = false;
    for (const auto& k : first) needed = needed || k.get<std::string>() == item["kind"].get<std::string>();
    std::string label = item["label"];
    // The reasons use the label in lower case. The parameter is unsigned char because std::tolower
    // is undefined for negative values.
    std::ranges::transform(label, label.begin(), [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_EQ(item["disposition"], needed ? "create_new" : "defer") << item.dump();
    EXPECT_EQ(item["reason"], needed ? "Nothing in your library does " + label + "."
                                     : "The first playable does not need " + label + " yet.");
    to_build += needed ? 1 : 0;
  }
  // Guards against an empty result: with nothing to build, the comparisons above would prove
  // little and the headline below would not fit.
  ASSERT_GT(to_build, 0u);
  EXPECT_EQ(b.value["plan"]["created"], to_build);
  EXPECT_EQ(b.value["plan"]["headline"],
            "Nothing in your library fits this game yet — " + std::to_string(to_build) + " system(s) to build.");
  EXPECT_EQ(b.value["starter"]["id"], "roblox_rpg");
  EXPECT_EQ(b.value["missingStructure"].size(), 6u);
  EXPECT_EQ(b.value["alreadyOrganised"], false);
  // Narrowed to the kinds the plan has: player data and saving map to saving.
  bool has_saving = false;
  bool has_ui = false;
  for (const auto& s : game["systems"]["systems"]) {
    has_saving = has_saving || s["kind"] == "saving";
    has_ui = has_ui || s["kind"] == "ui";
  }
  Json baseline = Json::array();
  // The order of these additions matters, since the two lists are compared as text.
  if (has_saving) baseline.insert(baseline.end(), {"player_data", "saving"});
  if (has_ui) baseline.push_back("ui_framework");
  EXPECT_EQ(b.value["starter"]["baselineSystems"].dump(), baseline.dump());
}

TEST_F(LibraryFoundation, AValidatedSystemIsReusedAndTheUserMayOverride) {
  const Json game = plan_the_game();
  Json kind;
  // Takes the first system as a fallback and replaces it once inventory turns up. If inventory is
  // absent, the check below then fails and prints the whole first playable.
  for (const auto& k : game["firstPlayable"]["systems"])
    if (k == "inventory" || kind.is_null()) kind = k;
  ASSERT_EQ(kind, "inventory") << game["firstPlayable"].dump();
  // Written straight to the store, since save_reusable_system refuses a record that is already
  // validated.
  library::ReusableSystem bag = *zelvador::codec::read_value<library::ReusableSystem>(system_json("bag", "validated"));
  bag.recipe.responsibilities = {"Holds what the player carries"};
  bag.recipe.authority = "Server";
  bag.capabilities = {"server_authoritative"};
  ASSERT_TRUE(library::upsert_reusable_system(service().store(), bag));

  const Answer b = call("bootstrap_plan", {{"projectId", project}});
  ASSERT_TRUE(b.ok) << b.value.dump();
  Json item;
  for (const auto& i : b.value["plan"]["items"])
    if (i["kind"] == "inventory") item = i;
  EXPECT_EQ(item["disposition"], "reuse") << item.dump();
  EXPECT_EQ(item["systemId"], "bag");
  const std::string reason = item["reason"];
  // Only the beginning and the end of the reason are fixed, leaving the wording between them free.
  EXPECT_TRUE(reason.starts_with("Bag is validated")) << reason;
  EXPECT_TRUE(reason.ends_with(". Nothing conflicts.")) << reason;
  EXPECT_EQ(b.value["plan"]["reused"], 1);

  // The override asks for a new build where the plan recommended reuse. The item then loses its
  // system id and is marked as overridden.
  const Answer o = call("override_bootstrap", {{"projectId", project}, {"kind", "inventory"}, {"disposition", "create_new"}});
  ASSERT_TRUE(o.ok) << o.value.dump();
  for (const auto& i : o.value["plan"]["items"])
    if (i["kind"] == "inventory") item = i;
  EXPECT_EQ(item["reason"], "You chose to build this rather than reuse.");
  EXPECT_TRUE(item["systemId"].is_null());
  EXPECT_EQ(item["overridden"], true);
  // The totals and the headline are worked out again after the override: the one reused system is
  // gone, so the plan reads as if the library had nothing to offer.
  EXPECT_EQ(o.value["plan"]["reused"], 0);
  EXPECT_TRUE(o.value["plan"]["headline"].get<std::string>().starts_with("Nothing in your library fits this game yet"));
  // Nothing is kept: the next plan is the recommendation again.
  EXPECT_EQ(call("bootstrap_plan", {{"projectId", project}}).value, b.value);
  // An override for "pets" changes nothing here: the answer equals the recommendation.
  EXPECT_EQ(call("override_bootstrap", {{"projectId", project}, {"kind", "pets"}, {"disposition", "defer"}}).value,
            b.value);
  EXPECT_NE(refusal("override_bootstrap", {{"projectId", project}, {"kind", "inventory"}, {"disposition", "later"}})
                .find("unknown variant"),
            std::string::npos);
}

// The commands' first answers through the program itself on an empty folder.
TEST(LibraryInvoke, FreshFolderAnswersAndRefusals) {
  zelvador::test::TempDir dir;
  const std::map<std::string, std::string> env{{"APPDATA", (dir.path() / "r").string()},
                                               {"LOCALAPPDATA", (dir.path() / "l").string()},
                                               {"QUORVANE_MULTI_INSTANCE", "1"}};
  // Pairs the exit status with the parsed output, so that one comparison covers both. A refusal
  // also has to print JSON, as parsing throws otherwise.
  const auto invoke = [&](const std::string& name, const Json& args) {
    const auto r = run_invoke(env, name, args.dump());
    return std::pair{r.status, Json::parse(r.out)};
  };
  EXPECT_EQ(invoke("system_library", {{"query", Json::object()}}),
            std::pair(0, Json::parse(R"({"systems":[],"categories":[],"total":0,"validated":0})")));
  EXPECT_EQ(invoke("system_library", {{"query", {{"text", nullptr}}}}),
            std::pair(1, Json("invalid args `query` for command `system_library`: invalid type: null, expected a string")));
  // A refusal by the command is an object with a message, whereas the argument errors around it
  // are plain strings; the program has to keep the two shapes apart as the dispatcher does.
  EXPECT_EQ(invoke("save_reusable_system", {{"system", system_json("n", "validated")}}).second["message"],
            "a system becomes validated by passing its scenarios, not by being set to validated");
  Json no_favorite = system_json("n", "draft");
  no_favorite.erase("favorite");
  const auto missing = invoke("save_reusable_system", {{"system", no_favorite}});
  EXPECT_EQ(missing.first, 1);
  EXPECT_NE(missing.second.get<std::string>().find("missing field `favorite`"), std::string::npos);
  Json short_array = Json::array();
  const auto ordered = nlohmann::ordered_json::parse(
      zelvador::codec::write_json(*zelvador::codec::read_value<library::ReusableSystem>(system_json("n", "draft"))));
  // The same array, one field short, as in the dispatcher's test: its refusal must read alike when
  // it has passed through the command line.
  for (const auto& [key, value] : ordered.items())
    if (short_array.size() < 24) short_array.push_back(Json::parse(value.dump()));
  EXPECT_EQ(invoke("save_reusable_system", {{"system", short_array}}).second,
            Json("invalid args `system` for command `save_reusable_system`: invalid length 24, expected struct "
                 "ReusableSystem with 25 elements"));
  EXPECT_EQ(invoke("bootstrap_plan", {{"projectId", "nope"}}).second["message"],
            "not found: this project has no game plan yet");
}

// The place Studio has open counts only while it is this project's.
struct LibraryPlace : CommandTest {
  // Declared before the plugin because members are initialised in declaration order and the plugin
  // takes this port. SetUp treats 0 as no free range found.
  std::uint16_t base = zelvador::test::free_port_range();
  zelvador::test::ScopedEnv env;
  void SetUp() override {
    ASSERT_NE(base, 0);
    // Set before the service opens, so that the bridge and the fake plugin meet on the same port.
    env.set("QUORVANE_BRIDGE_PORT", std::to_string(base));
    open();
  }
  // Studio opens the project's place, holding scripts at these paths.
  void open_place(const std::string& project, const std::vector<std::string>& paths) {
    // The bridge has to be started first, as its reply holds the pairing token for the handshake.
    // The project marker then says which project the open place belongs to.
    const Answer started = call("start_roblox_bridge", {{"projectId", project}});
    ASSERT_TRUE(started.ok) << started.value.dump();
    ASSERT_EQ(plugin.handshake(started.value["pairingToken"].get<std::string>(),
                               {{"placeName", "Place"}, {"pluginVersion", "0.22.0"}, {"projectMarker", project}})
                  .status,
              200);
    Json items = Json::array();
    for (const auto& path : paths)
      items.push_back({{"name", path.substr(path.rfind('.') + 1)}, {"className", "Script"}, {"path", path}});
    ASSERT_EQ(plugin.selection({{"items", items}}).status, 200);
  }
  zelvador::test::FakeStudioPlugin plugin{base};
};

TEST_F(LibraryPlace, DuplicateWarningReadsOnlyThisProjectsPlace) {
  const std::string obby = create_roblox_project("Obby");
  const std::string arena = create_roblox_project("Arena");
  // Two scripts with similar names, of which the warning lists just InventoryService; the one
  // called plain Inventory is not reported.
  open_place(obby, {"ServerScriptService.Services.InventoryService", "ServerScriptService.Inventory"});

  const Answer own = call("duplicate_warning", {{"projectId", obby}, {"need", "inventory"}});
  ASSERT_TRUE(own.ok) << own.value.dump();
  EXPECT_EQ(own.value["found"].dump(), R"(["ServerScriptService.Services.InventoryService"])");
  EXPECT_EQ(own.value["isCore"], true);
  EXPECT_EQ(own.value["message"],
            "This project already appears to have inventory: ServerScriptService.Services.InventoryService.");
  // The bridge is still paired with the first project, so the same question about the other one
  // must find nothing.
  EXPECT_TRUE(call("duplicate_warning", {{"projectId", arena}, {"need", "inventory"}}).value.is_null());
}

TEST_F(LibraryPlace, FoundationLooksOnlyAtThisProjectsPlace) {
  const std::string obby = create_roblox_project("Obby");
  const std::string arena = create_roblox_project("Arena");
  // Both projects get the same bare plan, written directly to the store, so that the open place is
  // what sets their answers apart.
  for (const auto& id : {obby, arena}) {
    zelvador::gameplan::GamePlan plan;
    plan.id = "plan-" + id;
    plan.project_id = id;
    plan.created_at = "2025-06-01T08:00:00.000Z";
    plan.updated_at = plan.created_at;
    ASSERT_TRUE(zelvador::gameplan::upsert_game_plan(service().store(), plan));
  }
  open_place(obby, {"ServerScriptService.Main", "StarterGui.Menu"});

  const Answer own = call("bootstrap_plan", {{"projectId", obby}});
  ASSERT_TRUE(own.ok) << own.value.dump();
  // The two scripts are enough for the place to count as organised, and the missing parts drop
  // from six to five.
  EXPECT_EQ(own.value["alreadyOrganised"], true);
  EXPECT_EQ(own.value["missingStructure"].size(), 5u);
  const Answer other = call("bootstrap_plan", {{"projectId", arena}});
  // The project without an open place gets the answer of an empty one, with all six parts missing.
  EXPECT_EQ(other.value["alreadyOrganised"], false);
  EXPECT_EQ(other.value["missingStructure"].size(), 6u);
}

}  // namespace
}  // namespace quorvane::test
