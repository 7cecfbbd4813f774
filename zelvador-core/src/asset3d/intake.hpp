// Intake: a request in plain words turned into the parts of a new 3D session
// by fixed word rules, with no AI model. Every test is a plain substring of
// the lower-cased request, without word boundaries ("car" is in "scary").
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "asset3d/records.hpp"

namespace zelvador::asset3d {

inline constexpr std::string_view kNotA3dRequestText =
    "This does not look like a 3D asset request. Describe an asset to model (e.g. \"a low-poly sock dragon\").";
inline constexpr std::string_view kDefaultAssetStyle = "Low-poly, stylized, Roblox-readable";

// The stored limits every asset description goes through: name trimmed and cut to 60
// ("Asset" when blank), description 600, style 200, 20 features of 60, 12
// animations, 8 references, 20 constraints, and "fbx" or "glb".
AssetSpec normalize_spec(AssetSpec spec);

// The asset's name from `asked`, what the request asks to make (empty when
// it names nothing): "Low-poly" when the request says so and the first of
// the 16 nouns that `asked` holds; else `asked` itself, its first letter
// upper-cased, cut to 40 characters at a word's end; else the type's
// display name, after "Low-poly" when the request says so.
std::string asset_name_for_request(std::string_view request, std::string_view asked, AssetType type);
std::string_view asset_type_display_name(AssetType type);
AssetSpec spec_template(std::string project_id, std::string_view name, AssetType type, TargetPlatform platform);
// The three default clips, each in the given style.
std::vector<AnimationSpec> default_animations(std::string_view style);

// Cross-platform when asked; else the platform's own budget.
RobloxAssetProfile roblox_profile_for(TargetPlatform platform, bool cross_platform);
// The profile intake picks: a "mobile" or "desktop" word picks that budget;
// a mobile project stays mobile; otherwise a PC project gets cross-platform.
RobloxAssetProfile profile_for_request(TargetPlatform project_target, std::string_view request);

ShapeLanguage normalize_shape_language(ShapeLanguage shape);
ShapeLanguage shape_language_for_request(const AssetSpec& spec, std::string_view request);
AssetIntent intent_for_request(const AssetSpec& spec, std::string_view request, std::string_view art_direction,
                               std::span<const std::string> memory_titles, std::span<const AssetReference> references);
ModelingStrategy modeling_strategy_for_request(const AssetSpec& spec, std::string_view request);
AssetProfileKind character_profile_for_request(const AssetSpec& spec, std::string_view request);

// The textile and feature words: surface and visual features.
void apply_feature_words(AssetSpec& spec, std::string_view request);

}  // namespace zelvador::asset3d
