// Observations and judging per kind, the scenario and session roll-ups, the
// session's state machine, and what a finished session writes back.
#include <gtest/gtest.h>

#include <thread>

#include "store/store_fixture.hpp"
#include "testlab/testlab.hpp"

namespace zelvador {
namespace {

using namespace testlab;

// Wraps each message as a captured line with the level "info". The level matters where the log
// text is checked, because it becomes the "[info] " in front of the message.
std::vector<CapturedLine> lines(std::initializer_list<std::string> messages) {
  std::vector<CapturedLine> out;
  for (const auto& m : messages) out.push_back({"info", m});
  return out;
}

// The prefix is matched after leading spaces and needs no space behind it, but its case counts:
// the lowercase line is ignored just like "hello" and is not a rejection. The text is split at the
// first "=", so "a = b = c" gives the key "a" and the value "b = c". A repeated key keeps its
// place, takes the newer value and raises its count, so Coins ends at "13" with a count of 2.
TEST(Observe, IngestKeepsTheLastValuePerKeyAndCountsWhatItCannotUse) {
  ObservationLog log;
  ingest_lines(log, lines({"[QUORVANE_TEST] Coins = 12", "   [QUORVANE_TEST]Coins=13  ", "[quorvane_test] x = 1",
                           "[QUORVANE_TEST] Coins", "[QUORVANE_TEST]  = 4", "[QUORVANE_TEST] a = b = c", "hello",
                           "[QUORVANE_TEST]"}));
  ASSERT_EQ(log.observations.size(), 2u);
  EXPECT_EQ(log.observations[0].key, "Coins");
  EXPECT_EQ(log.observations[0].value, "13");
  EXPECT_EQ(log.observations[0].count, 2u);
  EXPECT_EQ(log.observations[1].value, "b = c");
  EXPECT_EQ(log.rejected, 3u);  // no "=", the empty key, and the bare prefix

  // The key is 81 characters, one over the limit, so it is cut to 80 and an ellipsis is added.
  // Both lines must be cut before the lookup, or the second would not find the first and the count
  // would stay at 1. Index 2 follows Coins and "a", since the same log is used again.
  const std::string long_key(81, 'k');
  ingest_lines(log, lines({"[QUORVANE_TEST] " + long_key + " = 1", "[QUORVANE_TEST] " + long_key + " = 2"}));
  EXPECT_EQ(log.observations[2].key, std::string(80, 'k') + "…");
  EXPECT_EQ(log.observations[2].count, 2u);

  // A log with 500 keys takes no new one, yet a key it already holds can still be updated: k0 goes
  // from "0" to "9". Both counters start at the largest 32-bit value and must stay there, because
  // one more step would wrap them to 0.
  ObservationLog full;
  for (int i = 0; i < 500; ++i) full.observations.push_back({fmt::format("k{}", i), "0", 1, ""});
  full.observations[0].count = 4294967295u;
  full.rejected = 4294967295u;
  ingest_lines(full, lines({"[QUORVANE_TEST] new = 1", "[QUORVANE_TEST] k0 = 9"}));
  EXPECT_EQ(full.observations.size(), 500u);
  EXPECT_EQ(full.rejected, 4294967295u);
  EXPECT_EQ(full.observations[0].value, "9");
  EXPECT_EQ(full.observations[0].count, 4294967295u);
}

TEST(Observe, JudgingPerKind) {
  using K = AssertionKind;
  using R = AssertionResult;
  // One row is an assertion, what was reported for it and the expected verdict with its exact
  // note. An empty current or base means nothing was reported at that moment. The count is last so
  // that rows that do not depend on it can leave it out.
  struct Case {
    K kind;
    std::optional<std::string> expected;
    std::optional<std::string> current;
    std::optional<std::string> base;
    R result;
    std::string note;
    std::uint32_t count = 1;
  };
  const std::string none = "Nothing was reported for this point, so Quorvane cannot say either way.";
  const std::string no_base = "No value was reported before the step, so there is nothing to compare against.";
  const std::string cannot = "The assertion could not be evaluated from what was reported.";
  // "nan" reads as a number and fails because no comparison with it holds, while "abc" and "0x20"
  // do not read as numbers and give Unknown. Equal ignores outer spaces but not case; Changed
  // compares the raw text, so "3 " differs from "3". EventCount looks at the count and not the
  // value. With nothing reported, Unchanged is Unknown, but Exists, NotExists and EventOccurred
  // still reach a verdict, since absence is itself an answer to them. The "(was ...)" part appears
  // in the failing rows that have a base.
  const Case cases[] = {
      {K::GreaterThan, "10", "12.5", {}, R::Pass, "Reported: 12.5"},
      {K::GreaterThan, "10", "10", "9", R::Fail, "Reported: 10 (was 9)"},
      {K::GreaterThan, "10", "abc", {}, R::Unknown, cannot},
      {K::GreaterThan, "10", "nan", {}, R::Fail, "Reported: nan"},
      {K::GreaterThan, "10", "0x20", {}, R::Unknown, cannot},
      {K::LessThan, "1e3", "-inf", {}, R::Pass, "Reported: -inf"},
      {K::Equal, " yes ", "yes", {}, R::Pass, "Reported: yes"},
      {K::Equal, "yes", "Yes", {}, R::Fail, "Reported: Yes"},
      {K::Equal, {}, "yes", {}, R::Unknown, cannot},
      {K::NotEqual, "a", "b", {}, R::Pass, "Reported: b"},
      {K::Changed, {}, "3 ", "3", R::Pass, "Reported: 3 "},
      {K::Changed, {}, "3", "3", R::Fail, "Reported: 3 (was 3)"},
      {K::Changed, {}, "3", {}, R::Unknown, no_base},
      {K::Unchanged, {}, "3", "3", R::Pass, "Reported: 3"},
      {K::Unchanged, {}, {}, "3", R::Unknown, none},
      {K::EventCount, "2", "x", {}, R::Pass, "Reported: x", 2},
      {K::EventCount, "two", "x", {}, R::Unknown, cannot, 2},
      {K::StateTransition, "idle -> running", "running", "idle", R::Pass, "Reported: running"},
      {K::StateTransition, "idle -> running", "running", {}, R::Unknown, no_base},
      {K::StateTransition, "idle", "running", "idle", R::Unknown, cannot},
      {K::Exists, {}, {}, {}, R::Fail, "Nothing was reported for this point."},
      {K::Exists, {}, "5", {}, R::Pass, "Reported: 5"},
      {K::NotExists, {}, {}, {}, R::Pass, "As expected."},
      {K::NotExists, {}, "5", {}, R::Fail, "A value was reported where none was expected."},
      {K::EventOccurred, {}, "5", {}, R::Pass, "Reported: 3 time(s)", 3},
      {K::EventOccurred, {}, {}, {}, R::Fail, "The event was never reported."},
  };
  for (const auto& c : cases) {
    RuntimeAssertion a{new_observation_point("Coins", "Money"), c.kind, c.expected};
    // These optionals own the observations for the length of one row. judge_assertion takes
    // pointers into them, and a null pointer is how it is told that nothing was reported.
    std::optional<Observation> cur, base;
    if (c.current) cur = Observation{"Coins", *c.current, c.count, ""};
    if (c.base) base = Observation{"Coins", *c.base, 1, ""};
    auto out = judge_assertion(a, cur ? &*cur : nullptr, base ? &*base : nullptr);
    EXPECT_EQ(out.result, c.result) << codec::enum_text(c.kind) << " " << c.current.value_or("-");
    EXPECT_EQ(out.note, c.note) << codec::enum_text(c.kind) << " " << c.current.value_or("-");
  }
  // NotExists passes here without any observation, so the outcome must leave its observed value
  // empty and not invent one.
  auto presence = judge_assertion({new_observation_point("C", "Money"), K::NotExists, {}}, nullptr, nullptr);
  EXPECT_FALSE(presence.observed);
  // The claim is worded with the point's label, "Money", not its key, "C". A transition is split
  // at "->" and both sides are trimmed, so " 1 ->2" reads "from 1 to 2". Without an arrow the
  // target is shown as "?", and such an assertion is judged Unknown in the table above.
  EXPECT_EQ(claim_text({new_observation_point("C", "Money"), K::Changed, {}}), "Money changed");
  EXPECT_EQ(claim_text({new_observation_point("C", "Money"), K::GreaterThan, "10"}), "Money is more than 10");
  EXPECT_EQ(claim_text({new_observation_point("C", "Phase"), K::StateTransition, " 1 ->2"}), "Phase goes from 1 to 2");
  EXPECT_EQ(claim_text({new_observation_point("C", "Phase"), K::StateTransition, "1"}), "Phase goes from 1 to ?");
}

// Builds a scenario of feature "f1" with the given number of steps. Asking for an assertion adds a
// Changed check on "Coins" to the first step alone, so it needs at least one step; the other steps
// can then be settled only by the user.
TestScenario scenario_of(int steps, bool asserting = false) {
  std::vector<TestStep> built;
  for (int i = 0; i < steps; ++i) built.push_back(*new_step(fmt::format("step {}", i), "ok"));
  if (asserting)
    built[0].assertions.push_back(new_assertion(new_observation_point("Coins", "Money"), AssertionKind::Changed));
  return *new_scenario("f1", "Shop", "t", ScenarioKind::EdgeCase, std::move(built), "ok");
}

// A result as if the user had decided the step. It is tied to the step by id, which is what lets a
// later result for the same step take the place of an earlier one.
StepResult result_of(const TestStep& step, ScenarioStatus status) {
  return {step.id, status, DecidedBy::User, {}, {}, {}, "now"};
}

TEST(Sessions, ScenarioRollUp) {
  using S = ScenarioStatus;
  struct Case {
    std::vector<S> results;  // one per step, in order; fewer means steps left open
    S status;
  };
  // Each row runs against three steps. Fail outranks Blocked, and either one settles the scenario
  // while steps are still open; two passes out of three leave it Running. Skipped needs all three
  // steps skipped, so one pass among skips gives Pass. The last row also gives Pass, because every
  // step has a result, none is Fail or Blocked, and not all are Skipped.
  const Case cases[] = {
      {{S::Pass, S::Pass}, S::Running},          {{S::Pass, S::Pass, S::Pass}, S::Pass},
      {{S::Pass, S::Blocked}, S::Blocked},       {{S::Blocked, S::Fail}, S::Fail},
      {{S::Skipped, S::Skipped, S::Skipped}, S::Skipped}, {{S::Skipped, S::Pass, S::Skipped}, S::Pass},
      {{S::NotRun, S::Running, S::Skipped}, S::Pass},
  };
  for (const auto& c : cases) {
    auto sc = scenario_of(3);
    for (std::size_t i = 0; i < c.results.size(); ++i) record_result(sc, result_of(sc.steps[i], c.results[i]));
    EXPECT_EQ(sc.status, c.status) << c.results.size();
    EXPECT_TRUE(sc.last_run_at);
  }
  // Recording the same step twice replaces its result. The status is worked out again from the
  // results that remain, so the earlier Fail does not linger after the Pass.
  auto sc = scenario_of(1);
  record_result(sc, result_of(sc.steps[0], S::Fail));
  record_result(sc, result_of(sc.steps[0], S::Pass));
  EXPECT_EQ(sc.results.size(), 1u);
  EXPECT_EQ(sc.status, S::Pass);
}

// One session is carried through the whole life cycle, so each block starts from the state the
// block before it left behind. Moving or removing a block changes what the later ones see.
TEST(Sessions, PrechecksAndTheMovesOfTheStateMachine) {
  // The first scenario has two steps, the first of them with an assertion, so one can be settled
  // by evidence and the other by the user. The second scenario's single step is there to end the
  // session.
  auto s = *new_session("p1", "pc", {scenario_of(2, true), scenario_of(1)}, std::nullopt);
  const std::vector<std::string> stale{"A", "B", "C", "D", "E"};
  // All five stale names are required here, in another order, and "Z" is required but not stale.
  // The detail names just the first three, in the order of the stale list: "A, B, C" and not "B,
  // C, D".
  s.scenarios[0].required_context = {"B", "C", "D", "E", "A", "Z"};
  EXPECT_TRUE(run_prechecks(s, stale, "Play", true));
  ASSERT_EQ(s.prechecks.size(), 3u);
  EXPECT_EQ(s.prechecks[0].detail, "Connected, currently in Play.");
  EXPECT_FALSE(s.prechecks[1].ok);
  EXPECT_EQ(s.prechecks[2].detail,
            "Out of date: A, B, C. A result against stale source describes code that is no longer there.");
  EXPECT_EQ(s.state, TestSessionState::Running);
  // The list of prechecks is rebuilt on each run and not added to, which is why it goes from three
  // entries to two. The earlier run returned true although one of its checks was not ok; passing
  // false as the last argument is what makes it return false and puts the session back to
  // NotStarted.
  run_prechecks(s, {}, std::nullopt, true);
  EXPECT_EQ(s.prechecks[0].detail, "Connected, currently in an unknown state.");
  EXPECT_FALSE(run_prechecks(s, {}, std::nullopt, false));
  EXPECT_EQ(s.prechecks.size(), 2u);
  EXPECT_EQ(s.state, TestSessionState::NotStarted);
  EXPECT_EQ(new_session("p1", "pc", {}, std::nullopt).error().message(),
            "a test session with no scenarios would prove nothing");

  // Evidence first: nothing reported leaves the step to the user.
  s.instrumentation_active = true;
  auto first = s.scenarios[0].steps[0].id;
  // With no observation the assertion is Unknown. That verdict is returned to the caller but not
  // stored as a step result, and the session turns to WaitingForUser.
  auto unknown = evaluate_step(s, first);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->at(0).result, AssertionResult::Unknown);
  EXPECT_EQ(s.state, TestSessionState::WaitingForUser);
  EXPECT_TRUE(s.scenarios[0].results.empty());
  apply_runtime_lines(s, lines({"[QUORVANE_TEST] Coins = 10"}));
  // The baseline has to be copied between the two reports. Changed compares the current 25 with
  // the baseline's 10; with no baseline it would be Unknown again, and the step would stay with
  // the user.
  s.baseline = s.observations;
  apply_runtime_lines(s, lines({"[QUORVANE_TEST] Coins = 25"}));
  auto passed = evaluate_step(s, first);
  ASSERT_TRUE(passed);
  EXPECT_EQ(s.scenarios[0].results[0].decided_by, DecidedBy::Evidence);
  EXPECT_EQ(s.scenarios[0].results[0].observed, "25");
  EXPECT_EQ(s.state, TestSessionState::Running);
  // Steps are looked up in the current scenario alone, so a real step of the second scenario is
  // refused while the first is still open.
  EXPECT_EQ(evaluate_step(s, s.scenarios[1].steps[0].id).error().message(), "not found: that step is not in this scenario");
  EXPECT_EQ(record_user_step(s, "nope", ScenarioStatus::Pass, {}, {}).error().message(),
            "not found: that step is not in the current scenario");
  // The observed text is trimmed and the notes are cut from 700 to 600 characters plus an
  // ellipsis; size() counts bytes, so the ellipsis adds its own encoded length. This was the last
  // open step of the first scenario, so the session moves on. The baseline is emptied at that
  // point, but the observations are kept.
  ASSERT_TRUE(record_user_step(s, s.scenarios[0].steps[1].id, ScenarioStatus::Pass, "  12  ", std::string(700, 'n')));
  EXPECT_EQ(s.scenarios[0].results[1].observed, "12");
  EXPECT_EQ(s.scenarios[0].results[1].notes->size(), 600u + std::string("…").size());
  EXPECT_EQ(s.current_scenario, 1u);
  EXPECT_TRUE(s.baseline.observations.empty());
  EXPECT_FALSE(s.observations.observations.empty());
  // A failure in the last scenario ends the session, sets its end time and switches
  // instrumentation off. The current index stays at 1, so it still points at a real scenario after
  // the end.
  ASSERT_TRUE(record_user_step(s, s.scenarios[1].steps[0].id, ScenarioStatus::Fail, std::string(), {}));
  EXPECT_EQ(s.scenarios[1].results[0].observed, "");
  EXPECT_EQ(s.state, TestSessionState::Fail);
  EXPECT_TRUE(s.ended_at);
  EXPECT_FALSE(s.instrumentation_active);
  EXPECT_EQ(s.current_scenario, 1u);

  // Only an interrupted session can be resumed, and this one ended as Fail. Cancelling has no such
  // condition and replaces even that final state.
  EXPECT_EQ(resume(s).error().message(), "this session is not interrupted, so there is nothing to resume");
  cancel(s);
  EXPECT_EQ(s.state, TestSessionState::Cancelled);
}

TEST(Sessions, LogsKeepTheLastFourHundredCutTo300) {
  auto s = *new_session("p1", "pc", {scenario_of(1)}, std::nullopt);
  std::vector<CapturedLine> many;
  for (int i = 0; i < 401; ++i) many.push_back({"warning", fmt::format("line {}", i)});
  many.push_back({"info", std::string(350, 'x')});
  apply_runtime_lines(s, many);
  ASSERT_EQ(s.logs.size(), 400u);
  EXPECT_EQ(s.logs.front(), "[warning] line 2");
  // The limit of 300 covers the level as well: "[info] " takes 7 characters, which leaves 293 for
  // the message before the ellipsis.
  EXPECT_EQ(s.logs.back(), "[info] " + std::string(293, 'x') + "…");
}

TEST(Features, StatesFromTheScenarios) {
  using S = ScenarioStatus;
  using V = ValidationState;
  struct Case {
    V before;
    std::vector<S> statuses;
    std::optional<V> after;  // none: left as it was and not written
  };
  // A Fail outweighs passes. A pass next to scenarios not yet run gives Partial, but next to a
  // blocked one it gives Pass. Blocked and skipped runs alone prove nothing, so an earlier Pass
  // falls back to Unvalidated. A stale feature is left untouched until some scenario has passed.
  const Case cases[] = {
      {V::Unvalidated, {S::Pass, S::NotRun, S::NotRun}, V::Partial},
      {V::Pass, {S::Pass, S::Fail}, V::Fail},
      {V::Unvalidated, {S::Pass, S::Blocked}, V::Pass},
      {V::Pass, {S::Blocked, S::Skipped}, V::Unvalidated},
      {V::Unvalidated, {S::NotRun}, V::Unvalidated},
      {V::Stale, {S::NotRun, S::Running}, std::nullopt},
      {V::Stale, {S::Blocked}, std::nullopt},
      {V::Stale, {S::Pass, S::NotRun}, V::Partial},
      {V::Stale, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    FeatureSpec f;
    f.id = "f1";
    f.state = c.before;
    f.stale_reason = "moved";
    f.last_validated_at = "then";
    // The scenarios claim to prove the first item by its text, and none of them mentions the
    // second. The second must therefore stay unsatisfied even when the feature as a whole passes.
    f.definition_of_done.items = {*new_done_item("Earning works"), *new_done_item("Never proved")};
    std::vector<TestScenario> scenarios;
    for (auto st : c.statuses) {
      auto sc = scenario_of(1);
      sc.status = st;
      sc.proves = {"Earning works"};
      scenarios.push_back(sc);
    }
    // This passing scenario belongs to another feature and must not count. If it did, the rows
    // with no pass of their own would come out differently.
    auto other = scenario_of(1);
    other.feature_id = "f2";
    other.status = S::Pass;
    scenarios.push_back(other);
    auto written = derive_feature_states(std::vector{f}, scenarios, "cs1");
    if (!c.after) {
      EXPECT_TRUE(written.empty());
      continue;
    }
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].state, *c.after);
    EXPECT_FALSE(written[0].stale_reason);
    // The changeset is recorded for a full Pass alone; Partial, Fail and Unvalidated leave it
    // empty.
    EXPECT_EQ(written[0].last_validated_changeset, *c.after == V::Pass ? std::optional<std::string>("cs1") : std::nullopt);
    // An item is satisfied by one passing scenario, even in the row where the feature itself
    // fails. Every row that has a pass lists it first, which is why scenarios[0] is the expected
    // evidence.
    const bool proved = std::ranges::find(c.statuses, S::Pass) != c.statuses.end();
    EXPECT_EQ(written[0].definition_of_done.items[0].satisfied, proved);
    if (proved) {
      EXPECT_EQ(written[0].definition_of_done.items[0].evidence_scenario_id, scenarios[0].id);
    }
    EXPECT_FALSE(written[0].definition_of_done.items[1].satisfied);
  }
}

// Gives each test a feature in "p1" and a generated plan. The plan member is a copy taken at
// set-up and does not follow later changes, so tests read the database through stored() to see
// what a session wrote back.
struct TestLabSessions : test::StoreTest {
  TestLab lab{*store};
  FeatureSpec shop;
  TestPlan plan;
  // The base set-up has to run first, since the feature and the plan are written through its
  // store.
  void SetUp() override {
    StoreTest::SetUp();
    FeatureSpecInput in;
    in.name = "Shop";
    in.feature_type = FeatureType::Economy;
    shop = lab.create_feature("p1", in).value();
    plan = lab.generate_test_plan(shop.id).value();
  }
  StudioTestState away{};
  StudioTestState playing{"play", "Place1", true};

  // The fourth scenario of the plan as first generated. Its id stays the old one even after the
  // plan is generated again, and one test relies on that.
  const TestScenario& authority() const { return plan.scenarios[3]; }
  std::optional<TestScenario> stored(const std::string& id) { return *get_test_scenario(*store, id); }
};

TEST_F(TestLabSessions, StartChoosesInStoredOrderAndBlocksWithoutStudio) {
  // The ids are out of order, one is repeated and one is unknown. The session must hold two
  // scenarios, in the order the store lists them and not the order asked for.
  const std::vector<std::string> ids{plan.scenarios[1].id, plan.scenarios[0].id, plan.scenarios[1].id, "ghost"};
  auto started = lab.start_test_session("p1", ids, "cs1", playing, {});
  ASSERT_TRUE(started);
  EXPECT_EQ(started->capture, CaptureChange::Start);
  EXPECT_TRUE(started->session.instrumentation_active);
  EXPECT_EQ(started->session.studio_session, "Place1");
  ASSERT_EQ(started->session.scenarios.size(), 2u);
  auto all = *list_test_scenarios(*store, "p1");
  auto pos = [&](const std::string& id) {
    return std::ranges::find(all, id, &TestScenario::id) - all.begin();
  };
  EXPECT_LT(pos(started->session.scenarios[0].id), pos(started->session.scenarios[1].id));

  // Being without Studio is not an error: the session is stored as NotStarted and capture is left
  // as it was. A selection in which no id matches is an error, because the session would be empty.
  auto blocked = lab.start_test_session("p1", ids, std::nullopt, away, {});
  ASSERT_TRUE(blocked);
  EXPECT_EQ(blocked->capture, CaptureChange::Leave);
  EXPECT_EQ((*get_test_session(*store, blocked->session.id))->state, TestSessionState::NotStarted);
  test::expect_error(lab.start_test_session("p1", std::vector<std::string>{"ghost"}, std::nullopt, away, {}),
                     ErrorKind::Invalid);
}

TEST_F(TestLabSessions, RefreshInterruptsWithoutStudioAndResumeTakesItOn) {
  auto started = *lab.start_test_session("p1", std::vector{plan.scenarios[0].id}, std::nullopt, playing, {});
  const auto id = started.session.id;
  // Studio is gone when this line arrives, so the session is interrupted and the line is not taken
  // in, although it is well formed.
  auto interrupted = lab.refresh_test_session(id, away, lines({"[QUORVANE_TEST] PlayerData.Coins = 10"}));
  ASSERT_TRUE(interrupted);
  EXPECT_EQ(interrupted->state, TestSessionState::Interrupted);
  EXPECT_EQ(interrupted->interruption_reason, "Roblox Studio disconnected");
  EXPECT_TRUE(interrupted->observations.observations.empty());
  auto resumed = lab.resume_test_session(id, playing);
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->capture, CaptureChange::Start);
  EXPECT_EQ(resumed->session.state, TestSessionState::Running);
  // Cancelling asks for capture to stop and writes nothing to the scenario, which keeps the status
  // NotRun.
  auto cancelled = lab.cancel_test_session(id);
  EXPECT_EQ(cancelled->capture, CaptureChange::Stop);
  EXPECT_EQ(stored(plan.scenarios[0].id)->status, ScenarioStatus::NotRun);
  test::expect_error(lab.mark_step_baseline("ghost"), ErrorKind::NotFound);
}

TEST_F(TestLabSessions, AFinishedSessionWritesBackOnlyScenariosThatStillExist) {
  // User results are accepted even though the session started without Studio, so this test needs
  // no runtime lines.
  auto started = *lab.start_test_session("p1", std::vector{authority().id}, std::nullopt, away, {});
  // The plan is regenerated while the session runs: its scenario is gone.
  auto replanned = *lab.generate_test_plan(shop.id);
  for (const auto& step : authority().steps)
    ASSERT_TRUE(lab.record_test_step(started.session.id, step.id, ScenarioStatus::Pass, {}, {}));
  EXPECT_FALSE(stored(authority().id));
  // Four scenarios means that the write-back did not insert the removed one again as a fifth. The
  // session still ends as Pass, but the feature gains nothing from it.
  EXPECT_EQ(list_test_scenarios(*store, "p1")->size(), 4u);
  EXPECT_EQ((*get_feature(*store, shop.id))->state, ValidationState::Unvalidated);
  EXPECT_EQ((*get_test_session(*store, started.session.id))->state, TestSessionState::Pass);
}

TEST_F(TestLabSessions, ARunScenarioRunsAgainFromItsFirstStepAndKeepsItsStoredResultsUntilTheEnd) {
  // An ASSERT inside this lambda leaves the lambda and not the test, so the status check after the
  // first call is what stops the test if a step was refused.
  const auto pass_all = [&](const std::string& session_id) {
    for (const auto& step : authority().steps)
      ASSERT_TRUE(lab.record_test_step(session_id, step.id, ScenarioStatus::Pass, {}, {}));
  };
  pass_all(lab.start_test_session("p1", std::vector{authority().id}, std::nullopt, away, {})->session.id);
  ASSERT_EQ(stored(authority().id)->status, ScenarioStatus::Pass);

  // The session works on its own copy with the results cleared, while the stored scenario keeps
  // its last run. When the single failing step ends this session, the stored results are replaced
  // as a whole: three become one.
  auto again = *lab.start_test_session("p1", std::vector{authority().id}, std::nullopt, away, {});
  EXPECT_TRUE(again.session.scenarios[0].results.empty());
  EXPECT_EQ(again.session.scenarios[0].status, ScenarioStatus::NotRun);
  EXPECT_EQ(stored(authority().id)->results.size(), authority().steps.size());
  auto failed = lab.record_test_step(again.session.id, authority().steps[0].id, ScenarioStatus::Fail, {}, {});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->session.state, TestSessionState::Fail);
  EXPECT_EQ(stored(authority().id)->status, ScenarioStatus::Fail);
  ASSERT_EQ(stored(authority().id)->results.size(), 1u);
}

TEST_F(TestLabSessions, AFailedWriteBackKeepsSessionScenariosAndFeaturesTogether) {
  auto started = *lab.start_test_session("p1", std::vector{authority().id}, std::nullopt, away, {});
  // Stops one step short, so that the last step, recorded below, is the one that sets off the
  // write-back.
  for (std::size_t i = 0; i + 1 < authority().steps.size(); ++i)
    ASSERT_TRUE(lab.record_test_step(started.session.id, authority().steps[i].id, ScenarioStatus::Pass, {}, {}));
  // The trigger makes the feature update fail in the middle of the write-back. The scenario and
  // session must then be rolled back with it: NotRun and Running are their stored values from
  // before the last step.
  raw.exec("CREATE TRIGGER refuse_features BEFORE UPDATE ON features BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_FALSE(lab.record_test_step(started.session.id, authority().steps.back().id, ScenarioStatus::Pass, {}, {}));
  EXPECT_EQ(stored(authority().id)->status, ScenarioStatus::NotRun);
  EXPECT_EQ((*get_test_session(*store, started.session.id))->state, TestSessionState::Running);
}

TEST_F(TestLabSessions, RetestRefusesAnotherProjectAndStoresTheResetWithTheSession) {
  auto started = *lab.start_test_session("p1", std::vector{authority().id}, std::nullopt, away, {});
  // Later passes are still accepted after this failure and are added to the stored scenario, but
  // the failed step keeps it at Fail. All three steps therefore have results to lose in the reset
  // below.
  ASSERT_TRUE(lab.record_test_step(started.session.id, authority().steps[0].id, ScenarioStatus::Fail, {}, {}));
  for (std::size_t i = 1; i < authority().steps.size(); ++i)
    ASSERT_TRUE(lab.record_test_step(started.session.id, authority().steps[i].id, ScenarioStatus::Pass, {}, {}));
  ASSERT_EQ(stored(authority().id)->status, ScenarioStatus::Fail);

  test::expect_error(lab.retest_scenario("p2", authority().id, std::nullopt, away, {}), ErrorKind::NotFound,
                     "not found: that scenario does not exist");
  EXPECT_EQ(stored(authority().id)->status, ScenarioStatus::Fail);
  // The reset and the new session must be stored together. With the session insert refused, the
  // three old results have to survive; once the trigger is dropped, the same call clears them.
  raw.exec("CREATE TRIGGER refuse_sessions BEFORE INSERT ON test_sessions BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_FALSE(lab.retest_scenario("p1", authority().id, std::nullopt, away, {}));
  EXPECT_EQ(stored(authority().id)->results.size(), 3u);
  raw.exec("DROP TRIGGER refuse_sessions");
  auto retest = lab.retest_scenario("p1", authority().id, std::nullopt, away, {});
  ASSERT_TRUE(retest);
  EXPECT_TRUE(retest->session.scenarios[0].results.empty());
  EXPECT_EQ(stored(authority().id)->status, ScenarioStatus::NotRun);
}

TEST_F(TestLabSessions, RefreshesRacingStepsKeepBoth) {
  // The second scenario keeps the session open after the first one's steps are done, so refreshes
  // that arrive late still have a running session to write to.
  auto started = *lab.start_test_session("p1", std::vector{plan.scenarios[0].id, authority().id}, std::nullopt,
                                         playing, {});
  const auto id = started.session.id;
  const auto& steps = plan.scenarios[0].steps;
  // Both threads load, change and save the same session. If those rounds could overlap, one save
  // would overwrite the other, and some of the 30 keys or a step result would be missing. A
  // jthread also joins when an ASSERT leaves the test early, before the captured locals are
  // destroyed.
  std::jthread refresher([&] {
    for (int i = 0; i < 30; ++i)
      ASSERT_TRUE(lab.refresh_test_session(id, playing, lines({fmt::format("[QUORVANE_TEST] K{} = 1", i)})));
  });
  for (const auto& step : steps) ASSERT_TRUE(lab.record_test_step(id, step.id, ScenarioStatus::Pass, {}, {}));
  refresher.join();
  auto s = **get_test_session(*store, id);
  EXPECT_EQ(s.observations.observations.size(), 30u);
  EXPECT_EQ(s.scenarios[0].results.size(), steps.size());
  EXPECT_EQ(s.current_scenario, 1u);
}

}  // namespace
}  // namespace zelvador
