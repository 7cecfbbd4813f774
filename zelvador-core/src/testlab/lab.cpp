// The test lab's façade operations over its store tables.
#include "testlab/lab.hpp"

#include <algorithm>

#include "changeset/changeset.hpp"
#include "plan/plan.hpp"
#include "projects/projects.hpp"
#include "testlab/features.hpp"
#include "testlab/playtest.hpp"
#include "testlab/store.hpp"

namespace zelvador::testlab {

namespace {

// Gives the target as the text the plan, playtest and session builders take, so the callers below
// need not know the enum.
Result<std::string> project_target(Store& store, std::string_view project_id) {
  auto project = projects::get_project(store, project_id);
  if (!project) return fail(project.error());
  return target_text(project->target == TargetPlatform::Mobile);
}

// The store answers in two layers: a failed read is passed on as its own error, while a successful
// read that found nothing becomes not_found. Callers thus get either an error or a real record.
// The readers below follow the same pattern.
Result<TestSession> read_session(Store& store, std::string_view id) {
  auto s = get_test_session(store, id);
  if (!s) return fail(s.error());
  if (!*s) return fail(CoreError::not_found("that test session does not exist"));
  return std::move(**s);
}

Result<FeatureSpec> read_feature(Store& store, std::string_view id) {
  auto f = get_feature(store, id);
  if (!f) return fail(f.error());
  if (!*f) return fail(CoreError::not_found("that feature does not exist"));
  return std::move(**f);
}

Result<PlaytestSession> read_playtest(Store& store, std::string_view id) {
  auto s = get_playtest_session(store, id);
  if (!s) return fail(s.error());
  if (!*s) return fail(CoreError::not_found("no such playtest session"));
  return std::move(**s);
}

Result<Bug> read_bug(Store& store, std::string_view id) {
  auto b = get_bug(store, id);
  if (!b) return fail(b.error());
  if (!*b) return fail(CoreError::not_found("no such bug"));
  return std::move(**b);
}

}  // namespace

// Hands out one mutex per id, so work on different sessions does not wait for each other. The
// table holds weak pointers, and a mutex lives as long as some caller holds it. Callers keep the
// returned pointer in a variable declared before their lock_guard: locals are destroyed in reverse
// order, so the guard unlocks before the mutex can go away.
std::shared_ptr<std::mutex> TestLab::session_lock(std::string_view session_id) {
  std::lock_guard hold(locks_mutex_);
  // Sweeping on each call keeps the table from growing with every id used. An entry still held
  // elsewhere is not expired and stays, so a waiting caller and the holder share the same mutex.
  std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = locks_[std::string(session_id)];
  // A slot just created by operator[] holds an empty weak pointer, whose lock() gives null; that
  // is how a new id is told from one in use. locks_mutex_ is still held here, so two callers
  // cannot both create a mutex for the same id.
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    slot = lock;
  }
  return lock;
}

// The target is read first because the definition of done depends on it: a mobile project can get
// an extra touch line. The feature is returned only after it has been stored.
Result<FeatureSpec> TestLab::create_feature(std::string_view project_id, const FeatureSpecInput& input) {
  auto target = project_target(store_, project_id);
  if (!target) return fail(target.error());
  auto feature = new_feature(project_id, input, *target);
  if (!feature) return fail(feature.error());
  if (auto put = upsert_feature(store_, *feature); !put) return fail(put.error());
  return feature;
}

// Scenarios go first. If removing them fails, the feature is not touched.
Result<void> TestLab::delete_feature(std::string_view feature_id) {
  if (auto gone = delete_feature_scenarios(store_, feature_id); !gone) return gone;
  // The namespace is needed: inside this class the plain name finds the member function, not the
  // store's free function.
  return testlab::delete_feature(store_, feature_id);
}

// The returned plan is the one whose scenarios were stored; if storing fails, the caller gets the
// error and no plan.
Result<TestPlan> TestLab::generate_test_plan(std::string_view feature_id) {
  auto feature = read_feature(store_, feature_id);
  if (!feature) return fail(feature.error());
  auto target = project_target(store_, feature->project_id);
  if (!target) return fail(target.error());
  // The two empty lists are the changed paths and the contract names, filled below when a change
  // set or a game plan can be read.
  TestPlanInput input{*feature, *target, {}, {}};
  // The newest change set and game plan only sharpen the plan: a failure
  // reading either plans without it.
  if (auto sets = changeset::HistoryStore(store_).list_changesets(feature->project_id, 1); sets && !sets->empty())
    for (const auto& change : sets->front().changes) input.changed.push_back(change.path);
  // `game` tells whether the read succeeded and `*game` whether a plan exists; both must hold
  // before the contracts are read.
  if (auto game = gameplan::latest_game_plan(store_, feature->project_id); game && *game)
    for (const auto& contract : (*game)->architecture.contracts) input.plan_contracts.push_back(contract.name);
  auto plan = build_plan(input);
  if (auto put = replace_feature_scenarios(store_, feature->id, feature->project_id, plan.scenarios); !put)
    return fail(put.error());
  return plan;
}

// Reads the stored scenarios, so the snippet follows the latest generated plan. The whole
// project's list is loaded, and the feature id tells watched_points which feature is meant.
Result<std::string> TestLab::instrumentation_snippet(std::string_view feature_id) {
  auto feature = read_feature(store_, feature_id);
  if (!feature) return fail(feature.error());
  auto scenarios = list_test_scenarios(store_, feature->project_id);
  if (!scenarios) return fail(scenarios.error());
  return instrumentation_snippet_text(watched_points(*scenarios, feature->id));
}

// Shared by a plain start and a retest. It picks the scenarios, builds the session, runs the
// prechecks, decides on capture and saves, in that order. `reset` is set for a retest only, and it
// changes both the copy that runs and the way the session is saved.
Result<TestSessionCapture> TestLab::start_with(std::string_view project_id, std::span<const std::string> scenario_ids,
                                               std::optional<std::string> changeset_id, const StudioTestState& studio,
                                               std::span<const std::string> stale_paths,
                                               const std::optional<TestScenario>& reset) {
  auto all = list_test_scenarios(store_, project_id);
  if (!all) return fail(all.error());
  // The session runs its copies from the first step: results of an earlier
  // run would leave no step to decide. The stored scenarios keep theirs until
  // the session finishes.
  std::vector<TestScenario> chosen;
  // The walk follows the stored list, not the ids asked for. With a, b and c stored, asking for b,
  // x, a, b runs a and then b: unknown ids are passed over and repeated ones run once.
  for (auto& s : *all) {
    if (std::ranges::find(scenario_ids, s.id) == scenario_ids.end()) continue;
    // The ids are compared before the move, so `s` is still whole when it is tested. The reset
    // copy takes the place of the stored one for a retest.
    chosen.push_back(reset && reset->id == s.id ? *reset : std::move(s));
    chosen.back().results.clear();
    chosen.back().status = ScenarioStatus::NotRun;
  }
  // Some unknown ids are tolerated, but an entirely empty choice is refused before anything is
  // built or stored.
  if (chosen.empty()) return fail(CoreError::invalid("none of those scenarios exist, so there is nothing to run"));
  auto target = project_target(store_, project_id);
  if (!target) return fail(target.error());
  auto session = new_session(std::string(project_id), *target, std::move(chosen), std::move(changeset_id));
  if (!session) return fail(session.error());
  // Failed prechecks do not stop the session from being saved and returned; they only keep capture
  // from starting.
  const bool ready = run_prechecks(*session, stale_paths, studio.mode, studio.connected);
  session->studio_session = studio.place_name;
  CaptureChange capture = CaptureChange::Leave;
  // Capture needs all three: a scenario that uses Studio, passed prechecks and a live connection.
  // The flag and the answer are set together so that the stored session and the instruction to the
  // caller agree. The flag is also what lets refresh_test_session treat a lost connection as an
  // interruption.
  if (needs_studio(session->scenarios) && ready && studio.connected) {
    session->instrumentation_active = true;
    capture = CaptureChange::Start;
  }
  // A retest's reset is stored with the session it starts, or not at all.
  auto saved = reset ? save_session_with_scenario(store_, *session, project_id, *reset)
                     : upsert_test_session(store_, *session);
  if (!saved) return fail(saved.error());
  // The session is moved out after the save, which still needed it.
  return TestSessionCapture{std::move(*session), capture};
}

// Passing no reset keeps the stored scenarios' earlier results in place and saves the session
// alone.
Result<TestSessionCapture> TestLab::start_test_session(std::string_view project_id,
                                                       std::span<const std::string> scenario_ids,
                                                       std::optional<std::string> changeset_id,
                                                       const StudioTestState& studio,
                                                       std::span<const std::string> stale_paths) {
  return start_with(project_id, scenario_ids, std::move(changeset_id), studio, stale_paths, std::nullopt);
}

// Differs from a plain start in that the stored scenario is cleared as well, in the same save as
// the new session.
Result<TestSessionCapture> TestLab::retest_scenario(std::string_view project_id, std::string_view scenario_id,
                                                    std::optional<std::string> changeset_id,
                                                    const StudioTestState& studio,
                                                    std::span<const std::string> stale_paths) {
  // This lookup goes by id alone and takes no project, which is why the project's own list is
  // checked next.
  auto found = get_test_scenario(store_, scenario_id);
  if (!found) return fail(found.error());
  // A scenario of another project is as unknown here as a missing one.
  auto listed = list_test_scenarios(store_, project_id);
  if (!listed) return fail(listed.error());
  // `*found` is tested first, so a missing scenario skips the search; it also guarantees that the
  // double dereference below has a value.
  const bool ours = *found && std::ranges::any_of(*listed, [&](const TestScenario& s) { return s.id == scenario_id; });
  if (!ours) return fail(CoreError::not_found("that scenario does not exist"));
  TestScenario reset = std::move(**found);
  reset.results.clear();
  reset.status = ScenarioStatus::NotRun;
  // start_with takes a span, so the single id needs storage that lasts through the call; this
  // array provides it.
  const std::string ids[] = {reset.id};
  return start_with(project_id, ids, std::move(changeset_id), studio, stale_paths, reset);
}

// Both callers hold the session's lock, and a new caller must too, since this writes back a
// session read earlier. An unfinished session is just saved and capture left alone; a finished one
// goes through save_finished_session and tells the caller to stop capture, whether or not it was
// running.
Result<CaptureChange> TestLab::store_scenario_result(TestSession& session) {
  if (!is_finished(session.state)) {
    if (auto put = upsert_test_session(store_, session); !put) return fail(put.error());
    return CaptureChange::Leave;
  }
  // Cleared before the save, so the stored session does not claim that capture is still on after
  // it has finished.
  session.instrumentation_active = false;
  if (auto put = save_finished_session(store_, session); !put) return fail(put.error());
  return CaptureChange::Stop;
}

// Reads, evaluates and saves under the session's lock. Without it, two calls could start from the
// same stored session, and the later save would wipe out the earlier call's step.
Result<StepEvaluation> TestLab::evaluate_test_step(std::string_view session_id, std::string_view step_id) {
  auto lock = session_lock(session_id);
  std::lock_guard hold(*lock);
  auto session = read_session(store_, session_id);
  if (!session) return fail(session.error());
  // An error here returns before any save, so the stored session stays as it was.
  auto outcomes = evaluate_step(*session, step_id);
  if (!outcomes) return fail(outcomes.error());
  auto capture = store_scenario_result(*session);
  if (!capture) return fail(capture.error());
  return StepEvaluation{TestSessionCapture{std::move(*session), *capture}, std::move(*outcomes)};
}

// The counterpart of evaluate_test_step for a verdict given by the caller: the status, the
// observed value and the notes come in as arguments. Saving and the end of the session are handled
// the same way.
Result<TestSessionCapture> TestLab::record_test_step(std::string_view session_id, std::string_view step_id,
                                                     ScenarioStatus status, const std::optional<std::string>& observed,
                                                     const std::optional<std::string>& notes) {
  auto lock = session_lock(session_id);
  std::lock_guard hold(*lock);
  auto session = read_session(store_, session_id);
  if (!session) return fail(session.error());
  if (auto recorded = record_user_step(*session, step_id, status, observed, notes); !recorded)
    return fail(recorded.error());
  auto capture = store_scenario_result(*session);
  if (!capture) return fail(capture.error());
  return TestSessionCapture{std::move(*session), *capture};
}

Result<TestSession> TestLab::mark_step_baseline(std::string_view session_id) {
  auto lock = session_lock(session_id);
  std::lock_guard hold(*lock);
  auto session = read_session(store_, session_id);
  if (!session) return fail(session.error());
  // A copy, so the observations stay in the session. Marking again replaces the earlier baseline,
  // and with no observations yet the baseline becomes empty too.
  session->baseline = session->observations;
  if (auto put = upsert_test_session(store_, *session); !put) return fail(put.error());
  return session;
}

// Brings a session up to date with Studio: either the connection is found lost, or the new lines
// are applied. The session is saved on both paths and also when neither applies.
Result<TestSession> TestLab::refresh_test_session(std::string_view session_id, const StudioTestState& studio,
                                                  std::span<const CapturedLine> lines) {
  auto lock = session_lock(session_id);
  std::lock_guard hold(*lock);
  auto session = read_session(store_, session_id);
  if (!session) return fail(session.error());
  // A lost connection matters only while capture is on, and then lines passed in the same call are
  // not applied. A session without capture ignores the connection and still takes its lines.
  if (session->instrumentation_active && !studio.connected) {
    // A finished session keeps its result; only one still under way becomes interrupted.
    if (!is_finished(session->state)) {
      session->state = TestSessionState::Interrupted;
      session->interruption_reason = "Roblox Studio disconnected";
    }
  } else if (!lines.empty()) {
    apply_runtime_lines(*session, lines);
  }
  if (auto put = upsert_test_session(store_, *session); !put) return fail(put.error());
  return session;
}

// Saves with the plain upsert, not with save_finished_session as a session that ran to its end
// does. Stop is answered even if capture was not running, so the caller must accept a stop with
// nothing to stop.
Result<TestSessionCapture> TestLab::cancel_test_session(std::string_view session_id) {
  auto lock = session_lock(session_id);
  std::lock_guard hold(*lock);
  auto session = read_session(store_, session_id);
  if (!session) return fail(session.error());
  cancel(*session);
  if (auto put = upsert_test_session(store_, *session); !put) return fail(put.error());
  return TestSessionCapture{std::move(*session), CaptureChange::Stop};
}

// Whether the session may go on is decided by resume(); its refusal is returned before anything is
// changed in the store. Unlike a start, no prechecks run here.
Result<TestSessionCapture> TestLab::resume_test_session(std::string_view session_id, const StudioTestState& studio) {
  auto lock = session_lock(session_id);
  std::lock_guard hold(*lock);
  auto session = read_session(store_, session_id);
  if (!session) return fail(session.error());
  if (auto resumed = resume(*session); !resumed) return fail(resumed.error());
  CaptureChange capture = CaptureChange::Leave;
  // Without a connection the session is still resumed and saved, but capture is left alone.
  if (needs_studio(session->scenarios) && studio.connected) {
    session->instrumentation_active = true;
    capture = CaptureChange::Start;
  }
  if (auto put = upsert_test_session(store_, *session); !put) return fail(put.error());
  return TestSessionCapture{std::move(*session), capture};
}

}  // namespace zelvador::testlab

namespace zelvador::testlab {

// Returns the names of the features newly marked, in the order impact gives them. Each one is
// saved on its own, so when a later save fails the earlier ones remain stale in the store although
// the call returns an error.
Result<std::vector<std::string>> TestLab::mark_stale_after_change(std::string_view project_id,
                                                                  std::span<const std::string> changed,
                                                                  const DependencyGraph* graph) {
  auto features = list_features(store_, project_id);
  if (!features) return fail(features.error());
  const auto found = impact(*features, changed, graph);
  std::vector<std::string> names;
  for (const auto& hit : found.features) {
    if (!hit.goes_stale) continue;
    // Read again because the whole record is written back: using the copy from the list could undo
    // a change stored since. A feature deleted in the meantime is skipped.
    auto current = get_feature(store_, hit.feature_id);
    if (!current) return fail(current.error());
    if (!*current) continue;
    auto& feature = **current;
    // The first reason becomes the stale text, so a hit that goes stale must carry at least one.
    // When marking answers false, the feature is neither saved nor named.
    if (!mark_feature_stale(feature, stale_reason(hit.reasons.front()))) continue;
    if (auto put = upsert_feature(store_, feature); !put) return fail(put.error());
    names.push_back(feature.name);
  }
  return names;
}

// Follows the order of the first playable, not that of the planned systems, and drops kinds that
// have no planned system. With kinds A, B, C and plans for C and A, the result is the labels of A
// and C.
std::vector<std::string> first_playable_names(const gameplan::GamePlan& plan) {
  std::vector<std::string> names;
  const auto& planned = plan.systems.systems;
  for (const auto kind : plan.first_playable.systems) {
    const auto found = std::ranges::find(planned, kind, &gameplan::PlannedSystem::kind);
    if (found != planned.end()) names.push_back(found->label);
  }
  return names;
}

// Gathers the whole view in one call and stores nothing. An unreadable feature list, scenario
// list, project or session fails the call, while an unreadable game plan only leaves the
// first-playable names empty.
Result<TestLabView> TestLab::test_lab(std::string_view project_id, const StudioTestState& studio) {
  auto features = list_features(store_, project_id);
  if (!features) return fail(features.error());
  auto scenarios = list_test_scenarios(store_, project_id);
  if (!scenarios) return fail(scenarios.error());
  auto target = project_target(store_, project_id);
  if (!target) return fail(target.error());
  std::vector<std::string> first_playable;
  if (auto game = gameplan::latest_game_plan(store_, project_id); game && *game)
    first_playable = first_playable_names(**game);
  TestLabView view;
  view.coverage = coverage(*features, *scenarios, first_playable);
  view.gaps = test_gaps(*features, *scenarios, *target);
  // With no features the snapshot keeps its default value.
  if (!features->empty()) view.last_validated = validation_snapshot(*features, *scenarios);
  view.regressions = feature_regressions(*features, *scenarios);
  auto session = latest_test_session(store_, project_id);
  if (!session) return fail(session.error());
  view.session = std::move(*session);
  view.studio_connected = studio.connected;
  view.play_state = studio.mode;
  // Moved last, because the coverage, gaps, snapshot and regressions above all read this list.
  view.features = std::move(*features);
  return view;
}

// The stamp is read before the lists: a change made between them only
// makes the next call read them again.
Result<std::shared_ptr<const TestLab::Lists>> TestLab::lists(std::string_view project_id) {
  auto stamp = store_.stamp();
  if (!stamp) return fail(stamp.error());
  {
    // Held only for the comparison, not during the store reads, so a slow read does not block
    // other callers. Two callers may then both read the lists; each gets a valid result and the
    // later one is kept.
    const std::scoped_lock lock(kept_mutex_);
    // One project is kept at a time, so calls that alternate between two projects read the store
    // each time. The stamp must also match, which drops the kept lists after a change in the
    // store.
    if (kept_.lists && kept_.stamp == *stamp && kept_.project_id == project_id) return kept_.lists;
  }
  auto features = list_features(store_, project_id);
  if (!features) return fail(features.error());
  auto scenarios = list_test_scenarios(store_, project_id);
  if (!scenarios) return fail(scenarios.error());
  auto lists = std::make_shared<const Lists>(Lists{std::move(*features), std::move(*scenarios)});
  const std::scoped_lock lock(kept_mutex_);
  // Callers holding the former lists are not disturbed: they share ownership of a const object,
  // and only the kept pointer is replaced.
  kept_ = {std::string(project_id), *stamp, lists};
  return lists;
}

Result<RegressionPreview> TestLab::regression_preview(std::string_view project_id,
                                                      std::span<const std::string> changed,
                                                      const DependencyGraph* graph) {
  // `this->` is needed because the new variable hides the member of the same name. The variable
  // also keeps the lists alive through the preview, even if another call replaces the kept ones.
  auto lists = this->lists(project_id);
  if (!lists) return fail(lists.error());
  return testlab::regression_preview((*lists)->features, (*lists)->scenarios, changed, graph);
}

// Shows the cases without storing a session; playtest_start builds its own cases from the same
// feature names and target.
Result<std::vector<PlaytestCase>> TestLab::playtest_plan(std::string_view project_id,
                                                         std::span<const std::string> features) {
  auto target = project_target(store_, project_id);
  if (!target) return fail(target.error());
  return playtest_cases_for(features, *target);
}

// An empty matrix is refused here with a message of its own, before the project is read.
Result<std::vector<PlaytestCase>> TestLab::playtest_plan_for_change(std::string_view project_id,
                                                                    const RegressionMatrix& touched) {
  if (touched.affected.empty())
    return fail(CoreError::invalid(
        "this change does not touch any protected feature, so there is nothing specific to re-test"));
  std::vector<std::string> names;
  for (const auto& affected : touched.affected) names.push_back(affected.feature);
  return playtest_plan(project_id, names);
}

// The feature names are used twice, once to build the cases and once copied into the session, so
// the caller's span need not outlive the call.
Result<PlaytestSession> TestLab::playtest_start(std::string_view project_id, std::span<const std::string> features,
                                                std::optional<std::string> studio_session,
                                                std::optional<std::string> changeset_id) {
  auto target = project_target(store_, project_id);
  if (!target) return fail(target.error());
  auto cases = playtest_cases_for(features, *target);
  if (!cases) return fail(cases.error());
  auto session = new_playtest_session(project_id, *target, {features.begin(), features.end()}, std::move(*cases));
  if (!session) return fail(session.error());
  // Both are set before the save, so one write stores the complete session. Bugs made from its
  // cases later take over the change set id.
  session->studio_session = std::move(studio_session);
  session->changeset_id = std::move(changeset_id);
  if (auto put = upsert_playtest_session(store_, *session); !put) return fail(put.error());
  return session;
}

// A game plan is required here, so a failed read and a missing plan are both errors, unlike in
// test_lab. The session starts without a Studio session or a change set.
Result<PlaytestSession> TestLab::playtest_first_playable(std::string_view project_id) {
  auto game = gameplan::latest_game_plan(store_, project_id);
  if (!game) return fail(game.error());
  if (!*game) return fail(CoreError::not_found("this project has no game plan yet"));
  const auto names = (*game)->first_playable.playtest_features;
  if (names.empty()) return fail(CoreError::invalid("the first playable has nothing to test yet"));
  return playtest_start(project_id, names, std::nullopt, std::nullopt);
}

Result<PlaytestSession> TestLab::playtest_record(std::string_view session_id, std::string_view case_id,
                                                 CaseStatus status, const std::optional<std::string>& notes) {
  // Playtests share the lock table with test sessions; it is keyed by id alone, so the kind of
  // record does not matter.
  const auto lock = session_lock(session_id);
  std::lock_guard hold(*lock);
  auto session = read_playtest(store_, session_id);
  if (!session) return fail(session.error());
  // `found` points into the session's own cases, so recording the result changes the session that
  // is saved next.
  const auto found = std::ranges::find(session->cases, case_id, &PlaytestCase::id);
  if (found == session->cases.end()) return fail(CoreError::not_found("no such test case"));
  record_case(*found, status, notes);
  if (auto put = upsert_playtest_session(store_, *session); !put) return fail(put.error());
  return session;
}

// Takes the same lock as playtest_record, so a result being recorded is stored before the session
// is closed or waits until after it.
Result<PlaytestSession> TestLab::playtest_finish(std::string_view session_id) {
  const auto lock = session_lock(session_id);
  std::lock_guard hold(*lock);
  auto session = read_playtest(store_, session_id);
  if (!session) return fail(session.error());
  finish_playtest(*session);
  if (auto put = upsert_playtest_session(store_, *session); !put) return fail(put.error());
  return session;
}

// Reads without the lock and writes nothing. A scenario missing from the session is not reported
// here; failure_package_of does that, so the check lives in one place.
Result<FailurePackage> TestLab::failure_package(std::string_view session_id, std::string_view scenario_id) {
  auto session = read_session(store_, session_id);
  if (!session) return fail(session.error());
  const auto scenario = std::ranges::find(session->scenarios, scenario_id, &TestScenario::id);
  std::optional<FeatureSpec> feature;
  if (scenario != session->scenarios.end()) {
    auto read = get_feature(store_, scenario->feature_id);
    if (!read) return fail(read.error());
    // The feature may have been deleted since the session ran. The optional is then empty, a null
    // pointer is passed on, and the package goes without scripts and contracts.
    feature = std::move(*read);
  }
  return failure_package_of(*session, scenario_id, feature ? &*feature : nullptr);
}

Result<Bug> TestLab::bug_from_case(std::string_view project_id, std::string_view session_id, std::string_view case_id,
                                   std::vector<std::string> recent_changes, std::vector<std::string> affected) {
  auto session = read_playtest(store_, session_id);
  if (!session) return fail(session.error());
  // A session of another project is answered exactly like a missing one.
  if (session->project_id != project_id) return fail(CoreError::not_found("no such playtest session"));
  const auto found = std::ranges::find(session->cases, case_id, &PlaytestCase::id);
  if (found == session->cases.end()) return fail(CoreError::not_found("no such test case"));
  auto bug = bug_from_playtest_case(project_id, *session, *found);
  if (!bug) return fail(bug.error());
  // Both lists come from the caller, as the playtest session does not hold them. They are added
  // before the save so that the stored bug is complete.
  bug->recent_changes = std::move(recent_changes);
  bug->affected_resources = std::move(affected);
  if (auto put = upsert_bug(store_, *bug); !put) return fail(put.error());
  return bug;
}

// The session is read a second time because the package leaves out its id, its project and the
// scenario's priority. Each call gives the bug a new id, so reporting the same failure twice makes
// two bugs.
Result<Bug> TestLab::bug_from_failure(std::string_view session_id, std::string_view scenario_id) {
  auto package = failure_package(session_id, scenario_id);
  if (!package) return fail(package.error());
  auto session = read_session(store_, session_id);
  if (!session) return fail(session.error());
  auto bug = bug_from_package(*session, scenario_id, *package);
  if (auto put = upsert_bug(store_, bug); !put) return fail(put.error());
  return bug;
}

Result<Bug> TestLab::bug_set_status(std::string_view bug_id, BugStatus status) {
  // The lock table takes any id, so a bug id works here too. Two status changes of one bug then
  // run one after the other, and neither starts from a record the other is about to replace.
  const auto lock = session_lock(bug_id);
  std::lock_guard hold(*lock);
  auto bug = read_bug(store_, bug_id);
  if (!bug) return fail(bug.error());
  set_bug_status(*bug, status);
  if (auto put = upsert_bug(store_, *bug); !put) return fail(put.error());
  return bug;
}

Result<Bug> TestLab::bug(std::string_view bug_id) { return read_bug(store_, bug_id); }

}  // namespace zelvador::testlab
