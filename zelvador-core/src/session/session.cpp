/*
 * Changes the saved UI session, each time by loading the file, applying a small lambda and saving
 * the whole state again. The methods differ just in their lambda; change_session supplies the
 * lock, the default state and the write. No state is cached between calls, so the file is the
 * single copy. end_session writes the clean-end flag that begin_session looks for at the next
 * start.
 */
#include "session/session.hpp"

#include "text.hpp"
#include "util.hpp"

namespace zelvador::session {

Session::Session(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

// Every session change holds the one session lock, so no two read-modify-write
// cycles interleave and none loses another's change.
Result<void> Session::change_session(const std::function<void(SessionState&, bool)>& change) {
  // The mutex is not recursive, so `change` must not call a method that changes this session
  // again.
  std::lock_guard lock(mutex_);
  auto read = load_session(data_dir_);
  const bool was_read = read.has_value();
  SessionState state = std::move(read).value_or(SessionState{});
  change(state, was_read);
  return save_session(data_dir_, state);
}

Result<void> Session::change_session(const std::function<void(SessionState&)>& change) {
  return change_session([&](SessionState& state, bool) { change(state); });
}

Result<void> Session::set_open_project(std::optional<std::string> project_id) {
  return change_session([&](SessionState& s) {
    s.open_project_id = std::move(project_id);
    s.saved_at = util::now_rfc3339();
  });
}

Result<void> Session::save_composer_draft(std::string_view project_id, std::string_view text) {
  return change_session([&](SessionState& s) {
    // Removing the old draft first keeps one per project, and makes blank text act as a clear. A
    // replaced draft moves to the end of the list.
    std::erase_if(s.drafts, [&](const ComposerDraft& d) { return d.project_id == project_id; });
    const std::string_view trimmed = trim_white_space(text);
    if (!trimmed.empty())
      s.drafts.push_back({std::string(project_id), util::truncate_chars(trimmed, kDraftMaxChars), util::now_rfc3339()});
    s.saved_at = util::now_rfc3339();
  });
}

Result<void> Session::clear_composer_draft(std::string_view project_id) {
  return change_session([&](SessionState& s) {
    std::erase_if(s.drafts, [&](const ComposerDraft& d) { return d.project_id == project_id; });
  });
}

Result<void> Session::remember_agent_window(const SavedAgentWindow& window) {
  return change_session([&](SessionState& s) {
    // Remembering a known window id replaces its entry instead of adding a second one.
    std::erase_if(s.agent_windows, [&](const SavedAgentWindow& w) { return w.window_id == window.window_id; });
    s.agent_windows.push_back(window);
    s.saved_at = util::now_rfc3339();
  });
}

Result<void> Session::close_agent_window(std::string_view window_id) {
  return change_session([&](SessionState& s) {
    std::erase_if(s.agent_windows, [&](const SavedAgentWindow& w) { return w.window_id == window_id; });
    s.saved_at = util::now_rfc3339();
  });
}

Result<void> Session::close_project_agent_windows(std::string_view project_id) {
  return change_session([&](SessionState& s) {
    std::erase_if(s.agent_windows, [&](const SavedAgentWindow& w) { return w.project_id == project_id; });
    s.saved_at = util::now_rfc3339();
  });
}

// Drafts, pending changes and agent windows stay in the file, but with the clean flag set
// recovery_from offers none of them.
Result<void> Session::end_session() {
  return change_session([](SessionState& s) {
    s.running_task_ids.clear();
    s.running_blender_job_ids.clear();
    s.active_playtest_session_id.reset();
    s.closed_cleanly = true;
    s.saved_at = util::now_rfc3339();
  });
}

}  // namespace zelvador::session
