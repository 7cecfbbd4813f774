// The 3D studio's commands. The studio itself is not in this build:
// `set_asset_spec` already reads the user's asset specification, so that a bad
// one is refused with the reader's message, and otherwise answers that its
// part is not built yet. The 3D engine's status and licence notice are.
#include <string>

#include "asset3d/asset3d.hpp"
#include "blender/blender.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "service.hpp"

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

}  // namespace

void register_asset3d_commands(Registry& registry) {
  add_command(registry, "set_asset_spec", [](CommandContext&, SetAssetSpecArgs) { return not_available(); });
  add_command(registry, "get_blender_status",
              [](CommandContext& c) -> Result<asset3d::BlenderStatus> { return core(c).blender_runtime().status(); });
  add_command(registry, "blender_third_party_notice", [](CommandContext& c) -> Result<asset3d::ThirdPartyNotice> {
    auto& runtime = core(c).blender_runtime();
    return runtime.third_party_notice(runtime.status().version);
  });
}

}  // namespace quorvane
