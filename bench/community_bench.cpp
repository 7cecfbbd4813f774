// The bank's search and the share's digests beside their references, side by
// side in one run:
// - asset_bank_search with a text over 10,000 banked records against
//   sqlite3 running the same LIKE filter and sort on the same table (target:
//   within 2x);
// - the digests a share declares for a 100 MB model.glb (read whole, size
//   and SHA-256) against `sha256sum` of the same file (target: within 1.3x).
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "assetbank/assetbank.hpp"
#include "community/community.hpp"
#include "side_by_side.hpp"
#include "store/store.hpp"
#include "temp_folder.hpp"
#include "text.hpp"
#include "util.hpp"

namespace {

namespace fs = std::filesystem;
namespace assetbank = zelvador::assetbank;

// Measures two features against an outside reference, each pair given to side_by_side as two
// lambdas that do matching work. The search benchmark fills a store, then queries it through the
// bank and through a separate sqlite3 connection. The digest benchmark writes one large file that
// both sides read and hash. Setup comes before the timed lambdas, and the random generators have
// fixed seeds, so their sequences repeat from run to run.
constexpr int kRecords = 10000;
constexpr std::size_t kModelBytes = 100u << 20;

void BM_BankSearchVsSqliteLike(benchmark::State& state) {
  // Declared before the store, so it is destroyed after the store and the bank that live in its
  // folder.
  bench::TempFolder tmp("banksearch");
  const fs::path db = tmp.path / "zelvador.db";
  auto opened = zelvador::Store::open(db);
  if (!opened) {
    state.SkipWithError(opened.error().debug().c_str());
    return;
  }
  assetbank::AssetBank bank(**opened, tmp.path, [](std::string_view) {
    return zelvador::Result<std::optional<zelvador::asset3d::Asset3dSession>>(std::nullopt);
  });
  const char* nouns[] = {"Barrel", "Crate", "Sword", "Tree", "Lamp", "Door", "Shield", "Rock"};
  const char* colours[] = {"Red", "Old", "Big", "Mossy", "Gold"};
  std::mt19937 random(5);
  for (int i = 0; i < kRecords; ++i) {
    assetbank::AssetRecord a;
    a.id = "asset-" + std::to_string(i);
    a.name = std::string(colours[random() % 5]) + " " + nouns[random() % 8] + " " + std::to_string(i);
    a.asset_type = assetbank::AssetType::ThreeDModel;
    a.description = "A banked model for the benchmark, number " + std::to_string(i);
    // The tag's noun is drawn apart from the name's, so a Crate can be tagged barrel. About 15 in
    // 64 records, some 2,340, have barrel in one or the other.
    a.tags = {"prop", zelvador::to_lower(nouns[random() % 8])};  // stored tags are normalised
    // Records are one second apart, so sorting by updated_at meets no ties.
    a.created_at = a.updated_at = zelvador::util::format_rfc3339(
        std::chrono::system_clock::time_point(std::chrono::seconds(1700000000 + i)));
    a.engine_targets = {assetbank::EngineTarget::Roblox};
    a.status = assetbank::AssetStatus::Ready;
    if (!assetbank::upsert_asset(**opened, a, std::nullopt)) {
      state.SkipWithError("seeding failed");
      return;
    }
  }
  sqlite3* reference = nullptr;
  if (sqlite3_open_v2(db.c_str(), &reference, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("sqlite3 could not open the bank");
    return;
  }
  sqlite3_stmt* like = nullptr;
  sqlite3_prepare_v2(reference,
                     "SELECT data FROM assets WHERE archived = 0 AND (name LIKE ?1 OR data LIKE ?1) "
                     "ORDER BY updated_at DESC",
                     -1, &like, nullptr);
  assetbank::AssetQuery query;
  // Lower case, while the names hold "Barrel"; the reference matches them too because LIKE ignores
  // ASCII case.
  query.text = "barrel";
  std::size_t ours = 0, theirs = 0;
  zelvador::bench::side_by_side(
      state, 9, 3,
      [&] {
        auto hits = bank.asset_bank_search(query);
        ours = hits ? hits->size() : 0;
      },
      [&] {
        // A statement that has been stepped must be reset before it is bound again, or the bind is
        // refused as misuse.
        sqlite3_reset(like);
        sqlite3_bind_text(like, 1, "%barrel%", -1, SQLITE_STATIC);
        theirs = 0;
        while (sqlite3_step(like) == SQLITE_ROW) {
          // Fetching the text makes sqlite produce each row's data instead of merely counting
          // rows.
          benchmark::DoNotOptimize(sqlite3_column_text(like, 0));
          ++theirs;
        }
      });
  state.counters["hits"] = double(ours);
  state.counters["like_rows"] = double(theirs);
  // The statement goes first: sqlite3_close refuses to close a connection that still has one open.
  sqlite3_finalize(like);
  sqlite3_close(reference);
}
BENCHMARK(BM_BankSearchVsSqliteLike)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ShareDigestsVsSha256sum(benchmark::State& state) {
  bench::TempFolder tmp("sharedigest");
  const fs::path model = tmp.path / "v1" / "model.glb";
  fs::create_directories(model.parent_path());
  {
    // The inner scope frees the 100 MB buffer before the timing starts.
    std::mt19937_64 random(3);
    std::string bytes(kModelBytes, '\0');
    for (auto& b : bytes) b = char(random());
    // The temporary stream is closed at the end of this statement, so the file is flushed before
    // either side reads it.
    std::ofstream(model, std::ios::binary) << bytes;
  }
  const std::vector<std::string> files{model.string()};
  const std::string command = "sha256sum '" + model.string() + "' > /dev/null";
  bool failed = false;
  zelvador::bench::side_by_side(
      state, 7, 1,
      [&] {
        auto bytes = zelvador::community::read_share_file(files, "model.glb");
        if (!bytes) {
          // Stays set once any call fails, on either side, and is checked after the rounds.
          failed = true;
          return;
        }
        benchmark::DoNotOptimize(zelvador::community::declare_file(*bytes));
      },
      [&] { failed |= std::system(command.c_str()) != 0; });
  if (failed) state.SkipWithError("the digest or the tool failed");
}
// One iteration, since the library would otherwise rerun the whole function, file writing
// included, to choose a count.
BENCHMARK(BM_ShareDigestsVsSha256sum)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
