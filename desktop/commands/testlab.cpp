// The test lab's commands: features, test plans, the instrumentation snippet
// and test sessions. The session commands read Studio through the bridge
// before the core operation and switch the bridge's runtime log capture
// only after it succeeded.
#include "testlab/testlab.hpp"

#include <memory>
#include <mutex>
#include <string>

#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "doctor/doctor.hpp"
#include "library/library.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

namespace codec = zelvador::codec;
namespace testlab = zelvador::testlab;
namespace bridge = zelvador::bridge;
using zelvador::Result;

namespace {

// Decodes the arguments of a call and passes them to the test lab, the doctor or, for plain
// listings, the store. An operation that starts, advances or ends a session returns, with the
// session, whether log capture should start, stop or stay, and two small wrappers carry that out
// on the bridge. Commands about changed scripts also need the place's graph: the doctor gets a
// fresh copy, the lab's dependency walk a shared one that is kept between calls. That kept graph
// and the bridge are the state the handlers share, so concurrent calls meet there.
struct SaveFeatureArgs {
  testlab::FeatureSpec feature;
};
constexpr auto codec_record(codec::Of<SaveFeatureArgs>) {
  using namespace codec;
  return record<SaveFeatureArgs>("SaveFeatureArgs", required<&SaveFeatureArgs::feature>("feature"));
}

struct CreateFeatureArgs {
  std::string project_id;
  testlab::FeatureSpecInput input;
};
constexpr auto codec_record(codec::Of<CreateFeatureArgs>) {
  using namespace codec;
  using R = CreateFeatureArgs;
  return record<R>("CreateFeatureArgs", required<&R::project_id>("projectId"), required<&R::input>("input"));
}

// Shared by deletion, plan generation and the instrumentation snippet.
struct FeatureIdArgs {
  std::string feature_id;
};
constexpr auto codec_record(codec::Of<FeatureIdArgs>) {
  using namespace codec;
  return record<FeatureIdArgs>("FeatureIdArgs", required<&FeatureIdArgs::feature_id>("featureId"));
}

struct StartSessionArgs {
  std::string project_id;
  std::vector<std::string> scenario_ids;
  // May be empty, which means the session is not tied to a change set; it is passed to the lab as
  // it is.
  std::optional<std::string> changeset_id;
};
constexpr auto codec_record(codec::Of<StartSessionArgs>) {
  using namespace codec;
  using R = StartSessionArgs;
  return record<R>("StartSessionArgs", required<&R::project_id>("projectId"),
                   required<&R::scenario_ids>("scenarioIds"), defaulted<&R::changeset_id>("changesetId"));
}

struct RetestArgs {
  std::string project_id;
  std::string scenario_id;
  std::optional<std::string> changeset_id;
};
constexpr auto codec_record(codec::Of<RetestArgs>) {
  using namespace codec;
  using R = RetestArgs;
  return record<R>("RetestArgs", required<&R::project_id>("projectId"), required<&R::scenario_id>("scenarioId"),
                   defaulted<&R::changeset_id>("changesetId"));
}

// Serves the test session commands and also the finishing of a playtest, where the id names a
// playtest session instead.
struct SessionIdArgs {
  std::string session_id;
};
constexpr auto codec_record(codec::Of<SessionIdArgs>) {
  using namespace codec;
  return record<SessionIdArgs>("SessionIdArgs", required<&SessionIdArgs::session_id>("sessionId"));
}

struct SessionStepArgs {
  std::string session_id;
  std::string step_id;
};
constexpr auto codec_record(codec::Of<SessionStepArgs>) {
  using namespace codec;
  using R = SessionStepArgs;
  return record<R>("SessionStepArgs", required<&R::session_id>("sessionId"), required<&R::step_id>("stepId"));
}

struct RecordStepArgs {
  std::string session_id;
  std::string step_id;
  // The initializer only gives a default-made struct a defined value; the record below binds the
  // status as required.
  testlab::ScenarioStatus status = testlab::ScenarioStatus::NotRun;
  std::optional<std::string> observed;
  std::optional<std::string> notes;
};
constexpr auto codec_record(codec::Of<RecordStepArgs>) {
  using namespace codec;
  using R = RecordStepArgs;
  return record<R>("RecordStepArgs", required<&R::session_id>("sessionId"), required<&R::step_id>("stepId"),
                   required<&R::status>("status"), defaulted<&R::observed>("observed"),
                   defaulted<&R::notes>("notes"));
}

// Shared by five commands: stale marking, the regression preview, the playtest plan for a change
// and the two release reports. A change of its keys reaches all of them.
struct ChangedArgs {
  std::string project_id;
  std::vector<std::string> changed;
};
constexpr auto codec_record(codec::Of<ChangedArgs>) {
  using namespace codec;
  using R = ChangedArgs;
  return record<R>("ChangedArgs", required<&R::project_id>("projectId"), required<&R::changed>("changed"));
}

struct PlaytestPlanArgs {
  std::string project_id;
  std::vector<std::string> features;
};
constexpr auto codec_record(codec::Of<PlaytestPlanArgs>) {
  using namespace codec;
  using R = PlaytestPlanArgs;
  return record<R>("PlaytestPlanArgs", required<&R::project_id>("projectId"), required<&R::features>("features"));
}

// The place name is not an argument; the handler takes it from the bridge.
struct PlaytestStartArgs {
  std::string project_id;
  std::vector<std::string> features;
  std::optional<std::string> changeset_id;
};
constexpr auto codec_record(codec::Of<PlaytestStartArgs>) {
  using namespace codec;
  using R = PlaytestStartArgs;
  return record<R>("PlaytestStartArgs", required<&R::project_id>("projectId"), required<&R::features>("features"),
                   defaulted<&R::changeset_id>("changesetId"));
}

struct PlaytestRecordArgs {
  std::string session_id;
  std::string case_id;
  testlab::CaseStatus status = testlab::CaseStatus::NotRun;
  std::optional<std::string> notes;
};
constexpr auto codec_record(codec::Of<PlaytestRecordArgs>) {
  using namespace codec;
  using R = PlaytestRecordArgs;
  return record<R>("PlaytestRecordArgs", required<&R::session_id>("sessionId"), required<&R::case_id>("caseId"),
                   required<&R::status>("status"), defaulted<&R::notes>("notes"));
}

struct BugFromCaseArgs {
  std::string project_id;
  std::string session_id;
  std::string case_id;
  std::vector<std::string> recent_changes;
  std::vector<std::string> affected;
};
constexpr auto codec_record(codec::Of<BugFromCaseArgs>) {
  using namespace codec;
  using R = BugFromCaseArgs;
  return record<R>("BugFromCaseArgs", required<&R::project_id>("projectId"), required<&R::session_id>("sessionId"),
                   required<&R::case_id>("caseId"), required<&R::recent_changes>("recentChanges"),
                   required<&R::affected>("affected"));
}

// Shared by the failure package and the bug made from a failure, which both look at one scenario
// of one session.
struct SessionScenarioArgs {
  std::string session_id;
  std::string scenario_id;
};
constexpr auto codec_record(codec::Of<SessionScenarioArgs>) {
  using namespace codec;
  using R = SessionScenarioArgs;
  return record<R>("SessionScenarioArgs", required<&R::session_id>("sessionId"),
                   required<&R::scenario_id>("scenarioId"));
}

struct BugStatusArgs {
  std::string bug_id;
  testlab::BugStatus status = testlab::BugStatus::Open;
};
constexpr auto codec_record(codec::Of<BugStatusArgs>) {
  using namespace codec;
  using R = BugStatusArgs;
  return record<R>("BugStatusArgs", required<&R::bug_id>("bugId"), required<&R::status>("status"));
}

struct BugIdArgs {
  std::string bug_id;
};
constexpr auto codec_record(codec::Of<BugIdArgs>) {
  using namespace codec;
  return record<BugIdArgs>("BugIdArgs", required<&BugIdArgs::bug_id>("bugId"));
}

// Studio as a test session sees it: connected when the bridge's session
// is, with the mode and place the plugin last reported.
testlab::StudioTestState studio_state_for_tests(bridge::Bridge& b) {
  testlab::StudioTestState state;
  // One status serves both the connection flag and the place name, so these two cannot contradict
  // each other.
  const auto status = b.status();
  state.connected = status.state == bridge::BridgeConnectionState::connected;
  // Leaves the mode and the place at their defaults, so that values from an earlier connection are
  // not taken for current ones.
  if (!state.connected) return state;
  // A separate call to the bridge, so the mode can be slightly newer than the status read above.
  state.mode = b.studio_mode();
  if (status.studio) state.place_name = status.studio->place_name;
  return state;
}

// Dereferences the service directly, so a handler using it relies on the state having one.
testlab::TestLab& lab(CommandContext& c) { return c.state->service()->test_lab(); }

// The graph's stale paths in byte order; only a connected Studio has one.
std::vector<std::string> stale_graph_paths(bridge::Bridge& b, bool connected) {
  // The caller passes the connection it has already read, so that the list and the Studio state
  // given to the same operation agree on it.
  std::vector<std::string> paths;
  if (!connected) return paths;
  for (const auto& [path, node] : b.graph().nodes)
    if (node.stale) paths.push_back(path);
  return paths;
}

// A copy of the connected place's graph; none without Studio.
std::optional<bridge::ProjectGraph> connected_graph(bridge::Bridge& b) {
  // Gives the doctor's commands a graph of their own for the length of the call. An empty result
  // becomes a null pointer there, which is how they learn that there is no graph.
  if (!b.connected()) return std::nullopt;
  return b.graph();
}

// The dependency references of a place's graph, in node order, as the walk reads them.
testlab::DependencyGraph walk_graph_of(const bridge::ProjectGraph& graph) {
  // Keeps a reference only when it is a dependency with a resolved target. A script with a
  // dependency on B, one without a target and a reference of another kind to C adds a single edge,
  // the one to B. A node without such references adds nothing.
  testlab::DependencyGraph out;
  for (const auto& [path, node] : graph.nodes)
    for (const auto& ref : node.references)
      if (ref.kind == bridge::GraphReferenceKind::Dependency && ref.target) out.add_dependency(path, *ref.target);
  return out;
}

// The walk's graph of a bridge's place, kept between calls and made again,
// from a copy of the place's graph, only once that graph has changed. It is
// shared, never changed, so a later change does not reach a running walk.
class KeptWalkGraph {
 public:
  std::shared_ptr<const testlab::DependencyGraph> of(const std::shared_ptr<bridge::Bridge>& b) {
    // Read before the lock is taken, so a thread that had to wait may hold an older number than
    // the one now kept. It then builds the graph once more, which costs time but gives no wrong
    // answer.
    const std::uint64_t revision = b->graph_revision();
    // Held while the graph is built, so a second caller with the same revision waits and then
    // finds the finished graph.
    const std::scoped_lock lock(mutex_);
    // Another bridge (one of a later state) has revisions of its own.
    if (graph_ && bridge_.lock() == b && revision_ == revision) return graph_;
    // Takes the graph and its revision together. If the number read above was 7 and the place
    // changed to 8 in between, the graph is stored with 8, the revision it really has, and the
    // next call at 8 finds it.
    auto [graph, at] = b->graph_at_revision();
    // Makes a new object instead of changing the old one, so a walk that still holds the earlier
    // pointer keeps a complete graph.
    graph_ = std::make_shared<const testlab::DependencyGraph>(walk_graph_of(graph));
    bridge_ = b;
    revision_ = at;
    return graph_;
  }

 private:
  std::mutex mutex_;
  // Weak, so the cache does not keep a replaced bridge alive. Once that bridge is gone, locking
  // gives null and matches no live bridge, not even one created at the same address.
  std::weak_ptr<bridge::Bridge> bridge_;
  // Zero is not a sign of an empty cache; the null graph pointer is.
  std::uint64_t revision_ = 0;
  std::shared_ptr<const testlab::DependencyGraph> graph_;
};

// The walk's graph of the connected place; none without Studio.
std::shared_ptr<const testlab::DependencyGraph> dependency_graph(const AppState& state) {
  // One cache for the whole process, built on the first call; the language makes that
  // initialization happen once even when threads arrive together.
  static KeptWalkGraph kept;
  // Checked before the cache, so a graph kept from an earlier connection is not handed out while
  // Studio is away. It stays kept and can be used again if the revision still matches.
  if (!state.bridge().connected()) return nullptr;
  return kept.of(state.shared_bridge());
}

// Switches the capture as the operation asked; a failed one never gets here.
template <class T>
Result<T> with_capture(bridge::Bridge& b, Result<T> done, testlab::CaptureChange capture) {
  // A failure passes through with the capture as it was, and so does a success that asks for no
  // change. The result is a template parameter because one operation returns a pair, from which
  // its caller has to read the capture itself.
  if (done) {
    if (capture == testlab::CaptureChange::Start) b.set_runtime_capture(true);
    if (capture == testlab::CaptureChange::Stop) b.set_runtime_capture(false);
  }
  return done;
}

Result<testlab::TestSessionCapture> captured(bridge::Bridge& b, Result<testlab::TestSessionCapture> done) {
  // Must be a statement of its own. The order in which arguments are evaluated is not fixed, so
  // reading the capture within the call below could happen after the result was moved away.
  const auto capture = done ? done->capture : testlab::CaptureChange::Leave;
  return with_capture(b, std::move(done), capture);
}

// A session that ended in pass or fail has written its scenarios back: the
// project's library systems they prove are marked. The session's own answer
// stands whatever that marking meets; a listing tries nothing again.
void record_for_library(CommandContext& c, const testlab::TestSession& session) {
  // Sessions in other states are left out, such as one still under way. The marking gets just the
  // project id, so it has to follow the operation that wrote the results back.
  if (session.state != testlab::TestSessionState::Pass && session.state != testlab::TestSessionState::Fail) return;
  (void)c.state->service()->library().record_scenario_results(session.project_id);
}

}  // namespace

void register_testlab_commands(Registry& registry) {
  // Stored as read: nothing is cleaned, refreshed or recomputed.
  add_command(registry, "save_feature",
              [](CommandContext& c, SaveFeatureArgs a) -> zelvador::Result<testlab::FeatureSpec> {
                // The result lives only inside this if, and its error is moved out on failure.
                if (auto saved = testlab::upsert_feature(c.state->service()->store(), a.feature); !saved)
                  return zelvador::fail(std::move(saved).error());
                // Answers with the feature as it was sent, without reading it back from the store.
                return std::move(a.feature);
              });
  add_command(registry, "features", [](CommandContext& c, ProjectArgs a) {
    // Listings go straight to the store and do not pass through the lab.
    return testlab::list_features(c.state->service()->store(), a.project_id);
  });
  add_command(registry, "test_scenarios", [](CommandContext& c, ProjectArgs a) {
    return testlab::list_test_scenarios(c.state->service()->store(), a.project_id);
  });
  add_command(registry, "create_feature", [](CommandContext& c, CreateFeatureArgs a) {
    return lab(c).create_feature(a.project_id, a.input);
  });
  add_command(registry, "delete_feature",
              [](CommandContext& c, FeatureIdArgs a) { return lab(c).delete_feature(a.feature_id); });
  add_command(registry, "generate_test_plan",
              [](CommandContext& c, FeatureIdArgs a) { return lab(c).generate_test_plan(a.feature_id); });
  add_command(registry, "instrumentation_snippet",
              [](CommandContext& c, FeatureIdArgs a) { return lab(c).instrumentation_snippet(a.feature_id); });

  add_command(registry, "start_test_session", [](CommandContext& c, StartSessionArgs a) {
    auto& b = c.state->bridge();
    // Studio is read first because the stale paths depend on its connection flag and the lab takes
    // both as inputs.
    const auto studio = studio_state_for_tests(b);
    const auto stale = stale_graph_paths(b, studio.connected);
    // The operation is complete before the wrapper's body runs, so capture is switched only once
    // its outcome is known.
    return captured(b, lab(c).start_test_session(a.project_id, a.scenario_ids, a.changeset_id, studio, stale));
  });
  add_command(registry, "retest_scenario", [](CommandContext& c, RetestArgs a) {
    auto& b = c.state->bridge();
    const auto studio = studio_state_for_tests(b);
    const auto stale = stale_graph_paths(b, studio.connected);
    // Follows the same path as a session start, but with a single scenario id in place of a list.
    return captured(b, lab(c).retest_scenario(a.project_id, a.scenario_id, a.changeset_id, studio, stale));
  });
  add_command(registry, "evaluate_test_step", [](CommandContext& c, SessionStepArgs a) {
    auto done = lab(c).evaluate_test_step(a.session_id, a.step_id);
    // Has to come before the result is moved into the wrapper below, as it reads the session
    // inside it.
    if (done) record_for_library(c, done->first.session);
    // The session and its capture change are in the first half of the pair, so the shorter wrapper
    // does not fit and the capture is picked out here.
    const auto capture = done ? done->first.capture : testlab::CaptureChange::Leave;
    return with_capture(c.state->bridge(), std::move(done), capture);
  });
  add_command(registry, "record_test_step", [](CommandContext& c, RecordStepArgs a) {
    auto done = lab(c).record_test_step(a.session_id, a.step_id, a.status, a.observed, a.notes);
    // Reads the session while the result is still whole; the next statement moves it.
    if (done) record_for_library(c, done->session);
    return captured(c.state->bridge(), std::move(done));
  });
  add_command(registry, "mark_step_baseline",
              [](CommandContext& c, SessionIdArgs a) { return lab(c).mark_step_baseline(a.session_id); });
  add_command(registry, "refresh_test_session", [](CommandContext& c, SessionIdArgs a) {
    auto& b = c.state->bridge();
    const auto studio = studio_state_for_tests(b);
    // The lines waiting for the session's project, taken once.
    bridge::RuntimeLogBatch taken;
    // The session is looked up just for its project id. If the lookup fails or finds nothing, no
    // lines are taken and the batch stays empty; the refresh below still runs and gives the
    // command its answer.
    if (auto known = testlab::get_test_session(c.state->service()->store(), a.session_id); known && *known)
      taken = b.take_runtime_logs((*known)->project_id);
    std::vector<testlab::CapturedLine> lines;
    lines.reserve(taken.lines.size());
    // Copies the text instead of moving it, because the batch may have to go back to the bridge
    // complete.
    for (const auto& line : taken.lines) lines.push_back({line.level, line.message});
    auto done = lab(c).refresh_test_session(a.session_id, studio, lines);
    // Lines of a refresh that failed are not lost: the next one reads them.
    if (!done && !taken.lines.empty()) b.restore_runtime_logs(std::move(taken));
    // Returned as it is: a refresh does not go through the capture wrappers.
    return done;
  });
  add_command(registry, "cancel_test_session", [](CommandContext& c, SessionIdArgs a) {
    return captured(c.state->bridge(), lab(c).cancel_test_session(a.session_id));
  });
  add_command(registry, "mark_stale_after_change", [](CommandContext& c, ChangedArgs a) {
    // The local pointer keeps the graph alive for the whole call, even if another thread replaces
    // the kept one meanwhile. Without Studio the lab gets null.
    const auto graph = dependency_graph(*c.state);
    return lab(c).mark_stale_after_change(a.project_id, a.changed, graph.get());
  });
  add_command(registry, "test_lab", [](CommandContext& c, ProjectArgs a) {
    // Adds the live Studio state to the stored data, so the answer can differ between two calls
    // although nothing was saved.
    return lab(c).test_lab(a.project_id, studio_state_for_tests(c.state->bridge()));
  });
  add_command(registry, "regression_preview", [](CommandContext& c, ChangedArgs a) {
    // Takes the same kept graph as the stale marking, so with the same revision the two work on
    // the same dependencies.
    const auto graph = dependency_graph(*c.state);
    return lab(c).regression_preview(a.project_id, a.changed, graph.get());
  });
  add_command(registry, "playtest_plan", [](CommandContext& c, PlaytestPlanArgs a) {
    return lab(c).playtest_plan(a.project_id, a.features);
  });
  add_command(registry, "playtest_plan_for_change",
              [](CommandContext& c, ChangedArgs a) -> Result<std::vector<testlab::PlaytestCase>> {
                const auto graph = connected_graph(c.state->bridge());
                // The doctor works out what the change touches, and the lab then turns that into
                // playtest cases. If the first step fails, its error is the answer and no plan is
                // made.
                auto touched =
                    c.state->service()->doctor().regression(a.project_id, a.changed, graph ? &*graph : nullptr);
                if (!touched) return zelvador::fail(std::move(touched).error());
                return lab(c).playtest_plan_for_change(a.project_id, *touched);
              });
  add_command(registry, "playtest_start", [](CommandContext& c, PlaytestStartArgs a) {
    std::optional<std::string> place;
    // Stays empty when no Studio is reported or its place has no name, so an empty name does not
    // reach the lab as if it were a real one. The connection state itself is not asked.
    if (const auto status = c.state->bridge().status(); status.studio && !status.studio->place_name.empty())
      place = status.studio->place_name;
    return lab(c).playtest_start(a.project_id, a.features, std::move(place), a.changeset_id);
  });
  add_command(registry, "playtest_first_playable",
              [](CommandContext& c, ProjectArgs a) { return lab(c).playtest_first_playable(a.project_id); });
  add_command(registry, "playtest_record", [](CommandContext& c, PlaytestRecordArgs a) {
    return lab(c).playtest_record(a.session_id, a.case_id, a.status, a.notes);
  });
  add_command(registry, "playtest_finish",
              [](CommandContext& c, SessionIdArgs a) { return lab(c).playtest_finish(a.session_id); });
  add_command(registry, "playtest_sessions", [](CommandContext& c, ProjectArgs a) {
    // Reads the store directly, like the other listings.
    return testlab::list_playtest_sessions(c.state->service()->store(), a.project_id);
  });
  add_command(registry, "failure_package", [](CommandContext& c, SessionScenarioArgs a) {
    return lab(c).failure_package(a.session_id, a.scenario_id);
  });
  add_command(registry, "bug_from_case", [](CommandContext& c, BugFromCaseArgs a) {
    // The two lists are moved, as the handler owns its arguments and has no further use for them.
    return lab(c).bug_from_case(a.project_id, a.session_id, a.case_id, std::move(a.recent_changes),
                                std::move(a.affected));
  });
  add_command(registry, "bug_from_failure", [](CommandContext& c, SessionScenarioArgs a) {
    return lab(c).bug_from_failure(a.session_id, a.scenario_id);
  });
  add_command(registry, "bug_set_status",
              [](CommandContext& c, BugStatusArgs a) { return lab(c).bug_set_status(a.bug_id, a.status); });
  add_command(registry, "bugs", [](CommandContext& c, ProjectArgs a) {
    return testlab::list_bugs(c.state->service()->store(), a.project_id);
  });
  add_command(registry, "bug_debug_brief", [](CommandContext& c, BugIdArgs a) -> Result<zelvador::doctor::FixBrief> {
    // The bug is read first because the whole brief is made from it; an error in reading it ends
    // the command here.
    auto bug = lab(c).bug(a.bug_id);
    if (!bug) return zelvador::fail(std::move(bug).error());
    // Filled by position: the id, the title, the prompt text and the affected resources. Nothing
    // is written to the bug.
    return zelvador::doctor::FixBrief{bug->id, bug->title, testlab::bug_debug_prompt(*bug), bug->affected_resources};
  });
  add_command(registry, "release_report", [](CommandContext& c, ChangedArgs a) {
    const auto graph = connected_graph(c.state->bridge());
    // Passes null when there is no connected Studio, so the report is still requested, just
    // without a graph.
    return c.state->service()->doctor().release_report(a.project_id, a.changed, graph ? &*graph : nullptr);
  });
  add_command(registry, "release_report_markdown", [](CommandContext& c, ChangedArgs a) -> Result<std::string> {
    const auto graph = connected_graph(c.state->bridge());
    // Builds the report anew instead of reusing one made by the command above, so the text
    // reflects the project and the place at the time of this call.
    auto report = c.state->service()->doctor().release_report(a.project_id, a.changed, graph ? &*graph : nullptr);
    if (!report) return zelvador::fail(std::move(report).error());
    return testlab::release_report_markdown(*report);
  });
  add_command(registry, "resume_test_session", [](CommandContext& c, SessionIdArgs a) {
    auto& b = c.state->bridge();
    // Reads the Studio state but no stale paths, unlike a start or a retest.
    const auto studio = studio_state_for_tests(b);
    // Goes through the wrapper because resuming, too, can ask for a change of the log capture.
    return captured(b, lab(c).resume_test_session(a.session_id, studio));
  });
}

}  // namespace quorvane
