// An agent window's output path and its echo, on real terminals.
// Throughput: a child printing 50 MB through an agent window all the way to
// a WebSocket client of the page's server (reader thread, UTF-8 decoding, the
// channel frame, the socket) against `cat` of the same file read raw from the
// same kind of terminal, side by side in alternating rounds of one run; the
// ratio is page time over raw time (target: within 1.3), with the load.
// Echo: one keystroke written to a window until the terminal's echo of it
// comes back through the output sink (target: p50 under 2 ms).
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "agent_window/agent_window.hpp"
#include "assets.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/agent_windows.hpp"
#include "dispatcher.hpp"
#include "runtime.hpp"
#include "server.hpp"
#include "page_server.hpp"
#include "side_by_side.hpp"
#include "state.hpp"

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

// `cat` of the file into a terminal, read raw 8 KiB at a time: a pty of the
// system's own with a plain blocking read, so that the reference owes
// nothing to our terminal code.
double raw_cat_seconds() {
  const auto t0 = Clock::now();
  int master = -1;
  winsize size{24, 80, 0, 0};
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    ::execl("/bin/sh", "sh", "-c", "stty raw -echo; exec cat \"$BENCH_FILE\"", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::vector<char> buf(8192);
  std::size_t total = 0;
  while (true) {
    const ssize_t n = ::read(master, buf.data(), buf.size());
    if (n > 0) total += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else break;  // EIO once the child has closed its side
  }
  ::close(master);
  ::waitpid(pid, nullptr, 0);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (total < kOutputBytes) throw std::runtime_error("the raw read came up short");
  return s;
}

}  // namespace

// The window's arguments as the bench's page gives them: only the channel.
struct PageWindowArgs {
  quorvane::Channel on_event;
};
constexpr auto codec_record(zelvador::codec::Of<PageWindowArgs>) {
  using namespace zelvador::codec;
  return record<PageWindowArgs>("PageWindowArgs", required<&PageWindowArgs::on_event>("onEvent"));
}

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The page's server with an open_agent_window that streams the window's
// events as the command does, and a page connected to it.
struct Page {
  std::shared_ptr<aw::AgentWindowRegistry> windows = std::make_shared<aw::AgentWindowRegistry>();
  quorvane::AppState state{nullptr, "graph", "data"};
  quorvane::Runtime runtime{2, 1};
  std::shared_ptr<quorvane::Registry> registry = [this] {
    auto r = std::make_shared<quorvane::Registry>();
    quorvane::add_command(*r, "open_agent_window", [this](quorvane::CommandContext&, PageWindowArgs a) {
      aw::OpenRequest req;
      req.tool_id = "gemini";
      req.project_id = "bench";
      req.project_root = fixture().dir;
      req.on_output = [channel = a.on_event](std::string text) {
        quorvane::send_window_event(channel, {aw::AgentWindowEvent::Output{std::move(text)}});
      };
      req.on_exit = [channel = a.on_event](std::optional<std::uint32_t> code) {
        quorvane::send_window_event(channel, {aw::AgentWindowEvent::Exit{code}});
      };
      auto id = aw::open(windows, std::move(req));
      if (!id) return zelvador::Result<quorvane::OJson>(quorvane::OJson(nullptr));
      return zelvador::Result<quorvane::OJson>(quorvane::OJson(*id));
    });
    return r;
  }();
  quorvane::Dispatcher dispatcher{registry, &state, runtime.spawner()};
  std::unique_ptr<quorvane::Server> server = zelvador::bench::start_page_server(dispatcher);
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  int next_channel = 0;

  Page() {
    zelvador::bench::connect_page(ws, *server);
  }
  ~Page() { server.reset(); }
};

Page& page() {
  static Page p;
  return p;
}

// The same file printed by the child of an agent window, until the page has
// read its exit frame.
double page_seconds() {
  Page& p = page();
  const int channel = ++p.next_channel;
  const auto t0 = Clock::now();
  p.ws.write(asio::buffer(
      fmt::format(R"({{"t":"invoke","id":{},"cmd":"open_agent_window","args":{{"onEvent":"__CHANNEL__:{}"}}}})",
                  channel, channel)));
  const std::string exit_mark = R"("message":{"type":"exit")";
  std::size_t total = 0;
  beast::flat_buffer b;
  for (;;) {
    b.clear();
    p.ws.read(b);
    total += b.size();
    const std::string_view frame(static_cast<const char*>(b.data().data()), b.size());
    if (frame.find(exit_mark) != std::string_view::npos) break;
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (total < kOutputBytes) throw std::runtime_error("the page's frames came up short");
  return s;
}

// Page time over raw time, in alternating rounds, with the machine's load.
void BM_OutputToThePageSideBySide(benchmark::State& state) {
  fixture();
  page();
  zelvador::bench::side_by_side(state, 7, 1, [] { (void)page_seconds(); }, [] { (void)raw_cat_seconds(); });
  const double mb = static_cast<double>(kOutputBytes) / (1 << 20);
  state.counters["page_MBps"] = mb / (state.counters["ours_ms"] / 1000);
  state.counters["raw_cat_MBps"] = mb / (state.counters["ref_ms"] / 1000);
}
BENCHMARK(BM_OutputToThePageSideBySide)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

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
