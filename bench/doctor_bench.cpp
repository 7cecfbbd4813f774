// A full Doctor scan of a synthetic project of 2,000 scripts (400,000 lines)
// beside `rg -c` for the nine remote patterns over the same sources written
// to files, in alternating rounds (target: within 5x of rg); and the doctor_findings listing of a
// project with 2,000 stored findings, read and written as its reply
// (target: under 50 ms).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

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

constexpr int kScripts = 2000;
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

doctor::DoctorScanInput synthetic_project() {
  doctor::DoctorScanInput in;
  in.project_id = "bench";
  in.mode = doctor::ScanMode::Full;
  for (int i = 0; i < kScripts; ++i)
    in.scripts.push_back({fmt::format("ServerScriptService.Systems.S{}", i), i % 3 == 0 ? "LocalScript" : "Script",
                          script_source(i)});
  return in;
}

using ::bench::TempFolder;

// The full scan beside rg -c for the nine remote names over the same
// sources written to files, in alternating rounds (target: within 5x).
void BM_FullScanVsRipgrepNineRemotePatterns(benchmark::State& state) {
  const auto input = synthetic_project();
  TempFolder dir;
  for (std::size_t i = 0; i < input.scripts.size(); ++i)
    std::ofstream(dir.path / fmt::format("S{}.luau", i), std::ios::binary) << input.scripts[i].source;
  if (!zelvador::bench::rg_path()) {
    state.SkipWithError("rg is not installed");
    return;
  }
  std::vector<std::string> args{"-c", "--no-config", "-j1"};
  for (const char* p : {"FireAllClients", "OnServerInvoke", "OnClientInvoke", "OnServerEvent", "OnClientEvent",
                        "InvokeServer", "InvokeClient", "FireServer", "FireClient"}) {
    args.push_back("-e");
    args.push_back(p);
  }
  args.push_back(dir.path.string());
  std::size_t findings = 0;
  zelvador::bench::side_by_side(
      state, 7, 1, [&] { findings = doctor::scan::run(input).findings.size(); },
      [&] { benchmark::DoNotOptimize(zelvador::bench::run_rg(args)); });
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_FullScanVsRipgrepNineRemotePatterns)->Iterations(1)->Unit(benchmark::kMillisecond);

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
