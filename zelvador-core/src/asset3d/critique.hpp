// The critique of a built version from its stored numbers and texts alone:
// no AI model, no image. A rating per category, suggestions, the problems
// that block readiness, and the short summary.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "asset3d/records.hpp"

namespace zelvador::asset3d {

// The file stem of a preview path, or none.
std::optional<std::string> preview_view_name(const std::string& path);
// The versions' view names, "front" alone when there are none.
std::vector<std::string> preview_views(const AssetVersion& version);
VisualCritiqueV2 asset_visual_critique(const AssetVersion& version, const AssetSpec& spec,
                                       const RobloxAssetProfile& profile, const ShapeLanguage& shape,
                                       std::vector<std::string> views);
AssetCritique critique_summary(const VisualCritiqueV2& critique, const AssetSpec& spec, const ShapeLanguage& shape);

}  // namespace zelvador::asset3d
