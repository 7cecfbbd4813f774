// The test lab's records: features (the unit of gameplay validation), the
// test scenarios generated for them, test runs in Studio, manual playtests
// and bugs. Plain values with their JSON tables; stored whole as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"

namespace zelvador::testlab {

// The type is not just a label: test_gaps picks the checks a feature needs by it. An Economy
// feature, for instance, is asked for both a persistence and an authority scenario, a Movement
// feature for neither.
enum class FeatureType : std::uint8_t {
  Movement, Interaction, Combat, Inventory, Economy, Progression, Persistence, Ui, Ai, StateMachine,
  Monetization, Other
};
// Texts are tied to enumerators by position alone: StateMachine is the tenth enumerator, so
// "state_machine" must be the tenth text. An enumerator inserted in one list but not at the same
// place in the other would shift every later text, and stored JSON would read back as another
// value. The unnamed parameter only picks the overload. The same holds for the other enum tables
// here.
constexpr auto codec_enum(codec::Of<FeatureType>) {
  return codec::enum_texts("movement", "interaction", "combat", "inventory", "economy", "progression",
                           "persistence", "ui", "ai", "state_machine", "monetization", "other");
}
// Declared from least to most, and impact relies on it: it sorts with > so that Critical features
// come first. test_gaps and validation_snapshot also treat Critical apart from the other two.
enum class Importance : std::uint8_t { Normal, Important, Critical };
constexpr auto codec_enum(codec::Of<Importance>) { return codec::enum_texts("normal", "important", "critical"); }
// Pass and PassWithWarnings are the two states that count as validated. Only from them can
// mark_feature_stale move a feature to Stale, and Stale itself is no longer validated, so a second
// mark changes nothing.
enum class ValidationState : std::uint8_t { Unvalidated, Partial, Pass, PassWithWarnings, Fail, Stale };
constexpr auto codec_enum(codec::Of<ValidationState>) {
  return codec::enum_texts("unvalidated", "partial", "pass", "pass_with_warnings", "fail", "stale");
}
// test_gaps looks for Persistence, Authority and UiFlow by name. The other kinds close none of
// those gaps, but a scenario of any kind is enough to end the "nothing tests this" gap.
enum class ScenarioKind : std::uint8_t { HappyPath, EdgeCase, FailurePath, Persistence, Authority, UiFlow };
constexpr auto codec_enum(codec::Of<ScenarioKind>) {
  return codec::enum_texts("happy_path", "edge_case", "failure_path", "persistence", "authority", "ui_flow");
}
// Runs from most to least urgent, the opposite way to Importance, so select_scenarios sorts with <
// to put critical scenarios first. Reordering these would silently reorder what is recommended.
enum class ScenarioPriority : std::uint8_t { Critical, High, Normal, Low };
constexpr auto codec_enum(codec::Of<ScenarioPriority>) { return codec::enum_texts("critical", "high", "normal", "low"); }
enum class AutomationLevel : std::uint8_t { Deterministic, StudioAssisted, UserConfirmed, NotAutomatableYet };
constexpr auto codec_enum(codec::Of<AutomationLevel>) {
  return codec::enum_texts("deterministic", "studio_assisted", "user_confirmed", "not_automatable_yet");
}
// Used for whole scenarios and for single steps. The counts treat the values unevenly: coverage
// puts Running with not run, while Blocked and Skipped raise only the total; test_gaps counts
// Blocked and Skipped as having run.
enum class ScenarioStatus : std::uint8_t { NotRun, Running, Pass, Fail, Blocked, Skipped };
constexpr auto codec_enum(codec::Of<ScenarioStatus>) {
  return codec::enum_texts("not_run", "running", "pass", "fail", "blocked", "skipped");
}
// Tells whose word a step result rests on. In test_gaps one result that is not User is enough to
// keep a critical feature from being noted as resting on the user's word alone.
enum class DecidedBy : std::uint8_t { Evidence, User, Static };
constexpr auto codec_enum(codec::Of<DecidedBy>) { return codec::enum_texts("evidence", "user", "static"); }
// The kind does not enforce whether a value comes with it: RuntimeAssertion::expected is optional
// for all of them, so code that evaluates Equal or GreaterThan has to deal with an empty one.
enum class AssertionKind : std::uint8_t {
  Equal, NotEqual, GreaterThan, LessThan, Changed, Unchanged, Exists, NotExists, EventOccurred, EventCount,
  StateTransition
};
constexpr auto codec_enum(codec::Of<AssertionKind>) {
  return codec::enum_texts("equal", "not_equal", "greater_than", "less_than", "changed", "unchanged", "exists",
                           "not_exists", "event_occurred", "event_count", "state_transition");
}
// Unknown is a real third answer and the default in AssertionOutcome, so an outcome nobody has
// filled in reads neither as a pass nor as a fail.
enum class AssertionResult : std::uint8_t { Pass, Fail, Unknown };
constexpr auto codec_enum(codec::Of<AssertionResult>) { return codec::enum_texts("pass", "fail", "unknown"); }
// Progress and verdict share this one enum. TestSession has no separate result field, so moving
// the state on from Pass or Fail loses the verdict.
enum class TestSessionState : std::uint8_t {
  NotStarted, Preparing, Running, WaitingForUser, Interrupted, Analyzing, Pass, Fail, Cancelled
};
constexpr auto codec_enum(codec::Of<TestSessionState>) {
  return codec::enum_texts("not_started", "preparing", "running", "waiting_for_user", "interrupted", "analyzing",
                           "pass", "fail", "cancelled");
}
// InProgress is a value of its own, so a playtest's result can be a required field from the moment
// the session starts.
enum class PlaytestResult : std::uint8_t { InProgress, AllPassed, Failures, Incomplete };
constexpr auto codec_enum(codec::Of<PlaytestResult>) {
  return codec::enum_texts("in_progress", "all_passed", "failures", "incomplete");
}
// Like ScenarioStatus but without Running, so the numbers differ: Pass is 1 here and 2 there.
// Convert between the two by name, never by casting.
enum class CaseStatus : std::uint8_t { NotRun, Pass, Fail, Blocked, Skipped };
constexpr auto codec_enum(codec::Of<CaseStatus>) {
  return codec::enum_texts("not_run", "pass", "fail", "blocked", "skipped");
}
// Declared from least to most severe, as Importance is and unlike ScenarioPriority; a sort that
// wants blockers first must use >.
enum class BugSeverity : std::uint8_t { Low, Medium, High, Blocker };
constexpr auto codec_enum(codec::Of<BugSeverity>) { return codec::enum_texts("low", "medium", "high", "blocker"); }
enum class BugStatus : std::uint8_t { Open, Investigating, Fixed, Reopened, WontFix };
constexpr auto codec_enum(codec::Of<BugStatus>) {
  return codec::enum_texts("open", "investigating", "fixed", "reopened", "wont_fix");
}

// ---- features --------------------------------------------------------------

struct DoneItem {
  std::string id;
  std::string statement;
  // While this is false, coverage may list the statement among the feature's outstanding items, of
  // which it keeps at most five.
  bool satisfied = false;
  // A scenario is referred to by its id only. Nothing in the record ties this to satisfied: an
  // item can be satisfied with no scenario named as evidence.
  std::optional<std::string> evidence_scenario_id;
  // Compares member by member, as in the other records, so two values that differ only in a
  // timestamp or a note are unequal.
  bool operator==(const DoneItem&) const = default;
};
// Each entry binds a member to its JSON name, so renaming the C++ member leaves stored data alone,
// while changing the quoted text changes the format. A member missing from the table would not
// travel through JSON, yet operator== would still compare it, so a record read back could differ
// from the one written.
constexpr auto codec_record(codec::Of<DoneItem>) {
  using namespace codec;
  using D = DoneItem;
  return record<D>("DoneItem", required<&D::id>("id"), required<&D::statement>("statement"),
                   required<&D::satisfied>("satisfied"), optional<&D::evidence_scenario_id>("evidenceScenarioId"));
}

// Wraps a single list, so the JSON is an object with an "items" field rather than a bare array,
// and more fields can be added beside the list.
struct FeatureDefinitionOfDone {
  std::vector<DoneItem> items;
  bool operator==(const FeatureDefinitionOfDone&) const = default;
};
constexpr auto codec_record(codec::Of<FeatureDefinitionOfDone>) {
  using namespace codec;
  return record<FeatureDefinitionOfDone>("FeatureDefinitionOfDone",
                                         required<&FeatureDefinitionOfDone::items>("items"));
}

// The stored form of a feature. Scenarios point to it by id, not the other way round: to find a
// feature's tests, search the scenarios for its id.
struct FeatureSpec {
  std::string id;
  std::string project_id;
  std::string name;
  std::string description;
  // Other is in none of the type lists of test_gaps, so a feature left at this default is not
  // asked for persistence or authority scenarios.
  FeatureType feature_type = FeatureType::Other;
  std::string player_goal;
  std::vector<std::string> entry_conditions;
  std::string expected_behavior;
  std::vector<std::string> success_conditions;
  std::vector<std::string> failure_conditions;
  std::vector<std::string> affected_systems;
  std::vector<std::string> affected_scripts;
  // Filling this list has an effect beyond the record: for the target "mobile", test_gaps asks for
  // a UI flow scenario when it is not empty, whatever the feature's type.
  std::vector<std::string> affected_ui;
  std::vector<std::string> affected_assets;
  std::vector<std::string> contracts;
  std::vector<std::string> dependencies;
  // Stored as "protected" in JSON; that word is a C++ keyword, so the member cannot bear it.
  bool is_protected = false;
  Importance importance = Importance::Normal;
  // A new feature starts unvalidated and so cannot go stale: a change that touches it is still
  // reported by impact, but with goes_stale false.
  ValidationState state = ValidationState::Unvalidated;
  FeatureDefinitionOfDone definition_of_done;
  // Empty means no validation is on record, and feature_regressions then never reports the
  // feature, even in state Fail. mark_feature_stale leaves this and the changeset below in place,
  // so the last good point outlives the validated state.
  std::optional<std::string> last_validated_at;
  std::optional<std::string> last_validated_changeset;
  // Written by mark_feature_stale together with the state. It does not clear itself: code that
  // moves the state on from Stale has to reset it.
  std::optional<std::string> stale_reason;
  std::string created_at;
  // mark_feature_stale renews this only when it really changes the state; a refused mark leaves
  // the old time.
  std::string updated_at;
  bool operator==(const FeatureSpec&) const = default;
};
// Only the last validation, its changeset and the stale reason may be absent. A new member added
// as required would be demanded of features stored before it existed, so one that old data lacks
// needs another form.
constexpr auto codec_record(codec::Of<FeatureSpec>) {
  using namespace codec;
  using F = FeatureSpec;
  return record<F>("FeatureSpec", required<&F::id>("id"), required<&F::project_id>("projectId"),
                   required<&F::name>("name"), required<&F::description>("description"),
                   required<&F::feature_type>("featureType"), required<&F::player_goal>("playerGoal"),
                   required<&F::entry_conditions>("entryConditions"),
                   required<&F::expected_behavior>("expectedBehavior"),
                   required<&F::success_conditions>("successConditions"),
                   required<&F::failure_conditions>("failureConditions"),
                   required<&F::affected_systems>("affectedSystems"),
                   required<&F::affected_scripts>("affectedScripts"), required<&F::affected_ui>("affectedUi"),
                   required<&F::affected_assets>("affectedAssets"), required<&F::contracts>("contracts"),
                   required<&F::dependencies>("dependencies"), required<&F::is_protected>("protected"),
                   required<&F::importance>("importance"), required<&F::state>("state"),
                   required<&F::definition_of_done>("definitionOfDone"),
                   optional<&F::last_validated_at>("lastValidatedAt"),
                   optional<&F::last_validated_changeset>("lastValidatedChangeset"),
                   optional<&F::stale_reason>("staleReason"), required<&F::created_at>("createdAt"),
                   required<&F::updated_at>("updatedAt"));
}

// What the user gives to create a feature. Only the name is needed, in both
// forms; the array form may stop after any element. The reader keeps every
// text as it comes: cleaning it is the creation's work.
struct FeatureSpecInput {
  std::string name;
  std::string description;
  // Repeats the default of FeatureSpec, so leaving the type out gives Other in both records.
  FeatureType feature_type = FeatureType::Other;
  std::string player_goal;
  std::vector<std::string> entry_conditions;
  std::string expected_behavior;
  std::vector<std::string> success_conditions;
  std::vector<std::string> failure_conditions;
  std::vector<std::string> affected_systems;
  std::vector<std::string> affected_scripts;
  std::vector<std::string> affected_ui;
  std::vector<std::string> affected_assets;
  std::vector<std::string> contracts;
  std::vector<std::string> dependencies;
  bool is_protected = false;
  // Optional here but plain in FeatureSpec: an input that says nothing about importance stays
  // distinct from one that says normal, and the creation has to settle the value.
  std::optional<Importance> importance;
  bool operator==(const FeatureSpecInput&) const = default;
};
// The order of the entries is part of the format because of the array form. An array of three
// texts fills name, description and feature type, and the rest keep their defaults. A new field
// therefore belongs at the end; one put in the middle would shift the meaning of existing arrays.
// Id, project, state and times are absent since they are not the user's to give.
constexpr auto codec_record(codec::Of<FeatureSpecInput>) {
  using namespace codec;
  using I = FeatureSpecInput;
  return record<I>("FeatureSpecInput", required<&I::name>("name"), defaulted<&I::description>("description"),
                   defaulted<&I::feature_type>("featureType"), defaulted<&I::player_goal>("playerGoal"),
                   defaulted<&I::entry_conditions>("entryConditions"),
                   defaulted<&I::expected_behavior>("expectedBehavior"),
                   defaulted<&I::success_conditions>("successConditions"),
                   defaulted<&I::failure_conditions>("failureConditions"),
                   defaulted<&I::affected_systems>("affectedSystems"),
                   defaulted<&I::affected_scripts>("affectedScripts"), defaulted<&I::affected_ui>("affectedUi"),
                   defaulted<&I::affected_assets>("affectedAssets"), defaulted<&I::contracts>("contracts"),
                   defaulted<&I::dependencies>("dependencies"), defaulted<&I::is_protected>("protected"),
                   defaulted<&I::importance>("importance"));
}

// ---- scenarios -------------------------------------------------------------

struct ObservationPoint {
  std::string key;
  std::string label;
  std::string how;
  bool operator==(const ObservationPoint&) const = default;
};
constexpr auto codec_record(codec::Of<ObservationPoint>) {
  using namespace codec;
  using P = ObservationPoint;
  return record<P>("ObservationPoint", required<&P::key>("key"), required<&P::label>("label"),
                   required<&P::how>("how"));
}

// Holds its observation point by value. Two assertions on the same point each carry their own key,
// label and instructions, and editing one leaves the other as it was.
struct RuntimeAssertion {
  ObservationPoint point;
  // Exists can be claimed without a value to compare with, which fits the empty default of
  // expected.
  AssertionKind kind = AssertionKind::Exists;
  // Text for every kind, the numeric ones included: a bound of 10 for GreaterThan is kept as "10"
  // and has to be parsed before comparing.
  std::optional<std::string> expected;
  bool operator==(const RuntimeAssertion&) const = default;
};
constexpr auto codec_record(codec::Of<RuntimeAssertion>) {
  using namespace codec;
  using R = RuntimeAssertion;
  return record<R>("RuntimeAssertion", required<&R::point>("point"), required<&R::kind>("kind"),
                   optional<&R::expected>("expected"));
}

// The outcome carries the claim as text and no id of the assertion it came from, so it can be read
// alone but not looked up; the way back to the step is through the StepResult that holds it.
struct AssertionOutcome {
  std::string claim;
  AssertionResult result = AssertionResult::Unknown;
  // An absent value means nothing was observed, which is not the same as an observed empty text.
  // The same distinction holds for the baseline.
  std::optional<std::string> observed;
  std::optional<std::string> baseline;
  std::string note;
  bool operator==(const AssertionOutcome&) const = default;
};
constexpr auto codec_record(codec::Of<AssertionOutcome>) {
  using namespace codec;
  using O = AssertionOutcome;
  return record<O>("AssertionOutcome", required<&O::claim>("claim"), required<&O::result>("result"),
                   optional<&O::observed>("observed"), optional<&O::baseline>("baseline"),
                   required<&O::note>("note"));
}

// Only the plan of a step. What happened goes into a StepResult with the same step id, so a
// scenario can be run again without touching its steps.
struct TestStep {
  std::string id;
  std::string action;
  std::string expected;
  // May be empty; then the expected text alone says what counts as success.
  std::vector<RuntimeAssertion> assertions;
  bool operator==(const TestStep&) const = default;
};
constexpr auto codec_record(codec::Of<TestStep>) {
  using namespace codec;
  using S = TestStep;
  return record<S>("TestStep", required<&S::id>("id"), required<&S::action>("action"),
                   required<&S::expected>("expected"), required<&S::assertions>("assertions"));
}

struct StepResult {
  // Matches TestStep::id in the same scenario. Nothing here checks that the step exists, so
  // dropping or renaming a step can leave results that match none.
  std::string step_id;
  ScenarioStatus status = ScenarioStatus::NotRun;
  // The cautious default: a result whose source nobody set counts as the user's word, not as
  // something observed.
  DecidedBy decided_by = DecidedBy::User;
  std::optional<std::string> observed;
  std::optional<std::string> notes;
  std::vector<AssertionOutcome> assertion_outcomes;
  std::string at;
  bool operator==(const StepResult&) const = default;
};
constexpr auto codec_record(codec::Of<StepResult>) {
  using namespace codec;
  using R = StepResult;
  return record<R>("StepResult", required<&R::step_id>("stepId"), required<&R::status>("status"),
                   required<&R::decided_by>("decidedBy"), optional<&R::observed>("observed"),
                   optional<&R::notes>("notes"), required<&R::assertion_outcomes>("assertionOutcomes"),
                   required<&R::at>("at"));
}

// Keeps plan, latest status and step results in one record, so replacing a stored scenario with a
// freshly generated one also discards its results unless they are carried over.
struct TestScenario {
  std::string id;
  // The field all matching goes by: impact selection, coverage, gaps and regressions compare it
  // with FeatureSpec::id.
  std::string feature_id;
  // A copy of the feature's name for display and sorting. Renaming the feature does not reach it,
  // so it must be updated separately and never used to find the feature.
  std::string feature_name;
  std::string title;
  std::string description;
  ScenarioKind kind = ScenarioKind::HappyPath;
  std::vector<std::string> preconditions;
  std::vector<TestStep> steps;
  std::string expected_result;
  std::string target_platform;
  ScenarioPriority priority = ScenarioPriority::Normal;
  AutomationLevel automation_level = AutomationLevel::UserConfirmed;
  std::vector<std::string> required_context;
  std::vector<std::string> proves;
  // Kept apart from results, and the counts read this field, not the results. Code that adds step
  // results has to set the status as well, or coverage still shows the scenario as not run.
  ScenarioStatus status = ScenarioStatus::NotRun;
  std::vector<StepResult> results;
  std::optional<std::string> last_run_at;
  std::string created_at;
  bool operator==(const TestScenario&) const = default;
};
constexpr auto codec_record(codec::Of<TestScenario>) {
  using namespace codec;
  using S = TestScenario;
  return record<S>("TestScenario", required<&S::id>("id"), required<&S::feature_id>("featureId"),
                   required<&S::feature_name>("featureName"), required<&S::title>("title"),
                   required<&S::description>("description"), required<&S::kind>("kind"),
                   required<&S::preconditions>("preconditions"), required<&S::steps>("steps"),
                   required<&S::expected_result>("expectedResult"),
                   required<&S::target_platform>("targetPlatform"), required<&S::priority>("priority"),
                   required<&S::automation_level>("automationLevel"),
                   required<&S::required_context>("requiredContext"), required<&S::proves>("proves"),
                   required<&S::status>("status"), required<&S::results>("results"),
                   optional<&S::last_run_at>("lastRunAt"), required<&S::created_at>("createdAt"));
}

// ---- test sessions ---------------------------------------------------------

struct Precheck {
  std::string what;
  // False until set, so a check that was never carried out reads as failed rather than passed.
  bool ok = false;
  std::string detail;
  // Independent of ok: a check can fail without being blocking, and a blocking check can have
  // passed. Only ok false together with blocking true describes a check that stands in the way.
  bool blocking = false;
  bool operator==(const Precheck&) const = default;
};
constexpr auto codec_record(codec::Of<Precheck>) {
  using namespace codec;
  return record<Precheck>("Precheck", required<&Precheck::what>("what"), required<&Precheck::ok>("ok"),
                          required<&Precheck::detail>("detail"), required<&Precheck::blocking>("blocking"));
}

struct Observation {
  std::string key;
  std::string value;
  std::uint32_t count = 0;
  std::string at;
  bool operator==(const Observation&) const = default;
};
constexpr auto codec_record(codec::Of<Observation>) {
  using namespace codec;
  using O = Observation;
  return record<O>("Observation", required<&O::key>("key"), required<&O::value>("value"),
                   required<&O::count>("count"), required<&O::at>("at"));
}

struct ObservationLog {
  std::vector<Observation> observations;
  // Only a number: the log has no place for the content of what is counted here.
  std::uint32_t rejected = 0;
  bool operator==(const ObservationLog&) const = default;
};
constexpr auto codec_record(codec::Of<ObservationLog>) {
  using namespace codec;
  using L = ObservationLog;
  return record<L>("ObservationLog", required<&L::observations>("observations"), required<&L::rejected>("rejected"));
}

struct TestSession {
  std::string id;
  std::string project_id;
  // A session need not belong to a single feature. When this is absent, the scenarios still name
  // their own features through their feature_id.
  std::optional<std::string> feature_id;
  std::optional<std::string> feature_name;
  TestSessionState state = TestSessionState::NotStarted;
  std::string target;
  // Full copies, not ids. A status set on a scenario in here does not change the same scenario
  // held elsewhere; it has to be written back.
  std::vector<TestScenario> scenarios;
  // Zero is also the value when there are no scenarios, so check the list's size before using it
  // as an index.
  std::uint64_t current_scenario = 0;
  std::vector<Precheck> prechecks;
  ObservationLog observations;
  // Has the same type as the log above, so swapping the two still compiles; only the member and
  // JSON names keep them apart.
  ObservationLog baseline;
  std::vector<std::string> logs;
  std::optional<std::string> changeset_id;
  std::optional<std::string> studio_session;
  bool instrumentation_active = false;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> notes;
  // Not tied to the state by the record: a session that has left Interrupted can still carry the
  // reason.
  std::optional<std::string> interruption_reason;
  bool operator==(const TestSession&) const = default;
};
constexpr auto codec_record(codec::Of<TestSession>) {
  using namespace codec;
  using S = TestSession;
  return record<S>("TestSession", required<&S::id>("id"), required<&S::project_id>("projectId"),
                   optional<&S::feature_id>("featureId"), optional<&S::feature_name>("featureName"),
                   required<&S::state>("state"), required<&S::target>("target"),
                   required<&S::scenarios>("scenarios"), required<&S::current_scenario>("currentScenario"),
                   required<&S::prechecks>("prechecks"), required<&S::observations>("observations"),
                   required<&S::baseline>("baseline"), required<&S::logs>("logs"),
                   optional<&S::changeset_id>("changesetId"), optional<&S::studio_session>("studioSession"),
                   required<&S::instrumentation_active>("instrumentationActive"),
                   required<&S::started_at>("startedAt"), optional<&S::ended_at>("endedAt"),
                   optional<&S::notes>("notes"), optional<&S::interruption_reason>("interruptionReason"));
}

// ---- playtests and bugs ----------------------------------------------------

struct PlaytestCase {
  std::string id;
  // Names the feature as text with no id beside it, unlike TestScenario, so a renamed feature no
  // longer matches its older cases.
  std::string feature;
  std::string title;
  // Plain texts, not TestStep values: there is no outcome per step, and the case's status speaks
  // for all of them together.
  std::vector<std::string> steps;
  std::string expected_result;
  CaseStatus status = CaseStatus::NotRun;
  std::optional<std::string> notes;
  std::vector<std::string> evidence;
  std::string created_at;
  std::optional<std::string> completed_at;
  bool operator==(const PlaytestCase&) const = default;
};
constexpr auto codec_record(codec::Of<PlaytestCase>) {
  using namespace codec;
  using C = PlaytestCase;
  return record<C>("PlaytestCase", required<&C::id>("id"), required<&C::feature>("feature"),
                   required<&C::title>("title"), required<&C::steps>("steps"),
                   required<&C::expected_result>("expectedResult"), required<&C::status>("status"),
                   optional<&C::notes>("notes"), required<&C::evidence>("evidence"),
                   required<&C::created_at>("createdAt"), optional<&C::completed_at>("completedAt"));
}

struct PlaytestSession {
  std::string id;
  std::string project_id;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::string target;
  std::vector<std::string> features;
  // The cases live inside the session, so saving one case's result means storing the whole session
  // again.
  std::vector<PlaytestCase> cases;
  std::optional<std::string> changeset_id;
  std::optional<std::string> studio_session;
  std::optional<std::string> notes;
  // Held separately from the cases' statuses; changing a case does not update it.
  PlaytestResult result = PlaytestResult::InProgress;
  bool operator==(const PlaytestSession&) const = default;
};
constexpr auto codec_record(codec::Of<PlaytestSession>) {
  using namespace codec;
  using P = PlaytestSession;
  return record<P>("PlaytestSession", required<&P::id>("id"), required<&P::project_id>("projectId"),
                   required<&P::started_at>("startedAt"), optional<&P::ended_at>("endedAt"),
                   required<&P::target>("target"), required<&P::features>("features"),
                   required<&P::cases>("cases"), optional<&P::changeset_id>("changesetId"),
                   optional<&P::studio_session>("studioSession"), optional<&P::notes>("notes"),
                   required<&P::result>("result"));
}

struct Bug {
  std::string id;
  std::string project_id;
  std::string title;
  std::string description;
  std::vector<std::string> steps;
  std::string expected;
  std::string actual;
  std::vector<std::string> evidence;
  std::vector<std::string> affected_resources;
  BugSeverity severity = BugSeverity::Medium;
  BugStatus status = BugStatus::Open;
  std::optional<std::string> feature;
  std::optional<std::string> session_id;
  // A PlaytestCase is stored within its session, so the session id above is what makes the case
  // easy to find. Both are absent for a bug that was not met in a playtest.
  std::optional<std::string> case_id;
  std::optional<std::string> task_id;
  std::optional<std::string> changeset_id;
  std::vector<std::string> recent_changes;
  std::string created_at;
  // Independent of status as far as the record goes: whoever marks a bug fixed or reopens it has
  // to keep the two in step.
  std::optional<std::string> resolved_at;
  bool operator==(const Bug&) const = default;
};
constexpr auto codec_record(codec::Of<Bug>) {
  using namespace codec;
  return record<Bug>("Bug", required<&Bug::id>("id"), required<&Bug::project_id>("projectId"),
                     required<&Bug::title>("title"), required<&Bug::description>("description"),
                     required<&Bug::steps>("steps"), required<&Bug::expected>("expected"),
                     required<&Bug::actual>("actual"), required<&Bug::evidence>("evidence"),
                     required<&Bug::affected_resources>("affectedResources"), required<&Bug::severity>("severity"),
                     required<&Bug::status>("status"), optional<&Bug::feature>("feature"),
                     optional<&Bug::session_id>("sessionId"), optional<&Bug::case_id>("caseId"),
                     optional<&Bug::task_id>("taskId"), optional<&Bug::changeset_id>("changesetId"),
                     required<&Bug::recent_changes>("recentChanges"), required<&Bug::created_at>("createdAt"),
                     optional<&Bug::resolved_at>("resolvedAt"));
}

// One protected feature touched by a change, with the changed paths through
// which it is touched and the tests known for it.
struct AffectedFeature {
  std::string feature;
  std::vector<std::string> via;
  std::vector<std::string> known_tests;
  bool operator==(const AffectedFeature&) const = default;
};
constexpr auto codec_record(codec::Of<AffectedFeature>) {
  using namespace codec;
  using R = AffectedFeature;
  return record<R>("AffectedFeature", required<&R::feature>("feature"), required<&R::via>("via"),
                   required<&R::known_tests>("knownTests"));
}

// The paths of a change and the protected features they touch.
struct RegressionMatrix {
  std::vector<std::string> changed;
  // When this is empty, the changed list is still filled, so a change that touches nothing
  // protected can be told from no change at all.
  std::vector<AffectedFeature> affected;
  bool operator==(const RegressionMatrix&) const = default;
};
constexpr auto codec_record(codec::Of<RegressionMatrix>) {
  using namespace codec;
  using R = RegressionMatrix;
  return record<R>("RegressionMatrix", required<&R::changed>("changed"), required<&R::affected>("affected"));
}

}  // namespace zelvador::testlab
