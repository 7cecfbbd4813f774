// The test lab commands through the real dispatcher: save_feature answers and
// stores the feature exactly as read, its argument refusals are plain
// strings, features and test_scenarios list the project's rows; features,
// plans and a test session without Studio from creation to a pass; and the
// overview of an empty project and of one with features.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "command_fixture.hpp"
#include "support/fake_studio_plugin.hpp"
#include "support/testlab_records.hpp"

namespace quorvane {
namespace {

namespace testlab = zelvador::testlab;
using zelvador::testlab_test::kSampleFeatureText;

struct TestLabCommands : test::CommandTest {
  std::string project_id;
  std::string other_id;

  void SetUp() override {
    open();
    project_id = service().projects().create({"Game", (dir.path() / "game").string()}).value().id;
    other_id = service().projects().create({"Other", (dir.path() / "other").string()}).value().id;
  }
  // The sample feature's text under this run's project, as the web UI sends it.
  std::string feature_text(const std::string& project, const std::string& id = "f1", const std::string& name = "Dash") {
    std::string text = kSampleFeatureText;
    const auto swap = [&](const std::string& from, const std::string& to) {
      text.replace(text.find(from), from.size(), to);
    };
    swap(R"("projectId":"p1")", R"("projectId":")" + project + '"');
    swap(R"("id":"6f1c0e0a-1b2c-4d3e-8f40-5a6b7c8d9e0f")", R"("id":")" + id + '"');
    swap(R"("name":"Dash")", R"("name":")" + name + '"');
    return text;
  }
  Answer save(const std::string& text) { return call("save_feature", {{"feature", Json::parse(text)}}); }
  // The first column of every row of `sql`, run on a connection of its own
  // as another process would.
  std::vector<std::string> rows(const std::string& sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    std::vector<std::string> out;
    EXPECT_EQ(sqlite3_open((data_dir() / "zelvador.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      out.emplace_back(text ? text : "");
    }
    EXPECT_EQ(step, SQLITE_DONE) << sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }
};

TEST_F(TestLabCommands, SaveFeatureAnswersAndStoresTheFeatureAsRead) {
  const std::string text = feature_text(project_id);
  const Answer saved = save(text);
  ASSERT_TRUE(saved.ok) << saved.json();
  EXPECT_EQ(saved.json(), text);
  EXPECT_EQ(rows("SELECT data FROM features").at(0), text);
  EXPECT_EQ(rows("SELECT state || '|' || importance FROM features").at(0), R"("pass"|"critical")");

  // Saved again with an older time, a new name and an unknown key: stored
  // as sent, the key gone.
  std::string edited = feature_text(project_id, "f1", "Air dash");
  edited.replace(edited.find("2025-06-01T09:30:00.000Z"), 24, "2024-01-01T00:00:00.000Z");
  Json with_notes = Json::parse(edited);
  with_notes["notes"] = "kept out";
  const Answer again = call("save_feature", {{"feature", with_notes}});
  ASSERT_TRUE(again.ok) << again.json();
  EXPECT_EQ(again.json(), edited);
  EXPECT_EQ(rows("SELECT name || '|' || updated_at FROM features").at(0), "Air dash|2024-01-01T00:00:00.000Z");
}

TEST_F(TestLabCommands, SaveFeatureRefusals) {
  ASSERT_TRUE(save(feature_text(project_id, "f1", "Dash")).ok);
  ASSERT_TRUE(save(feature_text(project_id, "f2", "Shop")).ok);
  const auto refused = [](const std::string& reason) {
    return Json("invalid args `feature` for command `save_feature`: " + reason).dump();
  };
  Json no_name = Json::parse(feature_text(project_id));
  no_name.erase("name");
  Json bad_two = Json::parse(feature_text(project_id));
  bad_two["affectedAssets"] = "rock";
  bad_two["name"] = 5;
  struct Case {
    std::string name;
    Json args;
    std::string answer;
  };
  const Case cases[] = {
      {"no name", {{"feature", no_name}}, refused("missing field `name`")},
      {"two bad values", {{"feature", bad_two}}, refused("invalid type: string \"rock\", expected a sequence")},
      {"a string", {{"feature", "Dash"}}, refused("invalid type: string \"Dash\", expected struct FeatureSpec")},
      {"no feature", Json::object(), Json("command save_feature missing required key feature").dump()},
      {"moved to the other project",
       {{"feature", Json::parse(feature_text(other_id, "f1"))}},
       R"({"kind":"invalid","message":"a feature cannot move to another project"})"},
  };
  for (const auto& c : cases) {
    const Answer a = call("save_feature", c.args);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.json(), c.answer) << c.name;
  }
  // Renamed onto another feature's name, or under no project: the store's refusal.
  for (const std::string& text : {feature_text(project_id, "f2", "Dash"), feature_text("nope", "f3")}) {
    const Answer a = save(text);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value["kind"], "database") << a.json();
  }
  EXPECT_EQ(rows("SELECT name || '|' || project_id FROM features ORDER BY id"),
            (std::vector<std::string>{"Dash|" + project_id, "Shop|" + project_id}));
}

TEST_F(TestLabCommands, FeaturesAndScenariosListTheProjectsRows) {
  for (const auto& [id, name] : {std::pair{"f1", "apple"}, {"f2", "Zed"}, {"f3", "banana"}})
    ASSERT_TRUE(save(feature_text(project_id, id, name)).ok);
  ASSERT_TRUE(save(feature_text(other_id, "f4", "Aardvark")).ok);
  const Answer listed = call("features", {{"projectId", project_id}});
  ASSERT_TRUE(listed.ok) << listed.json();
  std::vector<std::string> names;
  for (const auto& f : listed.value) names.push_back(f["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Zed", "apple", "banana"}));
  EXPECT_EQ(listed.value[0].dump(-1, ' ', false), feature_text(project_id, "f2", "Zed"));
  EXPECT_EQ(call("features", {{"projectId", "nope"}}).json(), "[]");

  auto& store = service().store();
  auto later = zelvador::testlab_test::sample_scenario();
  later.id = "s2";
  later.feature_id = "f1";
  later.created_at = "2025-06-02T00:00:00.000Z";
  auto earlier = later;
  earlier.id = "s1";
  earlier.created_at = "2025-06-01T00:00:00.000Z";
  ASSERT_TRUE(testlab::upsert_test_scenario(store, project_id, later));
  ASSERT_TRUE(testlab::upsert_test_scenario(store, project_id, earlier));
  const Answer scenarios = call("test_scenarios", {{"projectId", project_id}});
  ASSERT_TRUE(scenarios.ok) << scenarios.json();
  ASSERT_EQ(scenarios.value.size(), 2u);
  EXPECT_EQ(scenarios.value[0]["id"], "s1");
  EXPECT_EQ(scenarios.value[1].dump(-1, ' ', false), zelvador::codec::write_json(later));
  EXPECT_EQ(call("test_scenarios", {{"projectId", other_id}}).json(), "[]");

  // A row with a key the record does not know still lists; the next save drops it.
  const std::string apple = feature_text(project_id, "f1", "apple");
  rows("UPDATE features SET data = '" + apple.substr(0, apple.size() - 1) + R"(,"origin":"import"}' WHERE id = 'f1')");
  const Answer relisted = call("features", {{"projectId", project_id}});
  ASSERT_TRUE(relisted.ok) << relisted.json();
  EXPECT_EQ(relisted.value[1].dump(-1, ' ', false), apple);
  ASSERT_TRUE(save(apple).ok);
  EXPECT_EQ(rows("SELECT data FROM features WHERE id = 'f1'").at(0), apple);

  // A row that no longer reads is left out; the others are listed.
  std::string lacking = feature_text(project_id, "f1", "apple");
  lacking.erase(lacking.find(R"("protected":true,)"), 17);
  rows("UPDATE features SET data = '" + lacking + "' WHERE id = 'f1'");
  const Answer broken = call("features", {{"projectId", project_id}});
  ASSERT_TRUE(broken.ok) << broken.json();
  names.clear();
  for (const auto& f : broken.value) names.push_back(f["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Zed", "banana"}));
  EXPECT_EQ(error_of("features", Json::object()), Json("command features missing required key projectId").dump());
}

TEST_F(TestLabCommands, TestLabOfAnEmptyProjectAndOfNone) {
  const Answer empty = call("test_lab", {{"projectId", project_id}});
  ASSERT_TRUE(empty.ok) << empty.json();
  EXPECT_EQ(empty.json(),
            R"({"features":[],"coverage":{"features":[],"mvpFeatures":[],"mvpValidated":[],)"
            R"("mvpLine":"No first-playable features are marked."},"gaps":[],"session":null,)"
            R"("studioConnected":false,"playState":null,"lastValidated":null,"regressions":[]})");
  EXPECT_EQ(error_of("test_lab", {{"projectId", "nobody"}}),
            R"({"kind":"not_found","message":"not found: project nobody"})");
  EXPECT_EQ(error_of("test_lab", Json::object()), Json("command test_lab missing required key projectId").dump());
}

struct TestLabRoad : TestLabCommands {
  std::string mobile_id;
  void SetUp() override {
    TestLabCommands::SetUp();
    mobile_id = service()
                    .projects()
                    .create({"Phone", (dir.path() / "phone").string(), zelvador::EngineKind::RobloxStudio,
                             zelvador::TargetPlatform::Mobile})
                    .value()
                    .id;
  }
  Json ok(const std::string& name, Json args) {
    const Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.json();
    return a.value;
  }
  Json create(const std::string& name, const std::string& type) {
    return ok("create_feature", {{"projectId", mobile_id}, {"input", {{"name", name}, {"featureType", type}}}});
  }
};

TEST_F(TestLabRoad, CreateFeatureCleansAndSeedsAndRefusesABlankName) {
  const Json shop = create("  Shop  ", "economy");
  EXPECT_EQ(shop["name"], "Shop");
  EXPECT_EQ(shop["importance"], "important");
  EXPECT_EQ(shop["state"], "unvalidated");
  EXPECT_EQ(shop["definitionOfDone"]["items"].size(), 4u);
  EXPECT_EQ(shop["definitionOfDone"]["items"][3]["statement"], "The server decides every balance change");
  for (const char* key : {"lastValidatedAt", "lastValidatedChangeset", "staleReason"}) EXPECT_TRUE(shop[key].is_null());
  EXPECT_EQ(shop["createdAt"], shop["updatedAt"]);
  const Json menu = create("Menu", "ui");
  ASSERT_EQ(menu["definitionOfDone"]["items"].size(), 4u);
  EXPECT_EQ(menu["definitionOfDone"]["items"][3]["statement"], "It works with touch controls on a phone");
  EXPECT_EQ(error_of("create_feature", {{"projectId", mobile_id}, {"input", {{"name", " "}}}}),
            R"({"kind":"invalid","message":"a feature needs a name"})");
  EXPECT_EQ(call("delete_feature", {{"featureId", "nobody"}}).json(), "null");
}

TEST_F(TestLabRoad, WithoutStudioAUserConfirmedScenarioRunsToAPassAndThePlanKeepsFour) {
  const Json shop = create("Shop", "economy");
  const Json first = ok("generate_test_plan", {{"featureId", shop["id"]}});
  const Json plan = ok("generate_test_plan", {{"featureId", shop["id"]}});
  EXPECT_EQ(plan["rationale"], "Medium risk — 4 scenarios for an economy feature.");
  EXPECT_EQ(plan["observationPoints"][0]["how"], "print(\"[QUORVANE_TEST] PlayerData.Coins = \" .. tostring(value))");
  const Json stored = ok("test_scenarios", {{"projectId", mobile_id}});
  ASSERT_EQ(stored.size(), 4u);
  for (const auto& s : stored)
    for (const auto& old : first["scenarios"]) EXPECT_NE(s["id"], old["id"]);

  const Json blocked = ok("start_test_session", {{"projectId", mobile_id},
                                                 {"scenarioIds", {plan["scenarios"][0]["id"]}},
                                                 {"changesetId", nullptr}});
  EXPECT_EQ(blocked["capture"], "leave");
  EXPECT_EQ(blocked["session"]["state"], "not_started");
  EXPECT_EQ(blocked["session"]["prechecks"][0]["detail"], "Connect Roblox Studio to run this playtest.");
  EXPECT_TRUE(blocked["session"]["prechecks"][0]["blocking"]);

  const Json authority = plan["scenarios"][3];
  const Json started = ok("start_test_session", {{"projectId", mobile_id},
                                                 {"scenarioIds", {authority["id"]}},
                                                 {"changesetId", nullptr}});
  EXPECT_EQ(started["session"]["state"], "running");
  EXPECT_EQ(started["session"]["prechecks"][0]["detail"], "Not needed — nothing here reads runtime evidence.");
  const std::string session_id = started["session"]["id"];
  Json last;
  for (const auto& step : authority["steps"])
    last = ok("record_test_step", {{"sessionId", session_id}, {"stepId", step["id"]}, {"status", "pass"},
                                   {"observed", nullptr}, {"notes", nullptr}});
  EXPECT_EQ(last["capture"], "stop");
  EXPECT_EQ(last["session"]["state"], "pass");
  for (const auto& s : ok("test_scenarios", {{"projectId", mobile_id}}))
    EXPECT_EQ(s["status"], s["id"] == authority["id"] ? "pass" : "not_run");
  EXPECT_EQ(ok("features", {{"projectId", mobile_id}})[0]["state"], "partial");
  EXPECT_EQ(error_of("resume_test_session", {{"sessionId", session_id}}),
            R"({"kind":"invalid","message":"this session is not interrupted, so there is nothing to resume"})");
  // The retest of a scenario of another project is refused and stores nothing.
  EXPECT_EQ(error_of("retest_scenario", {{"projectId", project_id}, {"scenarioId", authority["id"]},
                                         {"changesetId", nullptr}}),
            R"({"kind":"not_found","message":"not found: that scenario does not exist"})");
  const Json snippet = ok("instrumentation_snippet", {{"featureId", shop["id"]}});
  EXPECT_TRUE(snippet.get<std::string>().ends_with(
      "-- How much money the player has\nreport(\"PlayerData.Coins\", <value>)\n\n"));
}

TEST_F(TestLabRoad, APlaytestFromPlanToBugAndBrief) {
  std::vector<std::string> titles;
  for (const auto& c : ok("playtest_plan", {{"projectId", project_id}, {"features", {"Sprint"}}}))
    titles.push_back(c["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"Sprint: Start sprinting", "Sprint: Hold until stamina is empty",
                                              "Sprint: Release", "Sprint: Respawn",
                                              "Sprint: first use after joining"}));
  EXPECT_EQ(error_of("playtest_plan", {{"projectId", project_id}, {"features", Json::array()}}),
            R"({"kind":"invalid","message":"choose at least one feature to test"})");

  const Json session = ok("playtest_start", {{"projectId", mobile_id}, {"features", {" Boss Fight "}},
                                             {"changesetId", nullptr}});
  EXPECT_EQ(session["features"], Json::array({" Boss Fight "}));
  EXPECT_EQ(session["target"], "mobile");
  EXPECT_EQ(session["studioSession"], nullptr);
  ASSERT_EQ(session["cases"].size(), 6u);
  const std::string sid = session["id"];
  const std::string deal = session["cases"][0]["id"];
  EXPECT_EQ(error_of("bug_from_case", {{"projectId", mobile_id}, {"sessionId", sid}, {"caseId", deal},
                                       {"recentChanges", Json::array()}, {"affected", Json::array()}}),
            R"({"kind":"invalid","message":"only a failed test case becomes a bug"})");
  const Json recorded = ok("playtest_record", {{"sessionId", sid}, {"caseId", deal}, {"status", "fail"},
                                               {"notes", "  no health lost  "}});
  EXPECT_EQ(recorded["cases"][0]["notes"], "no health lost");
  EXPECT_FALSE(call("playtest_record", {{"sessionId", sid}, {"caseId", deal}, {"status", "done"},
                                        {"notes", nullptr}})
                   .ok);
  // Another project's session is not found from this one.
  EXPECT_EQ(error_of("bug_from_case", {{"projectId", project_id}, {"sessionId", sid}, {"caseId", deal},
                                       {"recentChanges", Json::array()}, {"affected", Json::array()}}),
            R"({"kind":"not_found","message":"not found: no such playtest session"})");
  const Json bug = ok("bug_from_case", {{"projectId", mobile_id}, {"sessionId", sid}, {"caseId", deal},
                                        {"recentChanges", {"ServerScriptService.Boss"}}, {"affected", Json::array()}});
  EXPECT_EQ(bug["title"], "Boss Fight: Deal damage");
  EXPECT_EQ(bug["description"], "Reported during a playtest of Boss Fight on mobile.");
  EXPECT_EQ(bug["severity"], "medium");
  EXPECT_EQ(ok("playtest_finish", {{"sessionId", sid}})["result"], "failures");
  EXPECT_EQ(ok("playtest_sessions", {{"projectId", mobile_id}})[0]["id"], sid);
  EXPECT_EQ(ok("bugs", {{"projectId", mobile_id}})[0]["id"], bug["id"]);

  const Json brief = ok("bug_debug_brief", {{"bugId", bug["id"]}});
  EXPECT_EQ(brief["findingId"], bug["id"]);
  EXPECT_EQ(brief["scope"], Json::array());
  EXPECT_EQ(brief["prompt"],
            "Diagnose and fix one reported bug. Identify the likely cause from the evidence, ask for anything "
            "essential that is missing, and propose the smallest change that fixes it. Do not rewrite unrelated "
            "code.\n\nBug: Boss Fight: Deal damage\nExpected: The target loses the expected health.\n"
            "Actual: no health lost\nSteps:\n1. Attack a target once.\n"
            "Changed recently (a lead, not a diagnosis): ServerScriptService.Boss\n");
  const Json fixed = ok("bug_set_status", {{"bugId", bug["id"]}, {"status", "fixed"}});
  EXPECT_EQ(fixed["status"], "fixed");
  EXPECT_TRUE(fixed["resolvedAt"].is_string());
  EXPECT_EQ(error_of("playtest_first_playable", {{"projectId", mobile_id}}),
            R"({"kind":"not_found","message":"not found: this project has no game plan yet"})");
  EXPECT_EQ(error_of("playtest_plan_for_change", {{"projectId", mobile_id}, {"changed", {"X"}}}),
            R"({"kind":"invalid","message":"this change does not touch any protected feature, so there is nothing specific to re-test"})");
}

TEST_F(TestLabRoad, AFailedScenarioGivesItsPackageAndBugAndAChangeMarksAPassStale) {
  const Json shop = create("Shop", "economy");
  const Json plan = ok("generate_test_plan", {{"featureId", shop["id"]}});
  const Json authority = plan["scenarios"][3];
  const Json started = ok("start_test_session", {{"projectId", mobile_id},
                                                 {"scenarioIds", {authority["id"]}},
                                                 {"changesetId", nullptr}});
  const std::string session_id = started["session"]["id"];
  const Json step = authority["steps"][0];
  ok("record_test_step", {{"sessionId", session_id}, {"stepId", step["id"]}, {"status", "fail"},
                          {"observed", nullptr}, {"notes", nullptr}});
  const Json package = ok("failure_package", {{"sessionId", session_id}, {"scenarioId", authority["id"]}});
  EXPECT_EQ(package["stepAction"], step["action"]);
  EXPECT_EQ(package["observed"], nullptr);
  EXPECT_EQ(package["approxTokens"],
            (step["action"].get<std::string>().size() + step["expected"].get<std::string>().size()) / 4);
  const Json bug = ok("bug_from_failure", {{"sessionId", session_id}, {"scenarioId", authority["id"]}});
  EXPECT_EQ(bug["caseId"], authority["id"]);
  EXPECT_EQ(bug["title"], "Shop: " + authority["title"].get<std::string>());
  EXPECT_EQ(bug["actual"], "Not recorded — the step was marked failed without a value.");
  EXPECT_EQ(bug["severity"], authority["priority"] == "critical" ? "high"
                             : authority["priority"] == "high"   ? "medium"
                                                                 : "low");
  EXPECT_EQ(error_of("failure_package", {{"sessionId", session_id}, {"scenarioId", "ghost"}}),
            R"({"kind":"not_found","message":"not found: that scenario is not in this session"})");

  // A passing critical feature that names a changed script goes stale once.
  Json sprint = create("Sprint", "movement");
  sprint["state"] = "pass";
  sprint["importance"] = "critical";
  sprint["affectedScripts"] = {"ServerScriptService.Sprint"};
  ASSERT_TRUE(call("save_feature", {{"feature", sprint}}).ok);
  const Json changed = {"ServerScriptService.Sprint"};
  // Shop's failing scenario is rechecked either way.
  const Json preview = ok("regression_preview", {{"projectId", mobile_id}, {"changed", changed}});
  EXPECT_EQ(preview["headline"], "This change may affect Sprint. Recommended: 1 test.");
  EXPECT_EQ(preview["impact"]["goingStale"], Json::array({"Sprint"}));
  EXPECT_EQ(ok("mark_stale_after_change", {{"projectId", mobile_id}, {"changed", changed}}), Json::array({"Sprint"}));
  const Json features = ok("features", {{"projectId", mobile_id}});
  const auto stale = std::ranges::find(features, Json("Sprint"), [](const Json& f) { return f["name"]; });
  ASSERT_NE(stale, features.end());
  EXPECT_EQ((*stale)["state"], "stale");
  EXPECT_EQ((*stale)["staleReason"], "ServerScriptService.Sprint changed");
  EXPECT_EQ(ok("mark_stale_after_change", {{"projectId", mobile_id}, {"changed", changed}}), Json::array());
  const Json view = ok("test_lab", {{"projectId", mobile_id}});
  EXPECT_EQ(view["lastValidated"]["summary"], "Not all critical features were passing: Sprint.");
  EXPECT_EQ(view["lastValidated"]["criticalFeatures"], Json({{"Sprint", "stale"}}));
  EXPECT_EQ(view["gaps"][0]["what"], "Nothing currently tests Sprint.");
  EXPECT_EQ(view["gaps"][0]["severity"], "critical");
  EXPECT_EQ(view["coverage"]["features"][1]["featureName"], "Sprint");
  EXPECT_EQ(view["coverage"]["features"][1]["line"], "No scenarios yet");
  EXPECT_EQ(view["session"]["id"], session_id);
  const Json report = ok("release_report", {{"projectId", mobile_id}, {"changed", Json::array()}});
  EXPECT_EQ(report["recommendation"], "Blocked by 1 failing feature(s), 1 critical feature(s) never shown to work.");
}

// The preview walks the connected place's graph as it is at each call: the
// walk's graph is kept between calls and made again once a script Studio
// shares changes what it requires.
struct TestLabPlace : test::CommandTest {
  std::uint16_t base = zelvador::test::free_port_range();
  zelvador::test::ScopedEnv env;
  void SetUp() override {
    ASSERT_NE(base, 0);
    env.set("QUORVANE_BRIDGE_PORT", std::to_string(base));
    open();
  }
  zelvador::test::FakeStudioPlugin plugin{base};
};

TEST_F(TestLabPlace, RegressionPreviewWalksTheGraphAsStudioChangesIt) {
  const std::string project = service().projects().create({"Game", (dir.path() / "game").string()}).value().id;
  testlab::FeatureSpecInput in;
  in.name = "Shop";
  in.affected_scripts = {"ServerScriptService.Shop"};
  ASSERT_TRUE(service().test_lab().create_feature(project, in));
  const Answer started = call("start_roblox_bridge", {{"projectId", project}});
  ASSERT_TRUE(started.ok) << started.value.dump();
  ASSERT_EQ(plugin.handshake(started.value["pairingToken"].get<std::string>(),
                             {{"placeName", "Place"}, {"pluginVersion", "0.22.0"}, {"projectMarker", project}})
                .status,
            200);
  const Json shop = {{"name", "Shop"}, {"className", "Script"}, {"path", "ServerScriptService.Shop"}};
  ASSERT_EQ(plugin.selection({{"items", {shop}}}).status, 200);
  const auto share = [&](const std::string& source) {
    ASSERT_TRUE(call("request_studio_script_source", Json::object()).ok);
    Json shared = shop;
    shared["source"] = source;
    ASSERT_EQ(plugin.answer_script_source(plugin.heartbeat().json(), Json::array({shared})).status, 200);
  };
  const auto paths = [&] {
    const Answer a = call("regression_preview", {{"projectId", project}, {"changed", {"ReplicatedStorage.Prices"}}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    const Json preview = Json::parse(a.value.dump());
    Json out = Json::array();
    for (const auto& f : preview["impact"]["features"]) out.push_back(f["reasons"][0]["path"]);
    return out;
  };
  EXPECT_EQ(paths(), Json::array());
  share("local Prices = require(game:GetService(\"ReplicatedStorage\").Prices)\n");
  EXPECT_EQ(paths(), Json::parse(R"([["ReplicatedStorage.Prices", "ServerScriptService.Shop"]])"));
  EXPECT_EQ(paths(), Json::parse(R"([["ReplicatedStorage.Prices", "ServerScriptService.Shop"]])")) << "kept";
  share("return {}\n");
  EXPECT_EQ(paths(), Json::array());
}

}  // namespace
}  // namespace quorvane
