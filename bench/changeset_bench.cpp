// Change-set speed: the review diff of two 10,000-line files beside
// `git diff --no-index --minimal` on the same files (target: within 2x), and
// apply plus undo of change sets of 1,000 and 20,000 files beside two rounds
// of `cp -a` of the same files, each followed by `sync -f` of the folder
// (target: within 1.3x, also pinned to one processor).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "changeset/changeset.hpp"
#include "projects/projects.hpp"
#include "store/store.hpp"
#include "util.hpp"
#include "workspace/workspace.hpp"
#include "side_by_side.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelvador;
using namespace zelvador::changeset;

using ::bench::TempFolder;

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

// Files of 2,000 bytes, 50 a folder: three in four exist and are modified,
// one in four is created.
std::string bench_path(int i, int files) { return fmt::format("src/m{}/f{}.lua", i % std::max(1, files / 50), i); }
bool bench_existing(int i) { return i % 4 != 3; }

// Apply plus undo of a change set of `files` files beside its reference, the
// new files copied over the project with `cp -a` then `sync -f` of that file
// system, and the old ones copied back and synced the same way, in
// alternating rounds (target: within 1.3x), with the program's record of
// writes under way kept as a start keeps it. `sync -f` flushes only the
// folder's file system, as the change set's own flush does, so that other
// work on the machine weighs on neither side. Pinned: this thread and the
// reference's processes all on one processor, where the cost is the work
// alone and no wait for an idle processor.
void apply_and_undo_beside_cp(benchmark::State& state, int files, int rounds, bool pinned) {
  std::optional<zelvador::bench::OnOneCpu> placed;
  if (pinned) placed.emplace();
  TempFolder dir;
  const fs::path root = dir.path / "project";
  fs::create_directories(root);
  WriteLog log(dir.path / "writes");
  auto opened = Store::open(dir.path / "zelvador.db");
  if (!opened) throw std::runtime_error(opened.error().debug());
  Store& store = **opened;
  const std::string project_id = util::new_uuid();
  Project project{project_id, "Bench", root.string(), EngineKind::RobloxStudio,
                  TargetPlatform::Pc, util::now_rfc3339(), util::now_rfc3339(), true};
  if (!projects::write_manifest(root, {1, project_id, project.name, project.engine, project.target, project.created_at}))
    throw std::runtime_error("manifest not written");
  project.folder = HeldRoot::identity_at(root);
  if (!projects::upsert_project(store, project)) {
    throw std::runtime_error("project not stored");
  }
  std::vector<FileChange> changes;
  for (int i = 0; i < files; ++i) {
    const std::string path = bench_path(i, files);
    write(dir.path / "new" / path, std::string(2000, 'n'));
    if (!bench_existing(i)) {
      changes.push_back({.kind = FileChangeKind::Create, .path = path, .new_content = std::string(2000, 'n')});
      continue;
    }
    const std::string old_text(2000, 'o');
    write(root / path, old_text);
    write(dir.path / "old" / path, old_text);
    write(dir.path / "copy" / path, old_text);
    changes.push_back({.kind = FileChangeKind::Modify,
                       .path = path,
                       .old_content = old_text,
                       .old_hash = util::sha256_hex(old_text),
                       .new_content = std::string(2000, 'n')});
  }
  ChangeSets sets(store, dir.path / "snapshots", Hooks{});
  // The change set is stored untimed before each round of ours.
  auto stored = [&] {
    ChangeSet cs;
    cs.id = util::new_uuid();
    cs.project_id = project_id;
    cs.task_id = util::new_uuid();
    cs.summary = "bench";
    cs.changes = changes;
    cs.created_at = util::now_rfc3339();
    if (!HistoryStore(store).upsert_changeset(cs)) throw std::runtime_error("change set not stored");
    return cs.id;
  };
  const std::string cmd =
      fmt::format("cp -a '{0}/new/.' '{0}/copy/' && sync -f '{0}/copy' && cp -a '{0}/old/.' '{0}/copy/' && sync -f '{0}/copy'",
                  dir.path.string());
  std::vector<double> ours, theirs, ratios;
  const double load_before = zelvador::bench::load_average();
  for (auto _ : state) {
    for (int round = 0; round < rounds; ++round) {
      const std::string id = stored();
      const auto time = [](auto&& f) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      };
      const auto run_ours = [&] {
        if (auto r = sets.apply_changeset(id, false); !r) throw std::runtime_error(r.error().debug());
        if (auto r = sets.undo_last_change(project_id, false); !r) throw std::runtime_error(r.error().debug());
      };
      const auto run_theirs = [&] {
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("cp or sync failed");
      };
      double a = 0, b = 0;
      if (round % 2 == 0) {
        a = time(run_ours);
        b = time(run_theirs);
      } else {
        b = time(run_theirs);
        a = time(run_ours);
      }
      ours.push_back(a);
      theirs.push_back(b);
      ratios.push_back(a / b);
    }
  }
  state.counters["ours_ms"] = zelvador::bench::median(ours);
  state.counters["ref_ms"] = zelvador::bench::median(theirs);
  state.counters["ratio"] = zelvador::bench::median(ratios);
  state.counters["ratio_min"] = *std::ranges::min_element(ratios);
  state.counters["ratio_max"] = *std::ranges::max_element(ratios);
  state.counters["load1"] = std::max(load_before, zelvador::bench::load_average());
  state.counters["pinned"] = placed && placed->placed() ? 1 : 0;
}

void BM_ApplyAndUndoVsCpTwiceAndSyncThousandFiles(benchmark::State& state) {
  apply_and_undo_beside_cp(state, 1000, 9, false);
}
BENCHMARK(BM_ApplyAndUndoVsCpTwiceAndSyncThousandFiles)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ApplyAndUndoVsCpTwiceAndSyncThousandFilesPinned(benchmark::State& state) {
  apply_and_undo_beside_cp(state, 1000, 9, true);
}
BENCHMARK(BM_ApplyAndUndoVsCpTwiceAndSyncThousandFilesPinned)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ApplyAndUndoVsCpTwiceAndSyncTwentyThousandFiles(benchmark::State& state) {
  apply_and_undo_beside_cp(state, 20000, 5, false);
}
BENCHMARK(BM_ApplyAndUndoVsCpTwiceAndSyncTwentyThousandFiles)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ApplyAndUndoVsCpTwiceAndSyncTwentyThousandFilesPinned(benchmark::State& state) {
  apply_and_undo_beside_cp(state, 20000, 5, true);
}
BENCHMARK(BM_ApplyAndUndoVsCpTwiceAndSyncTwentyThousandFilesPinned)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
