// One Blender run: the worker script and `job.json` written into the
// version's work folder, headless Blender started on them, its "QUOR:"
// lines handed on as progress, and `result.json` read back.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "asset3d/asset3d.hpp"
#include "error.hpp"
#include "runtime/runtime.hpp"

namespace zelvador::blender::worker {

// The script run inside Blender, as carried in the program.
std::string_view worker_script();
// Writes the script as `quorvane_worker.py` into the folder; its path.
Result<std::filesystem::path> write_worker_script(const std::filesystem::path& work_dir);

using Progress = std::function<void(std::string_view)>;

// Runs one job in `<version_dir>/.job`; the worker's result when it reports
// success for this job. Cancelling the token kills Blender's process group;
// Blender also ends when the calling thread does. With `runs_dir`, the run is
// recorded there while it lasts, so that a later start ends it and removes
// its work folder if this program was killed.
Result<asset3d::WorkerResult> execute_job(const std::filesystem::path& executable,
                                          const std::filesystem::path& version_dir, const std::string& kind,
                                          const std::vector<asset3d::WorkerOperation>& operations,
                                          const std::optional<asset3d::WorkerRender>& render,
                                          const std::optional<asset3d::WorkerExport>& export_settings,
                                          const Progress& progress, const runtime::CancellationToken& cancel,
                                          const std::filesystem::path& runs_dir = {});

}  // namespace zelvador::blender::worker
