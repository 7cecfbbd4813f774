// A 3D build end to end: `generate_asset`'s work (plan, version, admission,
// the Blender run, recording and the session view) on the stored low-poly
// dragon in quick mode, beside headless Blender running the same worker
// script on the same job directly, in one run. Both render with the engine
// the environment picks (QUORVANE_PREVIEW_ENGINE=BLENDER_WORKBENCH for a
// quick run). Needs /usr/bin/blender; skipped without it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "asset3d/asset3d.hpp"
#include "blender/blender.hpp"
#include "codec/codec.hpp"
#include "platform/platform.hpp"
#include "service.hpp"
#include "side_by_side.hpp"
#include "support/asset3d_sessions.hpp"
#include "support/quiet_machine.hpp"
#include "temp_folder.hpp"
#include "util.hpp"

namespace bench_blender {

namespace fs = std::filesystem;
namespace asset3d = zelvador::asset3d;
namespace blender = zelvador::blender;

void BM_GenerateDragonBesideDirectBlender(benchmark::State& state) {
  if (!fs::exists("/usr/bin/blender")) {
    state.SkipWithError("Blender is not installed (/usr/bin/blender)");
    return;
  }
  bench::TempFolder dir("blender");
  // Admission reads a quiet machine: a busy one would refuse the build, not slow it.
  auto opened = zelvador::Service::open(dir.path / "data", std::make_shared<zelvador::platform::MemorySecretStore>(),
                                        zelvador::test::quiet_machine());
  if (!opened) {
    state.SkipWithError(opened.error().debug().c_str());
    return;
  }
  auto& service = **opened;
  const fs::path managed =
      blender::install::managed_executable(dir.path / "data", blender::install::managed_runtime()->version);
  fs::create_directories(managed.parent_path());
  {
    std::ofstream(managed) << "#!/bin/sh\nexec /usr/bin/blender \"$@\"\n";
  }
  fs::permissions(managed, fs::perms::owner_all);
  auto session = zelvador::test::stored_dragon_session("p1");
  if (!service.asset_files().save_asset_session(session)) {
    state.SkipWithError("cannot write the session");
    return;
  }

  // The reference: the same operations, views and export, as one job file
  // handed straight to Blender.
  auto plan = asset3d::plan_operations(session);
  const fs::path work = dir.path / "direct";
  fs::create_directories(work / "asset");
  asset3d::WorkerJob job{"direct", "direct", zelvador::util::path_utf8(work / "asset"), "Creature",
                         std::get<asset3d::ValidatedPlan>(plan).operations, blender::render_settings(384),
                         asset3d::WorkerExport{"glb", "low_poly_dragon"}};
  (void)zelvador::util::write_file_atomic(work / "job.json", zelvador::codec::write_json(job));
  (void)zelvador::util::write_file_atomic(work / "quorvane_worker.py", std::string(blender::worker::worker_script()));
  const std::string direct =
      fmt::format("/usr/bin/blender -b --factory-startup --python '{0}/quorvane_worker.py' -- '{0}/job.json' "
                  "'{0}/result.json' </dev/null >/dev/null 2>&1",
                  work.string());

  bool failed = false;
  zelvador::bench::side_by_side(
      state, 3, 1,
      [&] {
        auto view = service.asset_jobs().run_job("p1", {}, {});
        if (!view) failed = true;
      },
      [&] {
        // Blender exits 0 whatever the worker did: its result says.
        fs::remove(work / "result.json");
        if (std::system(direct.c_str()) != 0) failed = true;
        const auto result = zelvador::util::read_file(work / "result.json");
        if (!result || !result->contains("\"ok\": true")) failed = true;
      });
  if (failed) state.SkipWithError("a build failed");
}
BENCHMARK(BM_GenerateDragonBesideDirectBlender)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace bench_blender

BENCHMARK_MAIN();
