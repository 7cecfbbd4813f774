// The game plan storage commands through the real dispatcher: a plan of only
// its required keys stored and read back whole, the refusals of its reader,
// the version rules of a save and the failure of an unreadable stored row.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "command_fixture.hpp"
#include "support/clock.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

std::string fixture(const std::string& name) {
  std::ifstream in(fs::path(__FILE__).parent_path().parent_path().parent_path() / "zelvador-core" / "tests" /
                       "fixtures" / "plans" / name,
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

TEST_F(PlanCommands, AnUnreadableStoredVersionFailsTheRead) {
  ASSERT_TRUE(save(plan(1)).ok);
  ASSERT_TRUE(save(plan(2)).ok);
  const std::string good = written(1, "plan-1", kNow);
  corrupt(1, good.substr(0, good.size() - 1) + R"(,"id":"x"})");
  EXPECT_TRUE(call("game_plan", {{"projectId", project_id}}).ok);
  const std::string listed = error_of("game_plan_versions", {{"projectId", project_id}});
  EXPECT_NE(listed.find(R"("kind":"serialization")"), std::string::npos) << listed;
  EXPECT_NE(listed.find("duplicate field `id` at line 1 column"), std::string::npos) << listed;

  corrupt(2, good + "x");
  EXPECT_NE(error_of("game_plan", {{"projectId", project_id}}).find("trailing characters at line 1 column"),
            std::string::npos);
  Json missing = Json::parse(good);
  missing.erase("updatedAt");
  corrupt(2, missing.dump());
  EXPECT_NE(error_of("game_plan", {{"projectId", project_id}}).find("missing field `updatedAt` at line 1 column"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvane
