// The planned asset's colours and its two materials.
#include <cctype>

#include "asset3d/keywords.hpp"
#include "asset3d/planner.hpp"
#include "text.hpp"

namespace zelvador::asset3d {

namespace {

// The fixed look of one material class. The views point at string literals in look_of, so a copy
// can be kept freely. An empty emission means the material does not glow.
struct ClassLook {
  std::string_view surface;
  std::string_view pattern;
  float roughness;
  float metallic;
  std::optional<std::string_view> emission;
};

ClassLook look_of(MaterialClass cls) {
  switch (cls) {
    case MaterialClass::Metal: return {"metal", "brushed", 0.35f, 0.9f, std::nullopt};
    case MaterialClass::Wood: return {"wood", "grain", 0.7f, 0, std::nullopt};
    case MaterialClass::Stone: return {"stone", "veined stone", 0.85f, 0, std::nullopt};
    case MaterialClass::SockTextile: return {"sock textile", "woven", 0.95f, 0, std::nullopt};
    case MaterialClass::Plastic: return {"plastic", "smooth", 0.45f, 0, std::nullopt};
    case MaterialClass::Rubber: return {"rubber", "matte", 0.8f, 0, std::nullopt};
    case MaterialClass::Skin: return {"skin", "soft", 0.6f, 0, std::nullopt};
    case MaterialClass::StylizedFur: return {"stylized fur", "tufts", 0.9f, 0, std::nullopt};
    case MaterialClass::Crystal: return {"crystal", "faceted", 0.15f, 0.1f, "#6FE3FF"};
    case MaterialClass::Lava: return {"lava", "cracked glow", 0.6f, 0, "#FF5A1E"};
    case MaterialClass::Ice: return {"ice", "frosted", 0.2f, 0, std::nullopt};
    case MaterialClass::Magic: return {"magic", "toon gradient", 0.3f, 0, "#B77BFF"};
    // Toon shares the return below with values outside the enum, so each input yields a usable
    // look.
    case MaterialClass::Toon: break;
  }
  return {"toon", "toon gradient", 0.55f, 0, std::nullopt};
}

// The seven characters from the text's first "#", when they make a colour.
std::optional<std::string> hex_candidate(std::string_view text) {
  // In "teal #2FB5A8 trim" the sign is at 5, and the seven characters from there are "#2FB5A8".
  // The length test guarantees that substr yields all seven.
  const auto at = text.find('#');
  if (at == std::string_view::npos || text.size() - at < 7) return std::nullopt;
  const auto candidate = text.substr(at, 7);
  for (char c : candidate.substr(1))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return std::string(candidate);
}

}  // namespace

// Features come before constraints and constraints before the style, and the first colour found
// wins. The fallback is returned as given, without a check.
std::string first_hex_color(const AssetSpec& spec, std::string_view fallback) {
  for (const auto& t : spec.visual_features)
    if (auto c = hex_candidate(t)) return *c;
  for (const auto& t : spec.constraints)
    if (auto c = hex_candidate(t)) return *c;
  if (auto c = hex_candidate(spec.style)) return *c;
  return std::string(fallback);
}

// Table order settles texts with several words: "magic ice crystal" is Crystal, which stands
// before "ice" and "magic". A surface such as the template's "stylized" matches no word and
// becomes Toon.
MaterialClass material_class_for(std::string_view text) {
  static constexpr std::pair<std::string_view, MaterialClass> words[] = {
      {"metal", MaterialClass::Metal},     {"wood", MaterialClass::Wood},       {"stone", MaterialClass::Stone},
      {"rock", MaterialClass::Stone},      {"plastic", MaterialClass::Plastic}, {"rubber", MaterialClass::Rubber},
      {"skin", MaterialClass::Skin},       {"fur", MaterialClass::StylizedFur}, {"crystal", MaterialClass::Crystal},
      {"gem", MaterialClass::Crystal},     {"lava", MaterialClass::Lava},       {"magma", MaterialClass::Lava},
      {"ice", MaterialClass::Ice},         {"magic", MaterialClass::Magic},     {"glow", MaterialClass::Magic},
      {"toon", MaterialClass::Toon}};
  return first_keyword(text, words, MaterialClass::Toon);
}

// Combines the caller's id, name and colour with the class's look. Ice is the one class made
// see-through, with an alpha of 0.8.
MaterialPreset material_preset(std::string id, std::string name, MaterialClass cls, std::string color) {
  const ClassLook look = look_of(cls);
  MaterialPreset p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.color = std::move(color);
  p.pattern = std::string(look.pattern);
  if (look.emission) p.emission = std::string(*look.emission);
  p.roughness = look.roughness;
  p.metallic = look.metallic;
  p.alpha = cls == MaterialClass::Ice ? 0.8f : 1.0f;
  p.pattern_scale = 1.0f;
  p.material_class = cls;
  return p;
}

// Keeps the textile class's roughness and only replaces the pattern and its scale.
MaterialPreset sock_textile_material(std::string id, std::string color) {
  MaterialPreset p = material_preset(std::move(id), "Sock textile", MaterialClass::SockTextile, std::move(color));
  p.pattern = "woven fiber, subtle stripe";
  p.pattern_scale = 6.0f;
  return p;
}

// Sends a preset as one operation. The surface name is looked up again from the class, because the
// preset doesn't store it.
BlenderOp create_material_operation(const MaterialPreset& preset) {
  OpBuilder b("create_material");
  b.set("id", preset.id)
      .set("name", preset.name)
      .set("base_color", preset.color)
      .set("roughness", f32(preset.roughness))
      .set("metallic", f32(preset.metallic))
      .set("surface", std::string(look_of(preset.material_class).surface))
      .set("pattern", preset.pattern)
      .set("pattern_scale", f32(preset.pattern_scale));
  // Optional settings are sent only when they matter: the emission strength goes with an emission
  // colour, and alpha is left out for an opaque material.
  if (preset.emission) b.set("emission", *preset.emission).set("emission_strength", 1.2);
  if (preset.alpha < 1.0f) b.set("alpha", f32(preset.alpha));
  return b;
}

// The ids "mat_body" and "mat_accent" are the names plan_shape assigns to its parts, so they must
// change together.
std::array<MaterialPreset, 2> asset_materials(const AssetSpec& spec) {
  // The two calls differ only in their fallback, so one colour found in the spec is used for both
  // materials.
  const std::string body_color = first_hex_color(spec, "#8B7BFF");
  const std::string accent_color = first_hex_color(spec, "#F2B138");
  const std::string surface = to_lower(spec.surface);
  // Textiles are tested first because the class table has no word for them: "woven textile" would
  // otherwise end up as Toon.
  MaterialPreset body = surface.contains("textile") || surface.contains("sock") || surface.contains("fabric")
                            ? sock_textile_material("mat_body", body_color)
                            : material_preset("mat_body", "Body", material_class_for(spec.surface), body_color);
  // Takes the body's class so that both look like one substance. Beside a sock body the accent is
  // SockTextile too, but with that class's plain "woven" pattern at scale 1. The body must not be
  // moved from before this line.
  MaterialPreset accent = material_preset("mat_accent", "Accent", body.material_class, accent_color);
  return {std::move(body), std::move(accent)};
}

}  // namespace zelvador::asset3d
