// An agent window's output path and its echo, on real terminals.
// Throughput: a child printing 50 MB through an agent window (reader thread,
// UTF-8 decoding, the channel event's JSON) against `cat` of the same file
// read raw from the same kind of terminal, side by side in one run; the
// ratio is window time over raw time (target: within 2).
// Echo: one keystroke written to a window until the terminal's echo of it
// comes back through the output sink (target: p50 under 2 ms).
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "agent_window/agent_window.hpp"
#include "platform/platform.hpp"

namespace {

namespace fs = std::filesystem;
namespace aw = zelvador::agent_window;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kOutputBytes = 50u << 20;

struct Fixture {
  fs::path dir;
  fs::path text;
  Fixture() {
    dir = fs::temp_directory_path() / ("quorvane-window-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "bin");
    text = dir / "output.txt";
    // Lines of terminal-like output with a multi-byte character now and then.
    std::string line = "compiling src/server/Main.server.luau … ok \x1b[32m✓\x1b[0m ";
    while (line.size() < 120) line += 'x';
    line += '\n';
    std::ofstream out(text, std::ios::binary);
    for (std::size_t n = 0; n < kOutputBytes; n += line.size()) out << line;
    out.close();
    // The "gemini" of the window prints the file.
    std::ofstream tool(dir / "bin" / "gemini");
    tool << "#!/bin/sh\nstty raw -echo\nexec cat \"$BENCH_FILE\"\n";
    tool.close();
    fs::permissions(dir / "bin" / "gemini", fs::perms::owner_all);
    // The "codex" of the echo test only waits.
    std::ofstream waits(dir / "bin" / "codex");
    waits << "#!/bin/sh\nexec sleep 600\n";
    waits.close();
    fs::permissions(dir / "bin" / "codex", fs::perms::owner_all);
    ::setenv("PATH", ((dir / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("BENCH_FILE", text.c_str(), 1);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// `cat` of the file into a terminal, read raw 8 KiB at a time.
double raw_cat_seconds() {
  auto pty = zelvador::platform::PseudoTerminal::open(24, 80).value();
  const auto t0 = Clock::now();
  (void)pty->spawn({"/bin/sh", {"-c", "stty raw -echo; exec cat \"$BENCH_FILE\""}, fixture().dir, {}, {}});
  std::vector<char> buf(8192);
  std::size_t total = 0;
  while (true) {
    const auto n = pty->read(buf);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  (void)pty->wait();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (total < kOutputBytes) throw std::runtime_error("the raw read came up short");
  return s;
}

// The same file printed by the child of an agent window, up to its channel's JSON.
double window_seconds() {
  auto registry = std::make_shared<aw::AgentWindowRegistry>();
  std::mutex m;
  std::condition_variable cv;
  bool ended = false;
  std::atomic<std::size_t> total{0};
  aw::OpenRequest r;
  r.tool_id = "gemini";
  r.project_id = "bench";
  r.project_root = fixture().dir;
  r.on_output = [&](std::string text) {
    const std::string body = aw::ipc_body({aw::AgentWindowEvent::Output{std::move(text)}});
    benchmark::DoNotOptimize(body.data());
    total += body.size();
  };
  r.on_exit = [&](std::optional<std::uint32_t>) {
    std::lock_guard lock(m);
    ended = true;
    cv.notify_all();
  };
  const auto t0 = Clock::now();
  if (!aw::open(registry, std::move(r))) throw std::runtime_error("the window did not open");
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return ended; });
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (total < kOutputBytes) throw std::runtime_error("the window's output came up short");
  return s;
}

void BM_OutputThroughputSideBySide(benchmark::State& state) {
  fixture();
  double raw = 0, window = 0;
  for (auto _ : state) {
    raw += raw_cat_seconds();
    window += window_seconds();
  }
  const double n = static_cast<double>(state.iterations());
  const double mb = static_cast<double>(kOutputBytes) / (1 << 20);
  state.counters["raw_cat_MBps"] = mb * n / raw;
  state.counters["window_MBps"] = mb * n / window;
  state.counters["window_over_raw"] = window / raw;
}
BENCHMARK(BM_OutputThroughputSideBySide)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_KeystrokeEcho(benchmark::State& state) {
  fixture();
  auto registry = std::make_shared<aw::AgentWindowRegistry>();
  std::mutex m;
  std::condition_variable cv;
  std::size_t seen = 0;
  aw::OpenRequest r;
  r.tool_id = "codex";
  r.project_id = "bench";
  r.project_root = fixture().dir;
  r.on_output = [&](std::string text) {
    std::lock_guard lock(m);
    seen += static_cast<std::size_t>(std::count(text.begin(), text.end(), 'k'));
    cv.notify_all();
  };
  auto id = aw::open(registry, std::move(r));
  if (!id) {
    state.SkipWithError("the window did not open");
    return;
  }
  std::vector<double> samples;
  std::size_t want = 0;
  for (auto _ : state) {
    ++want;
    const auto t0 = Clock::now();
    (void)aw::write(*registry, *id, "k");
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return seen >= want; });
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  aw::close(*registry, *id);
  std::sort(samples.begin(), samples.end());
  state.counters["p50_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}
BENCHMARK(BM_KeystrokeEcho)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
