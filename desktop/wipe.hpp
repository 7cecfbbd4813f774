// The data wipe that the user asked for in the previous run: the marker
// ".delete-all-data" in the roaming application folder empties that folder
// and removes the local one, before anything opens them.
#pragma once

#include <filesystem>

#include "blender/blender.hpp"

namespace quorvane {

// When ".delete-all-data" is a regular file (links followed) directly in
// `roaming_app_dir`, removes every entry of the folder (the marker among
// them), ignoring each failure, keeps the folder and answers true; otherwise
// changes nothing and answers false. Never fails. The managed Blender that
// root keeps outside the folder (in `shared_runtimes`, linked from the
// folder's runtimes) goes with it.
bool check_delete_all_data(
    const std::filesystem::path& roaming_app_dir,
    const std::filesystem::path& shared_runtimes = zelvador::blender::install::kSharedRuntimesDir);

// The start-up step: when both application folders are known and the check
// above found the marker, removes the local application folder whole
// (failures ignored). Answers whether a wipe was carried out.
bool run_pending_wipe();

}  // namespace quorvane
