// The build planner: a 3D session's asset description and every stored edit turned into
// the checked list of modelling operations one Blender job runs. Every job
// rebuilds the asset from an empty scene, so the same session always plans
// the same list: no clock, no random numbers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "asset3d/animation.hpp"
#include "asset3d/records.hpp"

namespace zelvador::asset3d {

// ---- operation vocabulary ------------------------------------------------------

// One modelling operation: its name and fields, written `op` first and then
// the fields in key order.
using BlenderOp = WorkerOperation;

inline constexpr std::size_t kMaxOperations = 400;
inline constexpr std::array<std::string_view, 15> kAllowedOps = {
    "create_scene",    "create_primitive", "transform",     "duplicate",       "join",
    "parent",          "add_modifier",     "apply_modifiers", "create_material", "assign_material",
    "set_object_id",   "create_armature",  "bind_rig",      "create_animation", "optimize"};
inline constexpr std::array<std::string_view, 7> kPrimitives = {"cube",     "cone",      "plane",     "torus",
                                                                "cylinder", "uv_sphere", "ico_sphere"};
inline constexpr std::array<std::string_view, 5> kModifiers = {"bevel", "mirror", "subsurf", "solidify", "decimate"};

// A float of the planner's single-precision values, as job.json writes it
// (widened without rounding: 0.8f is 0.800000011920929).
inline nlohmann::json f32(float v) { return static_cast<double>(v); }
nlohmann::json vec3(double x, double y, double z);
nlohmann::json vec3_f32(const std::array<float, 3>& v);  // a non-finite member is null

// Builds an operation field by field.
struct OpBuilder {
  BlenderOp op;
  explicit OpBuilder(std::string name) { op.op = std::move(name); }
  OpBuilder& set(const std::string& key, nlohmann::json value) {
    op.params[key] = std::move(value);
    return *this;
  }
  operator BlenderOp() const { return op; }
};

enum class PlanErrorKind : std::uint8_t {
  OperationNotAllowed, LooksLikeInstruction, PathEscape, UnknownObject, DuplicateObjectId, InvalidObjectId,
  OutOfBounds, Unsupported, MissingField, TooManyOperations
};
struct PlanError {
  PlanErrorKind kind;
  std::string value;
  std::string text() const;
  bool operator==(const PlanError&) const = default;
};

struct ValidatedPlan {
  std::vector<BlenderOp> operations;
  std::vector<std::string> object_ids;
  std::vector<std::string> material_ids;
  std::vector<std::string> armature_ids;
  std::vector<std::string> animation_names;
};
using PlanResult = std::variant<ValidatedPlan, std::vector<PlanError>>;

// Checks the whole list and reports every fault, in the order found.
PlanResult validate_operations(const std::vector<BlenderOp>& operations);
// "the 3D plan was rejected: " and every error's text, joined with "; ".
std::string rejection_text(const std::vector<PlanError>& errors);

// ---- materials -----------------------------------------------------------------------

enum class MaterialClass : std::uint8_t {
  Metal, Wood, Stone, SockTextile, Plastic, Rubber, Skin, StylizedFur, Crystal, Lava, Ice, Magic, Toon
};
struct MaterialPreset {
  std::string id;
  std::string name;
  std::string color;
  std::string pattern;
  std::optional<std::string> emission;
  float roughness = 0;
  float metallic = 0;
  float alpha = 1;
  float pattern_scale = 1;
  MaterialClass material_class = MaterialClass::Toon;
};

std::string first_hex_color(const AssetSpec& spec, std::string_view fallback);
MaterialClass material_class_for(std::string_view text);
MaterialPreset material_preset(std::string id, std::string name, MaterialClass cls, std::string color);
MaterialPreset sock_textile_material(std::string id, std::string color);
BlenderOp create_material_operation(const MaterialPreset& preset);
// The planner's body and accent materials, body first.
std::array<MaterialPreset, 2> asset_materials(const AssetSpec& spec);

// ---- skeletons -------------------------------------------------------------------------

enum class BodyType : std::uint8_t { Biped, Quadruped, WingedQuadruped, Serpent, Static };

bool any_part_mentions(const std::vector<AssetPart>& parts, std::string_view word);
BodyType body_type_for(AssetType type, const std::vector<AssetPart>& parts);
Skeleton skeleton_for(BodyType body);

// ---- shape plan and driver ----------------------------------------------------------------

struct ShapePlan {
  std::vector<BlenderOp> operations;
  std::vector<AssetPart> parts;
};

nlohmann::json bone_values(const std::vector<SkeletonBone>& bones);
ShapePlan plan_shape(const AssetSpec& spec, const std::optional<Skeleton>& skeleton,
                     const std::vector<AnimationPlan>& animations);

MotionStyle motion_style_for(std::string_view text);

// How many parts and materials earlier edits of the same plan added, so that
// each new one gets its own id ("extra", "extra_2", ...).
struct ReplayCounters {
  std::uint32_t parts_added = 0;
  std::uint32_t materials_made = 0;
};
// The operations that carry out one stored edit on this plan's parts; targets
// that are not parts of the plan are skipped.
std::vector<BlenderOp> modification_operations(const Modification& modification, const std::vector<AssetPart>& parts,
                                               ReplayCounters& counters);

// The session's plan; replaces its part graph with this plan's parts.
PlanResult plan_operations(Asset3dSession& session);

}  // namespace zelvador::asset3d
