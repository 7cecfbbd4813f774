/*
 * Builds a new 3D asset's description from a plain-words request by testing it for fixed words. A
 * starting AssetSpec comes from spec_template, apply_feature_words adds what the request mentions,
 * and normalize_spec holds the result to the stored limits. The finished spec is then read,
 * together with the request, to derive shape language, intent, modeling strategy and profile kind.
 * The functions share no state and the order of tests inside each one decides conflicts. The
 * intent embeds the shape language, so both follow the same spec.
 */
#include "asset3d/intake.hpp"

#include <algorithm>
#include <initializer_list>

#include "text.hpp"
#include "util.hpp"

namespace zelvador::asset3d {

namespace {

// The caller passes text that is already lower-cased and words in lower case, since the comparison
// is exact. An empty word list gives false.
bool has_any(std::string_view lower, std::initializer_list<std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return lower.contains(w); });
}

// Returns an owned copy, so a field can be assigned a shortened version of itself, as in f =
// cut(f, 60).
std::string cut(std::string_view text, std::size_t n) { return std::string(first_chars(text, n)); }

// The first `n` characters, ending where a word ends when the cut would
// fall inside one (a first word longer than `n` is cut all the same).
std::string_view cut_at_word(std::string_view text, std::size_t n) {
  // Equal sizes mean nothing was cut off, so the text goes back as it came, trailing blanks
  // included.
  const std::string_view kept = first_chars(text, n);
  if (kept.size() == text.size()) return kept;
  // next_char moves the index it is given, so a separate variable is used to look at the character
  // just past the cut. If that is white space, the cut already falls at a word's end: "red dragon"
  // with n = 3 gives "red".
  std::size_t after = kept.size();
  if (is_white_space(next_char(text, after))) return trim_white_space_end(kept);
  std::size_t last_space = std::string_view::npos;
  // Steps by whole characters, not bytes, and remembers where the last white space starts. "red
  // dragon" with n = 8 keeps "red drag", finds the space at 3 and returns "red".
  for (std::size_t i = 0; i < kept.size();) {
    const std::size_t at = i;
    if (is_white_space(next_char(kept, i))) last_space = at;
  }
  return last_space == std::string_view::npos ? kept : trim_white_space_end(kept.substr(0, last_space));
}

// Shortens a list and never lengthens it. Without the size test, resize would pad a short list
// with empty entries up to n.
template <class T>
void keep_first(std::vector<T>& list, std::size_t n) {
  if (list.size() > n) list.resize(n);
}

// Rig does not count as living here, although spec_template asks for a skeleton for it too.
bool is_living(AssetType t) { return t == AssetType::Character || t == AssetType::Creature; }

// The common part of the Roblox budgets: callers vary only the id, the name and the four limits,
// while format, version and notes are the same for each profile.
RobloxAssetProfile profile(std::string id, std::string name, std::uint32_t tris, std::uint32_t mats,
                           std::uint32_t px, std::uint32_t bones) {
  return RobloxAssetProfile{.id = std::move(id),
                            .name = std::move(name),
                            .max_triangles = tris,
                            .max_materials = mats,
                            .max_texture_px = px,
                            .max_bones = bones,
                            .export_format = "glb",
                            .profile_version = 1,
                            .notes = "Recommended limits for readable Roblox assets; not official platform hard limits."};
}

}  // namespace

// Works on its own copy, so the caller's spec changes only if the result is assigned back. Limits
// are applied silently: surplus entries are dropped from the end and nothing is reported.
AssetSpec normalize_spec(AssetSpec spec) {
  // Trimming comes before cutting so that leading blanks don't use up the 60 characters, and so
  // that a name of blanks alone becomes empty and gets the fallback.
  spec.name = cut(trim_white_space(spec.name), 60);
  if (spec.name.empty()) spec.name = "Asset";
  spec.description = cut(spec.description, 600);
  spec.style = cut(spec.style, 200);
  // The list is shortened first, so the loop copies at most 20 entries.
  keep_first(spec.visual_features, 20);
  for (auto& f : spec.visual_features) f = cut(f, 60);
  keep_first(spec.animations, 12);
  keep_first(spec.references, 8);
  keep_first(spec.constraints, 20);
  // Any case of "fbx" is accepted, so "FBX" becomes "fbx". Everything else, an empty format
  // included, becomes "glb".
  spec.export_format = util::ascii_lower(spec.export_format) == "fbx" ? "fbx" : "glb";
  return spec;
}

// The views point at string literals and stay valid for the whole run. Generic is shown as
// "Model", and the return after the switch gives the same for a value outside the enum. With no
// default case, a compiler can warn when a new type lacks a name.
std::string_view asset_type_display_name(AssetType type) {
  switch (type) {
    case AssetType::Model: return "Model";
    case AssetType::Prop: return "Prop";
    case AssetType::Character: return "Character";
    case AssetType::Creature: return "Creature";
    case AssetType::Environment: return "Environment";
    case AssetType::Weapon: return "Weapon";
    case AssetType::Vehicle: return "Vehicle";
    case AssetType::Building: return "Building";
    case AssetType::Rig: return "Rig";
    case AssetType::Animation: return "Animation";
    case AssetType::Material: return "Material";
    case AssetType::Variant: return "Variant";
    case AssetType::Optimization: return "Optimization";
    case AssetType::Export: return "Export";
    case AssetType::Generic: return "Model";
  }
  return "Model";
}

std::string asset_name_for_request(std::string_view request, std::string_view asked, AssetType type) {
  static constexpr std::string_view nouns[] = {"dragon", "monster", "creature", "robot",  "sword", "axe",
                                               "gun",    "car",     "vehicle",  "house",  "tower", "castle",
                                               "statue", "character", "avatar", "sock"};
  // The noun is looked for in what was asked for, and in the whole request only when that is
  // empty, so that a noun mentioned in passing doesn't name the asset.
  const std::string named = to_lower(asked.empty() ? request : asked);
  std::vector<std::string> words;
  // Read from the request even when `asked` is given, because the style word may stand outside the
  // asked-for phrase.
  if (has_any(to_lower(request), {"low-poly", "low poly"})) words.emplace_back("Low-poly");
  // The order of the noun table decides, not the position in the text: "low-poly sock dragon" has
  // both "sock" and "dragon", and as "dragon" comes first in the table the name is "Low-poly
  // Dragon".
  if (const auto* noun = std::ranges::find_if(nouns, [&](std::string_view n) { return named.contains(n); });
      noun != std::end(nouns))
    words.push_back(capitalize_first(*noun));
  else if (!asked.empty())
    return capitalize_first(cut_at_word(asked, 40));
  if (words.empty()) return std::string(asset_type_display_name(type));
  std::string name;
  for (const auto& w : words) name += (name.empty() ? "" : " ") + w;
  return cut(name, 40);
}

// Fills a fresh spec with a new id, the creation time and the default budgets. It leaves
// animations and visual features alone and does not normalize: an empty name stays empty until
// normalize_spec turns it into "Asset".
AssetSpec spec_template(std::string project_id, std::string_view name, AssetType type, TargetPlatform platform) {
  AssetSpec s;
  s.id = util::new_uuid();
  s.project_id = std::move(project_id);
  s.name = cut(name, 60);
  s.asset_type = type;
  s.style = std::string(kDefaultAssetStyle);
  s.scale = "character";
  s.target_engine = "roblox";
  s.target_platform = platform;
  s.poly_budget = Budget::Medium;
  s.material_budget = Budget::Low;
  s.texture_budget = Budget::Low;
  // Decides whether plan_operations builds a skeleton at all.
  s.rig_required = type == AssetType::Character || type == AssetType::Creature || type == AssetType::Rig;
  s.export_format = "glb";
  s.surface = "stylized";
  s.created_at = util::now_rfc3339();
  s.from_template = true;
  return s;
}

// At 24 frames a second the looping idle spans 48 frames and the walk 24. The attack does not
// loop.
std::vector<AnimationSpec> default_animations(std::string_view style) {
  const auto clip = [&](const char* name, float duration, bool loop) {
    return AnimationSpec{.name = name, .duration = duration, .loop_anim = loop, .fps = 24, .style = std::string(style)};
  };
  return {clip("idle", 2.0f, true), clip("walk", 1.0f, true), clip("attack", 0.6f, false)};
}

// The cross-platform flag wins over the platform. That budget has the mobile limits for triangles,
// materials and textures but allows 24 bones instead of 20. A platform other than Pc gets the
// mobile budget.
RobloxAssetProfile roblox_profile_for(TargetPlatform platform, bool cross_platform) {
  if (cross_platform) return profile("roblox_cross_platform", "Roblox Cross-platform", 4000, 4, 512, 24);
  if (platform == TargetPlatform::Pc) return profile("roblox_desktop", "Roblox Desktop", 10000, 8, 1024, 30);
  return profile("roblox_mobile", "Roblox Mobile", 4000, 4, 512, 20);
}

RobloxAssetProfile profile_for_request(TargetPlatform project_target, std::string_view request) {
  const std::string lower = to_lower(request);
  // Tested first, so a mobile project keeps the mobile budget even when the request says
  // "desktop", and a request with both words is mobile as well.
  if (project_target == TargetPlatform::Mobile || lower.contains("mobile"))
    return roblox_profile_for(TargetPlatform::Mobile, false);
  if (lower.contains("desktop")) return roblox_profile_for(TargetPlatform::Pc, false);
  return roblox_profile_for(TargetPlatform::Pc, true);
}

// Appends to the spec and never clears it, so a second call with the same request adds the same
// features again. The 20-entry limit is left to normalize_spec.
void apply_feature_words(AssetSpec& spec, std::string_view request) {
  static constexpr std::string_view features[] = {"dragon", "wings", "wing",  "horns", "spikes",
                                                  "tail",   "fangs", "robot", "armor", "armour"};
  const std::string lower = to_lower(request);
  if (has_any(lower, {"sock", "textile", "fabric"})) {
    // Replaces the surface set before. The word "textile" in it is what later makes
    // asset_materials choose the sock material.
    spec.surface = "woven textile";
    spec.visual_features.emplace_back("sock textile appearance");
  }
  // Each word is tested by itself, so "wings" adds both "wings" and "wing". The stored words are
  // lower case, which plan_shape's feature tests rely on.
  for (std::string_view f : features)
    if (lower.contains(f)) spec.visual_features.emplace_back(f);
}

ShapeLanguage normalize_shape_language(ShapeLanguage shape) {
  // Loops over pointers to the six lists, so the edits land in the local copy that is returned.
  for (auto* list : {&shape.primary_forms, &shape.secondary_forms, &shape.tertiary_detail,
                     &shape.recognizable_features, &shape.must_preserve, &shape.avoid}) {
    // The limit of ten counts blank entries too, since they are removed only afterwards: eleven
    // entries with two blanks among the first ten leave eight.
    keep_first(*list, 10);
    for (auto& e : *list) e = cut(trim_white_space(e), 80);
    // Must follow the trimming, which turns entries of white space alone into empty ones.
    std::erase_if(*list, [](const std::string& e) { return e.empty(); });
  }
  shape.silhouette = cut(trim_white_space(shape.silhouette), 120);
  return shape;
}

ShapeLanguage shape_language_for_request(const AssetSpec& spec, std::string_view request) {
  const std::string lower = to_lower(request);
  ShapeLanguage s;
  if (is_living(spec.asset_type)) {
    s.primary_forms.emplace_back("rounded body");
    // "cute" counts as a request for a large head, here and in the proportions below. plan_shape
    // enlarges the head for a name with "cute" too.
    s.primary_forms.emplace_back(has_any(lower, {"big head", "large head", "cute"}) ? "large head" : "head");
    s.primary_forms.emplace_back(has_any(lower, {"four leg", "4 leg", "quadruped"}) ? "four short thick legs"
                                                                                    : "short thick limbs");
    if (has_any(lower, {"wing", "dragon"}))
      s.primary_forms.emplace_back(lower.contains("short wing") ? "short wings" : "wings");
    if (has_any(lower, {"tail", "dragon"})) s.secondary_forms.emplace_back("tail");
    s.recognizable_features.emplace_back("readable face");
    s.must_preserve.emplace_back("mouth/jaw must remain readable");
  } else if (spec.asset_type == AssetType::Weapon) {
    s.primary_forms = {"clear blade or head", "handle/grip"};
    s.secondary_forms.emplace_back("guard");
  } else {
    s.primary_forms.emplace_back("main body form");
  }
  if (lower.contains("sock")) {
    s.must_preserve.emplace_back("clearly made of socks");
    s.avoid.emplace_back("plush-toy appearance");
    s.avoid.emplace_back("dangling socks");
  }
  // The default style itself contains "Low-poly", so a spec that keeps it gets these two entries
  // whatever the request says.
  if (to_lower(spec.style).contains("low-poly") || has_any(lower, {"low-poly", "low poly"})) {
    s.avoid.emplace_back("realism");
    s.avoid.emplace_back("excessive tertiary detail");
  }
  s.silhouette = lower.contains("triangular") ? "Triangular silhouette" : "Compact, readable silhouette";
  s.proportion_style = has_any(lower, {"big head", "cute"}) ? "Large head, short limbs" : "Balanced";
  s.symmetry = "Bilateral";
  s.visual_weight = "Grounded";
  s.center_of_mass = "Low, over the legs";
  // The fixed phrases pass through the same limits as lists from elsewhere, so both obey one set
  // of rules.
  return normalize_shape_language(std::move(s));
}

AssetIntent intent_for_request(const AssetSpec& spec, std::string_view request, std::string_view art_direction,
                               std::span<const std::string> memory_titles, std::span<const AssetReference> references) {
  const std::string lower = to_lower(request);
  AssetIntent i;
  i.asset_type = spec.asset_type;
  // The first matching group wins and the asset type counts only when no word matches: "a cute
  // monster" is an "Enemy", because "monster" is tested before "cute".
  if (has_any(lower, {"enemy", "monster", "boss", "badass"}))
    i.role = "Enemy";
  else if (has_any(lower, {"pet", "companion", "cute"}))
    i.role = "Pet / companion";
  else if (has_any(lower, {"player", "avatar"}))
    i.role = "Player character";
  else
    i.role = spec.asset_type == AssetType::Weapon ? "Weapon" : "Prop";
  i.style = spec.style;
  i.shape_language = shape_language_for_request(spec, request);
  // Either the spec's surface or the request can mark a textile. The fixed phrases then replace
  // the surface text, and an empty surface leaves the list empty.
  if (to_lower(spec.surface).contains("textile") || has_any(lower, {"sock", "fabric"}))
    i.surface_language = {"Sock textile", "Visible folded fabric forms", "Avoid plush-toy appearance", "Avoid realism"};
  else if (!spec.surface.empty())
    i.surface_language = {spec.surface};
  i.target = spec.target_platform == TargetPlatform::Pc ? "Roblox PC" : "Roblox Mobile";
  i.visual_priority = "Strong silhouette at gameplay distance";
  i.poly_priority = spec.poly_budget == Budget::Low ? "Low" : spec.poly_budget == Budget::Medium ? "Medium" : "High";
  // Size words come before the asset type, and the large ones before the small ones, so "a tiny
  // boss" is a "large boss".
  if (has_any(lower, {"boss", "large", "giant"}))
    i.scale = "large boss";
  else if (has_any(lower, {"pet", "small", "tiny"}))
    i.scale = "small pet";
  else if (spec.asset_type == AssetType::Prop || spec.asset_type == AssetType::Weapon)
    i.scale = "prop";
  else if (spec.asset_type == AssetType::Building)
    i.scale = "building";
  else
    i.scale = "player-sized NPC";
  for (const auto& r : references) {
    const std::string_view source = r.source;
    // Accepts both kinds of slash, so only the file name reaches the guidance. A source that ends
    // in a slash gives an empty name, since substr may start exactly at the end. "refs/dragon.png"
    // without a note becomes "dragon.png: general style".
    const auto slash = source.find_last_of("/\\");
    const std::string_view base = slash == std::string_view::npos ? source : source.substr(slash + 1);
    i.reference_guidance.push_back(cut(base, 30) + ": " + (r.note.empty() ? std::string("general style") : r.note));
  }
  // Only the first four titles are taken, so the caller should put the most important ones first.
  for (std::size_t n = 0; n < memory_titles.size() && n < 4; ++n) i.constraints.push_back(memory_titles[n]);
  if (!art_direction.empty()) i.constraints.push_back("Project art direction: " + cut(art_direction, 120));
  return i;
}

ModelingStrategy modeling_strategy_for_request(const AssetSpec& spec, std::string_view request) {
  // Tested before the type, so a creature made of rope is curve-based too.
  if (has_any(to_lower(request), {"pipe", "cable", "rope", "wire"})) return ModelingStrategy::CurveBased;
  if (is_living(spec.asset_type)) return ModelingStrategy::Hybrid;
  if (spec.asset_type == AssetType::Weapon) return ModelingStrategy::ModifierBased;
  return ModelingStrategy::PrimitiveAssembly;
}

// Goes from the most specific words to the type: "a boss avatar" is a PlayerCharacter because
// "avatar" is tested before "boss". A spec that needs a rig is a RiggedNpc even when its type is
// not living.
AssetProfileKind character_profile_for_request(const AssetSpec& spec, std::string_view request) {
  const std::string lower = to_lower(request);
  if (has_any(lower, {"player", "avatar"})) return AssetProfileKind::PlayerCharacter;
  if (lower.contains("boss")) return AssetProfileKind::Boss;
  if (has_any(lower, {"pet", "companion"})) return AssetProfileKind::Pet;
  if (spec.rig_required || is_living(spec.asset_type)) return AssetProfileKind::RiggedNpc;
  return AssetProfileKind::StaticModel;
}

}  // namespace zelvador::asset3d
