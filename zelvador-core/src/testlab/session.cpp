// The session record's state machine.
#include "testlab/session.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "testlab/features.hpp"
#include "util.hpp"

namespace zelvador::testlab {

namespace {

// Blocked and Skipped count as done too, so record_step_result moves past such a scenario just as
// it does after Pass or Fail.
bool done(ScenarioStatus s) { return s != ScenarioStatus::NotRun && s != ScenarioStatus::Running; }

// The limit applies to the finished text, so the bracketed level uses up part of the 300.
std::string log_entry(const CapturedLine& line) {
  return util::truncate_chars(fmt::format("[{}] {}", line.level, line.message), 300);
}

}  // namespace

// Analyzing, WaitingForUser and Interrupted are not finished: a session in one of them can still
// go on.
bool is_finished(TestSessionState s) {
  return s == TestSessionState::Pass || s == TestSessionState::Fail || s == TestSessionState::Cancelled;
}

bool needs_studio(std::span<const TestScenario> scenarios) {
  return std::ranges::any_of(
      scenarios, [](const TestScenario& s) { return s.automation_level == AutomationLevel::StudioAssisted; });
}

// Refuses an empty list before front() is read. The state is not set here: the record keeps its
// default until run_prechecks decides it.
Result<TestSession> new_session(std::string project_id, std::string target, std::vector<TestScenario> scenarios,
                                std::optional<std::string> changeset_id) {
  if (scenarios.empty()) return fail(CoreError::invalid("a test session with no scenarios would prove nothing"));
  TestSession s;
  s.id = util::new_uuid();
  s.project_id = std::move(project_id);
  // Both feature fields are read before the vector is moved into the session below; afterwards
  // front() would have nothing to refer to.
  s.feature_id = scenarios.front().feature_id;
  s.feature_name = scenarios.front().feature_name;
  s.target = std::move(target);
  s.scenarios = std::move(scenarios);
  s.changeset_id = std::move(changeset_id);
  s.started_at = util::now_rfc3339();
  return s;
}

// Of the checks built here, just one can block: a missing connection when some scenario is
// StudioAssisted. Play mode and stale scripts are reported with blocking false, so they fail
// without stopping the start. The session leaves as Running, or as NotStarted when blocked.
bool run_prechecks(TestSession& s, std::span<const std::string> stale_paths, std::optional<std::string> mode,
                   bool connected) {
  s.state = TestSessionState::Preparing;
  const bool needed = needs_studio(s.scenarios);
  std::vector<Precheck> checks;
  if (connected)
    checks.push_back({"Roblox Studio", true, fmt::format("Connected, currently in {}.", mode.value_or("an unknown state")),
                      false});
  else if (needed)
    checks.push_back({"Roblox Studio", false, "Connect Roblox Studio to run this playtest.", true});
  else
    checks.push_back({"Roblox Studio", true, "Not needed — nothing here reads runtime evidence.", false});
  if (connected && needed) {
    // An absent mode equals neither text, so an unknown mode counts as not playing.
    const bool playing = mode == "run" || mode == "play";
    checks.push_back({"Play mode", playing,
                      playing ? "Studio is playing, so the game can report what it sees."
                              : "Press Play in Roblox Studio. Quorvane will not click it for you.",
                      false});
  }
  // Keeps the order of stale_paths and takes a path once, however many scenarios require it. Stale
  // paths that no scenario requires are left out.
  std::vector<std::string> out_of_date;
  for (const auto& path : stale_paths)
    if (std::ranges::any_of(s.scenarios, [&](const TestScenario& sc) {
          return std::ranges::find(sc.required_context, path) != sc.required_context.end();
        }))
      out_of_date.push_back(path);
  if (out_of_date.empty()) {
    checks.push_back({"Script context", true, "Everything these scenarios depend on is current.", false});
  } else {
    // Names at most three paths. With five stale paths the first three stay; with two, the min
    // keeps the size at two, where a plain resize to 3 would add an empty name to the message.
    out_of_date.resize(std::min<std::size_t>(out_of_date.size(), 3));
    checks.push_back({"Script context", false,
                      fmt::format("Out of date: {}. A result against stale source describes code that is no "
                                  "longer there.",
                                  fmt::join(out_of_date, ", ")),
                      false});
  }
  s.prechecks = std::move(checks);
  // A check that failed without blocking, such as Play mode, does not count here.
  const bool blocked = std::ranges::any_of(s.prechecks, [](const Precheck& p) { return p.blocking && !p.ok; });
  s.state = blocked ? TestSessionState::NotStarted : TestSessionState::Running;
  return !blocked;
}

// Files the result and works the scenario's status out again from all its results. With three
// steps, one Pass gives Running; two Pass and one Skipped give Pass; a single Fail gives Fail at
// once, even while other steps are undecided. Fail outranks Blocked.
void record_result(TestScenario& sc, StepResult result) {
  // A step has one result at a time, so recording it again replaces the old verdict and can lift
  // an earlier Fail. This has to run before the push, which moves result away.
  std::erase_if(sc.results, [&](const StepResult& r) { return r.step_id == result.step_id; });
  sc.results.push_back(std::move(result));
  auto any = [&](ScenarioStatus st) {
    return std::ranges::any_of(sc.results, [&](const StepResult& r) { return r.status == st; });
  };
  if (any(ScenarioStatus::Fail)) {
    sc.status = ScenarioStatus::Fail;
  } else if (any(ScenarioStatus::Blocked)) {
    sc.status = ScenarioStatus::Blocked;
  } else if (sc.steps.empty()) {
    sc.status = ScenarioStatus::NotRun;
  } else {
    // Counts the scenario's steps that have a result, not the results, so an entry for a step
    // outside the scenario does not bring it closer to done.
    std::size_t decided = 0;
    for (const auto& step : sc.steps)
      decided += std::ranges::any_of(sc.results, [&](const StepResult& r) { return r.step_id == step.id; });
    // Every step skipped proves nothing: the scenario is skipped, not passed.
    const bool all_skipped = std::ranges::all_of(sc.steps, [&](const TestStep& step) {
      return std::ranges::any_of(sc.results, [&](const StepResult& r) {
        return r.step_id == step.id && r.status == ScenarioStatus::Skipped;
      });
    });
    sc.status = decided == 0                ? ScenarioStatus::NotRun
                : decided < sc.steps.size() ? ScenarioStatus::Running
                : all_skipped               ? ScenarioStatus::Skipped
                                            : ScenarioStatus::Pass;
  }
  sc.last_run_at = util::now_rfc3339();
}

// Checks step_id against the current scenario, but record_result files under result.step_id. A
// caller must give the same id in both, as record_user_step and evaluate_step do. Nothing changes
// when an error is returned.
Result<void> record_step_result(TestSession& s, std::string_view step_id, StepResult result) {
  if (s.current_scenario >= s.scenarios.size())
    return fail(CoreError::not_found("this session has no current scenario"));
  auto& sc = s.scenarios[s.current_scenario];
  if (std::ranges::none_of(sc.steps, [&](const TestStep& st) { return st.id == step_id; }))
    return fail(CoreError::not_found("that step is not in the current scenario"));
  record_result(sc, std::move(result));
  if (!done(sc.status)) {
    s.state = TestSessionState::Running;
  } else if (s.current_scenario + 1 < s.scenarios.size()) {
    ++s.current_scenario;
    // evaluate_step compares with the baseline, and this one was taken for the scenario just left,
    // so the next scenario must not be judged against it.
    s.baseline = {};
    s.state = TestSessionState::Running;
  } else {
    s.state = TestSessionState::Analyzing;
    // Looks at every scenario, not just the last, so an early failure still decides the session.
    // The index stays on the last scenario and remains valid.
    const bool failed = std::ranges::any_of(
        s.scenarios, [](const TestScenario& x) { return x.status == ScenarioStatus::Fail; });
    s.state = failed ? TestSessionState::Fail : TestSessionState::Pass;
    s.ended_at = util::now_rfc3339();
    s.instrumentation_active = false;
  }
  return {};
}

// The user's verdict takes the same path as evidence and can end the scenario or the session.
// Absent texts leave their fields at the record's default.
Result<void> record_user_step(TestSession& s, std::string_view step_id, ScenarioStatus status,
                              const std::optional<std::string>& observed, const std::optional<std::string>& notes) {
  StepResult r;
  r.step_id = std::string(step_id);
  r.status = status;
  r.decided_by = DecidedBy::User;
  if (observed) r.observed = clean_text(*observed, 400);
  if (notes) r.notes = clean_text(*notes, 600);
  r.at = util::now_rfc3339();
  return record_step_result(s, step_id, std::move(r));
}

void apply_runtime_lines(TestSession& s, std::span<const CapturedLine> lines) {
  // Observations take in the whole batch before the log is trimmed, so the log's cap does not
  // limit what assertions can read.
  ingest_lines(s.observations, lines);
  for (const auto& line : lines) {
    // Makes room for one line. At 400 entries it erases 400 - 400 + 1 = 1, and the push brings the
    // log back to 400; a record that came in with 450 loses 51 and also ends at 400.
    if (s.logs.size() >= kSessionLogs) s.logs.erase(s.logs.begin(), s.logs.begin() + (s.logs.size() - kSessionLogs + 1));
    s.logs.push_back(log_entry(line));
  }
}

// Judges a step by the observations gathered so far. A failing assertion records Fail, all passing
// records Pass, and anything between leaves the step unrecorded and waits for the user.
Result<std::vector<AssertionOutcome>> evaluate_step(TestSession& s, std::string_view step_id) {
  if (s.current_scenario >= s.scenarios.size())
    return fail(CoreError::not_found("this session has no current scenario"));
  const auto& sc = s.scenarios[s.current_scenario];
  auto step = std::ranges::find_if(sc.steps, [&](const TestStep& st) { return st.id == step_id; });
  if (step == sc.steps.end()) return fail(CoreError::not_found("that step is not in this scenario"));
  std::vector<AssertionOutcome> outcomes;
  for (const auto& a : step->assertions)
    outcomes.push_back(judge_assertion(a, find_observation(s.observations, a.point.key),
                                       find_observation(s.baseline, a.point.key)));
  // A step without assertions stays undecided. Going on would treat the empty list as all passing
  // and then call front() on it.
  if (outcomes.empty()) return outcomes;
  auto is = [](AssertionResult want) { return [want](const AssertionOutcome& o) { return o.result == want; }; };
  auto failing = std::ranges::find_if(outcomes, is(AssertionResult::Fail));
  // One failure is enough to decide, even beside undecided assertions. Without one, all must pass:
  // two passes and one undecided outcome end here in WaitingForUser.
  if (failing == outcomes.end() && !std::ranges::all_of(outcomes, is(AssertionResult::Pass))) {
    s.state = TestSessionState::WaitingForUser;
    return outcomes;
  }
  StepResult r;
  r.step_id = std::string(step_id);
  r.status = failing != outcomes.end() ? ScenarioStatus::Fail : ScenarioStatus::Pass;
  r.decided_by = DecidedBy::Evidence;
  // Shows what the first failing assertion saw, or the first outcome when all passed.
  r.observed = failing != outcomes.end() ? failing->observed : outcomes.front().observed;
  r.assertion_outcomes = outcomes;
  r.at = util::now_rfc3339();
  // This may advance current_scenario, so the returned outcomes can belong to a scenario that is
  // no longer the current one.
  if (auto recorded = record_step_result(s, step_id, std::move(r)); !recorded) return fail(recorded.error());
  return outcomes;
}

// Results already recorded stay in the scenarios; only the session's own fields change.
void cancel(TestSession& s) {
  s.state = TestSessionState::Cancelled;
  s.ended_at = util::now_rfc3339();
  s.instrumentation_active = false;
  s.baseline = {};
}

Result<void> resume(TestSession& s) {
  if (s.state != TestSessionState::Interrupted)
    return fail(CoreError::invalid("this session is not interrupted, so there is nothing to resume"));
  s.interruption_reason.reset();
  // Readings from before the interruption are not kept for comparison. The current scenario and
  // its results stay, so the run goes on where it stopped.
  s.baseline = {};
  s.state = TestSessionState::Running;
  return {};
}

}  // namespace zelvador::testlab
