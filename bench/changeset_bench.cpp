// Change-set speed: the review diff of two 10,000-line files beside
// `git diff --no-index --minimal` on the same files (target: within 2x), and
// apply plus undo of a 1,000-file change set beside two rounds of `cp -a` of
// the same files, each followed by `sync` (target: within 2x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "changeset/changeset.hpp"
#include "projects/projects.hpp"
#include "store/store.hpp"
#include "util.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelvador;
using namespace zelvador::changeset;

using bench::TempFolder;

void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// Two versions of a 10,000-line file: every 50th line edited, every 170th
// removed, a block inserted every 400 lines.
std::pair<std::string, std::string> ten_thousand_lines() {
  std::string a, b;
  for (int i = 0; i < 10'000; ++i) {
    const std::string line = fmt::format("    local value_{} = compute({}, \"{}\")\n", i, i * 7, i % 13);
    a += line;
    if (i % 400 == 0) b += fmt::format("    -- inserted before {}\n    check({})\n", i, i);
    if (i % 170 == 3) continue;
    b += i % 50 == 7 ? fmt::format("    local value_{} = compute({}, \"edited\")\n", i, i) : line;
  }
  return {a, b};
}

void BM_DiffTenThousandLines(benchmark::State& state) {
  const auto [a, b] = ten_thousand_lines();
  for (auto _ : state) {
    FileDiff d = diff_texts(a, b);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_DiffTenThousandLines)->Unit(benchmark::kMillisecond);

void BM_GitDiffNoIndexTenThousandLines(benchmark::State& state) {
  const auto [a, b] = ten_thousand_lines();
  TempFolder dir;
  write(dir.path / "a.lua", a);
  write(dir.path / "b.lua", b);
  const std::string cmd = fmt::format("git --no-pager diff --no-index --minimal --no-color '{}' '{}'",
                                      (dir.path / "a.lua").string(), (dir.path / "b.lua").string());
  for (auto _ : state) {
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) {
      state.SkipWithError("git could not be started");
      return;
    }
    char buf[65536];
    std::size_t total = 0;
    while (auto n = fread(buf, 1, sizeof buf, pipe)) total += n;
    pclose(pipe);
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_GitDiffNoIndexTenThousandLines)->Unit(benchmark::kMillisecond);

// 1,000 files of 2,000 bytes in 20 folders: three in four exist and are
// modified, one in four is created.
constexpr int kFiles = 1000;
std::string bench_path(int i) { return fmt::format("src/m{}/f{}.lua", i % 20, i); }
bool bench_existing(int i) { return i % 4 != 3; }

void BM_ApplyAndUndoThousandFiles(benchmark::State& state) {
  TempFolder dir;
  const fs::path root = dir.path / "project";
  fs::create_directories(root);
  auto opened = Store::open(dir.path / "zelvador.db");
  if (!opened) throw std::runtime_error(opened.error().debug());
  Store& store = **opened;
  const std::string project_id = util::new_uuid();
  if (!projects::upsert_project(store, Project{project_id, "Bench", root.string(), EngineKind::RobloxStudio,
                                               TargetPlatform::Pc, util::now_rfc3339(), util::now_rfc3339(), true})) {
    throw std::runtime_error("project not stored");
  }
  std::vector<FileChange> changes;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = bench_path(i);
    if (!bench_existing(i)) {
      changes.push_back({.kind = FileChangeKind::Create, .path = path, .new_content = std::string(2000, 'n')});
      continue;
    }
    const std::string old_text(2000, 'o');
    write(root / path, old_text);
    changes.push_back({.kind = FileChangeKind::Modify,
                       .path = path,
                       .old_content = old_text,
                       .old_hash = util::sha256_hex(old_text),
                       .new_content = std::string(2000, 'n')});
  }
  ChangeSets sets(store, dir.path / "snapshots", Hooks{});
  for (auto _ : state) {
    state.PauseTiming();
    ChangeSet cs;
    cs.id = util::new_uuid();
    cs.project_id = project_id;
    cs.task_id = util::new_uuid();
    cs.summary = "bench";
    cs.changes = changes;
    cs.created_at = util::now_rfc3339();
    if (!HistoryStore(store).upsert_changeset(cs)) throw std::runtime_error("change set not stored");
    state.ResumeTiming();
    if (auto r = sets.apply_changeset(cs.id, false); !r) throw std::runtime_error(r.error().debug());
    if (auto r = sets.undo_last_change(project_id, false); !r) throw std::runtime_error(r.error().debug());
  }
}
BENCHMARK(BM_ApplyAndUndoThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

// The reference: the new files copied over the project and synced, then the
// old ones copied back and synced.
void BM_CpTwiceAndSyncThousandFiles(benchmark::State& state) {
  TempFolder dir;
  for (int i = 0; i < kFiles; ++i) {
    write(dir.path / "new" / bench_path(i), std::string(2000, 'n'));
    if (bench_existing(i)) {
      write(dir.path / "old" / bench_path(i), std::string(2000, 'o'));
      write(dir.path / "project" / bench_path(i), std::string(2000, 'o'));
    }
  }
  const std::string cmd = fmt::format("cp -a '{0}/new/.' '{0}/project/' && sync && cp -a '{0}/old/.' '{0}/project/' && sync",
                                      dir.path.string());
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("cp or sync failed");
      return;
    }
  }
}
BENCHMARK(BM_CpTwiceAndSyncThousandFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
