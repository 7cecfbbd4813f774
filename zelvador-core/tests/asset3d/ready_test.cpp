// The Roblox-ready judgement of one version and the catalogue entry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset3d/asset3d.hpp"

namespace zelvador::asset3d {
namespace {

std::vector<std::string> failed(const RobloxReadyReport& r) {
  std::vector<std::string> out;
  for (const auto& [name, passed, detail] : r.checks)
    if (!passed) out.push_back(name + ": " + detail);
  return out;
}

TEST(RobloxReady, EachCheckAndTheCollisionRules) {
  AssetVersion v;
  v.version = 1;
  v.dimensions = Dimensions{1.5f, 2.0f, 0.25f};
  v.export_paths = {"/x/a.glb"};
  v.stats.materials = 6;
  AssetSpec prop;
  prop.asset_type = AssetType::Prop;
  RobloxAssetProfile profile;
  profile.max_materials = 4;
  AssetGateReport gate;
  gate.verdict = GateVerdict::PassWithWarnings;
  const auto judge = [&](const AssetSpec& spec, AssetProfileKind kind, bool rig, std::size_t clips, bool structural) {
    return roblox_ready_report({.version = v, .spec = spec, .profile = profile, .gate = gate, .kind = kind,
                                .orientation = roblox_orientation(), .rig_found = rig,
                                .expected_animations = clips, .structural_problem = structural});
  };
  auto r = judge(prop, AssetProfileKind::StaticModel, false, 0, false);
  EXPECT_EQ(r.checks.size(), 7u);  // no rig and no animations asked
  EXPECT_EQ(r.verdict, ReadyVerdict::Ready);
  EXPECT_EQ(r.collision.mode, CollisionMode::Box);
  EXPECT_EQ(std::get<2>(r.checks[2]), "1.50\u00d72.00\u00d70.25");
  EXPECT_EQ(std::get<2>(r.checks[4]), "up +Z, forward -Y");

  // A material overrun is only a gate warning, but not ready for Roblox; it says what is over.
  gate.checks.push_back({"material_count", false, true, "6 materials"});
  v.dimensions = Dimensions{250.0f, 1.0f, 1.0f};
  v.export_paths.clear();
  AssetSpec hero = prop;
  hero.asset_type = AssetType::Character;
  r = judge(hero, AssetProfileKind::PlayerCharacter, false, 3, true);
  EXPECT_EQ(r.verdict, ReadyVerdict::NotReady);
  EXPECT_EQ(failed(r), (std::vector<std::string>{"materials: 6 material(s), \u2264 4 recommended",
                                                 "scale: 250.00\u00d71.00\u00d71.00",
                                                 "rig: a valid rig is required for this profile",
                                                 "animations: 0 of 3 animation(s) exported",
                                                 "manifest: export the asset first",
                                                 "no_structural_problem: the visual critic found a structural problem"}));
  EXPECT_EQ(r.collision.mode, CollisionMode::Capsule);
  AssetSpec hall = prop;
  hall.asset_type = AssetType::Building;
  EXPECT_EQ(judge(hall, AssetProfileKind::StaticModel, false, 0, false).collision.mode, CollisionMode::Box);
  EXPECT_EQ(judge(hall, AssetProfileKind::Boss, false, 0, false).collision.mode, CollisionMode::AutoSimple);
  gate.verdict = GateVerdict::Fail;
  EXPECT_EQ(failed(judge(prop, AssetProfileKind::StaticModel, false, 0, false)).front(), "geometry: quality gate Fail");
}

TEST(RobloxReady, TheCatalogueEntryFollowsTheCurrentVersion) {
  Asset3dSession s;
  s.asset_id = "a1";
  s.spec.name = "Sword";
  s.spec.target_platform = TargetPlatform::Mobile;
  s.spec.visual_features = {"gold"};
  AssetVersion v;
  v.version = 2;
  v.status = AssetVersionStatus::Exported;
  s.versions = {v};
  s.current_version = 3;
  EXPECT_FALSE(catalog_entry_for(s, nullptr));
  s.current_version = 2;
  CatalogEntry old;
  old.id = "e1";
  old.asset_id = "a1";
  old.variant_of = "base";
  old.created_at = "2025-01-01T00:00:00.000Z";
  auto e = catalog_entry_for(s, &old);
  ASSERT_TRUE(e);
  EXPECT_EQ(std::tuple(e->id, e->variant_of, e->status, e->target, e->rigged, e->thumbnail.has_value()),
            std::tuple(std::string("e1"), std::optional<std::string>("base"), CatalogStatus::Approved,
                       std::string("Mobile"), false, false));
  AssetCatalog catalog{{old}};
  upsert_entry(catalog, *e);
  ASSERT_EQ(catalog.entries.size(), 1u);
  EXPECT_EQ(catalog.entries[0].created_at, "2025-01-01T00:00:00.000Z");
  EXPECT_EQ(catalog.entries[0].tags, std::vector<std::string>{"gold"});

  const auto variant = add_variant(catalog, "a1", std::string(70, 'v'), "GOLD");
  ASSERT_TRUE(variant);
  EXPECT_EQ(variant->tags, std::vector<std::string>{"gold"});  // the same tag is not added twice
  EXPECT_EQ(std::tuple(variant->name.size(), variant->status, variant->source, variant->variant_of),
            std::tuple(std::size_t{60}, CatalogStatus::Draft, std::string("variant"), std::optional<std::string>("a1")));
  EXPECT_EQ(add_variant(catalog, "nope", "x", "").error().message(), "not found: base asset not in catalog");
  EXPECT_EQ(catalog_variants(catalog, "a1").size(), 1u);
  const struct {
    CatalogQuery q;
    std::size_t found;
  } queries[] = {{{}, 2},
                 {{.text = "SWO"}, 1},
                 {{.text = "GOL"}, 2},
                 {{.status = CatalogStatus::Draft, .tag = "Gold"}, 1},
                 {{.rigged = false, .animated = false}, 2},
                 {{.rigged = true}, 0}};
  for (const auto& c : queries) EXPECT_EQ(search_catalog(catalog, c.q).size(), c.found);
  catalog.entries[0].updated_at = "2025-01-02T00:00:00.000Z";
  EXPECT_EQ(search_catalog(catalog, {}).front().id, variant->id);  // newest first
}

TEST(CatalogQueryReading, ArraysOfAnyLengthReadInTableOrder) {
  const auto tree = [](const char* text) { return codec::read_value<CatalogQuery>(nlohmann::json::parse(text)); };
  auto empty = tree("[]");
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_FALSE(empty->text || empty->kind || empty->rigged || empty->tag);
  auto two = tree(R"(["sword", null])");
  ASSERT_TRUE(two) << two.error().message;
  EXPECT_EQ(two->text, "sword");
  EXPECT_FALSE(two->kind || two->tag);
  auto full = tree(R"([null, null, null, "draft", true, false, "Gold"])");
  ASSERT_TRUE(full) << full.error().message;
  EXPECT_EQ(full->status, CatalogStatus::Draft);
  EXPECT_EQ(full->rigged, true);
  EXPECT_EQ(full->animated, false);
  EXPECT_EQ(full->tag, "Gold");
  auto eight = tree(R"([null, null, null, null, null, null, null, null])");
  ASSERT_FALSE(eight);
  EXPECT_NE(eight.error().message.find("invalid length 8"), std::string::npos) << eight.error().message;
}

}  // namespace
}  // namespace zelvador::asset3d
