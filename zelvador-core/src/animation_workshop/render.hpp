// The preview render: six moments of the baked clip drawn by headless Blender
// from the side and from three-quarter front into one picture sheet, and the
// animated scene kept as `animation.blend`. The render job is data only.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "animation_workshop/rig.hpp"
#include "error.hpp"
#include "runtime/runtime.hpp"

namespace zelvador::animation_workshop {

inline constexpr std::chrono::seconds kRenderLimit{150};

// The script run inside Blender, as carried in the program.
std::string_view preview_script();

// The six clip times of the sheet: duration ÷ 6 apart when looping, ÷ 5 once.
std::array<double, 6> sheet_times(const CheckedClip& clip);
// For each time the nearest baked frame, the earlier one on a tie.
std::array<std::size_t, 6> sheet_frames(const BakedClip& baked, const std::array<double, 6>& times);
// The 15 drawn parts (every part but the root) as {color, name, side, size}.
nlohmann::json preview_parts();
nlohmann::json render_job_value(const std::filesystem::path& folder, const BakedClip& baked,
                                const std::array<double, 6>& times);

// Runs Blender on the job folder within `limit`; fails with the error whose
// display text goes into the job's note. Blender is ended with its whole
// process group and reaped before this returns, whatever happened, and also
// when the calling thread ends; with `runs_dir` the run is recorded there.
Result<void> render_animation_preview(const std::filesystem::path& blender, const std::filesystem::path& folder,
                                      const BakedClip& baked, const std::array<double, 6>& times,
                                      const runtime::CancellationToken& cancel,
                                      std::chrono::milliseconds limit = kRenderLimit,
                                      const std::filesystem::path& runs_dir = {});

// "The pictures could not be made ({error})."
std::string render_note(const CoreError& error);

}  // namespace zelvador::animation_workshop
