/*
 * Writes game plans through the store's three ways of saving and checks the result both through
 * the readers and in the raw `game_plans` rows. A plain upsert goes by project and version,
 * `save_game_plan` either rewrites the latest version or adds a new one, and
 * `insert_next_game_plan` picks the number itself. The tests mostly seed rows with upserts of
 * small plans for project "p1", then save, list and compare. Versions count separately for each
 * project, while a plan id may be used only once across all of them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "codec/codec.hpp"
#include "plan/plan.hpp"
#include "store/store_fixture.hpp"

namespace zelvador {
namespace {

using gameplan::GamePlan;

GamePlan plan(std::string id, std::uint32_t version, std::string at) {
  GamePlan p;
  p.id = std::move(id);
  p.project_id = "p1";
  p.version = version;
  p.created_at = at;
  // The stamp goes into both fields, so it must be copied to `created_at` first and moved only
  // here.
  p.updated_at = std::move(at);
  return p;
}

// Keeps the order of the listing, so comparing the result checks the sorting as well as the
// content.
std::vector<std::uint32_t> versions(const Result<std::vector<GamePlan>>& listed) {
  std::vector<std::uint32_t> out;
  for (const auto& p : *listed) out.push_back(p.version);
  return out;
}

using PlanTables = test::StoreTest;

TEST_F(PlanTables, PlanIsWrittenWithAll35KeysInOrder) {
  ASSERT_TRUE(gameplan::upsert_game_plan(*store, plan("g1", 1, "2025-06-01T09:00:00.000Z")));
  // Parsed with the ordered type because plain `nlohmann::json` sorts its keys and would hide the
  // written order.
  auto data = nlohmann::ordered_json::parse(raw.column("SELECT data FROM game_plans")[0]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : data.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id", "projectId", "version", "intent", "coreLoop", "pacing", "systems", "mvp",
                      "firstPlayable", "artDirection", "uiPlan", "assetPlan", "architecture", "roadmap",
                      "projectIntent", "projectRules", "suggestions", "modelAssisted", "concept", "loopOptions",
                      "loopValidation", "dependencies", "responsibilities", "dataFlows", "content",
                      "scopeAssessment", "constraints", "session", "onboarding", "rewardRhythm", "critique",
                      "confidence", "planningMode", "createdAt", "updatedAt"}));
  // Indexing a missing key would create it as null, so it is the key list above that proves
  // `concept` was really written.
  EXPECT_EQ(data["concept"], nullptr);
  // Parsing again into the sorting type makes this comparison ignore key order inside `content`.
  EXPECT_EQ(nlohmann::json::parse(data["content"].dump()),
            nlohmann::json::parse(R"({"lines":[],"systems":[],"totalBurden":"low","note":""})"));
  EXPECT_EQ(data["planningMode"], "semantic");
  // The first star opens the result, the second the optional plan. Equality shows that the plan
  // survives the trip through the stored JSON.
  EXPECT_EQ(**gameplan::latest_game_plan(*store, "p1"), plan("g1", 1, "2025-06-01T09:00:00.000Z"));
}

TEST_F(PlanTables, VersionsAreRowsOfTheirOwnHighestFirst) {
  // Saved in the order 2, 3, 1, so a listing of 3, 2, 1 cannot come from insertion order.
  ASSERT_TRUE(gameplan::upsert_game_plan(*store, plan("g2", 2, "2025-06-01T10:00:00.000Z")));
  ASSERT_TRUE(gameplan::upsert_game_plan(*store, plan("g3", 3, "2025-06-01T11:00:00.000Z")));
  ASSERT_TRUE(gameplan::upsert_game_plan(*store, plan("g1", 1, "2025-06-01T09:00:00.000Z")));
  // Saving version 2 again, under another id, updates that version's row.
  GamePlan again = plan("g2-new", 2, "2025-06-01T12:00:00.000Z");
  again.model_assisted = true;
  ASSERT_TRUE(gameplan::upsert_game_plan(*store, again));

  EXPECT_EQ(versions(gameplan::list_game_plans(*store, "p1")), (std::vector<std::uint32_t>{3, 2, 1}));
  EXPECT_EQ((*gameplan::latest_game_plan(*store, "p1"))->id, "g3");
  // The row keeps its first id and creation time; only the update stamp moves to 12:00, along with
  // the new content checked below.
  EXPECT_EQ(raw.column("SELECT id || '|' || created_at || '|' || updated_at FROM game_plans WHERE version = 2")[0],
            "g2|2025-06-01T10:00:00.000Z|2025-06-01T12:00:00.000Z");
  EXPECT_TRUE(gameplan::list_game_plans(*store, "p1")->at(1).model_assisted);
  // A project without plans is not an error: the read succeeds with an empty optional, and the
  // listing with an empty vector.
  EXPECT_FALSE(*gameplan::latest_game_plan(*store, "p2"));
  EXPECT_TRUE(gameplan::list_game_plans(*store, "p2")->empty());
}

TEST_F(PlanTables, PlanIdOfAnotherVersionIsRefused) {
  ASSERT_TRUE(gameplan::upsert_game_plan(*store, plan("g1", 1, "2025-06-01T09:00:00.000Z")));
  // No row has version 2, so this is an insert, and it fails on the id already used by version 1.
  // Through an upsert that surfaces as a database error, whereas `save_game_plan` reports it in
  // words.
  test::expect_error(gameplan::upsert_game_plan(*store, plan("g1", 2, "2025-06-01T10:00:00.000Z")), ErrorKind::Db);
  EXPECT_EQ(versions(gameplan::list_game_plans(*store, "p1")), std::vector<std::uint32_t>{1});
}

TEST_F(PlanTables, StoredPlanWithoutItsDefaultedKeysReads) {
  ASSERT_TRUE(gameplan::upsert_game_plan(*store, plan("g1", 1, "2025-06-01T09:00:00.000Z")));
  auto data = nlohmann::json::parse(raw.column("SELECT data FROM game_plans")[0]);
  // These keys have defaults when a plan is read, so a row without them must still give the same
  // plan. A field that loses its default would make such rows unreadable.
  for (const char* key : {"dependencies", "responsibilities", "dataFlows", "content", "constraints", "onboarding",
                          "rewardRhythm", "critique", "confidence", "planningMode"})
    data.erase(key);
  raw.exec("UPDATE game_plans SET data = '" + data.dump() + "'");
  EXPECT_EQ(**gameplan::latest_game_plan(*store, "p1"), plan("g1", 1, "2025-06-01T09:00:00.000Z"));

  // `modelAssisted` has no default. Its absence fails the read with a JSON error that names the
  // key.
  data.erase("modelAssisted");
  raw.exec("UPDATE game_plans SET data = '" + data.dump() + "'");
  auto refused = gameplan::latest_game_plan(*store, "p1");
  test::expect_error(refused, ErrorKind::Json);
  EXPECT_NE(refused.error().message().find("missing field `modelAssisted`"), std::string::npos);
}

// The counter is shared by all calls in the process, so no two calls return the same id.
std::string next_id() {
  static int n = 0;
  return "new-" + std::to_string(++n);
}

TEST_F(PlanTables, SavedNewVersionIsNumberedAfterTheHighestAndInserted) {
  ASSERT_TRUE(gameplan::upsert_game_plan(*store, plan("g1", 1, "2025-06-01T09:00:00.000Z")));
  ASSERT_TRUE(gameplan::upsert_game_plan(*store, plan("g2", 2, "2025-06-01T10:00:00.000Z")));
  ASSERT_TRUE(gameplan::upsert_game_plan(*store, plan("g3", 3, "2025-06-01T11:00:00.000Z")));
  // A copy of version 1 becomes version 4; versions 2 and 3 stay as they were.
  auto saved = gameplan::save_game_plan(*store, plan("g1", 1, "2025-06-01T09:00:00.000Z"), true,
                                        "2025-06-05T00:00:00.000Z", [] { return std::string("g4"); });
  ASSERT_TRUE(saved) << saved.error().debug();
  EXPECT_EQ(saved->version, 4u);
  EXPECT_EQ(saved->id, "g4");
  EXPECT_EQ(saved->created_at, "2025-06-01T09:00:00.000Z");
  EXPECT_EQ(saved->updated_at, "2025-06-05T00:00:00.000Z");
  EXPECT_EQ(versions(gameplan::list_game_plans(*store, "p1")), (std::vector<std::uint32_t>{4, 3, 2, 1}));
  // The id is stored twice, in its column and inside the JSON, and a new version has to change
  // both.
  EXPECT_EQ(raw.column("SELECT id || '|' || version || '|' || json_extract(data, '$.id') FROM game_plans ORDER BY "
                       "version"),
            (std::vector<std::string>{"g1|1|g1", "g2|2|g2", "g3|3|g3", "g4|4|g4"}));
  EXPECT_EQ(**gameplan::latest_game_plan(*store, "p1"), *saved);

  // The stored number wins over the given one; a project without plans starts at 1.
  auto fifth = gameplan::save_game_plan(*store, plan("x", 7, "2025-06-01T09:00:00.000Z"), true, "t", next_id);
  ASSERT_TRUE(fifth);
  GamePlan other = *fifth;
  EXPECT_EQ(fifth->version, 5u);
  other.project_id = "p2";
  auto p2 = gameplan::save_game_plan(*store, other, true, "t", next_id);
  ASSERT_TRUE(p2);
  EXPECT_EQ(p2->version, 1u);
}

TEST_F(PlanTables, PlainSaveRewritesOnlyTheLatestVersion) {
  ASSERT_TRUE(gameplan::upsert_game_plan(*store, plan("g1", 1, "2025-06-01T09:00:00.000Z")));
  ASSERT_TRUE(gameplan::upsert_game_plan(*store, plan("g2", 2, "2025-06-01T10:00:00.000Z")));

  GamePlan edited = plan("g2", 2, "2025-06-01T10:00:00.000Z");
  edited.project_rules = {"Every DataStore call is wrapped."};
  // Without the flag the save goes to the latest row, which must match in both version and id. The
  // id callback is passed but its id is not used.
  auto saved = gameplan::save_game_plan(*store, edited, false, "2025-06-03T00:00:00.000Z", next_id);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->id, "g2");
  EXPECT_EQ(saved->version, 2u);
  EXPECT_EQ((*gameplan::latest_game_plan(*store, "p1"))->project_rules, edited.project_rules);

  // An older version, or the latest under another id, is refused and nothing changes.
  const std::string before = raw.column("SELECT group_concat(data, '|') FROM game_plans")[0];
  test::expect_error(gameplan::save_game_plan(*store, plan("g1", 1, "x"), false, "t", next_id), ErrorKind::Invalid,
                     "version 1 is not the latest version of this plan (version 2); save it as a new version");
  test::expect_error(gameplan::save_game_plan(*store, plan("g9", 2, "x"), false, "t", next_id), ErrorKind::Invalid,
                     "version 2 of this plan has another id");
  EXPECT_EQ(raw.column("SELECT group_concat(data, '|') FROM game_plans")[0], before);

  // A number above every stored one is a new row of its own, under an id of its own.
  ASSERT_TRUE(gameplan::save_game_plan(*store, plan("g5", 5, "x"), false, "t", next_id));
  EXPECT_EQ(versions(gameplan::list_game_plans(*store, "p1")), (std::vector<std::uint32_t>{5, 2, 1}));

  // A new row under a stored version's id, of this project or another, is refused in words.
  const std::string kept = raw.column("SELECT group_concat(data, '|') FROM game_plans")[0];
  // Version 6 is above the latest, 5, so the number is acceptable and the refusal is about the id
  // alone.
  test::expect_error(gameplan::save_game_plan(*store, plan("g1", 6, "x"), false, "t", next_id), ErrorKind::Invalid,
                     "version 1 of this plan already has this id; save it as a new version");
  // "p2" has no plans yet, so version 1 would be a new row there, but the id is held by a row of
  // "p1".
  GamePlan moved = plan("g2", 1, "x");
  moved.project_id = "p2";
  test::expect_error(gameplan::save_game_plan(*store, moved, false, "t", next_id), ErrorKind::Invalid,
                     "this plan's id belongs to the game plan of another project; save it as a new version");
  EXPECT_EQ(raw.column("SELECT group_concat(data, '|') FROM game_plans")[0], kept);
}

}  // namespace
}  // namespace zelvador

namespace zelvador {
namespace {

// Generated plans all come as version 1; the store numbers them, one after
// the other even when they arrive at once, and keeps the first `createdAt`.
TEST_F(PlanTables, NextVersionIsNumberedWhereItIsInserted) {
  auto first = gameplan::insert_next_game_plan(*store, plan("g1", 1, "2025-06-01T09:00:00.000Z"));
  ASSERT_TRUE(first) << first.error().debug();
  EXPECT_EQ(first->version, 1u);
  auto second = gameplan::insert_next_game_plan(*store, plan("g2", 1, "2025-06-02T09:00:00.000Z"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->version, 2u);
  EXPECT_EQ(second->created_at, "2025-06-01T09:00:00.000Z");
  EXPECT_EQ(second->updated_at, "2025-06-02T09:00:00.000Z");

  // Eight inserts race with the same given version. Reading the highest number and inserting the
  // row must be one indivisible step, or two threads could pick the same version. With two rows
  // stored before, the result must be 3 to 10 without gaps; which thread gets which number is left
  // open.
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // The index is captured by value because the loop goes on changing it, and it gives each
      // plan an id of its own.
      EXPECT_TRUE(gameplan::insert_next_game_plan(*store, plan("t" + std::to_string(i), 1, "2025-06-03T09:00:00.000Z")));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(versions(gameplan::list_game_plans(*store, "p1")),
            (std::vector<std::uint32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  // A project that is not stored is the foreign key's refusal, and nothing is written.
  GamePlan stranger = plan("s1", 1, "2025-06-01T09:00:00.000Z");
  stranger.project_id = "nope";
  EXPECT_FALSE(gameplan::insert_next_game_plan(*store, stranger));
  EXPECT_TRUE(gameplan::list_game_plans(*store, "nope")->empty());
}

}  // namespace
}  // namespace zelvador
