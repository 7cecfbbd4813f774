// The release checklist, its verdict and its Markdown.
#include "testlab/release.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "testlab/regression.hpp"
#include "util.hpp"

namespace zelvador::testlab {

namespace {

// Limits only the list copied into the report. The counts are taken before the cut: with 35
// warnings the checklist and the recommendation say 35 while open_warnings holds the first 20.
// Errors have no such limit.
constexpr std::size_t kReportWarnings = 20;

// Used for feature names and also for the reasons in the blocked recommendation. An empty span
// gives an empty string.
std::string names_of(std::span<const std::string> names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// Wider than passed plus failed: Blocked and Skipped count as decided too. Only the user-confirmed
// test in release_validation uses this, while the report's decided_count adds up passes and
// failures alone.
bool decided(ScenarioStatus s) {
  return s == ScenarioStatus::Pass || s == ScenarioStatus::Fail || s == ScenarioStatus::Blocked ||
         s == ScenarioStatus::Skipped;
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when one is added. The return after it covers a value outside the enumerators.
std::string_view result_word(PlaytestResult r) {
  switch (r) {
    case PlaytestResult::InProgress: return "In progress";
    case PlaytestResult::AllPassed: return "All passed";
    case PlaytestResult::Failures: return "Failures";
    case PlaytestResult::Incomplete: return "Incomplete";
  }
  return "";
}

std::string_view readiness_word(ReleaseReadiness r) {
  switch (r) {
    case ReleaseReadiness::Ready: return "Ready";
    case ReleaseReadiness::ReadyWithWarnings: return "Ready with warnings";
    case ReleaseReadiness::NotReady: return "Not ready";
    case ReleaseReadiness::IncompleteAnalysis: return "Incomplete analysis";
  }
  return "";
}

std::string_view state_word(ReleaseCheckState s) {
  switch (s) {
    case ReleaseCheckState::Pass: return "PASS";
    case ReleaseCheckState::Warn: return "WARN";
    case ReleaseCheckState::Fail: return "FAIL";
    case ReleaseCheckState::Unknown: return "NOT CHECKED";
  }
  return "";
}

// A reopened bug counts like an open one. Any status not named here keeps the bug out of open_bugs
// and so out of the verdict.
bool unresolved(BugStatus s) {
  return s == BugStatus::Open || s == BugStatus::Investigating || s == BugStatus::Reopened;
}

}  // namespace

std::optional<ReleaseValidation> release_validation(std::span<const FeatureSpec> features,
                                                    std::span<const TestScenario> scenarios) {
  // Without features there is nothing to validate, even if scenarios exist. build_release_report
  // then adds none of the validation rows and skips the verdict conditions that depend on them.
  if (features.empty()) return std::nullopt;
  ReleaseValidation v;
  for (const auto& f : features) {
    const bool validated = f.state == ValidationState::Pass || f.state == ValidationState::PassWithWarnings;
    // The lists overlap on purpose of the tests: a critical feature in state Fail lands both here
    // and in failing, and a critical Stale one both here and in stale. Since this list blocks the
    // release, a stale critical feature leads to NotReady, a stale normal one only to
    // IncompleteAnalysis.
    if (f.importance == Importance::Critical && !validated) v.critical_unvalidated.push_back(f.name);
    if (f.state == ValidationState::Fail) v.failing.push_back(f.name);
    if (f.state == ValidationState::Stale) v.stale.push_back(f.name);
  }
  for (const auto& r : feature_regressions(features, scenarios)) v.regressions.push_back(r.feature_name);
  bool any_decided = false;
  bool all_user = true;
  for (const auto& s : scenarios) {
    if (s.status == ScenarioStatus::Pass) ++v.scenarios_passed;
    if (s.status == ScenarioStatus::Fail) ++v.scenarios_failed;
    // A running scenario has no outcome yet and counts as not run. Blocked and Skipped raise none
    // of the three counters.
    if (s.status == ScenarioStatus::NotRun || s.status == ScenarioStatus::Running) ++v.scenarios_not_run;
    if (!decided(s.status)) continue;
    any_decided = true;
    // A decided scenario without any result has no record of a user deciding it, so it rules out
    // the claim as well. One result decided by something else does the same, even among many by
    // the user.
    if (s.results.empty()) all_user = false;
    for (const auto& r : s.results)
      if (r.decided_by != DecidedBy::User) all_user = false;
  }
  // all_user starts out true and would stay so with nothing decided; any_decided keeps an untested
  // project from counting as confirmed by the user.
  v.entirely_user_confirmed = any_decided && all_user;
  return v;
}

ReleaseReport build_release_report(const ReleaseInputs& in) {
  using S = ReleaseCheckState;
  ReleaseReport r;
  r.project_id = in.project_id;
  r.project_name = in.project_name;
  r.target = in.target;
  // The one value not taken from the inputs, so two reports built from equal inputs can still
  // compare unequal.
  r.generated_at = util::now_rfc3339();

  const auto E = in.errors.size();
  const auto W = in.warnings.size();
  const auto P = in.protected_features.size();
  // Collects the features of every session that passed in full, whatever its place in the list. A
  // later failing session does not take a name out again; it counts through F instead.
  std::vector<std::string> validated_names;
  std::size_t F = 0, I = 0;
  for (const auto& s : in.playtests) {
    if (s.result == PlaytestResult::AllPassed)
      validated_names.insert(validated_names.end(), s.features.begin(), s.features.end());
    if (s.result == PlaytestResult::Failures) ++F;
    if (s.result == PlaytestResult::Incomplete) ++I;
  }
  for (const auto& name : in.protected_features)
    if (std::ranges::find(validated_names, name) == validated_names.end()) r.unvalidated_features.push_back(name);
  // Each protected name adds at most one entry, so U cannot exceed P and the unsigned P - U below
  // cannot wrap. With A, B and C protected and passing sessions for A and B, U is 1 and the check
  // reads "2 of 3 validated".
  const auto U = r.unvalidated_features.size();
  // The trailing underscore keeps this count apart from S, the alias for the check states.
  const auto S_ = in.playtests.size();
  for (const auto& b : in.bugs)
    if (unresolved(b.status)) r.open_bugs.push_back(b.title);
  const auto B = r.open_bugs.size();
  const auto gaps = in.coverage_gaps.size();

  r.checks.push_back({"No Doctor errors", E > 0 ? S::Fail : S::Pass, fmt::format("{} open error(s)", E)});
  r.checks.push_back({"Doctor warnings reviewed", W > 0 ? S::Warn : S::Pass, fmt::format("{} open warning(s)", W)});
  if (P == 0)
    r.checks.push_back({"Protected features validated", S::Unknown, "No protected features are declared."});
  else
    r.checks.push_back({"Protected features validated", U > 0 ? S::Warn : S::Pass,
                        fmt::format("{} of {} validated by a passing playtest", P - U, P)});
  if (S_ == 0)
    r.checks.push_back({"Playtests", S::Unknown, "No playtest session has been run."});
  else
    r.checks.push_back({"Playtests", F > 0 ? S::Fail : I > 0 ? S::Warn : S::Pass,
                        fmt::format("{} session(s): {} with failures, {} incomplete", S_, F, I)});
  r.checks.push_back({"Known bugs", B > 0 ? S::Warn : S::Pass, fmt::format("{} unresolved", B)});
  // An absent matrix gives no row at all, while a matrix with nothing affected gives a passing
  // one. This row informs only: the verdict below does not read it.
  if (in.touched) {
    std::vector<std::string> touched;
    for (const auto& a : in.touched->affected) touched.push_back(a.feature);
    if (touched.empty())
      r.checks.push_back({"Regression impact of recent changes", S::Pass,
                          "No protected feature is touched by the recent changes."});
    else
      r.checks.push_back({"Regression impact of recent changes", S::Warn,
                          fmt::format("{} protected feature(s) touched: {}", touched.size(), names_of(touched))});
  }
  const auto& v = in.validation;
  // These stay 0 without a validation. That is why the verdict tests v before reading
  // decided_count == 0 as a lack of evidence.
  std::size_t C = 0, X = 0, T = 0, G = 0, decided_count = 0;
  if (v) {
    C = v->critical_unvalidated.size();
    X = v->failing.size();
    T = v->stale.size();
    G = v->regressions.size();
    decided_count = v->scenarios_passed + v->scenarios_failed;
    if (C > 0)
      r.checks.push_back(
          {"Critical features validated", S::Fail, "Never shown to work: " + names_of(v->critical_unvalidated)});
    else
      r.checks.push_back({"Critical features validated", S::Pass, "Every critical feature has been shown to work."});
    // Failing and stale features share one row, with Fail winning over Warn. With neither there is
    // no row, unlike most checks, which also report a pass.
    if (X > 0 && T > 0)
      r.checks.push_back({"Feature validation", S::Fail,
                          fmt::format("{} failing ({}), {} needing a recheck ({})", X, names_of(v->failing), T,
                                      names_of(v->stale))});
    else if (X > 0)
      r.checks.push_back({"Feature validation", S::Fail, fmt::format("{} failing: {}", X, names_of(v->failing))});
    else if (T > 0)
      r.checks.push_back({"Feature validation", S::Warn,
                          fmt::format("{} validation(s) went stale when something changed: {}", T,
                                      names_of(v->stale))});
    if (G > 0)
      r.checks.push_back({"Regressions", S::Fail,
                          fmt::format("{} feature(s) were passing and now are not: {}", G, names_of(v->regressions))});
    if (decided_count == 0)
      r.checks.push_back({"Test evidence", S::Unknown, "No scenario has been run yet."});
    else if (v->entirely_user_confirmed)
      r.checks.push_back({"Test evidence", S::Warn,
                          fmt::format("{} scenario(s) decided, all of them confirmed by you rather than observed "
                                      "from Studio.",
                                      decided_count)});
    else
      r.checks.push_back({"Test evidence", S::Pass,
                          fmt::format("{} passed, {} failing, {} not run.", v->scenarios_passed, v->scenarios_failed,
                                      v->scenarios_not_run)});
  }
  if (gaps > 0)
    r.checks.push_back({"Analysis coverage", S::Unknown, fmt::format("{} area(s) not examined", gaps)});
  else
    r.checks.push_back({"Analysis coverage", S::Pass, "Everything the Doctor can examine was examined."});

  // The first matching branch wins, from blocking to clean, and it reads the counts rather than
  // r.checks. A new check therefore affects the verdict only if a condition here takes it in. With
  // G = 1, X = 2 and C = 0 the text is "Blocked by 1 regression(s), 2 failing feature(s)."; open
  // errors go unmentioned in that case.
  if (v && (C > 0 || X > 0 || G > 0)) {
    std::vector<std::string> reasons;
    if (G > 0) reasons.push_back(fmt::format("{} regression(s)", G));
    if (X > 0) reasons.push_back(fmt::format("{} failing feature(s)", X));
    if (C > 0) reasons.push_back(fmt::format("{} critical feature(s) never shown to work", C));
    r.readiness = ReleaseReadiness::NotReady;
    r.recommendation = "Blocked by " + names_of(reasons) + ".";
  } else if (E > 0 || F > 0) {
    r.readiness = ReleaseReadiness::NotReady;
    r.recommendation = fmt::format("{} error(s) and {} failing playtest session(s) are open.", E, F);
  } else if ((P > 0 && S_ == 0) || in.analysis_incomplete || (v && (T > 0 || decided_count == 0))) {
    r.readiness = ReleaseReadiness::IncompleteAnalysis;
    r.recommendation = "Too little has been examined to judge. This is not the same as a clean result.";
  } else if (W > 0 || B > 0 || U > 0) {
    r.readiness = ReleaseReadiness::ReadyWithWarnings;
    r.recommendation = fmt::format(
        "{} warning(s) and {} unresolved bug(s) are open. None of them blocks publishing; decide whether they should.",
        W, B);
  } else {
    r.readiness = ReleaseReadiness::Ready;
    r.recommendation = "Nothing the Doctor examined is outstanding.";
  }

  r.open_errors = in.errors;
  // The minimum keeps the end iterator within the vector when there are fewer warnings than the
  // limit.
  r.open_warnings.assign(in.warnings.begin(), in.warnings.begin() + static_cast<std::ptrdiff_t>(std::min(W, kReportWarnings)));
  r.protected_features = in.protected_features;
  for (const auto& s : in.playtests) {
    // Counts through the status member as projection. Cases in a status other than the three asked
    // for below appear in none of the numbers.
    const auto count = [&](CaseStatus st) { return std::ranges::count(s.cases, st, &PlaytestCase::status); };
    r.playtests.push_back(fmt::format("{} — {} ({} passed, {} failed, {} not run)", names_of(s.features),
                                      result_word(s.result), count(CaseStatus::Pass), count(CaseStatus::Fail),
                                      count(CaseStatus::NotRun)));
  }
  r.validation = in.validation;
  r.unexamined = in.coverage_gaps;
  return r;
}

std::string release_report_markdown(const ReleaseReport& r) {
  std::string out = fmt::format("# Release readiness — {}\n\n**{}** · target {} · {}\n\n{}\n\n## Checklist\n\n",
                                r.project_name, readiness_word(r.readiness), r.target, r.generated_at,
                                r.recommendation);
  for (const auto& c : r.checks) out += fmt::format("- **{}** — {} ({})\n", c.label, state_word(c.state), c.detail);
  // Holds pointers into r rather than copies, which is fine as the array does not outlive the
  // call. The order here is the order of the sections in the text.
  const std::pair<std::string_view, const std::vector<std::string>*> sections[] = {
      {"Open errors", &r.open_errors},        {"Open warnings", &r.open_warnings},
      {"Playtests", &r.playtests},            {"Unresolved bugs", &r.open_bugs},
      {"Protected features not validated", &r.unvalidated_features}, {"Not examined", &r.unexamined}};
  for (const auto& [title, list] : sections) {
    // An empty list drops its heading too. The validation lists have no section of their own;
    // their names reach the text through the details of the checks.
    if (list->empty()) continue;
    out += fmt::format("\n## {}\n\n", title);
    for (const auto& entry : *list) out += "- " + entry + "\n";
  }
  // Quotes the title of the last section above, so the two wordings have to be changed together.
  out +=
      "\n---\n\nThis is Quorvane's reading of what it examined on this machine. It is not a certification, and it "
      "does not cover anything listed under \"Not examined\".\n";
  return out;
}

}  // namespace zelvador::testlab
