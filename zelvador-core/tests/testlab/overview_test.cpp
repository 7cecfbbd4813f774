// The test lab overview: coverage lines and counts, the first playable's
// names and how many of them are validated, the critical features'
// snapshot, the regressions, and the whole view read from the store.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "plan/plan.hpp"
#include "store/store_fixture.hpp"
#include "testlab/testlab.hpp"

namespace zelvador {
namespace {

using namespace testlab;
using V = ValidationState;
using St = ScenarioStatus;

// The id is built from the name before the name is moved out, so these assignments can't be
// swapped. "Dash" gives the id "f-Dash", and names that differ by case alone get different ids.
FeatureSpec overview_feature(std::string name, V state = V::Unvalidated, Importance importance = Importance::Normal) {
  FeatureSpec f;
  f.id = "f-" + name;
  f.project_id = "p1";
  f.name = std::move(name);
  f.state = state;
  f.importance = importance;
  return f;
}

// The id joins the feature's id, the status number and the title. Two scenarios of one feature
// with the same status therefore need different titles to have different ids. The title is moved
// out last because the id reads it first.
TestScenario overview_scenario(const FeatureSpec& f, St status, std::string title = "") {
  TestScenario s;
  s.id = f.id + "-" + std::to_string(static_cast<int>(status)) + title;
  s.feature_id = f.id;
  s.feature_name = f.name;
  s.title = std::move(title);
  s.status = status;
  return s;
}

// Blocked and skipped scenarios raise the total and nothing else, while a running one counts as
// not run. Pass, Fail and Blocked together give a total of 3 with 1 passed, 1 failed and 0 not
// run.
TEST(TestLabCoverage, LinesCountsAndOutstandingItems) {
  struct Case {
    std::vector<St> statuses;
    std::uint64_t passed, failed, not_run;
    std::string line;
  };
  // A count of zero leaves its part out of the line, so skipped plus blocked reads just "2
  // scenarios". One scenario takes the singular, and none at all has its own wording.
  const std::vector<Case> cases{
      {{}, 0, 0, 0, "No scenarios yet"},
      {{St::Pass, St::Fail, St::Blocked}, 1, 1, 0, "3 scenarios · 1 passed · 1 failing"},
      {{St::Running}, 0, 0, 1, "1 scenario · 1 not run"},
      {{St::Skipped, St::Blocked}, 0, 0, 0, "2 scenarios"},
      {{St::Pass, St::NotRun, St::Running, St::Pass}, 2, 0, 2, "4 scenarios · 2 passed · 2 not run"},
  };
  for (const auto& c : cases) {
    const auto f = overview_feature("Dash");
    const auto other = overview_feature("Other");
    // A passing scenario of another feature goes in first. If coverage did not filter by feature
    // id, the totals would be one too high, and the row without statuses would show 1 instead of
    // 0.
    std::vector<TestScenario> scenarios{overview_scenario(other, St::Pass)};
    for (std::size_t i = 0; i < c.statuses.size(); ++i)
      scenarios.push_back(overview_scenario(f, c.statuses[i], std::to_string(i)));
    const std::vector<FeatureSpec> features{f};
    const auto got = coverage(features, scenarios, {}).features.at(0);
    EXPECT_EQ(got.total, c.statuses.size()) << c.line;
    EXPECT_EQ(got.passed, c.passed) << c.line;
    EXPECT_EQ(got.failed, c.failed) << c.line;
    EXPECT_EQ(got.not_run, c.not_run) << c.line;
    EXPECT_EQ(got.line, c.line);
  }

  auto f = overview_feature("Dash", V::Partial);
  // Of eight items, number 1 is done, which leaves seven open: 0, 2, 3, 4, 5, 6 and 7. The list
  // keeps their order and stops after five, so items 6 and 7 are not expected below.
  for (int i = 0; i < 8; ++i)
    f.definition_of_done.items.push_back({std::to_string(i), "item " + std::to_string(i), i == 1});
  const std::vector<FeatureSpec> features{f};
  const auto got = coverage(features, {}, {}).features.at(0);
  EXPECT_EQ(got.outstanding_done_items, (std::vector<std::string>{"item 0", "item 2", "item 3", "item 4", "item 5"}));
  EXPECT_EQ(got.state, V::Partial);
  EXPECT_EQ(got.feature_id, "f-Dash");
}

// The list of validated names and the number in the line are counted differently. The list holds
// matching features, while the line counts the labels that found at least one, so a list of two
// can go with "1 of 2".
TEST(TestLabCoverage, FirstPlayableValidatedCountsNamesNotFeatures) {
  struct Case {
    std::vector<FeatureSpec> features;
    std::vector<std::string> first_playable;
    std::vector<std::string> validated;
    std::string line;
  };
  // A pass with warnings counts as validated and a stale feature does not. The noun follows the
  // number of labels: one label gives "feature", two give "features".
  const std::vector<Case> cases{
      {{overview_feature("Sprint", V::Pass)}, {}, {}, "No first-playable features are marked."},
      {{}, {"Sprint"}, {}, "0 of 1 first-playable feature validated"},
      // ASCII letters match without case; the feature's own name is listed.
      {{overview_feature("SPRINT", V::PassWithWarnings), overview_feature("Coins", V::Stale)},
       {"sprint", "Coins"}, {"SPRINT"}, "1 of 2 first-playable features validated"},
      // Other letters only match exactly.
      {{overview_feature("ÉPÉE", V::Pass)}, {"épée"}, {}, "0 of 1 first-playable feature validated"},
      // Two validated features matching one name are both listed, yet count once.
      {{overview_feature("Sprint", V::Pass), overview_feature("sprint", V::Pass)}, {"Sprint", "Shop"},
       {"Sprint", "sprint"}, "1 of 2 first-playable features validated"},
      // A label given twice counts twice.
      {{overview_feature("Combat", V::Pass)}, {"Combat", "Combat"}, {"Combat"},
       "2 of 2 first-playable features validated"},
  };
  for (const auto& c : cases) {
    const auto got = coverage(c.features, {}, c.first_playable);
    // The labels come back as they were passed in, with their spelling, order and repeats. The
    // validated list carries the feature's own spelling instead, so "sprint" can be answered by
    // "SPRINT".
    EXPECT_EQ(got.mvp_features, c.first_playable) << c.line;
    EXPECT_EQ(got.mvp_validated, c.validated) << c.line;
    EXPECT_EQ(got.mvp_line, c.line);
  }
}

TEST(TestLabCoverage, FirstPlayableNamesComeFromThePlannedSystemsByKind) {
  using K = gameplan::SystemKind;
  gameplan::GamePlan plan;
  // Combat is planned twice and the first name stands for the kind. Pets is requested below but
  // not planned, so it yields no name. The result follows the order of the request and keeps its
  // repeats: Shop, Sword fights, Shop.
  plan.systems.systems = {{K::Combat, "Sword fights"}, {K::Shop, "Shop"}, {K::Combat, "Second combat"}};
  plan.first_playable.systems = {K::Shop, K::Pets, K::Combat, K::Shop};
  EXPECT_EQ(first_playable_names(plan), (std::vector<std::string>{"Shop", "Sword fights", "Shop"}));
}

TEST(TestLabSnapshot, CriticalFeaturesCountsAndSummary) {
  const auto sprint = overview_feature("Sprint", V::Pass, Importance::Critical);
  const auto coins = overview_feature("Coins", V::PassWithWarnings, Importance::Critical);
  const auto menu = overview_feature("Menu", V::Fail, Importance::Important);
  // The pass and fail counts cover the scenarios of features that are not critical too: Menu
  // supplies the one failure. The skipped scenario goes into neither count.
  const std::vector<TestScenario> scenarios{overview_scenario(menu, St::Fail), overview_scenario(sprint, St::Pass),
                                            overview_scenario(coins, St::Pass, "b"),
                                            overview_scenario(coins, St::Skipped)};
  {
    const std::vector<FeatureSpec> features{sprint, coins, menu};
    const auto s = validation_snapshot(features, scenarios);
    EXPECT_EQ(s.critical_features, (std::map<std::string, V>{{"Coins", V::PassWithWarnings}, {"Sprint", V::Pass}}));
    EXPECT_EQ(s.scenarios_passed, 2u);
    EXPECT_EQ(s.scenarios_failed, 1u);
    // Menu is failing, yet this holds because the flag depends on the state of the critical
    // features, not on the scenario counts.
    EXPECT_TRUE(s.all_critical_passing);
    EXPECT_FALSE(s.changeset_id);
    // The number in brackets is the count of passed scenarios, 2, not the four that were handed
    // in. The time is taken from the snapshot itself because it differs from run to run.
    EXPECT_EQ(s.summary, "Every critical feature was passing as of " + s.at + " (2 scenarios).");
  }
  {
    auto stale = sprint;
    stale.state = V::Stale;
    auto zeta = overview_feature("Zeta", V::Unvalidated, Importance::Critical);
    // Stale and unvalidated both break the critical check, while Coins passes with warnings and is
    // not named in the summary. The features go in as Zeta, Coins, Sprint, but the map and the
    // summary come out ordered by name.
    const std::vector<FeatureSpec> features{zeta, coins, stale};
    const auto s = validation_snapshot(features, {});
    EXPECT_FALSE(s.all_critical_passing);
    EXPECT_EQ(s.summary, "Not all critical features were passing: Sprint, Zeta.");
    // The full text pins the order of the keys, the spelling of the states and that a missing
    // changeset is written as null rather than left out.
    EXPECT_EQ(codec::write_json(s),
              R"({"at":")" + s.at +
                  R"(","changesetId":null,)"
                  R"("criticalFeatures":{"Coins":"pass_with_warnings","Sprint":"stale","Zeta":"unvalidated"},)"
              R"("scenariosPassed":0,"scenariosFailed":0,"allCriticalPassing":false,)"
              R"("summary":"Not all critical features were passing: Sprint, Zeta."})");
  }
  {
    const std::vector<FeatureSpec> features{menu};
    const auto s = validation_snapshot(features, {});
    // With no critical feature the flag is false. A plain "all of them pass" over an empty list
    // would be true and would report a release as ready with nothing checked.
    EXPECT_FALSE(s.all_critical_passing);
    EXPECT_EQ(s.summary, "No critical features are marked, so there is nothing to hold a release to.");
  }
}

// Three of the four features each miss one condition. Never has no earlier validation, Quiet has
// no failing scenario, and Fine is in the Pass state although a scenario of its fails. Broken
// meets all three.
TEST(TestLabRegressions, NeedAPastValidationAFailAndAFailingScenario) {
  auto broken = overview_feature("Broken", V::Fail);
  broken.last_validated_at = "2026-01-01T00:00:00.000Z";
  broken.last_validated_changeset = "cs1";
  auto never = overview_feature("Never", V::Fail);
  auto nothing_failing = overview_feature("Quiet", V::Fail);
  nothing_failing.last_validated_at = "2026-01-01T00:00:00.000Z";
  auto passing = overview_feature("Fine", V::Pass);
  passing.last_validated_at = "2026-01-01T00:00:00.000Z";
  const std::vector<FeatureSpec> features{broken, never, nothing_failing, passing};
  // The scenarios of Broken are spread among the others, with a passing one between its two
  // failures. The titles must come out as First and Second, in input order and without Ok.
  const std::vector<TestScenario> scenarios{
      overview_scenario(broken, St::Fail, "First"), overview_scenario(never, St::Fail, "Never"),
      overview_scenario(nothing_failing, St::Pass, "Pass"), overview_scenario(passing, St::Fail, "Odd"),
      overview_scenario(broken, St::Pass, "Ok"), overview_scenario(broken, St::Fail, "Second")};
  const auto got = feature_regressions(features, scenarios);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(codec::write_json(got[0]),
            R"({"featureId":"f-Broken","featureName":"Broken","lastPassedAt":"2026-01-01T00:00:00.000Z",)"
            R"("lastPassingChangeset":"cs1","suspectedChangeset":null,"changedResources":[],)"
            R"("failingScenarios":["First","Second"]})");
}

struct TestLabOverview : test::StoreTest {
  // Members are initialised after the base class is constructed, so the fixture's store has to
  // exist by then. GoogleTest builds a new fixture object for each test.
  TestLab lab{*store};
};

TEST_F(TestLabOverview, AnEmptyProjectAndAFullOne) {
  // The project exists but has no features, plan or session. That is a valid view of empty lists
  // and nulls, not an error; a missing game plan reads the same as a plan with no first playable.
  const auto empty = lab.test_lab("p1", {}).value();
  EXPECT_EQ(codec::write_json(empty),
            R"({"features":[],"coverage":{"features":[],"mvpFeatures":[],"mvpValidated":[],)"
            R"("mvpLine":"No first-playable features are marked."},"gaps":[],"session":null,)"
            R"("studioConnected":false,"playState":null,"lastValidated":null,"regressions":[]})");

  FeatureSpecInput in;
  in.name = "Sprint";
  in.feature_type = FeatureType::Movement;
  auto sprint = lab.create_feature("p1", in).value();
  sprint.importance = Importance::Critical;
  // Importance and state are set by hand and written straight to the store, so no test run is
  // needed to get a validated critical feature.
  sprint.state = V::Pass;
  ASSERT_TRUE(upsert_feature(*store, sprint));
  in.name = "Shop";
  in.feature_type = FeatureType::Economy;
  const auto shop = lab.create_feature("p1", in).value();
  // Shop gets scenarios and Sprint gets none, so the view has to show both kinds of coverage line.
  ASSERT_TRUE(lab.generate_test_plan(shop.id));
  const auto scenarios = list_test_scenarios(*store, "p1").value();
  ASSERT_FALSE(scenarios.empty());
  const std::vector<std::string> ids{scenarios[0].id};
  const auto started = lab.start_test_session("p1", ids, std::nullopt, {}, {}).value();

  using K = gameplan::SystemKind;
  gameplan::GamePlan plan;
  plan.id = "g1";
  plan.project_id = "p1";
  plan.version = 1;
  plan.created_at = plan.updated_at = "2026-01-01T00:00:00.000Z";
  // The label "sprint" finds the feature Sprint because case is ignored, and no feature is called
  // Coins. That gives the "1 of 2" expected below.
  plan.systems.systems = {{K::PlayerMovement, "sprint"}, {K::Currency, "Coins"}};
  plan.first_playable.systems = {K::PlayerMovement, K::Currency};
  ASSERT_TRUE(gameplan::upsert_game_plan(*store, plan));

  const StudioTestState studio{"run", "Place", true};
  const auto view = lab.test_lab("p1", studio).value();
  ASSERT_EQ(view.features.size(), 2u);
  // Shop was created second but is listed first, and the coverage entries follow the same order as
  // the features.
  EXPECT_EQ(view.features[0].name, "Shop");
  // The expected text uses the number of stored scenarios, so it holds if the planner yields a
  // different number above one. Starting the session has not taken a scenario out of the "not run"
  // count.
  EXPECT_EQ(view.coverage.features[0].line,
            fmt::format("{} scenarios · {} not run", scenarios.size(), scenarios.size()));
  EXPECT_EQ(view.coverage.features[1].line, "No scenarios yet");
  EXPECT_EQ(view.coverage.mvp_validated, std::vector<std::string>{"Sprint"});
  EXPECT_EQ(view.coverage.mvp_line, "1 of 2 first-playable features validated");
  EXPECT_EQ(view.gaps, test_gaps(view.features, scenarios, "pc"));
  ASSERT_TRUE(view.session);
  EXPECT_EQ(view.session->id, started.session.id);
  EXPECT_TRUE(view.studio_connected);
  EXPECT_EQ(view.play_state, "run");
  ASSERT_TRUE(view.last_validated);
  // Sprint, made critical above, has passed. Shop is still unvalidated and does not spoil the flag
  // because it is not critical.
  EXPECT_TRUE(view.last_validated->all_critical_passing);
  EXPECT_TRUE(view.regressions.empty());

  // A project id that names no project fails at reading the project.
  test::expect_error(lab.test_lab("nobody", {}), ErrorKind::NotFound);
}

}  // namespace
}  // namespace zelvador
