// The difference between two versions: the edit lines, the parts that went
// or came, and the versions that are not there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset3d/asset3d.hpp"

namespace zelvador::asset3d {
namespace {

using V = std::vector<std::string>;

Modification edit(ModificationClass cls, V targets, std::optional<float> value = std::nullopt,
                  std::optional<std::string> text = std::nullopt) {
  return Modification{cls, std::move(targets), value, std::move(text), "n"};
}

TEST(VisualDifference, EachEditReadsAsOneLine) {
  using C = ModificationClass;
  const struct {
    Modification m;
    const char* line;
  } cases[] = {{edit(C::ScalePart, {"wing_left"}, 1.5f), "wing_left +50% scale"},
               {edit(C::ScalePart, {"wing_left"}, 1.2f), "wing_left +20.000004% scale"},
               {edit(C::ScalePart, {"tail"}, 0.8f), "tail -19.999998% scale"},
               {edit(C::ScalePart, {"wing_left"}), "wing_left "},
               {edit(C::ChangeProportion, {"wing_left"}, 0.75f), "wing_left proportion -25%"},
               {edit(C::AddPart, {}, std::nullopt, "horns"), "horns added"},
               {edit(C::AddPart, {}), "part added"},
               {edit(C::RemovePart, {"tail", "jaw"}), "tail removed"},
               {edit(C::ChangeColor, {"body"}), "material changed on body"},
               {edit(C::SimplifyGeometry, {"body"}, 0.6f), "geometry simplified"},
               {edit(C::IncreaseDetail, {"head"}), "head detail increased"},
               {edit(C::ChangeGlobalStyle, {}), "ChangeGlobalStyle on asset"},
               {edit(C::MirrorPart, {"tail"}), "MirrorPart on tail"}};
  for (const auto& c : cases) EXPECT_EQ(part_change_text(c.m), c.line);
}

TEST(VisualDifference, PartsThatWentOrCameAndMissingVersions) {
  Asset3dSession s;
  AssetVersion v1, v2, twin;
  v1.version = 1;
  v1.object_ids = {"body", "tail", "tail", "wing_left"};
  v1.stats.triangles = 900;
  v1.stats.materials = 2;
  v2.version = 2;
  v2.object_ids = {"body", "wing_left", "extra"};
  v2.stats.triangles = 700;
  v2.stats.materials = 3;
  twin.version = 2;  // a later record of the same number is not read
  s.versions = {v1, v2, twin};
  s.semantic_modifications = {edit(ModificationClass::RemovePart, {"tail"}), edit(ModificationClass::AddPart, {})};
  auto d = session_visual_diff(s, 1, 2);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->removed_parts, (V{"tail", "tail"}));
  EXPECT_EQ(d->added_parts, V{"extra"});
  EXPECT_EQ(d->part_changes, (V{"tail removed", "part added"}));
  EXPECT_EQ(std::tuple(d->triangles_before, d->triangles_after, d->materials_before, d->materials_after),
            std::tuple(900u, 700u, 2u, 3u));
  const auto same = session_visual_diff(s, 2, 2);
  EXPECT_TRUE(same->removed_parts.empty() && same->added_parts.empty());
  EXPECT_EQ(same->part_changes.size(), 2u);
  EXPECT_EQ(session_visual_diff(s, 1, 9).error().message(), "not found: to version");
  EXPECT_EQ(session_visual_diff(s, 8, 9).error().message(), "not found: from version");
}

}  // namespace
}  // namespace zelvador::asset3d
