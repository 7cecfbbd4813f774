// Bugs: built from a failed playtest case or from the first failing step of
// a test session's scenario (its failure package), and the plain report an
// agent is briefed with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"
#include "testlab/records.hpp"

namespace zelvador::testlab {

// What it takes to repair one failing scenario of a test session.
struct FailurePackage {
  std::string scenario_title;
  std::string feature_name;
  std::string step_action;
  std::string expected;
  std::optional<std::string> observed;
  std::vector<AssertionOutcome> assertions;
  std::vector<std::string> related_scripts;
  std::vector<std::string> contracts;
  std::optional<std::string> suspected_changeset;
  std::vector<std::string> logs;
  std::uint64_t approx_tokens = 0;
  bool operator==(const FailurePackage&) const = default;
};
constexpr auto codec_record(codec::Of<FailurePackage>) {
  using namespace codec;
  using R = FailurePackage;
  return record<R>("FailurePackage", required<&R::scenario_title>("scenarioTitle"),
                   required<&R::feature_name>("featureName"), required<&R::step_action>("stepAction"),
                   required<&R::expected>("expected"), required<&R::observed>("observed"),
                   required<&R::assertions>("assertions"), required<&R::related_scripts>("relatedScripts"),
                   required<&R::contracts>("contracts"), required<&R::suspected_changeset>("suspectedChangeset"),
                   required<&R::logs>("logs"), required<&R::approx_tokens>("approxTokens"));
}

// The package of the scenario's first failing result; `feature` is the
// scenario's feature when it still exists.
Result<FailurePackage> failure_package_of(const TestSession& session, std::string_view scenario_id,
                                          const FeatureSpec* feature);
// `Invalid` "only a failed test case becomes a bug".
Result<Bug> bug_from_playtest_case(std::string_view project_id, const PlaytestSession& session,
                                   const PlaytestCase& c);
// The bug of a failure package; severity from the scenario's priority.
Bug bug_from_package(const TestSession& session, std::string_view scenario_id, const FailurePackage& package);
BugSeverity severity_for(std::optional<ScenarioPriority> priority);
// Any status may follow any other; fixed stamps `resolvedAt`, reopened clears it.
void set_bug_status(Bug& bug, BugStatus status);
// Line by line, each ending with a line break.
std::string bug_report_text(const Bug& bug);
// The preamble, an empty line and the report.
std::string bug_debug_prompt(const Bug& bug);

}  // namespace zelvador::testlab
