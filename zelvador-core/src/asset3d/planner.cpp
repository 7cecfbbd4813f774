// The shape planner, the skeleton templates, the replay of stored edits and
// the plan driver that joins them.
#include "asset3d/planner.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "asset3d/keywords.hpp"
#include "text.hpp"

namespace zelvador::asset3d {

// ---- skeletons -------------------------------------------------------------------------

bool any_part_mentions(const std::vector<AssetPart>& parts, std::string_view word) {
  // The word must be lower case. Types are lower-cased for the test, while ids are compared as
  // written. An empty part list gives false.
  return std::ranges::any_of(parts, [&](const AssetPart& p) {
    return p.qv_object_id.contains(word) || to_lower(p.semantic_type).contains(word);
  });
}

// Chooses the skeleton from the type first and, for creatures, from the planned parts. Wings are
// tested before legs are counted, so a part called "wing_left" settles on WingedQuadruped at once.
// Serpent is left for a creature with a tail and no legs.
BodyType body_type_for(AssetType type, const std::vector<AssetPart>& parts) {
  if (type == AssetType::Character) return BodyType::Biped;
  if (type != AssetType::Creature) return BodyType::Static;
  if (any_part_mentions(parts, "wing")) return BodyType::WingedQuadruped;
  const auto legs = std::ranges::count_if(parts, [](const AssetPart& p) { return p.qv_object_id.contains("leg"); });
  if (legs > 3 || any_part_mentions(parts, "quadruped")) return BodyType::Quadruped;
  if (!any_part_mentions(parts, "tail")) return BodyType::Biped;
  return any_part_mentions(parts, "leg") ? BodyType::Biped : BodyType::Serpent;
}

// Each bone names its parent by text, and parents stand before their children, with the root first
// and without a parent. Keep that order when adding a bone.
Skeleton skeleton_for(BodyType body) {
  using B = SkeletonBone;
  Skeleton s;
  switch (body) {
    case BodyType::Biped:
      s.bones = {B{"root", std::nullopt, {0, 0, 0}, {0, 0, 0.3f}},      B{"spine", "root", {0, 0, 0.3f}, {0, 0, 0.9f}},
                 B{"head", "spine", {0, 0, 0.9f}, {0, 0, 1.3f}},        B{"arm_l", "spine", {-0.2f, 0, 0.85f}, {-0.6f, 0, 0.6f}},
                 B{"arm_r", "spine", {0.2f, 0, 0.85f}, {0.6f, 0, 0.6f}}, B{"leg_l", "root", {-0.15f, 0, 0.3f}, {-0.15f, 0, 0}},
                 B{"leg_r", "root", {0.15f, 0, 0.3f}, {0.15f, 0, 0}}};
      break;
    case BodyType::Quadruped:
    case BodyType::WingedQuadruped:
      // The front is at negative y, as in plan_shape, where the head sits at y = -0.95 and the
      // tail at 0.9. Left bones have negative x and right ones the same value positive.
      s.bones = {B{"root", std::nullopt, {0, 0, 0}, {0, 0, 0.2f}},
                 B{"spine", "root", {0, 0, 0.2f}, {0, -0.6f, 0.6f}},
                 B{"neck", "spine", {0, -0.6f, 0.6f}, {0, -0.9f, 0.9f}},
                 B{"head", "neck", {0, -0.9f, 0.9f}, {0, -1.2f, 1}},
                 B{"jaw", "head", {0, -1.2f, 0.95f}, {0, -1.4f, 0.9f}},
                 B{"tail", "spine", {0, 0.6f, 0.4f}, {0, 1.1f, 0.3f}},
                 B{"leg_front_l", "spine", {-0.35f, -0.4f, 0.4f}, {-0.35f, -0.4f, 0}},
                 B{"leg_front_r", "spine", {0.35f, -0.4f, 0.4f}, {0.35f, -0.4f, 0}},
                 B{"leg_back_l", "spine", {-0.35f, 0.4f, 0.4f}, {-0.35f, 0.4f, 0}},
                 B{"leg_back_r", "spine", {0.35f, 0.4f, 0.4f}, {0.35f, 0.4f, 0}}};
      // Wings are added to the shared ten bones, which makes twelve.
      if (body == BodyType::WingedQuadruped) {
        s.bones.push_back(B{"wing_l", "spine", {-0.4f, 0, 0.6f}, {-1, 0.1f, 0.7f}});
        s.bones.push_back(B{"wing_r", "spine", {0.4f, 0, 0.6f}, {1, 0.1f, 0.7f}});
      }
      break;
    case BodyType::Serpent:
      s.bones = {B{"root", std::nullopt, {0, 0, 0}, {0, 0.2f, 0.1f}}, B{"spine1", "root", {0, 0.2f, 0.1f}, {0, 0.6f, 0.15f}},
                 B{"spine2", "spine1", {0, 0.6f, 0.15f}, {0, 1, 0.15f}}, B{"head", "spine2", {0, 1, 0.15f}, {0, 1.3f, 0.2f}},
                 B{"tail", "root", {0, -0.2f, 0.1f}, {0, -0.8f, 0.05f}}};
      break;
    case BodyType::Static: s.bones = {B{"root", std::nullopt, {0, 0, 0}, {0, 0, 0.3f}}}; break;
  }
  return s;
}

// ---- shape plan -------------------------------------------------------------------------

nlohmann::json bone_values(const std::vector<SkeletonBone>& bones) {
  // Starting from an explicit array makes an empty skeleton "[]" instead of null. A bone without a
  // parent is written with a null parent, so the key is there for each bone.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& b : bones)
    out.push_back({{"name", b.name},
                   {"parent", b.parent ? nlohmann::json(*b.parent) : nlohmann::json()},
                   {"head", vec3_f32(b.head)},
                   {"tail", vec3_f32(b.tail)}});
  return out;
}

namespace {

// Compares features as they are written, so the words must match in case. The ones
// apply_feature_words stores are lower case.
bool any_feature_contains(const AssetSpec& spec, std::initializer_list<std::string_view> words) {
  return std::ranges::any_of(spec.visual_features, [&](const std::string& f) {
    return std::ranges::any_of(words, [&](std::string_view w) { return f.contains(w); });
  });
}

// Stores the value and its range without checking one against the other, so the caller must pass a
// value between min and max.
PartParameter param(std::string name, float value, float min, float max) { return {std::move(name), value, min, max}; }

AssetPart shape_part(std::string id, std::string type, std::optional<std::string> parent,
                     std::optional<std::string> partner, std::vector<PartParameter> parameters) {
  AssetPart p;
  p.qv_object_id = std::move(id);
  p.semantic_type = std::move(type);
  p.parent = std::move(parent);
  // Only the name of the twin. The twin comes from a mirror modifier and gets no entry of its own
  // in the part list.
  p.symmetry_partner = std::move(partner);
  p.parameters = std::move(parameters);
  p.material_ref = "mat_body";
  p.detail_level = DetailLevel::Primary;
  return p;
}

BlenderOp primitive(const std::string& id, const std::string& kind, double size, nlohmann::json location) {
  return OpBuilder("create_primitive").set("id", id).set("primitive", kind).set("size", size).set("location",
                                                                                               std::move(location));
}
BlenderOp assign(const std::string& id, const std::string& material) {
  return OpBuilder("assign_material").set("id", id).set("material", material);
}
// Mirrored about the body, so that the right twin lands on the body's other side.
BlenderOp mirror_about_body(const std::string& id) {
  return OpBuilder("add_modifier").set("id", id).set("modifier", "mirror").set("x", true).set("mirror_object", "body");
}

}  // namespace

// Lists the operations that build the asset and the parts they make, from the spec alone and
// without changing anything else. Order matters: the scene and materials come first, then the body
// that mirrors refer to, then the other shapes, and the rig last. Without a skeleton the
// animations are ignored.
ShapePlan plan_shape(const AssetSpec& spec, const std::optional<Skeleton>& skeleton,
                     const std::vector<AnimationPlan>& animations) {
  ShapePlan plan;
  auto& ops = plan.operations;
  auto& parts = plan.parts;
  ops.push_back(OpBuilder("create_scene"));
  for (const auto& m : asset_materials(spec)) ops.push_back(create_material_operation(m));

  const std::string style = to_lower(spec.style);
  // The style counts as well as the budget: a template's budget is Medium, but its default style
  // contains "Low-poly", so it gets ico spheres and a one-segment bevel.
  const bool low = spec.poly_budget == Budget::Low || style.contains("low-poly") || style.contains("low poly");
  const std::string sphere = low ? "ico_sphere" : "uv_sphere";
  const int segments = low ? 1 : 2;

  ops.push_back(primitive("body", "cube", 1.0, vec3(0, 0, 0.5)));
  ops.push_back(OpBuilder("transform").set("id", "body").set("scale", vec3(0.9, 1.3, 0.9)));
  ops.push_back(OpBuilder("add_modifier").set("id", "body").set("modifier", "bevel").set("width", 0.06).set("segments",
                                                                                                          segments));
  ops.push_back(assign("body", "mat_body"));
  // The length and width repeat the 1.3 and 0.9 of the body's scale above, so the two places must
  // be changed together.
  parts.push_back(shape_part("body", "torso", std::nullopt, std::nullopt,
                             {param("length", 1.3f, 0.5f, 3.0f), param("width", 0.9f, 0.4f, 2.0f)}));

  const std::string name = to_lower(spec.name);
  const AssetType type = spec.asset_type;
  if (type == AssetType::Character || type == AssetType::Creature) {
    // The whole "or" is evaluated before the choice of size. The jaw is 0.7 of the head, so it is
    // 0.63 for a large head and 0.525 otherwise.
    const double head = any_feature_contains(spec, {"big", "large"}) || name.contains("cute") ? 0.9 : 0.75;
    ops.push_back(primitive("head", sphere, head, vec3(0, -0.95, 1.15)));
    ops.push_back(assign("head", "mat_body"));
    parts.push_back(shape_part("head", "head", "body", std::nullopt,
                               {param("scale", 1.0f, 0.3f, 2.5f), param("jaw_length", 1.0f, 0.2f, 2.0f),
                                param("eye_spacing", 1.0f, 0.5f, 1.5f)}));
    ops.push_back(primitive("jaw", "cube", head * 0.7, vec3(0, -1.25, 0.95)));
    ops.push_back(OpBuilder("transform").set("id", "jaw").set("scale", vec3(1.0, 0.6, 0.4)));
    ops.push_back(assign("jaw", "mat_body"));
    parts.push_back(shape_part("jaw", "jaw", "head", std::nullopt,
                               {param("width", 1.0f, 0.4f, 2.0f), param("length", 1.0f, 0.4f, 2.0f)}));
    // Only the left legs are built, at x = -0.35, and the mirror supplies the right ones. The pair
    // at y = -0.4 is on the head's side.
    for (const auto& [left, right, y] : {std::tuple{"leg_front_left", "leg_front_right", -0.4},
                                         std::tuple{"leg_back_left", "leg_back_right", 0.4}}) {
      auto leg = primitive(left, "cylinder", 0.26, vec3(-0.35, y, 0));
      // Depth is set straight on the parameters because primitive has no argument for it. The 0.55
      // here and the 0.26 above return as the part's length and thickness.
      leg.params["depth"] = 0.55;
      ops.push_back(std::move(leg));
      ops.push_back(mirror_about_body(left));
      ops.push_back(assign(left, "mat_body"));
      parts.push_back(shape_part(left, "leg", "body", right,
                                 {param("length", 0.55f, 0.2f, 1.5f), param("thickness", 0.26f, 0.1f, 0.8f)}));
    }
  }
  if (type == AssetType::Creature) {
    // "dragon" alone is enough for wings, in a feature or in the name. The resulting "wing_left"
    // part is also what leads body_type_for to the winged skeleton.
    if (any_feature_contains(spec, {"wing", "dragon"}) || name.contains("dragon")) {
      const double wing = any_feature_contains(spec, {"short"}) ? 0.6 : 0.95;
      ops.push_back(primitive("wing_left", "plane", wing, vec3(-0.7, 0.1, 0.9)));
      ops.push_back(OpBuilder("transform").set("id", "wing_left").set("rotation", vec3(0, 30, 0)));
      ops.push_back(mirror_about_body("wing_left"));
      // A plane has no thickness of its own. Blender evaluates modifiers in the order they are
      // added, so after the mirror this one thickens both wings.
      ops.push_back(OpBuilder("add_modifier").set("id", "wing_left").set("modifier", "solidify").set("thickness", 0.03));
      ops.push_back(assign("wing_left", "mat_accent"));
      // Both wing sizes, 0.6 and 0.95, already lie in the range. The clamp keeps the value valid
      // if they are changed.
      parts.push_back(shape_part("wing_left", "wing", "body", "wing_right",
                                 {param("length", std::clamp(static_cast<float>(wing), 0.2f, 2.0f), 0.2f, 2.0f),
                                  param("width", 0.7f, 0.2f, 2.0f), param("angle", 30.0f, 0.0f, 80.0f)}));
    }
    auto tail = primitive("tail", "cone", 0.3, vec3(0, 0.9, 0.4));
    tail.params["depth"] = 0.9;
    ops.push_back(std::move(tail));
    // A quarter turn about x lays the cone's length along y, the long axis of the body.
    ops.push_back(OpBuilder("transform").set("id", "tail").set("rotation", vec3(90, 0, 0)));
    ops.push_back(assign("tail", "mat_body"));
    parts.push_back(shape_part("tail", "tail", "body", std::nullopt, {param("length", 0.9f, 0.3f, 2.0f)}));
  } else if (type == AssetType::Weapon) {
    auto blade = primitive("blade", "cone", 0.4, vec3(0, 0, 1.4));
    blade.params["depth"] = 1.6;
    ops.push_back(std::move(blade));
    ops.push_back(assign("blade", "mat_accent"));
    parts.push_back(shape_part("blade", "blade", "body", std::nullopt, {param("length", 1.6f, 0.5f, 3.0f)}));
  } else if (type != AssetType::Character) {
    // Reached by each type that is not a character, creature or weapon, so that the asset is more
    // than a bare body. The cap has no adjustable parameters.
    ops.push_back(primitive("cap", sphere, 0.6, vec3(0, 0, 1.2)));
    ops.push_back(assign("cap", "mat_accent"));
    parts.push_back(shape_part("cap", "cap", "body", std::nullopt, {}));
  }

  // Comes after the shapes because binding refers to the body, and the armature must exist before
  // it is bound or animated.
  if (skeleton) {
    ops.push_back(OpBuilder("create_armature").set("id", "rig").set("name", "Rig").set("bones",
                                                                                    bone_values(skeleton->bones)));
    ops.push_back(OpBuilder("bind_rig").set("armature", "rig").set("mesh", "body"));
    AssetPart rig;
    rig.qv_object_id = "rig";
    rig.semantic_type = "armature";
    // This field marks the rig. Material and simplify edits test it to leave the armature out, so
    // a shape part must not have it set.
    rig.rig_bone = skeleton->root;
    parts.push_back(std::move(rig));
    for (const auto& a : animations) ops.push_back(animation_operation(a, "rig"));
  }
  return plan;
}

// ---- stored edits ---------------------------------------------------------------------------

namespace {

bool is_plan_part(const std::vector<AssetPart>& parts, const std::string& id) {
  return std::ranges::any_of(parts, [&](const AssetPart& p) { return p.qv_object_id == id; });
}

// The edit's targets that this plan builds, in their order.
std::vector<std::string> planned_targets(const Modification& m, const std::vector<AssetPart>& parts) {
  std::vector<std::string> out;
  // Targets the plan doesn't build, such as a "blade" on a creature, are dropped silently, and a
  // target named twice stays twice.
  for (const auto& t : m.targets)
    if (is_plan_part(parts, t)) out.push_back(t);
  return out;
}

// The targets that can take a material: an edit stored before colour edits
// left the rig out may still name it.
std::vector<std::string> material_targets(const Modification& m, const std::vector<AssetPart>& parts) {
  std::vector<std::string> out;
  for (const auto& t : planned_targets(m, parts)) {
    // Can be used without a test for the end, because planned_targets returns only ids that are in
    // this same list.
    const auto part = std::ranges::find(parts, t, &AssetPart::qv_object_id);
    if (!part->rig_bone) out.push_back(t);
  }
  return out;
}

// The parts that stored removals name. The body carries the others (their
// mirrors and the rig's binding) and the rig is not a shape, so neither goes.
std::set<std::string> removed_parts(const std::vector<Modification>& mods, const std::vector<AssetPart>& parts) {
  // Looks through all edits before any is replayed, so a removal also cancels edits of that part
  // stored earlier.
  std::set<std::string> out;
  for (const auto& m : mods)
    if (m.modification_class == ModificationClass::RemovePart)
      for (const auto& t : planned_targets(m, parts))
        if (t != "body" && t != "rig") out.insert(t);
  return out;
}

// Whether an operation makes, changes or refers to one of the objects.
bool names_any(const BlenderOp& op, const std::set<std::string>& ids) {
  if (ids.empty()) return false;
  // The parameters that may hold an object's id. An operation that refers to objects under a new
  // key needs that key here, or it would survive the removal of its object.
  for (const char* key : {"id", "child", "parent", "mesh", "from", "into", "mirror_object"}) {
    const auto it = op.params.find(key);
    // The type test must come before get, which throws when the value is not a string.
    if (it != op.params.end() && it->second.is_string() && ids.contains(it->second.get<std::string>())) return true;
  }
  return false;
}

// "base" for the first, then "base_2", "base_3", ...
std::string numbered(std::string_view base, std::uint32_t n) {
  return n <= 1 ? std::string(base) : fmt::format("{}_{}", base, n);
}

}  // namespace

// Turns one stored edit into operations, possibly none. The parts must be the list after removals,
// which is how edits of removed parts fall away. The counters are shared by the whole replay and
// raised before use, so each new object or material gets its own id.
std::vector<BlenderOp> modification_operations(const Modification& m, const std::vector<AssetPart>& parts,
                                               ReplayCounters& counters) {
  std::vector<BlenderOp> ops;
  // The edit's own value, or the default of its kind when it has none.
  const auto factor = [&](float fallback) { return f32(m.value.value_or(fallback)); };
  switch (m.modification_class) {
    case ModificationClass::ScalePart:
      for (const auto& t : planned_targets(m, parts)) {
        const auto f = factor(0.8f);
        ops.push_back(OpBuilder("transform").set("id", t).set("scale", nlohmann::json::array({f, f, f})));
      }
      break;
    case ModificationClass::ChangeProportion:
      for (const auto& t : planned_targets(m, parts)) {
        // Widens x and y by the factor and leaves z at 1.0, so the part gets thicker but not
        // taller.
        const auto f = factor(1.2f);
        ops.push_back(OpBuilder("transform").set("id", t).set("scale", nlohmann::json::array({f, f, 1.0})));
      }
      break;
    case ModificationClass::AddPart:
      // Adds only an operation. The part list is constant here, so the new cone is not listed and
      // a later edit can't target it by its id.
      ops.push_back(primitive(numbered("extra", ++counters.parts_added), "cone", 0.3, vec3(0.0, -0.9, 1.5)));
      break;
    case ModificationClass::MirrorPart:
      for (const auto& t : planned_targets(m, parts))
        ops.push_back(OpBuilder("add_modifier").set("id", t).set("modifier", "mirror").set("x", true));
      break;
    case ModificationClass::ChangeMaterial:
    case ModificationClass::ChangeColor:
    case ModificationClass::ChangeSurfaceStyle: {
      // The three kinds of edit share one counter. With it at 1, the next edit makes
      // "mat_refined_2", so a later colour does not redefine the material of an earlier one.
      const std::string id = numbered("mat_refined", ++counters.materials_made);
      ops.push_back(OpBuilder("create_material")
                        .set("id", id)
                        .set("name", "Refined")
                        .set("base_color", m.text_value.value_or("#E5484D"))
                        .set("roughness", 0.7));
      // Assigned after the material's creation, which the assignments refer to.
      for (const auto& t : material_targets(m, parts)) ops.push_back(assign(t, id));
      break;
    }
    case ModificationClass::SimplifyGeometry:
    case ModificationClass::ChangeGlobalStyle:
      // Goes through the whole part list, whatever targets the edit names, and leaves out the
      // armature, which has no mesh to reduce.
      for (const auto& p : parts)
        if (!p.rig_bone && !p.qv_object_id.contains("rig"))
          ops.push_back(OpBuilder("optimize").set("id", p.qv_object_id).set("decimate", factor(0.6f)));
      break;
    case ModificationClass::IncreaseDetail: {
      const auto targets = planned_targets(m, parts);
      // Only the first planned target is refined. The test for an empty list is needed, since
      // front on an empty vector is undefined.
      if (!targets.empty())
        ops.push_back(OpBuilder("add_modifier").set("id", targets.front()).set("modifier", "subsurf").set("levels", 1));
      break;
    }
    // A removal needs no operation, because plan_operations has already taken the part out of the
    // build.
    case ModificationClass::MovePart:
    case ModificationClass::RotatePart:
    case ModificationClass::RemovePart:
    case ModificationClass::DuplicatePart: break;
  }
  return ops;
}

// ---- the driver ---------------------------------------------------------------------------------

MotionStyle motion_style_for(std::string_view text) {
  // Table order decides when several words occur: "cute but aggressive" is Cute. Text with none of
  // them moves as Monster.
  static constexpr std::pair<std::string_view, MotionStyle> words[] = {
      {"heavy", MotionStyle::Heavy},       {"agile", MotionStyle::Agile},           {"cute", MotionStyle::Cute},
      {"aggressive", MotionStyle::Aggressive}, {"cartoon", MotionStyle::Cartoon}, {"mechanical", MotionStyle::Mechanical},
      {"float", MotionStyle::Float}};
  return first_keyword(text, words, MotionStyle::Monster);
}

// Plans the session from its spec, then replays the stored edits in their order on top and returns
// the validated result. It also replaces the session's part list. Nothing carries over from an
// earlier plan, so a change to the spec or the edits takes full effect.
PlanResult plan_operations(Asset3dSession& session) {
  const AssetSpec& spec = session.spec;
  std::optional<Skeleton> skeleton;
  std::vector<AnimationPlan> animations;
  if (spec.rig_required) {
    // The body is read from the parts this plan builds, not from the previous
    // job's graph, so the first job of a dragon already gets its wings' rig.
    const auto parts = plan_shape(spec, std::nullopt, {}).parts;
    skeleton = skeleton_for(body_type_for(spec.asset_type, parts));
    // The space keeps the end of the style and the start of the request from running together into
    // a word that neither contains.
    const MotionStyle style = motion_style_for(spec.style + " " + session.request);
    for (const auto& a : spec.animations) animations.push_back(plan_animation(a.name, *skeleton, style));
  }
  ShapePlan shape = plan_shape(spec, skeleton, animations);
  // Removed parts are neither built nor listed, and later edits of them do nothing.
  const auto removed = removed_parts(session.semantic_modifications, shape.parts);
  std::erase_if(shape.parts, [&](const AssetPart& p) { return removed.contains(p.qv_object_id); });
  // Done before the replay, while the list holds only the plan's own operations.
  std::erase_if(shape.operations, [&](const BlenderOp& op) { return names_any(op, removed); });
  // Must precede the replay, which looks its targets up in this list. It is also set before
  // validation, so the session keeps the new parts whatever the validation finds.
  session.part_graph.parts = std::move(shape.parts);
  ReplayCounters counters;
  for (const auto& m : session.semantic_modifications) {
    auto ops = modification_operations(m, session.part_graph.parts, counters);
    // Appended after the build operations, so an edit acts on objects that have been created by
    // then.
    std::ranges::move(ops, std::back_inserter(shape.operations));
  }
  // Comes last so that the operations of edits are checked together with those of the plan.
  return validate_operations(shape.operations);
}

}  // namespace zelvador::asset3d
