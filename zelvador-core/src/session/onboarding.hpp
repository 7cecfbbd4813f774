// The first-run guide's progress (`onboarding.json`) and the start of a UI
// session: what the last session left behind when it did not end cleanly,
// offered once to the UI, with a crash record kept in `crashes`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "session/state.hpp"

namespace zelvador {

enum class OnboardingStep { welcome, provider, roblox, create, done };
constexpr auto codec_enum(codec::Of<OnboardingStep>) {
  return codec::enum_texts("welcome", "provider", "roblox", "create", "done");
}

// Stored exactly as the UI gives it; nothing here checks the order of steps.
struct OnboardingState {
  OnboardingStep step = OnboardingStep::welcome;
  bool completed = false;
  bool skipped_intro = false;
  bool connected_provider = false;
  bool set_up_roblox = false;
  std::optional<std::string> completed_at;
  bool operator==(const OnboardingState&) const = default;
};
constexpr auto codec_record(codec::Of<OnboardingState>) {
  using namespace codec;
  return record<OnboardingState>(
      "OnboardingState", required<&OnboardingState::step>("step"), required<&OnboardingState::completed>("completed"),
      required<&OnboardingState::skipped_intro>("skippedIntro"),
      required<&OnboardingState::connected_provider>("connectedProvider"),
      required<&OnboardingState::set_up_roblox>("setUpRoblox"),
      optional<&OnboardingState::completed_at>("completedAt"));
}

struct InterruptedWork {
  std::string id;
  std::string kind;  // "agent", "blender" or "playtest"
  std::string label;
  bool can_retry = false;
  bool operator==(const InterruptedWork&) const = default;
};
constexpr auto codec_record(codec::Of<InterruptedWork>) {
  using namespace codec;
  return record<InterruptedWork>("InterruptedWork", required<&InterruptedWork::id>("id"),
                                 required<&InterruptedWork::kind>("kind"), required<&InterruptedWork::label>("label"),
                                 required<&InterruptedWork::can_retry>("canRetry"));
}

// What a new UI session is offered; all empty unless the last one crashed.
struct SessionRecovery {
  bool after_crash = false;
  std::optional<std::string> project_id;
  std::optional<std::string> active_page;
  std::vector<ComposerDraft> drafts;
  std::vector<InterruptedWork> interrupted;
  std::vector<std::string> pending_changeset_ids;
  std::vector<SavedAgentWindow> agent_windows;
  std::string headline;
  bool operator==(const SessionRecovery&) const = default;
};
constexpr auto codec_record(codec::Of<SessionRecovery>) {
  using namespace codec;
  return record<SessionRecovery>(
      "SessionRecovery", required<&SessionRecovery::after_crash>("afterCrash"),
      optional<&SessionRecovery::project_id>("projectId"), optional<&SessionRecovery::active_page>("activePage"),
      required<&SessionRecovery::drafts>("drafts"), required<&SessionRecovery::interrupted>("interrupted"),
      required<&SessionRecovery::pending_changeset_ids>("pendingChangesetIds"),
      required<&SessionRecovery::agent_windows>("agentWindows"), required<&SessionRecovery::headline>("headline"));
}

namespace session {

inline constexpr std::string_view kOnboardingFileName = "onboarding.json";
inline constexpr std::string_view kCrashesFolderName = "crashes";

// The recovery a previous session state gives: empty when it ended cleanly,
// else what it held, its interrupted work and the one-sentence headline.
SessionRecovery recovery_from(const SessionState& previous);

}  // namespace session

}  // namespace zelvador
