// The project listing with its look at every registered folder's manifest
// (which marks a folder that now holds another project) beside the listing
// of the register alone, whose look at each folder is the one the listing
// always had: 200 registered projects. With the manifests read by an
// earlier listing, as every listing after a start's first (target: within
// 1.5x); and the first listing of a start, which reads every manifest
// beneath its folder (reported, with its ratio).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "projects/projects.hpp"
#include "store/store.hpp"
#include "side_by_side.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelvador;

constexpr int kProjects = 200;

// An engine with no template and no ignore rules: the listing reads none of its files.
class NoFiles final : public projects::EngineFiles {
 public:
  std::span<const std::string_view> ignore_patterns() const override { return {}; }
  Result<std::vector<std::string>> scaffold(const HeldRoot&, const ProjectManifest&) const override {
    return std::vector<std::string>{};
  }
  projects::FileKind file_kind(std::string_view) const override { return {"File", std::nullopt}; }
};

// The user's projects as a start of the program opens them: the store and
// the project operations on it, nothing else of the program.
struct Opened {
  std::unique_ptr<Store> store;
  std::unique_ptr<projects::Projects> projects;
  Opened(const fs::path& data, platform::SecretStore& secrets) {
    fs::create_directories(data);
    auto opened = Store::open(data / "zelvador.db");
    if (!opened) throw std::runtime_error(opened.error().debug());
    store = std::move(*opened);
    const auto engine = std::make_shared<const NoFiles>();
    projects = std::make_unique<projects::Projects>(
        *store, data, data / "snapshots", projects::Engines{engine, engine, engine}, secrets,
        projects::Projects::Hooks{[](const std::string&) -> Result<void> { return {}; },
                                  [] { return std::vector<std::string>{}; }});
  }
};

struct Registered {
  ::bench::TempFolder dir{"projects"};
  platform::MemorySecretStore secrets;
  std::unique_ptr<Opened> opened = open();

  std::unique_ptr<Opened> open() { return std::make_unique<Opened>(dir.path / "data", secrets); }
  Registered() {
    for (int i = 0; i < kProjects; ++i) {
      auto made = opened->projects->create({fmt::format("Game {}", i), (dir.path / fmt::format("game{}", i)).string(),
                                            EngineKind::RobloxStudio, TargetPlatform::Pc});
      if (!made) throw std::runtime_error(made.error().debug());
    }
  }
};

void BM_ListingWithTheManifestsLook(benchmark::State& state) {
  Registered r;
  zelvador::bench::side_by_side(
      state, 7, 20, [&] { benchmark::DoNotOptimize(r.opened->projects->list_recent()); },
      [&] { benchmark::DoNotOptimize(projects::list_projects(*r.opened->store)); });
}
BENCHMARK(BM_ListingWithTheManifestsLook)->Iterations(1)->Unit(benchmark::kMillisecond);

// Each round a start of its own: the service opened again, its first
// listing timed beside the register's.
void BM_FirstListingOfAStart(benchmark::State& state) {
  Registered r;
  zelvador::bench::side_by_side_timed(
      state, 7,
      [&] {
        r.opened.reset();
        r.opened = r.open();
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(r.opened->projects->list_recent());
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      },
      [&] {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(projects::list_projects(*r.opened->store));
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      });
}
BENCHMARK(BM_FirstListingOfAStart)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
