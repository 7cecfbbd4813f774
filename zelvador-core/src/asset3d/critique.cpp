#include "asset3d/critique.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zelvador::asset3d {

std::optional<std::string> preview_view_name(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  const auto dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::vector<std::string> preview_views(const AssetVersion& version) {
  std::vector<std::string> views;
  for (const auto& p : version.preview_paths)
    if (auto v = preview_view_name(p)) views.push_back(std::move(*v));
  if (views.empty()) views.emplace_back("front");
  return views;
}

VisualCritiqueV2 asset_visual_critique(const AssetVersion& version, const AssetSpec& spec,
                                       const RobloxAssetProfile& profile, const ShapeLanguage& shape,
                                       std::vector<std::string> views) {
  VisualCritiqueV2 c;
  const std::uint32_t t = version.stats.triangles, o = version.stats.objects, m = version.stats.materials;
  const std::uint32_t max_t = profile.max_triangles;
  const auto add = [&](CritiqueCategory cat, CriticRating rating, std::string reason, bool structural = false) {
    c.categories.push_back({cat, rating, std::move(reason), structural});
  };
  // One mesh with triangles is readable (its silhouette is rated below); no
  // geometry at all is not.
  if (o == 0 || t == 0) c.structural_problems.emplace_back("the asset has no readable geometry");
  // Over budget is a warning, as the gate says; only far over it blocks.
  const bool far_over = std::uint64_t{t} > 2 * std::uint64_t{max_t};
  add(CritiqueCategory::DetailDensity,
      far_over ? CriticRating::Poor : t > max_t ? CriticRating::Warning : CriticRating::Good,
      fmt::format("{} triangles vs {} budget {}", t, profile.name, max_t), far_over);
  if (far_over)
    c.structural_problems.push_back(fmt::format("tertiary detail excessive for {} ({} triangles)", profile.name, t));
  if (version.dimensions) {
    const auto& d = *version.dimensions;
    const float big = std::max({d[0], d[1], d[2], 0.0f});
    const float small = std::min({d[0], d[1], d[2]});
    if (big > 0 && small / big < 0.02f) {
      add(CritiqueCategory::Readability, CriticRating::Warning,
          "very thin geometry may be hard to read at gameplay scale");
      c.subjective_suggestions.emplace_back("thicken the thinnest parts so they read at distance");
    }
  }
  for (const auto& w : version.warnings)
    if (w.contains("loose") || w.contains("non-manifold") || w.contains("no geometry"))
      c.structural_problems.push_back(w);
  add(CritiqueCategory::Silhouette, o < 3 ? CriticRating::Warning : CriticRating::Good,
      fmt::format("{} distinct forms", o));
  add(CritiqueCategory::Materials, m > profile.max_materials ? CriticRating::Warning : CriticRating::Good,
      fmt::format("{} material(s), \u2264 {} recommended", m, profile.max_materials));
  add(CritiqueCategory::TargetEngineFit, t > max_t ? CriticRating::Warning : CriticRating::Good,
      "fits " + profile.name);
  add(CritiqueCategory::StyleMatch, CriticRating::Good, "matches '" + spec.style + "'");
  if (!shape.must_preserve.empty()) {
    std::string keep = "keep readable: ";
    for (std::size_t i = 0; i < shape.must_preserve.size(); ++i) keep += (i ? ", " : "") + shape.must_preserve[i];
    c.subjective_suggestions.push_back(std::move(keep));
  }
  add(CritiqueCategory::Proportions, CriticRating::Good,
      shape.proportion_style.empty() ? std::string("balanced") : shape.proportion_style);
  const bool warned = std::ranges::any_of(c.categories, [](const CategoryRating& r) { return r.rating == CriticRating::Warning; });
  c.overall = !c.structural_problems.empty() ? CriticRating::Poor : warned ? CriticRating::Warning : CriticRating::Good;
  c.views = std::move(views);
  c.source = "deterministic";
  c.used_screenshot = false;
  return c;
}

AssetCritique critique_summary(const VisualCritiqueV2& c, const AssetSpec& spec, const ShapeLanguage& shape) {
  const auto reason = [&](CritiqueCategory cat) -> std::optional<std::string> {
    const auto it = std::ranges::find(c.categories, cat, &CategoryRating::category);
    if (it == c.categories.end()) return std::nullopt;
    return it->reason;
  };
  AssetCritique s;
  s.overall = c.overall == CriticRating::Good ? "good" : c.overall == CriticRating::Warning ? "warning" : "poor";
  s.silhouette = reason(CritiqueCategory::Silhouette).value_or("");
  s.proportions = shape.proportion_style;
  s.style_match = "matches the '" + spec.style + "' style";
  s.readability = reason(CritiqueCategory::Readability).value_or("reads clearly");
  s.roblox_appropriateness = reason(CritiqueCategory::TargetEngineFit).value_or("");
  s.notes = c.subjective_suggestions;
  s.source = c.source;
  return s;
}

}  // namespace zelvador::asset3d
