// The release report: whether what was examined on this machine stands in
// the way of publishing, as a checklist, a verdict and the lists behind them,
// and as Markdown to copy. The Doctor gathers the inputs; nothing here reads
// the store.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "testlab/records.hpp"

namespace zelvador::testlab {

// Unknown means that there was nothing to judge by, such as no playtest session, and is kept apart
// from Fail. The Markdown shows it as NOT CHECKED.
enum class ReleaseCheckState : std::uint8_t { Pass, Warn, Fail, Unknown };
constexpr auto codec_enum(codec::Of<ReleaseCheckState>) { return codec::enum_texts("pass", "warn", "fail", "unknown"); }

enum class ReleaseReadiness : std::uint8_t { Ready, ReadyWithWarnings, NotReady, IncompleteAnalysis };
// As the texts match the enumerators by position, a reordering has to be made in both lists.
constexpr auto codec_enum(codec::Of<ReleaseReadiness>) {
  return codec::enum_texts("ready", "ready_with_warnings", "not_ready", "incomplete_analysis");
}

// build_release_report fills this by position as label, state, detail. Both texts are strings, so
// swapping those two members would still compile and exchange them in every check.
struct ReleaseCheck {
  std::string label;
  ReleaseCheckState state = ReleaseCheckState::Unknown;
  std::string detail;
  bool operator==(const ReleaseCheck&) const = default;
};
constexpr auto codec_record(codec::Of<ReleaseCheck>) {
  using namespace codec;
  using R = ReleaseCheck;
  return record<R>("ReleaseCheck", required<&R::label>("label"), required<&R::state>("state"),
                   required<&R::detail>("detail"));
}

// A feature can appear in more than one list, so the list sizes must not be added up as a number
// of features.
struct ReleaseValidation {
  std::vector<std::string> critical_unvalidated;
  std::vector<std::string> failing;
  std::vector<std::string> stale;
  std::vector<std::string> regressions;
  std::uint64_t scenarios_passed = 0;
  std::uint64_t scenarios_failed = 0;
  std::uint64_t scenarios_not_run = 0;
  bool entirely_user_confirmed = false;
  bool operator==(const ReleaseValidation&) const = default;
};
constexpr auto codec_record(codec::Of<ReleaseValidation>) {
  using namespace codec;
  using R = ReleaseValidation;
  return record<R>("ReleaseValidation", required<&R::critical_unvalidated>("criticalUnvalidated"),
                   required<&R::failing>("failing"), required<&R::stale>("stale"),
                   required<&R::regressions>("regressions"), required<&R::scenarios_passed>("scenariosPassed"),
                   required<&R::scenarios_failed>("scenariosFailed"), required<&R::scenarios_not_run>("scenariosNotRun"),
                   required<&R::entirely_user_confirmed>("entirelyUserConfirmed"));
}

struct ReleaseReport {
  std::string project_id;
  std::string project_name;
  std::string target;
  std::string generated_at;
  // The default is the most favourable verdict. build_release_report assigns it in every branch;
  // code that fills a report in another way has to set it too.
  ReleaseReadiness readiness = ReleaseReadiness::Ready;
  std::vector<ReleaseCheck> checks;
  std::vector<std::string> open_errors;
  // May be shorter than the number of open warnings, since the builder cuts it. The full count
  // stands in the check's detail.
  std::vector<std::string> open_warnings;
  std::vector<std::string> protected_features;
  std::vector<std::string> unvalidated_features;
  // One finished line of text per session, not the sessions themselves.
  std::vector<std::string> playtests;
  std::vector<std::string> open_bugs;
  std::optional<ReleaseValidation> validation;
  std::vector<std::string> unexamined;
  std::string recommendation;
  bool operator==(const ReleaseReport&) const = default;
};
constexpr auto codec_record(codec::Of<ReleaseReport>) {
  using namespace codec;
  using R = ReleaseReport;
  return record<R>("ReleaseReport", required<&R::project_id>("projectId"), required<&R::project_name>("projectName"),
                   required<&R::target>("target"), required<&R::generated_at>("generatedAt"),
                   required<&R::readiness>("readiness"), required<&R::checks>("checks"),
                   required<&R::open_errors>("openErrors"), required<&R::open_warnings>("openWarnings"),
                   required<&R::protected_features>("protectedFeatures"),
                   required<&R::unvalidated_features>("unvalidatedFeatures"), required<&R::playtests>("playtests"),
                   required<&R::open_bugs>("openBugs"), required<&R::validation>("validation"),
                   required<&R::unexamined>("unexamined"), required<&R::recommendation>("recommendation"));
}

// What the report is built from, as the Doctor gathered it.
struct ReleaseInputs {
  std::string project_id;
  std::string project_name;
  std::string target;
  // "[rule] title" of every counted error, then of every counted warning.
  std::vector<std::string> errors;
  // Passed in full; the builder counts them all before it shortens the list.
  std::vector<std::string> warnings;
  // The Doctor's summary judged the analysis incomplete.
  bool analysis_incomplete = false;
  // These turn the analysis coverage check to Unknown and are listed as unexamined, but only
  // analysis_incomplete moves the verdict to IncompleteAnalysis.
  std::vector<std::string> coverage_gaps;
  // The builder keeps this order in its lines and does not sort.
  std::vector<PlaytestSession> playtests;  // newest first
  std::vector<Bug> bugs;                   // newest first
  std::vector<std::string> protected_features;
  std::optional<RegressionMatrix> touched;  // only when paths changed
  // Taken as given: build_release_report does not call release_validation, so the caller runs that
  // first and stores its result here.
  std::optional<ReleaseValidation> validation;
};

// None without features.
std::optional<ReleaseValidation> release_validation(std::span<const FeatureSpec> features,
                                                    std::span<const TestScenario> scenarios);
ReleaseReport build_release_report(const ReleaseInputs& in);
// Needs nothing but the report, so the text can also be made later from a stored one, with the
// time it was generated.
std::string release_report_markdown(const ReleaseReport& report);

}  // namespace zelvador::testlab
