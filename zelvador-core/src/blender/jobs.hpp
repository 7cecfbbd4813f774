// The session side of a 3D job: the session planned, the version numbered,
// the job admitted by the resource manager, Blender run, and the new version
// (or the failure) recorded in the session. Also the session as the UI sees
// it, with the engine's status and the current version's summary.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asset3d/asset3d.hpp"
#include "blender/runtime.hpp"
#include "blender/worker.hpp"
#include "error.hpp"
#include "runtime/runtime.hpp"

namespace zelvador::settings {
class Settings;
}
namespace zelvador::resources {
class ResourceManager;
}

namespace zelvador::blender {

// The export file's stem: lower-case ASCII letters and digits, every other
// character "_", trimmed of "_", at most 40 characters; "asset" when empty.
std::string export_name(std::string_view name);
// The render size of a job: the smaller of the session's mode and the
// preview setting picks 384, 640 or 1024.
std::uint32_t preview_resolution(asset3d::AssetGenerationMode mode, PreviewQuality quality);
// The three preview views, rendered back, front, side.
asset3d::WorkerRender render_settings(std::uint32_t resolution);
// SHA-256 of the asset description's compact JSON text.
std::string spec_hash(const asset3d::AssetSpec& spec);

// Nothing runs a job that was not admitted: the user starts it again.
inline constexpr std::string_view kBusyText =
    "The 3D engine is busy or the machine is under pressure; the job was not started. Try again in a moment.";
inline constexpr std::string_view kNoSessionText = "no 3D asset session for this project";

class AssetJobs {
 public:
  AssetJobs(asset3d::AssetFiles& files, settings::Settings& settings, resources::ResourceManager& resources,
            BlenderRuntime& runtime)
      : files_(files), settings_(settings), resources_(resources), runtime_(runtime) {}

  // The session with the engine's status and the current version's summary;
  // none when the project has no session.
  Result<std::optional<asset3d::Asset3dSessionView>> asset_session(std::string_view project_id);

  // One Blender build of the session as it stands. The token stops Blender
  // (also when the Performance panel cancels the resource job).
  Result<asset3d::Asset3dSessionView> run_job(const std::string& project_id, const worker::Progress& progress,
                                              const runtime::CancellationToken& cancel);
  // Adds one polygon reduction sized to the session's budget, then builds;
  // a job that is not admitted or fails takes the reduction out again.
  Result<asset3d::Asset3dSessionView> optimize_asset(const std::string& project_id, const worker::Progress& progress,
                                                     const runtime::CancellationToken& cancel);
  // Reads the instruction into edits of the session's parts, stores them
  // and builds; an instruction that gives no edit is refused (`Invalid`,
  // asking which part was meant where it named several) and nothing runs.
  Result<asset3d::Asset3dSessionView> refine_asset(const std::string& project_id, std::string_view instruction,
                                                   const worker::Progress& progress,
                                                   const runtime::CancellationToken& cancel);

  // Removes the version folders that builds a kill cut short left behind:
  // below each stored session's asset folder, a `v<N>` numbered past every
  // version the session lists, which no version claims, or of a version it
  // lists as failed or interrupted, which names no file there. Each is reached
  // from the data folder's 3D store without following a link, and a link
  // in its place goes as a link. Run at the start, before any job can; the
  // number of folders removed.
  std::size_t remove_unrecorded_builds();

 private:
  struct Outcome {
    Result<asset3d::Asset3dSessionView> view;
    bool admitted = false;
  };
  Outcome run(const std::string& project_id, const worker::Progress& progress,
              const runtime::CancellationToken& cancel);
  // Builds after `added` was appended; a job that is not admitted takes the
  // edits out again (and puts back the stage an optimisation changed), and
  // so does a job that fails, so that one bad edit cannot fail every later build.
  Result<asset3d::Asset3dSessionView> run_with_edits(const std::string& project_id,
                                                     const std::vector<asset3d::Modification>& added,
                                                     std::optional<asset3d::Asset3dStage> stage_before,
                                                     const worker::Progress& progress,
                                                     const runtime::CancellationToken& cancel);
  Result<asset3d::Asset3dSessionView> view_after_save(const std::string& project_id);

  asset3d::AssetFiles& files_;
  settings::Settings& settings_;
  resources::ResourceManager& resources_;
  BlenderRuntime& runtime_;
};

}  // namespace zelvador::blender
