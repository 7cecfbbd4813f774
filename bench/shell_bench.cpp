// The shell as a user meets it: time from process start until the page is
// served on a new data folder, command round trips over the WebSocket (the
// Studio panel's two polls beside a bare WebSocket echo on loopback, served
// by a process of its own as the backend is), the backend's resident memory
// when idle, a page load while another program holds 1,000 idle connections
// open against one on an idle server, and a page load and a Studio heartbeat
// while 10,000 silent connections are open against the Studio bridge, beside
// the same on an idle program; and the resident memory after eight code-sync
// statuses at once of a synced folder that takes the walk's whole work
// (13,000 links through long names, or 100,000 text files beside 50,000
// project nodes), and while idle after them; and the first answer of a
// start on a 60 MB store with the day's backup due, beside one with it made.
// Runs the real binary (QUORVANE_BIN, or ../desktop/quorvane beside this
// executable).
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "rg.hpp"
#include "side_by_side.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::string binary() {
  if (const char* b = std::getenv("QUORVANE_BIN")) return b;
  return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "desktop" / "quorvane").string();
}

struct Instance {
  pid_t pid = -1;
  int out = -1;
  fs::path dir;
  std::uint16_t port = 0;
  std::string token;

  bool keep = false;  // the folder stays for a later start on it

  // A start on a new folder of its own, or with `keep` on the folder an
  // earlier start of the same tag kept.
  explicit Instance(const std::string& tag, std::vector<std::string> extra_env = {}, bool keep_folder = false)
      : keep(keep_folder) {
    dir = fs::temp_directory_path() / ("quorvane-bench-" + tag + "-" + std::to_string(::getpid()));
    if (!keep) fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      if (kv.starts_with("APPDATA=") || kv.starts_with("LOCALAPPDATA=") || kv.starts_with("DISPLAY=") ||
          kv.starts_with("WAYLAND_DISPLAY="))
        continue;
      env_text.push_back(kv);
    }
    env_text.push_back("APPDATA=" + (dir / "roaming").string());
    env_text.push_back("LOCALAPPDATA=" + (dir / "local").string());
    env_text.push_back("QUORVANE_MULTI_INSTANCE=1");
    for (auto& kv : extra_env) env_text.push_back(std::move(kv));
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string bin = binary(), flag = "--browser";
    char* argv[] = {bin.data(), flag.data(), nullptr};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out = fds[0];
  }

  // Waits for the address the shell prints.
  bool wait_ready() {
    std::string text;
    while (text.find('\n') == std::string::npos) {
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return false;
      char buf[512];
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) return false;
      text.append(buf, static_cast<std::size_t>(n));
    }
    const auto at = text.find("http://127.0.0.1:");
    if (at == std::string::npos) return false;
    port = static_cast<std::uint16_t>(std::stoi(text.substr(at + 17)));
    token = text.substr(text.find("token=") + 6, 64);
    return true;
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port); }

  // A page load as the window does it: the secret stays in the address's
  // fragment, so the request is for "/" alone.
  bool load_page() const {
    asio::io_context io;
    beast::tcp_stream s(io);
    s.expires_after(std::chrono::seconds(30));
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    http::request<http::empty_body> page{http::verb::get, "/", 11};
    page.set(http::field::host, host());
    http::write(s, page);
    beast::flat_buffer b;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(s, b, res, ec);
    return !ec && res.result() == http::status::ok && !res.body().empty();
  }

  long rss_kib() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return -1;
  }

  ~Instance() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
    std::error_code ec;
    if (!keep) fs::remove_all(dir, ec);
  }
  fs::path data() const { return dir / "roaming" / "app.zelvador.desktop"; }
};

void BM_StartUntilPageServed(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Instance inst("start" + std::to_string(n++));
    if (!inst.wait_ready() || !inst.load_page()) {
      state.SkipWithError("the shell did not serve its page");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
}
BENCHMARK(BM_StartUntilPageServed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// A page's command connection to a running instance.
struct PageSocket {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  std::uint64_t id = 0;
  beast::flat_buffer b;

  explicit PageSocket(const Instance& inst) {
    ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), inst.port));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
      r.set(http::field::origin, "http://" + inst.host());
      r.set(http::field::sec_websocket_protocol, "quorvane, token." + inst.token);
    }));
    ws.handshake(inst.host(), "/ipc");
    ws.text(true);
  }
  // One call; the answer's text.
  std::string call(const std::string& command, const std::string& args = "{}") {
    const std::string msg = std::string(R"({"t":"invoke","id":)") + std::to_string(++id) + R"(,"cmd":")" + command +
                            R"(","args":)" + args + "}";
    ws.write(asio::buffer(msg));
    b.clear();
    ws.read(b);
    return beast::buffers_to_string(b.data());
  }
};

// `args` may name the project the instance creates first as {project}.
void BM_CommandRoundTrip(benchmark::State& state, const char* command, std::string args) {
  Instance inst("rt");
  if (!inst.wait_ready() || !inst.load_page()) {
    state.SkipWithError("the shell did not serve its page");
    return;
  }
  PageSocket page(inst);
  if (const auto at = args.find("{project}"); at != std::string::npos) {
    const std::string created = page.call(
        "create_project", R"({"input":{"name":"Bench","rootPath":")" + (inst.dir / "bench").string() +
                              R"(","engine":"roblox_studio","target":"pc"}})");
    const auto id_at = created.find(R"("id":")");
    if (id_at == std::string::npos) {
      state.SkipWithError("no project");
      return;
    }
    args.replace(at, 9, created.substr(id_at + 6, 36));
  }
  for (auto _ : state) benchmark::DoNotOptimize(page.call(command, args).size());
}
BENCHMARK_CAPTURE(BM_CommandRoundTrip, get_settings, "get_settings", "{}")->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_CommandRoundTrip, get_roblox_bridge_status, "get_roblox_bridge_status", "{}")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_CommandRoundTrip, engine_presence, "engine_presence", R"({"projectId":"{project}"})")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

// The page transport's own share: a name the command table lacks is refused
// where it arrives, so this is the WebSocket, the call's reading and the
// answer's writing alone.
BENCHMARK_CAPTURE(BM_CommandRoundTrip, unknown_command, "no_such_command", "{}")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

// Serves a bare WebSocket echo on a loopback port it prints on its first
// line, in this program run as a process of its own (--echo-server).
int echo_server_main() {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::printf("%u\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
  std::fflush(stdout);
  websocket::stream<tcp::socket> ws(io);
  acceptor.accept(ws.next_layer());
  ws.accept();
  beast::flat_buffer b;
  beast::error_code ec;
  for (;;) {
    ws.read(b, ec);
    if (ec) return 0;
    ws.text(true);
    ws.write(b.data(), ec);
    if (ec) return 0;
    b.clear();
  }
}

// A client of the echo process, which is started with it and ended with it.
struct EchoProcess {
  pid_t pid = -1;
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  beast::flat_buffer b;

  EchoProcess() {
    std::string self = fs::read_symlink("/proc/self/exe").string(), flag = "--echo-server";
    char* argv[] = {self.data(), flag.data(), nullptr};
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    if (posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    char line[32] = {};
    std::size_t have = 0;
    while (have < sizeof line - 1) {
      const ssize_t n = ::read(fds[0], line + have, 1);
      if (n <= 0 || line[have] == '\n') break;
      have += static_cast<std::size_t>(n);
    }
    ::close(fds[0]);
    const auto port = static_cast<std::uint16_t>(std::atoi(line));
    ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/");
    ws.text(true);
  }
  ~EchoProcess() {
    beast::error_code ec;
    ws.close(websocket::close_code::normal, ec);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  std::size_t round_trip(const std::string& msg) {
    ws.write(asio::buffer(msg));
    b.clear();
    ws.read(b);
    return b.size();
  }
};

// Every thread of `pid` onto `cpu` (threads it starts later inherit it).
bool pin_process(pid_t pid, int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  std::error_code ec;
  bool all = true;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec))
    all &= ::sched_setaffinity(std::atoi(task.path().filename().c_str()), sizeof one, &one) == 0;
  return all && !ec;
}

// get_settings beside a bare WebSocket echo of a message of its answer's
// size, served by another process as the backend is, in alternating rounds
// (target: within 2x). Left to itself, the kernel places the servers near
// their client or not from one start to the next, and on a machine with idle
// processors that placement swings the ratio either way (0.99 to 4.9 in
// successive runs here). So two more cases place the processes: with
// `Placement::apart` the client runs on one processor and both servers on
// another, so that each exchange crosses processors alike; with
// `Placement::together` all three share one processor, so that each exchange
// costs its work and its switches alone.
enum class Placement { left_to_kernel, apart, together };
void GetSettingsVsEchoProcess(benchmark::State& state, Placement placement) {
  Instance inst("settings");
  if (!inst.wait_ready() || !inst.load_page()) {
    state.SkipWithError("the shell did not serve its page");
    return;
  }
  PageSocket page(inst);
  const std::string answer = page.call("get_settings");
  EchoProcess echo;
  const std::string msg(answer.size(), 'x');
  cpu_set_t before;
  CPU_ZERO(&before);
  ::sched_getaffinity(0, sizeof before, &before);
  if (placement != Placement::left_to_kernel) {
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &before)) cpus.push_back(c);
    if (cpus.size() < 2) return state.SkipWithError("needs two processors");
    cpu_set_t client;
    CPU_ZERO(&client);
    const int servers = cpus.back();
    CPU_SET(placement == Placement::apart ? cpus[cpus.size() - 2] : servers, &client);
    if (::sched_setaffinity(0, sizeof client, &client) != 0 || !pin_process(inst.pid, servers) ||
        !pin_process(echo.pid, servers))
      return state.SkipWithError("could not place the processes");
  }
  zelvador::bench::side_by_side(
      state, 9, 300, [&] { benchmark::DoNotOptimize(page.call("get_settings").size()); },
      [&] { benchmark::DoNotOptimize(echo.round_trip(msg)); });
  ::sched_setaffinity(0, sizeof before, &before);
  state.counters["answer_bytes"] = static_cast<double>(answer.size());
}
void BM_GetSettingsVsEchoProcess(benchmark::State& state) {
  GetSettingsVsEchoProcess(state, Placement::left_to_kernel);
}
BENCHMARK(BM_GetSettingsVsEchoProcess)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_GetSettingsVsEchoProcessServersOnAnotherCpu(benchmark::State& state) {
  GetSettingsVsEchoProcess(state, Placement::apart);
}
BENCHMARK(BM_GetSettingsVsEchoProcessServersOnAnotherCpu)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_GetSettingsVsEchoProcessAllOnOneCpu(benchmark::State& state) {
  GetSettingsVsEchoProcess(state, Placement::together);
}
BENCHMARK(BM_GetSettingsVsEchoProcessAllOnOneCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

// The floor for the two above: a bare WebSocket echo on loopback, with a
// message of the size of a bridge status answer.
void BM_BareWebSocketEcho(benchmark::State& state) {
  EchoProcess echo;
  const std::string msg(1200, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(echo.round_trip(msg));
}
BENCHMARK(BM_BareWebSocketEcho)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// What placement alone does to the ratio of get_settings left to the kernel:
// one echo process beside another like it, the first started and answering
// before the second starts, as the shell has served its page and a call by
// the time its echo starts. Placed alike, the ratio would be 1.
void BM_EchoProcessBesideAnother(benchmark::State& state) {
  const std::string msg(1717, 'x');  // the size of get_settings' answer here
  EchoProcess first;
  for (int i = 0; i < 50; ++i) benchmark::DoNotOptimize(first.round_trip(msg));
  EchoProcess second;
  zelvador::bench::side_by_side(
      state, 9, 300, [&] { benchmark::DoNotOptimize(first.round_trip(msg)); },
      [&] { benchmark::DoNotOptimize(second.round_trip(msg)); });
}
BENCHMARK(BM_EchoProcessBesideAnother)->Iterations(1)->Unit(benchmark::kMillisecond);


void BM_IdleResidentMemory(benchmark::State& state) {
  Instance inst("rss");
  if (!inst.wait_ready() || !inst.load_page()) {
    state.SkipWithError("the shell did not serve its page");
    return;
  }
  long kib = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    kib = inst.rss_kib();
  }
  state.counters["rss_MiB"] = static_cast<double>(kib) / 1024.0;
}
BENCHMARK(BM_IdleResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Mean time of `loads` page loads, each on a connection of its own.
double mean_page_load_ms(const Instance& inst, int loads) {
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < loads; ++i)
    if (!inst.load_page()) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / loads;
}

// The page loads of an idle server, then of the same server while 1,000
// connections that never send a request are open, in alternating rounds so
// that a change in the machine's load falls on both alike. `ratio` is the
// median over the rounds of the second over the first: near 1 when idle
// connections cost the page nothing.
void BM_PageLoadWithIdleConnections(benchmark::State& state) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  Instance inst("idleconn");
  if (!inst.wait_ready() || !inst.load_page()) {
    state.SkipWithError("the shell did not serve its page");
    return;
  }
  constexpr int kLoads = 50;
  constexpr int kRounds = 9;
  // Untimed loads first, so the idle figure is not the server's warm-up.
  if (mean_page_load_ms(inst, kLoads) < 0) {
    state.SkipWithError("a page load failed");
    return;
  }
  std::vector<double> quiet, crowded, ratios;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      // Untimed: lets the server finish closing the last round's connections.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const double q = mean_page_load_ms(inst, kLoads);
      asio::io_context io;
      std::vector<std::unique_ptr<tcp::socket>> idle;
      for (int i = 0; i < 1000; ++i) {
        auto s = std::make_unique<tcp::socket>(io);
        beast::error_code ec;
        s->connect(tcp::endpoint(asio::ip::address_v4::loopback(), inst.port), ec);
        if (!ec) idle.push_back(std::move(s));
      }
      // The kernel completes a connect before the server accepts it: an
      // untimed load, accepted after the 1,000 in the listen queue, makes
      // sure the timed loads measure the crowded server and not its backlog.
      const bool through = inst.load_page();
      const double c = mean_page_load_ms(inst, kLoads);
      if (!through || q < 0 || c < 0) {
        state.SkipWithError("a page load failed");
        return;
      }
      quiet.push_back(q);
      crowded.push_back(c);
      ratios.push_back(c / q);
    }
  }
  const auto median = [](std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
  };
  state.counters["idle_server_ms"] = median(quiet);
  state.counters["with_1000_idle_ms"] = median(crowded);
  state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_PageLoadWithIdleConnections)->Iterations(1)->Unit(benchmark::kMillisecond);

// One bridge request as the plugin sends it, on a connection of its own; the
// answer's body, or empty when there was none.
std::string bridge_post(std::uint16_t port, const std::string& path, const std::string& body,
                        const std::string& session = "") {
  asio::io_context io;
  beast::tcp_stream s(io);
  s.expires_after(std::chrono::seconds(30));
  beast::error_code ec;
  s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
  if (ec) return {};
  http::request<http::string_body> req{http::verb::post, path, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(http::field::user_agent, "RobloxStudio/WinInet");
  req.set(http::field::content_type, "application/json");
  if (!session.empty()) req.set("X-Quorvane-Session", session);
  req.body() = body;
  req.prepare_payload();
  http::write(s, req, ec);
  if (ec) return {};
  beast::flat_buffer b;
  http::response<http::string_body> res;
  http::read(s, b, res, ec);
  return ec || res.result() != http::status::ok ? std::string() : res.body();
}

std::string json_text(const std::string& json, const std::string& key) {
  const auto at = json.find("\"" + key + "\":\"");
  if (at == std::string::npos) return {};
  const auto from = at + key.size() + 4;
  return json.substr(from, json.find('"', from) - from);
}

// Page loads and Studio heartbeats of a program whose bridge is idle, then
// of the same program while another program holds 10,000 connections open
// against the bridge without a word, in alternating rounds. `ratio_page` and
// `ratio_heartbeat`: the medians of the crowded over the idle figure.
void BM_PageAndHeartbeatWith10000SilentBridgeConnections(benchmark::State& state) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < 10500) {
    state.SkipWithError("this process may not open 10,000 connections");
    return;
  }
  const int base = 41000 + static_cast<int>(::getpid() % 2000) * 5;
  Instance inst("silentbridge", {"QUORVANE_BRIDGE_PORT=" + std::to_string(base)});
  if (!inst.wait_ready() || !inst.load_page()) {
    state.SkipWithError("the shell did not serve its page");
    return;
  }
  PageSocket page(inst);
  std::string status;
  for (int i = 0; i < 200 && status.find("\"state\":\"connecting\"") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    status = page.call("get_roblox_bridge_status", "{}");
  }
  const auto port_at = status.find("\"port\":");
  const std::string code = json_text(status, "pairingToken");
  if (port_at == std::string::npos || code.empty()) {
    state.SkipWithError("the bridge did not open");
    return;
  }
  const auto port = static_cast<std::uint16_t>(std::stoi(status.substr(port_at + 7)));
  const std::string session =
      json_text(bridge_post(port, "/v1/handshake", R"({"protocolVersion":1,"token":")" + code + "\"}"), "sessionId");
  if (session.empty()) {
    state.SkipWithError("the fake plugin did not pair");
    return;
  }
  constexpr int kRequests = 40;
  constexpr int kRounds = 7;
  const auto mean_ms = [&](auto&& one) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i)
      if (!one()) return -1.0;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / kRequests;
  };
  const auto page_load = [&] { return inst.load_page(); };
  const auto heartbeat = [&] { return !bridge_post(port, "/v1/heartbeat", "{}", session).empty(); };
  (void)mean_ms(page_load);
  (void)mean_ms(heartbeat);
  std::vector<double> page_idle, page_crowded, beat_idle, beat_crowded, page_ratio, beat_ratio;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const double pq = mean_ms(page_load), bq = mean_ms(heartbeat);
      asio::io_context io;
      std::vector<std::unique_ptr<tcp::socket>> silent;
      silent.reserve(10000);
      for (int i = 0; i < 10000; ++i) {
        auto s = std::make_unique<tcp::socket>(io);
        beast::error_code ec;
        s->connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        if (!ec) silent.push_back(std::move(s));
      }
      // An untimed heartbeat, accepted after the connections in the listen
      // queue: the timed ones meet the crowded bridge, not its backlog.
      const bool through = heartbeat();
      const double pc = mean_ms(page_load), bc = mean_ms(heartbeat);
      if (!through || pq < 0 || bq < 0 || pc < 0 || bc < 0 || silent.size() < 10000) {
        state.SkipWithError("a request failed");
        return;
      }
      page_idle.push_back(pq);
      page_crowded.push_back(pc);
      beat_idle.push_back(bq);
      beat_crowded.push_back(bc);
      page_ratio.push_back(pc / pq);
      beat_ratio.push_back(bc / bq);
    }
  }
  const auto median = [](std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
  };
  state.counters["page_idle_ms"] = median(page_idle);
  state.counters["page_with_10000_ms"] = median(page_crowded);
  state.counters["ratio_page"] = median(page_ratio);
  state.counters["heartbeat_idle_ms"] = median(beat_idle);
  state.counters["heartbeat_with_10000_ms"] = median(beat_crowded);
  state.counters["ratio_heartbeat"] = median(beat_ratio);
}
BENCHMARK(BM_PageAndHeartbeatWith10000SilentBridgeConnections)->Iterations(1)->Unit(benchmark::kMillisecond);

// A synced Roblox project whose code sync costs a status its whole work:
// 13,000 links to one script at the bottom of 15 folders with 255-byte
// names, or 100,000 text files in the synced folder beside 50,000 project
// nodes of a class alone.
void write_costly_sync(const fs::path& game, bool links) {
  const auto numbered = [](const char* prefix, int i, const char* suffix) {
    std::string name = prefix;
    name.append(std::to_string(i)).append(suffix);
    return name;
  };
  fs::create_directories(game / "src");
  std::string nodes;
  if (links) {
    fs::path down = "deep";
    for (char c = 'a'; c < 'a' + 15; ++c) down /= std::string(255, c);
    fs::create_directories(game / down);
    std::ofstream(game / down / "Script.lua") << "return 1\n";
    for (int i = 0; i < 13000; ++i)
      fs::create_symlink(".." / down / "Script.lua", game / "src" / numbered("L", i, ".lua"));
  } else {
    for (int i = 0; i < 100000; ++i) std::ofstream(game / "src" / numbered("Note", i, ".txt")) << "x";
    for (int i = 0; i < 50000; ++i)
      nodes += numbered(",\"Remote", i, R"(":{"$className":"RemoteEvent"})");
  }
  std::ofstream(game / "default.project.json")
      << R"({"name":"Obby","tree":{"$className":"DataModel","ReplicatedStorage":{"Shared":{"$path":"src"})" << nodes
      << "}}}";
}

// The program's resident memory before, at the most seen during and after
// eight statuses of the bridge at once (eight pages or windows asking
// together), and 2 s later while idle.
void BM_ResidentAfterEightCostlySyncStatuses(benchmark::State& state) {
  Instance inst("sync");
  if (!inst.wait_ready() || !inst.load_page()) {
    state.SkipWithError("the shell did not serve its page");
    return;
  }
  PageSocket page(inst);
  const fs::path game = inst.dir / "game";
  const std::string created = page.call("create_project", R"({"input":{"name":"Obby","rootPath":")" + game.string() +
                                                              R"(","engine":"roblox_studio","target":"pc"}})");
  const auto id_at = created.find(R"("id":")");
  if (id_at == std::string::npos) {
    state.SkipWithError("no project");
    return;
  }
  const std::string id = created.substr(id_at + 6, 36);
  page.call("set_studio_code_sync", R"({"projectId":")" + id + R"(","enabled":true})");
  write_costly_sync(game, state.range(0) != 0);
  page.call("start_roblox_bridge", R"({"projectId":")" + id + R"("})");
  std::vector<std::unique_ptr<PageSocket>> pages;
  for (int i = 0; i < 8; ++i) pages.push_back(std::make_unique<PageSocket>(inst));
  const long before = inst.rss_kib();
  long peak = 0, after = 0, idle = 0;
  for (auto _ : state) {
    std::atomic<int> running = 8;
    {
      std::vector<std::jthread> statuses;
      for (auto& p : pages)
        statuses.emplace_back([&] {
          benchmark::DoNotOptimize(p->call("get_roblox_bridge_status"));
          --running;
        });
      while (running > 0) {
        peak = std::max(peak, inst.rss_kib());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    after = inst.rss_kib();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    idle = inst.rss_kib();
  }
  state.counters["before_MiB"] = static_cast<double>(before) / 1024.0;
  state.counters["peak_seen_MiB"] = static_cast<double>(peak) / 1024.0;
  state.counters["after_MiB"] = static_cast<double>(after) / 1024.0;
  state.counters["idle_MiB"] = static_cast<double>(idle) / 1024.0;
}
BENCHMARK(BM_ResidentAfterEightCostlySyncStatuses)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- the first answer of a start with the day's backup due -----------------

// Today's backup's name, by the UTC date as the program takes it.
std::string todays_backup() {
  const auto day = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day ymd{day};
  char name[32];
  std::snprintf(name, sizeof name, "zelvador-%04d-%02u-%02u.db", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return name;
}

bool sqlite3_cli(const fs::path& db, const std::string& sql) {
  if (::access("/usr/bin/sqlite3", X_OK) != 0) return false;
  zelvador::bench::run_program("/usr/bin/sqlite3", {"sqlite3", db.string(), sql});
  return true;
}

// What sqlite3 says of the file's integrity ("ok" when whole).
std::string integrity_of(const fs::path& db) {
  std::string out;
  if (FILE* p = ::popen(("/usr/bin/sqlite3 -readonly '" + db.string() + "' 'PRAGMA integrity_check'").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

fs::file_time_type modified(const fs::path& p) {
  std::error_code ec;
  const auto t = fs::last_write_time(p, ec);
  return ec ? fs::file_time_type::min() : t;
}

// Waits until the start's backup is done: today's copy in place, no copy
// being made, and the record of checked copies written anew where the
// program keeps one (`record_before`: its time before the start).
bool wait_for_backup(const fs::path& backups, fs::file_time_type record_before) {
  for (int i = 0; i < 12000; ++i) {
    std::error_code ec;
    bool making = false;
    for (const auto& e : fs::directory_iterator(backups, ec)) making |= e.path().filename().string().starts_with(".");
    const bool placed = fs::exists(backups / todays_backup(), ec);
    const fs::path record = backups / "checked.json";
    const bool recorded = fs::exists(record, ec) ? modified(record) != record_before : record_before == fs::file_time_type::min();
    if (placed && !making && recorded) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A store of 10,000 change-set rows (about 60 MB) with a week of backups
// kept, started with today's copy still to make beside one with it made
// (target: the first answer within 1.5x, every copy made whole by sqlite3's
// integrity check). Each start is timed from its
// spawn to the answer of its first list_recent_projects; a start with the
// backup due is left to finish it (untimed) before it is ended, so every
// start finds the copies the one before it left.
void BM_FirstAnswerWithBackupDue(benchmark::State& state) {
  const std::string tag = "backup-due";
  fs::path data, backups;
  {
    Instance first(tag, {}, true);
    if (!first.wait_ready()) return state.SkipWithError("the shell did not start");
    PageSocket(first).call("get_settings");
    data = first.data();
    backups = data / "backups";
  }
  const std::string fill =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
      "INSERT INTO changesets (id, project_id, task_id, status, created_at, applied_at, data) "
      "SELECT 'cs-' || i, 'p-bench', 't-' || i, 'applied', '2025-06-01T08:00:00.000Z', NULL, "
      "'{\"id\":\"cs-' || i || '\",\"summary\":\"' || hex(randomblob(3000)) || '\"}' FROM n";
  fs::remove_all(backups);
  if (!sqlite3_cli(data / "zelvador.db", fill)) return state.SkipWithError("sqlite3 is not installed");
  state.counters["store_mb"] = static_cast<double>(fs::file_size(data / "zelvador.db")) / 1e6;
  // One start makes today's copy; six earlier days hold the same copy.
  int whole = 0;
  const auto start = [&](bool due) {
    const fs::path today = backups / todays_backup();
    if (due) fs::remove(today);
    const auto record_before = modified(backups / "checked.json");
    const auto t0 = std::chrono::steady_clock::now();
    Instance inst(tag, {}, true);
    if (!inst.wait_ready()) return -1.0;
    const std::string answer = PageSocket(inst).call("list_recent_projects");
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (answer.find(R"("ok":true)") == std::string::npos) return -1.0;
    if (due && !wait_for_backup(backups, record_before)) return -1.0;
    if (due) whole += integrity_of(today) == "ok";
    return ms;
  };
  if (start(true) < 0) return state.SkipWithError("the first start made no backup");
  for (int day = 1; day <= 6; ++day) {
    char name[32];
    std::snprintf(name, sizeof name, "zelvador-2025-01-%02d.db", day);
    fs::create_hard_link(backups / todays_backup(), backups / name);
  }
  bool failed = false;
  zelvador::bench::side_by_side_timed(
      state, 7,
      [&] {
        const double ms = start(true);
        failed |= ms < 0;
        return ms;
      },
      [&] {
        const double ms = start(false);
        failed |= ms < 0;
        return ms;
      });
  if (failed) state.SkipWithError("a start failed");
  // Of the nine starts with the backup due (the first, the warm-up, seven rounds), those whose copy was whole.
  state.counters["backups_whole"] = whole;
  std::error_code ec;
  fs::remove_all(data.parent_path().parent_path(), ec);
}
BENCHMARK(BM_FirstAnswerWithBackupDue)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--echo-server") return echo_server_main();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
