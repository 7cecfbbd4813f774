// The workspace path check on long paths: a new file at the end of N nested
// folders that exist (every component is walked), the same path where no
// folder exists yet, and the refusal of paths past the system's limit of
// 4,095 bytes (24,000 and 100,000 components). The `per_component_ns`
// counter stays flat when the check is linear; the fitted complexity is
// printed for each family.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "util.hpp"
#include "workspace/workspace.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using zelvador::AccessMode;
using zelvador::Workspace;

// "d/d/.../d/new.lua" with `folders` folders.
std::string nested(std::size_t folders) {
  std::string rel;
  for (std::size_t i = 0; i < folders; ++i) rel += "d/";
  return rel + "new.lua";
}

struct Project {
  bench::TempFolder folder{"resolve"};
  fs::path root = folder.path;
  Project() {
    // Near the deepest tree the limit allows: 1,800 nested folders, 3,600 bytes.
    fs::create_directories(root / "tree");
    // Made one folder at a time beneath the last, as no whole path is needed.
    int dir = ::open((root / "tree").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; i < 1800 && dir >= 0; ++i) {
      ::mkdirat(dir, "d", 0755);
      const int next = ::openat(dir, "d", O_PATH | O_DIRECTORY | O_CLOEXEC);
      ::close(dir);
      dir = next;
    }
    if (dir >= 0) ::close(dir);
  }
  ~Project() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Project& project() {
  static Project p;
  return p;
}

void per_component(benchmark::State& state, std::size_t components) {
  state.SetComplexityN(static_cast<benchmark::IterationCount>(components));
  state.counters["per_component_ns"] =
      benchmark::Counter(static_cast<double>(components) * 1e-9,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ResolveExistingFolders(benchmark::State& state) {
  auto ws = Workspace::create(project().root / "tree", *zelvador::HeldRoot::identity_at(project().root / "tree"), {});
  const std::string rel = nested(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = ws->resolve(rel, AccessMode::Write);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  per_component(state, static_cast<std::size_t>(state.range(0)) + 1);
}
BENCHMARK(BM_ResolveExistingFolders)->Arg(10)->Arg(100)->Arg(1000)->Arg(1800)->Complexity();

void BM_ResolveMissingFolders(benchmark::State& state) {
  auto ws = Workspace::create(project().root, *zelvador::HeldRoot::identity_at(project().root), {});
  const std::string rel = "new/" + nested(static_cast<std::size_t>(state.range(0)) - 1);
  for (auto _ : state) {
    auto r = ws->resolve(rel, AccessMode::Write);
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  per_component(state, static_cast<std::size_t>(state.range(0)) + 1);
}
BENCHMARK(BM_ResolveMissingFolders)->Arg(10)->Arg(100)->Arg(1000)->Arg(1800)->Complexity();

// Past the limit: refused before anything touches the disk.
void BM_ResolveRefusesTooLong(benchmark::State& state) {
  auto ws = Workspace::create(project().root, *zelvador::HeldRoot::identity_at(project().root), {});
  const std::string rel = nested(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = ws->resolve(rel, AccessMode::Write);
    if (r) state.SkipWithError("a path past the limit was accepted");
    benchmark::DoNotOptimize(r);
  }
  per_component(state, static_cast<std::size_t>(state.range(0)) + 1);
}
BENCHMARK(BM_ResolveRefusesTooLong)->Arg(2100)->Arg(24000)->Arg(100000)->Complexity();

}  // namespace

BENCHMARK_MAIN();
