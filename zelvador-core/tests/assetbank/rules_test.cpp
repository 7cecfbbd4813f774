// New assets as the bank builds them, and the cleaning of their tags.
#include <gtest/gtest.h>

#include "assetbank/assetbank.hpp"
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
        .engine_targets = {EngineTarget::Unity, EngineTarget::Unity, EngineTarget::Roblox},
        .project_id = "p1"},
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

TEST(NormalizeTags, TrimLowerCutDropRepeatsKeepTwentyFour) {
  EXPECT_EQ(assetbank::normalize_tags(std::vector<std::string>{"  Tree", "tree", "", "TREE ", "ÉTÉ"}),
            (std::vector<std::string>{"tree", "été"}));
  EXPECT_EQ(assetbank::normalize_tags(std::vector<std::string>{std::string(33, 'a')}),
            std::vector<std::string>{std::string(32, 'a') + "…"});
  std::vector<std::string> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back("t" + std::to_string(i));
  const auto kept = assetbank::normalize_tags(thirty);
  ASSERT_EQ(kept.size(), 24u);
  EXPECT_EQ(kept.back(), "t23");
}

}  // namespace
}  // namespace zelvador
