// Variants of banked assets and the tags an asset suggests.
#include <gtest/gtest.h>

#include "assetbank/assetbank.hpp"
#include "support/clock.hpp"

namespace zelvador {
namespace {

namespace ab = assetbank;

// Covers make_variant, which derives a new draft from a banked asset, and suggest_tags, which
// reads tags off an asset's type, targets, status and metadata. base fills its fields with values
// a fresh record would hardly have, so a field that is wrongly copied or wrongly reset shows up in
// a comparison. It sets no current version; the first test adds one to see it recorded as the
// variant's base version.
ab::AssetRecord base() {
  ab::AssetRecord b;
  b.id = "base-1";
  b.name = "Oak";
  b.asset_type = ab::AssetType::Rig;
  b.project_id = "p1";
  b.source_project_id = "p0";
  b.source_type = ab::SourceType::Imported;
  b.description = "A tall oak";
  b.tags = {"Forest", "tree"};
  b.created_at = b.updated_at = "2025-01-01T00:00:00.000Z";
  b.last_used_at = "2025-02-01T00:00:00.000Z";
  b.usage_count = 4;
  b.favorite = true;
  b.visibility = ab::AssetVisibility::Team;
  b.thumbnail_path = "/bank/base-1/thumb.png";
  b.preview_path = "/bank/base-1/v1/preview.glb";
  b.metadata = {{"style", "gnarled"}};
  b.engine_targets = {ab::EngineTarget::Unity, ab::EngineTarget::Roblox};
  b.status = ab::AssetStatus::Ready;
  b.license.creator = "Ana";
  return b;
}

TEST(AssetVariant, CopiesTheBaseAndStartsAsADraftOfItsOwn) {
  // Nothing takes this clock as an argument, but it has to be alive during the call: the creation
  // time expected below is the one it supplies.
  test::FixedClock clock;
  auto b = base();
  b.current_version_id = "base-1-v3";
  auto v = ab::make_variant(b, "  Autumn oak  ", std::string(" Autumn "));
  ASSERT_TRUE(v);
  EXPECT_NE(v->id, b.id);
  EXPECT_EQ(v->name, "Autumn oak");
  EXPECT_EQ(v->created_at, "2025-06-01T08:30:15.250Z");
  EXPECT_EQ(v->updated_at, v->created_at);
  EXPECT_EQ(v->base_asset_id, "base-1");
  EXPECT_EQ(v->base_version_id, "base-1-v3");
  EXPECT_EQ(v->tags, (std::vector<std::string>{"forest", "tree", "autumn"}));
  EXPECT_EQ(v->status, ab::AssetStatus::Draft);
  EXPECT_EQ(v->source_type, ab::SourceType::Variant);
  EXPECT_EQ(v->visibility, ab::AssetVisibility::PrivateLocal);
  EXPECT_FALSE(v->favorite);
  EXPECT_EQ(v->usage_count, 0u);
  EXPECT_FALSE(v->last_used_at);
  EXPECT_FALSE(v->current_version_id);
  // What the variant shares with its base.
  auto same = *v;
  // The fields that are meant to differ are set back to the base's values, so the final comparison
  // covers the rest, such as metadata, license and picture paths. A field added to the record
  // later is covered too and must be copied or listed here.
  same.id = b.id;
  same.name = b.name;
  same.created_at = same.updated_at = b.created_at;
  same.base_asset_id.reset();
  same.base_version_id.reset();
  same.tags = b.tags;
  same.status = b.status;
  same.source_type = b.source_type;
  same.visibility = b.visibility;
  same.favorite = b.favorite;
  same.usage_count = b.usage_count;
  same.last_used_at = b.last_used_at;
  same.current_version_id = b.current_version_id;
  EXPECT_EQ(same, b);
}

TEST(AssetVariant, TagsNamesAndRefusal) {
  const auto b = base();
  // Tags are lowercased before they are compared, so "FOREST" adds nothing to the base's "Forest".
  // A blank tag counts as none.
  struct Case {
    std::optional<std::string> tag;
    std::vector<std::string> expected;
  } cases[] = {
      {std::nullopt, {"forest", "tree"}},
      {"forest", {"forest", "tree"}},
      {"FOREST", {"forest", "tree"}},
      {"   ", {"forest", "tree"}},
      {"Autumn", {"forest", "tree", "autumn"}},
  };
  for (const auto& c : cases) {
    auto v = ab::make_variant(b, "Variant", c.tag);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->tags, c.expected) << c.tag.value_or("(none)");
    EXPECT_FALSE(v->base_version_id);
  }
  // Long names are cut, not refused: 80 characters stay and the ellipsis comes on top of them.
  EXPECT_EQ(ab::make_variant(b, std::string(100, 'n'), std::nullopt)->name, std::string(80, 'n') + "…");
  const auto blank = ab::make_variant(b, " \t ", std::nullopt);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().kind(), ErrorKind::Invalid);
  EXPECT_EQ(blank.error().message(), "a variant needs a name");
}

TEST(AssetTagSuggestions, FromTypeTargetsReadinessAndMetadata) {
  ab::AssetRecord a;
  a.asset_type = ab::AssetType::ThreeDModel;
  a.status = ab::AssetStatus::Ready;
  a.engine_targets = {ab::EngineTarget::Roblox};
  // The style gives its first three words, so "colours" is left out. Words are split at spaces and
  // commas but not at hyphens, which keeps "low-poly" whole.
  a.metadata = {{"rigged", true}, {"style", "Low-poly, cartoon, bright colours"}, {"target", "Mobile"}};
  EXPECT_EQ(ab::suggest_tags(a), (std::vector<std::string>{"three-d-model", "roblox", "roblox-ready", "rigged",
                                                           "low-poly", "cartoon", "bright", "mobile"}));

  ab::AssetRecord b;
  b.asset_type = ab::AssetType::UiKit;
  b.status = ab::AssetStatus::Approved;
  b.engine_targets = {ab::EngineTarget::Unity, ab::EngineTarget::Generic, ab::EngineTarget::Roblox};
  // Values of the wrong type are passed over: "yes" is not true and 3 is not text. Of the style's
  // first three words, "a" is dropped and "ui-kit" is already there from the type, which leaves
  // "neat". Approved, unlike Ready, brings no "roblox-ready".
  b.metadata = {{"animations", {"walk"}}, {"rigged", "yes"}, {"style", "(a) UI-kit: neat!! extra"}, {"target", 3}};
  EXPECT_EQ(ab::suggest_tags(b), (std::vector<std::string>{"ui-kit", "generic", "roblox", "animated", "neat"}));

  ab::AssetRecord c;
  c.asset_type = ab::AssetType::GameSystem;
  // Metadata that is an array has no keys to look up; it is ignored and the type still gives its
  // tag.
  c.metadata = nlohmann::json::array({"rigged"});
  EXPECT_EQ(ab::suggest_tags(c), (std::vector<std::string>{"game-system"}));
}

}  // namespace
}  // namespace zelvador
