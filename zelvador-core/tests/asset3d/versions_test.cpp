// A session's version history cap, the quality gate and the current
// version's summary.
#include <gtest/gtest.h>

#include <numeric>

#include "asset3d/asset3d.hpp"
#include "support/temp_dir.hpp"

namespace zelvador::asset3d {
namespace {

// Checks which versions a 3D asset session keeps when pruned, how the next version is numbered,
// what the export gate reports and when a summary exists. kept_after fills a session with versions
// 1 to count, lets the callback alter it, then prunes, so a callback may pin a version by its
// index. built makes a version with fixed statistics that the gate tests vary field by field.
// Those tests read checks by position, so the order in which the gate reports them is part of what
// is pinned.
std::vector<std::uint32_t> kept_after(std::uint32_t count, std::function<void(Asset3dSession&)> setup) {
  Asset3dSession s;
  for (std::uint32_t n = 1; n <= count; ++n) s.versions.push_back(new_asset_version("a", n, "h", std::nullopt));
  setup(s);
  prune_versions(s);
  std::vector<std::uint32_t> out;
  for (const auto& v : s.versions) out.push_back(v.version);
  return out;
}

// Both ends are included, hence the + 1: range(6, 25) holds 20 numbers. The arithmetic is
// unsigned, so from must not lie beyond to + 1.
std::vector<std::uint32_t> range(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> out(to - from + 1);
  std::iota(out.begin(), out.end(), from);
  return out;
}

TEST(AssetVersions, PruningKeepsTheNewestAndEveryVersionTheSessionNames) {
  EXPECT_EQ(kept_after(20, [](auto&) {}), range(1, 20));
  EXPECT_EQ(kept_after(21, [](auto&) {}), range(2, 21));
  // A pinned version is held on top of the newest 20, not in place of one of them, so all 21 stay.
  EXPECT_EQ(kept_after(21, [](auto& s) { s.versions[0].pinned = true; }), range(1, 21));
  // Of 25 versions the newest 20 are 6 to 25. The approved 3 survives as well and keeps its place
  // in front, while 1, 2, 4 and 5 go.
  auto approved = range(6, 25);
  approved.insert(approved.begin(), 3);
  EXPECT_EQ(kept_after(25, [](auto& s) { s.approved_version = 3; }), approved);
  // Twenty failed builds after version 1 must not drop the version shown.
  EXPECT_EQ(kept_after(21, [](auto& s) { s.current_version = 1; }), range(1, 21));
  EXPECT_EQ(kept_after(22, [](auto& s) { s.roblox_ready_version = 2; }), range(2, 22));
  Asset3dSession s;
  EXPECT_EQ(next_version_number(s), 1u);
  // After 1, 2 and 5 the next number is 6, where counting the entries would give 4: a gap is not
  // filled again.
  for (std::uint32_t n : {1u, 2u, 5u}) s.versions.push_back(new_asset_version("a", n, "h", std::nullopt));
  EXPECT_EQ(next_version_number(s), 6u);
}

AssetVersion built(std::uint32_t triangles) {
  AssetVersion v = new_asset_version("a", 1, "h", std::nullopt);
  v.stats = {3, 40, triangles, 2};
  v.dimensions = Dimensions{1.2f, 2.0f, 0.5f};
  v.object_ids = {"body", "head", "rig"};
  return v;
}

TEST(AssetGate, ChecksAndVerdicts) {
  AssetSpec spec;
  spec.export_format = "glb";
  const RobloxAssetProfile desktop{"pc", "Roblox Desktop", 10000, 4, 1024, 50, "glb", 1, ""};
  auto details = [](const AssetGateReport& r) {
    std::vector<std::string> out;
    for (const auto& c : r.checks) out.push_back(c.name + ": " + c.detail);
    return out;
  };
  // The last argument asks for the export files to be checked too. With false the report has the
  // seven entries below; with true the file check comes last, which is why later lines read it
  // with back().
  auto ok = verify_export(built(500), spec, desktop, false);
  EXPECT_EQ(ok.verdict, GateVerdict::Pass);
  EXPECT_EQ(details(ok), (std::vector<std::string>{
                             "valid_geometry: 3 object(s), 500 triangle(s)",
                             "poly_budget: 500 triangle(s), Roblox Desktop recommends \u2264 10000",
                             "material_count: 2 material(s), \u2264 4 recommended",
                             "dimensions: 1.20 \u00d7 2.00 \u00d7 0.50", "unique_object_ids: 3 stable id(s)",
                             "geometry_health: no geometry warnings", "export_compatibility: export format glb"}));
  EXPECT_EQ(verify_export(built(12000), spec, desktop, false).verdict, GateVerdict::PassWithWarnings);
  EXPECT_EQ(verify_export(built(0), spec, desktop, false).verdict, GateVerdict::Fail);
  auto odd = built(10);
  // Each change hits a different check: a second "body" the unique ids, a nearly flat side the
  // dimensions, the two warnings the geometry health. No export path is set either, so the file
  // check fails.
  odd.object_ids.push_back("body");
  odd.dimensions = Dimensions{0.00005f, 1, 1};
  odd.warnings = {"a", "b"};
  auto r = verify_export(odd, spec, desktop, true);
  EXPECT_EQ(r.verdict, GateVerdict::Fail);
  EXPECT_FALSE(r.checks[3].passed);
  EXPECT_EQ(r.checks[4].detail, "duplicate object id 'body'");
  EXPECT_EQ(r.checks[5].detail, "a; b");
  EXPECT_TRUE(r.checks[5].warning);
  EXPECT_EQ(r.checks.back().detail, "an export file is missing or empty");

  // Asking for a rig and animations puts two checks at positions 6 and 7, which moves the export
  // format from 6 to 8.
  spec.rig_required = true;
  spec.animations.resize(2);
  spec.export_format = "GLB";
  auto rig = built(10);
  rig.object_ids = {"body"};
  rig.animations = {"idle"};
  r = verify_export(rig, spec, desktop, false);
  EXPECT_EQ(r.checks[6].detail, "a rig was requested but is not present");
  EXPECT_TRUE(r.checks[6].warning);
  EXPECT_EQ(r.checks[7].detail, "1 of 2 animation(s) present");
  EXPECT_EQ(r.checks[8].detail, "export format GLB");
  EXPECT_EQ(r.verdict, GateVerdict::Fail);

  test::TempDir dir;
  auto files = built(10);
  files.export_paths = {dir.write("a.glb", "x").string()};
  EXPECT_EQ(verify_export(files, {}, desktop, true).checks.back().detail, "1 export(s) verified");
  // One empty file is enough to fail the check, even beside a good one.
  files.export_paths.push_back(dir.write("b.glb", "").string());
  EXPECT_FALSE(verify_export(files, {}, desktop, true).checks.back().passed);
}

TEST(AssetGate, TheSummaryDescribesTheCurrentVersion) {
  Asset3dSession s;
  s.spec.name = "Dragon";
  s.spec.asset_type = AssetType::Generic;
  s.spec.rig_required = true;
  s.versions = {built(7)};
  // There is no summary without a current version, nor when the current number, here 3, matches no
  // entry in the list.
  EXPECT_FALSE(export_summary(s));
  s.current_version = 3;
  EXPECT_FALSE(export_summary(s));
  s.current_version = 1;
  auto m = export_summary(s);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->asset_type, "Model");
  EXPECT_EQ(m->export_path, "");
  EXPECT_TRUE(m->rigged);
  EXPECT_EQ(m->triangles, 7u);
  EXPECT_EQ(m->recommended_destination, "Workspace or ReplicatedStorage");
}

}  // namespace
}  // namespace zelvador::asset3d
