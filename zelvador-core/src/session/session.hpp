// The UI session kept in the data folder: the session state `session.json`
// (open project, unsent prompts, agent windows, clean end), the start of a
// session with its crash recovery, and the first-run guide's progress.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "session/onboarding.hpp"
#include "session/state.hpp"

namespace zelvador::session {

class Session {
 public:
  explicit Session(std::filesystem::path data_dir);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // ---- UI session state ------------------------------------------------------
  // Each runs load, change, save under the session lock; a missing or
  // unreadable file counts as the default state. Fail only with the write's `Io`.

  Result<void> set_open_project(std::optional<std::string> project_id);
  Result<void> save_composer_draft(std::string_view project_id, std::string_view text);
  Result<void> clear_composer_draft(std::string_view project_id);
  Result<void> remember_agent_window(const SavedAgentWindow& window);
  Result<void> close_agent_window(std::string_view window_id);
  Result<void> close_project_agent_windows(std::string_view project_id);
  Result<void> end_session();

  // ---- first-run guide and session start --------------------------------------

  // The guide's stored state; the default (welcome, nothing done) when
  // `onboarding.json` is missing or does not read. Never fails.
  OnboardingState onboarding_state();
  // Stores the state exactly as given and returns it. `Json` when it cannot be
  // written as JSON, `Io` when the write fails (the file keeps its content).
  Result<OnboardingState> save_onboarding_state(const OnboardingState& state);
  // Marks a new UI session as running and returns what the last one left when
  // it did not end cleanly (a crash record is then kept in `crashes`, its
  // failures dropped). Fails only with the session file's `Io`.
  Result<SessionRecovery> begin_session();

 private:
  // Runs `change` on the session state under the session lock and saves it.
  Result<void> change_session(const std::function<void(SessionState&)>& change);
  // The same, telling `change` whether the state was read from the file
  // (false: the file was missing or unreadable and `state` is the default).
  Result<void> change_session(const std::function<void(SessionState& state, bool was_read)>& change);

  std::filesystem::path data_dir_;
  // Read-modify-write of session.json, one caller at a time; guards no data,
  // so a failed holder leaves nothing for the next to repair.
  std::mutex mutex_;
};

}  // namespace zelvador::session
