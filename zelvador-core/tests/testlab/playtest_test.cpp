// The playtest case catalogue and the plans made of it.
#include <gtest/gtest.h>

#include <thread>

#include "plan/plan.hpp"
#include "store/store_fixture.hpp"
#include "testlab/testlab.hpp"

namespace zelvador {
namespace {

using namespace testlab;

// Titles stay in catalogue order, so the comparisons below check the order of the cases as well.
std::vector<std::string> case_titles(const std::vector<PlaytestCase>& cases) {
  std::vector<std::string> out;
  for (const auto& c : cases) out.push_back(c.title);
  return out;
}

TEST(PlaytestCatalogue, KeywordGroupsInOrderOnTheLowerCasedName) {
  struct Case {
    const char* name;
    const char* target;
    std::vector<std::string> titles;
  };
  // One keyword group is used per name. "Boss shop" fits both fighting and items but gets the
  // fighting cases alone, because that group is tried first. "Jump" fits none and is left with the
  // first-use case. The name is matched without regard to case, but the target is not: "Mobile"
  // brings no touch case.
  const std::vector<Case> cases{
      {"Sprint",
       "pc",
       {"Sprint: Start sprinting", "Sprint: Hold until stamina is empty", "Sprint: Release", "Sprint: Respawn",
        "Sprint: first use after joining"}},
      {"Boss shop",
       "pc",
       {"Boss shop: Deal damage", "Boss shop: Defeat the target", "Boss shop: Phase change",
        "Boss shop: Death and respawn", "Boss shop: first use after joining"}},
      {"STAMINA bar", "pc", {"STAMINA bar: Start sprinting", "STAMINA bar: Hold until stamina is empty",
                             "STAMINA bar: Release", "STAMINA bar: Respawn", "STAMINA bar: first use after joining"}},
      {"Item rack", "pc", {"Item rack: Pick something up", "Item rack: Use it", "Item rack: Rejoin",
                           "Item rack: Full inventory", "Item rack: first use after joining"}},
      {"Database",
       "mobile",
       {"Database: Save on leave", "Database: Rejoin quickly", "Database: Two sessions",
        "Database: first use after joining", "Database: on a touch screen"}},
      {"Jump", "pc", {"Jump: first use after joining"}},
      {"Jump", "Mobile", {"Jump: first use after joining"}},
      {"Ünïcode SHOP", "pc", {"Ünïcode SHOP: Pick something up", "Ünïcode SHOP: Use it", "Ünïcode SHOP: Rejoin",
                                "Ünïcode SHOP: Full inventory", "Ünïcode SHOP: first use after joining"}},
      {"DAMAGE", "pc", {"DAMAGE: Deal damage", "DAMAGE: Defeat the target", "DAMAGE: Phase change",
                        "DAMAGE: Death and respawn", "DAMAGE: first use after joining"}},
  };
  for (const auto& c : cases) {
    // The trace adds the row's name to a failure message, which the checks inside the loop would
    // otherwise leave out.
    SCOPED_TRACE(c.name);
    auto got = default_playtest_cases(c.name, c.target);
    ASSERT_TRUE(got);
    EXPECT_EQ(case_titles(*got), c.titles);
  }
}

TEST(PlaytestCatalogue, PaddedNameOnMobileAndTheCaseFields) {
  auto got = default_playtest_cases("  Boss Fight \t", "mobile").value();
  // Six cases: four for fighting, then first use after joining, then the touch screen. The indexes
  // used below depend on this order.
  ASSERT_EQ(got.size(), 6u);
  for (const auto& c : got) {
    // The padding is removed once, before the name is used, so the field, the titles and the
    // sentences in the steps all show "Boss Fight".
    EXPECT_EQ(c.feature, "Boss Fight");
    EXPECT_TRUE(c.title.starts_with("Boss Fight: "));
    EXPECT_EQ(c.status, CaseStatus::NotRun);
    EXPECT_EQ(c.id.size(), 36u);
    EXPECT_TRUE(c.evidence.empty());
    EXPECT_FALSE(c.notes);
    EXPECT_FALSE(c.completed_at);
    EXPECT_TRUE(c.created_at.ends_with("Z"));
  }
  EXPECT_NE(got[0].id, got[1].id);
  EXPECT_EQ(got[3].steps, (std::vector<std::string>{"Let the character die.", "Respawn.", "Attack again."}));
  EXPECT_EQ(got[5].steps,
            (std::vector<std::string>{"Switch Studio to a phone device in the emulator.",
                                      "Use Boss Fight with touch only."}));
  EXPECT_EQ(got[5].expected_result, "Every control needed is visible, reachable and large enough to tap.");
  EXPECT_EQ(got[4].steps, (std::vector<std::string>{"Join the experience.", "Use Boss Fight straight away."}));
}

TEST(PlaytestCatalogue, Refusals) {
  // The name holds an ideographic space, U+3000, between ordinary ones. Trimming has to know
  // Unicode spaces for this to count as blank.
  test::expect_error(default_playtest_cases(" \u3000 ", "pc"), ErrorKind::Invalid, "name the feature to test");
  test::expect_error(new_playtest_case("F", "  ", {"a"}, "b"), ErrorKind::Invalid, "a test case needs a title");
  // The message quotes the title with its padding, ' T ', whereas a test scenario's refusal quotes
  // the trimmed title.
  test::expect_error(new_playtest_case("F", " T ", {}, "b"), ErrorKind::Invalid,
                     "test case ' T ' has no steps; a case nobody can follow is not a case");
  test::expect_error(new_playtest_case("F", " T ", {"a"}, " "), ErrorKind::Invalid,
                     "test case ' T ' does not say what should happen, so it cannot pass or fail");
  const std::vector<std::string> none;
  test::expect_error(playtest_cases_for(none, "pc"), ErrorKind::Invalid, "choose at least one feature to test");
  // One blank name refuses the entire request. Skipping it would return a shorter list without
  // telling the caller that a feature was lost.
  const std::vector<std::string> one_blank{"Sprint", " ", "Coins"};
  test::expect_error(playtest_cases_for(one_blank, "pc"), ErrorKind::Invalid, "name the feature to test");
  // Repeated names are not merged. Each gets its own case with its own id, so the two can be
  // recorded separately.
  const std::vector<std::string> twice{"Jump", "Jump"};
  auto both = playtest_cases_for(twice, "pc").value();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NE(both[0].id, both[1].id);
}

struct PlaytestPlans : test::StoreTest {
  TestLab lab{*store};
};

TEST_F(PlaytestPlans, PlansReadTheProjectFirstAndFollowTheTouchedFeatures) {
  const std::vector<std::string> none;
  // Both the project and the list are wrong here, and the project's error is the one returned.
  // With a project that exists, the empty list is reported next.
  test::expect_error(lab.playtest_plan("ghost", none), ErrorKind::NotFound);
  test::expect_error(lab.playtest_plan("p1", none), ErrorKind::Invalid, "choose at least one feature to test");

  // A matrix without affected features gets a message of its own, not the general request to
  // choose a feature, because here the caller did not choose them.
  RegressionMatrix touched;
  test::expect_error(lab.playtest_plan_for_change("p1", touched), ErrorKind::Invalid,
                     "this change does not touch any protected feature, so there is nothing specific to re-test");
  // Cases follow the order of the affected features: five for Sprint, then one for Coins, which
  // fits no keyword group.
  touched.affected = {{"Sprint", {}, {}}, {"Coins", {}, {}}};
  auto plan = lab.playtest_plan_for_change("p1", touched).value();
  EXPECT_EQ(case_titles(plan), (std::vector<std::string>{"Sprint: Start sprinting", "Sprint: Hold until stamina is empty",
                                                    "Sprint: Release", "Sprint: Respawn",
                                                    "Sprint: first use after joining",
                                                    "Coins: first use after joining"}));
}

TEST(PlaytestResults, NothingPassedIsNotAllPassed) {
  using C = CaseStatus;
  using R = PlaytestResult;
  struct Case {
    std::vector<C> statuses;
    R result;
  };
  // A failure decides the result even while cases are still not run. Without one, a case not run
  // makes it incomplete. Blocked and skipped cases do not prevent a full pass, but they need at
  // least one real pass beside them.
  const std::vector<Case> cases{
      {{C::Pass, C::Blocked, C::Skipped}, R::AllPassed},
      {{C::Pass, C::NotRun, C::Fail}, R::Failures},
      {{C::Pass, C::NotRun}, R::Incomplete},
      {{C::Blocked, C::Skipped}, R::Incomplete},
      {{}, R::Incomplete},
      {{C::Pass}, R::AllPassed},
  };
  for (const auto& c : cases) {
    std::vector<PlaytestCase> played;
    // Other fields keep their defaults, which shows that the result depends on the statuses alone.
    for (const auto status : c.statuses) played.push_back({.status = status});
    EXPECT_EQ(playtest_result(played), c.result) << played.size();
  }
}

TEST(PlaytestResults, RecordingCutsNotesAndFollowsTheStatus) {
  PlaytestCase c;
  // Trimming happens before the limit: the two spaces go, 601 letters remain, and they are cut to
  // 600 plus an ellipsis. The next record has exactly 600 and is left as it is.
  record_case(c, CaseStatus::Pass, " " + std::string(601, 'n') + " ");
  EXPECT_EQ(*c.notes, std::string(600, 'n') + "…");
  EXPECT_TRUE(c.completed_at);
  record_case(c, CaseStatus::Fail, std::string(600, 'n'));
  EXPECT_EQ(*c.notes, std::string(600, 'n'));
  // Blank notes are stored as an empty text, which differs from no notes at all. Passing no value
  // clears what an earlier record left.
  record_case(c, CaseStatus::Fail, "   ");
  EXPECT_EQ(c.notes, "");
  // Going back to "not run" also removes the completion time, so a case can't look finished
  // without a result.
  record_case(c, CaseStatus::NotRun, std::nullopt);
  EXPECT_FALSE(c.notes);
  EXPECT_FALSE(c.completed_at);
  test::expect_error(new_playtest_session("p1", "pc", {}, {}), ErrorKind::Invalid,
                     "a playtest session needs at least one case");
}

TEST_F(PlaytestPlans, SessionsStartRecordAndFinish) {
  const std::vector<std::string> boss{" Boss "};
  auto started = lab.playtest_start("p1", boss, "Obby", "cs1").value();
  // The session keeps the requested names as typed, padding included, while the cases carry the
  // trimmed name.
  EXPECT_EQ(started.features, boss);
  EXPECT_EQ(started.cases.at(0).feature, "Boss");
  // The caller passes no target; it comes from the project.
  EXPECT_EQ(started.target, "pc");
  EXPECT_EQ(started.studio_session, "Obby");
  EXPECT_EQ(started.result, PlaytestResult::InProgress);
  EXPECT_EQ(*get_playtest_session(*store, started.id).value(), started);

  test::expect_error(lab.playtest_record("ghost", started.cases[0].id, CaseStatus::Pass, std::nullopt),
                     ErrorKind::NotFound, "not found: no such playtest session");
  test::expect_error(lab.playtest_record(started.id, "ghost", CaseStatus::Pass, std::nullopt), ErrorKind::NotFound,
                     "not found: no such test case");
  test::expect_error(lab.playtest_finish("ghost"), ErrorKind::NotFound, "not found: no such playtest session");

  // This one failure is enough for the result when the session is finished below, although the
  // other four cases have not been run.
  auto recorded = lab.playtest_record(started.id, started.cases[0].id, CaseStatus::Fail, " hurt ").value();
  EXPECT_EQ(recorded.cases[0].notes, "hurt");
  auto finished = lab.playtest_finish(started.id).value();
  EXPECT_EQ(finished.result, PlaytestResult::Failures);
  ASSERT_TRUE(finished.ended_at);
  // A finished session takes records but keeps its result until finished again.
  auto later = lab.playtest_record(started.id, started.cases[0].id, CaseStatus::Pass, std::nullopt).value();
  EXPECT_EQ(later.result, PlaytestResult::Failures);
  EXPECT_EQ(later.ended_at, finished.ended_at);
  // Finishing again works the result out anew. The failed case is now a pass and four are still
  // not run, so the result is incomplete rather than passed.
  EXPECT_EQ(lab.playtest_finish(started.id).value().result, PlaytestResult::Incomplete);

  // A missing plan and a plan that lists nothing to test are told apart: the first is not found,
  // the second, checked further down, is invalid.
  test::expect_error(lab.playtest_first_playable("p1"), ErrorKind::NotFound, "not found: this project has no game plan yet");

  gameplan::GamePlan game;
  game.id = "g1";
  game.project_id = "p1";
  game.created_at = game.updated_at = "2026-01-01T00:00:00.000Z";
  ASSERT_TRUE(gameplan::insert_next_game_plan(*store, game));
  test::expect_error(lab.playtest_first_playable("p1"), ErrorKind::Invalid,
                     "the first playable has nothing to test yet");
  game.id = "g2";
  game.first_playable.playtest_features = {"Sprint", "Jump"};
  // The second plan is the one read afterwards; the earlier, empty one no longer causes a refusal.
  ASSERT_TRUE(gameplan::insert_next_game_plan(*store, game));
  const auto first = lab.playtest_first_playable("p1").value();
  EXPECT_EQ(first.features, (std::vector<std::string>{"Sprint", "Jump"}));
  // Sprint brings five cases and Jump one. This way of starting a session leaves the Studio
  // session and the changeset unset.
  EXPECT_EQ(first.cases.size(), 6u);
  EXPECT_FALSE(first.studio_session);
  EXPECT_FALSE(first.changeset_id);
}

// The three names give eleven cases in one session, each recorded by its own thread. If reading
// the session, changing a case and writing it back were not one step, a late write would put back
// old statuses and lose records.
TEST_F(PlaytestPlans, RecordsArrivingTogetherAreAllKept) {
  const std::vector<std::string> names{"Sprint", "Coins", "Boss"};
  const auto started = lab.playtest_start("p1", names, std::nullopt, std::nullopt).value();
  std::vector<std::thread> threads;
  // The id is copied into the lambda, so a thread does not rely on the loop variable after the
  // loop has moved on.
  for (const auto& c : started.cases)
    threads.emplace_back([&, id = c.id] { ASSERT_TRUE(lab.playtest_record(started.id, id, CaseStatus::Pass, "ok")); });
  // Joining comes before the read so that the writes are finished. A thread object destroyed while
  // still joinable would also end the program.
  for (auto& t : threads) t.join();
  // The session is read back from the store because the return value of a single call could miss
  // records written after it.
  const auto stored = *get_playtest_session(*store, started.id).value();
  for (const auto& c : stored.cases) EXPECT_EQ(c.status, CaseStatus::Pass) << c.title;
}

}  // namespace
}  // namespace zelvador
