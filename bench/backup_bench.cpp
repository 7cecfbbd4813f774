// The day's copy of the database: Store::backup of a store of 624 MB of
// change-set rows (QUORVANE_BACKUP_BENCH_MB sets another size), checked,
// its digest taken and flushed, as the day's copy is made, beside `sqlite3
// .backup` of the same file in alternating rounds of one run (target:
// within 1.2x); and the copy's check alone. The sqlite3 row is skipped when
// the sqlite3 program is not installed.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "rg.hpp"
#include "side_by_side.hpp"
#include "store/store.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

struct Corpus {
  bench::TempFolder folder{"backup"};
  fs::path db = folder.path / "zelvador.db";
  std::unique_ptr<zelvador::Store> store;
  int copies = 0;

  Corpus() {
    store = zelvador::Store::open(db).value();
    const char* mb = std::getenv("QUORVANE_BACKUP_BENCH_MB");
    // A row takes about 6.2 kB of the file.
    const long rows = (mb && std::atol(mb) > 0 ? std::atol(mb) : 624) * 1'000'000L / 6'200;
    sqlite3* raw = nullptr;
    sqlite3_open(db.c_str(), &raw);
    const std::string fill = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                             std::to_string(rows) +
                             ") "
                             "INSERT INTO changesets (id, project_id, task_id, status, created_at, applied_at, data) "
                             "SELECT 'cs-' || i, 'p-bench', 't-' || i, 'applied', '2025-06-01T08:00:00.000Z', NULL, "
                             "'{\"id\":\"cs-' || i || '\",\"summary\":\"' || hex(randomblob(3000)) || '\"}' FROM n";
    sqlite3_exec(raw, fill.c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
  }
  // A new destination beside the store, none there yet.
  fs::path destination() { return folder.path / ("copy-" + std::to_string(++copies) + ".db"); }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_StoreBackupBesideSqliteBackup(benchmark::State& state) {
  if (::access("/usr/bin/sqlite3", X_OK) != 0) return state.SkipWithError("sqlite3 is not installed");
  auto& c = corpus();
  bool failed = false;
  zelvador::bench::side_by_side(
      state, 7, 1,
      [&] {
        const fs::path to = c.destination();
        // The copy, its check and its digest: all the day's copy reads and writes.
        failed |= !c.store->backup(to);
        fs::remove(to);
      },
      [&] {
        const fs::path to = c.destination();
        zelvador::bench::run_program("/usr/bin/sqlite3", {"sqlite3", c.db.string(), ".backup '" + to.string() + "'"});
        failed |= !fs::exists(to);
        fs::remove(to);
      });
  if (failed) state.SkipWithError("a copy failed");
  state.counters["store_mb"] = static_cast<double>(fs::file_size(c.db)) / 1e6;
}
BENCHMARK(BM_StoreBackupBesideSqliteBackup)->Iterations(1)->Unit(benchmark::kMillisecond);

// The check every new copy passes before it takes its name.
void BM_CheckCopy(benchmark::State& state) {
  auto& c = corpus();
  const fs::path copy = c.destination();
  if (!c.store->backup(copy)) return state.SkipWithError("no copy");
  for (auto _ : state) benchmark::DoNotOptimize(zelvador::Store::check_copy(copy).has_value());
  fs::remove(copy);
}
BENCHMARK(BM_CheckCopy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
