// The release checklist, its verdict rules, the feature evidence and the
// Markdown, from inputs built in place.
#include <gtest/gtest.h>

#include "testlab/testlab.hpp"

namespace zelvador {
namespace {

using namespace testlab;
using S = ReleaseCheckState;
using R = ReleaseReadiness;

// The overall result and the case statuses are set independently, so a test can combine them
// freely; nothing here derives one from the other.
PlaytestSession release_playtest(std::vector<std::string> features, PlaytestResult result, std::vector<CaseStatus> cases = {}) {
  PlaytestSession s;
  s.features = std::move(features);
  s.result = result;
  for (const auto c : cases) s.cases.push_back({.status = c});
  return s;
}

// This is the neutral starting point: with no errors, playtests or feature evidence added, the
// report comes out as Ready.
ReleaseInputs empty_project() {
  ReleaseInputs in;
  in.project_id = "p1";
  in.project_name = "Game";
  in.target = "pc";
  return in;
}

// The returned pointer refers to an element of the report's own list, so the report must outlive
// it and its checks must not be altered meanwhile. Null means that the report has no check with
// that label.
const ReleaseCheck* release_check(const ReleaseReport& r, std::string_view label) {
  const auto found = std::ranges::find(r.checks, label, &ReleaseCheck::label);
  return found == r.checks.end() ? nullptr : &*found;
}

TEST(ReleaseReports, ChecksAndVerdicts) {
  // Feature evidence with empty problem lists and three passed scenarios. Cases copy it and spoil
  // one or two fields, so the verdict can be traced to those fields. It is declared before the
  // table because some of the lambdas refer to it.
  ReleaseValidation clean{{}, {}, {}, {}, 3, 0, 0, false};
  // The function edits a fresh empty project. The list of checks names just those that matter to
  // the case; an empty list leaves the verdict and recommendation as the things compared.
  struct Case {
    const char* name;
    std::function<void(ReleaseInputs&)> set;
    R readiness;
    std::string recommendation;
    std::vector<std::pair<std::string, ReleaseCheck>> checks;  // label, expected check
  };
  const std::vector<Case> cases{
      {"empty", [](ReleaseInputs&) {}, R::Ready, "Nothing the Doctor examined is outstanding.", {}},
      {"errors and a failing playtest",
       [](ReleaseInputs& in) {
         in.errors = {"[r1] Broken"};
         // The incomplete session shows up in the detail of the playtest check, but the
         // recommendation counts only the one with failures.
         in.playtests = {release_playtest({"A"}, PlaytestResult::Failures), release_playtest({"B"}, PlaytestResult::Incomplete)};
       },
       R::NotReady,
       "1 error(s) and 1 failing playtest session(s) are open.",
       {{"No Doctor errors", {"No Doctor errors", S::Fail, "1 open error(s)"}},
        {"Playtests", {"Playtests", S::Fail, "2 session(s): 1 with failures, 1 incomplete"}}}},
      {"protected without playtests",
       [](ReleaseInputs& in) { in.protected_features = {"Sprint"}; },
       R::IncompleteAnalysis,
       "Too little has been examined to judge. This is not the same as a clean result.",
       {{"Protected features validated",
         {"Protected features validated", S::Warn, "0 of 1 validated by a passing playtest"}}}},
      {"validated only by the exact name",
       [](ReleaseInputs& in) {
         // Names are matched with their case: the passing session for "sprint" does not validate
         // "Sprint", and the session that names it correctly is still in progress. Coins alone
         // counts, giving 1 of 2. With sessions on record the verdict is ready with warnings,
         // unlike the case above, which has none.
         in.protected_features = {"Sprint", "Coins"};
         in.playtests = {release_playtest({"sprint", "Coins"}, PlaytestResult::AllPassed),
                         release_playtest({"Sprint"}, PlaytestResult::InProgress)};
       },
       R::ReadyWithWarnings,
       "0 warning(s) and 0 unresolved bug(s) are open. None of them blocks publishing; decide whether they should.",
       {{"Protected features validated",
         {"Protected features validated", S::Warn, "1 of 2 validated by a passing playtest"}},
        {"Playtests", {"Playtests", S::Pass, "2 session(s): 0 with failures, 0 incomplete"}}}},
      {"warnings, bugs and gaps",
       [](ReleaseInputs& in) {
         in.warnings.assign(35, "[w] Warn");
         // A reopened bug is unresolved again and a fixed one is not, so these three bugs count as
         // 2.
         in.bugs = {Bug{.title = "open"}, Bug{.title = "fixed", .status = BugStatus::Fixed},
                    Bug{.title = "again", .status = BugStatus::Reopened}};
         // A coverage gap by itself turns the coverage check to Unknown but does not make the
         // analysis incomplete. The next case reaches that verdict by also setting the flag.
         in.coverage_gaps = {"Context health"};
       },
       R::ReadyWithWarnings,
       "35 warning(s) and 2 unresolved bug(s) are open. None of them blocks publishing; decide whether they should.",
       {{"Doctor warnings reviewed", {"Doctor warnings reviewed", S::Warn, "35 open warning(s)"}},
        {"Known bugs", {"Known bugs", S::Warn, "2 unresolved"}},
        {"Analysis coverage", {"Analysis coverage", S::Unknown, "1 area(s) not examined"}}}},
      {"incomplete analysis from the Doctor",
       [](ReleaseInputs& in) {
         in.analysis_incomplete = true;
         in.coverage_gaps = {"x"};
       },
       R::IncompleteAnalysis, "Too little has been examined to judge. This is not the same as a clean result.", {}},
      {"a regression outranks errors",
       [&](ReleaseInputs& in) {
         // The recommendation speaks of the regression alone, yet the check for open errors must
         // still fail on its own line.
         in.errors = {"[r1] Broken"};
         in.validation = clean;
         in.validation->regressions = {"Coins"};
       },
       R::NotReady,
       "Blocked by 1 regression(s).",
       {{"Regressions", {"Regressions", S::Fail, "1 feature(s) were passing and now are not: Coins"}},
        {"No Doctor errors", {"No Doctor errors", S::Fail, "1 open error(s)"}}}},
      {"failing critical never validated",
       [&](ReleaseInputs& in) {
         // The same feature fails and is critical without validation, so it is counted once under
         // each heading and the two blockers are joined in one sentence.
         in.validation = clean;
         in.validation->failing = {"Boss"};
         in.validation->critical_unvalidated = {"Boss"};
       },
       R::NotReady,
       "Blocked by 1 failing feature(s), 1 critical feature(s) never shown to work.",
       {{"Critical features validated", {"Critical features validated", S::Fail, "Never shown to work: Boss"}},
        {"Feature validation", {"Feature validation", S::Fail, "1 failing: Boss"}}}},
      {"failing and stale",
       [&](ReleaseInputs& in) {
         // The stale feature is added to the detail of the check, but it is not a blocker and so
         // is absent from the recommendation.
         in.validation = clean;
         in.validation->failing = {"A", "B"};
         in.validation->stale = {"C"};
       },
       R::NotReady,
       "Blocked by 2 failing feature(s).",
       {{"Feature validation", {"Feature validation", S::Fail, "2 failing (A, B), 1 needing a recheck (C)"}}}},
      {"stale only",
       [&](ReleaseInputs& in) {
         // The check is merely a warning, but the verdict is incomplete analysis rather than ready
         // with warnings: an outdated validation says nothing about how the feature works now.
         in.validation = clean;
         in.validation->stale = {"C"};
       },
       R::IncompleteAnalysis,
       "Too little has been examined to judge. This is not the same as a clean result.",
       {{"Feature validation",
         {"Feature validation", S::Warn, "1 validation(s) went stale when something changed: C"}},
        {"Test evidence", {"Test evidence", S::Pass, "3 passed, 0 failing, 0 not run."}}}},
      {"nothing decided",
       [&](ReleaseInputs& in) {
         // With no scenario passed or failed there is no evidence either way, so the check is
         // Unknown instead of a warning.
         in.validation = clean;
         in.validation->scenarios_passed = 0;
         in.validation->scenarios_not_run = 2;
       },
       R::IncompleteAnalysis,
       "Too little has been examined to judge. This is not the same as a clean result.",
       {{"Test evidence", {"Test evidence", S::Unknown, "No scenario has been run yet."}},
        {"Critical features validated",
         {"Critical features validated", S::Pass, "Every critical feature has been shown to work."}}}},
      {"all confirmed by the user",
       [&](ReleaseInputs& in) {
         // Results that rest on the user's word lower the evidence check to a warning but leave
         // the verdict at Ready. The same holds for touched protected features in the case that
         // follows.
         in.validation = clean;
         in.validation->entirely_user_confirmed = true;
       },
       R::Ready,
       "Nothing the Doctor examined is outstanding.",
       {{"Test evidence",
         {"Test evidence", S::Warn,
          "3 scenario(s) decided, all of them confirmed by you rather than observed from Studio."}}}},
      {"changes touching two protected features",
       [](ReleaseInputs& in) { in.touched = RegressionMatrix{{"x"}, {{"Sprint", {}, {}}, {"Coins", {}, {}}}}; },
       R::Ready,
       "Nothing the Doctor examined is outstanding.",
       {{"Regression impact of recent changes",
         {"Regression impact of recent changes", S::Warn, "2 protected feature(s) touched: Sprint, Coins"}}}},
      {"changes touching none",
       [](ReleaseInputs& in) { in.touched = RegressionMatrix{{"x"}, {}}; },
       R::Ready,
       "Nothing the Doctor examined is outstanding.",
       {{"Regression impact of recent changes",
         {"Regression impact of recent changes", S::Pass, "No protected feature is touched by the recent changes."}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a new project, so nothing set by one lambda reaches the next.
    auto in = empty_project();
    c.set(in);
    const auto r = build_release_report(in);
    EXPECT_EQ(r.readiness, c.readiness);
    EXPECT_EQ(r.recommendation, c.recommendation);
    for (const auto& [label, want] : c.checks) {
      const auto* got = release_check(r, label);
      // The assertion stops the test before the null pointer of a missing check would be
      // dereferenced.
      ASSERT_TRUE(got) << label;
      EXPECT_EQ(*got, want);
    }
    // The first five and the last are always there, in order.
    ASSERT_GE(r.checks.size(), 6u);
    // Position 4 is the last of the fixed leading checks, and the coverage check closes the list.
    // Optional checks therefore have to be inserted between the two.
    EXPECT_EQ(r.checks[4].label, "Known bugs");
    EXPECT_EQ(r.checks.back().label, "Analysis coverage");
    // An optional check appears exactly when its input was supplied. An empty matrix still counts
    // as supplied and gives a passing check, whereas a project without one gets no line at all.
    EXPECT_EQ(release_check(r, "Regression impact of recent changes") != nullptr, in.touched.has_value());
    EXPECT_EQ(release_check(r, "Test evidence") != nullptr, in.validation.has_value());
  }
}

TEST(ReleaseReports, ListsAndMarkdown) {
  auto in = empty_project();
  in.project_name = "G*me #1";
  in.warnings.assign(35, "[w] *Warn*");
  // The blocked case falls into none of the three counts, so four cases read as 1 passed, 1 failed
  // and 1 not run.
  in.playtests = {release_playtest({"A", "B"}, PlaytestResult::InProgress,
                           {CaseStatus::Pass, CaseStatus::Fail, CaseStatus::NotRun, CaseStatus::Blocked}),
                  release_playtest({}, PlaytestResult::AllPassed, {CaseStatus::Pass})};
  in.protected_features = {"Sprint"};
  auto r = build_release_report(in);
  // The list of warnings is cut to 20 of the 35, while the checklist still states the full number.
  EXPECT_EQ(r.open_warnings.size(), 20u);
  EXPECT_EQ(r.playtests, (std::vector<std::string>{"A, B — In progress (1 passed, 1 failed, 1 not run)",
                                                   " — All passed (1 passed, 0 failed, 0 not run)"}));
  // Neither session names Sprint, so it is listed here, and the passing session without features
  // validates nothing.
  EXPECT_EQ(r.unvalidated_features, std::vector<std::string>{"Sprint"});
  // The time is overwritten with a fixed value before rendering, so the heading can be compared
  // character by character.
  r.generated_at = "2026-01-01T00:00:00.000Z";
  const auto md = release_report_markdown(r);
  // The project name goes into the heading as it is: the asterisk and the hash sign are not
  // escaped, and the same holds for the asterisks in the warnings below.
  EXPECT_TRUE(md.starts_with("# Release readiness — G*me #1\n\n**Ready with warnings** · target pc · "
                             "2026-01-01T00:00:00.000Z\n\n"));
  EXPECT_NE(md.find("\n## Checklist\n\n- **No Doctor errors** — PASS (0 open error(s))\n"), std::string::npos);
  EXPECT_NE(md.find("(0 open error(s))\n- **Doctor warnings reviewed** — WARN (35 open warning(s))\n"),
            std::string::npos);
  EXPECT_NE(md.find("- **Analysis coverage** — PASS (Everything the Doctor can examine was examined.)\n\n"
                    "## Open warnings\n\n- [w] *Warn*\n"),
            std::string::npos);
  std::size_t lines = 0;
  // Counting the bullets confirms that the Markdown shows the shortened list of 20. Searching on
  // from one character past the last match keeps the loop from finding the same bullet again.
  for (auto at = md.find("- [w] *Warn*\n"); at != std::string::npos; at = md.find("- [w] *Warn*\n", at + 1)) ++lines;
  EXPECT_EQ(lines, 20u);
  EXPECT_NE(md.find("\n\n## Playtests\n\n- A, B — In progress (1 passed, 1 failed, 1 not run)\n"), std::string::npos);
  EXPECT_NE(md.find("\n\n## Protected features not validated\n\n- Sprint\n\n---\n\n"), std::string::npos);
  // A section with nothing to list is left out together with its heading.
  EXPECT_EQ(md.find("## Open errors"), std::string::npos);
  EXPECT_TRUE(md.ends_with("does not cover anything listed under \"Not examined\".\n"));
  EXPECT_FALSE(md.ends_with("\n\n"));
}

TEST(ReleaseReports, FeatureEvidence) {
  // With neither features nor scenarios there is no evidence to report, so the result is empty
  // instead of a set of zero counts.
  EXPECT_FALSE(release_validation({}, {}));
  auto feature = [](std::string name, ValidationState state, Importance importance, bool validated_before) {
    FeatureSpec f;
    f.id = "f-" + name;
    f.name = std::move(name);
    f.state = state;
    f.importance = importance;
    // The time of an earlier validation is what can turn a present failure into a regression.
    if (validated_before) f.last_validated_at = "2026-01-01T00:00:00.000Z";
    return f;
  };
  using V = ValidationState;
  using I = Importance;
  // The present state decides what counts as validated: A and C are critical and were validated
  // before, but one fails and the other is stale, so both are listed. D passes with warnings and
  // is not, even without a validation time.
  const std::vector<FeatureSpec> features{feature("A", V::Fail, I::Critical, true), feature("B", V::Fail, I::Normal, true),
                                          feature("C", V::Stale, I::Critical, true),
                                          feature("D", V::PassWithWarnings, I::Critical, false)};
  auto scenario = [](std::string feature_id, ScenarioStatus status, std::vector<DecidedBy> by) {
    TestScenario s;
    s.feature_id = std::move(feature_id);
    // The title reads the stored id, because the parameter was moved from two lines earlier.
    s.title = "t-" + s.feature_id;
    s.status = status;
    for (const auto d : by) s.results.push_back({.decided_by = d});
    return s;
  };
  using St = ScenarioStatus;
  using D = DecidedBy;
  // Running and not run both count as not run, which makes 2. The skipped scenario enters none of
  // the three counts, so five scenarios add up to 4.
  std::vector<TestScenario> scenarios{scenario("f-A", St::Fail, {D::User}), scenario("f-B", St::Pass, {D::User}),
                                      scenario("f-C", St::Running, {}), scenario("f-D", St::Skipped, {D::User}),
                                      scenario("f-D", St::NotRun, {})};
  auto v = release_validation(features, scenarios).value();
  EXPECT_EQ(v.critical_unvalidated, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(v.failing, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(v.stale, std::vector<std::string>{"C"});
  // A failing state and an earlier validation are not enough, since B has both. A also has a
  // scenario that fails now, which makes it the one regression.
  EXPECT_EQ(v.regressions, std::vector<std::string>{"A"});  // B has no failing scenario
  EXPECT_EQ(v.scenarios_passed, 1u);
  EXPECT_EQ(v.scenarios_failed, 1u);
  EXPECT_EQ(v.scenarios_not_run, 2u);
  // Scenarios that are still open have no results and do not stand in the way; those that carry
  // results were all decided by the user.
  EXPECT_TRUE(v.entirely_user_confirmed);
  scenarios.push_back(scenario("f-B", St::Blocked, {}));  // decided with no step result
  EXPECT_FALSE(release_validation(features, scenarios)->entirely_user_confirmed);
  // This replaces the blocked scenario instead of adding another, so the mixed results are tested
  // alone: one result from evidence is enough to end the claim.
  scenarios.back() = scenario("f-B", St::Pass, {D::User, D::Evidence});
  EXPECT_FALSE(release_validation(features, scenarios)->entirely_user_confirmed);
}

}  // namespace
}  // namespace zelvador
