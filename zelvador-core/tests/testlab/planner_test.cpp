// Features, scenario construction, the planner per type and risk edge, and
// the instrumentation snippet.
#include <gtest/gtest.h>

#include "store/store_fixture.hpp"
#include "testlab/testlab.hpp"

namespace zelvador {
namespace {

using namespace testlab;

// This throws instead of using an ASSERT macro, because those macros return without a value and
// can't be used in a function that returns one. The feature is created for "pc", even where a test
// later plans it for mobile.
FeatureSpec feature_of(FeatureType type, std::string name = "Shop") {
  FeatureSpecInput in;
  in.name = std::move(name);
  in.feature_type = type;
  auto f = new_feature("p1", in, "pc");
  if (!f) throw std::runtime_error(f.error().debug());
  return *f;
}

// Titles keep the plan's order, so comparing them checks which scenarios were picked as well as
// how they are ordered.
std::vector<std::string> titles(const TestPlan& plan) {
  std::vector<std::string> out;
  for (const auto& s : plan.scenarios) out.push_back(s.title);
  return out;
}

std::vector<std::string> what(const RiskAssessment& r) {
  std::vector<std::string> out;
  for (const auto& f : r.factors) out.push_back(f.what);
  return out;
}

TEST(Features, CreationCleansTextsAndSeedsImportanceAndDoneLines) {
  FeatureSpecInput in;
  in.name = "  Shop  ";
  in.feature_type = FeatureType::Economy;
  // One character over the limit: 301 letters are cut to 300 and an ellipsis is added.
  in.player_goal = std::string(301, 'g');
  std::vector<std::string> many(30, "x");
  // The list now has 33 entries. The two blank ones are dropped before the limit applies, so the
  // trimmed "a" comes first and 24 of the remaining 31 are kept. The repeated "x" entries are not
  // merged, or just two would be left.
  many.insert(many.begin(), {" ", "", "  a  "});
  in.affected_scripts = many;
  auto f = new_feature("p1", in, "mobile");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name, "Shop");
  EXPECT_EQ(f->player_goal, std::string(300, 'g') + "…");
  ASSERT_EQ(f->affected_scripts.size(), 24u);
  EXPECT_EQ(f->affected_scripts.front(), "a");
  // The input gave no importance, so it was chosen from the economy type.
  EXPECT_EQ(f->importance, Importance::Important);
  EXPECT_EQ(f->definition_of_done.items.size(), 4u);
  EXPECT_EQ(f->created_at, f->updated_at);

  // An importance given in the input is kept as it is and not replaced by one chosen from the
  // type.
  in.importance = Importance::Normal;
  in.feature_type = FeatureType::Persistence;
  EXPECT_EQ(new_feature("p1", in, "pc")->importance, Importance::Normal);
  // The name is trimmed before it is checked, so a name of spaces and tabs counts as missing.
  in.name = " \t ";
  auto blank = new_feature("p1", in, "pc");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "a feature needs a name");
}

TEST(Features, TouchLineOnlyForMobileMovementInteractionAndUi) {
  struct Case {
    FeatureType type;
    std::string target;
    std::size_t lines;
    bool touch;
  };
  // The line counts include the touch line: an interface feature has 4 on mobile and 3 on pc.
  // Combat on mobile gets none, so the platform alone does not decide it.
  for (const auto& c : {Case{FeatureType::Ui, "mobile", 4, true}, Case{FeatureType::Ui, "pc", 3, false},
                        Case{FeatureType::Movement, "mobile", 6, true}, Case{FeatureType::Combat, "mobile", 3, false},
                        Case{FeatureType::Other, "Mobile", 2, false}}) {
    auto done = default_definition_of_done(c.type, c.target);
    ASSERT_EQ(done.items.size(), c.lines) << c.target;
    // The touch line has to be the last one. Comparing with the flag checks its absence in the
    // other rows as well as its presence.
    EXPECT_EQ(done.items.back().statement == "It works with touch controls on a phone", c.touch);
  }
}

// The checks run in a fixed order. A step reports a missing action before a missing expectation,
// and a scenario reports its title first, then its steps, then its expected result. That is why
// the call with three things wrong complains about the title.
TEST(Construction, RefusalsQuoteTheTrimmedTextAndTheLevelFollowsTheKeptSteps) {
  EXPECT_EQ(new_step("  ", "").error().message(), "a step with no action cannot be followed");
  EXPECT_EQ(new_step(" Jump ", " ").error().message(),
            "step 'Jump' does not say what should happen, so it cannot pass or fail");
  EXPECT_EQ(new_scenario("f", "F", " ", ScenarioKind::EdgeCase, {}, "").error().message(), "a scenario needs a title");
  EXPECT_EQ(new_scenario("f", "F", " Dash ", ScenarioKind::EdgeCase, {}, "x").error().message(),
            "scenario 'Dash' has no steps; a scenario nobody can follow is not a scenario");
  // The refusal quotes all 301 characters, while the scenario built further down has its title cut
  // to 300 plus an ellipsis. Messages use the trimmed title, not the shortened one.
  const std::string long_title(301, 't');
  std::vector<TestStep> one{*new_step("a", "b")};
  EXPECT_EQ(new_scenario("f", "F", long_title, ScenarioKind::EdgeCase, one, " ").error().message(),
            "scenario '" + long_title + "' does not say what should happen, so it cannot pass or fail");

  // Twelve steps, only the twelfth asserts: it is cut, so nothing in the
  // scenario reads evidence.
  std::vector<TestStep> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(*new_step("a", "b"));
  twelve.back().assertions.push_back(new_assertion(new_observation_point("K", "L"), AssertionKind::Exists));
  auto cut = new_scenario("f", "F", long_title, ScenarioKind::EdgeCase, twelve, "ok");
  ASSERT_TRUE(cut);
  // Ten steps are kept. The automation level is worked out from those ten, so an assertion in a
  // dropped step can't promise evidence that would not be collected.
  EXPECT_EQ(cut->steps.size(), 10u);
  EXPECT_EQ(cut->automation_level, AutomationLevel::UserConfirmed);
  EXPECT_EQ(cut->title, std::string(300, 't') + "…");
  // Index 3 is the fourth step and survives the cut, so the same twelve steps now give a scenario
  // that reads evidence.
  twelve[3].assertions = twelve.back().assertions;
  EXPECT_EQ(new_scenario("f", "F", "t", ScenarioKind::EdgeCase, twelve, "ok")->automation_level,
            AutomationLevel::StudioAssisted);

  // Blank entries stay in the required context: fifteen empty strings are cut to twelve.
  // Preconditions drop blanks instead, so the eight entries below come out as six.
  std::vector<std::string> fifteen(15, "");
  EXPECT_EQ(with_required_context(*cut, fifteen).required_context.size(), 12u);
  const std::vector<std::string> eight{"1", " ", "2", "3", "", "4", "5", "6"};
  EXPECT_EQ(with_preconditions(*cut, eight).preconditions, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  // A template with a blank action or a blank expectation is left out quietly, where new_step
  // would return an error for the same text.
  EXPECT_TRUE(steps_from_templates(std::vector<StepTemplate>{{"", "x", {}}, {"y", " ", {}}}).empty());
}

// The key is trimmed and then escaped for a Lua string. In the second case the quote becomes \",
// the line break becomes \n and the backslash is doubled, so the printed line remains one
// statement.
TEST(Construction, TheHowLineQuotesTheKeyAsAString) {
  EXPECT_EQ(new_observation_point("  PlayerData.Coins ", "Money").how,
            "print(\"[QUORVANE_TEST] PlayerData.Coins = \" .. tostring(value))");
  // A key that would close the string and run code stays inside it.
  EXPECT_EQ(new_observation_point("a\") os.exit() --\nb\\", "L").how,
            "print(\"[QUORVANE_TEST] a\\\") os.exit() --\\nb\\\\ = \" .. tostring(value))");
}

TEST(Planner, EconomyWithNothingElseIsMediumWithFourCriticalScenarios) {
  // The fields are the feature, the target platform, the scripts that changed recently and the
  // remotes known from the plan. With the last two empty, the risk comes from the feature alone.
  auto plan = build_plan({feature_of(FeatureType::Economy), "mobile", {}, {}});
  EXPECT_EQ(what(plan.risk), (std::vector<std::string>{"Players affect each other",
                                                       "The player could profit from it going wrong"}));
  // The two factors add up to 5, which is Medium. The inventory feature in the next test scores 3
  // and is Low.
  EXPECT_EQ(plan.risk.score, 5u);
  EXPECT_EQ(plan.risk_level, TestRiskLevel::Medium);
  EXPECT_EQ(titles(plan), (std::vector<std::string>{"Shop: the ordinary case", "Buying without enough money",
                                                    "It survives leaving and rejoining",
                                                    "The server decides, not the client"}));
  for (const auto& s : plan.scenarios) EXPECT_EQ(s.priority, ScenarioPriority::Critical);
  ASSERT_EQ(plan.observation_points.size(), 1u);
  EXPECT_EQ(plan.observation_points[0].key, "PlayerData.Coins");
  // The article belongs to the wording of each type: "an economy", "a movement", "an interface".
  // The noun turns singular for one scenario.
  EXPECT_EQ(plan.rationale, "Medium risk — 4 scenarios for an economy feature.");
  // The levels follow the rule that steps with assertions read evidence. The purchase scenario has
  // some, while the server check leaves the verdict to the person testing.
  EXPECT_EQ(plan.scenarios[1].automation_level, AutomationLevel::StudioAssisted);
  EXPECT_EQ(plan.scenarios[3].automation_level, AutomationLevel::UserConfirmed);
  // Neither the feature nor the plan names a remote here, so the step falls back to general words.
  // The combat case in the next test shows the wording with a name.
  EXPECT_EQ(plan.scenarios[3].steps[0].action, "Trigger the action through the remote this feature uses as normal");
  // The rejoin is judged against the value marked before it.
  const auto& rejoin = plan.scenarios[2].steps[2];
  ASSERT_EQ(rejoin.assertions.size(), 1u);
  EXPECT_EQ(rejoin.assertions[0].kind, AssertionKind::Unchanged);
  EXPECT_EQ(plan.scenarios[2].preconditions.size(), 1u);
  // The ordinary case carries the platform it was planned for. The rejoin scenario leaves it
  // empty, so it is not tied to one.
  EXPECT_EQ(plan.scenarios[0].target_platform, "mobile");
  EXPECT_EQ(plan.scenarios[2].target_platform, "");
}

TEST(Planner, RiskEdgesAndTheCap) {
  // Inventory with two screens: score 3, cap 4, the interface flow dropped.
  auto inv = feature_of(FeatureType::Inventory);
  inv.affected_ui = {"Bag", "Hud"};
  auto plan = build_plan({inv, "pc", {}, {}});
  EXPECT_EQ(plan.risk.score, 3u);
  EXPECT_EQ(plan.risk_level, TestRiskLevel::Low);
  // The scenario special to inventories stays in when the limit is reached, so the order in which
  // scenarios are chosen decides what a low-risk plan loses.
  EXPECT_EQ(titles(plan), (std::vector<std::string>{"Shop: the ordinary case", "It survives leaving and rejoining",
                                                    "The server decides, not the client", "The inventory is full"}));

  auto other = feature_of(FeatureType::Other);
  // Both systems mention saving, one of them in capitals, but they produce a single factor. Two
  // dependencies add nothing; the third one, pushed below, is what brings in the second factor.
  other.affected_systems = {"Cloud SAVING", "saving again"};
  other.dependencies = {"a", "b"};
  EXPECT_EQ(what(assess_risk(other, false)), (std::vector<std::string>{"Keeps state between sessions"}));
  other.dependencies.push_back("c");
  auto three = assess_risk(other, false);
  ASSERT_EQ(three.factors.size(), 2u);
  EXPECT_EQ(three.factors[1].detail, "3 other things have to be right first.");

  auto moving = feature_of(FeatureType::Movement, "Dash");
  moving.affected_scripts = {"ServerScriptService/Dash"};
  // A script counts as recently changed when its path is exactly equal. "ServerScriptService/Dash"
  // matches, while the ".lua" entry alone leaves the remark out of the rationale, as the last
  // check on this feature shows.
  auto recent = build_plan({moving, "pc", {"ServerScriptService/Dash.lua", "ServerScriptService/Dash"}, {}});
  EXPECT_EQ(recent.rationale, "Low risk — 3 scenarios for a movement feature, which changed recently.");
  EXPECT_EQ(recent.observation_points[0].key, "Humanoid.WalkSpeed");
  EXPECT_EQ(recent.observation_points[1].key, "Stamina.Current");
  EXPECT_FALSE(build_plan({moving, "pc", {"ServerScriptService/Dash.lua"}, {}}).rationale.ends_with("recently."));

  // A mobile ui feature without screens is its own surface, with a thumb step.
  auto menu = build_plan({feature_of(FeatureType::Ui, "Menu"), "mobile", {}, {}});
  EXPECT_EQ(menu.rationale, "Low risk — 2 scenarios for an interface feature.");
  EXPECT_EQ(menu.scenarios[1].title, "Menu: open, use, close");
  EXPECT_EQ(menu.scenarios[1].steps.size(), 5u);

  auto combat = feature_of(FeatureType::Combat);
  // The feature's own contract wins over the remote from the plan. HitRemote appears in the step
  // and in the required context, and PlanRemote in neither.
  combat.contracts = {"HitRemote"};
  auto fight = build_plan({combat, "pc", {}, {"PlanRemote"}});
  EXPECT_EQ(fight.scenarios[1].steps[0].action, "Trigger the action through HitRemote as normal");
  EXPECT_EQ(fight.scenarios[1].required_context, (std::vector<std::string>{"HitRemote"}));

  auto boss = build_plan({feature_of(FeatureType::StateMachine, "Boss"), "pc", {}, {}});
  // The score equals that of the economy feature, yet there are two scenarios instead of four.
  // Risk limits how many are kept; it does not add scenarios to reach a number.
  EXPECT_EQ(boss.risk.score, 5u);
  EXPECT_EQ(boss.scenarios.size(), 2u);
  auto lonely = feature_of(FeatureType::Interaction);
  EXPECT_EQ(build_plan({lonely, "pc", {}, {}}).rationale, "Low risk — 1 scenario for an interaction feature.");
  EXPECT_EQ(build_plan({feature_of(FeatureType::Other), "pc", {}, {}}).rationale,
            "Low risk — 1 scenario for an other feature.");
}

TEST(Snippet, SortsDeduplicatesCutsAndQuotes) {
  const std::string header =
      "-- Quorvane test instrumentation. Test-only: remove or guard before shipping.\n"
      "-- Nothing here sends data anywhere; it prints to Output, which you can read yourself.\n"
      "local QUORVANE_TEST = true -- set false to disable every line below\n\n"
      "local function report(key, value)\n\tif not QUORVANE_TEST then return end\n"
      "\tprint(\"[QUORVANE_TEST] \" .. key .. \" = \" .. tostring(value))\nend\n\n";
  // With no points to watch, the snippet is still the complete header with its switch and helper
  // function, so the text is valid Lua by itself.
  EXPECT_EQ(instrumentation_snippet_text({}), header);

  // The scenario is filled in directly instead of through new_scenario, so it has no title or
  // expected result. Collecting the points needs just the feature id and the assertions.
  auto scenario_watching = [](std::string feature, std::vector<std::pair<std::string, std::string>> keys) {
    TestScenario s;
    s.feature_id = std::move(feature);
    TestStep step;
    for (auto& [k, l] : keys) step.assertions.push_back(new_assertion(new_observation_point(k, l), AssertionKind::Exists));
    s.steps.push_back(step);
    return s;
  };
  std::vector<TestScenario> scenarios{
      scenario_watching("f", {{"Stamina.Current", "first"}, {"Boss.Phase", "b"}, {"a", "lower"}}),
      scenario_watching("f", {{"Stamina.Current", "second"}, {"Humanoid.WalkSpeed", "w"}, {"Zed", "z"}}),
      scenario_watching("g", {{"Aaa", "other feature"}})};
  auto points = watched_points(scenarios, "f");
  std::vector<std::string> keys;
  for (const auto& p : points) keys.push_back(p.key);
  // The order is by character code, so "a" comes after "Zed". Stamina.Current is watched twice and
  // appears once, and Aaa is missing because it belongs to feature g.
  EXPECT_EQ(keys, (std::vector<std::string>{"Boss.Phase", "Humanoid.WalkSpeed", "Stamina.Current", "Zed", "a"}));
  // Where two scenarios watch the same key, the label met first is kept.
  EXPECT_EQ(points[2].label, "first");

  std::vector<ObservationPoint> twenty;
  // Two digits make text order equal number order; without the padding K10 would sort before K2.
  // Of the twenty points the snippet keeps twelve, K00 to K11, so K12 must not appear.
  for (int i = 19; i >= 0; --i) twenty.push_back(new_observation_point(fmt::format("K{:02}", i), "l"));
  std::ranges::sort(twenty, {}, &ObservationPoint::key);
  auto text = instrumentation_snippet_text(twenty);
  EXPECT_NE(text.find("report(\"K11\", <value>)"), std::string::npos);
  EXPECT_EQ(text.find("K12"), std::string::npos);

  // The line break in the label becomes a space. Left in, it would end the Lua comment and turn
  // "lines" into code.
  auto odd = instrumentation_snippet_text(std::vector{new_observation_point("x\"y", "two\nlines")});
  EXPECT_TRUE(odd.ends_with("-- two lines\nreport(\"x\\\"y\", <value>)\n\n"));
}

struct TestLabPlans : test::StoreTest {
  // The tests here also use the fixture's raw handle, which works on the same database as the
  // store behind the lab.
  TestLab lab{*store};
};

TEST_F(TestLabPlans, APlanReplacesTheScenariosAndTheSnippetReadsThem) {
  FeatureSpecInput in;
  in.name = "Shop";
  in.feature_type = FeatureType::Economy;
  auto f = lab.create_feature("p1", in);
  ASSERT_TRUE(f);
  // Planning twice must leave four scenarios, not eight. Each run creates new ids, so the stored
  // ones can be shown to come from the second plan and not the first.
  auto first = lab.generate_test_plan(f->id);
  auto second = lab.generate_test_plan(f->id);
  ASSERT_TRUE(first && second);
  auto stored = list_test_scenarios(*store, "p1");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 4u);
  for (const auto& s : *stored) {
    EXPECT_TRUE(std::ranges::any_of(second->scenarios, [&](const TestScenario& x) { return x.id == s.id; }));
    EXPECT_FALSE(std::ranges::any_of(first->scenarios, [&](const TestScenario& x) { return x.id == s.id; }));
  }
  auto snippet = lab.instrumentation_snippet(f->id);
  ASSERT_TRUE(snippet);
  EXPECT_TRUE(snippet->ends_with("-- How much money the player has\nreport(\"PlayerData.Coins\", <value>)\n\n"));

  test::expect_error(lab.generate_test_plan("nope"), ErrorKind::NotFound);
  // Deleting the feature removes its scenarios as well. Deleting an unknown id succeeds, unlike
  // planning for one, so a repeated delete does no harm.
  ASSERT_TRUE(lab.delete_feature(f->id));
  EXPECT_TRUE(list_test_scenarios(*store, "p1")->empty());
  EXPECT_TRUE(lab.delete_feature("nope"));
}

TEST_F(TestLabPlans, AFailedReplacementKeepsTheOldPlan) {
  FeatureSpecInput in;
  in.name = "Shop";
  in.feature_type = FeatureType::Economy;
  auto f = lab.create_feature("p1", in);
  ASSERT_TRUE(f && lab.generate_test_plan(f->id));
  auto before = list_test_scenarios(*store, "p1");
  ASSERT_TRUE(before);
  // The third insert fails; the delete and the first two roll back with it.
  raw.exec("CREATE TRIGGER refuse_third BEFORE INSERT ON test_scenarios "
           "WHEN (SELECT COUNT(*) FROM test_scenarios) >= 2 BEGIN SELECT RAISE(ABORT, 'full'); END");
  // The trigger counts the rows present before each insert. After the delete, the first two
  // inserts see 0 and 1 and go through; the third sees 2 and aborts.
  EXPECT_FALSE(lab.generate_test_plan(f->id));
  // Whole scenarios are compared, not just their number, so a mixture of old and new rows would be
  // noticed.
  EXPECT_EQ(*list_test_scenarios(*store, "p1"), *before);
}

}  // namespace
}  // namespace zelvador
