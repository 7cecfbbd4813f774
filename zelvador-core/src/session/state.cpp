/*
 * Reads and writes the session file whole, where a failed read gives the same empty result for a
 * missing file and a damaged one, and a failed write is passed on as an error.
 */
#include "session/state.hpp"

#include "util.hpp"

namespace zelvador::session {

namespace fs = std::filesystem;

namespace {
fs::path session_path(const fs::path& data_dir) { return data_dir / kSessionFileName; }
}  // namespace

std::optional<SessionState> load_session(const fs::path& data_dir) {
  auto bytes = util::read_file(session_path(data_dir));
  if (!bytes) return std::nullopt;
  auto state = codec::read_json<SessionState>(*bytes);
  if (!state) return std::nullopt;
  return std::move(*state);
}

Result<void> save_session(const fs::path& data_dir, const SessionState& state) {
  if (auto ok = util::write_file_atomic(session_path(data_dir), codec::write_json(state), util::kPrivateFileMode); !ok)
    return fail(CoreError::io(ok.error()));
  return {};
}

}  // namespace zelvador::session
