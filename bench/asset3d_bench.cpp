// The 3D session file: reading and writing a session that holds 20 versions,
// 60 semantic edits and a 40-part graph, beside nlohmann::json's parse and
// dump(2) of the same text in the same run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "asset3d/asset3d.hpp"
#include "file_round_trip.hpp"

namespace bench_asset3d {

namespace asset3d = zelvador::asset3d;
namespace codec = zelvador::codec;

asset3d::Asset3dSession make_session() {
  asset3d::Asset3dSession s;
  s.project_id = "p1";
  s.asset_id = "6f1c9a2e-0000-4000-8000-000000000003";
  s.request = "Make a small green dragon pet with wings and a friendly face";
  s.stage = asset3d::Asset3dStage::Critiqued;
  s.task_class = 3;
  s.spec.id = "6f1c9a2e-0000-4000-8000-000000000004";
  s.spec.project_id = "p1";
  s.spec.name = "Dragon";
  s.spec.asset_type = zelvador::asset3d::AssetType::Creature;
  s.spec.description = "a small green dragon with stubby wings";
  s.spec.visual_features = {"wings", "horns", "tail"};
  s.spec.dimensions = asset3d::Dimensions{1.5f, 2.25f, 3.0f};
  s.spec.animations = {{"idle", 1.5f, true, 30, "breathing", {"spine", "tail"}, "calm"}};
  s.profile = {"mobile_pet", "Mobile pet", 5000, 4, 1024, 40, "fbx", 1, "keep it light"};
  for (std::uint32_t v = 1; v <= 20; ++v) {
    asset3d::AssetVersion ver;
    ver.asset_id = s.asset_id;
    ver.version = v;
    ver.created_at = fmt::format("2026-12-17T10:{:02}:00.000Z", v);
    ver.spec_hash = std::string(64, 'a');
    ver.blend_path = fmt::format("v{}/model.blend", v);
    ver.preview_paths = {fmt::format("v{}/front.png", v), fmt::format("v{}/side.png", v)};
    ver.export_paths = {fmt::format("v{}/model.glb", v)};
    ver.status = asset3d::AssetVersionStatus::Previewed;
    for (int o = 0; o < 12; ++o) ver.object_ids.push_back(fmt::format("part_{}", o));
    ver.stats = {12, 2400 + v, 4200 + v, 3};
    ver.dimensions = asset3d::Dimensions{1.5f, 2.5f, 0.75f};
    ver.animations = {"idle"};
    s.versions.push_back(std::move(ver));
  }
  s.current_version = 20;
  for (int i = 0; i < 60; ++i)
    s.semantic_modifications.push_back({asset3d::ModificationClass::ScalePart,
                                        {fmt::format("part_{}", i % 12)},
                                        1.25f,
                                        std::nullopt,
                                        fmt::format("edit {}: make the part a little larger", i)});
  for (int p = 0; p < 40; ++p) {
    asset3d::AssetPart part;
    part.qv_object_id = fmt::format("part_{}", p);
    part.semantic_type = p % 2 ? "wing" : "torso";
    if (p) part.parent = "part_0";
    part.symmetry_partner = p % 2 ? std::optional<std::string>(fmt::format("part_{}", p + 1)) : std::nullopt;
    part.parameters = {{"length", 1.25f, 0.5f, 3.0f}, {"width", 0.75f, 0.25f, 2.0f}};
    part.material_ref = "mat_body";
    s.part_graph.parts.push_back(std::move(part));
  }
  s.log = {"created", "generated v1"};
  s.created_at = "2026-12-17T10:00:00.000Z";
  s.updated_at = "2026-12-17T11:00:00.000Z";
  return s;
}

const asset3d::Asset3dSession& session() {
  static const asset3d::Asset3dSession s = make_session();
  return s;
}

const std::string& file_text() {
  static const std::string t = codec::write_json_pretty(session());
  return t;
}

[[maybe_unused]] const bool registered_round_trip = zelvador::bench::register_file_round_trip(
    "Session", file_text, [](const std::string& t) { return codec::read_json<asset3d::Asset3dSession>(t); },
    [] { return codec::write_json_pretty(session()); });

}  // namespace bench_asset3d

BENCHMARK_MAIN();
