// The 3D asset pipeline's records: what an asset is asked to be, its built
// versions, edits, part graph, reviews and verdicts, the project's 3D session
// and asset catalogue, the Blender worker's reply, and the replies the 3D
// commands send to the UI. Plain values with their JSON tables.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "codec/codec.hpp"
#include "intelligence/intelligence.hpp"
#include "projects/projects.hpp"
#include "settings/settings.hpp"
#include "team/records.hpp"

namespace zelvador::asset3d {

using team::GateCheck;
using team::GateVerdict;

// ---- enumerations ------------------------------------------------------------

enum class Asset3dStage : std::uint8_t {
  Detected, SpecReady, Generating, Previewed, Critiqued, GatePassed, Approved, Optimized, Exported, Cancelled, Failed
};
constexpr auto codec_enum(codec::Of<Asset3dStage>) {
  return codec::enum_texts("detected", "spec_ready", "generating", "previewed", "critiqued", "gate_passed",
                           "approved", "optimized", "exported", "cancelled", "failed");
}
enum class AssetGenerationMode : std::uint8_t { Quick, Guided, Polished };
constexpr auto codec_enum(codec::Of<AssetGenerationMode>) { return codec::enum_texts("quick", "guided", "polished"); }
enum class Budget : std::uint8_t { Low, Medium, High };
constexpr auto codec_enum(codec::Of<Budget>) { return codec::enum_texts("low", "medium", "high"); }
enum class ReferenceKind : std::uint8_t {
  UserImage, GeneratedPreview, ExistingProjectAsset, StyleMemory, TextReference
};
constexpr auto codec_enum(codec::Of<ReferenceKind>) {
  return codec::enum_texts("user_image", "generated_preview", "existing_project_asset", "style_memory",
                           "text_reference");
}
enum class AssetVersionStatus : std::uint8_t { Draft, Previewed, Approved, RobloxReady, Exported, Failed, Interrupted };
constexpr auto codec_enum(codec::Of<AssetVersionStatus>) {
  return codec::enum_texts("draft", "previewed", "approved", "roblox_ready", "exported", "failed", "interrupted");
}
enum class ModificationKind : std::uint8_t {
  ScalePart, ChangeProportion, ChangeMaterial, AddPart, RemoveGeneratedPart, Simplify, IncreaseDetail, ChangeStyle
};
constexpr auto codec_enum(codec::Of<ModificationKind>) {
  return codec::enum_texts("scale_part", "change_proportion", "change_material", "add_part", "remove_generated_part",
                           "simplify", "increase_detail", "change_style");
}
// Its display name is codec::enum_debug's CamelCase ("MovePart").
enum class ModificationClass : std::uint8_t {
  ScalePart, MovePart, RotatePart, ChangeProportion, AddPart, RemovePart, DuplicatePart, MirrorPart, ChangeMaterial,
  ChangeColor, ChangeSurfaceStyle, SimplifyGeometry, IncreaseDetail, ChangeGlobalStyle
};
constexpr auto codec_enum(codec::Of<ModificationClass>) {
  return codec::enum_texts("scale_part", "move_part", "rotate_part", "change_proportion", "add_part", "remove_part",
                           "duplicate_part", "mirror_part", "change_material", "change_color", "change_surface_style",
                           "simplify_geometry", "increase_detail", "change_global_style");
}
enum class DetailLevel : std::uint8_t { Primary, Secondary, Tertiary };
constexpr auto codec_enum(codec::Of<DetailLevel>) { return codec::enum_texts("primary", "secondary", "tertiary"); }
enum class ModelingStrategy : std::uint8_t { PrimitiveAssembly, ProceduralMesh, CurveBased, ModifierBased, Hybrid };
constexpr auto codec_enum(codec::Of<ModelingStrategy>) {
  return codec::enum_texts("primitive_assembly", "procedural_mesh", "curve_based", "modifier_based", "hybrid");
}
enum class AssetProfileKind : std::uint8_t { StaticModel, RiggedNpc, PlayerCharacter, Pet, Boss };
constexpr auto codec_enum(codec::Of<AssetProfileKind>) {
  return codec::enum_texts("static_model", "rigged_npc", "player_character", "pet", "boss");
}
enum class CritiqueCategory : std::uint8_t {
  Silhouette, Proportions, StyleMatch, Materials, DetailDensity, Readability, ReferenceMatch, TargetEngineFit
};
constexpr auto codec_enum(codec::Of<CritiqueCategory>) {
  return codec::enum_texts("silhouette", "proportions", "style_match", "materials", "detail_density", "readability",
                           "reference_match", "target_engine_fit");
}
// Also the rating of the UI design studio's critic.
enum class CriticRating : std::uint8_t { Good, Warning, Poor };
constexpr auto codec_enum(codec::Of<CriticRating>) { return codec::enum_texts("good", "warning", "poor"); }
enum class ReadyVerdict : std::uint8_t { Ready, NotReady };
constexpr auto codec_enum(codec::Of<ReadyVerdict>) { return codec::enum_texts("ready", "not_ready"); }
enum class CollisionMode : std::uint8_t { AutoSimple, Box, Sphere, Capsule, CustomSimple, None };
constexpr auto codec_enum(codec::Of<CollisionMode>) {
  return codec::enum_texts("auto_simple", "box", "sphere", "capsule", "custom_simple", "none");
}
enum class CatalogStatus : std::uint8_t { Draft, Approved, RobloxReady, Failed };
constexpr auto codec_enum(codec::Of<CatalogStatus>) {
  return codec::enum_texts("draft", "approved", "roblox_ready", "failed");
}
// "model", unlike the UI design records' "model3d".
enum class AssetKind : std::uint8_t { Model, Sound, Icon, Image, UiComponent, Material, Animation, Template };
constexpr auto codec_enum(codec::Of<AssetKind>) {
  return codec::enum_texts("model", "sound", "icon", "image", "ui_component", "material", "animation", "template");
}
enum class BlenderEngineState : std::uint8_t {
  NotInstalled, Downloading, Verifying, Ready, Starting, Running, Busy, Stopping, Error, UpdateAvailable
};
constexpr auto codec_enum(codec::Of<BlenderEngineState>) {
  return codec::enum_texts("not_installed", "downloading", "verifying", "ready", "starting", "running", "busy",
                           "stopping", "error", "update_available");
}

// The size of a box along x, y and z; a non-finite member is written as null.
using Dimensions = std::array<float, 3>;

// ---- the asked-for asset ------------------------------------------------------

// An enum field of the asset description: null in its place is refused
// with "expected value" from a command's value tree as it is from text.
template <class E>
struct AssetEnumCodec {
  static bool read_text(codec::TextReader& r, E& v) { return codec::Codec<E>::read_text(r, v); }
  static bool read_tree(const nlohmann::json& j, E& v, std::string& err) {
    if (j.is_null()) {
      err = "expected value";
      return false;
    }
    return codec::Codec<E>::read_tree(j, v, err);
  }
  static void write(codec::Writer& w, const E& v) { codec::Codec<E>::write(w, v); }
  static void to_value(const E& v, nlohmann::ordered_json& out) { codec::Codec<E>::to_value(v, out); }
};

struct BoneSpec {
  std::string name;
  std::optional<std::string> parent;
  bool operator==(const BoneSpec&) const = default;
};
constexpr auto codec_record(codec::Of<BoneSpec>) {
  using namespace codec;
  using R = BoneSpec;
  return record<R>("BoneSpec", required<&R::name>("name"), optional<&R::parent>("parent"));
}

struct RigSpec {
  std::string rig_type;
  std::string root;
  std::vector<BoneSpec> bones;
  bool symmetry = false;
  std::vector<std::string> expected_animations;
  bool operator==(const RigSpec&) const = default;
};
constexpr auto codec_record(codec::Of<RigSpec>) {
  using namespace codec;
  using R = RigSpec;
  return record<R>("RigSpec", required<&R::rig_type>("rigType"), required<&R::root>("root"),
                   required<&R::bones>("bones"), required<&R::symmetry>("symmetry"),
                   required<&R::expected_animations>("expectedAnimations"));
}

struct AnimationSpec {
  std::string name;
  float duration = 0;
  bool loop_anim = false;
  std::uint32_t fps = 0;
  std::string description;
  std::vector<std::string> affected_bones;
  std::string style;
  bool operator==(const AnimationSpec&) const = default;
};
constexpr auto codec_record(codec::Of<AnimationSpec>) {
  using namespace codec;
  using R = AnimationSpec;
  return record<R>("AnimationSpec", required<&R::name>("name"), required<&R::duration>("duration"),
                   required<&R::loop_anim>("loopAnim"), required<&R::fps>("fps"),
                   required<&R::description>("description"), required<&R::affected_bones>("affectedBones"),
                   required<&R::style>("style"));
}

struct AssetReference {
  std::string id;
  ReferenceKind kind = ReferenceKind::UserImage;
  std::string source;
  std::string note;
  std::uint64_t bytes = 0;
  bool operator==(const AssetReference&) const = default;
};
constexpr auto codec_record(codec::Of<AssetReference>) {
  using namespace codec;
  using R = AssetReference;
  return record<R>("AssetReference", required<&R::id>("id"),
                   required<&R::kind>("kind").with<AssetEnumCodec<ReferenceKind>>(), required<&R::source>("source"),
                   required<&R::note>("note"), required<&R::bytes>("bytes"));
}

// Its compact text is hashed into each built version's `specHash`, so the
// writer's key order and number form must never change.
struct AssetSpec {
  std::string id;
  std::string project_id;
  std::optional<std::string> task_id;
  std::string name;
  AssetType asset_type = AssetType::Model;
  std::string description;
  std::string style;
  std::vector<std::string> visual_features;
  std::string scale;
  std::optional<Dimensions> dimensions;
  std::string target_engine;
  TargetPlatform target_platform = TargetPlatform::Pc;
  Budget poly_budget = Budget::Medium;
  Budget material_budget = Budget::Medium;
  Budget texture_budget = Budget::Medium;
  bool rig_required = false;
  std::optional<RigSpec> rig;
  std::vector<AnimationSpec> animations;
  bool collision_requirement = false;
  bool lod_requirement = false;
  std::string export_format;
  std::vector<AssetReference> references;
  std::vector<std::string> constraints;
  std::string surface;
  std::string created_at;
  bool from_template = false;
  bool operator==(const AssetSpec&) const = default;
};
constexpr auto codec_record(codec::Of<AssetSpec>) {
  using namespace codec;
  using R = AssetSpec;
  return record<R>(
      "AssetSpec", required<&R::id>("id"), required<&R::project_id>("projectId"), optional<&R::task_id>("taskId"),
      required<&R::name>("name"), required<&R::asset_type>("assetType").with<AssetEnumCodec<AssetType>>(),
      required<&R::description>("description"),
      required<&R::style>("style"), required<&R::visual_features>("visualFeatures"), required<&R::scale>("scale"),
      optional<&R::dimensions>("dimensions"), required<&R::target_engine>("targetEngine"),
      required<&R::target_platform>("targetPlatform").with<AssetEnumCodec<TargetPlatform>>(),
      required<&R::poly_budget>("polyBudget").with<AssetEnumCodec<Budget>>(),
      required<&R::material_budget>("materialBudget").with<AssetEnumCodec<Budget>>(),
      required<&R::texture_budget>("textureBudget").with<AssetEnumCodec<Budget>>(),
      required<&R::rig_required>("rigRequired"), optional<&R::rig>("rig"), required<&R::animations>("animations"),
      required<&R::collision_requirement>("collisionRequirement"), required<&R::lod_requirement>("lodRequirement"),
      required<&R::export_format>("exportFormat"), required<&R::references>("references"),
      required<&R::constraints>("constraints"), required<&R::surface>("surface"),
      required<&R::created_at>("createdAt"), required<&R::from_template>("fromTemplate"));
}

// ---- the Blender worker's reply ----------------------------------------------

struct ObjectRef {
  std::string qv_object_id;
  std::string name;
  bool operator==(const ObjectRef&) const = default;
};
constexpr auto codec_record(codec::Of<ObjectRef>) {
  using namespace codec;
  using R = ObjectRef;
  return record<R>("ObjectRef", required<&R::qv_object_id>("qv_object_id"), required<&R::name>("name"));
}

struct MeshStats {
  std::uint32_t objects = 0;
  std::uint32_t vertices = 0;
  std::uint32_t triangles = 0;
  std::uint32_t materials = 0;
  bool operator==(const MeshStats&) const = default;
};
constexpr auto codec_record(codec::Of<MeshStats>) {
  using namespace codec;
  using R = MeshStats;
  return record<R>("MeshStats", defaulted<&R::objects>("objects"), defaulted<&R::vertices>("vertices"),
                   defaulted<&R::triangles>("triangles"), defaulted<&R::materials>("materials"))
      .defaults_whole();
}

// Read from the worker's `result.json`; every key may be absent.
struct WorkerResult {
  std::string job_id;
  bool ok = false;
  std::vector<ObjectRef> objects;
  std::vector<std::string> animations;
  std::vector<std::string> warnings;
  MeshStats stats;
  std::vector<float> dimensions;  // any length: only three make a version's dimensions
  std::optional<std::string> blend;
  std::vector<std::string> previews;
  std::vector<std::string> exports;
  std::optional<std::string> error;
  std::optional<std::string> trace;
  bool operator==(const WorkerResult&) const = default;
};
constexpr auto codec_record(codec::Of<WorkerResult>) {
  using namespace codec;
  using R = WorkerResult;
  return record<R>("WorkerResult", defaulted<&R::job_id>("jobId"), defaulted<&R::ok>("ok"),
                   defaulted<&R::objects>("objects"), defaulted<&R::animations>("animations"),
                   defaulted<&R::warnings>("warnings"), defaulted<&R::stats>("stats"),
                   defaulted<&R::dimensions>("dimensions"), defaulted<&R::blend>("blend"),
                   defaulted<&R::previews>("previews"), defaulted<&R::exports>("exports"),
                   defaulted<&R::error>("error"), defaulted<&R::trace>("trace"))
      .defaults_whole();
}

// ---- versions ----------------------------------------------------------------

struct AssetVersion {
  std::string asset_id;
  std::uint32_t version = 0;
  std::string created_at;
  std::optional<std::string> source_task;
  std::string spec_hash;
  std::optional<std::string> blend_path;
  std::vector<std::string> preview_paths;
  std::vector<std::string> export_paths;
  AssetVersionStatus status = AssetVersionStatus::Draft;
  std::vector<std::string> object_ids;
  MeshStats stats;
  std::optional<Dimensions> dimensions;
  std::vector<std::string> animations;
  std::vector<std::string> warnings;
  std::string notes;
  bool pinned = false;
  bool operator==(const AssetVersion&) const = default;
};
constexpr auto codec_record(codec::Of<AssetVersion>) {
  using namespace codec;
  using R = AssetVersion;
  return record<R>("AssetVersion", required<&R::asset_id>("assetId"), required<&R::version>("version"),
                   required<&R::created_at>("createdAt"), optional<&R::source_task>("sourceTask"),
                   required<&R::spec_hash>("specHash"), optional<&R::blend_path>("blendPath"),
                   required<&R::preview_paths>("previewPaths"), required<&R::export_paths>("exportPaths"),
                   required<&R::status>("status"), required<&R::object_ids>("objectIds"),
                   required<&R::stats>("stats"), optional<&R::dimensions>("dimensions"),
                   required<&R::animations>("animations"), required<&R::warnings>("warnings"),
                   required<&R::notes>("notes"), required<&R::pinned>("pinned"));
}

// ---- edits -------------------------------------------------------------------

struct AssetModificationRequest {
  ModificationKind kind = ModificationKind::ScalePart;
  std::optional<std::string> target;
  std::optional<float> value;
  std::string text;
  bool operator==(const AssetModificationRequest&) const = default;
};
constexpr auto codec_record(codec::Of<AssetModificationRequest>) {
  using namespace codec;
  using R = AssetModificationRequest;
  return record<R>("AssetModificationRequest", required<&R::kind>("kind"), optional<&R::target>("target"),
                   optional<&R::value>("value"), required<&R::text>("text"));
}

struct Modification {
  ModificationClass modification_class = ModificationClass::ScalePart;
  std::vector<std::string> targets;  // empty: the whole asset
  std::optional<float> value;
  std::optional<std::string> text_value;
  std::string note;
  bool operator==(const Modification&) const = default;
};
constexpr auto codec_record(codec::Of<Modification>) {
  using namespace codec;
  using R = Modification;
  return record<R>("Modification", required<&R::modification_class>("class"), required<&R::targets>("targets"),
                   optional<&R::value>("value"), optional<&R::text_value>("textValue"), required<&R::note>("note"));
}

// ---- part graph and visual difference ------------------------------------------

struct PartParameter {
  std::string name;
  float value = 0;
  float min = 0;
  float max = 0;
  bool operator==(const PartParameter&) const = default;
};
constexpr auto codec_record(codec::Of<PartParameter>) {
  using namespace codec;
  using R = PartParameter;
  return record<R>("PartParameter", required<&R::name>("name"), required<&R::value>("value"),
                   required<&R::min>("min"), required<&R::max>("max"));
}

struct AssetPart {
  std::string qv_object_id;
  std::string semantic_type;
  std::optional<std::string> parent;
  std::vector<std::string> children;
  std::optional<std::string> symmetry_partner;
  std::vector<PartParameter> parameters;
  std::optional<std::string> material_ref;
  std::optional<std::string> rig_bone;
  DetailLevel detail_level = DetailLevel::Primary;
  bool operator==(const AssetPart&) const = default;
};
constexpr auto codec_record(codec::Of<AssetPart>) {
  using namespace codec;
  using R = AssetPart;
  return record<R>("AssetPart", required<&R::qv_object_id>("qvObjectId"),
                   required<&R::semantic_type>("semanticType"), optional<&R::parent>("parent"),
                   defaulted<&R::children>("children"), optional<&R::symmetry_partner>("symmetryPartner"),
                   defaulted<&R::parameters>("parameters"), defaulted<&R::material_ref>("materialRef"),
                   defaulted<&R::rig_bone>("rigBone"), defaulted<&R::detail_level>("detailLevel"));
}

struct AssetPartGraph {
  std::vector<AssetPart> parts;
  bool operator==(const AssetPartGraph&) const = default;
};
constexpr auto codec_record(codec::Of<AssetPartGraph>) {
  using namespace codec;
  return record<AssetPartGraph>("AssetPartGraph", required<&AssetPartGraph::parts>("parts"));
}

struct VisualDiff {
  std::uint32_t from_version = 0;
  std::uint32_t to_version = 0;
  std::vector<std::string> part_changes;
  std::uint32_t triangles_before = 0;
  std::uint32_t triangles_after = 0;
  std::uint32_t materials_before = 0;
  std::uint32_t materials_after = 0;
  std::vector<std::string> removed_parts;
  std::vector<std::string> added_parts;
  bool operator==(const VisualDiff&) const = default;
};
constexpr auto codec_record(codec::Of<VisualDiff>) {
  using namespace codec;
  using R = VisualDiff;
  return record<R>("VisualDiff", required<&R::from_version>("fromVersion"), required<&R::to_version>("toVersion"),
                   required<&R::part_changes>("partChanges"), required<&R::triangles_before>("trianglesBefore"),
                   required<&R::triangles_after>("trianglesAfter"), required<&R::materials_before>("materialsBefore"),
                   required<&R::materials_after>("materialsAfter"), required<&R::removed_parts>("removedParts"),
                   required<&R::added_parts>("addedParts"));
}

// ---- design intent -------------------------------------------------------------

struct ShapeLanguage {
  std::string silhouette;
  std::vector<std::string> primary_forms;
  std::vector<std::string> secondary_forms;
  std::vector<std::string> tertiary_detail;
  std::string proportion_style;
  std::string symmetry;  // a word here, unlike the rig's flag
  std::string visual_weight;
  std::string center_of_mass;
  std::vector<std::string> recognizable_features;
  std::vector<std::string> must_preserve;
  std::vector<std::string> avoid;
  bool operator==(const ShapeLanguage&) const = default;
};
constexpr auto codec_record(codec::Of<ShapeLanguage>) {
  using namespace codec;
  using R = ShapeLanguage;
  return record<R>("ShapeLanguage", required<&R::silhouette>("silhouette"),
                   required<&R::primary_forms>("primaryForms"), required<&R::secondary_forms>("secondaryForms"),
                   required<&R::tertiary_detail>("tertiaryDetail"), required<&R::proportion_style>("proportionStyle"),
                   required<&R::symmetry>("symmetry"), required<&R::visual_weight>("visualWeight"),
                   required<&R::center_of_mass>("centerOfMass"),
                   required<&R::recognizable_features>("recognizableFeatures"),
                   required<&R::must_preserve>("mustPreserve"), required<&R::avoid>("avoid"));
}

struct AssetIntent {
  AssetType asset_type = AssetType::Model;
  std::string role;
  std::string style;
  ShapeLanguage shape_language;
  std::vector<std::string> surface_language;
  std::string target;
  std::string visual_priority;
  std::string poly_priority;
  std::string scale;
  std::vector<std::string> reference_guidance;
  std::vector<std::string> constraints;
  bool operator==(const AssetIntent&) const = default;
};
constexpr auto codec_record(codec::Of<AssetIntent>) {
  using namespace codec;
  using R = AssetIntent;
  return record<R>("AssetIntent", required<&R::asset_type>("assetType"), required<&R::role>("role"),
                   required<&R::style>("style"), required<&R::shape_language>("shapeLanguage"),
                   required<&R::surface_language>("surfaceLanguage"), required<&R::target>("target"),
                   required<&R::visual_priority>("visualPriority"), required<&R::poly_priority>("polyPriority"),
                   required<&R::scale>("scale"), required<&R::reference_guidance>("referenceGuidance"),
                   required<&R::constraints>("constraints"));
}

// ---- Roblox profiles and readiness -----------------------------------------------

struct RobloxAssetProfile {
  std::string id;
  std::string name;
  std::uint32_t max_triangles = 0;
  std::uint32_t max_materials = 0;
  std::uint32_t max_texture_px = 0;
  std::uint32_t max_bones = 0;
  std::string export_format;
  std::uint32_t profile_version = 0;
  std::string notes;
  bool operator==(const RobloxAssetProfile&) const = default;
};
constexpr auto codec_record(codec::Of<RobloxAssetProfile>) {
  using namespace codec;
  using R = RobloxAssetProfile;
  return record<R>("RobloxAssetProfile", required<&R::id>("id"), required<&R::name>("name"),
                   required<&R::max_triangles>("maxTriangles"), required<&R::max_materials>("maxMaterials"),
                   required<&R::max_texture_px>("maxTexturePx"), required<&R::max_bones>("maxBones"),
                   required<&R::export_format>("exportFormat"), required<&R::profile_version>("profileVersion"),
                   required<&R::notes>("notes"));
}

struct CollisionSpec {
  CollisionMode mode = CollisionMode::AutoSimple;
  std::string note;
  bool operator==(const CollisionSpec&) const = default;
};
constexpr auto codec_record(codec::Of<CollisionSpec>) {
  using namespace codec;
  return record<CollisionSpec>("CollisionSpec", required<&CollisionSpec::mode>("mode"),
                               required<&CollisionSpec::note>("note"));
}

struct OrientationSpec {
  std::string up;
  std::string forward;
  bool floor_aligned = false;
  bool scale_normalized = false;
  bool operator==(const OrientationSpec&) const = default;
};
constexpr auto codec_record(codec::Of<OrientationSpec>) {
  using namespace codec;
  using R = OrientationSpec;
  return record<R>("OrientationSpec", required<&R::up>("up"), required<&R::forward>("forward"),
                   required<&R::floor_aligned>("floorAligned"), required<&R::scale_normalized>("scaleNormalized"));
}

// One check: its name, whether it passed and a detail, as a three-element array.
using ReadyCheck = std::tuple<std::string, bool, std::string>;

struct RobloxReadyReport {
  ReadyVerdict verdict = ReadyVerdict::NotReady;
  std::vector<ReadyCheck> checks;
  AssetProfileKind profile = AssetProfileKind::StaticModel;
  CollisionSpec collision;
  OrientationSpec orientation;
  bool operator==(const RobloxReadyReport&) const = default;
};
constexpr auto codec_record(codec::Of<RobloxReadyReport>) {
  using namespace codec;
  using R = RobloxReadyReport;
  return record<R>("RobloxReadyReport", required<&R::verdict>("verdict"), required<&R::checks>("checks"),
                   required<&R::profile>("profile"), required<&R::collision>("collision"),
                   required<&R::orientation>("orientation"));
}

// ---- quality gate and critiques ----------------------------------------------------

struct AssetGateReport {
  GateVerdict verdict = GateVerdict::Pass;
  std::vector<GateCheck> checks;
  std::string created_at;
  bool operator==(const AssetGateReport&) const = default;
};
constexpr auto codec_record(codec::Of<AssetGateReport>) {
  using namespace codec;
  using R = AssetGateReport;
  return record<R>("AssetGateReport", required<&R::verdict>("verdict"), required<&R::checks>("checks"),
                   required<&R::created_at>("createdAt"));
}

struct CategoryRating {
  CritiqueCategory category = CritiqueCategory::Silhouette;
  CriticRating rating = CriticRating::Good;
  std::string reason;
  bool structural = false;
  bool operator==(const CategoryRating&) const = default;
};
constexpr auto codec_record(codec::Of<CategoryRating>) {
  using namespace codec;
  using R = CategoryRating;
  return record<R>("CategoryRating", required<&R::category>("category"), required<&R::rating>("rating"),
                   required<&R::reason>("reason"), required<&R::structural>("structural"));
}

struct VisualCritiqueV2 {
  CriticRating overall = CriticRating::Good;
  std::vector<CategoryRating> categories;
  std::vector<std::string> views;
  std::vector<std::string> subjective_suggestions;
  std::vector<std::string> structural_problems;
  std::string source;
  bool used_screenshot = false;
  bool operator==(const VisualCritiqueV2&) const = default;
};
constexpr auto codec_record(codec::Of<VisualCritiqueV2>) {
  using namespace codec;
  using R = VisualCritiqueV2;
  return record<R>("VisualCritiqueV2", required<&R::overall>("overall"), required<&R::categories>("categories"),
                   required<&R::views>("views"), required<&R::subjective_suggestions>("subjectiveSuggestions"),
                   required<&R::structural_problems>("structuralProblems"), required<&R::source>("source"),
                   required<&R::used_screenshot>("usedScreenshot"));
}

struct AssetCritique {
  std::string overall;
  std::string silhouette;
  std::string proportions;
  std::string style_match;
  std::string readability;
  std::string roblox_appropriateness;
  std::vector<std::string> notes;
  std::string source;
  bool operator==(const AssetCritique&) const = default;
};
constexpr auto codec_record(codec::Of<AssetCritique>) {
  using namespace codec;
  using R = AssetCritique;
  return record<R>("AssetCritique", required<&R::overall>("overall"), required<&R::silhouette>("silhouette"),
                   required<&R::proportions>("proportions"), required<&R::style_match>("styleMatch"),
                   required<&R::readability>("readability"),
                   required<&R::roblox_appropriateness>("robloxAppropriateness"), required<&R::notes>("notes"),
                   required<&R::source>("source"));
}

// ---- the session ---------------------------------------------------------------------

struct Asset3dSession {
  std::string project_id;
  std::string asset_id;  // names the asset's job folder
  std::string request;
  std::optional<std::string> task_id;
  Asset3dStage stage = Asset3dStage::Detected;
  std::uint8_t task_class = 0;
  AssetSpec spec;
  RobloxAssetProfile profile;
  std::vector<AssetVersion> versions;  // oldest first
  std::optional<std::uint32_t> current_version;
  std::optional<std::uint32_t> approved_version;
  std::vector<AssetModificationRequest> modifications;
  std::vector<AssetReference> references;
  std::optional<AssetCritique> critique;
  std::optional<AssetGateReport> gate;
  AssetGenerationMode generation_mode = AssetGenerationMode::Guided;
  std::optional<AssetIntent> intent;
  std::optional<ShapeLanguage> shape_language;
  AssetPartGraph part_graph;
  std::optional<ModelingStrategy> modeling_strategy;
  std::optional<AssetProfileKind> character_profile;
  std::vector<Modification> semantic_modifications;  // oldest first, replayed by every job
  std::optional<VisualCritiqueV2> critique_v2;
  std::optional<RobloxReadyReport> roblox_ready;
  std::optional<std::uint32_t> roblox_ready_version;
  std::vector<VisualDiff> visual_diffs;
  std::uint8_t refine_rounds = 0;
  std::vector<std::string> memory_used;
  std::vector<std::string> log;  // oldest first
  std::string created_at;
  std::string updated_at;
  bool operator==(const Asset3dSession&) const = default;
};
constexpr auto codec_record(codec::Of<Asset3dSession>) {
  using namespace codec;
  using R = Asset3dSession;
  return record<R>(
      "Asset3dSession", required<&R::project_id>("projectId"), required<&R::asset_id>("assetId"),
      required<&R::request>("request"), optional<&R::task_id>("taskId"), required<&R::stage>("stage"),
      required<&R::task_class>("taskClass"), required<&R::spec>("spec"), required<&R::profile>("profile"),
      required<&R::versions>("versions"), optional<&R::current_version>("currentVersion"),
      optional<&R::approved_version>("approvedVersion"), required<&R::modifications>("modifications"),
      required<&R::references>("references"), optional<&R::critique>("critique"), optional<&R::gate>("gate"),
      defaulted<&R::generation_mode>("generationMode"), defaulted<&R::intent>("intent"),
      defaulted<&R::shape_language>("shapeLanguage"), defaulted<&R::part_graph>("partGraph"),
      defaulted<&R::modeling_strategy>("modelingStrategy"), defaulted<&R::character_profile>("characterProfile"),
      defaulted<&R::semantic_modifications>("semanticModifications"), defaulted<&R::critique_v2>("critiqueV2"),
      defaulted<&R::roblox_ready>("robloxReady"), defaulted<&R::roblox_ready_version>("robloxReadyVersion"),
      defaulted<&R::visual_diffs>("visualDiffs"), defaulted<&R::refine_rounds>("refineRounds"),
      required<&R::memory_used>("memoryUsed"), required<&R::log>("log"), required<&R::created_at>("createdAt"),
      required<&R::updated_at>("updatedAt"));
}

// ---- the catalogue -------------------------------------------------------------------

struct CatalogEntry {
  std::string id;
  std::string asset_id;
  std::string name;
  AssetKind kind = AssetKind::Model;
  AssetType asset_type = AssetType::Model;
  std::optional<std::string> thumbnail;
  std::uint32_t version = 0;
  CatalogStatus status = CatalogStatus::Draft;
  std::vector<std::string> tags;
  std::string source;
  std::uint32_t triangles = 0;
  std::uint32_t materials = 0;
  bool rigged = false;
  std::vector<std::string> animations;
  std::string target;  // "Mobile" or "Pc"
  std::optional<std::string> variant_of;
  std::string created_at;
  std::string updated_at;
  bool operator==(const CatalogEntry&) const = default;
};
constexpr auto codec_record(codec::Of<CatalogEntry>) {
  using namespace codec;
  using R = CatalogEntry;
  return record<R>("CatalogEntry", required<&R::id>("id"), required<&R::asset_id>("assetId"),
                   required<&R::name>("name"), defaulted<&R::kind>("kind"), required<&R::asset_type>("assetType"),
                   optional<&R::thumbnail>("thumbnail"), required<&R::version>("version"),
                   required<&R::status>("status"), required<&R::tags>("tags"), required<&R::source>("source"),
                   required<&R::triangles>("triangles"), required<&R::materials>("materials"),
                   required<&R::rigged>("rigged"), required<&R::animations>("animations"),
                   required<&R::target>("target"), optional<&R::variant_of>("variantOf"),
                   required<&R::created_at>("createdAt"), required<&R::updated_at>("updatedAt"));
}

struct AssetCatalog {
  std::vector<CatalogEntry> entries;  // in the order first added
  bool operator==(const AssetCatalog&) const = default;
};
constexpr auto codec_record(codec::Of<AssetCatalog>) {
  using namespace codec;
  return record<AssetCatalog>("AssetCatalog", required<&AssetCatalog::entries>("entries"));
}

// ---- replies to the UI -----------------------------------------------------------------

struct BlenderCandidate {
  std::string executable;
  std::optional<std::string> version;
  bool supported = false;
  bool operator==(const BlenderCandidate&) const = default;
};
constexpr auto codec_record(codec::Of<BlenderCandidate>) {
  using namespace codec;
  using R = BlenderCandidate;
  return record<R>("BlenderCandidate", required<&R::executable>("executable"), optional<&R::version>("version"),
                   required<&R::supported>("supported"));
}

struct BlenderStatus {
  BlenderEngineState state = BlenderEngineState::NotInstalled;
  BlenderMode mode = BlenderMode::Managed;
  std::optional<std::string> version;
  std::optional<std::string> executable;
  bool managed_available = false;
  std::vector<BlenderCandidate> discovered;
  std::uint64_t storage_mb = 0;
  std::uint32_t keep_warm_minutes = 0;
  std::optional<std::string> message;
  std::string license;
  std::string license_url;
  // Why Quorvane would not install a managed runtime here (none when it would).
  std::optional<std::string> install_refusal;
  // The Blender in use is the managed runtime, not one found on the computer.
  bool is_managed = false;
  bool operator==(const BlenderStatus&) const = default;
};
constexpr auto codec_record(codec::Of<BlenderStatus>) {
  using namespace codec;
  using R = BlenderStatus;
  return record<R>("BlenderStatus", required<&R::state>("state"), required<&R::mode>("mode"),
                   optional<&R::version>("version"), optional<&R::executable>("executable"),
                   required<&R::managed_available>("managedAvailable"), required<&R::discovered>("discovered"),
                   required<&R::storage_mb>("storageMb"), required<&R::keep_warm_minutes>("keepWarmMinutes"),
                   optional<&R::message>("message"), required<&R::license>("license"),
                   required<&R::license_url>("licenseUrl"), optional<&R::install_refusal>("installRefusal"),
                   defaulted<&R::is_managed>("isManaged"));
}

struct ThirdPartyNotice {
  std::string name;
  std::optional<std::string> version;
  std::string license;
  std::string license_url;
  std::string note;
  std::string updated_at;
  bool operator==(const ThirdPartyNotice&) const = default;
};
constexpr auto codec_record(codec::Of<ThirdPartyNotice>) {
  using namespace codec;
  using R = ThirdPartyNotice;
  return record<R>("ThirdPartyNotice", required<&R::name>("name"), optional<&R::version>("version"),
                   required<&R::license>("license"), required<&R::license_url>("licenseUrl"),
                   required<&R::note>("note"), required<&R::updated_at>("updatedAt"));
}

// The summary of one version; `asset_type` holds the display label
// (asset_type_label), not the enum's text.
struct ExportSummary {
  std::string asset_name;
  std::string asset_type;
  std::string export_path;
  std::optional<Dimensions> dimensions;
  std::uint32_t triangles = 0;
  std::uint32_t materials = 0;
  bool rigged = false;
  std::vector<std::string> animations;
  std::uint32_t source_version = 0;
  std::string recommended_destination;
  std::string created_at;
  bool operator==(const ExportSummary&) const = default;
};
constexpr auto codec_record(codec::Of<ExportSummary>) {
  using namespace codec;
  using R = ExportSummary;
  return record<R>("ExportSummary", required<&R::asset_name>("assetName"), required<&R::asset_type>("assetType"),
                   required<&R::export_path>("exportPath"), optional<&R::dimensions>("dimensions"),
                   required<&R::triangles>("triangles"), required<&R::materials>("materials"),
                   required<&R::rigged>("rigged"), required<&R::animations>("animations"),
                   required<&R::source_version>("sourceVersion"),
                   required<&R::recommended_destination>("recommendedDestination"),
                   required<&R::created_at>("createdAt"));
}

// The label an export summary shows for an asset type ("generic" shows as "Model").
std::string_view asset_type_label(AssetType type);

// A session as the UI sees it: the session's own keys, then `runtime`, then
// `manifest` (null without a current version). Written only.
struct Asset3dSessionView {
  Asset3dSession session;
  BlenderStatus runtime;
  std::optional<ExportSummary> manifest;
};
namespace view_json {
bool read_text(codec::TextReader& r, Asset3dSessionView& v);
bool read_tree(const nlohmann::json& j, Asset3dSessionView& v, std::string& e);
void write(codec::Writer& w, const Asset3dSessionView& v);
void to_value(const Asset3dSessionView& v, nlohmann::ordered_json& out);
}  // namespace view_json
constexpr codec::CustomCodec<Asset3dSessionView> codec_custom(codec::Of<Asset3dSessionView>) {
  return {&view_json::read_text, &view_json::read_tree, &view_json::write, &view_json::to_value};
}

// ---- the worker's job file ---------------------------------------------------------------

struct WorkerRender {
  std::uint32_t resolution = 0;
  std::map<std::string, Dimensions> angles;  // view name -> rotation
  bool operator==(const WorkerRender&) const = default;
};
constexpr auto codec_record(codec::Of<WorkerRender>) {
  using namespace codec;
  return record<WorkerRender>("WorkerRender", required<&WorkerRender::resolution>("resolution"),
                              required<&WorkerRender::angles>("angles"));
}

struct WorkerExport {
  std::string format;
  std::string name;
  bool operator==(const WorkerExport&) const = default;
};
constexpr auto codec_record(codec::Of<WorkerExport>) {
  using namespace codec;
  return record<WorkerExport>("WorkerExport", required<&WorkerExport::format>("format"),
                              required<&WorkerExport::name>("name"));
}

// One operation: `op` first, then its parameters in ascending name order.
struct WorkerOperation {
  std::string op;
  std::map<std::string, nlohmann::json> params;
  bool operator==(const WorkerOperation&) const = default;
};
namespace operation_json {
bool read_text(codec::TextReader& r, WorkerOperation& v);
bool read_tree(const nlohmann::json& j, WorkerOperation& v, std::string& e);
void write(codec::Writer& w, const WorkerOperation& v);
void to_value(const WorkerOperation& v, nlohmann::ordered_json& out);
}  // namespace operation_json
constexpr codec::CustomCodec<WorkerOperation> codec_custom(codec::Of<WorkerOperation>) {
  return {&operation_json::read_text, &operation_json::read_tree, &operation_json::write, &operation_json::to_value};
}

// `job.json`; `render` and `export` are left out, not null, when absent.
struct WorkerJob {
  std::string job_id;
  std::string token;
  std::string asset_dir;
  std::string kind;
  std::vector<WorkerOperation> operations;
  std::optional<WorkerRender> render;
  std::optional<WorkerExport> export_;
  bool operator==(const WorkerJob&) const = default;
};
constexpr auto codec_record(codec::Of<WorkerJob>) {
  using namespace codec;
  using R = WorkerJob;
  return record<R>("WorkerJob", required<&R::job_id>("jobId"), required<&R::token>("token"),
                   required<&R::asset_dir>("assetDir"), required<&R::kind>("kind"),
                   required<&R::operations>("operations"), optional<&R::render>("render").skip_if_none(),
                   optional<&R::export_>("export").skip_if_none());
}

}  // namespace zelvador::asset3d
