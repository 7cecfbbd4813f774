// The 3D studio's commands. The studio itself is not in this build:
// `set_asset_spec` already reads the user's asset specification, so that a bad
// one is refused with the reader's message, and otherwise answers that its
// part is not built yet.
#include <string>

#include "asset3d/asset3d.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "core_link.hpp"

namespace quorvane {

namespace codec = zelvador::codec;
namespace asset3d = zelvador::asset3d;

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
}

}  // namespace quorvane
