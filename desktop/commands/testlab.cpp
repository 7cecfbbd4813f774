// The test lab's commands: features, test plans, the instrumentation snippet
// and test sessions. The session commands read Studio through the bridge
// before the core operation and switch the bridge's runtime log capture
// only after it succeeded.
#include "testlab/testlab.hpp"

#include <string>

#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

namespace codec = zelvador::codec;
namespace testlab = zelvador::testlab;
namespace bridge = zelvador::bridge;
using zelvador::Result;

namespace {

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

// Studio as a test session sees it: connected when the bridge's session
// is, with the mode and place the plugin last reported.
testlab::StudioTestState studio_state_for_tests(bridge::Bridge& b) {
  testlab::StudioTestState state;
  const auto status = b.status();
  state.connected = status.state == bridge::BridgeConnectionState::connected;
  if (!state.connected) return state;
  state.mode = b.studio_mode();
  if (status.studio) state.place_name = status.studio->place_name;
  return state;
}

testlab::TestLab& lab(CommandContext& c) { return c.state->service()->test_lab(); }

// The graph's stale paths in byte order; only a connected Studio has one.
std::vector<std::string> stale_graph_paths(bridge::Bridge& b, bool connected) {
  std::vector<std::string> paths;
  if (!connected) return paths;
  for (const auto& [path, node] : b.graph().nodes)
    if (node.stale) paths.push_back(path);
  return paths;
}

// Switches the capture as the operation asked; a failed one never gets here.
template <class T>
Result<T> with_capture(bridge::Bridge& b, Result<T> done, testlab::CaptureChange capture) {
  if (done) {
    if (capture == testlab::CaptureChange::Start) b.set_runtime_capture(true);
    if (capture == testlab::CaptureChange::Stop) b.set_runtime_capture(false);
  }
  return done;
}

Result<testlab::TestSessionCapture> captured(bridge::Bridge& b, Result<testlab::TestSessionCapture> done) {
  const auto capture = done ? done->capture : testlab::CaptureChange::Leave;
  return with_capture(b, std::move(done), capture);
}

}  // namespace

void register_testlab_commands(Registry& registry) {
  // Stored as read: nothing is cleaned, refreshed or recomputed.
  add_command(registry, "save_feature",
              [](CommandContext& c, SaveFeatureArgs a) -> zelvador::Result<testlab::FeatureSpec> {
                if (auto saved = testlab::upsert_feature(c.state->service()->store(), a.feature); !saved)
                  return zelvador::fail(std::move(saved).error());
                return std::move(a.feature);
              });
  add_command(registry, "features", [](CommandContext& c, ProjectArgs a) {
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
    const auto studio = studio_state_for_tests(b);
    const auto stale = stale_graph_paths(b, studio.connected);
    return captured(b, lab(c).start_test_session(a.project_id, a.scenario_ids, a.changeset_id, studio, stale));
  });
  add_command(registry, "retest_scenario", [](CommandContext& c, RetestArgs a) {
    auto& b = c.state->bridge();
    const auto studio = studio_state_for_tests(b);
    const auto stale = stale_graph_paths(b, studio.connected);
    return captured(b, lab(c).retest_scenario(a.project_id, a.scenario_id, a.changeset_id, studio, stale));
  });
  add_command(registry, "evaluate_test_step", [](CommandContext& c, SessionStepArgs a) {
    auto done = lab(c).evaluate_test_step(a.session_id, a.step_id);
    const auto capture = done ? done->first.capture : testlab::CaptureChange::Leave;
    return with_capture(c.state->bridge(), std::move(done), capture);
  });
  add_command(registry, "record_test_step", [](CommandContext& c, RecordStepArgs a) {
    return captured(c.state->bridge(),
                    lab(c).record_test_step(a.session_id, a.step_id, a.status, a.observed, a.notes));
  });
  add_command(registry, "mark_step_baseline",
              [](CommandContext& c, SessionIdArgs a) { return lab(c).mark_step_baseline(a.session_id); });
  add_command(registry, "refresh_test_session", [](CommandContext& c, SessionIdArgs a) {
    auto& b = c.state->bridge();
    const auto studio = studio_state_for_tests(b);
    // The lines waiting for the session's project, taken once.
    bridge::RuntimeLogBatch taken;
    if (auto known = testlab::get_test_session(c.state->service()->store(), a.session_id); known && *known)
      taken = b.take_runtime_logs((*known)->project_id);
    std::vector<testlab::CapturedLine> lines;
    lines.reserve(taken.lines.size());
    for (const auto& line : taken.lines) lines.push_back({line.level, line.message});
    auto done = lab(c).refresh_test_session(a.session_id, studio, lines);
    // Lines of a refresh that failed are not lost: the next one reads them.
    if (!done && !taken.lines.empty()) b.restore_runtime_logs(std::move(taken));
    return done;
  });
  add_command(registry, "cancel_test_session", [](CommandContext& c, SessionIdArgs a) {
    return captured(c.state->bridge(), lab(c).cancel_test_session(a.session_id));
  });
  add_command(registry, "resume_test_session", [](CommandContext& c, SessionIdArgs a) {
    auto& b = c.state->bridge();
    const auto studio = studio_state_for_tests(b);
    return captured(b, lab(c).resume_test_session(a.session_id, studio));
  });
}

}  // namespace quorvane
