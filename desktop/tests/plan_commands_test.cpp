// The game plan commands through the real dispatcher: a plan of only its
// required keys stored and read back whole, the refusals of its reader, the
// version rules of a save and the failure of an unreadable stored row; then
// generated versions, resolved suggestions, Asset Bank reuse and the plan
// written into the blueprint.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "assetbank/assetbank.hpp"
#include "command_fixture.hpp"
#include "memory/memory.hpp"
#include "support/clock.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
  std::ifstream in(fs::path(ZV_CORE_TESTS_DIR) / "fixtures" / "plans" / name,
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct PlanCommands : test::CommandTest {
  zelvador::test::FixedClock clock;
  zelvador::test::SequentialIds ids;
  std::string project_id;

  void SetUp() override {
    open();
    project_id = service().projects().create({"Game", (dir.path() / "game").string()}).value().id;
  }
  // The 20 required keys of a plan of this project.
  Json plan(std::uint32_t version = 1) {
    Json p = Json::parse(fixture("required_only_input.json"));
    p["projectId"] = project_id;
    p["version"] = version;
    p["id"] = "plan-" + std::to_string(version);
    return p;
  }
  // What the store gives back for that plan, as written.
  std::string written(std::uint32_t version, const std::string& id, const std::string& updated) {
    auto w = OJson::parse(fixture("required_only_written.json"));
    w["id"] = id;
    w["projectId"] = project_id;
    w["version"] = version;
    w["updatedAt"] = updated;
    return w.dump();
  }
  // A previewed intent answered "shared".
  Json intent(const std::string& idea) {
    Json i = call("preview_game_idea", {{"idea", idea}, {"targetPlatform", "pc"}, {"mode", "guided"}}).value["intent"];
    return call("answer_plan_question", {{"intent", i}, {"questionId", "multiplayer"}, {"optionId", "shared"}}).value;
  }
  Answer generate(const Json& i) { return call("generate_game_plan", {{"projectId", project_id}, {"intent", i}}); }
  Answer save(Json p, bool as_new = false) {
    return call("save_game_plan", {{"plan", std::move(p)}, {"asNewVersion", as_new}});
  }
  std::string versions() { return call("game_plan_versions", {{"projectId", project_id}}).value.dump(); }
  // Replaces a stored version's data behind the store's back.
  void corrupt(std::uint32_t version, const std::string& data) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_dir() / "zelvador.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE game_plans SET data = ?1 WHERE version = ?2", -1, &stmt, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(stmt, 1, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 2, version);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
};

constexpr const char* kNow = "2025-06-01T08:30:15.250Z";

TEST_F(PlanCommands, RequiredKeysAloneAreStoredAndReadBackWhole) {
  EXPECT_EQ(call("game_plan", {{"projectId", project_id}}).value.dump(), "null");
  EXPECT_EQ(versions(), "[]");

  const Answer saved = save(plan());
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  const std::string whole = written(1, "plan-1", kNow);
  EXPECT_EQ(saved.value.dump(), whole);
  EXPECT_EQ(call("game_plan", {{"projectId", project_id}}).value.dump(), whole);
  EXPECT_EQ(versions(), "[" + whole + "]");
}

TEST_F(PlanCommands, ReaderRefusalsStoreNothing) {
  const auto refused = [](const std::string& reason) {
    return Json("invalid args `plan` for command `save_game_plan`: " + reason).dump();
  };
  const auto with = [&](const char* key, Json value) {
    Json p = plan();
    p[key] = std::move(value);
    return p;
  };
  Json concept_bad = Json::parse(fixture("full_plan.json"))["concept"];
  concept_bad["playerRole"] = 1;
  concept_bad["coreFantasy"] = 2;
  Json no_created = plan();
  no_created.erase("createdAt");
  no_created["version"] = -1;
  Json tuple_bad = Json::parse(fixture("full_plan.json"))["content"];
  tuple_bad["lines"][0]["firstVersion"] = {1, 2, 3};
  Json verb_forms = Json::parse(fixture("full_plan.json"))["loopOptions"];
  verb_forms["candidates"][0]["verbs"] = Json::parse(R"([{"mine":null},"custom"])");
  struct Case {
    Json plan;
    std::string answer;
  } cases[] = {
      {with("dependencies", nullptr), refused("invalid type: null, expected struct GameSystemDependencyGraph")},
      {with("version", 4294967296u), refused("invalid value: integer `4294967296`, expected u32")},
      {with("version", 2.5), refused("invalid type: floating point `2.5`, expected u32")},
      {with("planningMode", "Semantic"),
       refused("unknown variant `Semantic`, expected one of `semantic`, `model_assisted`, `basic`")},
      {no_created, refused("invalid value: integer `-1`, expected u32")},
      {with("concept", concept_bad), refused("invalid type: integer `2`, expected a string")},
      {with("content", tuple_bad), refused("invalid length 3, expected fewer elements in array")},
      {with("loopOptions", verb_forms), refused("invalid type: unit variant, expected newtype variant")},
      {Json::array({1}), refused("invalid type: integer `1`, expected a string")},
  };
  for (const Case& c : cases) {
    const Answer a = save(c.plan);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value.dump(), c.answer) << c.plan.dump().substr(0, 200);
  }
  EXPECT_EQ(versions(), "[]");

  // The one-key verb form is written back as the verb's name.
  verb_forms["candidates"][0]["verbs"] = Json::parse(R"([{"mine":null},{"custom":"ride"}])");
  const Answer a = save(with("loopOptions", verb_forms));
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["loopOptions"]["candidates"][0]["verbs"].dump(), R"(["mine",{"custom":"ride"}])");
}

TEST_F(PlanCommands, SaveKeepsEveryStoredVersion) {
  ASSERT_TRUE(save(plan(1)).ok);
  ASSERT_TRUE(save(plan(2)).ok);
  // A copy of version 1 becomes version 3 with a new id; version 2 is untouched.
  const Answer copy = save(plan(1), true);
  ASSERT_TRUE(copy.ok) << copy.value.dump();
  EXPECT_EQ(copy.value["version"], 3);
  const std::string new_id = copy.value["id"].get<std::string>();
  EXPECT_NE(new_id, "plan-1");
  EXPECT_EQ(versions(), "[" + written(3, new_id, kNow) + "," +
                            written(2, "plan-2", kNow) + "," + written(1, "plan-1", kNow) + "]");

  // A plain save may not rewrite an older version, nor go into another project's history.
  EXPECT_EQ(error_of("save_game_plan", {{"plan", plan(2)}, {"asNewVersion", false}}),
            R"({"kind":"invalid","message":"version 2 is not the latest version of this plan (version 3); save it )"
            R"(as a new version"})");
  Json stranger = plan(1);
  stranger["projectId"] = "nope";
  EXPECT_EQ(error_of("save_game_plan", {{"plan", stranger}, {"asNewVersion", true}}),
            R"({"kind":"not_found","message":"not found: project nope"})");
}

// The latest version that does not read fails the plan's read; one that
// does not read is left out of the versions, which list the others.
TEST_F(PlanCommands, AnUnreadableStoredVersionFailsTheReadAndIsLeftOutOfTheVersions) {
  ASSERT_TRUE(save(plan(1)).ok);
  ASSERT_TRUE(save(plan(2)).ok);
  const std::string good = written(1, "plan-1", kNow);
  corrupt(1, good.substr(0, good.size() - 1) + R"(,"id":"x"})");
  EXPECT_TRUE(call("game_plan", {{"projectId", project_id}}).ok);
  const Answer listed = call("game_plan_versions", {{"projectId", project_id}});
  ASSERT_TRUE(listed.ok) << listed.value.dump();
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0]["version"], 2);

  corrupt(2, good + "x");
  EXPECT_NE(error_of("game_plan", {{"projectId", project_id}}).find("trailing characters at line 1 column"),
            std::string::npos);
  Json missing = Json::parse(good);
  missing.erase("updatedAt");
  corrupt(2, missing.dump());
  EXPECT_NE(error_of("game_plan", {{"projectId", project_id}}).find("missing field `updatedAt` at line 1 column"),
            std::string::npos);
}

TEST_F(PlanCommands, GeneratesVersionsAndResolvesSuggestions) {
  const Answer first = generate(intent("Make a game where you run"));
  ASSERT_TRUE(first.ok) << first.value.dump();
  const Json& p = first.value;
  EXPECT_EQ(p["version"], 1);
  EXPECT_EQ(p["planningMode"], "basic");
  EXPECT_EQ(p["loopOptions"]["candidates"].size(), 1u);
  EXPECT_EQ(p["loopOptions"]["candidates"][0]["name"], "Based on similar games");
  EXPECT_EQ(p["loopValidation"]["strength"], "weak");
  EXPECT_EQ(p["suggestions"].size(), 1u);
  EXPECT_EQ(p["suggestions"][0]["id"], "open-unknowns");

  clock.advance(std::chrono::milliseconds(1000));
  const Answer second = generate(intent("You mine ore deep underground, sell it and upgrade your drill."));
  ASSERT_TRUE(second.ok);
  EXPECT_EQ(second.value["version"], 2);
  EXPECT_NE(second.value["id"], p["id"]);
  EXPECT_EQ(second.value["createdAt"], p["createdAt"]);
  EXPECT_EQ(second.value["planningMode"], "semantic");
  EXPECT_EQ(second.value["concept"]["coreFantasy"], "Get good at mine and see how far it goes.");
  const Answer versions = call("game_plan_versions", {{"projectId", project_id}});
  ASSERT_EQ(versions.value.size(), 2u);
  EXPECT_EQ(versions.value[0]["version"], 2);
  EXPECT_EQ(versions.value[1]["version"], 1);

  const std::string suggestion = second.value["suggestions"][0]["id"];
  const Answer resolved = call("resolve_plan_suggestion",
                               {{"projectId", project_id}, {"suggestionId", suggestion}, {"status", "applied"}});
  ASSERT_TRUE(resolved.ok) << resolved.value.dump();
  EXPECT_EQ(resolved.value["version"], 2);
  EXPECT_EQ(resolved.value["suggestions"][0]["status"], "applied");
  EXPECT_EQ(call("game_plan", {{"projectId", project_id}}).value["suggestions"][0]["status"], "applied");
  EXPECT_EQ(call("game_plan_versions", {{"projectId", project_id}}).value.size(), 2u);
  EXPECT_EQ(error_of("resolve_plan_suggestion", {{"projectId", project_id}, {"suggestionId", "nope"}, {"status", "open"}}),
            R"({"kind":"not_found","message":"not found: no such suggestion"})");
}

TEST_F(PlanCommands, RefusalsBeforeAnythingRuns) {
  const Json i = intent("Make a game where you run");
  EXPECT_EQ(error_of("generate_game_plan", {{"projectId", "nope"}, {"intent", i}}),
            R"({"kind":"not_found","message":"not found: project nope"})");
  EXPECT_EQ(error_of("resolve_plan_suggestion",
                     {{"projectId", project_id}, {"suggestionId", "open-unknowns"}, {"status", "open"}}),
            R"({"kind":"not_found","message":"not found: this project has no game plan yet"})");
  EXPECT_EQ(error_of("apply_plan_to_blueprint", {{"projectId", project_id}}),
            R"({"kind":"not_found","message":"not found: this project has no game plan yet"})");
  // The blueprint was not created by the refusal.
  EXPECT_FALSE(zelvador::memory::get_blueprint(service().store(), project_id).value().has_value());
}

TEST_F(PlanCommands, BankedAssetsAreProposedForReuse) {
  zelvador::assetbank::AssetRecord rock;
  rock.id = "asset-1";
  rock.name = "The place the loop happens in";
  rock.asset_type = zelvador::assetbank::AssetType::ThreeDModel;
  rock.created_at = rock.updated_at = "2025-01-01T00:00:00.000Z";
  ASSERT_TRUE(zelvador::assetbank::upsert_asset(service().store(), rock, std::nullopt));
  auto old = rock;
  old.id = "asset-2";
  old.name = "HUD";
  old.asset_type = zelvador::assetbank::AssetType::UiComponent;
  old.archived = true;
  ASSERT_TRUE(zelvador::assetbank::upsert_asset(service().store(), old, std::nullopt));

  const Answer a = generate(intent("Make a game where you run"));
  ASSERT_TRUE(a.ok) << a.value.dump();
  bool found = false;
  for (const auto& item : a.value["assetPlan"]["items"]) {
    if (item["name"] == "The place the loop happens in") {
      found = true;
      EXPECT_EQ(item["reuseAssetId"], "asset-1");
      EXPECT_EQ(item["reuseNote"], "The place the loop happens in is already in your Asset Bank (name).");
    } else {
      EXPECT_TRUE(item["reuseAssetId"].is_null()) << item.dump();  // the archived HUD never
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(PlanCommands, AppliesThePlanToTheBlueprintOnce) {
  ASSERT_TRUE(generate(intent("A pvp arena where you fight with swords")).ok);
  const Answer applied = call("apply_plan_to_blueprint", {{"projectId", project_id}});
  ASSERT_TRUE(applied.ok) << applied.value.dump();
  EXPECT_EQ(applied.value, 9);
  EXPECT_EQ(call("apply_plan_to_blueprint", {{"projectId", project_id}}).value, 9);
  const auto blueprint = zelvador::memory::get_blueprint(service().store(), project_id).value().value();
  const auto& systems =
      *zelvador::memory::section_entries(blueprint, zelvador::memory::BlueprintSection::Systems);
  ASSERT_EQ(std::ranges::count_if(systems, [](const auto& e) { return e.key == "Planned systems"; }), 1);
  const auto entry = std::ranges::find_if(systems, [](const auto& e) { return e.key == "Planned systems"; });
  EXPECT_NE(entry->text.find("Combat — Core (Server)"), std::string::npos) << entry->text;
  EXPECT_NE(entry->text.find("Interaction — Core (Client asks, server decides)"), std::string::npos);
  EXPECT_EQ(blueprint.rules.front(), "The server owns gameplay-critical state.");
}

TEST_F(PlanCommands, AFullSectionLeavesTheBlueprintAsItWas) {
  ASSERT_TRUE(generate(intent("A pvp arena where you fight with swords")).ok);
  auto& memories = service().memories();
  for (int i = 0; i < 60; ++i)
    ASSERT_TRUE(memories.update_blueprint_entry(project_id, zelvador::memory::BlueprintSection::Systems,
                                                "Entry " + std::to_string(i), "text"));
  const auto before = memories.get_blueprint(project_id).value();
  EXPECT_EQ(error_of("apply_plan_to_blueprint", {{"projectId", project_id}}),
            R"({"kind":"invalid","message":"Systems already has 60 entries"})");
  EXPECT_EQ(memories.get_blueprint(project_id).value(), before);
}

}  // namespace
}  // namespace quorvane
