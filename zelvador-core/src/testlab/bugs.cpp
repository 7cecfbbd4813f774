// Building bugs and their report.
#include "testlab/bugs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "text.hpp"
#include "util.hpp"

namespace zelvador::testlab {

namespace {

// A session with 35 log lines hands over its first 20, in stored order; one with 5 hands over all
// 5.
constexpr std::size_t kPackageLogs = 20;
// One budget for a bug's whole evidence list: assertion outcomes take their places first, log
// lines get what remains. With 9 outcomes, 3 log lines still fit; with 12 or more, none do.
constexpr std::size_t kEvidenceLines = 12;
constexpr std::size_t kEvidenceChars = 300;

// The separator depends on the text built so far, not on the position, so empty items at the front
// leave no stray separator: "", "a", "b" with ", " gives "a, b".
std::string joined(std::span<const std::string> items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

}  // namespace

// Works backwards from the results: the first result with status Fail, in the order they are
// stored, names its step by id, and the step supplies the action and the expected text. Later
// failures of the same scenario are not part of the package.
Result<FailurePackage> failure_package_of(const TestSession& session, std::string_view scenario_id,
                                          const FeatureSpec* feature) {
  const auto scenario = std::ranges::find(session.scenarios, scenario_id, &TestScenario::id);
  if (scenario == session.scenarios.end()) return fail(CoreError::not_found("that scenario is not in this session"));
  const auto result = std::ranges::find(scenario->results, ScenarioStatus::Fail, &StepResult::status);
  if (result == scenario->results.end()) return fail(CoreError::invalid("that scenario has no failing step"));
  const auto step = std::ranges::find(scenario->steps, result->step_id, &TestStep::id);
  if (step == scenario->steps.end()) return fail(CoreError::not_found("the failing step is not in the scenario"));
  FailurePackage p;
  p.scenario_title = scenario->title;
  p.feature_name = scenario->feature_name;
  p.step_action = step->action;
  p.expected = step->expected;
  p.observed = result->observed;
  p.assertions = result->assertion_outcomes;
  // Without a feature, the related scripts and contracts stay empty and the package is still
  // complete enough for bug_from_package.
  if (feature) {
    p.related_scripts = feature->affected_scripts;
    p.contracts = feature->contracts;
  }
  p.suspected_changeset = session.changeset_id;
  const auto logs = std::min(session.logs.size(), kPackageLogs);
  p.logs.assign(session.logs.begin(), session.logs.begin() + static_cast<std::ptrdiff_t>(logs));
  // A rough size at four bytes per token, rounded down, counted over the action, the expected
  // text, the script names and the logs. For example 30 + 50 + 20 + 101 bytes make 201, so 50
  // tokens.
  std::uint64_t bytes = p.step_action.size() + p.expected.size();
  for (const auto& s : p.related_scripts) bytes += s.size();
  for (const auto& line : p.logs) bytes += line.size();
  p.approx_tokens = bytes / 4;
  return p;
}

// The bug is built in memory and not stored. TestLab::bug_from_case adds the recent changes and
// affected resources and then saves it.
Result<Bug> bug_from_playtest_case(std::string_view project_id, const PlaytestSession& session,
                                   const PlaytestCase& c) {
  if (c.status != CaseStatus::Fail) return fail(CoreError::invalid("only a failed test case becomes a bug"));
  Bug b;
  b.id = util::new_uuid();
  b.project_id = std::string(project_id);
  // The catalogue's titles already begin with the feature's name.
  const auto prefix = c.feature + ": ";
  // With the feature "Sprint", the title "Sprint: stamina drains" stays as it is, while "Stamina
  // drains" becomes "Sprint: Stamina drains".
  b.title = c.title.starts_with(prefix) ? c.title : prefix + c.title;
  b.description = fmt::format("Reported during a playtest of {} on {}.", c.feature, session.target);
  b.steps = c.steps;
  b.expected = c.expected_result;
  // The stock sentence stands in for absent notes; notes that are present but empty are taken as
  // they are.
  b.actual = c.notes ? *c.notes : "The expected result did not happen.";
  b.evidence = c.evidence;
  b.severity = BugSeverity::Medium;
  b.feature = c.feature;
  b.session_id = session.id;
  b.case_id = c.id;
  b.changeset_id = session.changeset_id;
  b.created_at = util::now_rfc3339();
  return b;
}

// A bug ranks one level below its scenario's priority: Critical gives High and High gives Medium.
// Everything else, including no priority at all, ends at Low.
BugSeverity severity_for(std::optional<ScenarioPriority> priority) {
  if (!priority) return BugSeverity::Low;
  switch (*priority) {
    case ScenarioPriority::Critical: return BugSeverity::High;
    case ScenarioPriority::High: return BugSeverity::Medium;
    case ScenarioPriority::Normal:
    case ScenarioPriority::Low: return BugSeverity::Low;
  }
  return BugSeverity::Low;
}

Bug bug_from_package(const TestSession& session, std::string_view scenario_id, const FailurePackage& package) {
  Bug b;
  b.id = util::new_uuid();
  b.project_id = session.project_id;
  b.title = fmt::format("{}: {}", package.feature_name, package.scenario_title);
  b.description = "The scenario failed at: " + package.step_action;
  b.steps = {package.step_action};
  b.expected = package.expected;
  b.actual = package.observed ? *package.observed : "Not recorded — the step was marked failed without a value.";
  // Outcomes come before logs, so what the step asserted survives when the list is full. Each
  // outcome is cut to 300 characters together with its note, while log lines go in uncut.
  for (const auto& outcome : package.assertions) {
    if (b.evidence.size() == kEvidenceLines) break;
    b.evidence.push_back(util::truncate_chars(outcome.claim + " — " + outcome.note, kEvidenceChars));
  }
  for (const auto& line : package.logs) {
    if (b.evidence.size() == kEvidenceLines) break;
    b.evidence.push_back(line);
  }
  b.affected_resources = package.related_scripts;
  // The package does not carry the priority, so the scenario is looked up again. If the id is not
  // in the session, the severity falls to Low instead of failing.
  const auto scenario = std::ranges::find(session.scenarios, scenario_id, &TestScenario::id);
  b.severity = severity_for(scenario == session.scenarios.end() ? std::nullopt
                                                                : std::optional<ScenarioPriority>(scenario->priority));
  b.feature = package.feature_name;
  b.session_id = session.id;
  b.case_id = std::string(scenario_id);
  b.changeset_id = package.suspected_changeset;
  b.created_at = util::now_rfc3339();
  return b;
}

// Setting Fixed again moves the stamp to the present time. Statuses other than Fixed and Reopened
// leave it untouched.
void set_bug_status(Bug& bug, BugStatus status) {
  bug.status = status;
  if (status == BugStatus::Fixed) bug.resolved_at = util::now_rfc3339();
  if (status == BugStatus::Reopened) bug.resolved_at.reset();
}

// The first three lines are written for every bug; steps, evidence, affected resources and recent
// changes appear only when they have entries, so a sparse bug gives no empty headings.
std::string bug_report_text(const Bug& bug) {
  std::string out = fmt::format("Bug: {}\nExpected: {}\nActual: {}\n", bug.title, bug.expected, bug.actual);
  if (!bug.steps.empty()) {
    out += "Steps:\n";
    for (std::size_t i = 0; i < bug.steps.size(); ++i) out += fmt::format("{}. {}\n", i + 1, bug.steps[i]);
  }
  if (!bug.evidence.empty()) {
    out += "Evidence:\n";
    for (const auto& e : bug.evidence) out += "- " + e + "\n";
  }
  if (!bug.affected_resources.empty()) out += "Affected: " + joined(bug.affected_resources, ", ") + "\n";
  if (!bug.recent_changes.empty())
    out += "Changed recently (a lead, not a diagnosis): " + joined(bug.recent_changes, ", ") + "\n";
  return out;
}

std::string bug_debug_prompt(const Bug& bug) {
  return "Diagnose and fix one reported bug. Identify the likely cause from the evidence, ask for anything essential "
         "that is missing, and propose the smallest change that fixes it. Do not rewrite unrelated code.\n\n" +
         bug_report_text(bug);
}

}  // namespace zelvador::testlab
