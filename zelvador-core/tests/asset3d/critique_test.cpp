// The critique of a version from its numbers: ratings, structural problems
// (only what blocks readiness), suggestions and the summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset3d/asset3d.hpp"

namespace zelvador::asset3d {
namespace {

using V = std::vector<std::string>;

struct AssetCritic : ::testing::Test {
  AssetVersion v;
  AssetSpec spec;
  RobloxAssetProfile mobile;
  ShapeLanguage shape;
  void SetUp() override {
    mobile.name = "Roblox Mobile";
    mobile.max_triangles = 4000;
    mobile.max_materials = 4;
    spec.style = "chunky";
    v.stats = {.objects = 2, .vertices = 0, .triangles = 800, .materials = 2};
  }
  VisualCritiqueV2 judge() { return asset_visual_critique(v, spec, mobile, shape, preview_views(v)); }
  CategoryRating category(const VisualCritiqueV2& c, CritiqueCategory cat) {
    return *std::ranges::find(c.categories, cat, &CategoryRating::category);
  }
};

TEST_F(AssetCritic, TrianglesBlockOnlyFarOverTheBudget) {
  const struct {
    std::uint32_t objects, triangles;
    CriticRating detail, overall;
    V problems;
  } cases[] = {
      {1, 800, CriticRating::Good, CriticRating::Warning, {}},  // one mesh: a silhouette warning, still readable
      {0, 0, CriticRating::Good, CriticRating::Poor, {"the asset has no readable geometry"}},
      {2, 4400, CriticRating::Warning, CriticRating::Warning, {}},  // 10 % over: the gate's warning, no block
      {2, 8000, CriticRating::Warning, CriticRating::Warning, {}},
      {2, 9000, CriticRating::Poor, CriticRating::Poor, {"tertiary detail excessive for Roblox Mobile (9000 triangles)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.triangles);
    v.stats.objects = c.objects;
    v.stats.triangles = c.triangles;
    const auto r = judge();
    const auto detail = category(r, CritiqueCategory::DetailDensity);
    EXPECT_EQ(detail.rating, c.detail);
    EXPECT_EQ(detail.structural, c.detail == CriticRating::Poor);
    EXPECT_EQ(r.overall, c.overall);
    EXPECT_EQ(r.structural_problems, c.problems);
  }
  v.stats.objects = 1;
  v.stats.triangles = 800;
  const auto r = judge();
  EXPECT_EQ(category(r, CritiqueCategory::DetailDensity).reason, "800 triangles vs Roblox Mobile budget 4000");
  EXPECT_EQ(category(r, CritiqueCategory::Silhouette).reason, "1 distinct forms");
  EXPECT_EQ(category(r, CritiqueCategory::Materials).reason, "2 material(s), \u2264 4 recommended");
}

TEST_F(AssetCritic, ThinPartsWarningsViewsAndTheSummary) {
  v.dimensions = Dimensions{2.0f, 0.03f, 1.0f};
  v.warnings = {"body has 3 loose vertices", "body has an extreme scale"};
  v.preview_paths = {"C:\\a\\preview\\front.png", "/a/preview/three_quarter.png"};
  v.stats.objects = 3;
  shape.must_preserve = {"jaw", "socks"};
  auto r = judge();
  EXPECT_EQ(r.views, (V{"front", "three_quarter"}));
  EXPECT_EQ(r.structural_problems, V{"body has 3 loose vertices"});
  EXPECT_EQ(r.subjective_suggestions,
            (V{"thicken the thinnest parts so they read at distance", "keep readable: jaw, socks"}));
  EXPECT_EQ(category(r, CritiqueCategory::Proportions).reason, "balanced");
  const auto s = critique_summary(r, spec, shape);
  EXPECT_EQ(s.overall, "poor");
  EXPECT_EQ(s.readability, "very thin geometry may be hard to read at gameplay scale");
  EXPECT_EQ(s.style_match, "matches the 'chunky' style");
  EXPECT_EQ(s.proportions, "");
  v.dimensions = Dimensions{2.0f, 0.05f, 1.0f};
  v.preview_paths.clear();
  r = judge();
  EXPECT_EQ(r.views, V{"front"});
  EXPECT_EQ(critique_summary(r, spec, shape).readability, "reads clearly");
}

}  // namespace
}  // namespace zelvador::asset3d
