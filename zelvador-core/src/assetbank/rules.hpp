// The asset bank's pure rules: building a new asset, cleaning its tags, and
// whether an asset suits a project's engine.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "assetbank/records.hpp"
#include "error.hpp"
#include "projects/projects.hpp"

namespace zelvador::assetbank {

// An asset keeps at most this many characters of its name, description and
// each tag, and at most this many tags.
inline constexpr std::size_t kAssetNameLimit = 80;
inline constexpr std::size_t kAssetDescriptionLimit = 600;
inline constexpr std::size_t kAssetTagLimit = 32;
inline constexpr std::size_t kMaxAssetTags = 24;

// A new asset from `input`, not stored: a fresh id, both times now, the name
// and description trimmed and cut (80 and 600 characters), the tags
// normalised, the engine targets without repeats or the type's default.
// `Invalid` "an asset needs a name" when the name is blank.
Result<AssetRecord> new_asset_record(const NewAsset& input);

// Each tag trimmed and lower-cased, cut to 32 characters, blanks and repeats
// dropped, in the given order, at most 24.
std::vector<std::string> normalize_tags(std::span<const std::string> tags);

// Models, rigs and animations: the kinds Roblox takes as 3D content.
bool is_three_d(AssetType type);

// The engine target a type suits when none is given.
EngineTarget default_engine_target(AssetType type);

// Whether `asset` can be placed in a project of `engine`: blockers refuse it,
// warnings only say what to check.
AssetCompatibility asset_compatibility(const AssetRecord& asset, EngineKind engine);

}  // namespace zelvador::assetbank
