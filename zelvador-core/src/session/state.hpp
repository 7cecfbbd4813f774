// The UI session file `session.json` of the data folder: the open project,
// one unsent prompt per project, the open agent windows and whether the last
// UI session ended cleanly. Always read, changed and written back whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"

namespace zelvador {

struct ComposerDraft {
  std::string project_id;
  std::string text;
  std::string saved_at;
  bool operator==(const ComposerDraft&) const = default;
};
constexpr auto codec_record(codec::Of<ComposerDraft>) {
  using namespace codec;
  return record<ComposerDraft>("ComposerDraft", required<&ComposerDraft::project_id>("projectId"),
                               required<&ComposerDraft::text>("text"),
                               required<&ComposerDraft::saved_at>("savedAt"));
}

struct SavedAgentWindow {
  std::string window_id;
  std::string project_id;
  std::string tool_id;
  std::optional<std::string> session_id;
  bool operator==(const SavedAgentWindow&) const = default;
};
constexpr auto codec_record(codec::Of<SavedAgentWindow>) {
  using namespace codec;
  return record<SavedAgentWindow>("SavedAgentWindow", required<&SavedAgentWindow::window_id>("windowId"),
                                  required<&SavedAgentWindow::project_id>("projectId"),
                                  required<&SavedAgentWindow::tool_id>("toolId"),
                                  optional<&SavedAgentWindow::session_id>("sessionId"));
}

struct SessionState {
  std::optional<std::string> open_project_id;
  std::optional<std::string> active_page;
  std::vector<ComposerDraft> drafts;
  std::vector<std::string> running_task_ids;
  std::vector<std::string> running_blender_job_ids;
  std::optional<std::string> active_playtest_session_id;
  std::vector<std::string> pending_changeset_ids;
  std::optional<std::uint32_t> window_width;
  std::optional<std::uint32_t> window_height;
  std::optional<bool> window_maximized;
  std::vector<SavedAgentWindow> agent_windows;
  bool closed_cleanly = false;
  std::string saved_at;
  bool operator==(const SessionState&) const = default;
};
constexpr auto codec_record(codec::Of<SessionState>) {
  using namespace codec;
  return record<SessionState>(
      "SessionState", optional<&SessionState::open_project_id>("openProjectId"),
      optional<&SessionState::active_page>("activePage"), required<&SessionState::drafts>("drafts"),
      required<&SessionState::running_task_ids>("runningTaskIds"),
      required<&SessionState::running_blender_job_ids>("runningBlenderJobIds"),
      optional<&SessionState::active_playtest_session_id>("activePlaytestSessionId"),
      required<&SessionState::pending_changeset_ids>("pendingChangesetIds"),
      optional<&SessionState::window_width>("windowWidth"), optional<&SessionState::window_height>("windowHeight"),
      optional<&SessionState::window_maximized>("windowMaximized"),
      defaulted<&SessionState::agent_windows>("agentWindows"),
      required<&SessionState::closed_cleanly>("closedCleanly"), required<&SessionState::saved_at>("savedAt"));
}

namespace session {

inline constexpr std::string_view kSessionFileName = "session.json";
inline constexpr std::size_t kDraftMaxChars = 19'999;

// The state in `data_dir`'s session file, or nothing when the file is missing,
// unreadable or not a session state. Never fails.
std::optional<SessionState> load_session(const std::filesystem::path& data_dir);

// Replaces the session file whole with `state` (compact JSON). Fails with `Io`.
Result<void> save_session(const std::filesystem::path& data_dir, const SessionState& state);

}  // namespace session

}  // namespace zelvador
