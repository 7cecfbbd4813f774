// Blender runs: fake `blender` programs for each way a run can go wrong, and
// the real headless Blender building a small rigged asset into a GLB.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "asset3d/asset3d.hpp"
#include "blender/blender.hpp"
#include "codec/codec.hpp"
#include "support/asset3d_sessions.hpp"
#include "support/blender_files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::blender::worker {
namespace {

namespace fs = std::filesystem;
using asset3d::WorkerOperation;

// A Python stand-in for Blender: `body` runs with `job` (job.json read) and
// `result_path` set, after the arguments were checked.
fs::path fake_blender(const test::TempDir& dir, const std::string& name, const std::string& body) {
  const std::string script =
      "#!/usr/bin/python3\nimport json, os, sys, time\n"
      "a = sys.argv[1:]\n"
      "assert a[:3] == ['--background', '--factory-startup', '--python'], a\n"
      "assert a[4] == '--' and os.path.exists(a[3]), a\n"
      "assert 'BLENDER_USER_SCRIPTS' not in os.environ\n"
      "assert os.environ['PATH'] == '/usr/bin:/bin' and 'PYTHONPATH' not in os.environ, os.environ\n"
      "job = json.load(open(a[5]))\nresult_path = a[6]\n" +
      body + "\n";
  const fs::path path = dir.write(name, script);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

struct Run {
  Result<asset3d::WorkerResult> result;
  std::vector<std::string> lines;
};

Run run(const fs::path& exe, const fs::path& version_dir, std::vector<WorkerOperation> ops = {},
        std::optional<asset3d::WorkerRender> render = std::nullopt,
        std::optional<asset3d::WorkerExport> out = std::nullopt,
        const runtime::CancellationToken& cancel = runtime::CancellationToken{}) {
  std::vector<std::string> lines;
  auto r = execute_job(exe, version_dir, "generate", ops, render, out,
                       [&](std::string_view l) { lines.emplace_back(l); }, cancel);
  return {std::move(r), std::move(lines)};
}

// The job names its folder to Blender as text: a folder whose path is not
// UTF-8 is refused with what to set, before anything is made or run.
TEST(BlenderRun, AFolderWhosePathIsNotUtf8IsRefusedBeforeTheRun) {
  test::TempDir dir;
  const fs::path version = dir.path() / "h\xFF" / "v1";
  const auto ran = run(dir.path() / "no-such-blender", version);
  ASSERT_FALSE(ran.result);
  EXPECT_EQ(ran.result.error().kind(), ErrorKind::Invalid);
  EXPECT_NE(ran.result.error().message().find("set APPDATA (or XDG_DATA_HOME)"), std::string::npos)
      << ran.result.error().message();
  EXPECT_FALSE(fs::exists(version.parent_path()));
}

TEST(BlenderRun, EachProtocolFailureHasItsOwnText) {
  test::TempDir dir;
  const std::string ok_result = "json.dump({'jobId': job['jobId'], 'ok': True}, open(result_path, 'w'))";
  const struct {
    const char* name;
    std::string body;
    std::string error;
  } cases[] = {
      {"none", "sys.exit(3)",
       "the 3D engine exited without a result (status 3). This asset version failed; your previous version is "
       "untouched."},
      {"killed", "os.kill(os.getpid(), 9)",
       "the 3D engine exited without a result (status killed). This asset version failed; your previous version is "
       "untouched."},
      {"foreign", "json.dump({'jobId': 'other', 'ok': True}, open(result_path, 'w'))",
       "3D engine returned a result for a different job."},
      {"only_ok", "json.dump({'ok': True}, open(result_path, 'w'))", "3D engine returned a result for a different job."},
      {"garbage", "open(result_path, 'w').write('{\"ok\": 5}')",
       "invalid 3D result: invalid type: integer `5`, expected a boolean at line 1 column 8"},
      {"failed", "json.dump({'jobId': job['jobId'], 'ok': False, 'error': 'boom'}, open(result_path, 'w'))",
       "3D generation failed: boom"},
      {"failed_silent", "json.dump({'jobId': job['jobId'], 'ok': False}, open(result_path, 'w'))",
       "3D generation failed: unknown error"},
  };
  for (const auto& c : cases) {
    const fs::path version = dir.path() / c.name / "v1";
    auto r = run(fake_blender(dir, std::string(c.name) + ".py", c.body), version);
    ASSERT_FALSE(r.result) << c.name;
    EXPECT_EQ(r.result.error().kind(), ErrorKind::Invalid) << c.name;
    EXPECT_EQ(r.result.error().message(), c.error) << c.name;
  }
  // A result left by an earlier run is never taken for this one's.
  const fs::path version = dir.path() / "stale" / "v1";
  dir.write("stale/v1/.job/result.json", R"({"jobId":"x","ok":true})");
  auto stale = run(fake_blender(dir, "stale.py", "pass"), version);
  ASSERT_FALSE(stale.result);
  EXPECT_TRUE(stale.result.error().message().starts_with("the 3D engine exited without a result")) << stale.result.error().message();

  auto missing = run(dir.path() / "no-such-blender", dir.path() / "missing" / "v1");
  ASSERT_FALSE(missing.result);
  EXPECT_TRUE(missing.result.error().message().starts_with("could not start the 3D engine: "));

  // The job file holds what was asked, and a good run leaves no work folder.
  const fs::path good = dir.path() / "good" / "v1";
  auto ok = run(fake_blender(dir, "good.py",
                             "assert job['kind'] == 'generate' and job['assetDir'] == " +
                                 codec::write_json(good.string()) +
                                 "\nassert job['operations'] == [{'op': 'create_scene', 'units': 'METRIC'}]\n"
                                 "assert job['export'] == {'format': 'glb', 'name': 'a'} and 'render' not in job\n" +
                                 ok_result),
                good, {WorkerOperation{"create_scene", {{"units", "METRIC"}}}}, std::nullopt,
                asset3d::WorkerExport{"glb", "a"});
  ASSERT_TRUE(ok.result) << ok.result.error().message();
  EXPECT_TRUE(ok.result->ok);
  EXPECT_FALSE(fs::exists(good / ".job"));
}

TEST(BlenderRun, ProgressLinesAreMatchedOnBytesAndTheOutputIsReadToItsEnd) {
  test::TempDir dir;
  // Not valid UTF-8 early on, then far more than a pipe holds, then the result.
  const std::string body =
      "out = sys.stdout.buffer\n"
      "out.write(b'QUOR:op \\xff\\xfe one\\n')\n"
      "out.write(b'Blender says QUOR:not this\\n')\n"
      "out.write(b'QUOR:\\r\\n')\n"
      "for i in range(20000): out.write(b'noise line %d of blender output\\n' % i)\n"
      "out.write(b'QUOR:done ok=True')\n"
      "out.flush()\n"
      "json.dump({'jobId': job['jobId'], 'ok': True}, open(result_path, 'w'))";
  auto r = run(fake_blender(dir, "chatty.py", body), dir.path() / "v1");
  ASSERT_TRUE(r.result) << r.result.error().message();
  EXPECT_EQ(r.lines, (std::vector<std::string>{"op \xEF\xBF\xBD\xEF\xBF\xBD one", "", "done ok=True"}));
}

TEST(BlenderRun, CancellingKillsBlenderAndItsChildren) {
  test::TempDir dir;
  const fs::path pid_file = dir.path() / "grandchild.pid";
  // The pid comes whole, by a rename: Blender is cancelled once it is there.
  const std::string body = "import subprocess\np = subprocess.Popen(['sleep', '60'])\nopen(" +
                           codec::write_json(pid_file.string() + ".part") + ", 'w').write(str(p.pid))\nos.rename(" +
                           codec::write_json(pid_file.string() + ".part") + ", " + codec::write_json(pid_file.string()) +
                           ")\nprint('QUOR:started', flush=True)\ntime.sleep(60)";
  runtime::CancellationToken cancel;
  std::vector<std::string> lines;
  std::chrono::steady_clock::time_point cancelled;
  std::thread stopper([&] {
    for (int i = 0; i < 2400 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancelled = std::chrono::steady_clock::now();
    cancel.cancel();
  });
  auto r = execute_job(fake_blender(dir, "hang.py", body), dir.path() / "v1", "generate", {}, std::nullopt,
                       std::nullopt, [&](std::string_view l) { lines.emplace_back(l); }, cancel);
  stopper.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "3D job cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(30));
  EXPECT_FALSE(fs::exists(dir.path() / "v1" / ".job"));
  const auto text = util::read_file(pid_file);
  ASSERT_TRUE(text) << "Blender never wrote its child's pid";
  const auto pid = std::stoi(*text);
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = ::kill(pid, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone) << "the sleep Blender started survived";
}

WorkerOperation op(std::string name, nlohmann::json params) {
  WorkerOperation o{std::move(name), {}};
  for (auto& [k, v] : params.items()) o.params[k] = v;
  return o;
}

TEST(BlenderRun, RealBlenderBuildsARiggedAssetWithPreviewsAndAGlb) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "Blender is not installed (/usr/bin/blender)";
  test::TempDir dir;
  // A virtual environment's python3 first on PATH, as on a developer's
  // machine: Blender still takes its own Python, which has numpy for the GLB.
  const fs::path venv = dir.path() / "venv";
  ASSERT_EQ(std::system(("/usr/bin/python3 -m venv --without-pip " + venv.string()).c_str()), 0);
  test::ScopedEnv env;
  env.set("PATH", (venv / "bin").string() + ":" + std::getenv("PATH"));
  env.set("VIRTUAL_ENV", venv.string());
  env.set("PYTHONPATH", venv.string());
  const fs::path version = dir.path() / "asset" / "v1";
  const std::vector<WorkerOperation> ops{
      op("create_scene", {{"units", "METRIC"}}),
      op("create_primitive", {{"id", "body"}, {"primitive", "uv_sphere"}, {"name", "Body"}, {"size", 1.0}}),
      op("create_primitive", {{"id", "leg_front_left"}, {"primitive", "cylinder"}, {"size", 0.2}, {"depth", 0.6},
                              {"location", {0.4, 0.3, -0.5}}}),
      op("add_modifier", {{"id", "leg_front_left"}, {"modifier", "mirror"}, {"mirror_object", "body"}}),
      op("apply_modifiers", {{"id", "leg_front_left"}}),
      op("create_material", {{"id", "mat_body"}, {"base_color", "#44AA44"}, {"surface", "stone"}}),
      op("create_material", {{"id", "mat_accent"}, {"base_color", "#AA4444"}, {"emission", "#FF0000"}}),
      op("assign_material", {{"id", "body"}, {"material", "mat_body"}}),
      op("assign_material_id", {{"id", "leg_front_left"}, {"material", "mat_accent"}}),
      op("create_armature", {{"id", "rig"}, {"bones", {{{"name", "root"}}, {{"name", "spine"}, {"parent", "root"}}}}}),
      op("bind_rig", {{"armature", "rig"}, {"mesh", "body"}}),
      op("create_animation", {{"armature", "rig"}, {"name", "idle"}, {"duration", 0.5},
                              {"keyframes", {{{"bone", "spine"}, {"frame", 1}, {"rotation", {0, 0, 0}}},
                                             {{"bone", "spine"}, {"frame", 6}, {"rotation", {10, 0, 0}}}}}}),
      op("optimize", {{"id", "body"}, {"apply_transforms", true}}),
  };
  asset3d::WorkerRender render{64, {{"back", {0, 1, 0.4f}}, {"front", {0, -1, 0.4f}}, {"side", {1, 0, 0.4f}}}};
  auto r = run("/usr/bin/blender", version, ops, render, asset3d::WorkerExport{"glb", "low_poly_dragon"});
  ASSERT_TRUE(r.result) << r.result.error().message();
  EXPECT_EQ(r.lines.front(), "op create_scene");
  EXPECT_EQ(r.lines.back(), "done ok=True");
  std::vector<std::string> ids;
  for (const auto& o : r.result->objects) ids.push_back(o.qv_object_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"body", "leg_front_left", "rig"}));
  EXPECT_EQ(r.result->animations, std::vector<std::string>{"idle"});
  EXPECT_EQ(r.result->stats.materials, 2u);  // not the start-up file's materials
  EXPECT_EQ(r.result->stats.objects, 2u);
  EXPECT_GT(r.result->stats.triangles, 0u);
  EXPECT_EQ(r.result->blend, (version / "asset.blend").string());
  EXPECT_TRUE(fs::exists(version / "asset.blend"));
  ASSERT_EQ(r.result->previews.size(), 3u);
  for (const char* view : {"back", "front", "side"}) {
    EXPECT_EQ(test::png_width(version / "preview" / (std::string(view) + ".png")), 64u) << view;
  }
  ASSERT_EQ(r.result->exports, std::vector<std::string>{(version / "exports" / "low_poly_dragon.glb").string()});
  const auto gltf = test::glb_json(version / "exports" / "low_poly_dragon.glb");
  EXPECT_FALSE(gltf.contains("cameras"));
  EXPECT_FALSE(gltf.contains("extensions") && gltf["extensions"].contains("KHR_lights_punctual"));
  EXPECT_EQ(gltf["materials"].size(), 2u);
  EXPECT_FALSE(fs::exists(version / ".job"));
}

// The planner's way: unnamed primitives of one kind, patterned materials,
// edits meant for every part that reach the rig too, and a size change last.
TEST(BlenderRun, RealBlenderKeepsEachPartItselfSkipsWhatCannotApplyAndExportsColours) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "Blender is not installed (/usr/bin/blender)";
  test::TempDir dir;
  const fs::path version = dir.path() / "asset" / "v1";
  const auto leg = [](const char* id, double y) {
    return op("create_primitive", {{"id", id}, {"primitive", "cylinder"}, {"size", 0.26}, {"depth", 0.55},
                                   {"location", {-0.35, y, 0}}});
  };
  const std::vector<WorkerOperation> ops{
      op("create_scene", nlohmann::json::object()),
      op("create_material", {{"id", "mat_body"}, {"base_color", "#44AA44"}, {"surface", "toon"}}),
      op("create_material", {{"id", "mat_accent"}, {"base_color", "#AA4444"}, {"surface", "sock textile"}}),
      op("create_material", {{"id", "mat_jaw"}, {"base_color", "#808080"}, {"surface", "stone"},
                             {"secondary_color", "#202020"}}),
      op("create_primitive", {{"id", "body"}, {"primitive", "cube"}, {"location", {0, 0, 0.5}}}),
      op("create_primitive", {{"id", "jaw"}, {"primitive", "cube"}, {"size", 0.5}, {"location", {0, -1.25, 0.95}}}),
      leg("leg_front_left", -0.4),
      op("add_modifier", {{"id", "leg_front_left"}, {"modifier", "mirror"}, {"mirror_object", "body"}}),
      leg("leg_back_left", 0.4),
      op("assign_material", {{"id", "body"}, {"material", "mat_body"}}),
      op("assign_material", {{"id", "jaw"}, {"material", "mat_jaw"}}),
      op("assign_material", {{"id", "leg_back_left"}, {"material", "mat_accent"}}),
      op("create_material", {{"id", "mat_red"}, {"base_color", "#E5484D"}}),
      op("assign_material", {{"id", "leg_front_left"}, {"material", "mat_red"}}),
      op("create_armature", {{"id", "rig"}, {"name", "Rig"}, {"bones", {{{"name", "root"}}}}}),
      op("bind_rig", {{"armature", "rig"}, {"mesh", "body"}}),
      op("assign_material", {{"id", "rig"}, {"material", "mat_accent"}}),
      op("add_modifier", {{"id", "rig"}, {"modifier", "subsurf"}}),
      op("transform", {{"id", "leg_front_left"}, {"scale", 2}}),
  };
  auto r = run("/usr/bin/blender", version, ops, std::nullopt, asset3d::WorkerExport{"glb", "creature"});
  ASSERT_TRUE(r.result) << r.result.error().message();
  std::vector<std::string> names;
  for (const auto& o : r.result->objects) names.push_back(o.qv_object_id + "=" + o.name);
  // Unnamed shapes are named after their kind, each its own.
  EXPECT_EQ(names, (std::vector<std::string>{"body=cube", "jaw=cube_2", "leg_front_left=cylinder",
                                             "leg_back_left=cylinder_2", "rig=Rig"}));
  const std::vector<std::string> skipped{"Rig cannot take the material mat_accent (armature)",
                                         "Rig cannot take a subsurf modifier (armature)"};
  EXPECT_EQ(r.result->warnings, skipped);
  EXPECT_NE(std::ranges::find(r.lines, "skipped: " + skipped[0]), r.lines.end());
  // The doubled front leg reaches from z -0.55 to the jaw's top at 1.2.
  ASSERT_EQ(r.result->dimensions.size(), 3u);
  EXPECT_FLOAT_EQ(r.result->dimensions[2], 1.75f);

  const auto objects = test::blend_objects(version / "asset.blend");
  EXPECT_EQ(objects["body"]["modifiers"].dump(), R"(["ARMATURE"])");
  EXPECT_EQ(objects["jaw"]["modifiers"].dump(), "[]");
  EXPECT_EQ(objects["leg_front_left"]["scale"].dump(), "[2.0,2.0,2.0]");
  EXPECT_EQ(objects["leg_back_left"]["scale"].dump(), "[1.0,1.0,1.0]");

  // Every material carries its colour, procedural or not: the hex colour as
  // shown, in the linear light the factor holds.
  const auto gltf = test::glb_json(version / "exports" / "creature.glb");
  const std::map<std::string, std::array<double, 3>> linear{{"mat_body", {0.0578, 0.4020, 0.0578}},
                                                            {"mat_accent", {0.4020, 0.0578, 0.0578}},
                                                            {"mat_jaw", {0.2159, 0.2159, 0.2159}},
                                                            {"mat_red", {0.7835, 0.0648, 0.0742}}};
  std::set<std::string> seen;
  for (const auto& m : gltf["materials"]) {
    const std::string name = m["name"];
    const auto& f = m["pbrMetallicRoughness"].value("baseColorFactor", nlohmann::json::array());
    ASSERT_TRUE(linear.contains(name)) << name;
    ASSERT_EQ(f.size(), 4u) << name;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(f[i].get<double>(), linear.at(name)[i], 0.001) << name << " " << i;
    seen.insert(name);
  }
  EXPECT_EQ(seen.size(), linear.size());
  // The mirrored twin is exported with its leg: twice the vertices of the unmirrored one.
  std::map<std::string, std::size_t> vertices;
  for (const auto& n : gltf["nodes"]) {
    if (!n.contains("mesh")) continue;
    const auto& prim = gltf["meshes"][n["mesh"].get<int>()]["primitives"][0];
    vertices[n["name"].get<std::string>()] = gltf["accessors"][prim["attributes"]["POSITION"].get<int>()]["count"].get<std::size_t>();
  }
  EXPECT_EQ(vertices["cylinder"], 2 * vertices["cylinder_2"]);
}

// The planned dragon with a colour edit for the whole asset and a front-leg
// edit: the rig binds the body, the edit changes the front leg, and the
// export carries the colours.
TEST(BlenderRun, RealBlenderBuildsThePlannedDragonWithItsEdits) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "Blender is not installed (/usr/bin/blender)";
  test::TempDir dir;
  const fs::path version = dir.path() / "asset" / "v1";
  auto session = test::stored_dragon_session("p1");
  (void)asset3d::plan_operations(session);
  for (const char* instruction : {"change the colour to red", "make the leg front left 50% bigger"}) {
    auto reading = asset3d::interpret_edit(instruction, session.part_graph.parts);
    ASSERT_EQ(reading.modifications.size(), 1u) << instruction;
    session.semantic_modifications.push_back(reading.modifications[0]);
  }
  auto plan = asset3d::plan_operations(session);
  ASSERT_TRUE(std::holds_alternative<asset3d::ValidatedPlan>(plan));
  auto r = run("/usr/bin/blender", version, std::get<asset3d::ValidatedPlan>(plan).operations, std::nullopt,
               asset3d::WorkerExport{"glb", "dragon"});
  ASSERT_TRUE(r.result) << r.result.error().message();
  EXPECT_EQ(r.result->warnings, std::vector<std::string>{});

  const auto objects = test::blend_objects(version / "asset.blend");
  for (const auto& item : objects.items()) {
    const bool armature = item.value()["modifiers"].dump().find("ARMATURE") != std::string::npos;
    EXPECT_EQ(armature, item.key() == "body") << item.key() << " " << item.value().dump();
  }
  EXPECT_EQ(objects["leg_front_left"]["scale"].dump(), "[1.5,1.5,1.5]");
  EXPECT_EQ(objects["leg_back_left"]["scale"].dump(), "[1.0,1.0,1.0]");

  const auto gltf = test::glb_json(version / "exports" / "dragon.glb");
  ASSERT_TRUE(gltf.contains("materials"));
  for (const auto& m : gltf["materials"]) EXPECT_TRUE(m["pbrMetallicRoughness"].contains("baseColorFactor")) << m.dump();
  for (const auto& n : gltf["nodes"])
    if (n.contains("mesh")) {
      const auto& prim = gltf["meshes"][n["mesh"].get<int>()]["primitives"][0];
      EXPECT_EQ(gltf["materials"][prim["material"].get<int>()]["name"], "Refined") << n["name"];
    }
}

TEST(BlenderRun, RealBlenderRefusesWhatTheWorkerDoesNotAllow) {
  if (!fs::exists("/usr/bin/blender")) GTEST_SKIP() << "Blender is not installed (/usr/bin/blender)";
  test::TempDir dir;
  std::vector<WorkerOperation> too_many(401, op("create_scene", nlohmann::json::object()));
  const struct {
    std::vector<WorkerOperation> ops;
    std::optional<asset3d::WorkerExport> out;
    std::string error;
  } cases[] = {
      {too_many, std::nullopt, "3D generation failed: too many operations (401)"},
      {{op("run_python", {{"code", "import os"}})}, std::nullopt,
       "3D generation failed: operation 'run_python' is not allowed"},
      {{op("transform", {{"id", "ghost"}})}, std::nullopt, "3D generation failed: unknown object id 'ghost'"},
      {{op("create_primitive", {{"id", "x"}, {"primitive", "teapot"}})}, std::nullopt,
       "3D generation failed: primitive 'teapot' not allowed"},
      {{op("create_primitive", {{"primitive", "cube"}})}, std::nullopt, "3D generation failed: 'id'"},
      {{op("create_scene", nlohmann::json::object())}, asset3d::WorkerExport{"glb", "../../escaped"},
       "3D generation failed: path escapes the asset workspace: 'exports/../../escaped.glb'"},
      {{op("create_scene", nlohmann::json::object())}, asset3d::WorkerExport{"obj", "a"},
       "3D generation failed: unsupported export format 'obj'"},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto r = run("/usr/bin/blender", dir.path() / std::to_string(n++) / "v1", c.ops, std::nullopt, c.out);
    ASSERT_FALSE(r.result) << c.error;
    EXPECT_EQ(r.result.error().message(), c.error);
  }
  EXPECT_FALSE(fs::exists(dir.path() / "escaped.glb"));
}

}  // namespace
}  // namespace zelvador::blender::worker
