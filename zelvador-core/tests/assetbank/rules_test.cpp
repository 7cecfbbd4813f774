// New assets as the bank builds them, and the cleaning of their tags.
#include <gtest/gtest.h>

#include "assetbank/assetbank.hpp"
#include "compiler.hpp"
#include "store/store_fixture.hpp"
#include "support/clock.hpp"

namespace zelvador {
namespace {

using assetbank::AssetType;
using assetbank::EngineTarget;
using assetbank::NewAsset;

TEST(NewAssetRecord, NamesTargetsAndProjectsAreCleaned) {
  test::FixedClock clock;
  test::SequentialIds ids;
  EXPECT_EQ(assetbank::new_asset_record(NewAsset{.name = " \t "}).error().message(), "an asset needs a name");
  struct Case {
    NewAsset input;
    std::string name;
    std::vector<EngineTarget> targets;
    std::optional<std::string> project_id;
  };
  const Case cases[] = {
      {{.name = std::string(100, 'x')}, std::string(80, 'x') + "…", {EngineTarget::Roblox}, std::nullopt},
      {{.name = " Cart ",
        .project_id = "p1",
        .engine_targets = {EngineTarget::Unity, EngineTarget::Unity, EngineTarget::Roblox}},
       "Cart", {EngineTarget::Unity, EngineTarget::Roblox}, "p1"},
      {{.name = "Star", .asset_type = AssetType::Icon, .project_id = "   "}, "Star", {EngineTarget::Generic},
       std::nullopt},
      {{.name = "Body", .asset_type = AssetType::Rig}, "Body", {EngineTarget::Roblox}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto a = assetbank::new_asset_record(c.input);
    ASSERT_TRUE(a) << c.name;
    EXPECT_EQ(a->name, c.name);
    EXPECT_EQ(a->engine_targets, c.targets) << c.name;
    EXPECT_EQ(a->project_id, c.project_id) << c.name;
    EXPECT_EQ(a->created_at, test::kFixedNow);
    EXPECT_EQ(a->updated_at, test::kFixedNow);
    EXPECT_EQ(a->usage_count, 0u);
    EXPECT_EQ(a->visibility, assetbank::AssetVisibility::PrivateLocal);
  }
  EXPECT_EQ(assetbank::new_asset_record(NewAsset{.name = "A"})->id, test::SequentialIds::nth(5));
}

TEST(NewAssetReading, TheArrayFormFollowsTheFieldOrderAndTheAttributionIsNeverNull) {
  const auto tree = [](const std::string& text) { return codec::read_value<NewAsset>(nlohmann::json::parse(text)); };
  auto full = tree(R"(["Lamp", "icon", "p1", "p0", "imported", "a lamp", ["light"], {"w": 2}, ["unity"], "ready",
                       "t.png", "p.glb", [null, null, "Ana", null, true]])");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->name, "Lamp");
  EXPECT_EQ(full->asset_type, AssetType::Icon);
  EXPECT_EQ(full->project_id, "p1");
  EXPECT_EQ(full->source_project_id, "p0");
  EXPECT_EQ(full->source_type, assetbank::SourceType::Imported);
  EXPECT_EQ(full->description, "a lamp");
  EXPECT_EQ(full->tags, std::vector<std::string>{"light"});
  EXPECT_EQ(full->metadata, nlohmann::json({{"w", 2}}));
  EXPECT_EQ(full->engine_targets, std::vector<EngineTarget>{EngineTarget::Unity});
  EXPECT_EQ(full->status, assetbank::AssetStatus::Ready);
  EXPECT_EQ(full->thumbnail_path, "t.png");
  EXPECT_EQ(full->preview_path, "p.glb");
  EXPECT_EQ(full->license.creator, "Ana");
  EXPECT_TRUE(full->license.third_party);

  auto one = tree(R"(["Lamp"])");
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_EQ(*one, NewAsset{.name = "Lamp"});

  const struct {
    const char* text;
    const char* message;
  } refused[] = {
      {R"({"license": null})", "invalid type: null, expected struct LicenseInfo"},
      {R"({"license": {}})", "missing field `thirdParty`"},
      {R"({"name": null})", "invalid type: null, expected a string"},
  };
  for (const auto& c : refused) {
    auto got = tree(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message, c.message) << c.text;
  }
  auto limit = codec::read_value<assetbank::AssetQuery>(nlohmann::json::parse(R"({"limit": -1})"));
  ASSERT_FALSE(limit);
  EXPECT_EQ(limit.error().message, "invalid value: integer `-1`, expected usize");
}

TEST(NormalizeTags, TrimLowerCutDropRepeatsKeepTwentyFour) {
  EXPECT_EQ(assetbank::normalize_tags(std::vector<std::string>{"  Tree", "tree", "", "TREE ", "ÉTÉ"}),
            (std::vector<std::string>{"tree", "été"}));
  EXPECT_EQ(assetbank::normalize_tags(std::vector<std::string>{std::string(33, 'a')}),
            std::vector<std::string>{std::string(32, 'a') + "…"});
  std::vector<std::string> thirty;
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 30; ++i) thirty.push_back("t" + std::to_string(i));
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  const auto kept = assetbank::normalize_tags(thirty);
  ASSERT_EQ(kept.size(), 24u);
  EXPECT_EQ(kept.back(), "t23");
}

}  // namespace
}  // namespace zelvador
