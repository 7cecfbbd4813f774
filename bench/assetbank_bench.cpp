// Banking an accepted 50 MB model: asset_bank_save_model (read, SHA-256, the
// version folder's copy and the records) against `sha256sum` followed by `cp`
// of the same file, side by side in one run; the ratio is ours over the
// tools' (target: within 1.5).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include "assetbank/assetbank.hpp"
#include "side_by_side.hpp"
#include "store/store.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace assetbank = zelvador::assetbank;

constexpr std::size_t kModelBytes = 50u << 20;

void BM_SaveModelVsSha256sumAndCp(benchmark::State& state) {
  bench::TempFolder tmp("assetbank");
  auto opened = zelvador::Store::open(tmp.path / "zelvador.db");
  if (!opened) {
    state.SkipWithError(opened.error().debug().c_str());
    return;
  }
  assetbank::AssetBank bank(**opened, tmp.path, [](std::string_view) {
    return zelvador::Result<std::optional<zelvador::asset3d::Asset3dSession>>(std::nullopt);
  });
  const fs::path job = tmp.path / "models" / "p1" / "m1";
  fs::create_directories(job);
  {
    std::mt19937_64 random(11);
    std::string bytes(kModelBytes, '\0');
    for (auto& b : bytes) b = char(random());
    std::ofstream(job / "model.glb", std::ios::binary) << bytes;
  }
  zelvador::model_workshop::ModelPackage package;
  package.project_id = "p1";
  package.glb_path = job / "model.glb";
  package.job_id = "m1";
  package.report = {{"triangles", 12000}};
  const std::string command = "sha256sum '" + package.glb_path.string() + "' > /dev/null && cp '" +
                              package.glb_path.string() + "' '" + (tmp.path / "copy.glb").string() + "'";
  int saves = 0;
  bool failed = false;
  zelvador::bench::side_by_side(
      state, 7, 1,
      [&] {
        // Each save is of a new asset, so none is answered as a duplicate.
        package.name = "Barn " + std::to_string(++saves);
        failed |= !bank.asset_bank_save_model(package);
      },
      [&] { failed |= std::system(command.c_str()) != 0; });
  if (failed) state.SkipWithError("a save or the tools failed");
}
BENCHMARK(BM_SaveModelVsSha256sumAndCp)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
