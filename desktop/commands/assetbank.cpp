// The asset bank commands: reading, searching, creating and importing
// assets, their variants and tag suggestions, reuse advice, editing,
// flagging, promoting and deleting banked assets, the storage report, saving
// an approved 3D version, the projects' use of bank assets, and inserting a bank model into
// Studio.
#include <optional>
#include <string>
#include <vector>

#include "assetbank/assetbank.hpp"
#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "commands/studio_place.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::CoreError;
using zelvador::Result;

namespace codec = zelvador::codec;
namespace assetbank = zelvador::assetbank;

namespace {

constexpr std::string_view kBankInsertPluginVersion = "0.16.0";

struct BankAssetArgs {
  std::string asset_id;
};
constexpr auto codec_record(codec::Of<BankAssetArgs>) {
  using namespace codec;
  return record<BankAssetArgs>("BankAssetArgs", required<&BankAssetArgs::asset_id>("assetId"));
}

struct BankSearchArgs {
  assetbank::AssetQuery query;
};
constexpr auto codec_record(codec::Of<BankSearchArgs>) {
  using namespace codec;
  return record<BankSearchArgs>("BankSearchArgs", required<&BankSearchArgs::query>("query"));
}

struct BankCreateArgs {
  assetbank::NewAsset input;
};
constexpr auto codec_record(codec::Of<BankCreateArgs>) {
  using namespace codec;
  return record<BankCreateArgs>("BankCreateArgs", required<&BankCreateArgs::input>("input"));
}

struct BankUpdateArgs {
  std::string asset_id;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::vector<std::string>> tags;
};
constexpr auto codec_record(codec::Of<BankUpdateArgs>) {
  using namespace codec;
  using R = BankUpdateArgs;
  return record<R>("BankUpdateArgs", required<&R::asset_id>("assetId"), optional<&R::name>("name"),
                   optional<&R::description>("description"), optional<&R::tags>("tags"));
}

struct BankFavoriteArgs {
  std::string asset_id;
  bool favorite = false;
};
constexpr auto codec_record(codec::Of<BankFavoriteArgs>) {
  using namespace codec;
  using R = BankFavoriteArgs;
  return record<R>("BankFavoriteArgs", required<&R::asset_id>("assetId"), required<&R::favorite>("favorite"));
}

struct BankArchivedArgs {
  std::string asset_id;
  bool archived = false;
};
constexpr auto codec_record(codec::Of<BankArchivedArgs>) {
  using namespace codec;
  using R = BankArchivedArgs;
  return record<R>("BankArchivedArgs", required<&R::asset_id>("assetId"), required<&R::archived>("archived"));
}

struct BankAssetProjectArgs {
  std::string asset_id;
  std::string project_id;
};
constexpr auto codec_record(codec::Of<BankAssetProjectArgs>) {
  using namespace codec;
  using R = BankAssetProjectArgs;
  return record<R>("BankAssetProjectArgs", required<&R::asset_id>("assetId"), required<&R::project_id>("projectId"));
}

struct BankUseArgs {
  std::string asset_id;
  std::string project_id;
  std::optional<std::string> project_path;
  bool replace_existing = false;
};
constexpr auto codec_record(codec::Of<BankUseArgs>) {
  using namespace codec;
  using R = BankUseArgs;
  return record<R>("BankUseArgs", required<&R::asset_id>("assetId"), required<&R::project_id>("projectId"),
                   optional<&R::project_path>("projectPath"), required<&R::replace_existing>("replaceExisting"));
}

struct BankSave3dArgs {
  std::string project_id;
  bool promote = false;
};
constexpr auto codec_record(codec::Of<BankSave3dArgs>) {
  using namespace codec;
  using R = BankSave3dArgs;
  return record<R>("BankSave3dArgs", required<&R::project_id>("projectId"), required<&R::promote>("promote"));
}

struct BankVariantArgs {
  std::string base_id;
  std::string name;
  std::optional<std::string> tag;
};
constexpr auto codec_record(codec::Of<BankVariantArgs>) {
  using namespace codec;
  using R = BankVariantArgs;
  return record<R>("BankVariantArgs", required<&R::base_id>("baseId"), required<&R::name>("name"),
                   optional<&R::tag>("tag"));
}

struct BankAdviceArgs {
  std::string request;
  std::optional<assetbank::AssetType> asset_type;
  std::optional<std::string> project_id;
};
constexpr auto codec_record(codec::Of<BankAdviceArgs>) {
  using namespace codec;
  using R = BankAdviceArgs;
  return record<R>("BankAdviceArgs", required<&R::request>("request"), optional<&R::asset_type>("assetType"),
                   optional<&R::project_id>("projectId"));
}

struct BankImportArgs {
  std::string path;
};
constexpr auto codec_record(codec::Of<BankImportArgs>) {
  using namespace codec;
  return record<BankImportArgs>("BankImportArgs", required<&BankImportArgs::path>("path"));
}

Result<assetbank::AssetRecord> bank_asset(zelvador::Store& store, const std::string& asset_id) {
  auto asset = assetbank::get_asset(store, asset_id);
  if (!asset) return zelvador::fail(asset.error());
  if (!*asset) return zelvador::fail(CoreError::not_found("asset " + asset_id));
  return std::move(**asset);
}

// What the plugin's insert_model takes: the stored parts without their colour
// variants, named after the asset, with the meshes uploaded to Roblox.
Result<nlohmann::json> bank_insert_payload(nlohmann::json parts, const std::string& name) {
  if (parts.is_null()) parts = nlohmann::json::object();
  if (!parts.is_object()) return zelvador::fail(CoreError::invalid("This asset's Roblox parts cannot be read."));
  parts.erase("variants");
  parts["name"] = name;
  parts["upload"] = true;
  return parts;
}

Result<std::string> insert_bank_model(CommandContext& c, const BankAssetProjectArgs& a) {
  auto asset = bank_asset(store(c), a.asset_id);
  if (!asset) return zelvador::fail(asset.error());
  auto parts = core(c).asset_bank().asset_bank_roblox_parts(a.asset_id);
  if (!parts) return zelvador::fail(parts.error());
  auto payload = bank_insert_payload(std::move(*parts), asset->name);
  if (!payload) return zelvador::fail(payload.error());
  // The use is recorded for this project: the model must go into its place,
  // not into whatever place Studio has open.
  if (auto place = require_projects_place(*c.state, a.project_id); !place)
    return zelvador::fail(std::move(place).error());
  const auto answer =
      c.state->bridge().call_plugin_checked("insert_model", std::move(*payload), kBankInsertPluginVersion);
  if (answer.is_error) return zelvador::fail(CoreError::invalid(answer.text));
  auto used = core(c).asset_bank().asset_bank_use_in_project(a.asset_id, a.project_id, std::nullopt, true);
  if (!used) return zelvador::fail(used.error());
  return answer.text;
}

}  // namespace

void register_assetbank_commands(Registry& registry) {
  add_command(registry, "asset_bank_get",
              [](CommandContext& c, BankAssetArgs a) { return bank_asset(store(c), a.asset_id); });
  add_command(registry, "asset_bank_versions",
              [](CommandContext& c, BankAssetArgs a) { return assetbank::list_asset_versions(store(c), a.asset_id); });
  add_command(registry, "asset_bank_search",
              [](CommandContext& c, BankSearchArgs a) { return core(c).asset_bank().asset_bank_search(a.query); });
  add_command(registry, "asset_bank_create",
              [](CommandContext& c, BankCreateArgs a) { return core(c).asset_bank().asset_bank_create(a.input); });
  add_command(registry, "asset_bank_create_variant", [](CommandContext& c, BankVariantArgs a) {
    return core(c).asset_bank().asset_bank_create_variant(a.base_id, a.name, a.tag);
  });
  add_command(registry, "asset_bank_variants",
              [](CommandContext& c, BankAssetArgs a) { return core(c).asset_bank().asset_bank_variants(a.asset_id); });
  add_command(registry, "asset_bank_suggested_tags", [](CommandContext& c, BankAssetArgs a) {
    return core(c).asset_bank().asset_bank_suggested_tags(a.asset_id);
  });
  add_command(registry, "asset_bank_advise_reuse", [](CommandContext& c, BankAdviceArgs a) {
    return core(c).asset_bank().asset_bank_advise_reuse(a.request, a.asset_type, a.project_id);
  });
  add_command(registry, "asset_bank_check_import",
              [](CommandContext& c, BankImportArgs a) { return core(c).asset_bank().asset_bank_check_import(a.path); });
  add_command(registry, "asset_bank_update", [](CommandContext& c, BankUpdateArgs a) {
    return core(c).asset_bank().asset_bank_update(a.asset_id, a.name, a.description, a.tags);
  });
  add_command(registry, "asset_bank_promote",
              [](CommandContext& c, BankAssetArgs a) { return core(c).asset_bank().asset_bank_promote(a.asset_id); });
  add_command(registry, "asset_bank_set_archived", [](CommandContext& c, BankArchivedArgs a) {
    return core(c).asset_bank().asset_bank_set_archived(a.asset_id, a.archived);
  });
  add_command(registry, "asset_bank_set_favorite", [](CommandContext& c, BankFavoriteArgs a) {
    return core(c).asset_bank().asset_bank_set_favorite(a.asset_id, a.favorite);
  });
  add_command(registry, "asset_bank_delete_impact", [](CommandContext& c, BankAssetArgs a) {
    return core(c).asset_bank().asset_bank_delete_impact(a.asset_id);
  });
  add_command(registry, "asset_bank_delete",
              [](CommandContext& c, BankAssetArgs a) { return core(c).asset_bank().asset_bank_delete(a.asset_id); });
  add_command(registry, "asset_bank_storage", [](CommandContext& c) { return core(c).asset_bank().asset_bank_storage(); });
  add_command(registry, "asset_bank_save_3d", [](CommandContext& c, BankSave3dArgs a) {
    return core(c).asset_bank().asset_bank_save_3d(a.project_id, a.promote);
  });

  add_command(registry, "asset_bank_use_in_project", [](CommandContext& c, BankUseArgs a) {
    return core(c).asset_bank().asset_bank_use_in_project(a.asset_id, a.project_id, a.project_path,
                                                          a.replace_existing);
  });
  add_command(registry, "asset_bank_compatibility", [](CommandContext& c, BankAssetProjectArgs a) {
    return core(c).asset_bank().asset_bank_compatibility(a.asset_id, a.project_id);
  });
  add_command(registry, "asset_bank_usage",
              [](CommandContext& c, BankAssetArgs a) { return assetbank::list_asset_usage(store(c), a.asset_id); });
  add_command(registry, "project_assets", [](CommandContext& c, ProjectArgs a) {
    return assetbank::list_project_asset_usage(store(c), a.project_id);
  });
  add_command(registry, "asset_bank_insert_model",
              [](CommandContext& c, BankAssetProjectArgs a) { return insert_bank_model(c, a); });
}

}  // namespace quorvane
