/*
 * Numbers, fills, trims and judges the built versions of one asset session. A record starts as a
 * draft and then takes over what a worker reply carries, including the statistics and warnings
 * that the gate later reads. The gate turns these into a list of checks and derives one verdict
 * from two flags on each. Trimming protects the versions the session refers to by number, so gaps
 * in the numbering are normal and lookups go by number, not by position.
 */
#include "asset3d/versions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "util.hpp"

namespace zelvador::asset3d {

AssetVersion new_asset_version(std::string asset_id, std::uint32_t version, std::string spec_hash,
                               std::optional<std::string> source_task) {
  AssetVersion v;
  v.asset_id = std::move(asset_id);
  v.version = version;
  v.created_at = util::now_rfc3339();
  v.source_task = std::move(source_task);
  v.spec_hash = std::move(spec_hash);
  v.status = AssetVersionStatus::Draft;
  return v;
}

// Overwrites the outputs instead of adding to them, so a record filled twice keeps nothing of the
// first reply. Its number, creation time, spec hash and pin stay.
void apply_worker_result(AssetVersion& version, const WorkerResult& result, AssetVersionStatus status) {
  version.status = status;
  version.blend_path = result.blend;
  version.preview_paths = result.previews;
  version.export_paths = result.exports;
  version.object_ids.clear();
  for (const auto& o : result.objects) version.object_ids.push_back(o.qv_object_id);
  version.stats = result.stats;
  // Anything but exactly three values clears the field, and verify_export then records a hard
  // failure with "no dimensions".
  if (result.dimensions.size() == 3)
    version.dimensions = Dimensions{result.dimensions[0], result.dimensions[1], result.dimensions[2]};
  else
    version.dimensions.reset();
  version.animations = result.animations;
  version.warnings = result.warnings;
}

void prune_versions(Asset3dSession& session) {
  if (session.versions.size() <= kKeptVersions) return;
  std::vector<AssetVersion> newest = session.versions;
  std::ranges::stable_sort(newest, std::greater{}, &AssetVersion::version);
  const auto named = [&](const std::optional<std::uint32_t>& n, const AssetVersion& v) { return n && *n == v.version; };
  std::vector<AssetVersion> kept;
  // Newest first matters here, as the size test hands the free places to the highest numbers. With
  // versions 1 to 25, no pins, approved 2 and current 25, the walk keeps 25 down to 6 and then
  // adds 2, so 21 remain.
  for (auto& v : newest) {
    // The current and Roblox-ready versions stay too: a run of failed builds
    // must not drop the version the session still shows.
    if (v.pinned || named(session.approved_version, v) || named(session.current_version, v) ||
        named(session.roblox_ready_version, v) || kept.size() < kKeptVersions)
      kept.push_back(std::move(v));
  }
  std::ranges::stable_sort(kept, std::less{}, &AssetVersion::version);
  session.versions = std::move(kept);
}

std::uint32_t next_version_number(const Asset3dSession& session) {
  std::uint32_t top = 0;
  // The highest number counts, not the list length: 2 and 6 to 25 are 21 entries, yet the next
  // number is 26, not 22.
  for (const auto& v : session.versions) top = std::max(top, v.version);
  return top + 1;
}

bool export_file_present(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p(path);
  if (!std::filesystem::is_regular_file(p, ec)) return false;
  const auto size = std::filesystem::file_size(p, ec);
  // A failed file_size returns the largest possible value, so the size alone would pass; ec has to
  // be tested too.
  return !ec && size > 0;
}

AssetGateReport verify_export(const AssetVersion& version, const AssetSpec& spec, const RobloxAssetProfile& profile,
                              bool open_files) {
  AssetGateReport report;
  auto& checks = report.checks;
  const MeshStats& s = version.stats;
  const bool geometry = s.objects > 0 && s.vertices > 0 && s.triangles > 0;
  // The two flags are passed and warning, in that order. A failed check without the warning flag
  // is a hard failure, as here.
  checks.push_back({"valid_geometry", geometry, false,
                    geometry ? fmt::format("{} object(s), {} triangle(s)", s.objects, s.triangles)
                             : std::string("the asset has no geometry")});
  const bool tris = s.triangles <= profile.max_triangles;
  // Going over budget sets the warning flag along with the failure, which keeps it soft: 12000
  // triangles against a limit of 10000 still give PassWithWarnings if nothing fails hard.
  checks.push_back({"poly_budget", tris, !tris,
                    fmt::format("{} triangle(s), {} recommends \u2264 {}", s.triangles, profile.name,
                                profile.max_triangles)});
  const bool mats = s.materials <= profile.max_materials;
  checks.push_back({"material_count", mats, !mats,
                    fmt::format("{} material(s), \u2264 {} recommended", s.materials, profile.max_materials)});
  if (version.dimensions) {
    const auto& d = *version.dimensions;
    // Both limits are exclusive, so a flat 2 by 2 by 0 plane fails on its zero side.
    const bool ok = std::ranges::all_of(d, [](float x) { return std::isfinite(x) && x > 0.0001f && x < 10000.0f; });
    checks.push_back({"dimensions", ok, false, fmt::format("{:.2f} \u00d7 {:.2f} \u00d7 {:.2f}", d[0], d[1], d[2])});
  } else {
    checks.push_back({"dimensions", false, false, "no dimensions"});
  }
  // The views point into version.object_ids, which outlives the set.
  std::set<std::string_view> seen;
  std::optional<std::string> duplicate;
  for (const auto& id : version.object_ids)
    if (!seen.insert(id).second) {
      duplicate = id;
      break;
    }
  checks.push_back({"unique_object_ids", !duplicate, false,
                    duplicate ? fmt::format("duplicate object id '{}'", *duplicate)
                              : fmt::format("{} stable id(s)", version.object_ids.size())});
  std::string health;
  for (const auto& w : version.warnings) health += (health.empty() ? "" : "; ") + w;
  // Passes in any case; worker warnings can lower the verdict but not fail it.
  checks.push_back({"geometry_health", true, !version.warnings.empty(),
                    version.warnings.empty() ? std::string("no geometry warnings") : health});
  if (spec.rig_required) {
    const bool rig = spec.rig || std::ranges::any_of(version.object_ids, [](const std::string& id) {
                       return id.contains("rig") || id.contains("armature");
                     });
    checks.push_back({"rig_state", rig, !rig, rig ? "rig present" : "a rig was requested but is not present"});
  }
  if (!spec.animations.empty()) {
    // Compares counts, not names: three animations satisfy a spec that lists three, whatever they
    // are called.
    const bool all = version.animations.size() >= spec.animations.size();
    checks.push_back({"animation_state", all, !all,
                      fmt::format("{} of {} animation(s) present", version.animations.size(), spec.animations.size())});
  }
  if (open_files) {
    // all_of is true for an empty list, so a version without exports has to be ruled out first.
    const bool ok = !version.export_paths.empty() && std::ranges::all_of(version.export_paths, export_file_present);
    checks.push_back({"export_verification", ok, false,
                      ok ? fmt::format("{} export(s) verified", version.export_paths.size())
                         : std::string("an export file is missing or empty")});
  } else {
    const bool ok = spec.export_format == "glb" || spec.export_format == "fbx";
    checks.push_back({"export_compatibility", ok, false, fmt::format("export format {}", spec.export_format)});
  }
  // One hard failure decides the verdict, even when other checks only warn.
  const bool hard = std::ranges::any_of(checks, [](const GateCheck& c) { return !c.passed && !c.warning; });
  const bool warned = std::ranges::any_of(checks, [](const GateCheck& c) { return c.warning; });
  report.verdict = hard ? GateVerdict::Fail : warned ? GateVerdict::PassWithWarnings : GateVerdict::Pass;
  report.created_at = util::now_rfc3339();
  return report;
}

std::optional<ExportSummary> export_summary(const Asset3dSession& session) {
  if (!session.current_version) return std::nullopt;
  // The number may name a version that is not in the list, which gives no summary, just like an
  // unset one.
  const auto it = std::ranges::find(session.versions, *session.current_version, &AssetVersion::version);
  if (it == session.versions.end()) return std::nullopt;
  ExportSummary s;
  s.asset_name = session.spec.name;
  s.asset_type = std::string(asset_type_label(session.spec.asset_type));
  s.export_path = it->export_paths.empty() ? std::string() : it->export_paths.front();
  s.dimensions = it->dimensions;
  s.triangles = it->stats.triangles;
  s.materials = it->stats.materials;
  s.rigged = session.spec.rig_required;
  s.animations = it->animations;
  s.source_version = it->version;
  s.recommended_destination = "Workspace or ReplicatedStorage";
  s.created_at = util::now_rfc3339();
  return s;
}

}  // namespace zelvador::asset3d
