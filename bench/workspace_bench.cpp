// The project file walk and search against ripgrep on the same generated
// tree of 20,000 listed files (plus an ignored node_modules that neither
// side should read). Run the release build; the rg rows are skipped when
// ripgrep is not installed.
#include <benchmark/benchmark.h>
#include <fcntl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "rg.hpp"
#include "util.hpp"
#include "engine/engine.hpp"
#include "workspace/workspace.hpp"

namespace {

using zelvador::bench::rg_path;
using zelvador::bench::run_rg;
namespace fs = std::filesystem;
using zelvador::Workspace;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;  // 200 x 100 = 20,000 listed files
constexpr const char* kQuery = "RareNeedle";

// A tree shaped like a big Roblox project: nested folders of Luau scripts of
// a few KiB, one in 400 holding the rare query word.
struct Tree {
  fs::path root;
  Tree() {
    root = fs::temp_directory_path() / ("zv-bench-" + zelvador::util::hex(zelvador::util::random_bytes(6)));
    std::string body;
    for (int i = 0; i < 60; ++i) body += fmt::format("local value{} = game:GetService(\"Players\") -- line {}\n", i, i);
    int n = 0;
    for (int d = 0; d < kFolders; ++d) {
      const fs::path dir = root / "src" / fmt::format("area{}", d % 10) / fmt::format("module{}", d);
      fs::create_directories(dir);
      for (int f = 0; f < kFilesPerFolder; ++f, ++n) {
        std::ofstream out(dir / fmt::format("Script{}.server.luau", f), std::ios::binary);
        out << body;
        if (n % 400 == 0) out << "local RareNeedle = true\n";
      }
    }
    fs::create_directories(root / "node_modules" / "pkg");
    for (int f = 0; f < 2000; ++f) std::ofstream(root / "node_modules" / "pkg" / fmt::format("f{}.js", f)) << "x";
    std::ofstream(root / ".gitignore") << "node_modules/\n*.log\n";
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_list_project_files(benchmark::State& state) {
  const auto& t = tree();
  std::size_t count = 0;
  for (auto _ : state) {
    auto ws = Workspace::create(t.root, zelvador::engine::make_roblox_engine()->ignore_patterns());
    auto files = ws->list_files();
    count = files->size();
    benchmark::DoNotOptimize(files);
  }
  state.counters["files"] = static_cast<double>(count);
}

void BM_rg_files(benchmark::State& state) {
  if (rg_path() == nullptr) return state.SkipWithError("ripgrep is not installed");
  const auto& t = tree();
  for (auto _ : state) benchmark::DoNotOptimize(run_rg({"--no-config", "--files", t.root.string()}));
}

void BM_search_project_files(benchmark::State& state) {
  const auto& t = tree();
  std::size_t count = 0;
  for (auto _ : state) {
    auto ws = Workspace::create(t.root, zelvador::engine::make_roblox_engine()->ignore_patterns());
    auto hits = ws->search(kQuery, 200);
    count = hits->size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(count);
}

void BM_rg_search(benchmark::State& state) {
  if (rg_path() == nullptr) return state.SkipWithError("ripgrep is not installed");
  const auto& t = tree();
  for (auto _ : state)
    benchmark::DoNotOptimize(run_rg({"--no-config", "-i", "-F", "-n", "--no-heading", kQuery, t.root.string()}));
}

// The single-threaded rows show what the walk costs against rg's own walker
// without its thread pool.
void BM_rg_files_one_thread(benchmark::State& state) {
  if (rg_path() == nullptr) return state.SkipWithError("ripgrep is not installed");
  const auto& t = tree();
  for (auto _ : state) benchmark::DoNotOptimize(run_rg({"--no-config", "-j1", "--files", t.root.string()}));
}

void BM_rg_search_one_thread(benchmark::State& state) {
  if (rg_path() == nullptr) return state.SkipWithError("ripgrep is not installed");
  const auto& t = tree();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        run_rg({"--no-config", "-j1", "-i", "-F", "-n", "--no-heading", kQuery, t.root.string()}));
}

BENCHMARK(BM_list_project_files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rg_files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rg_files_one_thread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_search_project_files)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rg_search)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rg_search_one_thread)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
