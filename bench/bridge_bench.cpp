// The Studio bridge as the plugin meets it: a heartbeat over a fresh
// connection (the plugin opens one per request), beside a bare loopback
// responder that answers a fixed reply one request per connection, in
// alternating rounds of one run; and heartbeats while 200 idle connections
// are held open against the bridge; and an MCP tools/call answered by an
// in-process fake plugin through its long poll (three exchanges: the call,
// the long poll's answer, the result), beside one exchange with the bare
// responder, and beside a bare relay that passes the call to the same fake
// plugin and does nothing else;
// a heartbeat and a tool call under another user's flood beside the same
// with none (also one larger than the socket cap), also where the owners
// come from the kernel's TCP tables; a heartbeat right after a pairing
// among 300,000 other sockets; heartbeats under 10,000 reopening
// connections past the cap, and what refusing connect-and-close processes
// costs; hellos, heartbeats, tool lists and pairings beside a cap filled
// among 300,000 sockets, and lookups there, where the owners come from the
// TCP tables; what another user's requests whose bodies trickle cost the
// program and the machine's TCP memory;
// and an automatic pairing with its proof beside a pairing with the code.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>

#include "bridge/bridge.hpp"
#include "side_by_side.hpp"
#include "support/elsewhere.hpp"
#include "support/fake_studio_plugin.hpp"
#include "support/no_socket_diagnostics.hpp"
#include "util.hpp"

namespace {

using namespace std::chrono_literals;
using zelvador::test::FakeStudioPlugin;

// A listening socket on a free loopback port, which it sets in `port`.
int listen_on_loopback(int flags, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | flags, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  ::listen(fd, 1024);
  return fd;
}

// A loopback server that reads one request head and answers a fixed reply.
class BareResponder {
 public:
  BareResponder() {
    fd_ = listen_on_loopback(0, port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~BareResponder() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
        "{\"ok\":true}";
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string got;
      char buf[2048];
      while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      ::close(c);
    }
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The protocol of a tool call and nothing else, on one thread as the
// bridge's: it holds the plugin's long poll, hands it the call, and answers
// the call with the text of the plugin's result. No pairing, session, limit,
// deadline or JSON parse: what the three exchanges cost on this machine
// with the same fake plugin, the floor under the bridge's figure.
class BareRelay {
 public:
  BareRelay() {
    fd_ = listen_on_loopback(SOCK_NONBLOCK, port_);
    if (::pipe(wake_) != 0) std::abort();
    thread_ = std::thread([this] { serve(); });
  }
  ~BareRelay() {
    stop_ = true;
    const char c = 0;
    if (::write(wake_[1], &c, 1) != 1) std::abort();
    thread_.join();
    for (int fd : {fd_, wake_[0], wake_[1]}) ::close(fd);
  }
  std::uint16_t port() const { return port_; }
  // From now on every long poll is answered at once with no call, so that a
  // plugin loop can stop.
  void end_polls() {
    ending_ = true;
    const char c = 0;
    if (::write(wake_[1], &c, 1) != 1) std::abort();
  }

 private:
  struct Open {
    int fd;
    std::string got;
  };

  static void answer(int fd, const std::string& body) {
    const std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    ::close(fd);
  }

  // The path and body of a request that has arrived whole.
  static bool whole(const std::string& got, std::string& path, std::string& body) {
    const auto end = got.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    const auto field = got.find("Content-Length: ");
    const std::size_t length = field < end ? std::stoul(got.substr(field + 16)) : 0;
    if (got.size() < end + 4 + length) return false;
    const auto space = got.find(' ');
    path = got.substr(space + 1, got.find(' ', space + 1) - space - 1);
    body = got.substr(end + 4, length);
    return true;
  }

  // The string after `"key":"` (the fake plugin's texts hold no quote).
  static std::string member(const std::string& body, std::string_view key) {
    std::string open = "\"";
    open.append(key).append("\":\"");
    const auto at = body.find(open);
    if (at == std::string::npos) return {};
    const auto from = at + open.size();
    return body.substr(from, body.find('"', from) - from);
  }

  void serve() {
    std::vector<Open> open;
    int waiting_poll = -1;
    std::vector<std::string> queued;
    std::map<std::string, int> calls;  // call id -> the agent's connection
    int next_id = 0;
    std::vector<pollfd> fds;
    while (!stop_) {
      fds.assign({{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}});
      for (const auto& c : open) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      for (std::size_t i = fds.size(); i-- > 2;) {
        if (fds[i].revents == 0) continue;
        Open& c = open[i - 2];
        char buf[4096];
        ssize_t n = 0;
        while ((n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) c.got.append(buf, static_cast<std::size_t>(n));
        std::string path, body;
        const bool ready = whole(c.got, path, body);
        const int fd = c.fd;
        if (!ready && n != 0) continue;
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i - 2));
        if (!ready) {
          ::close(fd);
        } else if (path == "/v1/commands/wait") {
          if (ending_) {
            answer(fd, R"({"commands":[]})");
          } else if (queued.empty()) {
            waiting_poll = fd;
          } else {
            answer(fd, R"({"commands":[)" + queued.front() + "]}");
            queued.erase(queued.begin());
          }
        } else if (path.starts_with("/mcp/")) {
          const std::string id = std::to_string(++next_id);
          calls[id] = fd;
          std::string call = R"({"args":{},"id":")" + id + R"(","tool":"get_tree"})";
          if (waiting_poll < 0) {
            queued.push_back(std::move(call));
          } else {
            answer(waiting_poll, R"({"commands":[)" + call + "]}");
            waiting_poll = -1;
          }
        } else if (path == "/v1/commands/result") {
          if (auto it = calls.find(member(body, "id")); it != calls.end()) {
            answer(it->second, R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":")" + member(body, "text") +
                                   R"(","type":"text"}],"isError":false}})");
            calls.erase(it);
          }
          answer(fd, R"({"ok":true})");
        } else {
          answer(fd, "{}");
        }
      }
      if (fds[0].revents != 0)
        for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) open.push_back({c, {}});
      if (fds[1].revents != 0) {
        char drained[16];
        if (::read(wake_[0], drained, sizeof drained) < 0) continue;
      }
      if (ending_ && waiting_poll >= 0) {
        answer(waiting_poll, R"({"commands":[]})");
        waiting_poll = -1;
      }
    }
    for (const auto& c : open) ::close(c.fd);
    for (const auto& [id, fd] : calls) ::close(fd);
    if (waiting_poll >= 0) ::close(waiting_poll);
  }

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> ending_{false};
  std::thread thread_;
};

// A paired bridge; with `descriptors`, started under that descriptor limit,
// so that its socket cap is a quarter of it (the limit is put back at once:
// another user's processes forked later keep theirs).
struct PairedBridge {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("quorvane-bridge-bench-" + std::to_string(::getpid()));
  zelvador::bridge::Bridge bridge;
  std::uint16_t port = 0;
  std::string code;
  FakeStudioPlugin plugin{0};
  explicit PairedBridge(std::shared_ptr<zelvador::platform::ConnectionOwners> owners = {}, rlim_t descriptors = 0)
      : bridge(dir / "graph", {}, std::move(owners)) {
    rlimit was{};
    ::getrlimit(RLIMIT_NOFILE, &was);
    rlimit lowered = was;
    if (descriptors != 0) lowered.rlim_cur = descriptors;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    const auto status = bridge.start("bench", "Bench", zelvador::test::free_port_range(), false);
    ::setrlimit(RLIMIT_NOFILE, &was);
    port = status.port.value_or(0);
    code = status.pairing_token.value_or("");
    plugin = FakeStudioPlugin(port);
    plugin.handshake(code);
  }
};

// Times each request over a fresh connection; reports the median and the rate.
template <class Send>
void run_fresh_connections(benchmark::State& state, Send send) {
  std::vector<double> us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int status = send();
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    if (status != 200) state.SkipWithError("no 200 answer");
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) state.counters["p50_us"] = us[us.size() / 2];
  state.counters["req_per_s"] = benchmark::Counter(static_cast<double>(us.size()), benchmark::Counter::kIsRate);
}

// A heartbeat to the bridge beside the same request to the bare responder,
// in alternating rounds; target: ratio within 1.5.
void BM_HeartbeatBesideBareResponder(benchmark::State& state) {
  BareResponder bare;
  FakeStudioPlugin client(bare.port());
  PairedBridge b;
  bool failed = false;
  zelvador::bench::side_by_side(
      state, 9, 300, [&] { failed |= b.plugin.heartbeat().status != 200; },
      [&] { failed |= client.heartbeat().status != 200; });
  if (failed) state.SkipWithError("no 200 answer");
}
BENCHMARK(BM_HeartbeatBesideBareResponder)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// 200 connections that never send a byte stay open; heartbeats still answer.
void BM_BridgeHeartbeatWith200IdleConnections(benchmark::State& state) {
  PairedBridge b;
  std::vector<zelvador::test::IdleConnection> idle;
  idle.reserve(200);
  for (int i = 0; i < 200; ++i) idle.emplace_back(b.port);
  std::this_thread::sleep_for(50ms);
  double worst_ms = 0;
  run_fresh_connections(state, [&] {
    const auto t0 = std::chrono::steady_clock::now();
    const int status = b.plugin.heartbeat().status;
    worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    return status;
  });
  state.counters["worst_ms"] = worst_ms;
}
BENCHMARK(BM_BridgeHeartbeatWith200IdleConnections)->UseRealTime()->MinTime(2.0);

// The fake plugin's answer to every call of the benches below.
zelvador::test::CommandAnswer tree_answer(const zelvador::test::PluginCommand&) {
  return {true, "Workspace [Workspace] (3)"};
}

// An agent's tools/call of get_tree, as it is sent to `path`.
std::string tool_call_request(std::uint16_t port, const std::string& path) {
  const std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_tree","arguments":{}}})";
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool tool_call_answered(std::uint16_t port, const std::string& request) {
  const auto reply = zelvador::test::raw_exchange(port, request);
  return reply.status == 200 && reply.body.find("\"isError\":false") != std::string::npos;
}

// The bridge with the fake plugin's command loop on its long poll. The loop
// posts each result and opens its next long poll at once, as the plugin
// does (it runs each command in a task of its own), so the next call finds
// the long poll waiting as a rule, not behind the result's acknowledgement.
struct BridgeWithPlugin {
  PairedBridge b;
  std::optional<zelvador::test::FakeCommandLoop> loop;
  std::string request;
  explicit BridgeWithPlugin(rlim_t descriptors = 0) : b({}, descriptors) {
    b.plugin.heartbeat({{"pluginVersion", "0.22.0"}});
    b.bridge.set_call_hub_waits({2s, std::nullopt, 30s});
    loop.emplace(b.plugin, tree_answer, "edit", zelvador::test::ResultPosting::beside_next_poll);
    const std::string url = zelvador::bridge::bridge_mcp_url(b.bridge).value_or("");
    request = tool_call_request(b.port, url.substr(url.find("/mcp/")));
  }
  bool call() const { return tool_call_answered(b.port, request); }
};

// The bare relay with the same fake plugin's loop.
struct RelayWithPlugin {
  BareRelay relay;
  zelvador::test::FakeCommandLoop loop{FakeStudioPlugin(relay.port()), tree_answer, "edit",
                                       zelvador::test::ResultPosting::beside_next_poll};
  std::string request = tool_call_request(relay.port(), "/mcp/relay");
  ~RelayWithPlugin() { relay.end_polls(); }
  bool call() const { return tool_call_answered(relay.port(), request); }
};

// Left to the kernel, the call's four hand-offs between threads (the
// reference has two) each wake whichever processor the thread sits on, and
// on a machine with idle processors that placement moves the ratio from one
// start to the next. `together` runs every thread of both sides on one
// processor, so that the ratio is the work and the switches alone.
template <class Ours, class Ref>
void tool_calls_side_by_side(benchmark::State& state, bool together, int rounds) {
  std::optional<zelvador::bench::OnOneCpu> placed;
  if (together && !placed.emplace().placed()) return state.SkipWithError("could not place the threads");
  Ref ref;
  Ours ours;
  std::this_thread::sleep_for(50ms);
  bool failed = false;
  zelvador::bench::side_by_side(
      state, rounds, 200, [&] { failed |= !ours.call(); }, [&] { failed |= !ref.call(); });
  if (failed) state.SkipWithError("a call failed");
}

// One plain loopback exchange with the bare responder.
struct OneExchange {
  BareResponder bare;
  FakeStudioPlugin client{bare.port()};
  bool call() { return client.heartbeat().status == 200; }
};

// An agent's tools/call of a live tool, answered by the fake plugin's
// command loop (three exchanges: the call, the long poll's answer, the
// result), beside one plain loopback exchange with the bare responder, in
// alternating rounds; target: ratio within 3.5.
void BM_McpToolCallBesideOneExchange(benchmark::State& state) {
  tool_calls_side_by_side<BridgeWithPlugin, OneExchange>(state, false, 9);
}
BENCHMARK(BM_McpToolCallBesideOneExchange)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
void BM_McpToolCallBesideOneExchangeAllOnOneCpu(benchmark::State& state) {
  tool_calls_side_by_side<BridgeWithPlugin, OneExchange>(state, true, 9);
}
BENCHMARK(BM_McpToolCallBesideOneExchangeAllOnOneCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor of the two above: the bare relay's calls beside one exchange.
// What is left between it and the bridge is the bridge's own work (and the
// session and cache fields its heads carry), which the next one measures.
void BM_BareRelayBesideOneExchange(benchmark::State& state) {
  tool_calls_side_by_side<RelayWithPlugin, OneExchange>(state, false, 9);
}
BENCHMARK(BM_BareRelayBesideOneExchange)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
void BM_BareRelayBesideOneExchangeAllOnOneCpu(benchmark::State& state) {
  tool_calls_side_by_side<RelayWithPlugin, OneExchange>(state, true, 9);
}
BENCHMARK(BM_BareRelayBesideOneExchangeAllOnOneCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The bridge's tool call over the bare relay's, both through the same fake
// plugin on one processor: the share of each call that is the bridge's own.
void BM_McpToolCallBesideBareRelayAllOnOneCpu(benchmark::State& state) {
  tool_calls_side_by_side<BridgeWithPlugin, RelayWithPlugin>(state, true, 15);
}
BENCHMARK(BM_McpToolCallBesideBareRelayAllOnOneCpu)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Another user (uid 65533, where the bench runs as root) reopening 128
// handshakes whose headers are whole and whose body never comes, and 64
// silent connections, the moment each is closed.
struct ReopeningFlood {
  zelvador::test::HeldElsewhere held;
  explicit ReopeningFlood(std::uint16_t port) : held(port, {{128, handshake_head(port)}, {64, ""}}) {}
  static std::string handshake_head(std::uint16_t port) {
    return "POST /v1/handshake HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Length: 100\r\n\r\n{";
  }
};

// Another user's four processes holding 10,000 connections, each opened
// again the moment it is closed: such handshakes, hellos whose headers are
// cut short, and silent ones; more than the socket cap wherever the
// descriptor limit is under 40,000 (the cap is a quarter of it).
struct PastTheCapFlood {
  zelvador::test::HeldElsewhere held;
  explicit PastTheCapFlood(std::uint16_t port)
      : held(port,
             {{3400, ReopeningFlood::handshake_head(port)},
              {3300, "POST /v1/hello HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n"},
              {3300, ""}},
             4) {}
};

// Another user's program that connects, sends a handshake's headers and
// the first byte of its body, and closes, as fast as it can.
struct ConnectSendCloseFlood {
  zelvador::test::ClosingElsewhere closing;
  explicit ConnectSendCloseFlood(std::uint16_t port) : closing(port, ReopeningFlood::handshake_head(port)) {}
};

// `calls` calls of `call` under a `Flood` of another user's against the
// bridge at `port` (ours) beside as many with none (the reference), in
// alternating rounds; each flood is given a while to take every place it
// can before its round is timed, and is gone before the next round.
// `flood_cpu_share`: the program's processor time over the elapsed time of
// a second of the flood with no call of ours, what the flood alone costs it.
// Under the flood each round also makes kPacedCalls calls 30 ms apart, so
// that they meet the flood at every moment of its refills: `slowest_ms`,
// the slowest of every call under the flood (target: 100 ms at most);
// `over_100ms` and `unanswered`, how many of them.
template <class Flood, class Call>
void under_flood_beside_none(benchmark::State& state, std::uint16_t port, int calls, Call call) {
  constexpr int kPacedCalls = 40;
  bool failed = false;
  double slowest_ms = 0, over_100ms = 0, unanswered = 0;
  const auto one = [&](bool flooded) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool answered = call();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    failed |= !answered;
    if (!flooded) return;
    slowest_ms = std::max(slowest_ms, ms);
    over_100ms += ms > 100 ? 1 : 0;
    unanswered += answered ? 0 : 1;
  };
  const auto timed = [&](bool flooded) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) one(flooded);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / calls;
  };
  std::vector<double> cpu_shares;
  zelvador::bench::side_by_side_timed(
      state, 7,
      [&] {
        std::optional<Flood> flood(std::in_place, port);
        std::this_thread::sleep_for(1500ms);
        const double cpu0 = zelvador::bench::cpu_ms();
        std::this_thread::sleep_for(1s);
        cpu_shares.push_back((zelvador::bench::cpu_ms() - cpu0) / 1000);
        for (int i = 0; i < kPacedCalls; ++i) {
          const auto next = std::chrono::steady_clock::now() + 30ms;
          one(true);
          std::this_thread::sleep_until(next);
        }
        const double ms = timed(true);
        flood.reset();
        std::this_thread::sleep_for(300ms);
        return ms;
      },
      [&] { return timed(false); });
  state.counters["flood_cpu_share"] = zelvador::bench::median(cpu_shares);
  state.counters["slowest_ms"] = slowest_ms;
  state.counters["over_100ms"] = over_100ms;
  state.counters["unanswered"] = unanswered;
  if (failed) state.SkipWithError("a call failed");
}

// A paired place's heartbeat, under another user's reopening flood beside
// none; target: ratio within 1.5.
void BM_HeartbeatUnderAnotherUsersReopeningFloodBesideNone(benchmark::State& state) {
  PairedBridge b;
  under_flood_beside_none<ReopeningFlood>(state, b.port, 300, [&] { return b.plugin.heartbeat().status == 200; });
}
BENCHMARK(BM_HeartbeatUnderAnotherUsersReopeningFloodBesideNone)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// An MCP tools/call answered by the fake plugin, under the same flood
// beside none; target: ratio within 1.5.
void BM_McpToolCallUnderAnotherUsersReopeningFloodBesideNone(benchmark::State& state) {
  BridgeWithPlugin ours;
  under_flood_beside_none<ReopeningFlood>(state, ours.b.port, 200, [&] { return ours.call(); });
}
BENCHMARK(BM_McpToolCallUnderAnotherUsersReopeningFloodBesideNone)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A paired place's heartbeat and an MCP tools/call, under another user's
// flood larger than the socket cap beside none: at the cap their newcomer
// is refused, so the flood finds none of its own closed to open again;
// flood_cpu_share is what it costs the program (target: a third of a core
// at most).
void BM_HeartbeatUnderAnotherUsersFloodPastTheSocketCapBesideNone(benchmark::State& state) {
  PairedBridge b;
  under_flood_beside_none<PastTheCapFlood>(state, b.port, 300, [&] { return b.plugin.heartbeat().status == 200; });
}
BENCHMARK(BM_HeartbeatUnderAnotherUsersFloodPastTheSocketCapBesideNone)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
void BM_McpToolCallUnderAnotherUsersFloodPastTheSocketCapBesideNone(benchmark::State& state) {
  BridgeWithPlugin ours;
  under_flood_beside_none<PastTheCapFlood>(state, ours.b.port, 200, [&] { return ours.call(); });
}
BENCHMARK(BM_McpToolCallUnderAnotherUsersFloodPastTheSocketCapBesideNone)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A heartbeat of a bridge refused the kernel's socket diagnostics, so that
// it reads whose each connection is from the TCP tables, here swelled by
// 20,000 other loopback sockets, under another user's `Flood` beside none:
// the tables are read at most a tenth of the time whatever they hold, and
// a connect-send-close flood needs no reading at all.
template <class Flood>
void BM_HeartbeatWithoutSocketDiagnosticsOverALargeTableUnderFloodBesideNone(benchmark::State& state) {
  zelvador::test::LoopbackPile pile(20000);
  const auto owners = zelvador::test::owners_without_socket_diagnostics();
  if (!pile.ready() || !owners) return state.SkipWithError("no pile of sockets, or the diagnostics still answer");
  PairedBridge b(owners);
  under_flood_beside_none<Flood>(state, b.port, 300, [&] { return b.plugin.heartbeat().status == 200; });
}
BENCHMARK_TEMPLATE(BM_HeartbeatWithoutSocketDiagnosticsOverALargeTableUnderFloodBesideNone, ConnectSendCloseFlood)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_HeartbeatWithoutSocketDiagnosticsOverALargeTableUnderFloodBesideNone, ReopeningFlood)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Processor time of every thread of this process but the calling one, in
// milliseconds: the bridge's, whichever of its threads does the work (the
// I/O thread, the owners' readings, the lookups), without the client's own.
double program_cpu_ms() {
  timespec all{}, mine{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &all);
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &mine);
  return static_cast<double>(all.tv_sec - mine.tv_sec) * 1e3 + static_cast<double>(all.tv_nsec - mine.tv_nsec) / 1e6;
}

// The program's processor time, every thread but the calling one (the
// bench's client), as its own part and the kernel's, in milliseconds.
struct ProgramCpu {
  double user_ms = 0, kernel_ms = 0;
};
ProgramCpu program_cpu() {
  rusage all{}, mine{};
  ::getrusage(RUSAGE_SELF, &all);
  ::getrusage(RUSAGE_THREAD, &mine);
  const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return {ms(all.ru_utime) - ms(mine.ru_utime), ms(all.ru_stime) - ms(mine.ru_stime)};
}

// What calls made `gap` apart met: how many were answered, how many within
// `limit`, the slowest, and the program's processor time over their span as
// a share of a core.
struct PacedCalls {
  int calls = 0, answered = 0, within = 0;
  double slowest_ms = 0, cpu_share = 0, kernel_share = 0;
};
// `call(i)` makes the i-th call: true when it was answered as it should be,
// or the time its answer took (none: not answered), where the call does
// more than the exchange timed.
template <class Call>
PacedCalls paced_calls(int calls, std::chrono::milliseconds gap, std::chrono::milliseconds limit, Call call) {
  PacedCalls out;
  out.calls = calls;
  const double cpu0 = program_cpu_ms();
  const ProgramCpu split0 = program_cpu();
  const auto begun = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    const auto next = std::chrono::steady_clock::now() + gap;
    const auto t0 = std::chrono::steady_clock::now();
    bool answered = false;
    double ms = 0;
    if constexpr (std::is_same_v<decltype(call(i)), bool>) {
      answered = call(i);
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    } else {
      const auto took = call(i);
      answered = took.has_value();
      if (took) ms = std::chrono::duration<double, std::milli>(*took).count();
    }
    out.answered += answered ? 1 : 0;
    out.within += answered && ms <= static_cast<double>(limit.count()) ? 1 : 0;
    out.slowest_ms = std::max(out.slowest_ms, ms);
    std::this_thread::sleep_until(next);
  }
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begun).count();
  out.cpu_share = (program_cpu_ms() - cpu0) / wall;
  out.kernel_share = (program_cpu().kernel_ms - split0.kernel_ms) / wall;
  return out;
}

void report(benchmark::State& state, const PacedCalls& calls, std::string_view prefix = "") {
  const std::string p(prefix);
  state.counters[p + "answered"] = calls.answered;
  state.counters[p + "within"] = calls.within;
  state.counters[p + "slowest_ms"] = calls.slowest_ms;
  state.counters[p + "cpu_share"] = calls.cpu_share;
  state.counters[p + "kernel_share"] = calls.kernel_share;
}

// Another user's four processes holding 10,000 connections past the socket
// cap, each opened again the moment it is closed (PastTheCapFlood), where
// the owners come from the kernel's socket diagnostics: 42 heartbeats of a
// paired place, 100 ms apart. Targets: every one answered (`answered`), the
// slowest within 0.5 s (`slowest_ms`), the program within a third of a core,
// every thread counted (`cpu_share`); at the default cap (a quarter of the
// descriptor limit) and at 256.
template <rlim_t kDescriptors>
void BM_HeartbeatsUnder10000ReopeningConnectionsPastTheCap(benchmark::State& state) {
  PairedBridge b({}, kDescriptors);
  for (auto _ : state) {
    PastTheCapFlood flood(b.port);
    if (!flood.held.running()) return state.SkipWithError("no other user");
    std::this_thread::sleep_for(1500ms);
    report(state, paced_calls(42, 100ms, 500ms, [&](int) { return b.plugin.heartbeat().status == 200; }));
  }
  state.counters["load1"] = zelvador::bench::load_average();
}
BENCHMARK_TEMPLATE(BM_HeartbeatsUnder10000ReopeningConnectionsPastTheCap, 0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_HeartbeatsUnder10000ReopeningConnectionsPastTheCap, 1024)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The machine's count of connections its listeners' full queues dropped
// (every listener's, any program's: another bench beside this one counts too).
double listen_overflows() {
  const std::string text = zelvador::util::read_file("/proc/net/netstat").value_or("");
  const auto names = text.find("TcpExt:");
  const auto values = text.find("TcpExt:", names + 1);
  if (names == std::string::npos || values == std::string::npos) return 0;
  std::istringstream n(text.substr(names, text.find('\n', names) - names));
  std::istringstream v(text.substr(values, text.find('\n', values) - values));
  for (std::string name, value; n >> name && v >> value;)
    if (name == "ListenOverflows") return std::stod(value);
  return 0;
}

// One request on a fresh connection, as a plugin or an agent sends it: the
// milliseconds to its whole answer (none: not answered as `answered` wants),
// and whether TCP had to send anything of it again (its opening dropped by
// a full queue, as a rule).
struct TimedExchange {
  std::optional<double> ms;
  bool resent = false;
};
template <class Answered>
TimedExchange timed_exchange(std::uint16_t port, const std::string& request, Answered answered) {
  const auto t0 = std::chrono::steady_clock::now();
  zelvador::test::IdleConnection c(port);
  TimedExchange out;
  if (!c.send(request)) return out;
  const auto reply = c.read_answer(10s);
  if (answered(reply))
    out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  out.resent = c.retransmitted() > 0;
  return out;
}

// `request` sent on fresh connections under another user's 10,000
// reopening connections past the socket cap (PastTheCapFlood, the owners
// from the kernel's socket diagnostics) beside as many with none, in
// alternating rounds, 40 a round 25 ms apart, so that they meet the flood
// at every moment of its refills; at the default cap (a quarter of the
// descriptor limit) or, with `kDescriptors`, a quarter of that. Counters:
// `ratio`, the median under the flood over the median with none (target
// 1.5 at most) and `slowest_ms` (target 100 at most); `resent`, the calls
// under the flood whose opening or request TCP sent again (target none);
// `overflows`, the machine's listen-queue overflows over the flooded
// rounds; `cpu_share`, the program's processor time over the flooded
// rounds as a share of a core (target a third), `kernel_share` the part of
// it the kernel spent in the program's threads (accepting and resetting).
template <class Answered>
void past_the_cap_beside_none(benchmark::State& state, std::uint16_t port, const std::string& request,
                              Answered answered) {
  constexpr int kRounds = 5, kCalls = 40;
  std::vector<double> flooded, calm, ratios;
  double slowest_ms = 0, resent = 0, unanswered = 0, overflows = 0, cpu_ms = 0, kernel_ms = 0, span_ms = 0;
  const auto calls = [&](bool under_flood) {
    std::vector<double> ms;
    for (int i = 0; i < kCalls; ++i) {
      const auto next = std::chrono::steady_clock::now() + 25ms;
      const TimedExchange e = timed_exchange(port, request, answered);
      if (under_flood) {
        resent += e.resent ? 1 : 0;
        unanswered += e.ms ? 0 : 1;
        slowest_ms = std::max(slowest_ms, e.ms.value_or(10000));
      }
      if (e.ms) ms.push_back(*e.ms);
      std::this_thread::sleep_until(next);
    }
    return ms;
  };
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      const auto flooded_round = [&] {
        PastTheCapFlood flood(port);
        std::this_thread::sleep_for(1500ms);
        const ProgramCpu cpu0 = program_cpu();
        const double over0 = listen_overflows();
        const auto t0 = std::chrono::steady_clock::now();
        auto ms = calls(true);
        span_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const ProgramCpu cpu1 = program_cpu();
        overflows += listen_overflows() - over0;
        cpu_ms += cpu1.user_ms - cpu0.user_ms + cpu1.kernel_ms - cpu0.kernel_ms;
        kernel_ms += cpu1.kernel_ms - cpu0.kernel_ms;
        return ms;
      };
      std::vector<double> a, b;
      if (round % 2 == 0) {
        a = flooded_round();
        std::this_thread::sleep_for(300ms);
        b = calls(false);
      } else {
        b = calls(false);
        a = flooded_round();
        std::this_thread::sleep_for(300ms);
      }
      if (!a.empty() && !b.empty()) ratios.push_back(zelvador::bench::median(a) / zelvador::bench::median(b));
      flooded.insert(flooded.end(), a.begin(), a.end());
      calm.insert(calm.end(), b.begin(), b.end());
    }
  }
  const double calm_ms = zelvador::bench::median(calm);
  state.counters["ours_ms"] = zelvador::bench::median(flooded);
  state.counters["ref_ms"] = calm_ms;
  state.counters["ratio"] = calm_ms > 0 ? zelvador::bench::median(flooded) / calm_ms : 0;
  state.counters["ratio_min"] = ratios.empty() ? 0 : *std::ranges::min_element(ratios);
  state.counters["ratio_max"] = ratios.empty() ? 0 : *std::ranges::max_element(ratios);
  state.counters["slowest_ms"] = slowest_ms;
  state.counters["resent"] = resent;
  state.counters["unanswered"] = unanswered;
  state.counters["overflows"] = overflows;
  state.counters["cpu_share"] = span_ms > 0 ? cpu_ms / span_ms : 0;
  state.counters["kernel_share"] = span_ms > 0 ? kernel_ms / span_ms : 0;
  state.counters["load1"] = zelvador::bench::load_average();
}

// A paired place's heartbeat and an MCP tools/call answered by the fake
// plugin under that flood, at the default cap and at 256.
template <rlim_t kDescriptors>
void BM_HeartbeatPastTheCapUnder10000ReopeningBesideNone(benchmark::State& state) {
  PairedBridge b({}, kDescriptors);
  past_the_cap_beside_none(state, b.port, b.plugin.request_text("/v1/heartbeat"),
                           [](const zelvador::test::PluginReply& r) { return r.status == 200; });
}
BENCHMARK_TEMPLATE(BM_HeartbeatPastTheCapUnder10000ReopeningBesideNone, 0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_HeartbeatPastTheCapUnder10000ReopeningBesideNone, 1024)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
template <rlim_t kDescriptors>
void BM_McpToolCallPastTheCapUnder10000ReopeningBesideNone(benchmark::State& state) {
  BridgeWithPlugin ours(kDescriptors);
  past_the_cap_beside_none(state, ours.b.port, ours.request, [](const zelvador::test::PluginReply& r) {
    return r.status == 200 && r.body.find("\"isError\":false") != std::string::npos;
  });
}
BENCHMARK_TEMPLATE(BM_McpToolCallPastTheCapUnder10000ReopeningBesideNone, 0)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_McpToolCallPastTheCapUnder10000ReopeningBesideNone, 1024)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Refusals past the cap under another user's `kProcesses` processes that
// connect, send a handshake's headers and close as fast as they can, while
// another of theirs keeps a socket cap of 256 filled: the program's
// processor time over 3 s, every thread counted (target: a third of a core
// at most), and a paired place's heartbeats meanwhile.
template <std::size_t kProcesses>
void BM_RefusalsPastTheCapUnderConnectAndCloseProcesses(benchmark::State& state) {
  PairedBridge b({}, 1024);
  for (auto _ : state) {
    zelvador::test::HeldElsewhere filling(b.port, {{400, ReopeningFlood::handshake_head(b.port)}});
    zelvador::test::ClosingElsewhere closing(b.port, ReopeningFlood::handshake_head(b.port), kProcesses);
    if (!filling.running() || !closing.running()) return state.SkipWithError("no other user");
    std::this_thread::sleep_for(1500ms);
    report(state, paced_calls(30, 100ms, 500ms, [&](int) { return b.plugin.heartbeat().status == 200; }));
  }
  state.counters["load1"] = zelvador::bench::load_average();
}
BENCHMARK_TEMPLATE(BM_RefusalsPastTheCapUnderConnectAndCloseProcesses, 4)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_RefusalsPastTheCapUnderConnectAndCloseProcesses, 8)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Refused the kernel's socket diagnostics (the owners come from the TCP
// tables), under a descriptor limit of 16,384 (a socket cap of 4,096),
// beside 300,000 other loopback sockets of another user's, four more of
// their processes keep the cap filled with 4,500 connections (silent,
// hellos cut short in their headers, handshakes whose body never comes),
// each opened again the moment it is closed. 20 rounds of a hello, a paired
// place's heartbeat and an AI window's tool list, 300 ms apart, and a
// pairing with the code every other round. Targets: at least 58 of the 60
// answered within 2 s (`within`), every pairing (`pairings`; its answer
// waits up to 2 s for its Studio's processes, `slowest_pairing_ms`), the
// program within a third of a core.
void BM_PlacesAnsweredBesideACapFilledAmong300000SocketsWithoutDiagnostics(benchmark::State& state) {
  zelvador::test::LoopbackPile pile(300000, true);
  const auto owners = zelvador::test::owners_without_socket_diagnostics();
  if (!pile.ready() || !owners) return state.SkipWithError("no pile of sockets, or the diagnostics still answer");
  PairedBridge b(owners, 16384);
  const std::string url = zelvador::bridge::bridge_mcp_url(b.bridge).value_or("");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(b.port) + "\r\n";
  const std::string rpc = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  const std::string list = "POST " + url.substr(url.find("/mcp/")) + " HTTP/1.1\r\n" + host +
                           "Content-Length: " + std::to_string(rpc.size()) + "\r\n\r\n" + rpc;
  const std::string hello = "POST /v1/hello HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}";
  const std::string hello_head = "POST /v1/hello HTTP/1.1\r\n" + host;
  int pairings = 0;
  double slowest_pairing_ms = 0;
  for (auto _ : state) {
    zelvador::test::HeldElsewhere flood(
        b.port, {{1500, hello_head}, {1500, ReopeningFlood::handshake_head(b.port)}, {1500, ""}}, 4);
    if (!flood.running()) return state.SkipWithError("no other user");
    std::this_thread::sleep_for(3s);
    const auto calls = paced_calls(60, 300ms, 2000ms, [&](int i) {
      // A pairing first, off the clock of the call after it (its answer
      // waits for its Studio's processes, up to 2 s).
      if (i % 6 == 1) {
        const auto t0 = std::chrono::steady_clock::now();
        pairings += b.plugin.handshake(b.code).status == 200 ? 1 : 0;
        slowest_pairing_ms = std::max(
            slowest_pairing_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
      const auto t0 = std::chrono::steady_clock::now();
      const bool answered = [&] {
        switch (i % 3) {
          case 0:
            return zelvador::test::raw_exchange(b.port, hello, true, 10s).status == 200;
          case 1:
            return b.plugin.heartbeat().status == 200;
          default:
            return zelvador::test::raw_exchange(b.port, list, true, 10s).status == 200;
        }
      }();
      return answered ? std::optional(std::chrono::steady_clock::now() - t0) : std::nullopt;
    });
    report(state, calls);
  }
  state.counters["pairings"] = pairings;
  state.counters["slowest_pairing_ms"] = slowest_pairing_ms;
  state.counters["load1"] = zelvador::bench::load_average();
}
BENCHMARK(BM_PlacesAnsweredBesideACapFilledAmong300000SocketsWithoutDiagnostics)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Refused the kernel's socket diagnostics (the owners come from the TCP
// tables), beside 300,000 other loopback sockets of another user's, under a
// descriptor limit of `kDescriptors` (a socket cap of a quarter of it):
// four more of their processes fill the cap (hellos cut short in their
// headers, silent connections) and, past it, the room held newcomers take
// with whole hellos, each connection opened again the moment it is closed
// or answered. 60 rounds, 300 ms apart, of a hello, a paired place's
// heartbeat and an AI window's tool list, and a pairing with the code every
// sixth round. Targets: the heartbeats and tool lists, which name a
// secret, 120 of 120 within 0.5 s (`secret_within`); the hellos none reset
// (`hellos_reset`) and 58 of 60 within 2 s (`hellos_within`); every
// pairing answered (`pairings`) within 8 s (`slowest_pairing_ms`; its
// answer waits up to 2 s for its Studio's processes). `overflows`: the
// machine's listen-queue overflows over the rounds (any listener's; none
// once the bridge's queue never fills).
template <rlim_t kDescriptors>
void BM_WholeHellosFillingTheCapAmong300000SocketsWithoutDiagnostics(benchmark::State& state) {
  zelvador::test::LoopbackPile pile(300000, true);
  const auto owners = zelvador::test::owners_without_socket_diagnostics();
  if (!pile.ready() || !owners) return state.SkipWithError("no pile of sockets, or the diagnostics still answer");
  PairedBridge b(owners, kDescriptors);
  const std::size_t cap = kDescriptors / 4;
  const std::string url = zelvador::bridge::bridge_mcp_url(b.bridge).value_or("");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(b.port) + "\r\n";
  const std::string rpc = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
  const std::string list = "POST " + url.substr(url.find("/mcp/")) + " HTTP/1.1\r\n" + host +
                           "Content-Length: " + std::to_string(rpc.size()) + "\r\n\r\n" + rpc;
  const std::string hello = "POST /v1/hello HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}";
  const std::string hello_head = "POST /v1/hello HTTP/1.1\r\n" + host;
  double secret_within = 0, secret_resent = 0, hellos_within = 0, hellos_reset = 0, slowest_secret_ms = 0,
         slowest_hello_ms = 0;
  double pairings = 0, slowest_pairing_ms = 0, cpu_share = 0, overflows = 0;
  const auto ms_since = [](auto t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  for (auto _ : state) {
    zelvador::test::HeldElsewhere flood(b.port, {{cap / 2 + 64, hello_head}, {cap / 2 + 64, ""}, {cap + 512, hello}}, 4);
    if (!flood.running()) return state.SkipWithError("no other user");
    std::this_thread::sleep_for(3s);
    const double cpu0 = program_cpu_ms();
    const double over0 = listen_overflows();
    const auto begun = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i) {
      const auto next = std::chrono::steady_clock::now() + 300ms;
      if (i % 6 == 1) {
        const auto t0 = std::chrono::steady_clock::now();
        pairings += b.plugin.handshake(b.code).status == 200 ? 1 : 0;
        slowest_pairing_ms = std::max(slowest_pairing_ms, ms_since(t0));
      }
      auto t0 = std::chrono::steady_clock::now();
      const int said = zelvador::test::raw_exchange(b.port, hello, true, 10s).status;
      const double hello_ms = ms_since(t0);
      hellos_reset += said == 0 ? 1 : 0;
      hellos_within += said == 200 && hello_ms <= 2000 ? 1 : 0;
      slowest_hello_ms = std::max(slowest_hello_ms, hello_ms);
      for (int k = 0; k < 2; ++k) {
        const TimedExchange e = timed_exchange(b.port, k == 0 ? b.plugin.request_text("/v1/heartbeat") : list,
                                               [](const zelvador::test::PluginReply& r) { return r.status == 200; });
        secret_within += e.ms && *e.ms <= 500 ? 1 : 0;
        secret_resent += e.resent ? 1 : 0;
        slowest_secret_ms = std::max(slowest_secret_ms, e.ms.value_or(10000));
      }
      std::this_thread::sleep_until(next);
    }
    cpu_share = (program_cpu_ms() - cpu0) / ms_since(begun);
    overflows = listen_overflows() - over0;
  }
  state.counters["secret_within"] = secret_within;
  state.counters["overflows"] = overflows;
  state.counters["slowest_secret_ms"] = slowest_secret_ms;
  state.counters["secret_resent"] = secret_resent;
  state.counters["hellos_within"] = hellos_within;
  state.counters["hellos_reset"] = hellos_reset;
  state.counters["slowest_hello_ms"] = slowest_hello_ms;
  state.counters["pairings"] = pairings;
  state.counters["slowest_pairing_ms"] = slowest_pairing_ms;
  state.counters["cpu_share"] = cpu_share;
  state.counters["load1"] = zelvador::bench::load_average();
}
BENCHMARK_TEMPLATE(BM_WholeHellosFillingTheCapAmong300000SocketsWithoutDiagnostics, 1024)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_WholeHellosFillingTheCapAmong300000SocketsWithoutDiagnostics, 16384)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Lookups of the processes that hold a connection, refused the kernel's
// socket diagnostics, beside 300,000 other loopback sockets of another
// user's (whose processes' descriptors are not Quorvane's to read): a pairing a
// second for 10 s (each looks up its Studio's processes before it is
// answered), then six lookups of an AI window's call in 30 s (as the
// desktop's tool host makes for a call that needs its window). Targets:
// the program within a third of a core in each (`pairing_cpu_share`,
// `window_cpu_share`), every pairing answered, every lookup told.
void BM_LookupsAmong300000SocketsWithoutDiagnostics(benchmark::State& state) {
  zelvador::test::LoopbackPile pile(300000, true);
  const auto owners = zelvador::test::owners_without_socket_diagnostics();
  if (!pile.ready() || !owners) return state.SkipWithError("no pile of sockets, or the diagnostics still answer");
  PairedBridge b(owners);
  for (auto _ : state) {
    std::this_thread::sleep_for(1s);
    report(state, paced_calls(10, 1000ms, 2500ms, [&](int) { return b.plugin.handshake(b.code).status == 200; }),
           "pairing_");
    report(state, paced_calls(6, 5000ms, 5000ms, [&](int) {
             zelvador::test::IdleConnection window(b.port);
             const auto pids = b.bridge.client_processes(window.local_port());
             return pids && std::ranges::find(*pids, ::getpid()) != pids->end();
           }),
           "window_");
  }
  state.counters["load1"] = zelvador::bench::load_average();
}
BENCHMARK(BM_LookupsAmong300000SocketsWithoutDiagnostics)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// A paired place's heartbeat sent right after a pairing, whose look for
// Studio's processes then reads the owners and /proc while 300,000 other
// loopback sockets are open (with `kTables`, where the owners come from the
// kernel's TCP tables), beside a heartbeat with no pairing before it;
// slowest_ms is the slowest heartbeat right after a pairing (target:
// 150 ms at most), as the look runs off the bridge's thread.
template <bool kTables>
void BM_HeartbeatRightAfterAPairingAmong300000SocketsBesideNone(benchmark::State& state) {
  zelvador::test::LoopbackPile pile(300000);
  std::shared_ptr<zelvador::platform::ConnectionOwners> owners;
  if (kTables) owners = zelvador::test::owners_without_socket_diagnostics();
  if (!pile.ready() || (kTables && !owners)) return state.SkipWithError("no pile of sockets, or no owners' tables");
  PairedBridge b(owners);
  const std::string code = b.bridge.status().pairing_token.value_or("");
  constexpr int kBeats = 20;
  bool failed = false;
  std::vector<double> after;
  const auto beat_ms = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    failed |= b.plugin.heartbeat().status != 200;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  };
  zelvador::bench::side_by_side_timed(
      state, 7,
      [&] {
        double ms = 0;
        for (int i = 0; i < kBeats; ++i) {
          failed |= b.plugin.handshake(code).status != 200;
          after.push_back(beat_ms());
          ms += after.back();
        }
        return ms / kBeats;
      },
      [&] {
        double ms = 0;
        for (int i = 0; i < kBeats; ++i) ms += beat_ms();
        return ms / kBeats;
      });
  state.counters["slowest_ms"] = *std::ranges::max_element(after);
  if (failed) state.SkipWithError("a pairing or a heartbeat failed");
}
BENCHMARK_TEMPLATE(BM_HeartbeatRightAfterAPairingAmong300000SocketsBesideNone, false)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_HeartbeatRightAfterAPairingAmong300000SocketsBesideNone, true)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Another user's `count` connections, from two processes, each sending
// the headers of a `path` request whose body is `length` bytes, `at_once`
// of them at once (as much as the socket takes) and then a byte every
// 10 ms, until the bridge closes it.
class TricklingElsewhere {
 public:
  TricklingElsewhere(std::uint16_t port, std::size_t count, const std::string& path, std::size_t length,
                     std::size_t at_once)
      : head_("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n"),
        body_(at_once, ' '),
        fds_(count, -1),
        elsewhere_(2, [this, port](std::size_t k, int stop) { run(port, k, stop); }) {}
  bool running() const { return elsewhere_.running(); }

 private:
  void open(std::uint16_t port, int& fd) const {
    fd = zelvador::test::Elsewhere::connect_to(port);
    if (fd < 0) return;
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    (void)::send(fd, head_.data(), head_.size(), MSG_NOSIGNAL);
    (void)::send(fd, body_.data(), body_.size(), MSG_NOSIGNAL);
  }
  void run(std::uint16_t port, std::size_t k, int stop) {
    for (std::size_t i = k; i < fds_.size(); i += 2) open(port, fds_[i]);
    while (!zelvador::test::Elsewhere::stopped(stop)) {
      for (std::size_t i = k; i < fds_.size(); i += 2) {
        char next = ' ';
        if (fds_[i] >= 0 && ::send(fds_[i], &next, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN) {
          ::close(fds_[i]);
          fds_[i] = -1;
        }
      }
      const timespec pause{0, 10'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
  std::string head_, body_;
  std::vector<int> fds_;
  zelvador::test::Elsewhere elsewhere_;  // last: its processes start once the rest is made
};

// The machine's TCP memory, in bytes (/proc/net/sockstat counts pages).
double tcp_memory_bytes() {
  const std::string text = zelvador::util::read_file("/proc/net/sockstat").value_or("");
  const auto at = text.find("TCP:");
  const auto mem = text.find("mem ", at);
  if (at == std::string::npos || mem == std::string::npos) return 0;
  return std::stod(text.substr(mem + 4)) * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// What another user's requests whose bodies trickle cost the program and
// the machine: 20 hellos of 200,000 bytes, 190,000 sent at once and then a
// byte every 10 ms (`cpu_share`: the program's processor time over 2 s of
// that, target a tenth of a core at most); 200 such requests of 3 MB
// (`tcp_mib`: the machine's TCP memory they raise, target 64 MiB at most).
// `kPath` is a hello's (past its bound: refused at its headers), or a sync
// pull's or a command result's (within their bound of 3 MiB, but with no
// session header: refused at their headers too).
template <const char* kPath>
void BM_AnotherUsersTricklingBodies(benchmark::State& state) {
  PairedBridge b;
  double cpu_share = 0, tcp_mib = 0;
  for (auto _ : state) {
    {
      TricklingElsewhere trickling(b.port, 20, kPath, 200000, 190000);
      if (!trickling.running()) return state.SkipWithError("no other user");
      std::this_thread::sleep_for(1s);
      const double cpu0 = zelvador::bench::cpu_ms();
      std::this_thread::sleep_for(2s);
      cpu_share = (zelvador::bench::cpu_ms() - cpu0) / 2000;
    }
    std::this_thread::sleep_for(1s);
    const double before = tcp_memory_bytes();
    {
      TricklingElsewhere trickling(b.port, 200, kPath, 3000000, 2900000);
      std::this_thread::sleep_for(3s);
      tcp_mib = (tcp_memory_bytes() - before) / (1024 * 1024);
    }
  }
  state.counters["cpu_share"] = cpu_share;
  state.counters["tcp_mib"] = tcp_mib;
  state.counters["load1"] = zelvador::bench::load_average();
  if (b.plugin.heartbeat().status != 200) state.SkipWithError("the paired place's heartbeat failed");
}
constexpr char kHelloPath[] = "/v1/hello";
constexpr char kPullPath[] = "/v1/sync/pull";
constexpr char kCommandResultPath[] = "/v1/commands/result";
BENCHMARK_TEMPLATE(BM_AnotherUsersTricklingBodies, kHelloPath)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_AnotherUsersTricklingBodies, kPullPath)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_AnotherUsersTricklingBodies, kCommandResultPath)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Pairing, timed request by request in alternating rounds: a plain handshake
// with the pairing code beside an automatic one that answers the bridge's
// challenge with its HMAC under the install key. `ratio_proof`: the
// handshake carrying the proof over the one carrying the code;
// `ratio_whole`: the whole automatic pairing (the ask that fetches the
// challenge, then the proof) over the one with the code.
void BM_AutomaticPairingWithProofBesideTheCode(benchmark::State& state) {
  auto offset = std::make_shared<std::atomic<std::int64_t>>(0);
  const auto base = std::chrono::steady_clock::now();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("quorvane-pairing-bench-" + std::to_string(::getpid()));
  zelvador::bridge::Bridge bridge(dir / "graph", [offset, base] { return base + std::chrono::seconds(offset->load()); });
  const auto status = bridge.start("bench", "Bench", zelvador::test::free_port_range(), true);
  const std::uint16_t port = status.port.value_or(0);
  const std::string code = status.pairing_token.value_or("");
  const std::string key = zelvador::bridge::plugin_install_key(dir).value_or("");
  bridge.set_plugin_key_file(zelvador::bridge::plugin_key_path(dir));
  FakeStudioPlugin plugin(port);
  const std::string ask = R"({"protocolVersion":1,"auto":true})";
  const auto micros = [](auto t0) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  };
  constexpr int kPerRound = 200;
  std::vector<double> with_code, with_proof, whole, ratio_proof, ratio_whole;
  for (auto _ : state) {
    for (int round = 0; round < 9; ++round) {
      double code_us = 0, proof_us = 0, whole_us = 0;
      for (int i = 0; i < kPerRound; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        if (plugin.handshake(code).status != 200) return state.SkipWithError("the code did not pair");
        code_us += micros(t0);
        // Past the seconds a live session keeps automatic pairing away.
        *offset += 7;
        t0 = std::chrono::steady_clock::now();
        const auto asked = plugin.post("/v1/handshake", ask);
        const double ask_us = micros(t0);
        const std::string challenge = asked.json().value("challenge", "");
        const std::string body = R"({"protocolVersion":1,"auto":true,"challenge":")" + challenge +
                                 R"(","proof":")" + zelvador::bridge::pairing_proof(key, challenge) + "\"}";
        t0 = std::chrono::steady_clock::now();
        if (plugin.post("/v1/handshake", body).status != 200) return state.SkipWithError("the proof did not pair");
        const double prove_us = micros(t0);
        proof_us += prove_us;
        whole_us += ask_us + prove_us;
      }
      with_code.push_back(code_us / kPerRound);
      with_proof.push_back(proof_us / kPerRound);
      whole.push_back(whole_us / kPerRound);
      ratio_proof.push_back(proof_us / code_us);
      ratio_whole.push_back(whole_us / code_us);
    }
  }
  const auto median = [](std::vector<double> v) {
    std::ranges::sort(v);
    return v[v.size() / 2];
  };
  state.counters["code_us"] = median(with_code);
  state.counters["proof_us"] = median(with_proof);
  state.counters["whole_auto_us"] = median(whole);
  state.counters["ratio_proof"] = median(ratio_proof);
  state.counters["ratio_whole"] = median(ratio_whole);
  bridge.stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_AutomaticPairingWithProofBesideTheCode)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
