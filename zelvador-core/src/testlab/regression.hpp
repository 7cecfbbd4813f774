// What a change puts at risk: the features whose resources a changed path
// names, directly or through at most two requires of the script graph, and
// the marking of the validated ones as stale.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "testlab/records.hpp"

namespace zelvador::testlab {

// One way in which a changed path reaches a feature. A feature can carry several of these in
// ImpactedFeature::reasons, and stale_reason turns one into text, so the struct keeps the separate
// parts rather than a finished sentence.
struct ImpactReason {
  std::string changed;
  std::vector<std::string> path;
  bool direct = false;
  bool operator==(const ImpactReason&) const = default;
};
// The unnamed parameter serves only to pick the overload. As the struct is a template argument of
// codec::Of, argument-dependent lookup also searches this namespace, so the function belongs in
// the same namespace as its type. The using directive stays inside the body to keep the codec
// names out of files that include this header.
constexpr auto codec_record(codec::Of<ImpactReason>) {
  using namespace codec;
  using R = ImpactReason;
  // Each entry ties a member to its name in the encoded form. Renaming a member stops this from
  // compiling until the pointer is adjusted, while the quoted name can stay. Changing only the
  // quoted name still compiles, but readers of the old name no longer match.
  return record<R>("ImpactReason", required<&R::changed>("changed"), required<&R::path>("path"),
                   required<&R::direct>("direct"));
}

// Being listed here is not the same as going stale. A feature that is failing or unvalidated can
// be impacted too, but mark_feature_stale leaves it as it is, so reasons can be filled while
// goes_stale is false.
struct ImpactedFeature {
  std::string feature_id;
  std::string feature_name;
  Importance importance = Importance::Normal;
  ValidationState previous_state = ValidationState::Unvalidated;
  std::vector<ImpactReason> reasons;
  // A forecast, not a change: impact sees the features as const. The state itself is changed by
  // mark_feature_stale, which takes its feature by reference.
  bool goes_stale = false;
  bool operator==(const ImpactedFeature&) const = default;
};
constexpr auto codec_record(codec::Of<ImpactedFeature>) {
  using namespace codec;
  using R = ImpactedFeature;
  // This list is kept by hand. The defaulted operator== takes in a new member by itself, but the
  // encoded form has it only once it is added here.
  return record<R>("ImpactedFeature", required<&R::feature_id>("featureId"),
                   required<&R::feature_name>("featureName"), required<&R::importance>("importance"),
                   required<&R::previous_state>("previousState"), required<&R::reasons>("reasons"),
                   required<&R::goes_stale>("goesStale"));
}

struct RegressionImpact {
  std::vector<std::string> changed;
  std::vector<ImpactedFeature> features;
  std::vector<std::string> going_stale;
  // Travels with the result so that a reader knows how far the walk was meant to go. Take D
  // requiring C, C requiring B and B requiring A: a change to A reaches B after one require and C
  // after two, while D would need a third and stays out.
  std::uint32_t depth_limit = 2;
  bool truncated = false;
  bool operator==(const RegressionImpact&) const = default;
};
constexpr auto codec_record(codec::Of<RegressionImpact>) {
  using namespace codec;
  using R = RegressionImpact;
  return record<R>("RegressionImpact", required<&R::changed>("changed"), required<&R::features>("features"),
                   required<&R::going_stale>("goingStale"), required<&R::depth_limit>("depthLimit"),
                   required<&R::truncated>("truncated"));
}

// The script graph as the walk reads it: for each required path, the nodes
// with a dependency reference to it, each once, in the graph's node order.
// The shell builds it from the bridge's graph.
struct DependencyGraph {
  // Keyed by the required path, against the direction of the require: add_dependency("a", "b")
  // belongs under "b" and lists "a". A walk that starts at a changed path can so find the next
  // nodes with one lookup per step. std::less<> lets that lookup take a string_view without
  // building a string.
  std::map<std::string, std::vector<std::string>, std::less<>> dependents;
  // `dependent` requires `target`; nodes must be added in node order.
  void add_dependency(std::string_view dependent, std::string_view target);
};

// Works on read-only views and returns owned strings, so the result can outlive the features and
// paths it was built from.
RegressionImpact impact(std::span<const FeatureSpec> features, std::span<const std::string> changed,
                        const DependencyGraph* graph);
// "{changed} changed", or with the path joined by " → " in brackets.
std::string stale_reason(const ImpactReason& reason);
// Only a passing feature goes stale; answers whether it did.
bool mark_feature_stale(FeatureSpec& feature, std::string_view reason);

}  // namespace zelvador::testlab

namespace zelvador::testlab {

// A feature that passed once and fails now, with its failing scenarios.
struct FeatureRegression {
  // release_validation passes on only feature_name from each of these. One entry there is enough
  // to make the release report NotReady, so whatever widens this list also blocks more releases.
  std::string feature_id;
  std::string feature_name;
  // An absent value differs from an empty string here, and operator== tells the two apart as well.
  std::optional<std::string> last_passed_at;
  std::optional<std::string> last_passing_changeset;
  std::optional<std::string> suspected_changeset;
  std::vector<std::string> changed_resources;
  std::vector<std::string> failing_scenarios;
  bool operator==(const FeatureRegression&) const = default;
};
constexpr auto codec_record(codec::Of<FeatureRegression>) {
  using namespace codec;
  using R = FeatureRegression;
  return record<R>("FeatureRegression", required<&R::feature_id>("featureId"),
                   required<&R::feature_name>("featureName"), required<&R::last_passed_at>("lastPassedAt"),
                   required<&R::last_passing_changeset>("lastPassingChangeset"),
                   required<&R::suspected_changeset>("suspectedChangeset"),
                   required<&R::changed_resources>("changedResources"),
                   required<&R::failing_scenarios>("failingScenarios"));
}

// Validated once (`lastValidatedAt`), failing now, with a failing scenario.
std::vector<FeatureRegression> feature_regressions(std::span<const FeatureSpec> features,
                                                   std::span<const TestScenario> scenarios);

}  // namespace zelvador::testlab

namespace zelvador::testlab {

// Title and feature name are carried along with the id, so the choice can be shown without looking
// the scenario up again.
struct SelectedScenario {
  std::string scenario_id;
  std::string title;
  std::string feature_name;
  ScenarioPriority priority = ScenarioPriority::Normal;
  std::string because;
  bool operator==(const SelectedScenario&) const = default;
};
constexpr auto codec_record(codec::Of<SelectedScenario>) {
  using namespace codec;
  using R = SelectedScenario;
  return record<R>("SelectedScenario", required<&R::scenario_id>("scenarioId"), required<&R::title>("title"),
                   required<&R::feature_name>("featureName"), required<&R::priority>("priority"),
                   required<&R::because>("because"));
}

// The two lists differ in kind: a chosen scenario has its own reason in because, while a skipped
// one is a bare string and only rationale speaks for the selection as a whole.
struct ScenarioSelection {
  std::vector<SelectedScenario> selected;
  std::vector<std::string> skipped;
  std::string rationale;
  bool operator==(const ScenarioSelection&) const = default;
};
constexpr auto codec_record(codec::Of<ScenarioSelection>) {
  using namespace codec;
  using R = ScenarioSelection;
  return record<R>("ScenarioSelection", required<&R::selected>("selected"), required<&R::skipped>("skipped"),
                   required<&R::rationale>("rationale"));
}

struct RegressionPreview {
  // Inside this struct the member hides the free function of the same name, so code added here
  // would have to call it as testlab::impact. The parameter of select_scenarios hides it in the
  // same way.
  RegressionImpact impact;
  ScenarioSelection selection;
  std::string headline;
  bool operator==(const RegressionPreview&) const = default;
};
constexpr auto codec_record(codec::Of<RegressionPreview>) {
  using namespace codec;
  using R = RegressionPreview;
  return record<R>("RegressionPreview", required<&R::impact>("impact"), required<&R::selection>("selection"),
                   required<&R::headline>("headline"));
}

// Declared from mildest to gravest, so comparing enumerators gives Note < Important < Critical.
// Listing the gravest first therefore takes a descending order.
enum class GapSeverity : std::uint8_t { Note, Important, Critical };
// The texts carry no enumerator names, so position alone links them: "important" stands second
// because Important does. A new enumerator needs its text at the same place.
constexpr auto codec_enum(codec::Of<GapSeverity>) { return codec::enum_texts("note", "important", "critical"); }

struct TestGap {
  GapSeverity severity = GapSeverity::Note;
  std::string what;
  std::optional<std::string> feature_name;
  std::string suggestion;
  bool operator==(const TestGap&) const = default;
};
constexpr auto codec_record(codec::Of<TestGap>) {
  using namespace codec;
  using R = TestGap;
  return record<R>("TestGap", required<&R::severity>("severity"), required<&R::what>("what"),
                   required<&R::feature_name>("featureName"), required<&R::suggestion>("suggestion"));
}

// Takes the finished impact rather than the changed paths, so impact has to run first.
ScenarioSelection select_scenarios(const RegressionImpact& impact, std::span<const TestScenario> scenarios,
                                   std::span<const FeatureSpec> features);
std::string impact_headline(const RegressionImpact& impact);
// Takes the arguments of impact plus the scenarios, which covers what select_scenarios and
// impact_headline need as well. A caller gets all three parts from one set of inputs.
RegressionPreview regression_preview(std::span<const FeatureSpec> features, std::span<const TestScenario> scenarios,
                                     std::span<const std::string> changed, const DependencyGraph* graph);
// At most six, by severity; `target` is "mobile" or "pc".
std::vector<TestGap> test_gaps(std::span<const FeatureSpec> features, std::span<const TestScenario> scenarios,
                               std::string_view target);

}  // namespace zelvador::testlab

namespace zelvador::testlab {

// How well one feature's scenarios cover it.
struct FeatureCoverage {
  std::string feature_id;
  std::string feature_name;
  ValidationState state = ValidationState::Unvalidated;
  // ScenarioStatus also has Blocked and Skipped, for which there is no counter here. Don't rely on
  // passed, failed and not_run adding up to total.
  std::uint64_t total = 0;
  std::uint64_t passed = 0;
  std::uint64_t failed = 0;
  std::uint64_t not_run = 0;
  std::vector<std::string> outstanding_done_items;
  std::string line;
  bool operator==(const FeatureCoverage&) const = default;
};
constexpr auto codec_record(codec::Of<FeatureCoverage>) {
  using namespace codec;
  using R = FeatureCoverage;
  return record<R>("FeatureCoverage", required<&R::feature_id>("featureId"),
                   required<&R::feature_name>("featureName"), required<&R::state>("state"),
                   required<&R::total>("total"), required<&R::passed>("passed"), required<&R::failed>("failed"),
                   required<&R::not_run>("notRun"), required<&R::outstanding_done_items>("outstandingDoneItems"),
                   required<&R::line>("line"));
}

// The MVP lists stand beside the per-feature entries rather than as flags on them, so a reader
// that wants only the MVP line need not walk the features.
struct TestCoverage {
  std::vector<FeatureCoverage> features;
  std::vector<std::string> mvp_features;
  std::vector<std::string> mvp_validated;
  std::string mvp_line;
  bool operator==(const TestCoverage&) const = default;
};
constexpr auto codec_record(codec::Of<TestCoverage>) {
  using namespace codec;
  using R = TestCoverage;
  return record<R>("TestCoverage", required<&R::features>("features"), required<&R::mvp_features>("mvpFeatures"),
                   required<&R::mvp_validated>("mvpValidated"), required<&R::mvp_line>("mvpLine"));
}

// How the critical features stand now.
struct ValidationSnapshot {
  // Takes part in operator==, so two snapshots of the same state taken at different times compare
  // unequal. To see whether anything changed, compare the other members.
  std::string at;
  std::optional<std::string> changeset_id;
  // Keeps the full state of each feature rather than a yes or no, so Stale and Fail remain
  // distinct. The map is sorted by key, which makes its order independent of the order in which
  // features were added.
  std::map<std::string, ValidationState> critical_features;
  std::uint64_t scenarios_passed = 0;
  std::uint64_t scenarios_failed = 0;
  bool all_critical_passing = false;
  std::string summary;
  bool operator==(const ValidationSnapshot&) const = default;
};
constexpr auto codec_record(codec::Of<ValidationSnapshot>) {
  using namespace codec;
  using R = ValidationSnapshot;
  return record<R>("ValidationSnapshot", required<&R::at>("at"), required<&R::changeset_id>("changesetId"),
                   required<&R::critical_features>("criticalFeatures"),
                   required<&R::scenarios_passed>("scenariosPassed"),
                   required<&R::scenarios_failed>("scenariosFailed"),
                   required<&R::all_critical_passing>("allCriticalPassing"), required<&R::summary>("summary"));
}

// Everything the test lab page shows, in one reply.
struct TestLabView {
  std::vector<FeatureSpec> features;
  // Hides the free function coverage inside this struct, as impact does in RegressionPreview.
  TestCoverage coverage;
  std::vector<TestGap> gaps;
  // The optional members let the view say that there is no session, play state or earlier
  // validation, which a default-built value could not be told apart from.
  std::optional<TestSession> session;
  bool studio_connected = false;
  std::optional<std::string> play_state;
  std::optional<ValidationSnapshot> last_validated;
  std::vector<FeatureRegression> regressions;
  bool operator==(const TestLabView&) const = default;
};
constexpr auto codec_record(codec::Of<TestLabView>) {
  using namespace codec;
  using R = TestLabView;
  return record<R>("TestLabView", required<&R::features>("features"), required<&R::coverage>("coverage"),
                   required<&R::gaps>("gaps"), required<&R::session>("session"),
                   required<&R::studio_connected>("studioConnected"), required<&R::play_state>("playState"),
                   required<&R::last_validated>("lastValidated"), required<&R::regressions>("regressions"));
}

// `first_playable`: the names the game plan's first playable gives, as given.
TestCoverage coverage(std::span<const FeatureSpec> features, std::span<const TestScenario> scenarios,
                      std::span<const std::string> first_playable);
// Reads the clock and nothing else.
ValidationSnapshot validation_snapshot(std::span<const FeatureSpec> features, std::span<const TestScenario> scenarios);

}  // namespace zelvador::testlab
