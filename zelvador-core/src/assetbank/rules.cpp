// Asset creation, tag cleaning and the compatibility of an asset with a
// project's engine.
#include "assetbank/rules.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "text.hpp"
#include "util.hpp"

namespace zelvador::assetbank {

namespace {

// Kept only when it holds more than white space.
std::optional<std::string> kept_if_not_blank(const std::optional<std::string>& text) {
  // Absent and blank both become absent, so later code has one empty case to test. Text that is
  // kept is returned untrimmed: " p1 " keeps its spaces.
  if (!text || trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

// The default branch takes in RobloxStudio and any kind not named here, so a new EngineKind counts
// as Roblox until it gets its own case.
EngineTarget target_of_engine(EngineKind engine) {
  switch (engine) {
    case EngineKind::Unity: return EngineTarget::Unity;
    case EngineKind::Unreal: return EngineTarget::Unreal;
    default: return EngineTarget::Roblox;
  }
}

// An exact match; the caller asks about Generic separately.
bool has_target(const AssetRecord& a, EngineTarget t) {
  return std::ranges::find(a.engine_targets, t) != a.engine_targets.end();
}

}  // namespace

bool is_three_d(AssetType type) {
  return type == AssetType::ThreeDModel || type == AssetType::Rig || type == AssetType::Animation;
}

// Kinds bound to Roblox's own formats of content get Roblox; pictures, sounds, materials and the
// rest fall to Generic, which passes the target check for any engine.
EngineTarget default_engine_target(AssetType type) {
  switch (type) {
    case AssetType::ThreeDModel:
    case AssetType::Rig:
    case AssetType::Animation:
    case AssetType::UiComponent:
    case AssetType::UiKit:
    case AssetType::GameSystem: return EngineTarget::Roblox;
    default: return EngineTarget::Generic;
  }
}

std::vector<std::string> normalize_tags(std::span<const std::string> tags) {
  std::vector<std::string> out;
  for (const auto& tag : tags) {
    // Trimming and lower-casing come before the comparison, so " Neon " and "neon" end as one tag.
    const std::string lowered = to_lower(trim_white_space(tag));
    if (lowered.empty()) continue;
    std::string cut = util::truncate_chars(lowered, kAssetTagLimit);
    // Compared after the cut: two long tags that share their first 32 characters are one tag, and
    // the first place is kept.
    if (std::ranges::find(out, cut) != out.end()) continue;
    out.push_back(std::move(cut));
    // Counts kept tags, not inputs, so blanks and repeats do not use up the limit.
    if (out.size() == kMaxAssetTags) break;
  }
  return out;
}

Result<AssetRecord> new_asset_record(const NewAsset& input) {
  const std::string_view name = trim_white_space(input.name);
  // The view points into input.name, which outlives its use below.
  if (name.empty()) return fail(CoreError::invalid("an asset needs a name"));
  AssetRecord a;
  a.id = util::new_uuid();
  a.name = util::truncate_chars(name, kAssetNameLimit);
  a.created_at = util::now_rfc3339();
  // Copied rather than read from the clock again, so the two times of a new asset are equal.
  a.updated_at = a.created_at;
  for (const EngineTarget t : input.engine_targets)
    if (std::ranges::find(a.engine_targets, t) == a.engine_targets.end()) a.engine_targets.push_back(t);
  // Runs after the repeats are dropped, and guarantees that the record has a target to compare
  // with an engine.
  if (a.engine_targets.empty()) a.engine_targets.push_back(default_engine_target(input.asset_type));
  a.project_id = kept_if_not_blank(input.project_id);
  a.source_project_id = kept_if_not_blank(input.source_project_id);
  a.description = util::truncate_chars(trim_white_space(input.description), kAssetDescriptionLimit);
  a.tags = normalize_tags(input.tags);
  a.asset_type = input.asset_type;
  a.source_type = input.source_type;
  a.status = input.status;
  a.thumbnail_path = input.thumbnail_path;
  a.preview_path = input.preview_path;
  a.license = input.license;
  a.metadata = input.metadata;
  a.visibility = AssetVisibility::PrivateLocal;
  return a;
}

// Gathers every reason instead of stopping at the first, so a caller can show them all at once.
AssetCompatibility asset_compatibility(const AssetRecord& asset, EngineKind engine) {
  AssetCompatibility c;
  if (engine != EngineKind::RobloxStudio)
    c.blockers.push_back(fmt::format("Quorvane has no {} integration yet, so it cannot place this asset there.",
                                     codec::enum_text(engine)));
  const EngineTarget wanted = target_of_engine(engine);
  // Independent of the blocker above. An asset for Roblox alone gets two blockers in a Unity
  // project; a Generic one gets just the first.
  if (!has_target(asset, wanted) && !has_target(asset, EngineTarget::Generic)) {
    std::vector<std::string_view> names;
    for (const EngineTarget t : asset.engine_targets) names.push_back(codec::enum_text(t));
    c.blockers.push_back(
        fmt::format("This asset targets {}, not {}.", fmt::join(names, ", "), codec::enum_text(wanted)));
  }
  if (asset.archived) c.warnings.emplace_back("This asset is archived.");
  if (asset.status == AssetStatus::Draft || asset.status == AssetStatus::Failed ||
      asset.status == AssetStatus::Archived)
    c.warnings.push_back(fmt::format("Status is {} — it has not been approved.", codec::enum_text(asset.status)));
  // Both halves are needed: a Ready model without a Roblox target is still warned about, and so is
  // an Approved one that has it.
  if (engine == EngineKind::RobloxStudio && is_three_d(asset.asset_type) &&
      !(asset.status == AssetStatus::Ready && has_target(asset, EngineTarget::Roblox)))
    c.warnings.emplace_back(
        "It has not passed the Roblox Ready gate; check scale, pivot and materials after importing.");
  // The is_object test comes first because metadata may be null or any other JSON value. The key's
  // presence is enough; its value is not looked at.
  if (asset.asset_type == AssetType::Animation &&
      !(asset.metadata.is_object() && asset.metadata.contains("rigArchetype")))
    c.warnings.emplace_back("No rig archetype recorded, so it may not fit your rig.");
  // Must stay last, since it sums up both lists. A draft with no blockers still gives false.
  c.compatible = c.blockers.empty() && c.warnings.empty();
  return c;
}

}  // namespace zelvador::assetbank
