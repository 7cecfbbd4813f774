// Bugs from playtest cases and from failure packages, their status moves,
// the failure package and the report an agent is briefed with.
#include <gtest/gtest.h>

#include "store/store_fixture.hpp"
#include "testlab/testlab.hpp"

namespace zelvador {
namespace {

using namespace testlab;

// A session of one scenario whose results are pass, fail, fail.
TestSession failing_session(std::size_t outcomes, std::size_t logs) {
  TestScenario sc;
  sc.id = "sc1";
  sc.feature_id = "f1";
  sc.feature_name = "Coins";
  sc.title = "Pick up";
  sc.priority = ScenarioPriority::Critical;
  sc.steps = {{"s1", "Touch", "ok", {}}, {"s2", "Grab", "Coins go up", {}}};
  StepResult pass{.step_id = "s1", .status = ScenarioStatus::Pass};
  StepResult first{.step_id = "s2", .status = ScenarioStatus::Fail};
  for (std::size_t i = 0; i < outcomes; ++i)
    first.assertion_outcomes.push_back({fmt::format("claim{}", i), AssertionResult::Fail, {}, {}, "note"});
  StepResult second{.step_id = "s1", .status = ScenarioStatus::Fail, .observed = "later"};
  sc.results = {pass, first, second};
  TestSession s;
  s.id = "ts1";
  s.project_id = "p1";
  s.changeset_id = "cs9";
  s.scenarios = {sc};
  for (std::size_t i = 0; i < logs; ++i) s.logs.push_back(fmt::format("log{}", i));
  return s;
}

TEST(FailurePackages, TheFirstFailingResultAndItsStep) {
  FeatureSpec f;
  f.affected_scripts = {"abcd"};
  f.contracts = {"Coins"};
  const auto s = failing_session(2, 25);
  const auto p = failure_package_of(s, "sc1", &f).value();
  EXPECT_EQ(p.step_action, "Grab");
  EXPECT_FALSE(p.observed);
  EXPECT_EQ(p.assertions.size(), 2u);
  EXPECT_EQ(p.logs.size(), 20u);
  EXPECT_EQ(p.suspected_changeset, "cs9");
  // 4 + 11 + 4 + (10 × 4 + 10 × 5) bytes
  EXPECT_EQ(p.approx_tokens, (4u + 11 + 4 + 90) / 4);
  EXPECT_EQ(failure_package_of(failing_session(0, 3), "sc1", nullptr).value().logs.size(), 3u);
  EXPECT_TRUE(failure_package_of(s, "sc1", nullptr).value().related_scripts.empty());

  auto tiny = failing_session(0, 0);
  tiny.scenarios[0].steps[1] = {"s2", "é", "abcde", {}};  // 2 + 5 bytes
  EXPECT_EQ(failure_package_of(tiny, "sc1", nullptr).value().approx_tokens, 1u);

  test::expect_error(failure_package_of(s, "ghost", nullptr), ErrorKind::NotFound,
                     "not found: that scenario is not in this session");
  auto none = s;
  none.scenarios[0].results.erase(none.scenarios[0].results.begin() + 1, none.scenarios[0].results.end());
  none.scenarios[0].status = ScenarioStatus::Fail;
  test::expect_error(failure_package_of(none, "sc1", nullptr), ErrorKind::Invalid, "that scenario has no failing step");
  auto lost = s;
  lost.scenarios[0].steps.pop_back();
  test::expect_error(failure_package_of(lost, "sc1", nullptr), ErrorKind::NotFound,
                     "not found: the failing step is not in the scenario");
}

TEST(Bugs, FromAPackageEvidenceAndSeverity) {
  struct Case {
    std::size_t outcomes, logs, from_assertions, total;
  };
  for (const auto& c : std::vector<Case>{{15, 5, 12, 12}, {2, 20, 2, 12}, {0, 3, 0, 3}}) {
    const auto s = failing_session(c.outcomes, c.logs);
    const auto bug = bug_from_package(s, "sc1", failure_package_of(s, "sc1", nullptr).value());
    ASSERT_EQ(bug.evidence.size(), c.total);
    for (std::size_t i = 0; i < c.total; ++i)
      EXPECT_EQ(bug.evidence[i], i < c.from_assertions ? fmt::format("claim{} — note", i)
                                                       : fmt::format("log{}", i - c.from_assertions));
  }
  auto s = failing_session(1, 0);
  s.scenarios[0].results[1].assertion_outcomes[0] = {std::string(297, 'c'), AssertionResult::Fail, {}, {}, "n"};
  const auto bug = bug_from_package(s, "sc1", failure_package_of(s, "sc1", nullptr).value());
  EXPECT_EQ(bug.evidence[0], std::string(297, 'c') + " — …");  // 301 characters cut to 300
  EXPECT_EQ(bug.title, "Coins: Pick up");
  EXPECT_EQ(bug.description, "The scenario failed at: Grab");
  EXPECT_EQ(bug.steps, std::vector<std::string>{"Grab"});
  EXPECT_EQ(bug.actual, "Not recorded — the step was marked failed without a value.");
  EXPECT_EQ(bug.case_id, "sc1");
  EXPECT_EQ(bug.severity, BugSeverity::High);
  EXPECT_EQ(bug.changeset_id, "cs9");

  using P = ScenarioPriority;
  using B = BugSeverity;
  for (const auto& [p, b] : std::vector<std::pair<std::optional<P>, B>>{
           {P::Critical, B::High}, {P::High, B::Medium}, {P::Normal, B::Low}, {P::Low, B::Low}, {std::nullopt, B::Low}})
    EXPECT_EQ(severity_for(p), b);
}

TEST(Bugs, FromACaseAndStatusMoves) {
  PlaytestSession s;
  s.id = "pt1";
  s.target = "pc";
  PlaytestCase c{.id = "c1", .feature = "Coins", .title = "Pick up", .steps = {"a"}, .expected_result = "e"};
  for (const auto status : {CaseStatus::Pass, CaseStatus::NotRun, CaseStatus::Blocked, CaseStatus::Skipped}) {
    c.status = status;
    test::expect_error(bug_from_playtest_case("p1", s, c), ErrorKind::Invalid, "only a failed test case becomes a bug");
  }
  c.status = CaseStatus::Fail;
  auto bug = bug_from_playtest_case("p1", s, c).value();
  EXPECT_EQ(bug.title, "Coins: Pick up");
  EXPECT_EQ(bug.description, "Reported during a playtest of Coins on pc.");
  EXPECT_EQ(bug.actual, "The expected result did not happen.");
  EXPECT_EQ(bug.severity, BugSeverity::Medium);
  EXPECT_FALSE(bug.changeset_id);
  c.notes = "";
  EXPECT_EQ(bug_from_playtest_case("p1", s, c).value().actual, "");

  set_bug_status(bug, BugStatus::Fixed);
  ASSERT_TRUE(bug.resolved_at);
  bug.resolved_at = "old";
  set_bug_status(bug, BugStatus::Fixed);
  EXPECT_NE(bug.resolved_at, "old");
  bug.resolved_at = "old";
  set_bug_status(bug, BugStatus::Open);
  EXPECT_EQ(bug.resolved_at, "old");
  set_bug_status(bug, BugStatus::Reopened);
  EXPECT_FALSE(bug.resolved_at);
}

TEST(Bugs, ReportTextLineByLine) {
  Bug bug;
  bug.title = "T";
  bug.expected = "E";
  bug.actual = "A";
  EXPECT_EQ(bug_report_text(bug), "Bug: T\nExpected: E\nActual: A\n");
  bug.steps = {"one", "two"};
  bug.evidence = {"x"};
  bug.affected_resources = {"S1", "S2"};
  bug.recent_changes = {"c1", "c2"};
  EXPECT_EQ(bug_report_text(bug),
            "Bug: T\nExpected: E\nActual: A\nSteps:\n1. one\n2. two\nEvidence:\n- x\nAffected: S1, S2\n"
            "Changed recently (a lead, not a diagnosis): c1, c2\n");
  EXPECT_EQ(bug_debug_prompt(bug),
            "Diagnose and fix one reported bug. Identify the likely cause from the evidence, ask for anything "
            "essential that is missing, and propose the smallest change that fixes it. Do not rewrite unrelated "
            "code.\n\n" +
                bug_report_text(bug));
}

struct BugStore : test::StoreTest {
  TestLab lab{*store};
};

TEST_F(BugStore, ACaseBugStaysWithItsProjectAndStatusChangesAreKept) {
  const std::vector<std::string> boss{"Boss Fight"};
  auto started = lab.playtest_start("p1", boss, std::nullopt, std::nullopt).value();
  const auto case_id = started.cases[0].id;
  test::expect_error(lab.bug_from_case("p1", started.id, case_id, {}, {}), ErrorKind::Invalid,
                     "only a failed test case becomes a bug");
  ASSERT_TRUE(lab.playtest_record(started.id, case_id, CaseStatus::Fail, "no damage"));
  // Another project's evidence is never filed under this one.
  test::expect_error(lab.bug_from_case("p2", started.id, case_id, {}, {}), ErrorKind::NotFound,
                     "not found: no such playtest session");
  test::expect_error(lab.bug_from_case("p1", "ghost", case_id, {}, {}), ErrorKind::NotFound,
                     "not found: no such playtest session");
  test::expect_error(lab.bug_from_case("p1", started.id, "ghost", {}, {}), ErrorKind::NotFound, "not found: no such test case");
  EXPECT_TRUE(list_bugs(*store, "p2").value().empty());

  auto bug = lab.bug_from_case("p1", started.id, case_id, {"S", "S"}, {"A"}).value();
  EXPECT_EQ(bug.title, "Boss Fight: Deal damage");
  EXPECT_EQ(bug.actual, "no damage");
  EXPECT_EQ(bug.recent_changes, (std::vector<std::string>{"S", "S"}));
  EXPECT_EQ(bug.affected_resources, std::vector<std::string>{"A"});
  EXPECT_EQ(*get_bug(*store, bug.id).value(), bug);

  test::expect_error(lab.bug_set_status("ghost", BugStatus::Fixed), ErrorKind::NotFound, "not found: no such bug");
  auto fixed = lab.bug_set_status(bug.id, BugStatus::Fixed).value();
  EXPECT_EQ(*get_bug(*store, bug.id).value(), fixed);
  test::expect_error(lab.failure_package("ghost", "sc1"), ErrorKind::NotFound, "not found: that test session does not exist");
}

}  // namespace
}  // namespace zelvador
