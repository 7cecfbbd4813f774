// Variants of banked assets and the tags offered for an asset.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assetbank/records.hpp"
#include "error.hpp"

namespace zelvador::assetbank {

// A new draft variant of `base`, not stored: a fresh id and times, the
// trimmed name cut to 80 characters, the base's kind, project, description,
// previews, metadata, targets and attribution, the base's tags plus `tag`
// lower-cased when the base has no such tag in any letter case.
// `Invalid` "a variant needs a name" when the name is blank.
Result<AssetRecord> make_variant(const AssetRecord& base, std::string_view name, const std::optional<std::string>& tag);

// Tags the asset's kind, targets, readiness and metadata suggest, normalised;
// tags the asset already has are not left out.
std::vector<std::string> suggest_tags(const AssetRecord& asset);

}  // namespace zelvador::assetbank
