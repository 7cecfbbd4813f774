// The test lab's feature texts: writing and reading back 10,000 features of
// 12 definition-of-done lines each, beside nlohmann::json's dump and parse of
// the same texts in the same run. And the reading of captured Studio output:
// 200,000 instrumentation lines over 500 keys into an observation log,
// beside awk keeping the last value and the count per key of the same lines.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "testlab/testlab.hpp"

namespace bench_testlab {

namespace codec = zelvador::codec;
namespace testlab = zelvador::testlab;

// Generates feature records and captured output lines from plain indexes, then times the codec
// against nlohmann::json and the line ingestion against awk. features() feeds texts(), whose total
// size gives the byte rate of the four JSON benchmarks; captured() feeds both the ingestion and
// the file that awk reads. Each data set is built once, on first use, and only read afterwards.
// Both sides of the captured output comparison check that they found 500 keys.
testlab::FeatureSpec make_feature(int i) {
  testlab::FeatureSpec f;
  // Pads the index to 12 digits, so ids stay unique and equally long: feature 42 ends in
  // 000000000042.
  f.id = fmt::format("6f1c9a2e-0000-4000-8000-{:012}", i);
  f.project_id = "3f1c9a2e-0000-4000-8000-000000000001";
  f.name = fmt::format("Feature {}", i);
  // The line break and the quotes make the writer escape and the readers unescape.
  f.description = "The player dashes forward over a short gap;\nthe dash costs \"stamina\".";
  f.feature_type = static_cast<testlab::FeatureType>(i % 12);
  f.player_goal = "Cross the gap before the timer runs out";
  f.entry_conditions = {"Stamina above 20", "On the ground"};
  f.expected_behavior = "The character moves 12 studs ahead and stamina drops by 20";
  f.success_conditions = {"Gap crossed"};
  f.failure_conditions = {"Falls into the gap", "Stamina not spent"};
  f.affected_systems = {"Movement", "Stamina"};
  f.affected_scripts = {fmt::format("ServerScriptService/Feature{}.server.lua", i), "StarterPlayer/Dash.client.lua"};
  f.affected_ui = {"HUD/StaminaBar"};
  f.contracts = {"DashRemote"};
  f.dependencies = {"Stamina"};
  f.is_protected = i % 2 == 0;
  f.importance = static_cast<testlab::Importance>(i % 3);
  f.state = static_cast<testlab::ValidationState>(i % 6);
  for (int k = 0; k < 12; ++k)
    f.definition_of_done.items.push_back({fmt::format("6f1c9a2e-0000-4000-9000-{:06}{:06}", i, k),
                                          fmt::format("Line {} of the definition of done holds", k), k % 3 == 0,
                                          k % 3 == 0 ? std::optional<std::string>("s1") : std::nullopt});
  // Picks the same features that got state 5 above; the others leave the reason unset.
  if (i % 6 == 5) f.stale_reason = "ServerScriptService/Stamina changed";
  f.created_at = "2025-06-01T08:00:00.000Z";
  f.updated_at = "2025-06-01T09:30:00.000Z";
  return f;
}

const std::vector<testlab::FeatureSpec>& features() {
  static const auto all = [] {
    std::vector<testlab::FeatureSpec> v;
    for (int i = 0; i < 10000; ++i) v.push_back(make_feature(i));
    return v;
  }();
  return all;
}

// Made by the codec's own writer, so both readers get identical bytes, and a change to the writer
// also changes what the read benchmarks measure.
const std::vector<std::string>& texts() {
  static const auto all = [] {
    std::vector<std::string> v;
    for (const auto& f : features()) v.push_back(codec::write_json(f));
    return v;
  }();
  return all;
}

// Counts the codec's texts, not nlohmann's output. The dump benchmark uses this figure too, so its
// rate refers to the same amount of input data.
std::int64_t total_bytes() {
  std::int64_t n = 0;
  for (const auto& t : texts()) n += static_cast<std::int64_t>(t.size());
  return n;
}

void BM_FeatureRead(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& t : texts()) {
      auto f = codec::read_json<testlab::FeatureSpec>(t);
      if (!f) state.SkipWithError(f.error().message.c_str());
      benchmark::DoNotOptimize(f);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_FeatureRead)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& t : texts()) {
      auto j = nlohmann::json::parse(t);
      benchmark::DoNotOptimize(j);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_FeatureWrite(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& f : features()) {
      std::string s = codec::write_json(f);
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_FeatureWrite)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
  // Parsed before the timed loop so that only dump() is measured, and static because the library
  // may call this function several times while it settles on an iteration count.
  static const auto trees = [] {
    std::vector<nlohmann::json> v;
    for (const auto& t : texts()) v.push_back(nlohmann::json::parse(t));
    return v;
  }();
  for (auto _ : state) {
    for (const auto& j : trees) {
      std::string s = j.dump();
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

// ---- captured output ---------------------------------------------------------

constexpr int kLines = 200000;
constexpr int kKeys = 500;

const std::vector<testlab::CapturedLine>& captured() {
  static const auto all = [] {
    std::vector<testlab::CapturedLine> v;
    v.reserve(kLines);
    for (int i = 0; i < kLines; ++i)
      v.push_back({"info", fmt::format("[QUORVANE_TEST] PlayerData.Stat{} = {}", (i * 7919) % kKeys, i)});
    return v;
  }();
  return all;
}

// The same lines as a file, one a line, for awk; removed at exit.
struct CapturedFile {
  // The process id keeps runs going on at the same time from sharing a file.
  std::filesystem::path path = std::filesystem::temp_directory_path() / fmt::format("testlab_bench_{}.log", ::getpid());
  CapturedFile() {
    std::ofstream out(path, std::ios::binary);
    for (const auto& line : captured()) out << line.message << '\n';
  }
  ~CapturedFile() {
    // With an error code, remove reports a failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};
const std::filesystem::path& captured_file() {
  static const CapturedFile file;
  return file.path;
}

void BM_IngestCapturedLines(benchmark::State& state) {
  const auto& lines = captured();
  for (auto _ : state) {
    // A new log each round, so every round inserts all the keys again instead of updating old
    // ones.
    testlab::ObservationLog log;
    testlab::ingest_lines(log, lines);
    if (log.observations.size() != kKeys) state.SkipWithError("wrong number of keys");
    benchmark::DoNotOptimize(log);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_IngestCapturedLines)->Unit(benchmark::kMillisecond);

// awk's whole run over the file: the same prefix test, the first "=", both
// sides trimmed, the last value and the count per key.
void BM_AwkLastValuePerKey(benchmark::State& state) {
  // Probes for awk with an empty program, so a machine without it reports a skip.
  if (std::system("awk 'BEGIN{}' </dev/null >/dev/null 2>&1") != 0) {
    state.SkipWithError("awk not found");
    return;
  }
  // Doubled braces come out of fmt as single ones for awk. The prefix is 15 characters long, hence
  // substr from 16: "[QUORVANE_TEST] PlayerData.Stat419 = 1" gives the key PlayerData.Stat419 and
  // the value 1. Only the number of keys is printed, at the end.
  const std::string cmd = fmt::format(
      "awk 'index($0, \"[QUORVANE_TEST]\") == 1 {{ s = substr($0, 16); i = index(s, \"=\"); if (i) {{ "
      "k = substr(s, 1, i - 1); gsub(/^ +| +$/, \"\", k); v = substr(s, i + 1); gsub(/^ +| +$/, \"\", v); "
      "last[k] = v; n[k]++ }} }} END {{ c = 0; for (k in n) c++; print c }}' '{}'",
      captured_file().string());
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    FILE* p = ::popen(cmd.c_str(), "r");
    int keys = 0;
    // A failed awk prints no number, so fscanf doesn't return 1; an open pipe is still closed,
    // which also waits for the child.
    if (p == nullptr || std::fscanf(p, "%d", &keys) != 1) {
      if (p) ::pclose(p);
      state.SkipWithError("awk failed");
      return;
    }
    ::pclose(p);
    // Taken after pclose, so the time runs from starting the shell to awk's exit.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (keys != kKeys) state.SkipWithError("awk saw the wrong number of keys");
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
// The work happens in a child process, whose CPU time isn't this process's own, so the measured
// wall time is reported.
BENCHMARK(BM_AwkLastValuePerKey)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace bench_testlab

BENCHMARK_MAIN();
