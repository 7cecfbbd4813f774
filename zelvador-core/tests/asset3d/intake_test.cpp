// Intake's word rules without the service: names, profiles, intent, shape
// language, strategy and the stored limits of an asset description.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset3d/asset3d.hpp"

namespace zelvador::asset3d {
namespace {

using V = std::vector<std::string>;

// `asked` is what the request asks to make, as the 3D Studio reads it.
TEST(AssetIntake, NamesComeFromTheFirstNounOfWhatIsAskedElseItsWordsElseTheType) {
  // The name is built in steps. A known noun wins, with "Low-poly" in front when the request says
  // so: the sock dragon becomes "Low-poly Dragon". Without a noun the asked words are used with a
  // capital first letter, accented letters included. With nothing asked, the request itself is
  // searched for a noun before the type is used, so "a 3D model of a dragon" still gives "Dragon".
  const struct {
    const char* request;
    const char* asked;
    AssetType type;
    // Names taken from the words hold at most 40 characters and end at a word where they can. "An
    // old iron-banded oak chest with a" has 35, and "golden" would make it 42. A single longer
    // word is cut at 40.
    const char* name;
  } cases[] = {{"a low-poly sock dragon", "low-poly sock dragon", AssetType::Creature, "Low-poly Dragon"},
               {"A Low Poly scary thing", "Low Poly scary thing", AssetType::Prop, "Low-poly Car"},  // no word boundaries
               {"a sword and an axe", "sword and an axe", AssetType::Weapon, "Sword"},
               // The noun of what is made, not of what it is for or bears.
               {"a shield with a dragon emblem", "shield", AssetType::Weapon, "Shield"},
               {"a small wooden treasure chest", "wooden treasure chest", AssetType::Model, "Wooden treasure chest"},
               {"a low-poly treasure chest", "low-poly treasure chest", AssetType::Model, "Low-poly treasure chest"},
               {"un coffre au trésor, low poly", "coffre au trésor", AssetType::Model, "Coffre au trésor"},
               {"écrin", "écrin", AssetType::Model, "Écrin"},
               {"a", "an old iron-banded oak chest with a golden lock shaped like a lion", AssetType::Model,
                "An old iron-banded oak chest with a"},
               {"a", "treasurechestwithironbandsandagoldenlockthatopens", AssetType::Model,
                "Treasurechestwithironbandsandagoldenlock"},
               // Nothing asked by name: the type, after "Low-poly" when said.
               {"a 3D model", "", AssetType::Generic, "Model"},
               {"a 3D model", "", AssetType::Environment, "Environment"},
               {"a low-poly 3D model", "", AssetType::Model, "Low-poly"},
               {"a 3D model of a dragon", "", AssetType::Creature, "Dragon"}};
  for (const auto& c : cases) EXPECT_EQ(asset_name_for_request(c.request, c.asked, c.type), c.name) << c.request;
}

TEST(AssetIntake, ThePlatformWordPicksTheBudget) {
  // A mobile target stays mobile whatever the request says. A PC target follows a mobile or
  // desktop word in the request, and without one gets the cross-platform profile.
  const struct {
    TargetPlatform target;
    const char* request;
    const char* profile;
    std::uint32_t bones;
  } cases[] = {{TargetPlatform::Pc, "a dragon", "roblox_cross_platform", 24},
               {TargetPlatform::Pc, "a sword for my mobile game", "roblox_mobile", 20},
               {TargetPlatform::Pc, "a desktop-only boss", "roblox_desktop", 30},
               {TargetPlatform::Mobile, "a dragon", "roblox_mobile", 20},
               {TargetPlatform::Mobile, "a dragon for desktop players", "roblox_mobile", 20}};
  for (const auto& c : cases) {
    const auto p = profile_for_request(c.target, c.request);
    EXPECT_EQ(p.id, c.profile) << c.request;
    EXPECT_EQ(p.max_bones, c.bones) << c.request;
    EXPECT_EQ(p.notes, "Recommended limits for readable Roblox assets; not official platform hard limits.");
  }
  // The flag is the only difference between the two calls, and it lowers the triangle limit from
  // 10000 to 4000.
  EXPECT_EQ(roblox_profile_for(TargetPlatform::Pc, false).max_triangles, 10000u);
  EXPECT_EQ(roblox_profile_for(TargetPlatform::Pc, true).max_triangles, 4000u);
}

TEST(AssetIntake, ASockDragonGetsItsTextileShapesAndRole) {
  const std::string request = "a low-poly sock dragon";
  AssetSpec spec = spec_template("p1", "Low-poly Dragon", AssetType::Creature, TargetPlatform::Pc);
  // Writes the surface and features into the spec, so it has to run before the calls below that
  // read the spec along with the request.
  apply_feature_words(spec, request);
  EXPECT_EQ(spec.surface, "woven textile");
  EXPECT_EQ(spec.visual_features, (V{"sock textile appearance", "dragon"}));
  EXPECT_TRUE(spec.rig_required);
  const auto shape = shape_language_for_request(spec, request);
  EXPECT_EQ(shape.primary_forms, (V{"rounded body", "head", "short thick limbs", "wings"}));
  EXPECT_EQ(shape.secondary_forms, V{"tail"});
  EXPECT_EQ(shape.must_preserve, (V{"mouth/jaw must remain readable", "clearly made of socks"}));
  EXPECT_EQ(shape.avoid, (V{"plush-toy appearance", "dangling socks", "realism", "excessive tertiary detail"}));
  // Five titles go in, but only the first four reach the constraints; the project's art direction
  // follows them with its own prefix.
  const V titles{"m1", "m2", "m3", "m4", "m5"};
  const auto intent = intent_for_request(spec, request, "style: chunky", titles, {});
  EXPECT_EQ(intent.role, "Prop");
  EXPECT_EQ(intent.scale, "player-sized NPC");
  EXPECT_EQ(intent.surface_language,
            (V{"Sock textile", "Visible folded fabric forms", "Avoid plush-toy appearance", "Avoid realism"}));
  EXPECT_EQ(intent.constraints, (V{"m1", "m2", "m3", "m4", "Project art direction: style: chunky"}));
  EXPECT_EQ(modeling_strategy_for_request(spec, request), ModelingStrategy::Hybrid);
  EXPECT_EQ(character_profile_for_request(spec, request), AssetProfileKind::RiggedNpc);

  AssetSpec sword = spec_template("p1", "Sword", AssetType::Weapon, TargetPlatform::Mobile);
  // The request's own words decide: giant sets the scale, rope the modelling strategy and pet the
  // profile, even though the spec is a weapon.
  EXPECT_EQ(intent_for_request(sword, "a giant rope sword", "", {}, {}).scale, "large boss");
  EXPECT_EQ(modeling_strategy_for_request(sword, "a giant rope sword"), ModelingStrategy::CurveBased);
  EXPECT_EQ(character_profile_for_request(sword, "a sword for my pet"), AssetProfileKind::Pet);
  // The folders are dropped and the file name is cut to 30 characters, which here also removes the
  // extension. The backslashes must split the path on every platform.
  AssetReference ref{.source = "C:\\art\\very_long_reference_picture_name_here.png"};
  EXPECT_EQ(intent_for_request(sword, "x", "", {}, std::vector{ref}).reference_guidance,
            V{"very_long_reference_picture_na: general style"});
}

TEST(AssetIntake, ASpecKeepsItsLimits) {
  AssetSpec spec;
  // A name of blanks counts as empty and gets the default.
  spec.name = "   ";
  spec.export_format = "FBX";
  // Both limits bite here: 25 features become 20, and each 70-character text becomes 60.
  spec.visual_features = V(25, std::string(70, 'f'));
  spec.animations.resize(15);
  spec.references.resize(10);
  spec.constraints = V(30, std::string(300, 'c'));
  AssetSpec kept = normalize_spec(spec);
  EXPECT_EQ(kept.name, "Asset");
  EXPECT_EQ(kept.export_format, "fbx");
  EXPECT_EQ(kept.visual_features, V(20, std::string(60, 'f')));
  EXPECT_EQ(kept.animations.size(), 12u);
  EXPECT_EQ(kept.references.size(), 8u);
  // Constraints are limited in number, but a 300-character text stays whole.
  EXPECT_EQ(kept.constraints, V(20, std::string(300, 'c')));
  // Other formats, an empty one and a different casing all end as glb, while FBX above is kept in
  // lower case.
  for (const char* format : {"obj", "", "Glb"}) {
    spec.export_format = format;
    EXPECT_EQ(normalize_spec(spec).export_format, "glb") << format;
  }
  // The blanks are trimmed before the cut, and the cut counts characters, not bytes: the accented
  // letter takes two bytes in UTF-8, yet 59 letters still fit after it to make 60.
  spec.name = "  \u00e9" + std::string(70, 'n');
  EXPECT_EQ(normalize_spec(spec).name, "\u00e9" + std::string(59, 'n'));
}

}  // namespace
}  // namespace zelvador::asset3d
