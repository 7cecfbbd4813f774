// Place backups of the place open in Studio: by hand, before a restore, and
// before every agent edit through the MCP server (at most every 10 minutes
// per project, announced by the event "place-backup").
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "error.hpp"
#include "place_backup/place_backup.hpp"

namespace quorvane {

class AppState;
class Registry;

namespace place_backups {

// The data folder's "place-backups".
std::filesystem::path folder(const AppState& state);
std::vector<zelvador::place_backup::PlaceBackup> list(const AppState& state, const std::string& project_id);
// Creates the project's folder and opens it; Invalid "Unknown project." for a
// bad id, the store's NotFound for an id of no project (nothing made then).
zelvador::Result<void> open_folder(AppState& state, const std::string& project_id);
// A new backup through the version-checked plugin call.
zelvador::Result<zelvador::place_backup::PlaceBackup> take(AppState& state, const std::string& project_id,
                                                           std::string_view reason);
// The same through the plain plugin call (the automatic backup).
zelvador::Result<zelvador::place_backup::PlaceBackup> snapshot(AppState& state, const std::string& project_id,
                                                               std::string_view reason);
// The automatic backup before an agent's change: the caller's project (its
// agent window's, else the bridge's), throttled, limited to 120 s, reported
// only through the event. Blocks until it ends; never fails.
void backup_before_change(AppState& state, const std::optional<std::string>& caller);
// Installs backup_before_change as the bridge's before-change hook.
void install_backup_hook(AppState& state);

// Tests: the monotonic clock of the throttle and the automatic backup's limit.
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
void set_test_clock(MonotonicClock clock, std::chrono::milliseconds limit = std::chrono::seconds(120));

}  // namespace place_backups

void register_place_backup_commands(Registry& registry);

}  // namespace quorvane
