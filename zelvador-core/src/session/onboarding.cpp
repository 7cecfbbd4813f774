/*
 * Turns the state left by the last UI session into a recovery offer, and keeps the first-run
 * guide's progress in a file of its own. begin_session works inside change_session, so reading the
 * old state, deriving the recovery from it and marking the session as running form one locked
 * cycle. When the old state lacks the clean-end flag, a small record also goes into the crashes
 * folder on a best-effort basis. The headline is counted from the recovery's own lists, so these
 * must be filled before it is built. The guide's functions take no part in that cycle and hold no
 * lock.
 */
#include "session/onboarding.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "production/production.hpp"
#include "session/session.hpp"
#include "util.hpp"

namespace zelvador::session {

namespace fs = std::filesystem;

namespace {

// One file per unclean end; nothing in the system reads these back.
struct CrashRecord {
  // Also gives the record's file name, once its '.' and ':' are replaced.
  std::string at;
  production::AppVersion version;
  std::optional<std::string> last_page;
  bool had_project_open = false;
  // Counts running_task_ids alone; 3D jobs and a playtest are not included.
  std::uint64_t running_tasks = 0;
  // write_crash_record stores false here.
  bool uploaded = false;
};
constexpr auto codec_record(codec::Of<CrashRecord>) {
  using namespace codec;
  return record<CrashRecord>("CrashRecord", required<&CrashRecord::at>("at"),
                             required<&CrashRecord::version>("version"),
                             optional<&CrashRecord::last_page>("lastPage"),
                             required<&CrashRecord::had_project_open>("hadProjectOpen"),
                             required<&CrashRecord::running_tasks>("runningTasks"),
                             required<&CrashRecord::uploaded>("uploaded"));
}

// The headline's parts: singular text, plural template, in headline order.
struct HeadlinePart {
  std::string_view one;
  std::string_view many;
};
constexpr HeadlinePart kDraftsPart{"an unsent prompt", "{} unsent prompts"};
constexpr HeadlinePart kWindowsPart{"your AI window", "your {} AI windows"};
constexpr HeadlinePart kInterruptedPart{"one interrupted task", "{} interrupted tasks"};
constexpr HeadlinePart kPendingPart{"a change waiting for review", "{} changes waiting for review"};

constexpr std::string_view kAgentLabel = "An agent task was running";
constexpr std::string_view kBlenderLabel = "A 3D job was running";
constexpr std::string_view kPlaytestLabel = "A playtest was in progress";
constexpr std::string_view kNothingLost = "Quorvane closed unexpectedly last time. Nothing was lost.";
constexpr std::string_view kRecovered = "Quorvane closed unexpectedly last time. It recovered {}.";

fs::path in_data_dir(const fs::path& data_dir, std::string_view name) { return data_dir / name; }

// A count of 0 adds nothing, 1 gives the fixed text and 3 gives "3 unsent prompts". fmt::runtime
// moves the check of `many` from compile time to run time, so a malformed template throws when it
// is used.
void add_part(std::vector<std::string>& parts, const HeadlinePart& part, std::size_t count) {
  if (count == 1) parts.emplace_back(part.one);
  else if (count > 1) parts.push_back(fmt::format(fmt::runtime(part.many), count));
}

// "a", "a and b", "a, b, and c".
std::string join_list(const std::vector<std::string>& parts) {
  // The list must not be empty, since back() below would then be undefined; headline_of returns
  // before the call in that case.
  if (parts.size() == 1) return parts[0];
  if (parts.size() == 2) return parts[0] + " and " + parts[1];
  std::string out;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) out += parts[i] + ", ";
  return out + "and " + parts.back();
}

// Two drafts, one window and three interrupted items give "It recovered 2 unsent prompts, your AI
// window, and 3 interrupted tasks." The open project and active page are not counted, so a crash
// that left just those reads as nothing lost although project_id is set.
std::string headline_of(const SessionRecovery& r) {
  std::vector<std::string> parts;
  add_part(parts, kDraftsPart, r.drafts.size());
  add_part(parts, kWindowsPart, r.agent_windows.size());
  add_part(parts, kInterruptedPart, r.interrupted.size());
  add_part(parts, kPendingPart, r.pending_changeset_ids.size());
  if (parts.empty()) return std::string(kNothingLost);
  return fmt::format(fmt::runtime(kRecovered), join_list(parts));
}

// Failures are dropped: a crash record must never stop the session's start.
void write_crash_record(const fs::path& data_dir, const SessionState& previous) {
  CrashRecord record{util::now_rfc3339(), production::AppVersion::current(), previous.active_page,
                     previous.open_project_id.has_value(), previous.running_task_ids.size(), false};
  const fs::path folder = in_data_dir(data_dir, kCrashesFolderName);
  // The error_code form reports a failure without throwing; a folder that already exists is not an
  // error.
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return;
  std::string name = "crash-" + record.at + ".json";
  // Windows does not accept ':' in file names, so 10:20:30 becomes 10-20-30. The range skips the 6
  // characters of "crash-" and the 5 of ".json", which keeps the extension's dot.
  std::replace_if(name.begin() + 6, name.end() - 5, [](char c) { return c == '.' || c == ':'; }, '-');
  (void)util::write_file_atomic(folder / name, codec::write_json_pretty(record), util::kPrivateFileMode);
}

}  // namespace

SessionRecovery recovery_from(const SessionState& previous) {
  SessionRecovery r;
  // After a clean end the result stays at its defaults, with even the headline empty.
  if (previous.closed_cleanly) return r;
  r.after_crash = true;
  r.project_id = previous.open_project_id;
  r.active_page = previous.active_page;
  r.drafts = previous.drafts;
  r.pending_changeset_ids = previous.pending_changeset_ids;
  r.agent_windows = previous.agent_windows;
  for (const auto& id : previous.running_task_ids) r.interrupted.push_back({id, "agent", std::string(kAgentLabel), true});
  for (const auto& id : previous.running_blender_job_ids)
    r.interrupted.push_back({id, "blender", std::string(kBlenderLabel), true});
  // At most one playtest is listed, and unlike the tasks and 3D jobs above it is marked as not
  // retryable.
  if (previous.active_playtest_session_id)
    r.interrupted.push_back({*previous.active_playtest_session_id, "playtest", std::string(kPlaytestLabel), false});
  r.headline = headline_of(r);
  return r;
}

OnboardingState Session::onboarding_state() {
  auto bytes = util::read_file(in_data_dir(data_dir_, kOnboardingFileName));
  if (!bytes) return {};
  auto state = codec::read_json<OnboardingState>(*bytes);
  return state ? std::move(*state) : OnboardingState{};
}

Result<OnboardingState> Session::save_onboarding_state(const OnboardingState& state) {
  // Encoding comes before the write, so a state that cannot become JSON leaves the stored file
  // untouched.
  auto text = codec::reply_body(state);
  if (!text) return fail(CoreError::json(std::move(text).error()));
  if (auto ok = util::write_file_atomic(in_data_dir(data_dir_, kOnboardingFileName), *text, util::kPrivateFileMode); !ok)
    return fail(CoreError::io(ok.error()));
  return state;
}

Result<SessionRecovery> Session::begin_session() {
  SessionRecovery recovery;
  auto saved = change_session([&](SessionState& state, bool was_read) {
    // A default state has closed_cleanly false, so without this test a first start with no file
    // would be reported as a crash.
    if (was_read) {
      recovery = recovery_from(state);
      if (recovery.after_crash) write_crash_record(data_dir_, state);
    }
    // The recovery already holds its own copy of the windows, so this must stay after
    // recovery_from.
    state.agent_windows.clear();
    // Stays false on disk until end_session sets it; this is how the next start recognises an
    // unclean end.
    state.closed_cleanly = false;
    state.saved_at = util::now_rfc3339();
  });
  if (!saved) return fail(std::move(saved).error());
  return recovery;
}

}  // namespace zelvador::session
