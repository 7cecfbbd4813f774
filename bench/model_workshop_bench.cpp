// A model build through the desktop tool host (job, builder, budget check,
// textures, GLB, Roblox parts, preview and four views) beside the least
// Blender does for the same script: run it, export a plain GLB and render
// one 512 x 512 Workbench picture. Then a build in the sandbox beside the
// same build without it. Debian's Blender; skipped without one.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "agent_tools/agent_tools.hpp"
#include "bridge/bridge.hpp"
#include "model_workshop/model_workshop.hpp"
#include "platform/platform.hpp"
#include "process/process.hpp"
#include "service.hpp"
#include "side_by_side.hpp"
#include "state.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kBlender = "/usr/bin/blender";

// Forty objects: walls, towers with roofs, a keep, a gate and flags.
constexpr const char* kCastle = R"py(
wall = quor.material("Stone", (150, 150, 140), surface="Cobblestone")
roof = quor.material("Roof", (150, 40, 30), surface="ClayRoofTiles")
wood = quor.material("Wood", (110, 75, 40), surface="WoodPlanks")
flag = quor.material("Flag", (220, 200, 40))
quor.variant("Night", {"Stone": (60, 60, 80), "Roof": (30, 30, 60)})
def box(x, y, z, sx, sy, sz, m):
    bpy.ops.mesh.primitive_cube_add(size=1, location=(x, y, z))
    o = bpy.context.active_object
    o.scale = (sx, sy, sz)
    quor.assign(o, m)
for i, (x, y) in enumerate([(-8, -8), (8, -8), (8, 8), (-8, 8)]):
    bpy.ops.mesh.primitive_cylinder_add(vertices=12, radius=1.6, depth=7, location=(x, y, 3.5))
    quor.assign(bpy.context.active_object, wall)
    bpy.ops.mesh.primitive_cone_add(vertices=12, radius1=2, depth=2.5, location=(x, y, 8.25))
    quor.assign(bpy.context.active_object, roof)
    box(x, y, 10, 0.1, 0.1, 1.5, wood)
    box(x + 0.4, y, 10.5, 0.8, 0.05, 0.5, flag)
for side in range(4):
    for k in range(4):
        t = -6 + k * 4
        x, y = [(t, -8), (8, t), (t, 8), (-8, t)][side]
        sx, sy = (4, 1) if side % 2 == 0 else (1, 4)
        box(x, y, 2.5, sx, sy, 5, wall)
box(0, 0, 4, 6, 6, 8, wall)
bpy.ops.mesh.primitive_cone_add(vertices=4, radius1=4.5, depth=3, location=(0, 0, 9.5))
quor.assign(bpy.context.active_object, roof)
box(0, -8.6, 1.5, 2.5, 0.3, 3, wood)
box(0, 0, 0.05, 18, 18, 0.1, wood)
)py";

// The same script, then what any build must do at least.
constexpr const char* kReference = R"py(
import bpy, sys
class Quor:
    def material(self, name, color, metallic=0.0, roughness=0.6, emission=0.0, alpha=1.0, surface=None):
        m = bpy.data.materials.get(name) or bpy.data.materials.new(name)
        m.diffuse_color = (color[0] / 255, color[1] / 255, color[2] / 255, 1)
        return m
    def assign(self, obj, m):
        obj.data.materials.clear()
        obj.data.materials.append(m)
        return obj
    def variant(self, name, colors):
        pass
for o in list(bpy.data.objects):
    bpy.data.objects.remove(o)
out = sys.argv[sys.argv.index("--") + 1]
exec(open(out + "/castle.py").read(), {"bpy": bpy, "quor": Quor()})
bpy.ops.export_scene.gltf(filepath=out + "/plain.glb", export_format="GLB")
scene = bpy.context.scene
scene.render.engine = "BLENDER_WORKBENCH"
scene.render.resolution_x = scene.render.resolution_y = 512
cam = bpy.data.objects.new("cam", bpy.data.cameras.new("cam"))
scene.collection.objects.link(cam)
scene.camera = cam
cam.location = (30, -38, 24)
cam.rotation_euler = (1.1, 0, 0.66)
scene.render.filepath = out + "/one.png"
bpy.ops.render.render(write_still=True)
)py";

void BM_CastleBuild(benchmark::State& state) {
  if (!fs::exists(kBlender)) {
    state.SkipWithError("no Blender at /usr/bin/blender");
    return;
  }
  bench::TempFolder dir("castle");
  auto service = zelvador::Service::open(dir.path / "data", std::make_shared<zelvador::platform::MemorySecretStore>());
  if (!service) {
    state.SkipWithError("the core did not open");
    return;
  }
  auto settings = (*service)->settings().read().value();
  settings.blender.mode = zelvador::BlenderMode::Existing;
  settings.blender.existing_path = kBlender;
  (void)(*service)->settings().update(settings);
  quorvane::AppState app(*service, dir.path / "data" / "graph", dir.path / "data");
  const auto port = static_cast<std::uint16_t>(42000 + ::getpid() % 2000);
  (void)app.bridge().start("bench-castle", "Castle", port, false);
  quorvane::DesktopToolHost host(app);

  const fs::path ref = dir.path / "ref";
  fs::create_directories(ref);
  std::ofstream(ref / "castle.py") << kCastle;
  std::ofstream(ref / "reference.py") << kReference;

  bool failed = false;
  const Json call{{"name", "Castle"}, {"script", kCastle}};
  auto ours = [&] {
    const auto reply = host.call_tool(std::nullopt, "blender_build", call, 0);
    if (!reply || reply->is_error) {
      if (!failed) std::fprintf(stderr, "blender_build: %s\n", reply ? reply->text.c_str() : "no tool");
      failed = true;
    }
  };
  auto reference = [&] {
    zelvador::process::Command c;
    c.program = kBlender;
    c.args = {"--background", "--factory-startup", "--python", (ref / "reference.py").string(), "--", ref.string()};
    c.out = c.err = zelvador::process::Stdio::Null;
    (void)zelvador::process::run_capture(c, std::chrono::seconds(240));
  };
  zelvador::bench::side_by_side(state, 3, 1, ours, reference);
  if (failed) state.SkipWithError("a build failed");
  app.bridge().stop();
}
BENCHMARK(BM_CastleBuild)->Unit(benchmark::kMillisecond)->Iterations(1);

// A small agent script built in the sandbox beside the same build without
// one: what bubblewrap adds to a build (its mounts, its namespaces).
constexpr const char* kCrate = R"py(
wood = quor.material("Wood", (200, 120, 40), surface="WoodPlanks")
bpy.ops.mesh.primitive_cube_add(size=2, location=(0, 0, 1))
quor.assign(bpy.context.active_object, wood)
bpy.ops.mesh.primitive_cube_add(size=1, location=(0, 0, 2.5))
quor.assign(bpy.context.active_object, wood)
)py";

void BM_SandboxedBuild(benchmark::State& state) {
  if (!fs::exists(kBlender)) {
    state.SkipWithError("no Blender at /usr/bin/blender");
    return;
  }
  if (auto box = zelvador::process::sandbox_available(); !box) {
    state.SkipWithError(("no sandbox here: " + box.error()).c_str());
    return;
  }
  bench::TempFolder dir("sandbox");
  auto store = zelvador::model_workshop::ModelJobStore::load(dir.path / "models");
  bool failed = false;
  const auto build = [&](bool sandbox) {
    zelvador::model_workshop::BuildRequest r;
    r.blender = kBlender;
    r.project_id = "p1";
    r.name = "Crate";
    r.script = kCrate;
    r.sandbox = sandbox;
    auto job = zelvador::model_workshop::build_model(*store, r);
    if (!job || job->status != zelvador::model_workshop::ModelJobStatus::ready) {
      if (!failed) std::fprintf(stderr, "build: %s\n", job ? job->error.value_or("?").c_str() : job.error().message().c_str());
      failed = true;
    }
  };
  // Mesa's shader cache decides much of a build's time and fills over a few
  // builds (Blender exits before it has written all): the reference gets a
  // cache of its own as the sandbox does, not the home's long-warm one, and
  // both fill theirs before the timed rounds.
  const fs::path reference_cache = dir.path / "reference-shaders";
  ::setenv("MESA_SHADER_CACHE_DIR", reference_cache.c_str(), 1);
  for (int warm = 0; warm < 5; ++warm) {
    build(true);
    build(false);
  }
  zelvador::bench::side_by_side(state, 5, 1, [&] { build(true); }, [&] { build(false); });
  ::unsetenv("MESA_SHADER_CACHE_DIR");
  if (failed) state.SkipWithError("a build failed");
}
BENCHMARK(BM_SandboxedBuild)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
