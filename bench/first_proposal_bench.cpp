// A proposal's time on a real game: the demo provider's run from the request
// to its change set, the first on a freshly opened data folder beside the
// later ones, on a game of 347 files and on one of 25 (target: the first
// under 2 s). The games are made of the real Rojo projects' own files
// (QUORVANE_REAL_PROJECTS, or the shared folder beside the repository),
// copied and aged as a user's files are. Each first proposal runs in a
// process of its own, so that nothing an earlier run left in memory helps
// it. Demo pacing is zero: what is left is our own work. One run prints both,
// the machine's load beside each row; bench/first_proposal.page.ts times the
// same from the user's click.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/agent.hpp"
#include "intelligence/intelligence.hpp"
#include "platform/platform.hpp"
#include "provider/provider.hpp"
#include "service.hpp"
#include "side_by_side.hpp"
#include "temp_folder.hpp"
#include "util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelvador;
using Clock = std::chrono::steady_clock;

// QUORVANE_REAL_PROJECTS, or the shared folder kept beside the repository.
fs::path real_projects() {
  const char* set = std::getenv("QUORVANE_REAL_PROJECTS");
  if (set != nullptr && *set != '\0') return set;
  for (fs::path at = fs::path(__FILE__).parent_path(); at != at.parent_path(); at = at.parent_path())
    if (fs::is_directory(at / "shared" / "real-projects")) return at / "shared" / "real-projects";
  return {};
}

// The real projects' source folders, each mapped under its own node of one
// place; the utility modules come twice (a game's own copy and its vendored
// one) so that 347 files can be reached with real text.
struct Source {
  const char* from;
  const char* to;
  const char* service;
};
constexpr Source kSources[] = {
    {"td-kit/src", "src/TDKit", "ReplicatedStorage"},
    {"cmdr/Cmdr", "src/Cmdr", "ReplicatedStorage"},
    {"rbxutil/modules", "src/Modules", "ReplicatedStorage"},
    {"rbxutil/ci", "src/TestRunner", "ServerScriptService"},
    {"td-kit/tests", "src/TDKitTests", "ServerScriptService"},
    {"rbxutil/modules", "src/Vendor", "ServerStorage"},
};

// Copies files of the real projects into `root` until it holds `count`
// files (its project file included), and writes the project file that maps
// the folders it used.
bool make_game(const fs::path& root, std::size_t count) {
  std::size_t files = 1;
  std::string nodes;
  for (const Source& s : kSources) {
    if (files >= count) break;
    const fs::path from = real_projects() / s.from;
    if (!fs::is_directory(from)) return false;
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(from))
      if (e.is_regular_file()) found.push_back(e.path());
    std::ranges::sort(found);
    for (const fs::path& f : found) {
      if (files >= count) break;
      const fs::path to = root / s.to / fs::relative(f, from);
      fs::create_directories(to.parent_path());
      fs::copy_file(f, to, fs::copy_options::overwrite_existing);
      fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
      ++files;
    }
    nodes += fmt::format(R"(, "{}": {{"$className": "{}", "{}": {{"$path": "{}"}}}})",
                         fs::path(s.to).filename().string() + "Root", s.service,
                         fs::path(s.to).filename().string(), s.to);
  }
  util::write_file_atomic(root / "default.project.json",
                          fmt::format(R"({{"name": "Real Game", "tree": {{"$className": "DataModel"{}}}}})", nodes))
      .value();
  // A user's files have aged since they were written: the engine trusts
  // such a file by its stamp.
  const auto aged = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) fs::last_write_time(e.path(), aged);
  std::size_t made = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) made += e.is_regular_file();
  return made == count;
}

constexpr const char* kPrompt = "Fix the coin purchase bug: the server should validate the remote and save the data";

struct Game {
  ::bench::TempFolder dir{"first-proposal"};
  std::shared_ptr<Service> service;
  std::string project_id;

  explicit Game(std::size_t files) {
    if (!make_game(dir.path / "game", files)) return;
    open();
    project_id = service->projects().create({"Real Game", (dir.path / "game").string()}).value().id;
  }
  // The data folder as the desktop opens it at its start.
  void open() {
    service.reset();
    service = Service::open(dir.path / "data", std::make_shared<platform::MemorySecretStore>()).value();
    service->runner().use_provider(std::make_shared<provider::DemoProvider>(std::chrono::milliseconds(0)));
  }
  // One proposal, from the request to its change set; its seconds, or a
  // negative number when it made none.
  double propose() {
    agent::AgentTaskRequest request;
    request.project_id = project_id;
    request.prompt = kPrompt;
    request.model_override = intelligence::ModelRef{"demo", "demo-echo"};
    const auto t0 = Clock::now();
    auto task = service->runner().start_agent_task(request, util::new_uuid(), [](const agent::AgentEvent&) {}, {});
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return task && task->changeset_id ? s : -1;
  }
};

// The first proposal's seconds, in a child process on a fresh data folder
// (the game made before the clock starts); negative when it failed.
double first_in_child(std::size_t files) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    double s = -1;
    {
      Game g(files);
      if (g.service) {
        g.open();  // the project exists; the desktop starts afresh on it
        s = g.propose();
      }
    }
    (void)!::write(fds[1], &s, sizeof s);
    ::_exit(0);
  }
  ::close(fds[1]);
  double s = -1;
  if (pid < 0 || ::read(fds[0], &s, sizeof s) != static_cast<ssize_t>(sizeof s)) s = -1;
  ::close(fds[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return s;
}

void BM_FirstProposal(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  const double load = zelvador::bench::load_average();
  for (auto _ : state) {
    const double s = first_in_child(files);
    if (s < 0) {
      state.SkipWithError("the first proposal made no change set (are the real projects there?)");
      break;
    }
    state.SetIterationTime(s);
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["load"] = load;
}

void BM_LaterProposal(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  Game g(files);
  if (!g.service || g.propose() < 0) {
    state.SkipWithError("the first proposal made no change set (are the real projects there?)");
    return;
  }
  const double load = zelvador::bench::load_average();
  for (auto _ : state) {
    const double s = g.propose();
    if (s < 0) {
      state.SkipWithError("a later proposal made no change set");
      break;
    }
    state.SetIterationTime(s);
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["load"] = load;
}

// First and later on each game, one beside the other.
BENCHMARK(BM_FirstProposal)->Arg(347)->Arg(25)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LaterProposal)->Arg(347)->Arg(25)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
