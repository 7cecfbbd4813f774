// The team's integration: `prepare_team_integration` over 24 done tasks whose
// proposals change 1,000 files of 16 KiB (the merged change sets put back to
// proposed between rounds, untimed), and its hashing of those files beside
// `sha256sum` over the same files in the same run (target: within 2x).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "changeset/changeset.hpp"
#include "projects/projects.hpp"
#include "service.hpp"
#include "temp_folder.hpp"
#include "util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelvador;

// Builds one project on disk and one team in a service, then times three pieces of work over the
// same files: preparing the integration, hashing through the workspace, and an external sha256sum
// run. The benchmarks share a single Team, built by whichever asks for it first. Its by_task map
// feeds the hashing, and its sources feed reset(), which must run before each prepare call because
// the constructor itself stores no change set.
constexpr int kTasks = 24;
constexpr int kFiles = 1000;
constexpr std::size_t kFileBytes = 16 * 1024;

// Spreads the files over 20 folders, so file 21 is src/m1/f21.luau. The files on disk, the
// proposed changes and the sha256sum list all take their paths from here and so name the same
// files.
std::string bench_path(int i) { return fmt::format("src/m{}/f{}.luau", i % 20, i); }

// Must give the same bytes on each call for the same i: the constructor calls it once to write the
// file and again to compute the old hash.
std::string file_content(int i) {
  std::string text;
  text.reserve(kFileBytes);
  while (text.size() < kFileBytes) text += fmt::format("local value{} = {} -- keeps the file long\n", i, text.size());
  // The last appended line usually runs past the limit, so the text is cut to exactly 16,384
  // bytes.
  text.resize(kFileBytes);
  return text;
}

// One project on disk and a team whose 24 done tasks propose the 1,000 changes.
struct Team {
  // Declared first and so destroyed last: the service member is released before the folder is
  // removed.
  bench::TempFolder dir{"integration"};
  std::shared_ptr<Service> service;
  std::string project_id;
  std::vector<changeset::ChangeSet> sources;
  team::ChangesetsByTask by_task;
  fs::path root;

  Team() {
    root = dir.path / "project";
    for (int i = 0; i < kFiles; ++i) {
      const fs::path p = root / bench_path(i);
      fs::create_directories(p.parent_path());
      // The temporary stream closes at the end of this statement, so the file is fully written
      // before anything hashes it. Binary mode keeps the bytes equal to those hashed below.
      std::ofstream(p, std::ios::binary) << file_content(i);
    }
    auto opened = Service::open(dir.path / "data", std::make_shared<platform::MemorySecretStore>());
    if (!opened) throw std::runtime_error(opened.error().debug());
    service = std::move(*opened);
    auto project = service->projects().create({"Game", root.string()});
    if (!project) throw std::runtime_error(project.error().debug());
    project_id = project->id;
    if (!service->teams().create_team(project_id, "Crew", team::TeamMode::Studio)) throw std::runtime_error("no team");
    std::vector<std::string> task_ids;
    auto made = service->teams().with_team(project_id, [&](team::TeamCoordinator& c) -> Result<void> {
      for (int t = 0; t < kTasks; ++t) {
        team::TaskInput input;
        input.title = fmt::format("System {}", t);
        input.role_required = team::AgentRole::Gameplay;
        auto id = c.add_task(input);
        if (!id) return fail(id.error());
        task_ids.push_back(*id);
      }
      return {};
    });
    if (!made) throw std::runtime_error(made.error().debug());
    for (int t = 0; t < kTasks; ++t) {
      changeset::ChangeSet cs;
      cs.id = util::new_uuid();
      cs.project_id = project_id;
      cs.task_id = util::new_uuid();
      cs.summary = "Worker change";
      cs.created_at = util::now_rfc3339();
      cs.team_task_id = task_ids[t];
      // Steps by the task count, so no file falls to two tasks. Task 0 takes files 0, 24, 48 and
      // so on; as 1000 = 41 * 24 + 16, tasks 0 to 15 get 42 files and tasks 16 to 23 get 41.
      for (int i = t; i < kFiles; i += kTasks) {
        changeset::FileChange f;
        f.kind = changeset::FileChangeKind::Modify;
        f.path = bench_path(i);
        f.old_hash = util::sha256_hex(file_content(i));
        f.new_content = fmt::format("return {}\n", i);
        cs.changes.push_back(std::move(f));
      }
      // The copy has to come before the move on the next line, which leaves cs emptied.
      by_task[task_ids[t]].push_back(cs);
      sources.push_back(std::move(cs));
    }
    (void)service->teams().with_team(project_id, [&](team::TeamCoordinator& c) -> Result<void> {
      // Pairs by position: graph task t gets the change set built for task_ids[t], which relies on
      // the graph holding its tasks in the order they were added.
      for (int t = 0; t < kTasks; ++t) {
        c.graph.tasks[t].status = team::TeamTaskStatus::Done;
        c.graph.tasks[t].changeset_ids = {sources[t].id};
      }
      return {};
    });
  }
  // The merged change sets proposed again and the team back at work.
  void reset() {
    // Writes the untouched copies in sources under their fixed ids, so each round starts from the
    // same stored change sets.
    changeset::HistoryStore history(service->store());
    for (const auto& cs : sources)
      if (!history.upsert_changeset(cs)) throw std::runtime_error("store");
    (void)service->teams().with_team(project_id, [](team::TeamCoordinator& c) -> Result<void> {
      c.team.status = team::TeamStatus::Running;
      return {};
    });
  }
};

Team& shared_team() {
  static Team team;
  return team;
}

void BM_PrepareTeamIntegration24Tasks1000Files(benchmark::State& state) {
  Team& t = shared_team();
  for (auto _ : state) {
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
    auto r = t.service->teams().prepare_team_integration(t.project_id, {}, std::nullopt);
    // Besides success, the plan must hold all 1,000 file changes, so a round that dropped some
    // can't pass as a fast one.
    if (!r || r->plan.status != team::IntegrationStatus::Prepared || r->plan.file_changes.size() != kFiles) {
      state.SkipWithError("the integration was not prepared");
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PrepareTeamIntegration24Tasks1000Files)->Unit(benchmark::kMillisecond);

void BM_IntegrationHashing1000Files(benchmark::State& state) {
  Team& t = shared_team();
  // The project lookup and the workspace are set up before the loop, so only the hashing is timed.
  auto project = projects::get_project(t.service->store(), t.project_id);
  if (!project) throw std::runtime_error(project.error().debug());
  auto files = t.service->projects().workspace(*project);
  if (!files) throw std::runtime_error(files.error().debug());
  for (auto _ : state) {
    auto hashes = team::hash_changed_files(*files, t.by_task);
    if (hashes.size() != kFiles) state.SkipWithError("files missing");
    benchmark::DoNotOptimize(hashes);
  }
}
BENCHMARK(BM_IntegrationHashing1000Files)->Unit(benchmark::kMillisecond);

void BM_Sha256sum1000Files(benchmark::State& state) {
  Team& t = shared_team();
  const fs::path list = t.dir.path / "files.txt";
  {
    // The inner scope closes the list before the command reads it. Its paths are relative, which
    // is why the command first changes into the project root.
    std::ofstream out(list);
    for (int i = 0; i < kFiles; ++i) out << bench_path(i) << '\n';
  }
  const std::string cmd =
      fmt::format("cd '{}' && xargs -a '{}' sha256sum > /dev/null", t.root.string(), list.string());
  // Each round includes starting the shell, xargs and sha256sum as well as the hashing.
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("sha256sum failed");
      return;
    }
}
BENCHMARK(BM_Sha256sum1000Files)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
