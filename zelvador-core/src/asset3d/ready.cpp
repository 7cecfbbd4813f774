#include "asset3d/ready.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "text.hpp"
#include "util.hpp"

namespace zelvador::asset3d {

OrientationSpec roblox_orientation() { return {.up = "+Z", .forward = "-Y", .floor_aligned = true, .scale_normalized = true}; }

RobloxReadyReport roblox_ready_report(const ReadyInputs& in) {
  RobloxReadyReport r;
  auto& checks = r.checks;
  const char* verdict = in.gate.verdict == GateVerdict::Pass ? "Pass"
                        : in.gate.verdict == GateVerdict::PassWithWarnings ? "PassWithWarnings"
                                                                            : "Fail";
  checks.emplace_back("geometry", in.gate.verdict != GateVerdict::Fail, std::string("quality gate ") + verdict);
  const auto mat = std::ranges::find(in.gate.checks, "material_count", &GateCheck::name);
  const bool mats_ok = mat == in.gate.checks.end() || mat->passed;
  checks.emplace_back("materials", mats_ok,
                      mats_ok ? std::string("materials acceptable")
                              : fmt::format("{} material(s), \u2264 {} recommended", in.version.stats.materials,
                                            in.profile.max_materials));
  const auto& d = in.version.dimensions;
  const bool sized = d && std::ranges::all_of(*d, [](float v) { return v > 0.05f && v < 200.0f; });
  checks.emplace_back("scale", sized,
                      d ? fmt::format("{:.2f}\u00d7{:.2f}\u00d7{:.2f}", (*d)[0], (*d)[1], (*d)[2]) : std::string("unknown"));
  checks.emplace_back("pivot_origin", in.orientation.floor_aligned, "origin at the floor");
  checks.emplace_back("orientation", true, "up " + in.orientation.up + ", forward " + in.orientation.forward);
  if (in.kind != AssetProfileKind::StaticModel || in.spec.rig_required)
    checks.emplace_back("rig", in.rig_found,
                        in.rig_found ? "rig valid" : "a valid rig is required for this profile");
  if (in.expected_animations != 0)
    checks.emplace_back("animations", in.version.animations.size() >= in.expected_animations,
                        fmt::format("{} of {} animation(s) exported", in.version.animations.size(),
                                    in.expected_animations));
  const bool exported = !in.version.export_paths.empty();
  checks.emplace_back("manifest", exported, exported ? "export + manifest present" : "export the asset first");
  checks.emplace_back("no_structural_problem", !in.structural_problem,
                      in.structural_problem ? "the visual critic found a structural problem"
                                            : "no blocking structural problem");
  const bool all = std::ranges::all_of(checks, [](const ReadyCheck& c) { return std::get<1>(c); });
  r.verdict = all ? ReadyVerdict::Ready : ReadyVerdict::NotReady;
  r.profile = in.kind;
  const AssetType t = in.spec.asset_type;
  if ((t == AssetType::Building && in.kind == AssetProfileKind::StaticModel) || t == AssetType::Prop ||
      t == AssetType::Weapon)
    r.collision.mode = CollisionMode::Box;
  else if (t == AssetType::Character || t == AssetType::Creature)
    r.collision.mode = CollisionMode::Capsule;
  else
    r.collision.mode = CollisionMode::AutoSimple;
  r.collision.note = "Simple collision keeps physics cheap; detailed mesh collision is avoided.";
  r.orientation = in.orientation;
  return r;
}

namespace {

CatalogStatus catalog_status(const Asset3dSession& s, const AssetVersion& v) {
  if (s.roblox_ready && s.roblox_ready->verdict == ReadyVerdict::Ready) return CatalogStatus::RobloxReady;
  switch (v.status) {
    case AssetVersionStatus::Draft:
    case AssetVersionStatus::Previewed: return CatalogStatus::Draft;
    case AssetVersionStatus::Approved:
    case AssetVersionStatus::Exported: return CatalogStatus::Approved;
    case AssetVersionStatus::RobloxReady: return CatalogStatus::RobloxReady;
    case AssetVersionStatus::Failed:
    case AssetVersionStatus::Interrupted: return CatalogStatus::Failed;
  }
  return CatalogStatus::Draft;
}

}  // namespace

std::optional<CatalogEntry> catalog_entry_for(const Asset3dSession& s, const CatalogEntry* existing) {
  if (!s.current_version) return std::nullopt;
  const auto v = std::ranges::find(s.versions, *s.current_version, &AssetVersion::version);
  if (v == s.versions.end()) return std::nullopt;
  CatalogEntry e;
  e.id = existing ? existing->id : util::new_uuid();
  e.asset_id = s.asset_id;
  e.name = s.spec.name;
  e.kind = AssetKind::Model;
  e.asset_type = s.spec.asset_type;
  if (!v->preview_paths.empty()) e.thumbnail = v->preview_paths.front();
  e.version = v->version;
  e.status = catalog_status(s, *v);
  e.tags = s.spec.visual_features;
  e.source = "generated";
  e.triangles = v->stats.triangles;
  e.materials = v->stats.materials;
  e.rigged = !v->animations.empty() ||
             std::ranges::any_of(s.part_graph.parts, [](const AssetPart& p) { return p.rig_bone.has_value(); });
  e.animations = v->animations;
  e.target = s.spec.target_platform == TargetPlatform::Pc ? "Pc" : "Mobile";
  if (existing) e.variant_of = existing->variant_of;
  e.created_at = util::now_rfc3339();
  e.updated_at = e.created_at;
  return e;
}

void upsert_entry(AssetCatalog& catalog, CatalogEntry entry) {
  entry.updated_at = util::now_rfc3339();
  const auto it = std::ranges::find(catalog.entries, entry.asset_id, &CatalogEntry::asset_id);
  if (it == catalog.entries.end()) {
    catalog.entries.push_back(std::move(entry));
    return;
  }
  entry.id = it->id;
  entry.created_at = it->created_at;
  *it = std::move(entry);
}

namespace {

bool tag_equal(std::string_view a, std::string_view b) { return util::ascii_lower(a) == util::ascii_lower(b); }

}  // namespace

bool CatalogQuery::matches(const CatalogEntry& e) const {
  if (text) {
    const std::string want = to_lower(*text);
    if (!to_lower(e.name).contains(want) &&
        std::ranges::none_of(e.tags, [&](const std::string& t) { return to_lower(t).contains(want); }))
      return false;
  }
  if (kind && e.kind != *kind) return false;
  if (asset_type && e.asset_type != *asset_type) return false;
  if (status && e.status != *status) return false;
  if (rigged.value_or(false) && !e.rigged) return false;
  if (animated.value_or(false) && e.animations.empty()) return false;
  if (tag && std::ranges::none_of(e.tags, [&](const std::string& t) { return tag_equal(t, *tag); })) return false;
  return true;
}

std::vector<CatalogEntry> search_catalog(const AssetCatalog& catalog, const CatalogQuery& query) {
  std::vector<CatalogEntry> out;
  for (const auto& e : catalog.entries)
    if (query.matches(e)) out.push_back(e);
  std::ranges::stable_sort(out, std::greater{}, &CatalogEntry::updated_at);
  return out;
}

std::vector<CatalogEntry> catalog_variants(const AssetCatalog& catalog, std::string_view base_asset_id) {
  std::vector<CatalogEntry> out;
  for (const auto& e : catalog.entries)
    if (e.variant_of && *e.variant_of == base_asset_id) out.push_back(e);
  return out;
}

Result<CatalogEntry> add_variant(AssetCatalog& catalog, std::string_view base_asset_id, std::string_view name,
                                 std::string_view tag) {
  const auto base = std::ranges::find(catalog.entries, base_asset_id, &CatalogEntry::asset_id);
  if (base == catalog.entries.end()) return fail(CoreError::not_found("base asset not in catalog"));
  CatalogEntry v = *base;
  v.id = util::new_uuid();
  v.asset_id = util::new_uuid();
  v.name = std::string(first_chars(name, 60));
  if (!tag.empty() && std::ranges::none_of(v.tags, [&](const std::string& t) { return tag_equal(t, tag); }))
    v.tags.emplace_back(tag);
  v.source = "variant";
  v.version = 1;
  v.status = CatalogStatus::Draft;
  v.variant_of = std::string(base_asset_id);
  v.created_at = util::now_rfc3339();
  v.updated_at = util::now_rfc3339();
  catalog.entries.push_back(v);
  return v;
}

}  // namespace zelvador::asset3d
