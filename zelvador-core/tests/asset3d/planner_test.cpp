// The build planner against its tables: shapes, materials, skeletons, clips,
// the replay of stored edits, and the operation check.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asset3d/asset3d.hpp"
#include "codec/codec.hpp"
#include "support/asset3d_sessions.hpp"

namespace zelvador::asset3d {
namespace {

// Writes an operation the way it is stored, with "op" first and the other keys in alphabetical
// order, so a test can compare a whole operation as one text.
std::string js(const BlenderOp& op) { return codec::write_json(op); }

// Keeps the order of the operations, which matters because an object has to be created before
// another operation refers to it.
std::vector<std::string> names_of(const std::vector<BlenderOp>& ops) {
  std::vector<std::string> out;
  for (const auto& o : ops) out.push_back(o.op);
  return out;
}

std::vector<std::string> part_ids(const std::vector<AssetPart>& parts) {
  std::vector<std::string> out;
  for (const auto& p : parts) out.push_back(p.qv_object_id);
  return out;
}

// Returns a reference into the caller's vector, which must outlive its use. A missing operation
// throws, and gtest reports that as a failure of the running test; operations without an id are
// passed over.
const BlenderOp& first_op(const std::vector<BlenderOp>& ops, std::string_view name, std::string_view id) {
  for (const auto& o : ops)
    if (o.op == name && o.params.contains("id") && o.params.at("id") == id) return o;
  throw std::runtime_error("no " + std::string(name) + " of " + std::string(id));
}

// Sets only what the shape tests vary. Style and budget keep their defaults unless a case sets
// them.
AssetSpec spec_of(AssetType type, std::string name, std::vector<std::string> features = {}) {
  AssetSpec s;
  s.name = std::move(name);
  s.asset_type = type;
  s.visual_features = std::move(features);
  s.export_format = "glb";
  return s;
}

// Each call gives a fresh session, so planning, which changes the part graph, does not carry over
// between tests.
Asset3dSession dragon_session() { return test::stored_dragon_session("p1"); }

TEST(ShapePlanner, ADragonSessionPlansItsWingedRigAndClipsOnTheFirstJob) {
  Asset3dSession session = dragon_session();
  // The result is a variant of a validated plan or a list of errors. The call also fills the part
  // graph of the session it is given, so the session cannot be const.
  auto result = plan_operations(session);
  ASSERT_TRUE(std::holds_alternative<ValidatedPlan>(result));
  const auto& ops = std::get<ValidatedPlan>(result).operations;
  // The scene and both materials come first, then each part with its primitive, placement,
  // modifiers and material. The armature, its binding and the three clips follow, since they refer
  // to what was built before them.
  EXPECT_EQ(names_of(ops),
            (std::vector<std::string>{
                "create_scene",     "create_material",  "create_material",  "create_primitive", "transform",
                "add_modifier",     "assign_material",  "create_primitive", "assign_material",  "create_primitive",
                "transform",        "assign_material",  "create_primitive", "add_modifier",     "assign_material",
                "create_primitive", "add_modifier",     "assign_material",  "create_primitive", "transform",
                "add_modifier",     "add_modifier",     "assign_material",  "create_primitive", "transform",
                "assign_material",  "create_armature",  "bind_rig",         "create_animation", "create_animation",
                "create_animation"}));
  EXPECT_EQ(part_ids(session.part_graph.parts),
            (std::vector<std::string>{"body", "head", "jaw", "leg_front_left", "leg_back_left", "wing_left", "tail",
                                      "rig"}));
  EXPECT_EQ(js(first_op(ops, "create_primitive", "head")),
            R"({"op":"create_primitive","id":"head","location":[0.0,-0.95,1.15],"primitive":"ico_sphere","size":0.75})");
  // The jaw is 0.7 of the head: 0.75 times 0.7 in double arithmetic prints as 0.5249999999999999,
  // not 0.525.
  EXPECT_EQ(js(first_op(ops, "create_primitive", "jaw")),
            R"({"op":"create_primitive","id":"jaw","location":[0.0,-1.25,0.95],"primitive":"cube","size":0.5249999999999999})");
  // Only the left leg is modelled; the mirror modifier, taken about the body along x, supplies the
  // right one. This is why the part list names left limbs only.
  EXPECT_EQ(js(first_op(ops, "add_modifier", "leg_front_left")),
            R"({"op":"add_modifier","id":"leg_front_left","mirror_object":"body","modifier":"mirror","x":true})");
  EXPECT_EQ(js(first_op(ops, "add_modifier", "body")),
            R"({"op":"add_modifier","id":"body","modifier":"bevel","segments":1,"width":0.06})");
  // The body type comes from this plan's parts, so the first job gets wings.
  const auto& rig = first_op(ops, "create_armature", "rig");
  // Two bones more than the plain quadruped's ten.
  EXPECT_EQ(rig.params.at("bones").size(), 12u);
  // Bone positions are floats widened to double in the JSON, so 0.4 appears as 0.4000000059604645.
  EXPECT_EQ(rig.params.at("bones")[11].dump(),
            R"({"head":[0.4000000059604645,0.0,0.6000000238418579],"name":"wing_r","parent":"spine","tail":[1.0,0.10000000149011612,0.699999988079071]})");
  EXPECT_EQ(std::get<ValidatedPlan>(result).animation_names, (std::vector<std::string>{"idle", "walk", "attack"}));
  const auto& wing = session.part_graph.parts[5];
  // The partner is recorded although the graph has no wing_right part; the mirrored half has no
  // entry of its own.
  EXPECT_EQ(wing.symmetry_partner, "wing_right");
  EXPECT_EQ(wing.parameters[0].value, 0.95f);
  // The rig closes the part list. It hangs on the root bone and has no material, which is why
  // colour edits leave it out.
  EXPECT_EQ(session.part_graph.parts.back().rig_bone, "root");
  EXPECT_FALSE(session.part_graph.parts.back().material_ref);
}

TEST(ShapePlanner, AssetTypesAndWordsChooseTheParts) {
  struct Case {
    const char* label;
    AssetSpec spec;
    std::vector<std::string> parts;
    double head;  // 0: no head
    // The primitive expected for the head or, where there is no head, for the cap. It is empty for
    // the sword, which has neither.
    std::string sphere;
  };
  // Takes the spec by value and returns the changed copy, so it can wrap spec_of inside the table.
  auto styled = [](AssetSpec s, std::string style, Budget budget) {
    s.style = std::move(style);
    s.poly_budget = budget;
    return s;
  };
  // The type goes before the words: a creature with dragon in its name or features gets wings,
  // while a character called Dragon knight gets neither wings nor tail. The wolf keeps its tail
  // but has no wings. A low-poly style or a low budget turns the uv_sphere into an ico_sphere, and
  // "cute" in the name raises the head from 0.75 to 0.9.
  const Case cases[] = {
      {"ember", spec_of(AssetType::Creature, "Ember", {"dragon wings"}),
       {"body", "head", "jaw", "leg_front_left", "leg_back_left", "wing_left", "tail"}, 0.75, "uv_sphere"},
      {"baby dragon", spec_of(AssetType::Creature, "Baby Dragon"),
       {"body", "head", "jaw", "leg_front_left", "leg_back_left", "wing_left", "tail"}, 0.75, "uv_sphere"},
      {"wolf", spec_of(AssetType::Creature, "Wolf"), {"body", "head", "jaw", "leg_front_left", "leg_back_left", "tail"},
       0.75, "uv_sphere"},
      {"character dragon", spec_of(AssetType::Character, "Dragon knight"),
       {"body", "head", "jaw", "leg_front_left", "leg_back_left"}, 0.75, "uv_sphere"},
      {"Big eyes", spec_of(AssetType::Character, "Fox", {"Big eyes"}),
       {"body", "head", "jaw", "leg_front_left", "leg_back_left"}, 0.75, "uv_sphere"},
      {"cute fox", spec_of(AssetType::Character, "Cute Fox"), {"body", "head", "jaw", "leg_front_left", "leg_back_left"},
       0.9, "uv_sphere"},
      {"large", styled(spec_of(AssetType::Character, "Fox", {"large ears"}), "Low Poly toon", Budget::Medium),
       {"body", "head", "jaw", "leg_front_left", "leg_back_left"}, 0.9, "ico_sphere"},
      {"sword", spec_of(AssetType::Weapon, "Sword"), {"body", "blade"}, 0, ""},
      {"prop", styled(spec_of(AssetType::Prop, "Crate"), "smooth", Budget::High), {"body", "cap"}, 0, "uv_sphere"},
      {"generic low", styled(spec_of(AssetType::Generic, "Thing"), "", Budget::Low), {"body", "cap"}, 0, "ico_sphere"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // No skeleton and no clips are passed, so the plan has to end with the last part's material.
    const auto plan = plan_shape(c.spec, std::nullopt, {});
    EXPECT_EQ(part_ids(plan.parts), c.parts);
    EXPECT_EQ(names_of(plan.operations).back(), "assign_material");
    if (c.head > 0) {
      const auto& head = first_op(plan.operations, "create_primitive", "head");
      EXPECT_EQ(head.params.at("size"), c.head);
      EXPECT_EQ(head.params.at("primitive"), c.sphere);
      // Computed with the same double expression as the planner's ratio, so exact equality holds
      // for both head sizes.
      EXPECT_EQ(first_op(plan.operations, "create_primitive", "jaw").params.at("size"), c.head * 0.7);
    } else if (c.sphere.size()) {
      EXPECT_EQ(first_op(plan.operations, "create_primitive", "cap").params.at("primitive"), c.sphere);
      // The bevel follows the same low-poly choice as the sphere: one segment with an ico_sphere,
      // otherwise two.
      EXPECT_EQ(first_op(plan.operations, "add_modifier", "body").params.at("segments"),
                c.sphere == "ico_sphere" ? 1 : 2);
    }
  }
  // The words "short wings" lower the wing size from 0.95 to 0.6, both in the operation and in the
  // part's recorded parameter.
  auto short_wings = plan_shape(spec_of(AssetType::Creature, "Ember", {"dragon wings", "short wings"}), std::nullopt, {});
  EXPECT_EQ(first_op(short_wings.operations, "create_primitive", "wing_left").params.at("size"), 0.6);
  EXPECT_EQ(short_wings.parts[5].parameters[0].value, 0.6f);
  const auto sword = plan_shape(spec_of(AssetType::Weapon, "Sword"), std::nullopt, {});
  EXPECT_EQ(first_op(sword.operations, "assign_material", "blade").params.at("material"), "mat_accent");
  EXPECT_EQ(sword.parts[1].material_ref, "mat_body");
}

TEST(ShapePlanner, ARigWithoutClipsAndNoRigWhenNoneIsAsked) {
  // A skeleton with an empty clip list still gets its armature and binding; only the animations
  // are left out.
  auto rigged = plan_shape(spec_of(AssetType::Prop, "Crate"), skeleton_for(BodyType::Static), {});
  EXPECT_EQ(names_of(rigged.operations).back(), "bind_rig");
  EXPECT_EQ(part_ids(rigged.parts).back(), "rig");
  Asset3dSession s = dragon_session();
  // Clips need an armature, so turning the rig off also drops the clips the session asks for, and
  // the graph ends at the tail.
  s.spec.rig_required = false;
  auto plan = std::get<ValidatedPlan>(plan_operations(s));
  EXPECT_TRUE(plan.armature_ids.empty());
  EXPECT_TRUE(plan.animation_names.empty());
  EXPECT_EQ(part_ids(s.part_graph.parts).back(), "tail");
}

TEST(Materials, SurfacesColoursAndTheirOperations) {
  struct Case {
    const char* surface;
    MaterialClass cls;
  };
  // Case does not matter, and when several materials are named one of them wins by a fixed order:
  // "lava rock" and "stone with ice crystals" are both Stone. An empty or unknown surface becomes
  // Toon.
  const Case classes[] = {{"stone with ice crystals", MaterialClass::Stone}, {"glowing gems", MaterialClass::Crystal},
                          {"a nice coat", MaterialClass::Ice},             {"furniture wood", MaterialClass::Wood},
                          {"", MaterialClass::Toon},                       {"shiny", MaterialClass::Toon},
                          {"lava rock", MaterialClass::Stone},             {"MAGMA", MaterialClass::Lava}};
  for (const auto& c : classes) EXPECT_EQ(material_class_for(c.surface), c.cls) << c.surface;

  AssetSpec s;
  // A hash sign without six hex digits after it is no colour, so the search moves on and finds the
  // one in the constraints.
  s.visual_features = {"Color #zz0000"};
  s.constraints = {"use #1A2B3C"};
  EXPECT_EQ(first_hex_color(s, "#8B7BFF"), "#1A2B3C");
  s = {};
  // The style is not searched: it holds a full six-digit colour, and the fallback is still
  // returned.
  s.style = "teal #0fa and #00FFAA";
  EXPECT_EQ(first_hex_color(s, "#F2B138"), "#F2B138");
  s.visual_features = {"#abcdef"};
  // The colour comes back in the case it was written in.
  EXPECT_EQ(first_hex_color(s, "#F2B138"), "#abcdef");

  s = {};
  s.surface = "Knitted Fabric";
  // The first entry is the body's material and the second the accent's. Both use the textile class
  // here, but the accent has its own colour, a plain pattern and a pattern scale of 1.
  auto [body, accent] = asset_materials(s);
  EXPECT_EQ(js(create_material_operation(body)),
            R"({"op":"create_material","base_color":"#8B7BFF","id":"mat_body","metallic":0.0,"name":"Sock textile","pattern":"woven fiber, subtle stripe","pattern_scale":6.0,"roughness":0.949999988079071,"surface":"sock textile"})");
  EXPECT_EQ(js(create_material_operation(accent)),
            R"({"op":"create_material","base_color":"#F2B138","id":"mat_accent","metallic":0.0,"name":"Accent","pattern":"woven","pattern_scale":1.0,"roughness":0.949999988079071,"surface":"sock textile"})");
  s.surface = "Wool sock with metal studs";
  // For a sock surface the accent stays textile even when the text also names metal.
  EXPECT_EQ(asset_materials(s)[1].material_class, MaterialClass::SockTextile);
  // Ice writes an alpha of 0.8; the other materials spelled out here have no alpha key at all.
  EXPECT_EQ(js(create_material_operation(material_preset("m", "M", MaterialClass::Ice, "#FFFFFF"))),
            R"({"op":"create_material","alpha":0.800000011920929,"base_color":"#FFFFFF","id":"m","metallic":0.0,"name":"M","pattern":"frosted","pattern_scale":1.0,"roughness":0.20000000298023224,"surface":"ice"})");
  EXPECT_EQ(js(create_material_operation(material_preset("m", "M", MaterialClass::Metal, "#FFFFFF"))),
            R"({"op":"create_material","base_color":"#FFFFFF","id":"m","metallic":0.8999999761581421,"name":"M","pattern":"brushed","pattern_scale":1.0,"roughness":0.3499999940395355,"surface":"metal"})");
  // Only materials that glow write emission keys. For stone the key is absent, not zero.
  for (auto cls : {MaterialClass::Crystal, MaterialClass::Lava, MaterialClass::Magic}) {
    const auto op = create_material_operation(material_preset("m", "M", cls, "#FFFFFF"));
    EXPECT_TRUE(op.params.contains("emission"));
    EXPECT_EQ(op.params.at("emission_strength"), 1.2);
  }
  EXPECT_FALSE(create_material_operation(material_preset("m", "M", MaterialClass::Stone, "#FFFFFF"))
                   .params.contains("emission"));
}

// Fills in the id and the semantic type and leaves the rest at its defaults, so each case shows
// which of the two texts decided the body type.
std::vector<AssetPart> parts_with(std::vector<std::pair<std::string, std::string>> ids) {
  std::vector<AssetPart> out;
  for (auto& [id, type] : ids) {
    AssetPart p;
    p.qv_object_id = id;
    p.semantic_type = type;
    out.push_back(std::move(p));
  }
  return out;
}

TEST(Skeletons, BodyTypesComeFromTheAssetTypeAndItsParts) {
  struct Case {
    AssetType type;
    std::vector<std::pair<std::string, std::string>> parts;
    BodyType body;
  };
  // Character is a biped whatever its parts, and weapons and rigs are static. For a creature the
  // parts decide: four legs make a quadruped and three do not, and a tail without a leg makes a
  // serpent. A capital letter is accepted in the semantic type but not in the id, so "Wing" as a
  // type gives a winged quadruped while the id "Wing_Left" gives a biped.
  const Case cases[] = {
      {AssetType::Character, {{"wing_left", "wing"}}, BodyType::Biped},
      {AssetType::Creature, {}, BodyType::Biped},
      {AssetType::Creature, {{"leg_fl", ""}, {"leg_fr", ""}, {"leg_bl", ""}, {"leg_br", ""}}, BodyType::Quadruped},
      {AssetType::Creature, {{"leg_a", ""}, {"leg_b", ""}, {"leg_c", ""}}, BodyType::Biped},
      {AssetType::Creature, {{"tail_tip", ""}}, BodyType::Serpent},
      {AssetType::Creature, {{"tail_tip", ""}, {"hind_leg", ""}}, BodyType::Biped},
      {AssetType::Creature, {{"Wing_Left", ""}}, BodyType::Biped},
      {AssetType::Creature, {{"x", "Wing"}}, BodyType::WingedQuadruped},
      {AssetType::Creature, {{"x", "Quadruped body"}}, BodyType::Quadruped},
      {AssetType::Rig, {}, BodyType::Static},
      {AssetType::Weapon, {{"wing", ""}}, BodyType::Static},
  };
  for (const auto& c : cases) EXPECT_EQ(body_type_for(c.type, parts_with(c.parts)), c.body);
  // These rules hold for each body type: there is at least one bone, the first is a root without a
  // parent, and left bones have right twins.
  for (auto body : {BodyType::Biped, BodyType::Quadruped, BodyType::WingedQuadruped, BodyType::Serpent,
                    BodyType::Static}) {
    const Skeleton s = skeleton_for(body);
    ASSERT_FALSE(s.bones.empty());
    EXPECT_EQ(s.bones[0].name, "root");
    EXPECT_FALSE(s.bones[0].parent);
    for (const auto& b : s.bones) {
      if (!b.name.ends_with("_l")) continue;
      // Replaces the last two letters, so leg_front_l looks for leg_front_r.
      const auto twin = std::ranges::find(s.bones, b.name.substr(0, b.name.size() - 2) + "_r", &SkeletonBone::name);
      ASSERT_NE(twin, s.bones.end()) << b.name;
      // Only x is compared, with its sign turned; left and right are mirrored across the plane
      // where x is 0.
      EXPECT_EQ(twin->head[0], -b.head[0]);
      EXPECT_EQ(twin->tail[0], -b.tail[0]);
    }
  }
  EXPECT_EQ(skeleton_for(BodyType::Quadruped).bones.size(), 10u);
  EXPECT_EQ(skeleton_for(BodyType::Serpent).bones.size(), 5u);
}

TEST(AnimationClips, KindsStylesAndTimings) {
  EXPECT_EQ(animation_kind_for("Walk cycle"), AnimationKind::Walk);
  // When a name holds two known words one of them wins, here walk over run. A name with none, such
  // as Wave, becomes an idle clip.
  EXPECT_EQ(animation_kind_for("walk then run"), AnimationKind::Walk);
  EXPECT_EQ(animation_kind_for("Wave"), AnimationKind::Idle);
  EXPECT_EQ(animation_kind_for("Big ROAR"), AnimationKind::Roar);
  // Heavy wins over cute when both are named, and case is ignored.
  EXPECT_EQ(motion_style_for("cute but HEAVY"), MotionStyle::Heavy);
  EXPECT_EQ(motion_style_for("Cartoon"), MotionStyle::Cartoon);
  EXPECT_EQ(motion_style_for("a monster"), MotionStyle::Monster);

  struct Case {
    const char* name;
    MotionStyle style;
    float duration;
    // The frame of each key, worked out from the duration at 24 frames a second.
    std::vector<std::uint32_t> frames;
  };
  // Fractions of a frame are dropped. An agile walk lasts 1 / 1.3 = 0.769 seconds, which is 18.46
  // frames, so it ends on 18 with its middle key on 9. An agile attack lasts 0.4615 seconds and
  // ends on frame 11. The agile style leaves the jump at 0.8 seconds, which is 19.2 frames and
  // ends on 19.
  const Case cases[] = {
      {"idle", MotionStyle::Heavy, 2.5f, {1, 30, 60}},
      {"walk", MotionStyle::Agile, 1.0f / 1.3f, {1, 9, 18}},
      {"run", MotionStyle::Cute, 0.6f, {1, 7, 14}},
      {"attack", MotionStyle::Agile, 0.6f / 1.3f, {1, 2, 5, 11}},
      {"death", MotionStyle::Heavy, 0.8f, {1, 19}},
      {"jump", MotionStyle::Agile, 0.8f, {1, 19}},
  };
  const Skeleton quad = skeleton_for(BodyType::Quadruped);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = plan_animation(c.name, quad, c.style);
    // Compared exactly, so the table writes its durations as float expressions; a double 1 / 1.3
    // would not match.
    EXPECT_EQ(plan.duration, c.duration);
    std::vector<std::uint32_t> frames;
    for (const auto& k : plan.keys) frames.push_back(k.frame);
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(plan.fps, 24u);
  }
  const auto walk = plan_animation("walk", quad, MotionStyle::Monster);
  // Checked before the poses are indexed below.
  ASSERT_EQ(walk.keys[1].poses.size(), 3u);
  EXPECT_EQ(walk.keys[1].poses[1].bone, "leg_front_l");
  EXPECT_EQ(walk.keys[1].poses[2].bone, "leg_front_r");
  // The monster style multiplies angles by 1.3, so 25 degrees becomes 32.5, and the right front
  // leg swings the negative way.
  EXPECT_EQ(walk.keys[1].poses[2].rotation[0], -25 * 1.3f);
  // The serpent has no legs, so those poses are left out, and the body pose goes to spine1, its
  // own spine bone.
  const auto serpent = plan_animation("walk", skeleton_for(BodyType::Serpent), MotionStyle::Monster);
  ASSERT_EQ(serpent.keys[1].poses.size(), 1u);
  EXPECT_EQ(serpent.keys[1].poses[0].bone, "spine1");
  // Flying moves only wings. On a skeleton without them the operation still carries its keyframes
  // field, as an empty list.
  EXPECT_TRUE(animation_operation(plan_animation("fly", quad, MotionStyle::Monster), "rig")
                  .params.at("keyframes")
                  .empty());
  const auto fly = plan_animation("fly", skeleton_for(BodyType::WingedQuadruped), MotionStyle::Monster);
  // Wing angles sit on the second axis and scale with the style too: -20, -35 and 20 become -26,
  // -45.5 and 26.
  EXPECT_EQ(fly.keys[0].poses[0].rotation[1], -20 * 1.3f);
  EXPECT_EQ(fly.keys[1].poses[1].rotation[1], -35 * 1.3f);
  EXPECT_EQ(fly.keys[2].poses[1].rotation[1], 20 * 1.3f);
  const auto idle = plan_animation("idle", skeleton_for(BodyType::Static), MotionStyle::Monster);
  // On the static skeleton both idle poses fall back to root, where the biped below uses spine and
  // head.
  EXPECT_EQ(idle.keys[1].poses[0].bone, "root");
  EXPECT_EQ(idle.keys[1].poses[1].bone, "root");
  // The operation flattens the keys into one list with an entry for each pose. The first key has
  // one pose and the other two have two each, which makes five entries on frames 1, 30 and 60.
  EXPECT_EQ(js(animation_operation(plan_animation("idle", skeleton_for(BodyType::Biped), MotionStyle::Float), "rig")),
            R"({"op":"create_animation","armature":"rig","duration":2.5,"fps":24,"keyframes":[)"
            R"({"bone":"spine","frame":1,"rotation":[0.0,0.0,0.0]},)"
            R"({"bone":"spine","frame":30,"rotation":[2.0999999046325684,0.0,0.0]},)"
            R"({"bone":"head","frame":30,"rotation":[1.399999976158142,0.0,0.0]},)"
            R"({"bone":"spine","frame":60,"rotation":[0.0,0.0,0.0]},{"bone":"head","frame":60,"rotation":[0.0,0.0,0.0]}],)"
            R"("name":"idle"})");
}

// Builds a stored edit. The note is the same for all of them, as the expected operations do not
// contain it.
Modification mod(ModificationClass cls, std::vector<std::string> targets, std::optional<float> value = std::nullopt,
                 std::optional<std::string> text = std::nullopt) {
  return Modification{cls, std::move(targets), value, std::move(text), "note"};
}

TEST(StoredEdits, EachEditReplaysAsItsOperations) {
  Asset3dSession session = dragon_session();
  (void)plan_operations(session);
  // Refers into the session, so the session has to stay alive and must not be planned again while
  // the cases run.
  const auto& parts = session.part_graph.parts;
  struct Case {
    const char* label;
    Modification m;
    std::vector<std::string> ops;
  };
  // Scaling defaults to 0.8 on three axes, while a proportion change keeps z at 1. Targets that
  // are not in the graph are skipped. A colour edit creates its material first, even with no
  // targets, and then assigns it to each target left. An added part is a cone called extra,
  // whatever the target, and extra detail goes to the first target only. Removing gives no
  // operation here, because the planner leaves the part out instead.
  const Case cases[] = {
      {"scale default", mod(ModificationClass::ScalePart, {"body", "head"}),
       {R"({"op":"transform","id":"body","scale":[0.800000011920929,0.800000011920929,0.800000011920929]})",
        R"({"op":"transform","id":"head","scale":[0.800000011920929,0.800000011920929,0.800000011920929]})"}},
      {"proportion", mod(ModificationClass::ChangeProportion, {"tail"}, 1.5f),
       {R"({"op":"transform","id":"tail","scale":[1.5,1.5,1.0]})"}},
      {"scale no targets", mod(ModificationClass::ScalePart, {}), {}},
      {"missing target skipped", mod(ModificationClass::ScalePart, {"wing_right", "tail"}, 1.2f),
       {R"({"op":"transform","id":"tail","scale":[1.2000000476837158,1.2000000476837158,1.2000000476837158]})"}},
      {"colour", mod(ModificationClass::ChangeColor, {"body", "horn"}, std::nullopt, "#4C8DFF"),
       {R"({"op":"create_material","base_color":"#4C8DFF","id":"mat_refined","name":"Refined","roughness":0.7})",
        R"({"op":"assign_material","id":"body","material":"mat_refined"})"}},
      // Stored before colour edits left the rig out: the rig is passed over.
      {"colour on the rig", mod(ModificationClass::ChangeColor, {"rig", "tail"}, std::nullopt, "#4C8DFF"),
       {R"({"op":"create_material","base_color":"#4C8DFF","id":"mat_refined","name":"Refined","roughness":0.7})",
        R"({"op":"assign_material","id":"tail","material":"mat_refined"})"}},
      {"colour default", mod(ModificationClass::ChangeSurfaceStyle, {}),
       {R"({"op":"create_material","base_color":"#E5484D","id":"mat_refined","name":"Refined","roughness":0.7})"}},
      {"add part", mod(ModificationClass::AddPart, {"head"}),
       {R"({"op":"create_primitive","id":"extra","location":[0.0,-0.9,1.5],"primitive":"cone","size":0.3})"}},
      {"detail", mod(ModificationClass::IncreaseDetail, {"head", "body"}),
       {R"({"op":"add_modifier","id":"head","levels":1,"modifier":"subsurf"})"}},
      {"mirror", mod(ModificationClass::MirrorPart, {"tail"}),
       {R"({"op":"add_modifier","id":"tail","modifier":"mirror","x":true})"}},
      {"remove", mod(ModificationClass::RemovePart, {"tail"}), {}},
      {"move", mod(ModificationClass::MovePart, {"tail"}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // New counters for each case, so the ids start again at extra and mat_refined instead of going
    // on from the case before.
    ReplayCounters counters;
    std::vector<std::string> got;
    for (const auto& o : modification_operations(c.m, parts, counters)) got.push_back(js(o));
    EXPECT_EQ(got, c.ops);
  }
  ReplayCounters counters;
  // Without targets, simplifying applies to all parts but the rig, whereas scaling without targets
  // does nothing.
  const auto simplify = modification_operations(mod(ModificationClass::SimplifyGeometry, {}, 0.3f), parts, counters);
  ASSERT_EQ(simplify.size(), 7u);  // every part but the rig
  EXPECT_EQ(js(simplify[0]), R"({"op":"optimize","decimate":0.30000001192092896,"id":"body"})");
}

TEST(StoredEdits, RepeatedAddsAndColoursGetTheirOwnIdsAndTheWholePlanStaysValid) {
  Asset3dSession session = dragon_session();
  // Adds and colours are numbered separately: the first of each has the plain id and the second
  // ends in _2. The last edit names extra_9, which does not exist, and must give no operation.
  session.semantic_modifications = {mod(ModificationClass::AddPart, {}), mod(ModificationClass::ChangeColor, {"body"}),
                                    mod(ModificationClass::AddPart, {}),
                                    mod(ModificationClass::ChangeColor, {"head"}, std::nullopt, "#F2B138"),
                                    mod(ModificationClass::ScalePart, {"extra_9"})};
  auto result = plan_operations(session);
  ASSERT_TRUE(std::holds_alternative<ValidatedPlan>(result));
  const auto& ops = std::get<ValidatedPlan>(result).operations;
  std::vector<std::string> tail;
  // Stored edits are replayed after the built plan. Two adds give one operation each and two
  // colours give two each, so the last six are exactly these; an operation from the skipped scale
  // would shift the window.
  for (auto it = ops.end() - 6; it != ops.end(); ++it) tail.push_back(js(*it));
  EXPECT_EQ(tail, (std::vector<std::string>{
                      R"({"op":"create_primitive","id":"extra","location":[0.0,-0.9,1.5],"primitive":"cone","size":0.3})",
                      R"({"op":"create_material","base_color":"#E5484D","id":"mat_refined","name":"Refined","roughness":0.7})",
                      R"({"op":"assign_material","id":"body","material":"mat_refined"})",
                      R"({"op":"create_primitive","id":"extra_2","location":[0.0,-0.9,1.5],"primitive":"cone","size":0.3})",
                      R"({"op":"create_material","base_color":"#F2B138","id":"mat_refined_2","name":"Refined","roughness":0.7})",
                      R"({"op":"assign_material","id":"head","material":"mat_refined_2"})"}));
}

// A removed part is neither built nor listed, whenever the other edits of it
// came; the body, which the other parts hang on, stays.
TEST(StoredEdits, ARemovedPartLeavesThePlanAndTheGraph) {
  Asset3dSession session = dragon_session();
  // The removed wing is also scaled before its removal and recoloured after it, so the order of
  // the edits must not bring it back.
  session.semantic_modifications = {mod(ModificationClass::ScalePart, {"wing_left"}, 1.5f),
                                    mod(ModificationClass::RemovePart, {"wing_left", "body"}),
                                    mod(ModificationClass::ChangeColor, {"wing_left", "tail"}, std::nullopt, "#F2B138")};
  auto result = plan_operations(session);
  ASSERT_TRUE(std::holds_alternative<ValidatedPlan>(result));
  const auto& plan = std::get<ValidatedPlan>(result);
  // The quotes are part of the search, so it finds wing_left as a whole value in any field and
  // does not stop at bone names such as wing_l.
  for (const auto& o : plan.operations) EXPECT_FALSE(js(o).contains(R"("wing_left")")) << js(o);
  EXPECT_EQ(std::ranges::count(plan.object_ids, "wing_left"), 0);
  // The body was named in the same removal and must still be there once.
  EXPECT_EQ(std::ranges::count(plan.object_ids, "body"), 1);
  EXPECT_EQ(part_ids(session.part_graph.parts),
            (std::vector<std::string>{"body", "head", "jaw", "leg_front_left", "leg_back_left", "tail", "rig"}));
  // The colour still reaches the tail.
  EXPECT_EQ(js(plan.operations.back()), R"({"op":"assign_material","id":"tail","material":"mat_refined"})");
}

// Copies the members of a JSON object into the operation's parameters unchecked, so a case can
// hold wrong types and missing fields. With empty braces the operation has no parameters.
BlenderOp op(std::string name, nlohmann::json fields) {
  BlenderOp o;
  o.op = std::move(name);
  for (auto& [k, v] : fields.items()) o.params[k] = v;
  return o;
}

TEST(OperationCheck, EveryFaultIsReportedInOrder) {
  const auto cube = op("create_primitive", {{"id", "body"}, {"primitive", "cube"}});
  // Holds both a piece that reads as an instruction and a double dot, so one text gives two
  // errors. The instruction message quotes its first 40 characters and the path message its first
  // 60.
  const std::string long_text = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaos.bbbbbbbbbbbbbbbbbbbbbbbbbbbbbb..cccccccccccccccccc";
  struct Case {
    const char* label;
    std::vector<BlenderOp> ops;
    // The messages in the order they are reported; an empty list means the plan is accepted.
    std::vector<std::string> errors;
  };
  // The check walks the operations in order and keeps the ids created so far, so a transform
  // before its primitive refers to an unknown object. Limits are inclusive: 1000 passes and 1000.5
  // does not, and an id may have 40 characters but not 41. A field of the wrong type counts as
  // missing. An unsupported primitive still registers its id, so the transform after it adds no
  // second error. Material ids are kept apart from object ids, so both may be called body.
  const Case cases[] = {
      {"empty", {}, {}},
      {"capital name", {op("Transform", {{"id", 3}})}, {"operation 'Transform' is not allowed"}},
      {"second name", {cube, op("assign_material_id", {})}, {"operation 'assign_material_id' is not allowed"}},
      {"instruction", {op("create_primitive", {{"id", "a"}, {"primitive", "cube"}, {"name", "Import OS tools"}})},
       {"'Import OS tools' looks like a shell/Python instruction and was rejected"}},
      {"important", {op("create_primitive", {{"id", "a"}, {"primitive", "cube"}, {"name", "important"}})}, {}},
      {"double underscore id", {op("create_primitive", {{"id", "leg__left"}, {"primitive", "cube"}})},
       {"'leg__left' looks like a shell/Python instruction and was rejected"}},
      {"paths",
       {op("create_scene", {{"a", "1..2"}, {"b", "/etc"}, {"c", "C:\\x"}, {"d", "http://x"}, {"e", "a/b"}})},
       {"path '1..2' escapes the asset workspace", "path '/etc' escapes the asset workspace",
        "path 'C:\\x' escapes the asset workspace", "path 'http://x' escapes the asset workspace"}},
      {"both", {op("create_scene", {{"units", long_text}})},
       {"'" + long_text.substr(0, 40) + "' looks like a shell/Python instruction and was rejected",
        "path '" + long_text.substr(0, 60) + "' escapes the asset workspace"}},
      {"nested texts not read",
       {op("create_armature", {{"id", "rig"}, {"bones", {{{"name", "__import__"}}}}}),
        op("join", {{"into", "rig"}, {"ids", {"os.system", 4}}})},
       {"operation references unknown object 'os.system'"}},
      {"bounds",
       {cube, op("transform", {{"id", "body"}, {"location", {0, 0, 1000}}, {"scale", 5000}}),
        op("transform", {{"id", "body"}, {"location", {0, 0, 1000.5}}, {"rotation", {"x", 2000}}}),
        op("transform", {{"id", "body"}, {"location", {"a", "b"}}})},
       {"value out of bounds: transform.location", "value out of bounds: transform.rotation"}},
      {"order", {op("transform", {{"id", "body"}}), cube}, {"operation references unknown object 'body'"}},
      {"duplicates", {cube, op("create_primitive", {{"id", "body"}, {"primitive", "cube"}}),
                      op("create_armature", {{"id", "body"}}), op("set_object_id", {{"id", "body"}, {"new_id", "body"}})},
       {"object id 'body' is created twice"}},
      {"id formats",
       {op("create_primitive", {{"id", std::string(40, 'a')}, {"primitive", "cube"}}),
        op("create_primitive", {{"id", std::string(41, 'b')}, {"primitive", "cube"}}),
        op("create_primitive", {{"id", ""}, {"primitive", "cube"}}),
        op("create_primitive", {{"id", "caf\xc3\xa9"}, {"primitive", "cube"}})},
       {"invalid object id '" + std::string(41, 'b') + "'", "invalid object id ''", "invalid object id 'caf\xc3\xa9'"}},
      {"missing fields", {cube, op("parent", {{"parent", "body"}}), op("parent", {{"child", 3}, {"parent", "body"}})},
       {"missing field 'child'", "missing field 'child'"}},
      {"materials", {cube, op("create_material", {{"id", "body"}}), op("assign_material", {{"id", "body"}, {"material", "body"}}),
                     op("assign_material", {{"id", "body"}, {"material", "gold"}})},
       {"operation references unknown object 'gold'"}},
      {"armatures", {cube, op("bind_rig", {{"armature", "body"}, {"mesh", "body"}})},
       {"operation references unknown object 'body'"}},
      {"kinds", {cube, op("add_modifier", {{"id", "body"}, {"modifier", "wave"}}),
                 op("create_primitive", {{"id", "p"}, {"primitive", "pyramid"}}), op("transform", {{"id", "p"}})},
       {"unsupported: modifier 'wave'", "unsupported: primitive 'pyramid'"}},
      {"mirror about an unknown object", {cube, op("add_modifier", {{"id", "body"}, {"modifier", "mirror"}, {"mirror_object", "torso"}})},
       {"operation references unknown object 'torso'"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto result = validate_operations(c.ops);
    std::vector<std::string> texts;
    // get_if gives null for an accepted plan, which leaves the list of texts empty.
    if (auto* errors = std::get_if<std::vector<PlanError>>(&result))
      for (const auto& e : *errors) texts.push_back(e.text());
    EXPECT_EQ(texts, c.errors);
  }
  // Exactly 400 operations are still accepted.
  std::vector<BlenderOp> many(400, op("create_scene", {}));
  EXPECT_TRUE(std::holds_alternative<ValidatedPlan>(validate_operations(many)));
  // The 401st is also wrong in itself, which shows that the check goes on after the count is
  // exceeded and reports both errors.
  many.push_back(op("transform", {{"id", "ghost"}}));
  auto errors = std::get<std::vector<PlanError>>(validate_operations(many));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].text(), "too many operations (401)");
  // The errors are joined with semicolons after a fixed opening.
  EXPECT_EQ(rejection_text(errors), "the 3D plan was rejected: too many operations (401); operation references unknown "
                                    "object 'ghost'");
}

}  // namespace
}  // namespace zelvador::asset3d
