// The records of the asset bank: a banked asset, its versions, its
// attribution, and which projects use it. Plain values with their JSON
// tables; assets and versions are stored whole as JSON by the store, usage
// rows column by column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"

namespace zelvador::assetbank {

// Each value type is paired with a constexpr table that a codec_enum or codec_record overload
// returns for its codec::Of tag, so a type and its JSON form change together. A NewAsset becomes
// an AssetRecord through new_asset_record, and the bank stores that record together with a
// BankVersion. Versions and usage rows point back to the asset by its id, and usage rows also name
// a project. The remaining types carry answers about the bank, such as delete impact, storage
// totals and compatibility. The defaulted equality operators compare every member, so a new field
// joins the comparison by itself but needs its own entry in the table.
enum class AssetType : std::uint8_t {
  ThreeDModel, Rig, Animation, Material, Texture, Image, Icon, UiComponent, UiKit, Sound, Music, Template,
  GameSystem, Other
};
// The texts carry no enumerator names and are matched by position: Icon is the seventh enumerator
// and "icon" the seventh text. A value inserted in the middle of one list needs its text at the
// same place in the other, or every later type is written under the wrong name.
constexpr auto codec_enum(codec::Of<AssetType>) {
  return codec::enum_texts("three_d_model", "rig", "animation", "material", "texture", "image", "icon",
                           "ui_component", "ui_kit", "sound", "music", "template", "game_system", "other");
}

// Both 3D saves write QuorvaneGenerated, and find_saved_asset requires it, so an asset from
// another source is not picked up as the earlier save of a model with the same name.
enum class SourceType : std::uint8_t { QuorvaneGenerated, Generated, Imported, Project, UserCreated, Variant };
constexpr auto codec_enum(codec::Of<SourceType>) {
  return codec::enum_texts("quorvane_generated", "generated", "imported", "project", "user_created", "variant");
}

// NewAsset has no visibility field; new_asset_record starts every asset as PrivateLocal.
enum class AssetVisibility : std::uint8_t { PrivateLocal, PrivateCloud, Team, Public };
constexpr auto codec_enum(codec::Of<AssetVisibility>) {
  return codec::enum_texts("private_local", "private_cloud", "team", "public");
}

// Serves both an asset's and a version's status.
enum class AssetStatus : std::uint8_t { Draft, Approved, Ready, Exported, Failed, Archived };
// These texts are part of the stored JSON of assets and versions, so changing one also affects
// records already written.
constexpr auto codec_enum(codec::Of<AssetStatus>) {
  return codec::enum_texts("draft", "approved", "ready", "exported", "failed", "archived");
}

// Generic stands for no particular engine: asset_compatibility accepts it in place of the wanted
// target, though its other blockers still apply.
enum class EngineTarget : std::uint8_t { Roblox, Unity, Unreal, Generic };
constexpr auto codec_enum(codec::Of<EngineTarget>) { return codec::enum_texts("roblox", "unity", "unreal", "generic"); }

struct LicenseInfo {
  std::optional<std::string> license_type;
  std::optional<std::string> license_notes;
  std::optional<std::string> creator;
  std::optional<std::string> source_reference;
  // Listed as a required key although it has a C++ default, while the four texts above may be
  // absent.
  bool third_party = false;
  bool operator==(const LicenseInfo&) const = default;
};
constexpr auto codec_record(codec::Of<LicenseInfo>) {
  using namespace codec;
  using L = LicenseInfo;
  return record<L>("LicenseInfo", optional<&L::license_type>("licenseType"),
                   optional<&L::license_notes>("licenseNotes"), optional<&L::creator>("creator"),
                   optional<&L::source_reference>("sourceReference"), required<&L::third_party>("thirdParty"));
}

struct AssetRecord {
  std::string id;
  std::string name;
  AssetType asset_type = AssetType::Other;
  // The project the asset belongs to. A promoted 3D save and a workshop model leave it empty.
  std::optional<std::string> project_id;
  // Where the asset came from, kept even when project_id is empty. find_saved_asset matches on
  // this field, so a later save from the same project can still reach a promoted asset.
  std::optional<std::string> source_project_id;
  SourceType source_type = SourceType::UserCreated;
  std::string description;
  std::vector<std::string> tags;
  // Times are RFC 3339 text; a new asset has the same text in created_at and updated_at.
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_used_at;
  std::uint32_t usage_count = 0;
  bool favorite = false;
  // Separate from AssetStatus::Archived. asset_compatibility tests both, so an asset with the flag
  // and the status gets two warnings.
  bool archived = false;
  AssetVisibility visibility = AssetVisibility::PrivateLocal;
  // Empty in a record fresh from new_asset_record, which knows no versions yet.
  std::optional<std::string> current_version_id;
  std::optional<std::string> thumbnail_path;
  std::optional<std::string> preview_path;
  nlohmann::json metadata;  // any JSON value, null included
  // Holds at least one target after new_asset_record, which fills an empty list with the type's
  // default.
  std::vector<EngineTarget> engine_targets;
  AssetStatus status = AssetStatus::Draft;
  std::optional<std::string> base_asset_id;
  std::optional<std::string> base_version_id;
  LicenseInfo license;
  bool operator==(const AssetRecord&) const = default;
};
// Keys are the camelCase forms of the member names. The optional entries are exactly the
// std::optional members; metadata is required because null is itself a JSON value it may hold.
constexpr auto codec_record(codec::Of<AssetRecord>) {
  using namespace codec;
  using A = AssetRecord;
  return record<A>("AssetRecord", required<&A::id>("id"), required<&A::name>("name"),
                   required<&A::asset_type>("assetType"), optional<&A::project_id>("projectId"),
                   optional<&A::source_project_id>("sourceProjectId"), required<&A::source_type>("sourceType"),
                   required<&A::description>("description"), required<&A::tags>("tags"),
                   required<&A::created_at>("createdAt"), required<&A::updated_at>("updatedAt"),
                   optional<&A::last_used_at>("lastUsedAt"), required<&A::usage_count>("usageCount"),
                   required<&A::favorite>("favorite"), required<&A::archived>("archived"),
                   required<&A::visibility>("visibility"), optional<&A::current_version_id>("currentVersionId"),
                   optional<&A::thumbnail_path>("thumbnailPath"), optional<&A::preview_path>("previewPath"),
                   required<&A::metadata>("metadata"), required<&A::engine_targets>("engineTargets"),
                   required<&A::status>("status"), optional<&A::base_asset_id>("baseAssetId"),
                   optional<&A::base_version_id>("baseVersionId"), required<&A::license>("license"));
}

// One numbered state of an asset, with the files that make it up.
struct BankVersion {
  std::string id;
  std::string asset_id;
  // Names the folder of versions whose files the bank keeps: version 3 lives in "v3".
  // finish_interrupted_saves relies on that link to match staged folders with stored versions.
  std::uint32_t version = 0;
  AssetStatus status = AssetStatus::Draft;
  std::string created_at;
  std::optional<std::string> source_task;
  // The session's version number for a saved 3D session; workshop models and pictures leave it
  // empty.
  std::optional<std::uint32_t> source_version;
  std::optional<std::string> preview_path;
  // Path texts. For files the bank keeps they name the final version folder, even though they are
  // recorded before the files arrive there.
  std::vector<std::string> files;
  nlohmann::json metadata;
  // SHA-256 of model.glb in hex, set when a workshop model is banked. Versions without it never
  // equal a hash, so they cannot stop a model from being banked as a duplicate.
  std::optional<std::string> content_hash;
  bool operator==(const BankVersion&) const = default;
};
constexpr auto codec_record(codec::Of<BankVersion>) {
  using namespace codec;
  using V = BankVersion;
  return record<V>("BankVersion", required<&V::id>("id"), required<&V::asset_id>("assetId"),
                   required<&V::version>("version"), required<&V::status>("status"),
                   required<&V::created_at>("createdAt"), optional<&V::source_task>("sourceTask"),
                   optional<&V::source_version>("sourceVersion"), optional<&V::preview_path>("previewPath"),
                   required<&V::files>("files"), required<&V::metadata>("metadata"),
                   optional<&V::content_hash>("contentHash"));
}

// One project's use of one asset.
struct AssetUsage {
  std::string asset_id;
  std::string project_id;
  // The version of the asset that the project uses, which need not be its newest.
  std::uint32_t version = 0;
  std::string used_at;
  std::optional<std::string> project_path;
  bool operator==(const AssetUsage&) const = default;
};
constexpr auto codec_record(codec::Of<AssetUsage>) {
  using namespace codec;
  using U = AssetUsage;
  return record<U>("AssetUsage", required<&U::asset_id>("assetId"), required<&U::project_id>("projectId"),
                   required<&U::version>("version"), required<&U::used_at>("usedAt"),
                   optional<&U::project_path>("projectPath"));
}

// What a new asset is made from; every key may be left out.
struct NewAsset {
  std::string name;
  // These defaults differ from AssetRecord's, where the type is Other and the source UserCreated.
  // new_asset_record copies both fields, so an input that names neither yields a generated 3D
  // model.
  AssetType asset_type = AssetType::ThreeDModel;
  std::optional<std::string> project_id;
  std::optional<std::string> source_project_id;
  SourceType source_type = SourceType::QuorvaneGenerated;
  std::string description;
  std::vector<std::string> tags;
  nlohmann::json metadata;
  // Left empty, the target is chosen from asset_type by default_engine_target.
  std::vector<EngineTarget> engine_targets;
  AssetStatus status = AssetStatus::Draft;
  std::optional<std::string> thumbnail_path;
  std::optional<std::string> preview_path;
  LicenseInfo license;  // a record, never null
  bool operator==(const NewAsset&) const = default;
};
// Every entry is defaulted, the std::optional members included, so an empty object decodes to the
// member defaults. The blank name it gives is then refused by new_asset_record, not by the codec.
constexpr auto codec_record(codec::Of<NewAsset>) {
  using namespace codec;
  using N = NewAsset;
  return record<N>("NewAsset", defaulted<&N::name>("name"), defaulted<&N::asset_type>("assetType"),
                   defaulted<&N::project_id>("projectId"), defaulted<&N::source_project_id>("sourceProjectId"),
                   defaulted<&N::source_type>("sourceType"), defaulted<&N::description>("description"),
                   defaulted<&N::tags>("tags"), defaulted<&N::metadata>("metadata"),
                   defaulted<&N::engine_targets>("engineTargets"), defaulted<&N::status>("status"),
                   defaulted<&N::thumbnail_path>("thumbnailPath"), defaulted<&N::preview_path>("previewPath"),
                   defaulted<&N::license>("license"));
}

// What deleting an asset would take, or took: the projects that use it.
struct AssetDeleteImpact {
  std::string asset_id;
  std::string asset_name;
  std::vector<AssetUsage> used_by;
  std::string message;
  bool safe = true;
  bool operator==(const AssetDeleteImpact&) const = default;
};
constexpr auto codec_record(codec::Of<AssetDeleteImpact>) {
  using namespace codec;
  using D = AssetDeleteImpact;
  return record<D>("AssetDeleteImpact", required<&D::asset_id>("assetId"), required<&D::asset_name>("assetName"),
                   required<&D::used_by>("usedBy"), required<&D::message>("message"), required<&D::safe>("safe"));
}

// How much the bank holds.
struct AssetBankStorage {
  std::uint64_t asset_count = 0;
  std::uint64_t archived_count = 0;
  std::uint64_t version_count = 0;
  std::uint64_t preview_bytes = 0;
  std::uint64_t thumbnail_bytes = 0;
  bool operator==(const AssetBankStorage&) const = default;
};
constexpr auto codec_record(codec::Of<AssetBankStorage>) {
  using namespace codec;
  using S = AssetBankStorage;
  return record<S>("AssetBankStorage", required<&S::asset_count>("assetCount"),
                   required<&S::archived_count>("archivedCount"), required<&S::version_count>("versionCount"),
                   required<&S::preview_bytes>("previewBytes"), required<&S::thumbnail_bytes>("thumbnailBytes"));
}

// Whether an asset suits a project: blockers refuse its use, warnings do not.
struct AssetCompatibility {
  // Stricter than having no blockers: asset_compatibility sets it to false for a lone warning too.
  // Code that asks whether use is refused has to look at blockers.
  bool compatible = true;
  std::vector<std::string> warnings;
  std::vector<std::string> blockers;
  bool operator==(const AssetCompatibility&) const = default;
};
constexpr auto codec_record(codec::Of<AssetCompatibility>) {
  using namespace codec;
  using C = AssetCompatibility;
  return record<C>("AssetCompatibility", required<&C::compatible>("compatible"), required<&C::warnings>("warnings"),
                   required<&C::blockers>("blockers"));
}

// An asset's id, name and content hash, as the duplicate check reads them.
struct AssetHash {
  std::string id;
  std::string name;
  // A plain string here, while BankVersion's hash is optional, so an entry stands for content that
  // has a hash.
  std::string content_hash;
  bool operator==(const AssetHash&) const = default;
};

}  // namespace zelvador::assetbank
