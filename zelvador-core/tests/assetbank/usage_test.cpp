// The projects' use of bank assets: the version recorded, the confirmation
// before a switch, the counter, compatibility and the Roblox parts.
#include "assetbank/bank_fixture.hpp"
#include "projects/projects.hpp"
#include "util.hpp"

namespace zelvador {
namespace {

using assetbank::AssetStatus;
using assetbank::AssetType;
using assetbank::EngineTarget;
using test::expect_error;

// The projects the base fixture brings are joined by u1, a Unity project, because a refusal needs
// a project whose engine the bank cannot serve.
struct BankUsage : test::BankTest {
  void SetUp() override {
    // An override replaces the base's SetUp, so that one has to be called by hand, and before the
    // store is written to.
    BankTest::SetUp();
    ASSERT_TRUE(projects::upsert_project(*store, Project{"u1", "Kart", "/games/u1", EngineKind::Unity,
                                                         TargetPlatform::Pc, "t", "t", true}));
  }
};

TEST_F(BankUsage, UseRecordsTheNewestVersionAndCountsEveryUse) {
  put(asset("a1"));
  auto first = bank.asset_bank_use_in_project("a1", "p1", std::string("assets/Rock.glb"), false);
  ASSERT_TRUE(first) << first.error().message();
  // The row holds the asset, the project, the version, the time of use and the path given. The
  // asset is still at version 1 here.
  EXPECT_EQ(*first, (assetbank::AssetUsage{"a1", "p1", 1, "2025-06-01T08:30:15.250Z", "assets/Rock.glb"}));
  later();
  auto again = bank.asset_bank_use_in_project("a1", "p1", std::nullopt, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->used_at, "2025-06-01T08:30:16.250Z");
  // A second use by the same project replaces its row instead of adding one, so the list holds
  // just the later use, while the asset's counter goes on to 2.
  EXPECT_EQ(*assetbank::list_asset_usage(*store, "a1"), std::vector{*again});
  auto a = stored("a1");
  EXPECT_EQ(a.usage_count, 2u);
  EXPECT_EQ(a.last_used_at, again->used_at);
  EXPECT_EQ(a.updated_at, again->used_at);

  // The project's row still says v1 when v2 and v3 arrive. Without the confirmation the use is a
  // conflict that names the recorded version and the newest, passing over v2.
  put_version("a1", 2);
  put_version("a1", 3);
  expect_error(bank.asset_bank_use_in_project("a1", "p1", std::nullopt, false), ErrorKind::Conflict,
               "Obby already uses v1 of this asset. Confirm to switch it to v3.");
  // A refused use counts nothing: the counter still stands at the 2 accepted uses.
  EXPECT_EQ(stored("a1").usage_count, 2u);
  // The last argument is the confirmation. With it p1's row moves to v3; p2 has no row to switch,
  // so it gets v3 without confirming.
  EXPECT_EQ(bank.asset_bank_use_in_project("a1", "p1", std::nullopt, true)->version, 3u);
  EXPECT_EQ(bank.asset_bank_use_in_project("a1", "p2", std::nullopt, false)->version, 3u);

  // Read again first, since the two uses just made changed the record and an older copy would undo
  // them.
  a = stored("a1");
  // This is the largest 32-bit unsigned value. One more use would wrap a plain increment round to
  // 0, so the counter has to stay at its top. p1 is on v3 already, so this use needs no
  // confirmation.
  a.usage_count = 4294967295u;
  put(a);
  ASSERT_TRUE(bank.asset_bank_use_in_project("a1", "p1", std::nullopt, false));
  EXPECT_EQ(stored("a1").usage_count, 4294967295u);

  expect_error(bank.asset_bank_use_in_project("nope", "p1", std::nullopt, false), ErrorKind::NotFound,
               "not found: asset nope");
  expect_error(bank.asset_bank_use_in_project("a1", "p9", std::nullopt, false), ErrorKind::NotFound,
               "not found: project p9");
}

TEST_F(BankUsage, OnlyBlockersRefuseAUse) {
  auto a = asset("a1");
  a.archived = true;
  a.status = AssetStatus::Draft;
  put(a);
  // Being archived and being a draft are both warnings, and the use still goes through.
  EXPECT_TRUE(bank.asset_bank_use_in_project("a1", "p1", std::nullopt, false));  // warnings only
  expect_error(bank.asset_bank_use_in_project("a1", "u1", std::nullopt, false), ErrorKind::Invalid,
               "Quorvane has no unity integration yet, so it cannot place this asset there. This asset targets "
               "roblox, not unity.");
  // The one row is p1's: the refused use by u1 was not recorded.
  EXPECT_EQ(assetbank::list_asset_usage(*store, "a1")->size(), 1u);
  expect_error(bank.asset_bank_compatibility("a1", "p9"), ErrorKind::NotFound, "not found: project p9");
}

TEST(AssetCompatibility, BlockersAndWarningsInTheirOrder) {
  // Metadata is null unless a case gives it, which is what the last animation case relies on.
  const auto make = [](AssetType type, AssetStatus status, std::vector<EngineTarget> targets, bool archived = false,
                       nlohmann::json metadata = nullptr) {
    auto a = test::BankTest::asset("a1");
    a.asset_type = type;
    a.status = status;
    a.engine_targets = std::move(targets);
    a.archived = archived;
    a.metadata = std::move(metadata);
    return a;
  };
  // The gate warning belongs to an approved asset that is not yet Ready. The failed asset further
  // down gets the warning about its status instead.
  const std::string kGate =
      "It has not passed the Roblox Ready gate; check scale, pivot and materials after importing.";
  // The expected value lists the verdict, then the warnings, then the blockers. The verdict is
  // true only where both lists are empty: the approved model has one warning and no blocker and is
  // still false, though a warning alone does not stop a use.
  struct Case {
    assetbank::AssetRecord asset;
    EngineKind engine;
    assetbank::AssetCompatibility want;
  };
  // A generic target raises no complaint about targets, so the Unreal case is blocked by the
  // missing integration alone. For an animation it is enough that the key rigArchetype is present,
  // even with a null value; without the key there is a warning.
  const Case cases[] = {
      {make(AssetType::ThreeDModel, AssetStatus::Ready, {EngineTarget::Roblox}), EngineKind::RobloxStudio,
       {true, {}, {}}},
      {make(AssetType::ThreeDModel, AssetStatus::Approved, {EngineTarget::Roblox}), EngineKind::RobloxStudio,
       {false, {kGate}, {}}},
      {make(AssetType::Sound, AssetStatus::Ready, {EngineTarget::Generic}), EngineKind::Unreal,
       {false, {}, {"Quorvane has no unreal integration yet, so it cannot place this asset there."}}},
      {make(AssetType::Image, AssetStatus::Failed, {EngineTarget::Unity, EngineTarget::Unreal}, true),
       EngineKind::RobloxStudio,
       {false,
        {"This asset is archived.", "Status is failed — it has not been approved."},
        {"This asset targets unity, unreal, not roblox."}}},
      {make(AssetType::Animation, AssetStatus::Ready, {EngineTarget::Roblox}, false, {{"rigArchetype", nullptr}}),
       EngineKind::RobloxStudio, {true, {}, {}}},
      {make(AssetType::Animation, AssetStatus::Ready, {EngineTarget::Roblox}), EngineKind::RobloxStudio,
       {false, {"No rig archetype recorded, so it may not fit your rig."}, {}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(assetbank::asset_compatibility(c.asset, c.engine), c.want) << codec::write_json(c.want);
}

TEST_F(BankUsage, RobloxPartsComeFromTheNewestVersionOnly) {
  put(asset("a1"));
  const std::string kNone = "This asset has no Roblox parts: it cannot be added to Studio from here.";
  expect_error(bank.asset_bank_roblox_parts("a1"), ErrorKind::Invalid, kNone);
  // The parts are read from the listed file named roblox.json; short.json, listed before it, is
  // passed over.
  const auto parts = dir.write("bank/v1/roblox.json", R"({"parts":[{"name":"Roof"}],"variants":[]})");
  put_version("a1", 1, AssetStatus::Ready, {"short.json", parts.string()});
  auto read = bank.asset_bank_roblox_parts("a1");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ((*read)["parts"][0]["name"], "Roof");

  // Version 2 lists no parts file. Version 1's parts are still on disk but are not fallen back on,
  // as they would not match the newest model.
  put_version("a1", 2, AssetStatus::Ready, {"/bank/v2/model.glb", "/bank/v2/preview.png"});
  expect_error(bank.asset_bank_roblox_parts("a1"), ErrorKind::Invalid, kNone);
  // A listed file that is gone from the disk is an Io error, kept apart from an asset that has no
  // parts at all.
  put_version("a1", 3, AssetStatus::Ready, {(dir.path() / "gone/roblox.json").string()});
  expect_error(bank.asset_bank_roblox_parts("a1"), ErrorKind::Io);
  // The JSON stops after the colon, so the file can be read but not parsed, which makes it Invalid
  // and not Io.
  const auto bad = dir.write("bank/v4/roblox.json", "{\"parts\":");
  put_version("a1", 4, AssetStatus::Ready, {bad.string()});
  auto refused = bank.asset_bank_roblox_parts("a1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Invalid);
  EXPECT_TRUE(refused.error().message().starts_with("EOF while parsing a value")) << refused.error().message();
}

}  // namespace
}  // namespace zelvador
