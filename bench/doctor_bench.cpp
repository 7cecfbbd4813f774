// A full Doctor scan of a synthetic project of 2,000 and of 10,000 scripts
// (200 lines each) beside `rg -c` for the nine remote patterns over the same
// sources written to files, threaded as rg runs by itself and on one thread,
// in alternating rounds, with both sides' processor time beside their
// elapsed time (target: within 3x of threaded rg, processor time within 4x),
// also with the whole process and rg pinned to 4 and to 2 processors
// (target at 10,000 scripts: within 3x of rg pinned alike); the same
// project's scripts as code sync put them in Studio, scanned as the command
// does (the synced files read, the scan, its findings merged and stored, the
// answer written) beside threaded rg over those files (target: within 3x),
// with the first and second scans of the Doctor beside the next ones (target:
// the first within 2x) and the processor time the process spends in the
// 100 ms after an answer (target: none); the first synced scan of a session
// beside the next scan of a session that has scanned before, on a new data
// folder and on one an earlier session stored its findings in (target:
// within 2x); and the doctor_findings listing of a
// project with 2,000 stored findings, read and written as its reply (target:
// under 50 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "doctor/doctor.hpp"
#include "projects/projects.hpp"
#include "rg.hpp"
#include "side_by_side.hpp"
#include "store/store.hpp"
#include "util.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelvador;

constexpr int kLinesPerScript = 200;

// 200 lines of ordinary game code: remote handlers, per-frame work, loops,
// strings and comments, in blocks of ten lines.
std::string script_source(int n) {
  std::string s;
  s.reserve(kLinesPerScript * 48);
  for (int block = 0; block < kLinesPerScript / 10; ++block) {
    switch ((n + block) % 4) {
      case 0:
        s += fmt::format("local Remote{} = game.ReplicatedStorage.Remotes:WaitForChild(\"R{}\")\n", block, block);
        s += fmt::format("Remote{}.OnServerEvent:Connect(function(player, amount, item)\n", block);
        s += "  if typeof(amount) ~= \"number\" then return end -- checked\n";
        s += "  local coins = player.leaderstats.Coins\n";
        s += "  coins.Value = coins.Value - amount\n";
        s += "  item:Destroy()\n";
        s += "end)\n";
        s += fmt::format("Remote{}:FireAllClients(\"update\", {})\n", block, n);
        s += "--[[ a long comment\n   over two lines ]]\n";
        break;
      case 1:
        s += "RunService.Heartbeat:Connect(function(dt)\n";
        s += "  for _, part in workspace:GetChildren() do\n";
        s += "    if part:FindFirstChild(\"Glow\") then\n";
        s += "      part.Transparency = 0.5 * dt\n";
        s += "    end\n";
        s += "  end\n";
        s += "end)\n";
        s += "local label = \"Heartbeat -- not a comment\"\n";
        s += "print(label)\n";
        s += "\n";
        break;
      case 2:
        s += "while true do\n";
        s += "  task.wait(1)\n";
        s += "  local ok, err = pcall(function()\n";
        s += "    store:SetAsync(\"key\", value)\n";
        s += "  end)\n";
        s += "  if not ok then warn(err) end\n";
        s += "end\n";
        s += "local t = [[long string with FireServer inside]]\n";
        s += "local u = 'single -- quoted'\n";
        s += "return t\n";
        break;
      default:
        s += "local function compute(a, b)\n";
        s += "  local total = 0\n";
        s += "  for i = 1, a do\n";
        s += "    total = total + i * b\n";
        s += "  end\n";
        s += "  return total\n";
        s += "end\n";
        s += "remote:FireServer(compute(3, 4))\n";
        s += "-- remote:InvokeServer() in a comment\n";
        s += "local x = compute(1, 2)\n";
        break;
    }
  }
  return s;
}

doctor::DoctorScanInput synthetic_project(int scripts) {
  doctor::DoctorScanInput in;
  in.project_id = "bench";
  in.mode = doctor::ScanMode::Full;
  for (int i = 0; i < scripts; ++i)
    in.scripts.push_back({fmt::format("ServerScriptService.Systems.S{}", i), i % 3 == 0 ? "LocalScript" : "Script",
                          script_source(i)});
  return in;
}

using ::bench::TempFolder;

// A digest of the findings' text less their ids and times, which differ on
// every scan, to see that a change left them as they were.
double findings_digest(std::vector<doctor::DoctorFinding> findings) {
  for (auto& f : findings) {
    f.id = {};
    f.created_at = f.updated_at = doctor::SharedText();
  }
  const std::string text = codec::write_json(findings);
  std::uint32_t h = 2166136261u;
  for (const unsigned char c : text) h = (h ^ c) * 16777619u;
  return static_cast<double>(h);
}

// The full scan of range(0) scripts beside rg -c for the nine remote names
// over the same sources written to files, rg on range(1) threads (0: as
// many as it takes by itself), in alternating rounds; with range(2), both
// on that many processors.
void BM_FullScanVsRipgrepNineRemotePatterns(benchmark::State& state) {
  const auto input = synthetic_project(static_cast<int>(state.range(0)));
  TempFolder dir;
  for (std::size_t i = 0; i < input.scripts.size(); ++i)
    std::ofstream(dir.path / fmt::format("S{}.luau", i), std::ios::binary) << input.scripts[i].source;
  if (!zelvador::bench::rg_path()) {
    state.SkipWithError("rg is not installed");
    return;
  }
  std::vector<std::string> args{"-c", "--no-config"};
  if (state.range(1) > 0) args.push_back(fmt::format("-j{}", state.range(1)));
  for (const char* p : {"FireAllClients", "OnServerInvoke", "OnClientInvoke", "OnServerEvent", "OnClientEvent",
                        "InvokeServer", "InvokeClient", "FireServer", "FireClient"}) {
    args.push_back("-e");
    args.push_back(p);
  }
  args.push_back(dir.path.string());
  const zelvador::bench::OnCpus pinned(static_cast<int>(state.range(2)));
  if (state.range(2) > 0 && !pinned.placed()) {
    state.SkipWithError("the process could not be pinned");
    return;
  }
  // A call is one scan as the command makes it: the findings made, then
  // let go once answered, before the next scan starts.
  zelvador::bench::side_by_side(
      state, 7, 1, [&] { benchmark::DoNotOptimize(doctor::scan::run(input).findings.size()); },
      [&] { benchmark::DoNotOptimize(zelvador::bench::run_rg(args)); });
  const auto findings = doctor::scan::run(input).findings;
  state.counters["findings"] = static_cast<double>(findings.size());
  state.counters["findings_digest"] = findings_digest(findings);
  const double ref_cpu = state.counters["ref_cpu_ms"];
  state.counters["cpu_ratio"] = ref_cpu > 0 ? state.counters["ours_cpu_ms"] / ref_cpu : 0;
}
BENCHMARK(BM_FullScanVsRipgrepNineRemotePatterns)
    ->ArgNames({"scripts", "rg_threads", "pinned"})
    ->Args({2000, 0, 0})
    ->Args({2000, 1, 0})
    ->Args({10000, 0, 0})
    ->Args({10000, 1, 0})
    ->Args({10000, 0, 4})
    ->Args({10000, 0, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A project folder whose default.project.json maps one folder of
// ServerScriptService, holding the synthetic project's scripts as files.
std::filesystem::path synced_project(const fs::path& dir, const doctor::DoctorScanInput& input) {
  const fs::path root = dir / "game";
  fs::create_directories(root / "src" / "systems");
  std::ofstream(root / "default.project.json", std::ios::binary)
      << R"({"name": "Bench", "tree": {"$className": "DataModel", "ServerScriptService": )"
         R"({"$className": "ServerScriptService", "Systems": {"$path": "src/systems"}}}})";
  for (std::size_t i = 0; i < input.scripts.size(); ++i) {
    const char* suffix = input.scripts[i].class_name == "LocalScript" ? ".client.luau" : ".server.luau";
    std::ofstream(root / "src" / "systems" / fmt::format("S{}{}", i, suffix), std::ios::binary)
        << input.scripts[i].source;
  }
  return root;
}

// A project whose code sync is current: its folder, what the plugin holds
// after a clean round (every script of the manifest) and rg's arguments
// over the files the scan judges, no more. Code sync sends at most 2,000
// scripts and folders: of 10,000 files it judges the first 1,999.
struct SyncedProject {
  fs::path root;
  bridge::SyncedScripts held;
  std::vector<std::string> rg_args;

  static std::optional<SyncedProject> make(const fs::path& dir, const doctor::DoctorScanInput& input) {
    SyncedProject p;
    p.root = synced_project(dir, input);
    p.held.root = p.root;
    auto manifest = bridge::build_sync_manifest(p.root, {});
    if (!manifest) return std::nullopt;
    p.held.version = manifest->version;
    p.rg_args = {"-c", "--no-config"};
    for (const char* pattern : {"FireAllClients", "OnServerInvoke", "OnClientInvoke", "OnServerEvent", "OnClientEvent",
                                "InvokeServer", "InvokeClient", "FireServer", "FireClient"}) {
      p.rg_args.push_back("-e");
      p.rg_args.push_back(pattern);
    }
    const fs::path systems = p.root / "src" / "systems";
    for (const auto& e : manifest->entries) {
      if (e.class_name == "Folder") continue;
      p.held.hashes.emplace(e.path, e.hash);
      const std::string name = e.path.substr(e.path.rfind('.') + 1);
      p.rg_args.push_back(
          (systems / (name + (e.class_name == "LocalScript" ? ".client.luau" : ".server.luau"))).string());
    }
    return p;
  }
};

// The Doctor of one session over its data folder, with the project registered.
struct Session {
  std::unique_ptr<Store> store;
  std::unique_ptr<doctor::Doctor> doctor;

  static std::optional<Session> open(const fs::path& data_dir, const fs::path& root) {
    auto opened = Store::open(data_dir / "zelvador.db");
    if (!opened) return std::nullopt;
    Session s;
    s.store = std::move(*opened);
    s.doctor = std::make_unique<doctor::Doctor>(*s.store, data_dir);
    const std::string t = "2025-06-01T08:00:00.000Z";
    (void)projects::upsert_project(*s.store, Project{"bench", "Obby", root.string(), EngineKind::RobloxStudio,
                                                     TargetPlatform::Pc, t, t, true});
    return s;
  }
};

struct ScanFigures {
  std::size_t answer_bytes = 0, findings = 0, judged = 0;
};

// One Full scan as the doctor_scan command makes it with Studio connected
// and nothing read from Studio: the synced files read and hashed, the scan
// with the graph, the findings merged into the stored ones and saved, and
// the answer written.
void synced_scan(doctor::Doctor& doctor, const SyncedProject& project, ScanFigures* figures = nullptr) {
  doctor::StudioSnapshots snapshots;
  snapshots.graph = bridge::ProjectGraph{};
  snapshots.synced = bridge::synced_sources(project.held);
  auto result = doctor.scan("bench", doctor::ScanMode::Full, {}, std::move(snapshots));
  if (!result) std::abort();
  auto body = codec::reply_body(*result);
  if (!body) std::abort();
  if (figures != nullptr) *figures = {body->size(), result->listed.total, result->health.scripts_from_sync};
}

template <class F>
double elapsed_ms(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A Full scan of a project whose code sync is current beside threaded rg -c
// for the nine remote names over the same files. Each call after the first
// scans again over the findings the one before stored.
void BM_SyncedFullScanVsRipgrep(benchmark::State& state) {
  const auto input = synthetic_project(static_cast<int>(state.range(0)));
  TempFolder dir("doctor-synced");
  if (!zelvador::bench::rg_path()) {
    state.SkipWithError("rg is not installed");
    return;
  }
  const auto project = SyncedProject::make(dir.path, input);
  if (!project) {
    state.SkipWithError("the project does not sync");
    return;
  }
  auto session = Session::open(dir.path, project->root);
  if (!session) {
    state.SkipWithError("the store does not open");
    return;
  }
  doctor::Doctor& doctor = *session->doctor;
  ScanFigures figures;
  const auto scan = [&] { synced_scan(doctor, *project, &figures); };
  // The first scan stores every finding, the second reads what the first
  // stored; the rounds scan again over them.
  state.counters["first_scan_ms"] = elapsed_ms(scan);
  state.counters["second_scan_ms"] = elapsed_ms(scan);
  zelvador::bench::side_by_side(state, 5, 1, scan,
                                [&] { benchmark::DoNotOptimize(zelvador::bench::run_rg(project->rg_args)); });
  state.counters["first_ratio"] = state.counters["first_scan_ms"] / state.counters["ours_ms"];
  state.counters["second_ratio"] = state.counters["second_scan_ms"] / state.counters["ours_ms"];
  // Whatever the scan left running after its answer shows as processor time while the caller waits.
  scan();
  const double cpu_before = zelvador::bench::cpu_ms();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  state.counters["after_answer_cpu_ms"] = zelvador::bench::cpu_ms() - cpu_before;
  state.counters["synced_scripts"] = static_cast<double>(project->held.hashes.size());
  state.counters["judged_from_sync"] = static_cast<double>(figures.judged);
  state.counters["answer_kb"] = static_cast<double>(figures.answer_bytes) / 1024.0;
  state.counters["findings"] = static_cast<double>(figures.findings);
  const double ref_cpu = state.counters["ref_cpu_ms"];
  state.counters["cpu_ratio"] = ref_cpu > 0 ? state.counters["ours_cpu_ms"] / ref_cpu : 0;
}
BENCHMARK(BM_SyncedFullScanVsRipgrep)
    ->ArgNames({"scripts"})
    ->Arg(2000)
    ->Arg(10000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The first synced Full scan of a session (a new Doctor over its store)
// beside the next scan of a session that has scanned before, in
// alternating rounds (target: within 2x). With range(1) 0 the first scan's
// data folder is new, so it stores every finding; with 1 it holds the
// findings a scan of an earlier session stored, as after a restart.
void BM_SyncedFirstScanOfASessionVsTheNext(benchmark::State& state) {
  const auto input = synthetic_project(static_cast<int>(state.range(0)));
  const bool stored_before = state.range(1) != 0;
  TempFolder dir("doctor-first");
  const auto project = SyncedProject::make(dir.path, input);
  if (!project) {
    state.SkipWithError("the project does not sync");
    return;
  }
  // The data folder an earlier session left: its scan stored, the store closed.
  const fs::path earlier = dir.path / "earlier";
  fs::create_directories(earlier);
  if (stored_before) {
    auto session = Session::open(earlier, project->root);
    if (!session) {
      state.SkipWithError("the store does not open");
      return;
    }
    synced_scan(*session->doctor, *project);
  }
  auto warm = Session::open(dir.path, project->root);
  if (!warm) {
    state.SkipWithError("the store does not open");
    return;
  }
  synced_scan(*warm->doctor, *project);
  int round = 0;
  const auto first = [&] {
    const fs::path data = dir.path / fmt::format("session-{}", round++);
    fs::create_directories(data);
    if (stored_before)
      for (const auto& e : fs::directory_iterator(earlier))
        if (e.is_regular_file() && !e.path().string().ends_with("-shm")) fs::copy_file(e.path(), data / e.path().filename());
    auto session = Session::open(data, project->root);
    if (!session) std::abort();
    const double ms = elapsed_ms([&] { synced_scan(*session->doctor, *project); });
    session.reset();
    fs::remove_all(data);
    return ms;
  };
  const auto next = [&] { return elapsed_ms([&] { synced_scan(*warm->doctor, *project); }); };
  zelvador::bench::side_by_side_timed(state, 7, first, next);
}
BENCHMARK(BM_SyncedFirstScanOfASessionVsTheNext)
    ->ArgNames({"scripts", "stored_before"})
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_FindingsListingTwoThousandStored(benchmark::State& state) {
  TempFolder dir("doctor-findings");
  auto opened = Store::open(dir.path / "zelvador.db");
  if (!opened) {
    state.SkipWithError(opened.error().debug().c_str());
    return;
  }
  Store& store = **opened;
  doctor::Doctor doctor(store, dir.path);
  const std::string t = "2025-06-01T08:00:00.000Z";
  (void)projects::upsert_project(store, Project{"bench", "Obby", "/games/bench", EngineKind::RobloxStudio,
                                                TargetPlatform::Pc, t, t, true});
  constexpr doctor::DoctorSeverity kSeverities[] = {doctor::DoctorSeverity::Info, doctor::DoctorSeverity::Warning,
                                                    doctor::DoctorSeverity::Error, doctor::DoctorSeverity::Critical};
  for (int i = 0; i < 2000; ++i) {
    doctor::DoctorFinding f;
    f.id = fmt::format("finding-{}", i);
    f.project_id = "bench";
    f.rule_id = fmt::format("ROBLOX_PERF_00{}", i % 5);
    f.rule_version = 1;
    f.severity = kSeverities[i % 4];
    f.title = fmt::format("Per-frame work in ServerScriptService.Systems.S{}", i);
    f.summary = "A loop runs every frame over every part of the workspace.";
    f.why_it_matters = "Work done every frame adds up on slower devices.";
    f.evidence = {doctor::Evidence{fmt::format("ServerScriptService.Systems.S{}", i), "RunService.Heartbeat", 12}};
    f.affected_resources = {f.evidence[0].resource};
    f.suggested_action = "Cache the parts once.";
    f.status = i % 10 == 0 ? doctor::FindingStatus::Suppressed : doctor::FindingStatus::Open;
    f.fingerprint = doctor::fingerprint(f.rule_id, f.affected_resources);
    f.created_at = f.updated_at = t;
    (void)doctor::upsert_doctor_finding(store, f);
  }
  for (auto _ : state) {
    auto listed = doctor.findings("bench");
    benchmark::DoNotOptimize(codec::write_json(*listed));
  }
}
BENCHMARK(BM_FindingsListingTwoThousandStored)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
