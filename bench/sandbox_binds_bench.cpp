// What the sandbox's look at a Blender release costs a build (a build looks
// twice: before it records the job and when it makes the sandbox): the first
// look lists and checks every file and folder of the release, a later one
// reads each one's times alone while none of them changed. The release has
// the size of Blender 4.5's for Linux: some 20,000 entries, most of them in
// its version folder (Python's library, the scripts, the data files), and a
// lib/ of shared libraries with links to them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "process/process.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

fs::path make_release(const fs::path& under) {
  const fs::path release = under / "blender-4.5.14-linux-x64";
  fs::create_directories(release / "lib");
  for (const char* name : {"blender", "blender-launcher", "copyright.txt", "readme.html", "blender.svg"})
    std::ofstream(release / name) << name;
  fs::create_directories(release / "license");
  for (int i = 0; i < 60; ++i) std::ofstream(release / "license" / ("licence-" + std::to_string(i) + ".txt")) << i;
  for (int i = 0; i < 150; ++i) {
    const std::string so = "libpart" + std::to_string(i) + ".so";
    std::ofstream(release / "lib" / (so + ".1")) << i;
    fs::create_symlink(so + ".1", release / "lib" / so);
  }
  // 4.5/<area>/<package>/<module>: 3 areas of 64 packages of 100 files.
  for (const char* area : {"python/lib/python3.11", "scripts/addons_core", "datafiles/assets"})
    for (int p = 0; p < 64; ++p) {
      const fs::path package = release / "4.5" / area / ("package" + std::to_string(p));
      fs::create_directories(package / "__pycache__");
      for (int m = 0; m < 100; ++m)
        std::ofstream(package / ((m % 4 == 0 ? "__pycache__/m" : "m") + std::to_string(m) + ".py")) << m;
    }
  return release;
}

// Arg 1: each check is a first look (lib/ changed since the last), so the
// whole release is walked; arg 0: the release as the last check saw it.
void BM_ReleaseBinds(benchmark::State& state) {
  const bool first_look = state.range(0) == 1;
  bench::TempFolder dir("release-binds");
  const fs::path release = make_release(dir.path);
  std::size_t entries = 0;
  for (auto it = fs::recursive_directory_iterator(release); it != fs::recursive_directory_iterator(); ++it) ++entries;
  const zelvador::process::Sandbox box;
  // A release changed within the last second or two is walked each time.
  if (!first_look) std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  int round = 0;
  for (auto _ : state) {
    if (first_look) {
      state.PauseTiming();
      std::ofstream(release / "lib" / "changed") << ++round;
      fs::remove(release / "lib" / "changed");
      state.ResumeTiming();
    }
    auto binds = zelvador::process::program_binds(release / "blender", box);
    if (!binds) {
      state.SkipWithError(binds.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(binds->paths().size());
  }
  state.counters["entries"] = static_cast<double>(entries);
}
// Wall time: a later look shares its files among threads.
BENCHMARK(BM_ReleaseBinds)->ArgName("first_look")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
