/*
 * Keeps Studio's printed lines in two places: a waiting buffer in the live session, reached under
 * the bridge's mutex, and rows of `runtime_logs`, reached under the store's lock. Taking empties
 * the buffer and hands the lines out with their session id, which lets a restore refuse a
 * different session. Neither half calls the other, so moving lines from a take to an append, or
 * back through a restore, is up to the caller.
 */
#include "bridge/runtime_logs.hpp"

#include <algorithm>

#include "state.hpp"
#include "store/statement.hpp"

namespace zelvador::bridge {

using store::Db;

namespace {

using Lock = std::unique_lock<std::mutex>;

constexpr std::string_view kInsert =
    "INSERT INTO runtime_logs (project_id, at, level, message) VALUES (?1, ?2, ?3, ?4)";
// Age is judged by id, not by `at`, and among this project's rows alone. With a window of 3 and
// ids 4, 7, 8 and 9, the inner SELECT yields 9, 8, 7 and row 4 goes.
constexpr std::string_view kTrim =
    "DELETE FROM runtime_logs WHERE project_id = ?1 AND id NOT IN (\n"
    "                     SELECT id FROM runtime_logs WHERE project_id = ?1 ORDER BY id DESC LIMIT ?2\n"
    "                 )";

Result<RuntimeLogLine> read_line(const store::Row& row) {
  auto at = row.text(0);
  if (!at) return fail(at.error());
  auto level = row.text(1);
  if (!level) return fail(level.error());
  auto message = row.text(2);
  if (!message) return fail(message.error());
  return RuntimeLogLine{std::move(*at), std::move(*level), std::move(*message)};
}

}  // namespace

Result<std::int64_t> RuntimeLogStore::append_runtime_logs(std::string_view project_id,
                                                          std::span<const RuntimeLogLine> lines,
                                                          std::int64_t window) {
  return store_.locked([&](Db& db) -> Result<std::int64_t> {
    for (const auto& line : lines) {
      if (auto done = store::execute(db, kInsert, {project_id, line.at, line.level, line.message}); !done)
        return fail(done.error());
    }
    // Runs even when `lines` is empty, so an empty append still trims to `window` and answers the
    // count.
    if (auto trimmed = store::execute(db, kTrim, {project_id, window}); !trimmed) return fail(trimmed.error());
    auto count = store::query(db, "SELECT COUNT(*) FROM runtime_logs WHERE project_id = ?1", {project_id},
                              [](const store::Row& row) { return row.integer(0); });
    if (!count) return fail(count.error());
    return count->empty() ? 0 : count->front();
  });
}

Result<std::vector<RuntimeLogLine>> RuntimeLogStore::list_runtime_logs(std::string_view project_id,
                                                                       std::int64_t limit) {
  auto lines = store_.locked([&](Db& db) {
    return store::query_listing(
        db, {"Studio's log", 3},
        "SELECT at, level, message, id FROM runtime_logs WHERE project_id = ?1 ORDER BY id DESC LIMIT ?2",
        {project_id, limit}, read_line);
  });
  // The query goes newest first so that LIMIT keeps the latest lines; turning them round restores
  // insertion order.
  if (lines) std::ranges::reverse(*lines);
  return lines;
}

Result<void> RuntimeLogStore::clear_runtime_logs(std::string_view project_id) {
  return store_.locked(
      [&](Db& db) { return store::execute(db, "DELETE FROM runtime_logs WHERE project_id = ?1", {project_id}); });
}

// ---------------------------------------------------------------------------
// The session's side.

bool Bridge::runtime_capture() {
  Lock lock(shared_->mutex);
  const StudioSession* s = shared_->state.live_session(shared_->now());
  return s && s->capture_logs;
}

RuntimeLogBatch Bridge::take_runtime_logs(std::string_view project_id) {
  Lock lock(shared_->mutex);
  State& st = shared_->state;
  // Lines from another project's place are left for that project.
  if (!st.running || st.running->project_id.empty() || st.running->project_id != project_id) return {};
  StudioSession* s = st.live_session(shared_->now());
  if (!s) return {};
  // The exchange leaves an empty buffer under the same lock, so two takes cannot hand out the same
  // line.
  return {s->session_id, std::exchange(s->runtime_logs, {})};
}

void Bridge::restore_runtime_logs(RuntimeLogBatch batch) {
  if (batch.lines.empty()) return;
  Lock lock(shared_->mutex);
  StudioSession* s = shared_->state.live_session(shared_->now());
  // Capture switched off, or a new session, drops what the old one had waiting.
  if (!s || s->session_id != batch.session_id || !s->capture_logs) return;
  auto& waiting = s->runtime_logs;
  // Returned lines were taken before the waiting ones arrived, so they go in front: 1 and 2 given
  // back to a buffer holding 3 make 1, 2, 3.
  waiting.insert(waiting.begin(), std::make_move_iterator(batch.lines.begin()),
                 std::make_move_iterator(batch.lines.end()));
  // Overflow is cut from the front, so the oldest lines are the first to go.
  if (waiting.size() > kRuntimeLogBuffer)
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(waiting.size() - kRuntimeLogBuffer));
}

}  // namespace zelvador::bridge
