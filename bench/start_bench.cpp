// The start's work after its first answer (its repairs, the safekeeping
// scan and the housekeeping, as the shell runs them), over three projects of
// 20,000 files each: a start after a run killed with its writes'
// temporaries standing (a batch of two files and a file alone in one
// project, their places recorded as they began) beside a start after a run
// that ended, with no write temporary to sweep (target: within 1.5x). The
// writes are made and killed untimed before each round of ours.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app.hpp"
#include "platform/platform.hpp"
#include "repairs.hpp"
#include "service.hpp"
#include "side_by_side.hpp"
#include "state.hpp"
#include "temp_folder.hpp"
#include "util.hpp"
#include "workspace/workspace.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace zelvador;

constexpr int kProjects = 3;
constexpr int kFiles = 20'000;
constexpr std::string_view kWriteAndWait = "--write-and-wait";

// In a process of its own: the writes a kill cuts short, made beneath `root`
// with the record kept in the data folder `data`; says so on its output and
// waits for its end.
int write_and_wait(const fs::path& data, const fs::path& root) {
  WriteLog log(data / kWriteLogFolder);
  auto files = Workspace::create(root, *HeldRoot::identity_at(root), {});
  if (!files) return 1;
  FileBatch batch(*files);
  const std::string_view paths[] = {"src/m1/f1.luau", "src/m2/f2.luau"};
  if (!batch.record_writes(paths)) return 2;
  std::vector<StagedWrite> staged;
  for (const auto p : paths) {
    auto s = files->stage_write(p, "-- half written", AccessMode::Write, &batch);
    if (!s) return 3;
    staged.push_back(std::move(*s));
  }
  auto alone = files->stage_write("src/m3/f3.luau", "-- half written", AccessMode::Write);
  if (!alone) return 4;
  if (::write(1, "x", 1) != 1) return 5;
  ::pause();
  return 0;
}

// Runs write_and_wait in another process of this program and kills it once
// its temporaries stand.
void killed_writes(const fs::path& data, const fs::path& root) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("no pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::string self = fs::read_symlink("/proc/self/exe").string(), flag(kWriteAndWait), d = data.string(),
              r = root.string();
  char* argv[] = {self.data(), flag.data(), d.data(), r.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  char c = 0;
  const bool wrote = rc == 0 && ::read(fds[0], &c, 1) == 1;
  ::close(fds[0]);
  if (rc == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  if (!wrote) throw std::runtime_error("the killed writes were not made");
}

std::size_t temps_below(const fs::path& root) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(root))
    n += util::is_atomic_write_temp(e.path().filename().string()) ? 1 : 0;
  return n;
}

void BM_StartRepairsAfterKilledWritesBesideNone(benchmark::State& state) {
  ::bench::TempFolder dir("start");
  const fs::path data = dir.path / "data";
  auto service = Service::open(data, std::make_shared<platform::MemorySecretStore>());
  if (!service) throw std::runtime_error(service.error().debug());
  std::vector<fs::path> roots;
  for (int k = 0; k < kProjects; ++k) {
    roots.push_back(fs::canonical(dir.path) / fmt::format("game{}", k));
    auto made = (*service)->projects().create({fmt::format("Game {}", k), roots.back().string()});
    if (!made) throw std::runtime_error(made.error().debug());
    for (int i = 0; i < kFiles; ++i) {
      const fs::path file = roots.back() / "src" / fmt::format("m{}", i % 400) / fmt::format("f{}.luau", i);
      if (i < 400) fs::create_directories(file.parent_path());
      std::ofstream(file) << "return " << i << "\n";
    }
  }
  quorvane::AppState app(*service, data / "graph", data);
  const auto repairs = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    quorvane::repair_at_start(app, std::chrono::system_clock::now());
    (void)(*service)->projects().reconcile({});
    quorvane::startup_housekeeping(app);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  bool swept = true;
  zelvador::bench::side_by_side_timed(
      state, 15,
      [&] {
        killed_writes(data, roots[1]);
        swept = swept && temps_below(roots[1]) == 3;
        const double ms = repairs();
        swept = swept && temps_below(roots[1]) == 0;
        return ms;
      },
      repairs);
  if (!swept) state.SkipWithError("the killed writes' temporaries were not swept");
}
BENCHMARK(BM_StartRepairsAfterKilledWritesBesideNone)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && argv[1] == kWriteAndWait) return write_and_wait(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
