// The Studio write jobs: the one road by which the desktop writes script
// sources or GUI changes into the place open in Roblox Studio. Each is a
// resource job that hands the write to the bridge, waits for the plugin's
// report and turns it into the confirmed list or one sentence for the user.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.hpp"
#include "changeset/changeset.hpp"
#include "error.hpp"

namespace quorvane {

class AppState;

// How a write job waits for Studio's report: `polls` looks, `interval` apart.
struct WriteWait {
  std::chrono::milliseconds interval{200};
  std::size_t polls = 150;
  // Sleeps between looks; none: this thread sleeps.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// A failed script write: the error the user reads and, for a conflict, the
// scripts that changed in Studio, as data.
struct ScriptWriteFailure {
  zelvador::CoreError error;
  std::vector<std::string> changed_paths;
};

// Writes the scripts into Studio, verified before and after. Returns one
// confirmation per written script, or the failure: Invalid for every
// refusal, time-out and failed write, Conflict when a script changed in
// Studio since it was read (nothing was written), Cancelled when the
// resource job was cancelled before Studio began the write.
std::expected<std::vector<zelvador::changeset::StudioWriteConfirmation>, ScriptWriteFailure> studio_script_apply(
    AppState& state, std::vector<zelvador::bridge::ScriptWriteTarget> writes, const WriteWait& wait = {});

// Applies (or, with `undo`, takes back) the GUI changes in Studio. Returns
// the instance paths the plugin changed, or Invalid / Conflict with the
// sentence for the user.
zelvador::Result<std::vector<std::string>> studio_gui_apply(AppState& state,
                                                             std::vector<zelvador::changeset::UiChange> changes,
                                                             bool undo, const WriteWait& wait = {});

// Removes the Studio preview container (none: the current one, or the one
// Studio is still making) and waits until Studio reports it gone. Succeeds
// at once when there is nothing to remove or the plugin does not report
// removals; Invalid with the sentence for the user otherwise.
zelvador::Result<void> studio_preview_clear(AppState& state, std::optional<std::string> container,
                                            const WriteWait& wait = {});

}  // namespace quorvane
