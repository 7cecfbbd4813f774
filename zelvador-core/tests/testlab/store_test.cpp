/*
 * Saves features, scenarios, test sessions, playtests and bugs through the store functions, then
 * checks them both by reading the records back and by querying the tables directly. A row holds
 * the whole record as JSON in its data column, next to a few columns used for ordering, ownership
 * and constraints. The two can differ after a second save: some columns keep their first value
 * while the data is replaced. Features have to be saved before the scenarios that refer to them.
 * The builders use fixed ids and times, so that whole records can be compared for equality.
 */
#include <gtest/gtest.h>

#include "store/store_fixture.hpp"
#include "support/testlab_records.hpp"
#include "testlab/testlab.hpp"

namespace zelvador {
namespace {

using namespace testlab;

// The state and importance are set so that the column test has known words to look for. The
// project is a parameter because names are unique within a project and tests need the same name in
// two of them.
FeatureSpec feature(std::string id, std::string project, std::string name) {
  FeatureSpec f;
  f.id = std::move(id);
  f.project_id = std::move(project);
  f.name = std::move(name);
  f.state = ValidationState::Pass;
  f.importance = Importance::Critical;
  f.created_at = "2025-06-01T08:00:00.000Z";
  f.updated_at = "2025-06-01T08:00:00.000Z";
  return f;
}

// A scenario carries no project of its own; the project is given to the upsert as a separate
// argument. The creation time is a parameter because listings are ordered by it.
TestScenario scenario(std::string id, std::string feature_id, std::string created) {
  TestScenario s;
  s.id = std::move(id);
  s.feature_id = std::move(feature_id);
  s.title = "Buy once";
  s.status = ScenarioStatus::NotRun;
  s.priority = ScenarioPriority::Critical;
  s.created_at = std::move(created);
  return s;
}

TestSession session(std::string id, std::string started, TestSessionState state = TestSessionState::Running) {
  TestSession s;
  s.id = std::move(id);
  s.project_id = "p1";
  s.state = state;
  s.target = "pc";
  s.started_at = std::move(started);
  return s;
}

PlaytestSession playtest(std::string id, std::string started) {
  PlaytestSession p;
  p.id = std::move(id);
  p.project_id = "p1";
  p.started_at = std::move(started);
  p.target = "mobile";
  p.result = PlaytestResult::AllPassed;
  return p;
}

Bug bug(std::string id, std::string project, std::string created) {
  Bug b;
  b.id = std::move(id);
  b.project_id = std::move(project);
  b.title = "Coins vanish";
  b.severity = BugSeverity::High;
  b.status = BugStatus::Open;
  b.created_at = std::move(created);
  return b;
}

// Collects the ids in listed order, so comparing the result checks the order as well as the
// content. The listing is dereferenced without a check, so it must have succeeded.
template <class T>
std::vector<std::string> ids(const Result<std::vector<T>>& listed) {
  std::vector<std::string> out;
  for (const auto& r : *listed) out.push_back(r.id);
  return out;
}

using TestLabTables = test::StoreTest;

TEST_F(TestLabTables, EnumColumnsHoldQuotedJsonForFeaturesScenariosSessionsAndBareTextOtherwise) {
  ASSERT_TRUE(testlab::upsert_feature(*store, feature("f1", "p1", "Shop")));
  ASSERT_TRUE(testlab::upsert_test_scenario(*store, "p1", scenario("s1", "f1", "2025-06-01T09:00:00.000Z")));
  ASSERT_TRUE(testlab::upsert_test_session(*store, session("t1", "2025-06-01T09:00:00.000Z")));
  ASSERT_TRUE(testlab::upsert_playtest_session(*store, playtest("k1", "2025-06-01T09:00:00.000Z")));
  ASSERT_TRUE(testlab::upsert_bug(*store, bug("b1", "p1", "2025-06-01T09:00:00.000Z")));
  struct Case {
    std::string sql;
    std::string column;
  };
  // Features, scenarios and test sessions store their enums as JSON strings, quotes included;
  // playtests and bugs store the bare word. A query written by hand has to match that form: a
  // scenario's status is "not_run" with its quotes, while a bug's is plain open.
  const Case cases[] = {
      {"SELECT state || '|' || importance FROM features", R"("pass"|"critical")"},
      {"SELECT status || '|' || priority || '|' || project_id FROM test_scenarios", R"("not_run"|"critical"|p1)"},
      {"SELECT state FROM test_sessions", R"("running")"},
      {"SELECT result FROM playtest_sessions", "all_passed"},
      {"SELECT status || '|' || severity FROM bugs", "open|high"},
  };
  for (const auto& c : cases) EXPECT_EQ(raw.column(c.sql).at(0), c.column) << c.sql;
  // Each read gives a result that holds an optional, hence the two stars: the first is for a
  // failed read, the second for a row that does not exist.
  EXPECT_EQ(**testlab::get_feature(*store, "f1"), feature("f1", "p1", "Shop"));
  EXPECT_EQ(**testlab::get_test_scenario(*store, "s1"), scenario("s1", "f1", "2025-06-01T09:00:00.000Z"));
  EXPECT_EQ(**testlab::get_test_session(*store, "t1"), session("t1", "2025-06-01T09:00:00.000Z"));
  EXPECT_EQ(**testlab::get_playtest_session(*store, "k1"), playtest("k1", "2025-06-01T09:00:00.000Z"));
  EXPECT_EQ(**testlab::get_bug(*store, "b1"), bug("b1", "p1", "2025-06-01T09:00:00.000Z"));
}

TEST_F(TestLabTables, FeatureNamesAreUniquePerProjectAndListInByteOrder) {
  ASSERT_TRUE(testlab::upsert_feature(*store, feature("f1", "p1", "arena")));
  ASSERT_TRUE(testlab::upsert_feature(*store, feature("f2", "p1", "Zone")));
  ASSERT_TRUE(testlab::upsert_feature(*store, feature("f3", "p1", "zone")));
  ASSERT_TRUE(testlab::upsert_feature(*store, feature("f4", "p2", "arena")));
  // The name "arena" is already taken in p1, though p2 may use it too. The next line fails for
  // another reason: its project, p9, does not exist.
  test::expect_error(testlab::upsert_feature(*store, feature("f5", "p1", "arena")), ErrorKind::Db);
  test::expect_error(testlab::upsert_feature(*store, feature("f6", "p9", "arena")), ErrorKind::Db);
  // Names are compared byte by byte, and capitals come before small letters, so "Zone" is listed
  // before "arena" and "zone" comes last. For the same reason "Zone" and "zone" count as different
  // names.
  EXPECT_EQ(ids(testlab::list_features(*store, "p1")), (std::vector<std::string>{"f2", "f1", "f3"}));
}

TEST_F(TestLabTables, AFeatureCannotMoveToAnotherProject) {
  ASSERT_TRUE(testlab::upsert_feature(*store, feature("f4", "p2", "arena")));
  // Keeps the project and the full data text from before the refused save. Comparing both
  // afterwards shows that the new name was not written either, and not just that the project
  // stayed.
  const std::string before = raw.column("SELECT project_id || '|' || data FROM features WHERE id = 'f4'").at(0);
  test::expect_error(testlab::upsert_feature(*store, feature("f4", "p1", "renamed")), ErrorKind::Invalid,
                     "a feature cannot move to another project");
  EXPECT_EQ(raw.column("SELECT project_id || '|' || data FROM features WHERE id = 'f4'").at(0), before);
  EXPECT_TRUE(testlab::list_features(*store, "p1")->empty());
  // Saved again under its own project, it is replaced whole.
  ASSERT_TRUE(testlab::upsert_feature(*store, feature("f4", "p2", "renamed")));
  EXPECT_EQ((*testlab::get_feature(*store, "f4"))->name, "renamed");
}

TEST_F(TestLabTables, EachRowHoldsTheRecordsTextAndItsColumnsAlone) {
  using namespace testlab_test;
  FeatureSpec dash = sample_feature();
  ASSERT_TRUE(testlab::upsert_feature(*store, dash));
  ASSERT_TRUE(testlab::upsert_test_scenario(*store, "p1", sample_scenario()));
  ASSERT_TRUE(testlab::upsert_test_session(*store, sample_session()));
  ASSERT_TRUE(testlab::upsert_playtest_session(*store, sample_playtest()));
  ASSERT_TRUE(testlab::upsert_bug(*store, sample_bug()));
  struct Case {
    std::string sql;
    std::string column;
  };
  // The data must match the sample text character for character, so a change in key order or
  // spacing fails here too. The lengths show whether quotes are stored: "pass" with its quotes is
  // 6 characters, while wont_fix without them is 8.
  const Case cases[] = {
      {"SELECT data FROM features", kSampleFeatureText},
      {"SELECT state || length(state) || importance FROM features", R"("pass"6"critical")"},
      {"SELECT data FROM test_scenarios", kSampleScenarioText},
      {"SELECT status || priority || feature_id || created_at FROM test_scenarios",
       R"("pass""critical")" + dash.id + "2025-06-01T09:00:00.000Z"},
      {"SELECT data FROM test_sessions", kSampleSessionText},
      {"SELECT state || started_at FROM test_sessions", R"("waiting_for_user")" "2025-06-01T10:00:00.000Z"},
      {"SELECT data FROM playtest_sessions", kSamplePlaytestText},
      {"SELECT result FROM playtest_sessions", "in_progress"},
      {"SELECT data FROM bugs", kSampleBugText},
      {"SELECT status || '|' || length(status) || '|' || severity FROM bugs", "wont_fix|8|blocker"},
  };
  for (const auto& c : cases) EXPECT_EQ(raw.column(c.sql).at(0), c.column) << c.sql;

  // A later save of a scenario keeps its project, feature and creation time.
  FeatureSpec other = feature("f9", "p2", "Shop");
  // The other feature has to exist in p2, so that the save below names a valid feature and the
  // test shows what an accepted save does to the columns.
  ASSERT_TRUE(testlab::upsert_feature(*store, other));
  TestScenario moved = sample_scenario();
  moved.feature_id = "f9";
  moved.created_at = "2025-06-02T00:00:00.000Z";
  moved.status = ScenarioStatus::Fail;
  ASSERT_TRUE(testlab::upsert_test_scenario(*store, "p2", moved));
  // Of the four columns just the status follows the second save, from pass to fail. Project,
  // feature and creation time stay as first written, although the call and the record gave new
  // ones.
  EXPECT_EQ(raw.column("SELECT project_id || feature_id || created_at || status FROM test_scenarios").at(0),
            "p1" + dash.id + R"(2025-06-01T09:00:00.000Z"fail")");
}

TEST_F(TestLabTables, AStoredFeatureReadsPastUnknownKeysAndFailsItsReadingWhenItLacksOne) {
  using namespace testlab_test;
  ASSERT_TRUE(testlab::upsert_feature(*store, sample_feature()));
  // Drops the closing brace of the stored text, adds one more key and closes the object again.
  // Reading passes over the unknown key, and the next save writes the text without it.
  const std::string extra = kSampleFeatureText.substr(0, kSampleFeatureText.size() - 1) + R"(,"origin":{"x":[1]}})";
  raw.exec("UPDATE features SET data = '" + extra + "'");
  EXPECT_EQ(**testlab::get_feature(*store, sample_feature().id), sample_feature());
  ASSERT_TRUE(testlab::upsert_feature(*store, sample_feature()));
  EXPECT_EQ(raw.column("SELECT data FROM features").at(0), kSampleFeatureText);

  std::string lacking = kSampleFeatureText;
  // The erased piece is 17 characters long and includes its comma, so what remains is still valid
  // JSON that merely lacks a required key.
  lacking.erase(lacking.find(R"("protected":true,)"), 17);
  raw.exec("UPDATE features SET data = '" + lacking + "'");
  std::vector<std::string> logged;
  store->set_event_log([&](std::string_view line) { logged.emplace_back(line); });
  // A listing that fails whole names the row; the log says why it does not read.
  const std::string damaged = "The test lab's features cannot be read: the row " + sample_feature().id +
                              " of the data folder's database is damaged.";
  test::expect_error(testlab::list_features(*store, "p1", store::Unreadable::Fail), ErrorKind::Db,
                     "database error: " + damaged);
  // The missing key is noticed at the closing brace, which is the last character of a one-line
  // text, so the column equals the text's length. The reason goes to the log, while the caller's
  // error names just the row.
  EXPECT_EQ(logged, (std::vector<std::string>{damaged + " (serialization error: missing field `protected` at line 1 "
                                                        "column " + std::to_string(lacking.size()) + ")"}));
  // Without the Fail option the same damaged row is left out, and the listing still succeeds.
  EXPECT_TRUE(testlab::list_features(*store, "p1")->empty());
}

TEST_F(TestLabTables, ScenariosNeedTheirFeatureAndGoWithIt) {
  ASSERT_TRUE(testlab::upsert_feature(*store, feature("f1", "p1", "Shop")));
  ASSERT_TRUE(testlab::upsert_feature(*store, feature("f2", "p1", "Saving")));
  test::expect_error(testlab::upsert_test_scenario(*store, "p1", scenario("s0", "f9", "2025-06-01T09:00:00.000Z")),
                     ErrorKind::Db);
  // The scenario created later is saved first, so the expected order s1, s2, s3 can come only from
  // the creation time and not from the order of saving.
  ASSERT_TRUE(testlab::upsert_test_scenario(*store, "p1", scenario("s2", "f1", "2025-06-01T10:00:00.000Z")));
  ASSERT_TRUE(testlab::upsert_test_scenario(*store, "p1", scenario("s1", "f1", "2025-06-01T09:00:00.000Z")));
  ASSERT_TRUE(testlab::upsert_test_scenario(*store, "p1", scenario("s3", "f2", "2025-06-01T11:00:00.000Z")));
  EXPECT_EQ(ids(testlab::list_test_scenarios(*store, "p1")), (std::vector<std::string>{"s1", "s2", "s3"}));

  // Removes a feature's scenarios but not the feature, which is still listed at the end. Asking
  // for an unknown feature succeeds and changes nothing.
  ASSERT_TRUE(testlab::delete_feature_scenarios(*store, "f2"));
  ASSERT_TRUE(testlab::delete_feature_scenarios(*store, "f9"));
  EXPECT_FALSE(*testlab::get_test_scenario(*store, "s3"));
  // Deleting the feature takes its two scenarios with it. Deleting it a second time still
  // succeeds, so callers need not check that it exists.
  ASSERT_TRUE(testlab::delete_feature(*store, "f1"));
  ASSERT_TRUE(testlab::delete_feature(*store, "f1"));
  EXPECT_FALSE(*testlab::get_feature(*store, "f1"));
  EXPECT_TRUE(testlab::list_test_scenarios(*store, "p1")->empty());
  EXPECT_EQ(ids(testlab::list_features(*store, "p1")), std::vector<std::string>{"f2"});
}

TEST_F(TestLabTables, LatestSessionIsTheLastStarted) {
  // A project without sessions gives an empty optional and not an error.
  EXPECT_FALSE(*testlab::latest_test_session(*store, "p1"));
  ASSERT_TRUE(testlab::upsert_test_session(*store, session("t2", "2025-06-01T10:00:00.000Z")));
  ASSERT_TRUE(testlab::upsert_test_session(*store, session("t1", "2025-06-01T09:00:00.000Z")));
  ASSERT_TRUE(
      testlab::upsert_test_session(*store, session("t1", "2025-06-01T11:00:00.000Z", TestSessionState::Interrupted)));
  // started_at keeps its first value, so t2 stays the latest
  EXPECT_EQ((*testlab::latest_test_session(*store, "p1"))->id, "t2");
  // The state does follow the second save, both in the record and in its column, unlike the start
  // time that decides which session is latest.
  EXPECT_EQ((*testlab::get_test_session(*store, "t1"))->state, TestSessionState::Interrupted);
  EXPECT_EQ(raw.column("SELECT state FROM test_sessions WHERE id = 't1'")[0], R"("interrupted")");
}

TEST_F(TestLabTables, PlaytestsAndBugsListNewestFirstUnderTheirFirstProject) {
  ASSERT_TRUE(testlab::upsert_playtest_session(*store, playtest("k1", "2025-06-01T09:00:00.000Z")));
  ASSERT_TRUE(testlab::upsert_playtest_session(*store, playtest("k2", "2025-06-01T10:00:00.000Z")));
  EXPECT_EQ(ids(testlab::list_playtest_sessions(*store, "p1")), (std::vector<std::string>{"k2", "k1"}));

  ASSERT_TRUE(testlab::upsert_bug(*store, bug("b1", "p1", "2025-06-01T09:00:00.000Z")));
  ASSERT_TRUE(testlab::upsert_bug(*store, bug("b2", "p1", "2025-06-01T10:00:00.000Z")));
  // Unlike a feature, a bug saved under another project is not refused. Its columns keep p1 and
  // the first creation time, so it stays in p1's list behind b2, and p2's list stays empty.
  Bug moved = bug("b1", "p2", "2025-06-01T12:00:00.000Z");
  moved.status = BugStatus::WontFix;
  ASSERT_TRUE(testlab::upsert_bug(*store, moved));
  EXPECT_EQ(ids(testlab::list_bugs(*store, "p1")), (std::vector<std::string>{"b2", "b1"}));
  EXPECT_TRUE(testlab::list_bugs(*store, "p2")->empty());
  // The record that is read back is the new one in full, with p2 and the later time, because it
  // comes from the data and not from the columns. Of the columns checked below, the status alone
  // has changed.
  EXPECT_EQ(**testlab::get_bug(*store, "b1"), moved);
  EXPECT_EQ(raw.column("SELECT status || '|' || created_at FROM bugs WHERE id = 'b1'")[0],
            "wont_fix|2025-06-01T09:00:00.000Z");
}

}  // namespace
}  // namespace zelvador
