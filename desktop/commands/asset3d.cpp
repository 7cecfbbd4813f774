// The 3D studio's commands. The 3D engine's status, licence notice and
// install, the session view and the Blender builds (generate, optimize,
// cancel) are built. The rest of the studio is not in this build:
// `set_asset_spec` already reads the user's description of the asset, so
// that a bad one is refused with the reader's message, and otherwise answers
// that its part is not built yet.
#include <string>

#include "agent_window/agent_window.hpp"
#include "asset3d/asset3d.hpp"
#include "blender/blender.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

namespace codec = zelvador::codec;
namespace asset3d = zelvador::asset3d;
using zelvador::Result;

namespace {

struct SetAssetSpecArgs {
  std::string project_id;
  asset3d::AssetSpec spec;
};
constexpr auto codec_record(codec::Of<SetAssetSpecArgs>) {
  using namespace codec;
  using R = SetAssetSpecArgs;
  return record<R>("SetAssetSpecArgs", required<&R::project_id>("projectId"), required<&R::spec>("spec"));
}

// The install for an agent window that asked for Blender tells that window when done.
struct InstallBlenderArgs {
  std::optional<std::string> window_id;
  Channel on_event;
};
constexpr auto codec_record(codec::Of<InstallBlenderArgs>) {
  using namespace codec;
  using R = InstallBlenderArgs;
  return record<R>("InstallBlenderArgs", defaulted<&R::window_id>("windowId"), defaulted<&R::on_event>("onEvent"));
}

// The job commands: the project and the page channel for progress lines.
struct AssetJobArgs {
  std::string project_id;
  Channel on_progress;
};
constexpr auto codec_record(codec::Of<AssetJobArgs>) {
  using namespace codec;
  using R = AssetJobArgs;
  return record<R>("AssetJobArgs", required<&R::project_id>("projectId"), required<&R::on_progress>("onProgress"));
}

using JobBody = zelvador::Result<asset3d::Asset3dSessionView> (zelvador::blender::AssetJobs::*)(
    const std::string&, const zelvador::blender::worker::Progress&, const zelvador::runtime::CancellationToken&);

// One 3D job per project: the claim is held from before the session is
// touched until the job has ended, whatever it gave.
zelvador::Result<asset3d::Asset3dSessionView> run_asset_job(CommandContext& c, const AssetJobArgs& a, JobBody body) {
  auto token = c.state->begin_asset_job(a.project_id);
  if (!token) return zelvador::fail(token.error());
  struct Claim {
    AppState& state;
    const std::string& project;
    ~Claim() { state.end_asset_job(project); }
  } claim{*c.state, a.project_id};
  const Channel progress = a.on_progress;
  const auto send = [progress](std::string_view line) { (void)progress.send(nlohmann::json(line).dump()); };
  return (core(c).asset_jobs().*body)(a.project_id, send, *token);
}

constexpr std::string_view kBlenderInstalledNote = "[Quorvane] Blender is installed: call blender_build again.";

}  // namespace

void register_asset3d_commands(Registry& registry) {
  add_command(registry, "set_asset_spec", [](CommandContext&, SetAssetSpecArgs) { return not_available(); });
  add_command(registry, "get_asset_session",
              [](CommandContext& c, ProjectArgs a) { return reply(core(c).asset_jobs().asset_session(a.project_id)); });
  add_command(registry, "generate_asset", [](CommandContext& c, AssetJobArgs a) {
    return run_asset_job(c, a, &zelvador::blender::AssetJobs::run_job);
  });
  add_command(registry, "optimize_asset", [](CommandContext& c, AssetJobArgs a) {
    return run_asset_job(c, a, &zelvador::blender::AssetJobs::optimize_asset);
  });
  add_command(registry, "cancel_asset_job", [](CommandContext& c, ProjectArgs a) -> Result<bool> {
    return c.state->cancel_asset_job(a.project_id);
  });
  add_command(registry, "get_blender_status",
              [](CommandContext& c) -> Result<asset3d::BlenderStatus> { return core(c).blender_runtime().status(); });
  add_command(registry, "blender_third_party_notice", [](CommandContext& c) -> Result<asset3d::ThirdPartyNotice> {
    auto& runtime = core(c).blender_runtime();
    return runtime.third_party_notice(runtime.status().version);
  });
  add_command(registry, "install_blender", [](CommandContext& c, InstallBlenderArgs a) -> Result<std::string> {
    const Channel events = a.on_event;
    auto done = core(c).blender_runtime().install([&](const nlohmann::json& e) { (void)events.send(e.dump()); });
    if (done && a.window_id)
      (void)zelvador::agent_window::post_note(*c.state->agent_windows(), *a.window_id, kBlenderInstalledNote);
    return done;
  });
}

}  // namespace quorvane
