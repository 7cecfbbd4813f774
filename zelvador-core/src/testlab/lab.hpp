// The test lab's operations as the commands reach them: features, test
// plans, the instrumentation snippet and test sessions. The shell reads
// Studio (its state, the graph's stale paths, the captured lines) before an
// operation and switches the bridge's capture after a success; nothing here
// talks to the bridge.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "store/store.hpp"
#include "testlab/bugs.hpp"
#include "testlab/planner.hpp"
#include "testlab/records.hpp"
#include "testlab/regression.hpp"
#include "testlab/session.hpp"

namespace zelvador {
class Store;
}
namespace zelvador::gameplan {
struct GamePlan;
}

namespace zelvador::testlab {

using StepEvaluation = std::pair<TestSessionCapture, std::vector<AssertionOutcome>>;

// For each kind the first playable lists, in order, the label of the first
// planned system of that kind; a kind no system has gives nothing.
std::vector<std::string> first_playable_names(const gameplan::GamePlan& plan);

class TestLab {
 public:
  explicit TestLab(Store& store) : store_(store) {}
  TestLab(const TestLab&) = delete;
  TestLab& operator=(const TestLab&) = delete;

  Result<FeatureSpec> create_feature(std::string_view project_id, const FeatureSpecInput& input);
  // Its scenarios first, then the feature; an unknown id is no failure.
  Result<void> delete_feature(std::string_view feature_id);
  // Plans and replaces the feature's scenarios.
  Result<TestPlan> generate_test_plan(std::string_view feature_id);
  Result<std::string> instrumentation_snippet(std::string_view feature_id);

  // `stale_paths`: the stale paths of the connected place's graph, in byte
  // order (none without a graph).
  Result<TestSessionCapture> start_test_session(std::string_view project_id, std::span<const std::string> scenario_ids,
                                                std::optional<std::string> changeset_id, const StudioTestState& studio,
                                                std::span<const std::string> stale_paths);
  Result<TestSessionCapture> retest_scenario(std::string_view project_id, std::string_view scenario_id,
                                             std::optional<std::string> changeset_id, const StudioTestState& studio,
                                             std::span<const std::string> stale_paths);
  Result<StepEvaluation> evaluate_test_step(std::string_view session_id, std::string_view step_id);
  Result<TestSessionCapture> record_test_step(std::string_view session_id, std::string_view step_id,
                                              ScenarioStatus status, const std::optional<std::string>& observed,
                                              const std::optional<std::string>& notes);
  Result<TestSession> mark_step_baseline(std::string_view session_id);
  // A failure leaves the lines unapplied; the caller puts them back.
  Result<TestSession> refresh_test_session(std::string_view session_id, const StudioTestState& studio,
                                           std::span<const CapturedLine> lines);
  Result<TestSessionCapture> cancel_test_session(std::string_view session_id);
  Result<TestSessionCapture> resume_test_session(std::string_view session_id, const StudioTestState& studio);

  // The features a change makes stale, by name, in the impact's order;
  // writes made before a failure stay.
  Result<std::vector<std::string>> mark_stale_after_change(std::string_view project_id,
                                                           std::span<const std::string> changed,
                                                           const DependencyGraph* graph);

  // The overview the test lab page shows; reads only. A game plan that
  // cannot be read counts as none.
  Result<TestLabView> test_lab(std::string_view project_id, const StudioTestState& studio);

  // What to re-run after the change, and why; reads only.
  Result<RegressionPreview> regression_preview(std::string_view project_id, std::span<const std::string> changed,
                                               const DependencyGraph* graph);

  // A plan of manual cases for the named features on the project's target;
  // stores nothing.
  Result<std::vector<PlaytestCase>> playtest_plan(std::string_view project_id, std::span<const std::string> features);
  // The cases of the protected features `touched` names, in its order.
  Result<std::vector<PlaytestCase>> playtest_plan_for_change(std::string_view project_id,
                                                             const RegressionMatrix& touched);
  Result<PlaytestSession> playtest_start(std::string_view project_id, std::span<const std::string> features,
                                         std::optional<std::string> studio_session,
                                         std::optional<std::string> changeset_id);
  // The features the newest game plan's first playable names.
  Result<PlaytestSession> playtest_first_playable(std::string_view project_id);
  Result<PlaytestSession> playtest_record(std::string_view session_id, std::string_view case_id, CaseStatus status,
                                          const std::optional<std::string>& notes);
  Result<PlaytestSession> playtest_finish(std::string_view session_id);

  Result<FailurePackage> failure_package(std::string_view session_id, std::string_view scenario_id);
  // The session must belong to `project_id`: a bug never carries one
  // project's evidence under another.
  Result<Bug> bug_from_case(std::string_view project_id, std::string_view session_id, std::string_view case_id,
                            std::vector<std::string> recent_changes, std::vector<std::string> affected);
  Result<Bug> bug_from_failure(std::string_view session_id, std::string_view scenario_id);
  Result<Bug> bug_set_status(std::string_view bug_id, BugStatus status);
  // `NotFound` "no such bug".
  Result<Bug> bug(std::string_view bug_id);

 private:
  // One lock per record id (test session, playtest, bug) around its read,
  // change and write-back, so two changes arriving together keep both.
  std::shared_ptr<std::mutex> session_lock(std::string_view session_id);
  Result<TestSessionCapture> start_with(std::string_view project_id, std::span<const std::string> scenario_ids,
                                        std::optional<std::string> changeset_id, const StudioTestState& studio,
                                        std::span<const std::string> stale_paths,
                                        const std::optional<TestScenario>& reset);
  // Writes the session; a finished one also writes back its scenarios and
  // the features' states. Stop when finished, else leave.
  Result<CaptureChange> store_scenario_result(TestSession& session);

  // The project's features and scenarios, kept decoded while the database
  // is unchanged; read again after any change to it.
  struct Lists {
    std::vector<FeatureSpec> features;
    std::vector<TestScenario> scenarios;
  };
  Result<std::shared_ptr<const Lists>> lists(std::string_view project_id);

  Store& store_;
  std::mutex locks_mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> locks_;
  struct KeptLists {
    std::string project_id;
    std::optional<Store::Stamp> stamp;
    std::shared_ptr<const Lists> lists;
  };
  std::mutex kept_mutex_;
  KeptLists kept_;
};

}  // namespace zelvador::testlab
