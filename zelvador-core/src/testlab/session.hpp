// Test sessions: chosen scenarios run one after another against the place
// open in Studio, with their prechecks, the step results that move the
// session on, the Studio output they read, interruption, cancel and resume.
// Plain operations on the record; the lab stores it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"
#include "testlab/observe.hpp"
#include "testlab/records.hpp"

namespace zelvador::testlab {

// What the command does to the bridge's runtime log capture afterwards.
enum class CaptureChange : std::uint8_t { Start, Stop, Leave };
constexpr auto codec_enum(codec::Of<CaptureChange>) { return codec::enum_texts("start", "stop", "leave"); }

struct TestSessionCapture {
  TestSession session;
  CaptureChange capture = CaptureChange::Leave;
};
constexpr auto codec_record(codec::Of<TestSessionCapture>) {
  using namespace codec;
  using R = TestSessionCapture;
  return record<R>("TestSessionCapture", required<&R::session>("session"), required<&R::capture>("capture"));
}

// Studio as the shell sees it just before a session operation.
struct StudioTestState {
  std::optional<std::string> mode;
  std::optional<std::string> place_name;
  bool connected = false;
};

inline constexpr std::size_t kSessionLogs = 400;

bool is_finished(TestSessionState state);
bool needs_studio(std::span<const TestScenario> scenarios);

// `Invalid` "a test session with no scenarios would prove nothing".
Result<TestSession> new_session(std::string project_id, std::string target, std::vector<TestScenario> scenarios,
                                std::optional<std::string> changeset_id);
// Replaces the prechecks; true when nothing blocks the start.
bool run_prechecks(TestSession& session, std::span<const std::string> stale_paths, std::optional<std::string> mode,
                   bool connected);

void record_result(TestScenario& scenario, StepResult result);
Result<void> record_step_result(TestSession& session, std::string_view step_id, StepResult result);
Result<void> record_user_step(TestSession& session, std::string_view step_id, ScenarioStatus status,
                              const std::optional<std::string>& observed, const std::optional<std::string>& notes);
void apply_runtime_lines(TestSession& session, std::span<const CapturedLine> lines);
Result<std::vector<AssertionOutcome>> evaluate_step(TestSession& session, std::string_view step_id);
void cancel(TestSession& session);
Result<void> resume(TestSession& session);

}  // namespace zelvador::testlab
