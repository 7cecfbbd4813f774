// The running bridge seen from the plugin's side of the wire: the gate's
// refusals, pairing, heartbeats, project info, the plugin core, disconnect,
// and the status the UI reads; the session clock is the test's own.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <future>
#include <memory>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bridge/running_bridge.hpp"
#include "support/elsewhere.hpp"
#include "support/no_socket_diagnostics.hpp"
#include "support/in_child.hpp"
#include "support/run_command.hpp"
#include "util.hpp"

namespace zelvador::bridge {
namespace {

using test::FakeStudioPlugin;
using test::HeldElsewhere;
using test::PluginReply;
using Json = nlohmann::json;
using namespace std::chrono_literals;

TEST_F(RunningBridge, RefusesEveryRequestTheGateRefuses) {
  FakeStudioPlugin p = paired();
  const std::string sess = "X-Quorvane-Session: " + p.session_id() + "\r\n";
  struct Case {
    std::string label, bytes;
    int status;
    std::string reason, message;
  };
  const Case cases[] = {
      {"no host", request("POST", "/v1/hello", ""), 403, "Forbidden", "invalid host"},
      {"other port", request("POST", "/v1/hello", "Host: 127.0.0.1:" + std::to_string(port_ + 1) + "\r\n"), 403,
       "Forbidden", "invalid host"},
      {"ipv6 host", request("POST", "/v1/hello", "Host: [::1]:" + std::to_string(port_) + "\r\n"), 403, "Forbidden",
       "invalid host"},
      {"origin", request("POST", "/v1/hello", host() + "Origin: http://evil.example\r\n"), 403, "Forbidden",
       "browser requests are not accepted"},
      {"empty origin", request("POST", "/v1/hello", host() + "Origin:\r\n"), 403, "Forbidden",
       "browser requests are not accepted"},
      {"null origin", request("POST", "/v1/hello", host() + "Origin: null\r\n"), 403, "Forbidden",
       "browser requests are not accepted"},
      {"get", request("GET", "/v1/hello", host()), 405, "Method Not Allowed", "use POST"},
      {"get unknown", request("GET", "/nowhere", host()), 405, "Method Not Allowed", "use POST"},
      {"lower post", request("post", "/v1/hello", host()), 405, "Method Not Allowed", "use POST"},
      {"unknown", request("POST", "/v1/nowhere", host()), 404, "Not Found", "unknown endpoint"},
      {"trailing slash", request("POST", "/v1/heartbeat/", host() + sess), 404, "Not Found", "unknown endpoint"},
      {"letter case", request("POST", "/v1/Heartbeat", host() + sess), 404, "Not Found", "unknown endpoint"},
      {"bare mcp", request("POST", "/mcp", host()), 404, "Not Found", "unknown endpoint"},
      {"heartbeat over limit", request("POST", "/v1/heartbeat", host() + sess, std::string(16385, ' ')), 413,
       "Payload Too Large", "payload too large"},
      {"logs over limit", request("POST", "/v1/runtime_logs", host() + sess, std::string(131073, ' ')), 413,
       "Payload Too Large", "payload too large"},
      {"hello over limit", request("POST", "/v1/hello", host(), std::string(16385, ' ')), 413, "Payload Too Large",
       "payload too large"},
      {"handshake over limit", request("POST", "/v1/handshake", host(), std::string(16385, ' ')), 413,
       "Payload Too Large", "payload too large"},
      {"no session", request("POST", "/v1/heartbeat", host()), 401, "Unauthorized", "invalid or expired session"},
      {"wrong session", request("POST", "/v1/heartbeat", host() + "X-Quorvane-Session: " +
                                                              std::string(36, 'a') + "\r\n"),
       401, "Unauthorized", "invalid or expired session"},
      {"short session", request("POST", "/v1/heartbeat", host() + "X-Quorvane-Session: abc\r\n"), 401,
       "Unauthorized", "invalid or expired session"},
      {"bad content-length", "POST /v1/hello HTTP/1.1\r\n" + host() + "Content-Length: 1e3\r\n\r\n", 400,
       "Bad Request", "invalid content-length"},
      {"negative content-length", "POST /v1/hello HTTP/1.1\r\n" + host() + "Content-Length: -1\r\n\r\n", 400,
       "Bad Request", "invalid content-length"},
      {"body too large", "POST /v1/sync/pull HTTP/1.1\r\n" + host() + "Content-Length: 3145729\r\n\r\n", 400,
       "Bad Request", "body too large"},
      {"body cut short", "POST /v1/hello HTTP/1.1\r\n" + host() + "Content-Length: 10\r\n\r\n12345", 400,
       "Bad Request", "incomplete body"},
      {"head cut short", "POST /v1/hello HTTP/1.1\r\n" + host(), 400, "Bad Request", "incomplete request"},
      {"space in the target", "GET /v1/status HTTP/1.1 x HTTP/1.1\r\n" + host() + "\r\n", 400, "Bad Request",
       "invalid request line"},
      {"head too large", "POST /v1/hello HTTP/1.1\r\n" + std::string(9000, 'h'), 400, "Bad Request",
       "headers too large"},
  };
  for (const auto& c : cases) expect_error(test::raw_exchange(port_, c.bytes), c.status, c.reason, c.message, c.label);

  // Limits are inclusive, and the session header arrives lower-cased and trimmed.
  EXPECT_EQ(test::raw_exchange(port_, request("POST", "/v1/heartbeat?x=1",
                                              host() + "X-QUORVANE-SESSION:  " + p.session_id() + "  \r\n",
                                              std::string(16384, ' ')))
                .status,
            200);
  EXPECT_EQ(test::raw_exchange(port_, request("POST", "/v1/hello", "Host:  LOCALHOST:" + std::to_string(port_) + " \r\n"))
                .status,
            200);

  // A stopped bridge refuses before looking at anything else.
  BridgeRequest stopped;
  stopped.peer = PeerAddress::v4(127, 0, 0, 1);
  stopped.method = "GET";
  stopped.path = "/x";
  (void)bridge_->stop();
  const BridgeResponse r = bridge_->accept(stopped);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, (Json{{"error", "bridge is not running"}}));
  EXPECT_EQ(bridge_->check_local_request(stopped)->body, (Json{{"error", "bridge is not running"}}));
}

TEST_F(RunningBridge, RefusesPeersOffTheLoopbackBeforeAnythingElse) {
  for (const PeerAddress& peer : {PeerAddress::v4(192, 168, 1, 5), PeerAddress::mapped_v4(127, 0, 0, 1)}) {
    BridgeRequest r;
    r.peer = peer;
    r.method = "POST";
    r.path = "/v1/hello";
    r.headers = {{"host", "127.0.0.1"}};
    EXPECT_EQ(bridge_->accept(r).body, (Json{{"error", "only local connections are accepted"}}));
    EXPECT_EQ(bridge_->check_local_request(r)->status, 403);
  }
  BridgeRequest ok;
  ok.peer = PeerAddress::loopback_v6();
  ok.method = "POST";
  ok.path = "/v1/hello";
  ok.headers = {{"host", "localhost"}};
  EXPECT_EQ(bridge_->accept(ok).status, 200);
  EXPECT_FALSE(bridge_->check_local_request(ok).has_value());
}

TEST_F(RunningBridge, AnswersASilentClientWith408AfterTheDeadline) {
  test::IdleConnection silent(port_);
  ASSERT_TRUE(silent.connected());
  const auto t0 = std::chrono::steady_clock::now();
  const PluginReply r = silent.read_answer(8s);
  const auto waited = std::chrono::steady_clock::now() - t0;
  expect_error(r, 408, "Request Timeout", "request timeout", "silent");
  EXPECT_GE(waited, 4500ms);
  EXPECT_LT(waited, 7s);
}

// The kernel hands a connection over with its first bytes, or after a
// second with none: a client that waits that long before it sends is
// answered as any other.
TEST_F(RunningBridge, AnswersAClientThatWaitsBeforeItSends) {
  const std::string expected = R"({"app":"Quorvane","autoConnect":true,"projectName":"Obby","protocolVersion":1})";
  test::IdleConnection late(port_);
  ASSERT_TRUE(late.connected());
  std::this_thread::sleep_for(1500ms);
  ASSERT_TRUE(late.send(request("POST", "/v1/hello", host())));
  const PluginReply r = late.read_answer(5s);
  EXPECT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.body, expected);
}

// Most requests have arrived whole by the accept; one that arrives in parts
// is read on to its end, and one that stops halfway is answered at the
// deadline counted from its accept.
TEST_F(RunningBridge, ReadsARequestThatArrivesInPartsAndTimesOutOneThatStops) {
  const std::string hello = request("POST", "/v1/hello", host());
  const std::string expected = R"({"app":"Quorvane","autoConnect":true,"projectName":"Obby","protocolVersion":1})";
  const auto t0 = std::chrono::steady_clock::now();
  test::IdleConnection parts(port_), stops(port_);
  ASSERT_TRUE(parts.connected() && stops.connected());
  ASSERT_TRUE(parts.send(hello.substr(0, 12)));
  ASSERT_TRUE(stops.send(hello.substr(0, hello.size() / 2)));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(parts.send(hello.substr(12, 20)));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(parts.send(hello.substr(32)));
  const PluginReply whole = parts.read_answer(3s);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, expected);
  const PluginReply cut = stops.read_answer(8s);
  const auto waited = std::chrono::steady_clock::now() - t0;
  expect_error(cut, 408, "Request Timeout", "request timeout", "stopped halfway");
  EXPECT_GE(waited, 4500ms);
  EXPECT_LT(waited, 7s);
}

// Another local program, never paired, holds every place of anyone's and as
// many requests again waiting behind them, each half sent and opened again
// the moment the bridge drops it, besides silent connections: the paired
// plugin's heartbeats name its session in a header, and go through.
TEST_F(RunningBridge, HeartbeatsGoThroughWhileAnotherProgramHoldsEveryPlace) {
  FakeStudioPlugin studio = paired();
  const std::string handshake = request("POST", "/v1/handshake", host(), std::string(100, ' '));
  const std::string half_sent = handshake.substr(0, handshake.size() - 99);
  test::HeldConnections bodies(port_, 2 * kMaxConnections, half_sent, 4500ms);
  test::HeldConnections silent(port_, 64, "", 4500ms);
  std::this_thread::sleep_for(500ms);
  std::vector<int> statuses;
  // Across a renewal of the held connections and the deadline of the first ones.
  for (int i = 0; i < 8; ++i) {
    statuses.push_back(studio.heartbeat().status);
    std::this_thread::sleep_for(700ms);
  }
  EXPECT_GE(std::count(statuses.begin(), statuses.end(), 200), 7) << ::testing::PrintToString(statuses);
  EXPECT_GE(bodies.opened(), 4 * kMaxConnections) << "every held connection was taken again";
}

// The same program holding every place of anyone's and twice as many
// requests as may wait whose headers never end: an AI window's tool lists
// carry its token in their path, and a hello that arrives whole is answered
// at once, so both go through.
TEST_F(RunningBridge, ToolListsAndHellosGoThroughWhileAnotherProgramHoldsEveryPlace) {
  const std::string url = *bridge_mcp_url(*bridge_);
  const std::string path = url.substr(url.find("/mcp/"));
  // Claude Code's window names the token in the path, Codex's as its bearer.
  const std::pair<std::string, std::string> windows[] = {
      {path + "/claude-1", ""}, {"/mcp/codex-1", "Authorization: Bearer " + path.substr(5) + "\r\n"}};
  const std::string expected = R"({"app":"Quorvane","autoConnect":true,"projectName":"Obby","protocolVersion":1})";
  const auto held = flood(kMaxConnections, 2 * kMaxUnplaced);
  std::this_thread::sleep_for(500ms);
  std::vector<int> lists, hellos;
  for (int i = 0; i < 6; ++i) {
    const Json rpc{{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/list"}};
    const auto& [mcp, bearer] = windows[i % 2];
    const PluginReply listed = test::raw_exchange(
        port_, request("POST", mcp, host() + bearer + "Content-Type: application/json\r\n", rpc.dump()), true, 3s);
    const Json tools = listed.status == 200 ? listed.json()["result"]["tools"] : Json();
    lists.push_back(tools.size() == mcp::McpTools().size() ? listed.status : -listed.status);
    const PluginReply hello = test::raw_exchange(port_, request("POST", "/v1/hello", host()), true, 3s);
    hellos.push_back(hello.body == expected ? hello.status : -hello.status);
    std::this_thread::sleep_for(500ms);
  }
  EXPECT_GE(std::count(lists.begin(), lists.end(), 200), 5) << ::testing::PrintToString(lists);
  EXPECT_GE(std::count(hellos.begin(), hellos.end(), 200), 5) << ::testing::PrintToString(hellos);
  EXPECT_GE(held->slow.opened(), 4 * kMaxUnplaced) << "the slow ones were dropped and opened again";
}

// Another local user's program holds twice as many handshakes as there are
// places of anyone's, each with its headers whole and its body never
// coming, and silent connections besides: an AI window's tool lists carry
// its token, and go through whether its client sends a request in one piece
// or its headers first and its body after them.
TEST_F(RunningBridge, ToolListsGoThroughWhileAnotherUserHoldsWholeHandshakesAndSilentConnections) {
  const std::string url = *bridge_mcp_url(*bridge_);
  const std::string path = url.substr(url.find("/mcp/"));
  const std::pair<std::string, std::string> windows[] = {
      {path + "/claude-1", ""}, {"/mcp/codex-1", "Authorization: Bearer " + path.substr(5) + "\r\n"}};
  const std::string handshake = request("POST", "/v1/handshake", host(), std::string(100, ' '));
  const HeldElsewhere held(port_, {{2 * kMaxConnections, handshake.substr(0, handshake.size() - 99)}, {64, ""}});
  ASSERT_TRUE(held.running());
  std::this_thread::sleep_for(1500ms);
  std::vector<int> whole, split;
  for (int i = 0; i < 12; ++i) {
    const Json rpc{{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/list"}};
    const auto& [mcp, bearer] = windows[i % 2];
    const std::string sent = request("POST", mcp, host() + bearer + "Content-Type: application/json\r\n", rpc.dump());
    const std::size_t body_at = sent.find("\r\n\r\n") + 4;
    PluginReply listed;
    if (i % 4 < 2) {
      listed = test::raw_exchange(port_, sent, true, 3s);
    } else {
      test::IdleConnection window(port_);
      const bool sent_all = window.send(sent.substr(0, body_at)) &&
                            (std::this_thread::sleep_for(20ms), window.send(sent.substr(body_at)));
      if (sent_all) listed = window.read_answer(3s);
    }
    const Json tools = listed.status == 200 ? listed.json()["result"]["tools"] : Json();
    (i % 4 < 2 ? whole : split).push_back(tools.size() == mcp::McpTools().size() ? listed.status : -listed.status);
    std::this_thread::sleep_for(250ms);
  }
  EXPECT_GE(std::count(whole.begin(), whole.end(), 200), 5) << ::testing::PrintToString(whole);
  EXPECT_GE(std::count(split.begin(), split.end(), 200), 5) << ::testing::PrintToString(split);
}

// Another user's program holds twice as many whole-header handshakes as
// there are places of anyone's, and silent connections besides, from one
// process or from eight, each opened again the moment the bridge closes it;
// and a Studio whose HttpService writes a request's headers first and its
// body 0.2 s or 1 s after them: its hellos, its pairings and the heartbeats
// of its paired place are answered, never closed to make room for the
// other user's requests, which hold a quarter of the places of anyone's.
class RunningBridgeUnderAnotherUsersFlood : public RunningBridge, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RunningBridgeUnderAnotherUsersFlood, HellosPairingsAndHeartbeatsWhoseBodiesComeLateGoThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hold connections as another user";
  FakeStudioPlugin studio = paired();
  const std::string handshake = request("POST", "/v1/handshake", host(), std::string(100, ' '));
  const HeldElsewhere held(port_, {{2 * kMaxConnections, handshake.substr(0, handshake.size() - 99)}, {64, ""}},
                           GetParam());
  ASSERT_TRUE(held.running());
  std::this_thread::sleep_for(1500ms);
  const auto [hellos, late_hellos, pairings, beats] = studio_rounds(studio, 6);
  EXPECT_GE(std::count(hellos.begin(), hellos.end(), 200), 5) << "0.2 s: " << ::testing::PrintToString(hellos);
  EXPECT_GE(std::count(late_hellos.begin(), late_hellos.end(), 200), 5)
      << "1 s: " << ::testing::PrintToString(late_hellos);
  EXPECT_GE(std::count(pairings.begin(), pairings.end(), 200), 2) << ::testing::PrintToString(pairings);
  EXPECT_GE(std::count(beats.begin(), beats.end(), 200), 5) << ::testing::PrintToString(beats);
}

INSTANTIATE_TEST_SUITE_P(Processes, RunningBridgeUnderAnotherUsersFlood, ::testing::Values(1, 8),
                         [](const auto& info) { return std::to_string(info.param); });

// A program refused the kernel's socket diagnostics reads whose each
// connection is from the TCP tables, here swelled by 100,000 other loopback
// sockets, while another user's program connects, sends a handshake's
// headers and the first byte of its body, and closes, as fast as it can,
// or eight of its processes hold such handshakes and silent connections,
// each opened again the moment it is closed: a Studio's hellos (their
// bodies 0.2 s and 1 s after their headers), its pairings and the
// heartbeats of its paired place are answered, as with no flood, since no
// reading of the tables is done on the bridge's thread, none for a request
// whose sender has gone, and a request still to be read counts as another
// user's, closing none that waits, until a reading tells it ours, however
// long the table makes that reading.
class RunningBridgeWithoutSocketDiagnostics : public RunningBridge {
 protected:
  void SetUp() override {
    owners_ = test::owners_without_socket_diagnostics();
    ASSERT_TRUE(owners_) << "the filter could not be placed";
    ASSERT_TRUE(owners_->owner_now({}, {}, std::chrono::steady_clock::now()).pending)
        << "the owners come from the kernel's diagnostics still";
    RunningBridge::SetUp();
  }
};

TEST_F(RunningBridgeWithoutSocketDiagnostics, PlacesAreAnsweredOverALargeTableUnderAnotherUsersFloods) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user";
  test::LoopbackPile pile(100000);
  ASSERT_TRUE(pile.ready());
  FakeStudioPlugin studio = paired();
  const std::string handshake_head = "POST /v1/handshake HTTP/1.1\r\n" + host() + "Content-Length: 100\r\n\r\n{";
  for (const int flood_kind : {0, 1, 2}) {
    const bool flooded = flood_kind != 0;
    SCOPED_TRACE(flood_kind == 0 ? "no flood" : flood_kind == 1 ? "connect, send, close" : "held and reopened");
    std::optional<test::ClosingElsewhere> flood;
    std::optional<HeldElsewhere> held;
    if (flood_kind == 1) {
      flood.emplace(port_, handshake_head);
      ASSERT_TRUE(flood->running());
      std::this_thread::sleep_for(1s);
    } else if (flood_kind == 2) {
      held.emplace(port_, std::vector<HeldElsewhere::Group>{{128 * 8, handshake_head}, {64 * 8, ""}}, 8);
      ASSERT_TRUE(held->running());
      std::this_thread::sleep_for(1500ms);
    }
    const auto [hellos, late_hellos, pairings, beats] = studio_rounds(studio, 4);
    const std::size_t least = flooded ? 3 : 4;
    EXPECT_GE(std::ranges::count(hellos, 200), least) << "0.2 s: " << ::testing::PrintToString(hellos);
    EXPECT_GE(std::ranges::count(late_hellos, 200), least) << "1 s: " << ::testing::PrintToString(late_hellos);
    EXPECT_GE(std::ranges::count(pairings, 200), flooded ? 1 : 2) << ::testing::PrintToString(pairings);
    EXPECT_GE(std::ranges::count(beats, 200), least) << ::testing::PrintToString(beats);
  }
}

// At a socket cap of 256 (a descriptor limit of 1,024), another user keeps
// 400 connections open, silent, with a hello's headers cut short, or with a
// handshake's headers whole and its body never coming, each opened again
// the moment it is reset: the user's own newcomers, whose owner is still to
// be read at their accept on this path, are held until a reading tells them
// ours, and take another user's place; whole hellos, the heartbeats of a
// paired place, AI windows' tool lists and pairings are answered.
TEST_F(RunningBridgeWithoutSocketDiagnostics, AtTheSocketCapOursAreHeldUntilAReadingTellsThemOursAndAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user";
  ASSERT_EQ(restart_with_descriptor_limit(1024), 256u);
  FakeStudioPlugin studio = paired();
  const std::string url = *bridge_mcp_url(*bridge_);
  const std::string tools_path = url.substr(url.find("/mcp/"));
  const std::string hello_head = "POST /v1/hello HTTP/1.1\r\n" + host();
  const std::string handshake_head = "POST /v1/handshake HTTP/1.1\r\n" + host() + "Content-Length: 100\r\n\r\n{";
  const HeldElsewhere held(port_, {{134, hello_head}, {133, handshake_head}, {133, ""}}, 4);
  ASSERT_TRUE(held.running());
  std::this_thread::sleep_for(1500ms);
  const std::string expected = R"({"app":"Quorvane","autoConnect":true,"projectName":"Obby","protocolVersion":1})";
  const std::string pairing = Json{{"protocolVersion", 1}, {"token", code_}}.dump();
  std::vector<int> hellos, beats, lists, pairings;
  for (int i = 0; i < 4; ++i) {
    const PluginReply hello = test::raw_exchange(port_, request("POST", "/v1/hello", host()), true, 5s);
    hellos.push_back(hello.body == expected ? hello.status : -hello.status);
    beats.push_back(studio.heartbeat().status);
    const Json rpc{{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/list"}};
    const PluginReply listed = test::raw_exchange(port_, request("POST", tools_path, host(), rpc.dump()), true, 5s);
    const Json tools = listed.status == 200 ? listed.json()["result"]["tools"] : Json();
    lists.push_back(tools.size() == mcp::McpTools().size() ? listed.status : -listed.status);
    if (i % 2 == 0) {
      const PluginReply paired_again =
          test::raw_exchange(port_, request("POST", "/v1/handshake", host(), pairing), true, 5s);
      pairings.push_back(paired_again.status);
      if (paired_again.status == 200) studio.set_session_id(paired_again.json().value("sessionId", ""));
    }
  }
  EXPECT_GE(std::ranges::count(hellos, 200), 3) << ::testing::PrintToString(hellos);
  EXPECT_GE(std::ranges::count(beats, 200), 3) << ::testing::PrintToString(beats);
  EXPECT_GE(std::ranges::count(lists, 200), 3) << ::testing::PrintToString(lists);
  EXPECT_GE(std::ranges::count(pairings, 200), 1) << ::testing::PrintToString(pairings);
}

// Refused the kernel's socket diagnostics, beside 100,000 other loopback
// sockets (which make each reading of the tables long), another user's
// eight processes keep a socket cap of 256 (a descriptor limit of 1,024; the
// bench takes the cap of 4,096 beside 300,000) filled with half as many
// connections again (silent, with a hello's headers cut short, or with a
// handshake's headers whole and its body never coming), each opened again
// the moment it is reset. The listener goes on accepting while the
// newcomers it holds wait for their owners, whom a reading tells as it
// passes their rows, so that another user's queue is refused before ours
// and none of ours waits behind it for whole readings, nor is reset untold:
// a Studio's hellos, the heartbeats of its paired place and an AI window's
// tool lists are answered, 58 of 60 at least, and every pairing.
TEST_F(RunningBridgeWithoutSocketDiagnostics, AtACapAnotherUserFillsBesideManySocketsOursAreAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user";
  test::LoopbackPile pile(100000);
  ASSERT_TRUE(pile.ready());
  const std::size_t cap = restart_with_descriptor_limit(1024);
  FakeStudioPlugin studio = paired();
  const std::string url = *bridge_mcp_url(*bridge_);
  const std::string tools_path = url.substr(url.find("/mcp/"));
  const std::string hello_head = "POST /v1/hello HTTP/1.1\r\n" + host();
  const std::string handshake_head = "POST /v1/handshake HTTP/1.1\r\n" + host() + "Content-Length: 100\r\n\r\n{";
  const HeldElsewhere held(port_, {{cap / 2, hello_head}, {cap / 2, handshake_head}, {cap / 2, ""}}, 8);
  ASSERT_TRUE(held.running());
  std::this_thread::sleep_for(3s);
  const std::string expected = R"({"app":"Quorvane","autoConnect":true,"projectName":"Obby","protocolVersion":1})";
  const std::string pairing = Json{{"protocolVersion", 1}, {"token", code_}}.dump();
  std::vector<int> answers, pairings;
  for (int i = 0; i < 20; ++i) {
    const PluginReply hello = test::raw_exchange(port_, request("POST", "/v1/hello", host()), true, 10s);
    answers.push_back(hello.body == expected ? hello.status : -hello.status);
    answers.push_back(studio.heartbeat().status);
    const Json rpc{{"jsonrpc", "2.0"}, {"id", i}, {"method", "tools/list"}};
    const PluginReply listed = test::raw_exchange(port_, request("POST", tools_path, host(), rpc.dump()), true, 10s);
    const Json tools = listed.status == 200 ? listed.json()["result"]["tools"] : Json();
    answers.push_back(tools.size() == mcp::McpTools().size() ? listed.status : -listed.status);
    if (i % 2 == 0) {
      const PluginReply paired_again =
          test::raw_exchange(port_, request("POST", "/v1/handshake", host(), pairing), true, 10s);
      pairings.push_back(paired_again.status);
      if (paired_again.status == 200) studio.set_session_id(paired_again.json().value("sessionId", ""));
    }
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_GE(std::ranges::count(answers, 200), 58) << ::testing::PrintToString(answers);
  EXPECT_EQ(std::ranges::count(pairings, 200), 10) << ::testing::PrintToString(pairings);
}

// The connections the kernel has queued for the listener at `port`, not yet
// accepted, as its table tells them.
std::size_t accept_queue(std::uint16_t port) {
  const std::string table = util::read_file("/proc/net/tcp").value_or("");
  const std::string local = fmt::format(":{:04X} 00000000:0000 0A ", port);
  const auto at = table.find(local);
  if (at == std::string::npos) return 0;
  // "tx_queue:rx_queue" follows the state; a listener's rx_queue is its queue.
  const auto queues = table.find(':', at + local.size());
  return std::stoul(table.substr(queues + 1, 8), nullptr, 16);
}

// Another user's 2,000 connections past a socket cap of 8 or so (silent,
// with a hello's headers cut short, or with a handshake's headers whole and
// its body never coming), each opened again the moment it is reset: the
// kernel queues at most kAcceptQueue of them ahead of a newcomer of ours,
// which the listener refuses at once, and every heartbeat of a paired place
// is answered.
TEST_F(RunningBridge, UnderAnotherUsersFloodPastTheSocketCapTheKernelQueuesFewAheadOfOursAndEveryHeartbeatIsAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user";
  restart_with_small_cap();
  FakeStudioPlugin studio = paired();
  const std::string hello_head = "POST /v1/hello HTTP/1.1\r\n" + host();
  const std::string handshake_head = "POST /v1/handshake HTTP/1.1\r\n" + host() + "Content-Length: 100\r\n\r\n{";
  const HeldElsewhere held(port_, {{700, hello_head}, {700, handshake_head}, {600, ""}}, 4);
  ASSERT_TRUE(held.running());
  std::this_thread::sleep_for(1500ms);
  std::atomic<bool> done{false};
  std::size_t most = 0;
  std::thread watch([&] {
    while (!done) {
      most = std::max(most, accept_queue(port_));
      std::this_thread::sleep_for(2ms);
    }
  });
  std::vector<int> beats;
  for (int i = 0; i < 40; ++i) {
    beats.push_back(studio.heartbeat().status);
    std::this_thread::sleep_for(25ms);
  }
  done = true;
  watch.join();
  EXPECT_EQ(std::ranges::count(beats, 200), 40) << ::testing::PrintToString(beats);
  EXPECT_LE(most, static_cast<std::size_t>(kAcceptQueue) + 1) << "queued ahead of ours at most";
}

// Another user's 10,000 connections past the socket cap (at the default
// cap, a quarter of the descriptor limit, and at 256), each opened again the
// moment it is reset: silent, with a hello's headers cut short, or with a
// handshake's headers whole and its body never coming. The listener
// refuses them as fast as they come, within its budget, and the kernel's
// queue holds the rest rather than dropping whatever comes after a few
// hundred of them: every heartbeat of a paired place is answered. (That
// none of ours is dropped at its opening, however busy the machine, the
// burst at the cap below tells.)
class RunningBridgeUnderTenThousandReopeningConnections : public RunningBridge,
                                                          public ::testing::WithParamInterface<rlim_t> {};

TEST_P(RunningBridgeUnderTenThousandReopeningConnections, EveryHeartbeatIsAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user";
  if (GetParam() != 0) restart_with_descriptor_limit(GetParam());
  FakeStudioPlugin studio = paired();
  const std::string hello_head = "POST /v1/hello HTTP/1.1\r\n" + host();
  const std::string handshake_head = "POST /v1/handshake HTTP/1.1\r\n" + host() + "Content-Length: 100\r\n\r\n{";
  const HeldElsewhere held(port_, {{3400, handshake_head}, {3300, hello_head}, {3300, ""}}, 4);
  ASSERT_TRUE(held.running());
  std::this_thread::sleep_for(1500ms);
  std::vector<int> beats;
  for (int i = 0; i < 42; ++i) {
    beats.push_back(studio.heartbeat().status);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(std::ranges::count(beats, 200), 42) << ::testing::PrintToString(beats);
}

INSTANTIATE_TEST_SUITE_P(Caps, RunningBridgeUnderTenThousandReopeningConnections, ::testing::Values(0, 1024),
                         [](const auto& info) { return info.param == 0 ? std::string("Default") : std::string("Of256"); });

// A request whose body could change nothing is refused at its headers,
// before any of its body is read or any place or buffer is held for it, as
// the gate refuses it once whole: a body larger than any real one of its
// kind (a hello's, a handshake's, a heartbeat's), of no endpoint, or of a
// kind that needs the live session (or an AI window's token) its header does
// not name; the kinds that carry a place's tree keep their own bound and
// wait for theirs.
TEST_F(RunningBridge, ARequestWhoseBodyCouldChangeNothingIsRefusedAtItsHeaders) {
  FakeStudioPlugin studio = paired();
  const std::string sess = "X-Quorvane-Session: " + studio.session_id() + "\r\n";
  const std::string stale = "X-Quorvane-Session: " + std::string(64, 'a') + "\r\n";
  const std::string url = *bridge_mcp_url(*bridge_);
  const std::string mcp = url.substr(url.find("/mcp/"));
  struct Case {
    std::string label, path, headers;
    std::size_t length;
    int status;  // 0: it waits for its body
    std::string refusal;
  };
  const Case cases[] = {
      {"a hello of 200 kB", "/v1/hello", host(), 200000, 413, "payload too large"},
      {"a hello of 3 MB", "/v1/hello", host(), 3000000, 413, "payload too large"},
      {"a handshake past 16 KiB", "/v1/handshake", host(), 16385, 413, "payload too large"},
      {"the session's heartbeat past 16 KiB", "/v1/heartbeat", host() + sess, 16385, 413, "payload too large"},
      {"a browser's hello", "/v1/hello", host() + "Origin: http://evil.example\r\n", 200000, 403,
       "browser requests are not accepted"},
      {"a sync pull of 3 MB without a session", "/v1/sync/pull", host(), 3000000, 401, "invalid or expired session"},
      {"a command result of 3 MB without a session", "/v1/commands/result", host(), 3000000, 401,
       "invalid or expired session"},
      {"a script source naming another session", "/v1/script_source", host() + stale, 3000000, 401,
       "invalid or expired session"},
      {"a heartbeat of 100 bytes without a session", "/v1/heartbeat", host(), 100, 401, "invalid or expired session"},
      {"a long poll of 3 MB without a session", "/v1/commands/wait", host(), 3000000, 401,
       "invalid or expired session"},
      {"a command result without a session from a browser", "/v1/commands/result",
       host() + "Origin: http://evil.example\r\n", 3000000, 403, "browser requests are not accepted"},
      {"a command result without a session and a foreign host", "/v1/commands/result",
       "Host: evil.example\r\n", 3000000, 403, "invalid host"},
      {"an AI window's call of 3 MB with another token", "/mcp/" + std::string(64, '0'), host(), 3000000, 404,
       "unknown endpoint"},
      {"a body of 3 MB for no endpoint", "/v1/nothing", host(), 3000000, 404, "unknown endpoint"},
      {"a sync pull of 3 MB naming the session", "/v1/sync/pull", host() + sess, 3000000, 0, ""},
      {"a long poll naming the session", "/v1/commands/wait", host() + sess, 100, 0, ""},
      {"an AI window's call of 3 MB with its token", mcp, host(), 3000000, 0, ""},
      {"a hello of 16 KiB", "/v1/hello", host(), 16384, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::IdleConnection client(port_);
    ASSERT_TRUE(client.send("POST " + c.path + " HTTP/1.1\r\n" + c.headers +
                            "Content-Length: " + std::to_string(c.length) + "\r\n\r\n{"));
    if (c.status == 0) {
      EXPECT_FALSE(client.answered_within(300ms)) << "it waits for its body";
      continue;
    }
    const PluginReply r = client.read_answer(3s);
    EXPECT_EQ(r.status, c.status) << r.raw;
    EXPECT_EQ(r.body, (Json{{"error", c.refusal}}.dump()));
  }
}

// The bytes the kernel holds for the TCP connections to or from `port`:
// what each end has sent and its peer has not read (its rx_queue), and what
// it has still to send (its tx_queue), as the table tells them.
std::size_t queued_bytes(std::uint16_t port) {
  std::size_t total = 0;
  const std::string table = util::read_file("/proc/net/tcp").value_or("");
  const std::string at = fmt::format(":{:04X} ", port);
  for (std::size_t start = table.find('\n'); start != std::string::npos && start + 1 < table.size();) {
    const std::size_t end = table.find('\n', start + 1);
    const std::string row = table.substr(start + 1, end - start - 1);
    start = end;
    std::istringstream fields(row);
    std::string sl, local, remote, st, queues;
    if (!(fields >> sl >> local >> remote >> st >> queues) || queues.size() != 17 || st == "0A") continue;
    if ((local + " ").find(at) == std::string::npos && (remote + " ").find(at) == std::string::npos) continue;
    total += std::stoull(queues.substr(0, 8), nullptr, 16) + std::stoull(queues.substr(9), nullptr, 16);
  }
  return total;
}

// Another user's 200 connections, each sending the headers of a sync pull or
// a command result with no session header and then as much of a 3 MB body
// as the kernel takes: each is refused at its headers, so the kernel holds
// little of what they send (the machine's TCP memory is not theirs to fill).
TEST_F(RunningBridge, AnotherUsersBodiesOfKindsThatNeedASessionHoldLittleOfTheKernelsMemory) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user";
  FakeStudioPlugin studio = paired();
  constexpr std::size_t kConnections = 200, kBody = 3000000;
  const std::string heads[] = {
      "POST /v1/sync/pull HTTP/1.1\r\n" + host() + "Content-Length: " + std::to_string(kBody) + "\r\n\r\n",
      "POST /v1/commands/result HTTP/1.1\r\n" + host() + "Content-Length: " + std::to_string(kBody) + "\r\n\r\n"};
  const std::string body(kBody, ' ');
  std::vector<int> fds(kConnections, -1);
  std::vector<std::size_t> sent(kConnections, 0);
  const std::uint16_t port = port_;
  const test::Elsewhere sending(2, [&](std::size_t k, int stop) {
    for (std::size_t i = k; i < kConnections; i += 2) {
      fds[i] = test::Elsewhere::connect_to(port);
      if (fds[i] >= 0) (void)::send(fds[i], heads[i % 2].data(), heads[i % 2].size(), MSG_NOSIGNAL);
    }
    // As much of each body as the kernel takes, until it is all sent or refused.
    while (!test::Elsewhere::stopped(stop)) {
      for (std::size_t i = k; i < kConnections; i += 2) {
        if (fds[i] < 0 || sent[i] == kBody) continue;
        const ssize_t n = ::send(fds[i], body.data() + sent[i], kBody - sent[i], MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) sent[i] += static_cast<std::size_t>(n);
      }
      const timespec pause{0, 10'000'000};
      ::nanosleep(&pause, nullptr);
    }
  });
  ASSERT_TRUE(sending.running());
  std::this_thread::sleep_for(2s);
  EXPECT_LE(queued_bytes(port_), std::size_t{64} << 20);
  EXPECT_EQ(studio.heartbeat().status, 200);
}

// Pairing needs no secret, so its places go only to a hello or a handshake
// that arrived whole, with its headers or while it waited: hellos whose
// bodies never come, more than every place of anyone's and pairing's
// together, hold up none of them.
TEST_F(RunningBridge, PairingThatArrivesWholeIsAnsweredWhileHellosWhoseBodiesNeverComeHoldEveryPlace) {
  const std::string hello = request("POST", "/v1/hello", host(), std::string(100, ' '));
  std::vector<test::IdleConnection> holders;
  for (std::size_t i = 0; i < kMaxConnections + 2 * kPairingPlaces; ++i) {
    holders.emplace_back(port_);
    ASSERT_TRUE(holders.back().send(hello.substr(0, hello.size() - 99)));
  }
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(test::raw_exchange(port_, request("POST", "/v1/hello", host()), true, 3s).status, 200) << i;
    test::IdleConnection late(port_);
    ASSERT_TRUE(late.send(hello.substr(0, hello.size() - 100)));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(late.send(std::string(100, ' ')));
    EXPECT_EQ(late.read_answer(3s).status, 200) << "its body after its headers, " << i;
    expect_error(test::raw_exchange(port_, request("POST", "/v1/handshake", host(),
                                                   Json{{"protocolVersion", 1}, {"token", "0"}}.dump()),
                                    true, 3s),
                 401, "Unauthorized", "invalid pairing code", "handshake " + std::to_string(i));
  }
  const std::string pairing = Json{{"protocolVersion", 1}, {"token", code_}}.dump();
  EXPECT_EQ(test::raw_exchange(port_, plugin().request_text("/v1/handshake", pairing), true, 3s).status, 200);
}

// A request holds no place until its headers are in, and at most
// kMaxUnplaced do without one: past that the oldest goes unanswered, so slow
// senders cannot pile up.
TEST_F(RunningBridge, PastTheCapTheOldestUnfinishedRequestIsClosed) {
  const std::string hello = request("POST", "/v1/hello", host());
  std::vector<test::IdleConnection> slow;
  for (std::size_t i = 0; i < kMaxUnplaced; ++i) {
    slow.emplace_back(port_);
    ASSERT_TRUE(slow.back().send(hello.substr(0, 12)));
  }
  std::this_thread::sleep_for(300ms);
  test::IdleConnection newest(port_);
  ASSERT_TRUE(newest.send(hello.substr(0, 12)));
  EXPECT_TRUE(slow.front().reset_within(2s)) << "the oldest is closed, and reset: nothing of it is kept";
  EXPECT_FALSE(slow[1].dropped_within(200ms)) << "the next stays";
  ASSERT_TRUE(newest.send(hello.substr(12)));
  EXPECT_EQ(newest.read_answer(3s).status, 200);
  ASSERT_TRUE(slow.back().send(hello.substr(12)));
  EXPECT_EQ(slow.back().read_answer(3s).status, 200);
}

// Past the cap a request whose headers are still on their way is closed,
// never one that arrived whole and waits for a place, however old.
TEST_F(RunningBridge, PastTheCapASlowRequestIsClosedBeforeAWholeOne) {
  const std::string hello = request("POST", "/v1/hello", host(), std::string(100, ' '));
  std::vector<test::IdleConnection> holders;
  for (std::size_t i = 0; i < kMaxConnections; ++i) {
    holders.emplace_back(port_);
    ASSERT_TRUE(holders.back().send(hello.substr(0, hello.size() - 99)));
  }
  std::this_thread::sleep_for(300ms);
  // A heartbeat of no session: it waits among those without a place.
  test::IdleConnection waiting(port_);
  ASSERT_TRUE(waiting.send(request("POST", "/v1/heartbeat", host())));
  std::this_thread::sleep_for(100ms);
  std::vector<test::IdleConnection> slow;
  for (std::size_t i = 0; i < kMaxUnplaced; ++i) {
    slow.emplace_back(port_);
    ASSERT_TRUE(slow.back().send(hello.substr(0, 12)));
  }
  EXPECT_TRUE(slow.front().dropped_within(2s)) << "the oldest slow one is closed";
  EXPECT_FALSE(waiting.dropped_within(200ms)) << "the whole one stays";
  // One holder's body comes: its place goes to the waiting one.
  ASSERT_TRUE(holders.front().send(std::string(99, ' ')));
  EXPECT_EQ(holders.front().read_answer(3s).status, 200);
  expect_error(waiting.read_answer(3s), 401, "Unauthorized", "invalid or expired session", "the whole one");
}

// Past the cap, when every waiting request's headers are whole, the one that
// has held a place of anyone's longest while its body is still coming goes,
// never one of the live session's, and its place goes to the request that
// has waited longest, not to the newest.
TEST_F(RunningBridge, PastTheCapTheLongestHeldPlaceWhoseBodyIsStillComingGoesToTheOldestWaiting) {
  FakeStudioPlugin studio = paired();
  const auto head_and_a_byte = [](const std::string& sent) { return sent.substr(0, sent.find("\r\n\r\n") + 5); };
  const auto rest_of = [](const std::string& sent) { return sent.substr(sent.find("\r\n\r\n") + 5); };
  const std::string beat = studio.request_text("/v1/heartbeat", std::string(100, ' '));
  const std::string hello = request("POST", "/v1/hello", host(), std::string(100, ' '));
  const std::string asking = request("POST", "/v1/hello", host() + "Expect: 100-continue\r\n", std::string(100, ' '));
  // The session's heartbeat takes a place first, then hellos the others.
  std::vector<test::IdleConnection> holders;
  for (std::size_t i = 0; i < kMaxConnections; ++i) {
    holders.emplace_back(port_);
    ASSERT_TRUE(holders.back().send(head_and_a_byte(i == 0 ? beat : hello)));
    if (i < 2) std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(300ms);
  std::vector<test::IdleConnection> waiting;
  for (std::size_t i = 0; i < kMaxUnplaced; ++i) {
    waiting.emplace_back(port_);
    ASSERT_TRUE(waiting.back().send(head_and_a_byte(asking)));
  }
  std::this_thread::sleep_for(300ms);
  test::IdleConnection newest(port_);
  ASSERT_TRUE(newest.send(head_and_a_byte(asking)));
  EXPECT_TRUE(holders[1].dropped_within(2s)) << "the longest held place of neither goes";
  EXPECT_FALSE(holders[0].dropped_within(200ms)) << "the live session's stays";
  EXPECT_FALSE(holders[2].dropped_within(200ms)) << "the next stays";
  EXPECT_FALSE(waiting.front().dropped_within(200ms)) << "the oldest waiting stays";
  EXPECT_TRUE(waiting.front().answered_within(2s)) << "the oldest waiting, told to go on: it has the place";
  EXPECT_FALSE(newest.answered_within(300ms)) << "the newest still waits";
  ASSERT_TRUE(waiting.front().send(rest_of(asking)));
  EXPECT_TRUE(waiting.front().read_answer(2s).raw.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"));
  ASSERT_TRUE(holders[0].send(rest_of(beat)));
  EXPECT_EQ(holders[0].read_answer(2s).status, 200);
}

// Connections from 127.0.0.2 are another user's (uid 65533), as the kernel
// tells it, and the rest Quorvane's own user's; while `told_` is false the
// kernel tells no owner for 127.0.0.2. Those from 127.0.0.3 are another
// user's too, but their owner is never told: the tables are always still
// to be read for them.
class RunningBridgeOfTwoUsers : public RunningBridge {
 protected:
  static constexpr unsigned char kTheirs = 2;  // 127.0.0.2
  static constexpr unsigned char kUntold = 3;  // 127.0.0.3
  static constexpr unsigned char kLate = 4;    // 127.0.0.4: ours, still to be read until `late_told_`
  static constexpr unsigned char kLateTheirs = 5;  // 127.0.0.5: another user's, still to be read until `late_told_`
  void SetUp() override {
    owners_ = fake_;
    RunningBridge::SetUp();
  }
  // `count` hellos from 127.0.0.`from` read up to their headers and the
  // first byte of their bodies, the rest still to come (the one kind whose
  // body the bridge reads without a secret); with `told_to_go_on`, each asks
  // to be told to go on once it has its place.
  std::vector<test::IdleConnection> waiting_for_bodies(std::size_t count, unsigned char from = 1,
                                                       bool told_to_go_on = false) const {
    const std::string hello = request("POST", "/v1/hello", host() + (told_to_go_on ? kGoOn : ""), std::string(100, ' '));
    std::vector<test::IdleConnection> held;
    for (std::size_t i = 0; i < count; ++i) {
      held.emplace_back(port_, from);
      EXPECT_TRUE(held.back().send(hello.substr(0, hello.size() - 99)));
    }
    std::this_thread::sleep_for(300ms);
    return held;
  }
  static constexpr const char* kGoOn = "Expect: 100-continue\r\n";
  // Whether a request that asked to be told to go on is told within `limit`
  // (it then has its place); what it is told is read.
  static bool has_its_place(test::IdleConnection& waiting, std::chrono::milliseconds limit) {
    constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    if (!waiting.answered_within(limit)) return false;
    return waiting.read_bytes(kContinue.size(), limit) == kContinue;
  }
  std::atomic<bool> told_{true};
  std::atomic<bool> late_told_{false};
  std::atomic<std::uint16_t> untold_port_{0};  // a client end of 127.0.0.1 never told either
  std::shared_ptr<platform::ConnectionOwnersByEnd> fake_ = std::make_shared<platform::ConnectionOwnersByEnd>(
      [this](const platform::SocketEnd& client) -> std::optional<uid_t> {
        if (client.address[3] == kLateTheirs) return 65533;
        if (client.address[3] != kTheirs) return ::geteuid();
        return told_ ? std::optional<uid_t>(65533) : std::nullopt;
      },
      [this](const platform::SocketEnd& client) {
        return client.address[3] == kUntold || ((client.address[3] == kLate || client.address[3] == kLateTheirs) && !late_told_) ||
               (client.port != 0 && client.port == untold_port_);
      });
};

// Another user's requests hold at most a quarter of the places of anyone's,
// so ours take the rest whoever came first, and none of the kept ones: its
// hello waits where ours is answered from pairing's places.
TEST_F(RunningBridgeOfTwoUsers, AnotherUsersRequestsHoldAQuarterOfThePlacesOfAnyonesAndNoKeptOne) {
  auto theirs = waiting_for_bodies(kMaxConnections, kTheirs);
  auto ours = waiting_for_bodies(kMaxConnections - kOtherUserPlaces);
  auto one_more = waiting_for_bodies(1, 1, true);
  EXPECT_FALSE(has_its_place(one_more.front(), 300ms)) << "one more of ours than the others leave waits";
  ASSERT_TRUE(ours.front().send(std::string(99, ' ')));
  EXPECT_EQ(ours.front().read_answer(3s).status, 200) << "ours in a place";
  EXPECT_TRUE(has_its_place(one_more.front(), 3s)) << "ours, given the place back";
  ASSERT_TRUE(one_more.front().send(std::string(99, ' ')));
  EXPECT_EQ(one_more.front().read_answer(3s).status, 200);
  ASSERT_TRUE(theirs[kOtherUserPlaces].send(std::string(99, ' ')));
  EXPECT_FALSE(theirs[kOtherUserPlaces].answered_within(300ms)) << "theirs past the quarter waits";

  auto more = waiting_for_bodies(2);  // every place of anyone's held again
  const std::string hello = request("POST", "/v1/hello", host());
  test::IdleConnection their_hello(port_, kTheirs);
  ASSERT_TRUE(their_hello.send(hello));
  EXPECT_FALSE(their_hello.answered_within(500ms)) << "no pairing place for theirs";
  EXPECT_EQ(test::raw_exchange(port_, hello, true, 3s).status, 200) << "ours takes a pairing place";
  // One of theirs given back: the longest waiting of theirs takes its place.
  ASSERT_TRUE(theirs[0].send(std::string(99, ' ')));
  EXPECT_EQ(theirs[0].read_answer(3s).status, 200) << "theirs in a place";
  EXPECT_EQ(theirs[kOtherUserPlaces].read_answer(3s).status, 200) << "theirs, given the place back";
}

// A request whose owner is still to be read when it must be judged waits
// for it, and past a second takes what another user's may: of those whose
// bodies come later, a quarter of the places of anyone's hold them and the
// next waits; one whose body comes while its owner is still to be read has
// arrived whole, and takes a free place of anyone's.
TEST_F(RunningBridgeOfTwoUsers, ARequestWhoseOwnerIsStillToBeReadWaitsForItAndPastASecondCountsAsAnotherUsers) {
  auto theirs = waiting_for_bodies(kOtherUserPlaces, kUntold);
  auto last = waiting_for_bodies(1, kUntold);  // the last past the second
  std::this_thread::sleep_for(1200ms);
  test::IdleConnection whole(port_, kUntold);
  const std::string hello = request("POST", "/v1/hello", host());
  const std::size_t body_at = hello.find("\r\n\r\n") + 4;
  ASSERT_TRUE(whole.send(hello.substr(0, body_at)));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(whole.send(hello.substr(body_at)));
  EXPECT_EQ(whole.read_answer(3s).status, 200) << "its body in, untold yet";
  // Ours hold every other place of anyone's: whole, the last has none free to take.
  auto ours = waiting_for_bodies(kMaxConnections - kOtherUserPlaces);
  ASSERT_TRUE(last.front().send(std::string(99, ' ')));
  EXPECT_FALSE(last.front().answered_within(300ms)) << "past the quarter: taken for another user's";
  ASSERT_TRUE(theirs.front().send(std::string(99, ' ')));
  EXPECT_EQ(theirs.front().read_answer(3s).status, 200) << "theirs in a place";
  EXPECT_EQ(last.front().read_answer(3s).status, 200) << "theirs, given the place back";
}

// Until its owner is told, a request would count as ours and close another
// user's to make room: it waits for it outside the requests without a
// place (another user's, opened again the moment it is closed, would
// otherwise close one another without end).
TEST_F(RunningBridgeOfTwoUsers, ARequestWhoseOwnerIsStillToBeReadClosesNoneToMakeRoom) {
  auto holders = waiting_for_bodies(kMaxConnections);  // every place of anyone's
  auto theirs = waiting_for_bodies(kMaxUnplaced, kTheirs);
  auto untold = waiting_for_bodies(2, kUntold);
  EXPECT_FALSE(theirs.front().dropped_within(1500ms)) << "neither while untold nor once taken for another user's";
  EXPECT_FALSE(untold.front().dropped_within(10ms));
}

// Past the waiting limit another user's newest request is set aside, not
// closed: closed, it would be opened again at once, and each turn of that
// would cost an accept and a close. It holds its socket until its deadline
// and is answered then; one of ours past the limit still closes another
// user's oldest.
TEST_F(RunningBridgeOfTwoUsers, PastTheWaitingLimitAnotherUsersNewestRequestIsSetAsideUntilItsDeadline) {
  auto holders = waiting_for_bodies(kMaxConnections);  // every place of anyone's
  auto theirs = waiting_for_bodies(kMaxUnplaced, kTheirs);
  auto aside = waiting_for_bodies(1, kTheirs);
  EXPECT_FALSE(theirs.front().dropped_within(300ms)) << "none of theirs is closed for theirs";
  auto ours = waiting_for_bodies(1);
  EXPECT_TRUE(theirs.front().dropped_within(2s)) << "ours close theirs, the oldest first";
  EXPECT_FALSE(aside.front().dropped_within(10ms));
  ASSERT_TRUE(aside.front().send(std::string(99, ' ')));
  EXPECT_FALSE(aside.front().answered_within(300ms)) << "set aside, it waits for its deadline only";
  expect_error(aside.front().read_answer(6s), 408, "Request Timeout", "request timeout", "set aside");
}

// A request whose sender ends its side before its body is whole is
// answered at once with no place, whether it ended as it sent (then with
// no owner read) or while it waited for a place.
TEST_F(RunningBridgeOfTwoUsers, ARequestWhoseSenderEndsItsSideBeforeItIsWholeIsAnsweredAtOnce) {
  auto holders = waiting_for_bodies(kMaxConnections);  // every place of anyone's
  const std::string beat = request("POST", "/v1/hello", host(), std::string(100, ' '));
  for (const bool waited : {false, true}) {
    SCOPED_TRACE(waited ? "ended while it waited" : "ended as it sent");
    const std::size_t asked = fake_->asked();
    test::IdleConnection theirs(port_, kTheirs);
    ASSERT_TRUE(theirs.send(beat.substr(0, beat.size() - 99)));
    if (waited) {
      EXPECT_FALSE(theirs.answered_within(300ms));
    }
    ASSERT_TRUE(theirs.end_sending());
    expect_error(theirs.read_answer(2s), 400, "Bad Request", "incomplete body", "theirs");
    if (!waited) {
      EXPECT_EQ(fake_->asked(), asked) << "no owner read";
    }
  }
}

// Past the waiting limit another user's oldest request is closed, even one
// in a place while ours have held places longer, and its place goes to the
// longest waiting of ours; a connection the kernel does not find counts as
// another user's alike.
TEST_F(RunningBridgeOfTwoUsers, PastTheCapAnotherUsersOldestRequestGoesFirstAndOneTheKernelDoesNotFindIsAnotherUsers) {
  for (const bool told : {true, false}) {
    SCOPED_TRACE(told ? "told" : "not found");
    told_ = told;
    restart();
    auto ours = waiting_for_bodies(kMaxConnections - kOtherUserPlaces);
    auto theirs = waiting_for_bodies(kOtherUserPlaces, kTheirs);
    auto waiting = waiting_for_bodies(kMaxUnplaced - 1, 1, true);
    auto their_waiting = waiting_for_bodies(1, kTheirs);
    auto newest = waiting_for_bodies(1, 1, true);
    EXPECT_TRUE(theirs.front().dropped_within(2s));
    EXPECT_FALSE(ours.front().dropped_within(200ms));
    EXPECT_FALSE(their_waiting.front().dropped_within(200ms));
    EXPECT_TRUE(has_its_place(waiting.front(), 3s)) << "the longest waiting, given the place";
    ASSERT_TRUE(waiting.front().send(std::string(99, ' ')));
    EXPECT_EQ(waiting.front().read_answer(3s).status, 200);
    EXPECT_FALSE(has_its_place(newest.front(), 300ms)) << "the newest still waits";
  }
}

// A connection opened from 127.0.0.`from` to `port` without waiting for
// it: -1 when none could be made.
int connect_without_waiting(std::uint16_t port, unsigned char from) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + from);
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EINPROGRESS) return fd;
  }
  if (fd >= 0) ::close(fd);
  return -1;
}

// At the socket cap another user's 8,000 newcomers opened at once, from
// eight threads, wait in the kernel's queue as far as it takes them,
// rather than having whatever comes after the first few hundred dropped: a
// connection of ours opened amid them is not dropped at its opening (to be
// opened again by TCP a second later), and its heartbeat is answered.
TEST_F(RunningBridgeOfTwoUsers, AtTheSocketCapABurstOfAnotherUsersNewcomersDropsNoneOfOurs) {
  restart_with_small_cap();
  FakeStudioPlugin studio = paired();
  auto filling = waiting_for_bodies(kMaxConnections, kTheirs);  // the cap and more
  constexpr std::size_t kThreads = 8, kEach = 1000;
  std::vector<std::vector<int>> theirs(kThreads);
  std::atomic<std::size_t> opened{0};
  std::vector<std::thread> bursts;
  for (std::size_t t = 0; t < kThreads; ++t)
    bursts.emplace_back([&, t] {
      for (std::size_t i = 0; i < kEach; ++i) {
        if (const int fd = connect_without_waiting(port_, kTheirs); fd >= 0) theirs[t].push_back(fd);
        ++opened;
      }
    });
  while (opened < kThreads * kEach / 4) std::this_thread::yield();
  test::IdleConnection ours(port_);
  for (auto& burst : bursts) burst.join();
  ASSERT_TRUE(ours.send(studio.request_text("/v1/heartbeat")));
  EXPECT_EQ(ours.read_answer(10s).status, 200);
  EXPECT_EQ(ours.retransmitted(), 0u) << "dropped at its opening, opened again by TCP";
  for (const auto& fds : theirs)
    for (const int fd : fds) ::close(fd);
}

// A listener keeps at most a share of the descriptors open; at that cap
// the oldest silent connection is closed for a new one, another user's
// before any of ours.
TEST_F(RunningBridgeOfTwoUsers, AtTheSocketCapAnotherUsersSilentConnectionIsClosedBeforeOurs) {
  const std::size_t cap = restart_with_small_cap();

  // Ours are the oldest: each group is handed over once the kernel's
  // deferral of a silent connection ends.
  std::vector<test::IdleConnection> ours, theirs;
  for (std::size_t i = 0; i < cap / 2; ++i) ours.emplace_back(port_);
  std::this_thread::sleep_for(1200ms);
  for (std::size_t i = cap / 2; i < cap; ++i) theirs.emplace_back(port_, kTheirs);
  std::this_thread::sleep_for(1400ms);
  test::IdleConnection newest(port_);
  ASSERT_TRUE(newest.send("POST /v1/hello HTTP/1.1\r\n"));
  std::this_thread::sleep_for(300ms);
  const auto dropped = [](std::vector<test::IdleConnection>& held) {
    return std::ranges::count_if(held, [](test::IdleConnection& c) { return c.dropped_within(10ms); });
  };
  EXPECT_EQ(dropped(theirs), 1);
  EXPECT_EQ(dropped(ours), 0);
}

// At the socket cap another user's newcomer is held unread until its
// deadline, then reset unanswered (reset at once, a flood larger than the
// cap would open it again at once; one that has sent more than a head is
// reset at once), and one whose owner is still to be read
// is held, nothing of it read, past its second, until a reading tells it or
// room comes (then it is let in), rather than closing one of their older
// requests, so that such a flood finds nothing of its own closed to open
// again; ours still takes the place of one of theirs, the oldest, and is
// answered.
TEST_F(RunningBridgeOfTwoUsers, AtTheSocketCapAnotherUsersNewcomerWaitsUnreadAndOursTakesTheOldestOfTheirPlaces) {
  const std::size_t cap = restart_with_small_cap();
  const std::string hello = request("POST", "/v1/hello", host(), std::string(100, ' '));
  std::vector<test::IdleConnection> theirs;
  for (std::size_t i = 0; i < cap; ++i) {
    theirs.emplace_back(port_, i % 2 == 0 ? kTheirs : kUntold);
    ASSERT_TRUE(theirs.back().send(hello.substr(0, hello.size() - 99)));
    if (i == 0) std::this_thread::sleep_for(100ms);  // the oldest
  }
  std::this_thread::sleep_for(1500ms);  // the untold ones are taken for another user's too
  test::IdleConnection newcomer(port_, kTheirs);
  ASSERT_TRUE(newcomer.send(hello.substr(0, hello.size() - 99)));
  {
    // One that has sent more than a head would keep the kernel's memory for
    // it while held: refused at once.
    test::IdleConnection big(port_, kTheirs);
    ASSERT_TRUE(big.send(request("POST", "/v1/hello", host(), std::string(20000, ' '))));
    EXPECT_TRUE(big.reset_within(2s));
  }
  test::IdleConnection untold(port_, kUntold);
  ASSERT_TRUE(untold.send(hello.substr(0, hello.size() - 99)));
  EXPECT_FALSE(untold.reset_within(1500ms)) << "still to be read, held past its second";
  EXPECT_FALSE(newcomer.reset_within(10ms)) << "theirs, held unread with theirs";
  const auto dropped = [](std::vector<test::IdleConnection>& held) {
    return std::ranges::count_if(held, [](test::IdleConnection& c) { return c.dropped_within(10ms); });
  };
  EXPECT_EQ(dropped(theirs), 0) << "none of theirs is closed for theirs";
  const std::size_t body_at = hello.size() - 100;
  test::IdleConnection ours(port_);
  ASSERT_TRUE(ours.send(hello.substr(0, body_at)));
  EXPECT_TRUE(theirs.front().dropped_within(2s)) << "ours takes the place of their oldest";
  ASSERT_TRUE(ours.send(hello.substr(body_at)));
  EXPECT_EQ(ours.read_answer(3s).status, 200);
  EXPECT_EQ(dropped(theirs), 1);
  EXPECT_TRUE(newcomer.reset_within(kRequestDeadline + 1s)) << "theirs, reset unanswered at its deadline";
  // Theirs answered at their deadline, the held one is let in as room comes,
  // and answered at its own.
  EXPECT_EQ(untold.read_answer(kRequestDeadline + 2s).status, 408);
}

// What carries a secret waits for no owner: at a socket cap another
// user's requests fill, a heartbeat naming the live session and an AI
// window's tool list, from a connection whose owner is never told, are
// answered at once; whole hellos whose owner is never told are held, and
// answered as they are (never reset) when more come than may be held or at
// their deadline. A request that named the live session and is told another
// user's afterwards ends that session.
TEST_F(RunningBridgeOfTwoUsers, WhatNamesASecretIsServedWithoutWaitingForItsOwner) {
  const std::size_t cap = restart_with_small_cap();
  FakeStudioPlugin studio = paired();
  const std::string hello_head = "POST /v1/hello HTTP/1.1\r\n" + host() + "Content-Length: 100\r\n\r\n{";
  std::vector<test::IdleConnection> theirs;
  // The cap held by theirs, and two more (one taken for each of ours let in).
  const auto fill = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      theirs.emplace_back(port_, kTheirs);
      ASSERT_TRUE(theirs.back().send(hello_head));
    }
    std::this_thread::sleep_for(300ms);
  };
  fill(cap + 2);
  // Named by a long poll told another user's only afterwards, while it
  // waits, the session ends, and so does that poll, given no calls.
  test::IdleConnection late(port_, kLateTheirs);
  ASSERT_TRUE(late.send(studio.request_text("/v1/commands/wait")));
  EXPECT_FALSE(late.answered_within(300ms)) << "taken for the plugin's poll, it waits for calls";
  EXPECT_EQ(studio.heartbeat().status, 200);
  late_told_ = true;
  fake_->read_again();
  EXPECT_NE(late.read_answer(3s).status, 200);
  EXPECT_EQ(studio.heartbeat().status, 401) << "the session it named has ended";
  studio = paired();
  // One told so only once answered and closed tells nothing: its port may
  // be another's by then.
  late_told_ = false;
  fill(2);
  {
    test::IdleConnection closed(port_, kLateTheirs);
    ASSERT_TRUE(closed.send(studio.request_text("/v1/heartbeat")));
    EXPECT_EQ(closed.read_answer(3s).status, 200);
  }
  late_told_ = true;
  fake_->read_again();
  EXPECT_EQ(studio.heartbeat().status, 200) << "the session stays";

  const std::string url = *bridge_mcp_url(*bridge_);
  const std::string list = request("POST", url.substr(url.find("/mcp/")), host(),
                                   Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}.dump());
  for (const std::string& sent : {studio.request_text("/v1/heartbeat"), list}) {
    fill(2);
    test::IdleConnection untold(port_, kUntold);
    ASSERT_TRUE(untold.send(sent));
    EXPECT_EQ(untold.read_answer(3s).status, 200) << sent.substr(0, sent.find('\r'));
  }
  // One more whole hello than may be held: the first is answered as soon
  // as the last comes, the rest at their deadline.
  fill(2);
  std::vector<test::IdleConnection> hellos;
  for (std::size_t i = 0; i <= cap; ++i) {
    hellos.emplace_back(port_, kUntold);
    ASSERT_TRUE(hellos.back().send(request("POST", "/v1/hello", host())));
    if (i == 0) std::this_thread::sleep_for(100ms);  // the oldest
  }
  EXPECT_EQ(hellos.front().read_answer(3s).status, 200) << "answered, not reset, for the newest";
  for (std::size_t i = 1; i < hellos.size(); ++i)
    EXPECT_EQ(hellos[i].read_answer(kRequestDeadline + 3s).status, 200) << i;
}

// A request whose owner is still to be read counts as another user's for
// whatever closes or sets aside: past the places where such requests wait
// for their owner, they join those without a place as another user's
// would, and are set aside past the waiting limit, closing none of ours;
// ours closes the oldest of them. As those places fill, the tables are
// read as soon as their budget allows.
TEST_F(RunningBridgeOfTwoUsers, ARequestWhoseOwnerIsStillToBeReadCountsAsAnotherUsersForWhatClosesOrSetsAside) {
  auto holders = waiting_for_bodies(kMaxConnections);  // every place of anyone's
  auto judged = waiting_for_bodies(kMaxUnplaced, kUntold);
  EXPECT_EQ(fake_->hurried(), 0u);
  auto unplaced = waiting_for_bodies(kMaxUnplaced, kUntold);
  EXPECT_GE(fake_->hurried(), 1u) << "the tables are read at once";
  auto aside = waiting_for_bodies(1, kUntold);
  EXPECT_FALSE(holders.front().dropped_within(300ms)) << "none of ours is closed for one still to be read";
  EXPECT_FALSE(unplaced.front().dropped_within(10ms)) << "set aside, it closes none of theirs either";
  auto ours = waiting_for_bodies(1);
  EXPECT_TRUE(unplaced.front().dropped_within(2s)) << "ours closes the oldest of them";
  EXPECT_FALSE(judged.front().dropped_within(10ms));
  EXPECT_FALSE(aside.front().dropped_within(10ms));
}

// A request that waits for its place is woken when something it waits for
// happens, not by a retry: here, while its owner is still to be read, it
// asks for it once as it begins to wait and once after each reading of the
// tables; told ours by one, it takes its place at once.
TEST_F(RunningBridgeOfTwoUsers, ARequestWaitingForItsOwnerAsksAgainOnlyAfterAReading) {
  const std::string hello = request("POST", "/v1/hello", host(), std::string(100, ' '));
  const std::size_t asked = fake_->asked();
  test::IdleConnection late(port_, kLate);
  ASSERT_TRUE(late.send(hello.substr(0, hello.size() - 99)));
  EXPECT_FALSE(late.answered_within(400ms));
  EXPECT_LE(fake_->asked() - asked, 2u) << "no retry asks for it meanwhile";
  late_told_ = true;
  fake_->read_again();
  ASSERT_TRUE(late.send(std::string(99, ' ')));
  EXPECT_EQ(late.read_answer(3s).status, 200);
  EXPECT_LE(fake_->asked() - asked, 3u);
}

// Past a second without its owner a request waits as another user's
// would, but it is not taken for theirs: a reading that tells it ours,
// however late a table another user swelled makes it, gives it what ours
// take. Here every place of anyone's is held, so only ours may have a
// pairing place.
TEST_F(RunningBridgeOfTwoUsers, ARequestOfOursToldPastASecondTakesWhatOursTake) {
  auto theirs = waiting_for_bodies(kOtherUserPlaces, kTheirs);
  auto ours = waiting_for_bodies(kMaxConnections - kOtherUserPlaces);
  const std::string hello = request("POST", "/v1/hello", host(), std::string(100, ' '));
  test::IdleConnection late(port_, kLate);
  ASSERT_TRUE(late.send(hello.substr(0, hello.size() - 99)));
  std::this_thread::sleep_for(1200ms);
  ASSERT_TRUE(late.send(std::string(99, ' ')));
  EXPECT_FALSE(late.answered_within(300ms)) << "untold, it has no pairing place";
  late_told_ = true;
  fake_->read_again();
  EXPECT_EQ(late.read_answer(3s).status, 200) << "told ours, it takes one";
}

// Bytes queued for the server's end of the connection from `client`'s
// port to `server`, as the kernel's table tells them.
std::size_t queued_at_server(std::uint16_t server, std::uint16_t client) {
  const std::string table = util::read_file("/proc/net/tcp").value_or("");
  const std::string local = fmt::format(":{:04X} ", server), remote = fmt::format(":{:04X} ", client);
  for (std::size_t at = 0, end; (end = table.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = table.substr(at, end - at);
    const auto local_at = line.find(local);
    if (local_at == std::string::npos || line.find(remote, local_at + local.size()) == std::string::npos) continue;
    // "tx_queue:rx_queue" follows the state.
    const auto queues = line.find(':', line.find(' ', line.find(remote) + remote.size()) + 1);
    return std::stoul(line.substr(queues + 1, 8), nullptr, 16);
  }
  return 0;
}

// A request waiting for its place whose large body comes at once but for
// its last bytes, which trickle, holds little of the kernel's memory (what
// a waiting request may queue), and, its socket ready while its body is
// still short, stops reading until a place is handed to it: here its owner,
// still to be read, is asked for as it begins to wait, as its socket is
// first ready, and once past its second (where a slow machine stretches
// the trickle), not again for each of the 50 bytes that trickle. Handed a
// place, it reads its body and is answered.
TEST_F(RunningBridgeOfTwoUsers, AWaitingRequestWhoseBodyTricklesHoldsLittleAndStopsReadingUntilItsPlace) {
  auto holders = waiting_for_bodies(kMaxConnections);  // every place of anyone's
  // An AI window's tool list of 3 MB (the rest of its body white space).
  std::string body = Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}.dump();
  body.resize(3000000, ' ');
  const std::string url = *bridge_mcp_url(*bridge_);
  const std::string head = "POST " + url.substr(url.find("/mcp/")) + " HTTP/1.1\r\n" + host() +
                           "Content-Length: 3000000\r\n\r\n";
  const std::size_t asked = fake_->asked();
  test::IdleConnection pull(port_, kLate);
  ASSERT_TRUE(pull.send(head));
  std::size_t sent = 0;
  for (const auto until = std::chrono::steady_clock::now() + 300ms; std::chrono::steady_clock::now() < until;) {
    sent += pull.send_at_once(std::string_view(body).substr(sent, body.size() - 1000 - sent));
    std::this_thread::sleep_for(1ms);
  }
  for (int i = 0; i < 50 && sent < body.size(); ++i) {
    sent += pull.send_at_once(std::string_view(body).substr(sent, 1));
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LE(queued_at_server(port_, pull.local_port()), 256u * 1024) << "of " << sent << " bytes sent";
  EXPECT_LE(fake_->asked() - asked, 4u) << "the wait was not begun again for each byte";
  late_told_ = true;
  fake_->read_again();
  ASSERT_TRUE(pull.send(std::string_view(body).substr(sent)));
  const PluginReply listed = pull.read_answer(3s);
  ASSERT_EQ(listed.status, 200) << "told ours, it takes its place";
  EXPECT_EQ(listed.json()["result"]["tools"].size(), mcp::McpTools().size());
}

// A pairing's Studio processes are found from the socket the owners tell
// for the connection it was paired on, on a thread of their own, before
// the pairing is answered, while its client surely holds the connection
// (one that reads its answer and closes would leave no socket to find): a
// lookup slowed by a large table stops no other request meanwhile, and the
// reading it needs is hurried. A pairing whose body came after its headers
// waits for its lookup alike.
// Wrong pairing codes count for their sender: ten of the user's replace
// the code, whether read whole at the accept or with their body late;
// another user's, or those of one no reading tells, never do (nor count as
// Studio's refusals) and are answered only after a pause; one told ours
// late counts once told.
TEST_F(RunningBridgeOfTwoUsers, WrongPairingCodesCountForTheirSender) {
  struct Case {
    const char* what;
    unsigned char from;
    bool late_body;
    bool replaced;
  };
  const Case cases[] = {
      {"ours", 1, false, true},           {"ours, its body late", 1, true, true},
      {"theirs", kTheirs, false, false},  {"theirs, its body late", kTheirs, true, false},
      {"never told", kUntold, false, false}, {"told ours late", kLate, false, true},
  };
  const std::string wrong = request("POST", "/v1/handshake", host() + "User-Agent: RobloxStudio/WinInet\r\n",
                                    R"({"protocolVersion":1,"token":"wrong"})");
  const std::size_t body_at = wrong.find("\r\n\r\n") + 4;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    late_told_ = false;
    restart();
    std::vector<test::IdleConnection> sent;
    for (int i = 0; i < 10; ++i) {
      sent.emplace_back(port_, c.from);
      ASSERT_TRUE(sent.back().send(c.late_body ? wrong.substr(0, body_at) : wrong));
    }
    if (c.late_body) {
      std::this_thread::sleep_for(100ms);
      for (auto& each : sent) ASSERT_TRUE(each.send(wrong.substr(body_at)));
    }
    if (!c.replaced) {
      EXPECT_FALSE(sent.back().answered_within(300ms)) << "held back";
    }
    if (c.from == kLate) {
      EXPECT_FALSE(sent.back().answered_within(300ms)) << "its owner still to be read";
      late_told_ = true;
      fake_->read_again();
    }
    for (auto& each : sent) EXPECT_EQ(each.read_answer(kRequestDeadline + 3s).status, 401);
    EXPECT_EQ(bridge_->status().pairing_token != code_, c.replaced);
    EXPECT_EQ(bridge_->status().code_refusals, c.replaced ? 10u : 0u) << "Studio's refusals on the page";
  }
}

TEST_F(RunningBridgeOfTwoUsers, APairingsStudioProcessesAreFoundByItsSocketOffTheBridgesThreadBeforeItIsAnswered) {
  struct Lookup {
    std::mutex mutex;
    std::condition_variable cv;
    bool go = false;
    std::vector<platform::SocketEnd> asked;
  };
  const std::string pairing = Json{{"protocolVersion", 1}, {"token", code_}}.dump();
  for (const bool late_body : {false, true}) {
    SCOPED_TRACE(late_body ? "its body after its headers" : "whole");
    const auto lookup = std::make_shared<Lookup>();
    fake_->tell_sockets([lookup](const platform::SocketEnd& client) -> std::optional<std::uint64_t> {
      std::unique_lock lock(lookup->mutex);
      lookup->asked.push_back(client);
      lookup->cv.notify_all();
      lookup->cv.wait(lock, [&] { return lookup->go; });
      return std::nullopt;
    });
    const std::size_t hurried = fake_->hurried();
    auto paired = std::async(std::launch::async, [&] {
      const std::string sent = plugin().request_text("/v1/handshake", pairing);
      return late_body ? sent_late(sent, 200ms) : test::raw_exchange(port_, sent, true, 10s);
    });
    {
      std::unique_lock lock(lookup->mutex);
      EXPECT_TRUE(lookup->cv.wait_for(lock, 10s, [&] { return !lookup->asked.empty(); }));
    }
    EXPECT_EQ(paired.wait_for(300ms), std::future_status::timeout) << "not answered before its lookup";
    EXPECT_EQ(test::raw_exchange(port_, request("POST", "/v1/hello", host())).status, 200) << "while it waits";
    {
      std::lock_guard lock(lookup->mutex);
      ASSERT_EQ(lookup->asked.size(), 1u);
      EXPECT_EQ(lookup->asked[0].address, (std::array<unsigned char, 16>{127, 0, 0, 1}));
      EXPECT_NE(lookup->asked[0].port, 0);
      lookup->go = true;
    }
    lookup->cv.notify_all();
    EXPECT_EQ(paired.get().status, 200);
    EXPECT_GT(fake_->hurried(), hurried) << "the reading it needs is hurried";
    EXPECT_TRUE(bridge_->studio_processes().empty());
  }
}

// An AI tool's caller is found by the socket the owners tell for its
// connection, the reading hurried: this process where it holds that socket,
// none where no socket is found, and no answer at all, rather than none,
// while no reading could tell it yet.
TEST_F(RunningBridgeOfTwoUsers, AToolCallersProcessesAreNotAnsweredBeforeTheOwnersCanTell) {
  test::IdleConnection ours(port_), untold(port_);
  ASSERT_TRUE(ours.connected() && untold.connected());
  untold_port_ = untold.local_port();
  struct stat held{};
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::fstat(probe, &held), 0);
  fake_->tell_sockets([&, port = ours.local_port()](const platform::SocketEnd& client) -> std::optional<std::uint64_t> {
    if (client.port == port) return held.st_ino;
    return std::nullopt;
  });
  const std::size_t hurried = fake_->hurried();
  EXPECT_EQ(bridge_->client_processes(ours.local_port()), std::optional(std::vector<int>{::getpid()}));
  EXPECT_GT(fake_->hurried(), hurried);
  EXPECT_EQ(bridge_->client_processes(ours.local_port() + 1), std::optional(std::vector<int>{})) << "not found";
  EXPECT_EQ(bridge_->client_processes(untold.local_port()), std::nullopt) << "not yet told";
  ::close(probe);
}

// The owner is asked of the kernel once per connection, and never for a
// request that arrived whole and found a place at once (the plugin's, as
// a rule): only for one that waits, or holds its place while its body comes.
TEST_F(RunningBridgeOfTwoUsers, TheOwnerIsReadOnceAndOnlyForARequestThatWaitsOrWhoseBodyComesLater) {
  FakeStudioPlugin studio = paired();
  EXPECT_EQ(studio.heartbeat().status, 200);
  const std::string url = *bridge_mcp_url(*bridge_);
  const Json rpc{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}};
  EXPECT_EQ(test::raw_exchange(port_, request("POST", url.substr(url.find("/mcp/")), host(), rpc.dump())).status, 200);
  EXPECT_EQ(fake_->asked(), 0u);

  const std::string hello = request("POST", "/v1/hello", host());
  const std::size_t body_at = hello.find("\r\n\r\n") + 4;
  test::IdleConnection slow(port_);
  ASSERT_TRUE(slow.send(hello.substr(0, 12)));  // waits for its headers among those without a place
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(slow.send(hello.substr(12, body_at - 12)));  // then holds a place while its body comes
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(slow.send(hello.substr(body_at)));
  EXPECT_EQ(slow.read_answer(3s).status, 200);
  EXPECT_EQ(fake_->asked(), 1u);
}

// A client that asks to be told to go on before it sends its body (curl,
// for a large one) is told once its request has its place, and not before.
TEST_F(RunningBridge, ARequestThatExpectsToBeToldToGoOnIsToldOnceItHasItsPlace) {
  const std::string hello = request("POST", "/v1/hello", host(), std::string(100, ' '));
  std::vector<test::IdleConnection> holders;
  for (std::size_t i = 0; i < kMaxConnections; ++i) {
    holders.emplace_back(port_);
    ASSERT_TRUE(holders.back().send(hello.substr(0, hello.size() - 99)));
  }
  std::this_thread::sleep_for(300ms);
  const std::string asking = request("POST", "/v1/hello", host() + "Expect: 100-Continue\r\n");
  const std::size_t body_at = asking.find("\r\n\r\n") + 4;
  test::IdleConnection client(port_);
  ASSERT_TRUE(client.send(asking.substr(0, body_at)));
  EXPECT_FALSE(client.answered_within(300ms)) << "not before it has its place";
  ASSERT_TRUE(holders.front().send(std::string(99, ' ')));
  EXPECT_EQ(holders.front().read_answer(3s).status, 200);
  EXPECT_TRUE(client.answered_within(3s)) << "told once it has the place given back";
  ASSERT_TRUE(client.send(asking.substr(body_at)));
  const PluginReply told = client.read_answer(3s);
  EXPECT_TRUE(told.raw.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n")) << told.raw;

  // Without the header nothing comes before the body; with its body sent
  // with its headers, nothing is left to go on with.
  const std::string plain = request("POST", "/v1/hello", host());
  test::IdleConnection without(port_);
  ASSERT_TRUE(without.send(plain.substr(0, plain.find("\r\n\r\n") + 4)));
  EXPECT_FALSE(without.answered_within(200ms));
  ASSERT_TRUE(without.send("{}"));
  EXPECT_TRUE(without.read_answer(3s).raw.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(test::raw_exchange(port_, asking, true, 3s).raw.starts_with("HTTP/1.1 200 OK\r\n"));
}

// curl itself, which waits a second for the word to go on before it sends
// its body (here up to 30 s, which the bridge's deadline would cut short).
TEST_F(RunningBridge, CurlPostingAHelloThatExpectsToBeToldToGoOnIsAnswered) {
  if (test::run_command("curl --version").find("curl ") != 0) GTEST_SKIP() << "curl is not installed";
  const std::string out = test::run_command(
      "curl -sS --expect100-timeout 30 -m 20 -H 'Expect: 100-continue' -H 'Content-Type: application/json' "
      "--data-binary '{}' -w '\\n%{http_code} %{time_total}' http://127.0.0.1:" +
      std::to_string(port_) + "/v1/hello");
  EXPECT_TRUE(out.starts_with(R"({"app":"Quorvane","autoConnect":true,"projectName":"Obby","protocolVersion":1})"
                              "\n200 "))
      << out;
}

// The close after an answer: at once when the request was all there was,
// after a drain when more bytes follow it, and the answer arrives whole and
// the connection ends either way (a reset under the answer would cut it).
TEST_F(RunningBridge, AnswersWholeWhateverFollowsTheRequest) {
  const std::string hello = request("POST", "/v1/hello", host());
  const std::string expected = R"({"app":"Quorvane","autoConnect":true,"projectName":"Obby","protocolVersion":1})";
  struct Case {
    std::string label, after;
    bool close_after;
  };
  const Case cases[] = {
      {"nothing, sending side closed", "", true},
      {"nothing, sending side open", "", false},
      {"a stray line", "\r\n", false},
      {"64 KiB more", std::string(64 * 1024, 'x'), true},
      {"64 KiB more, sending side open", std::string(64 * 1024, 'x'), false},
  };
  for (const auto& c : cases) {
    const auto t0 = std::chrono::steady_clock::now();
    const PluginReply r = test::raw_exchange(port_, hello + c.after, c.close_after, 5s);
    EXPECT_EQ(r.status, 200) << c.label;
    EXPECT_EQ(r.body, expected) << c.label;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << c.label;
  }
}

TEST_F(RunningBridge, HelloAndPairingWithTheCode) {
  FakeStudioPlugin p = plugin();
  const PluginReply hello = test::raw_exchange(port_, request("POST", "/v1/hello", host(), "not json"));
  EXPECT_EQ(hello.body, R"({"app":"Quorvane","autoConnect":true,"projectName":"Obby","protocolVersion":1})");

  expect_error(p.post("/v1/handshake", "{}"), 400, "Bad Request", "invalid handshake body", "empty");
  expect_error(p.post("/v1/handshake", R"({"protocolVersion":1,"protocolVersion":1})"), 400, "Bad Request",
               "invalid handshake body", "repeated");
  expect_error(p.post("/v1/handshake", R"({"protocolVersion":2})"), 400, "Bad Request",
               "unsupported protocol version; update the Quorvane plugin", "v2");
  expect_error(p.handshake(code_ + "0"), 401, "Unauthorized", "invalid pairing code", "long");
  std::string upper = code_;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  expect_error(p.handshake(upper), 401, "Unauthorized", "invalid pairing code", "upper");
  expect_error(p.post("/v1/handshake", Json{{"protocolVersion", 1}, {"token", code_}, {"projectId", "other"}}.dump()),
               404, "Not Found", "unknown project: open it in Quorvane first", "project");

  const PluginReply ok = p.handshake(" \n" + code_ + "\t\r\n ");
  ASSERT_EQ(ok.status, 200) << ok.raw;
  const Json reply = ok.json();
  EXPECT_EQ(reply["heartbeatIntervalSecs"], 2);
  EXPECT_EQ(reply["projectId"], "p1");
  EXPECT_EQ(reply["projectName"], "Obby");
  EXPECT_EQ(reply["protocolVersion"], 1);
  const std::string id = reply["sessionId"];
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');

  const BridgeStatus s = bridge_->status();
  EXPECT_EQ(s.state, BridgeConnectionState::connected);
  ASSERT_TRUE(s.studio);
  EXPECT_EQ(s.studio->place_name, "");
  EXPECT_EQ(s.studio->place_id, 0);
  ASSERT_TRUE(s.connected_since);
  // Neither the code nor the session id shows in any refusal.
  for (const auto& r : {p.handshake("wrong"), test::raw_exchange(port_, request("POST", "/v1/heartbeat", host()))}) {
    EXPECT_EQ(r.body.find(code_), std::string::npos);
    EXPECT_EQ(r.body.find(id), std::string::npos);
  }
}

TEST_F(RunningBridge, TenWrongCodesReplaceTheCode) {
  FakeStudioPlugin p = plugin();
  for (int i = 0; i < 9; ++i) EXPECT_EQ(p.handshake("wrong").status, 401);
  EXPECT_EQ(p.handshake(code_).status, 200);  // nine, then right: the count starts again
  for (int i = 0; i < 9; ++i) EXPECT_EQ(p.handshake("").status, 401);
  EXPECT_EQ(bridge_->status().pairing_token, code_);
  expect_error(p.handshake("   "), 401, "Unauthorized", "invalid pairing code", "tenth");
  const auto fresh = bridge_->status().pairing_token;
  ASSERT_TRUE(fresh);
  EXPECT_NE(*fresh, code_);
  EXPECT_EQ(p.handshake(code_).status, 401);
  EXPECT_EQ(p.handshake(*fresh).status, 200);
}

// Another user's processes sending wrong pairing codes as fast as they
// can, with Studio's user agent: the code the page shows stays the code,
// so each of the user's pairings by it succeeds, and the page counts none
// of theirs as Studio's refusals.
TEST_F(RunningBridge, AnotherUsersWrongCodesNeverReplaceTheCodeThePageShows) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can connect as another user";
  const std::string wrong = request("POST", "/v1/handshake", host() + "User-Agent: RobloxStudio/WinInet\r\n",
                                    R"({"protocolVersion":1,"token":"wrong"})");
  test::Elsewhere senders(4, [&](std::size_t, int stop) {
    char answer[512];
    while (!test::Elsewhere::stopped(stop)) {
      const int fd = test::Elsewhere::connect_to(port_);
      if (fd < 0) continue;
      (void)::send(fd, wrong.data(), wrong.size(), MSG_NOSIGNAL);
      while (::recv(fd, answer, sizeof answer, 0) > 0) {
      }
      ::close(fd);
    }
  });
  ASSERT_TRUE(senders.running());
  std::this_thread::sleep_for(300ms);
  std::vector<int> pairings;
  for (int i = 0; i < 8; ++i) {
    const std::string shown = bridge_->status().pairing_token.value_or("");
    pairings.push_back(plugin().handshake(shown).status);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(std::ranges::count(pairings, 200), 8) << ::testing::PrintToString(pairings);
  EXPECT_EQ(bridge_->status().code_refusals, 0u);
}

TEST_F(RunningBridge, AutomaticPairingNeedsStudioAndWaitsForASilentSession) {
  install_key();
  FakeStudioPlugin browser = plugin();
  browser.user_agent = "Mozilla/5.0";
  expect_error(browser.pair_automatically(), 403, "Forbidden",
               "automatic pairing is not available; use the pairing code", "browser");
  FakeStudioPlugin with_code = plugin();
  expect_error(with_code.post("/v1/handshake", Json{{"protocolVersion", 1}, {"auto", true}, {"token", code_}}.dump()),
               403, "Forbidden", "automatic pairing is not available; use the pairing code", "token");

  FakeStudioPlugin first = plugin();
  ASSERT_EQ(first.pair_automatically().status, 200);
  FakeStudioPlugin second = plugin();
  clock_.advance(3s);
  expect_error(second.pair_automatically(), 409, "Conflict",
               "another Roblox Studio window is already connected to Quorvane", "3 s");
  clock_.advance(2999ms);  // 5.999 s: still 5 whole seconds
  EXPECT_EQ(second.pair_automatically().status, 409);
  clock_.advance(1ms);
  ASSERT_EQ(second.pair_automatically().status, 200);
  expect_error(first.heartbeat(), 401, "Unauthorized", "invalid or expired session", "replaced");
  // A manual pairing replaces a live session at once.
  FakeStudioPlugin third = paired();
  EXPECT_EQ(second.heartbeat().status, 401);
  EXPECT_EQ(third.heartbeat().status, 200);
}

// A Roblox user agent is anyone's to send: an automatic pairing proves,
// under the install key, that it is the plugin this desktop installed.
TEST_F(RunningBridge, AutomaticPairingNeedsTheInstalledPluginsProof) {
  const auto ask = [&](const Json& extra) {
    Json body{{"protocolVersion", 1}, {"auto", true}};
    if (extra.is_object()) body.update(extra);
    return FakeStudioPlugin(port_).post("/v1/handshake", body.dump());
  };
  const std::string refusal = "automatic pairing is not available; use the pairing code";
  // No key on this desktop: nothing to check a proof with.
  expect_error(ask(Json::object()), 403, "Forbidden", refusal, "no key");
  const std::string key = install_key();

  const PluginReply asked = ask(Json::object());
  EXPECT_EQ(asked.status, 403);
  EXPECT_EQ(asked.json().at("error"), refusal);
  const std::string challenge = asked.json().at("challenge");
  EXPECT_EQ(challenge.size(), 64u);
  EXPECT_NE(ask(Json::object()).json().at("challenge"), challenge) << "each ask gets a fresh challenge";
  EXPECT_FALSE(bridge_->status().studio) << "no session without the proof";

  const std::string other = ask(Json::object()).json().at("challenge");
  struct Case {
    const char* what;
    Json body;
  };
  const Case wrong[] = {
      {"another key", {{"challenge", challenge}, {"proof", pairing_proof(std::string(64, 'c'), challenge)}}},
      {"the challenge used up by that wrong proof", {{"challenge", challenge}, {"proof", pairing_proof(key, challenge)}}},
      {"a challenge never given", {{"challenge", std::string(64, 'a')}, {"proof", pairing_proof(key, std::string(64, 'a'))}}},
      {"a proof for another challenge", {{"challenge", other}, {"proof", pairing_proof(key, challenge)}}},
      {"the bare challenge", {{"challenge", other}, {"proof", util::hmac_sha256_hex(key, other)}}},
  };
  for (const auto& c : wrong) expect_error(ask(c.body), 403, "Forbidden", refusal, c.what);
  EXPECT_FALSE(bridge_->status().studio);

  const std::string fresh = ask(Json::object()).json().at("challenge");
  const Json right{{"challenge", fresh}, {"proof", pairing_proof(key, fresh)}};
  const PluginReply paired = ask(right);
  ASSERT_EQ(paired.status, 200) << paired.raw;
  EXPECT_EQ(bridge_->status().state, BridgeConnectionState::connected);
  clock_.advance(7s);  // past the 5 s a live session is kept from automatic pairing
  expect_error(ask(right), 403, "Forbidden", refusal, "the same proof replayed");
  EXPECT_EQ(bridge_->status().pairing_token, code_) << "wrong proofs are not wrong codes";

  // Old challenges are not kept for ever: 30 s, and 16 at most.
  const std::string stale = ask(Json::object()).json().at("challenge");
  clock_.advance(31s);
  expect_error(ask({{"challenge", stale}, {"proof", pairing_proof(key, stale)}}), 403, "Forbidden", refusal, "stale");
  const std::string first = ask(Json::object()).json().at("challenge");
  for (int i = 0; i < 16; ++i) (void)ask(Json::object());
  expect_error(ask({{"challenge", first}, {"proof", pairing_proof(key, first)}}), 403, "Forbidden", refusal,
               "pushed out");
}

TEST_F(RunningBridge, AutomaticPairingIsRefusedWhileAutoConnectIsOff) {
  install_key();
  (void)bridge_->start("p1", "Obby", base_, false);
  EXPECT_EQ(bridge_->status().pairing_token, code_);  // same project: only the flag changes
  EXPECT_EQ(plugin().pair_automatically().status, 403);
  EXPECT_EQ(plugin().handshake(code_).status, 200);
}

// Each beat names the project the place is linked to, for the plugin's
// widget: by the desktop's lookup (asked outside the bridge's lock, with a
// place just stamped taken as stamped), else by the place's stamp, where
// only the served project has a name.
TEST_F(RunningBridge, HeartbeatsNameTheProjectThePlaceIsLinkedTo) {
  FakeStudioPlugin p = paired();
  const auto place_said = [&](const nlohmann::json& info) {
    EXPECT_EQ(p.project_info(info).status, 200);
    const nlohmann::json beat = p.heartbeat().json();
    EXPECT_EQ(beat["projectId"], "p1");
    return beat["placeProject"];
  };
  const nlohmann::json none;
  EXPECT_EQ(place_said({{"placeName", "P"}}), none);
  EXPECT_EQ(place_said({{"projectMarker", "p1"}}), (nlohmann::json{{"id", "p1"}, {"name", "Obby"}}));
  EXPECT_EQ(place_said({{"projectMarker", "p2"}}), (nlohmann::json{{"id", "p2"}, {"name", ""}}));

  std::vector<std::string> asked;
  bridge_->set_place_project_lookup([&](const StudioInfo& place) -> std::optional<PlaceProject> {
    // Called without the bridge's lock, which this takes.
    (void)bridge_->status();
    asked.push_back(place.project_marker);
    if (place.project_marker == "p1") return PlaceProject{"p1", "Obby, as stored"};
    if (place.project_marker == "p2" || place.place_id == 77) return PlaceProject{"p2", "Lava\x1b[31m Run\u200B"};
    return std::nullopt;
  });
  EXPECT_EQ(place_said({{"projectMarker", "p2"}}), (nlohmann::json{{"id", "p2"}, {"name", "Lava[31m Run"}}));
  EXPECT_EQ(place_said({{"placeId", 77}}), (nlohmann::json{{"id", "p2"}, {"name", "Lava[31m Run"}}));
  EXPECT_EQ(place_said({{"placeId", 5}}), none);
  // The served project by the name the plugin is sent for it.
  EXPECT_EQ(place_said({{"projectMarker", "p1"}}), (nlohmann::json{{"id", "p1"}, {"name", "Obby"}}));
  ASSERT_TRUE(bridge_->request_project_stamp("p1"));
  EXPECT_EQ(place_said({{"placeId", 5}}), (nlohmann::json{{"id", "p1"}, {"name", "Obby"}}));
  EXPECT_EQ(asked, (std::vector<std::string>{"p2", "", "", "p1", "p1"}));
}

TEST_F(RunningBridge, HeartbeatsCarryEveryKeyAndKeepTheSessionAlive) {
  FakeStudioPlugin p = paired();
  const PluginReply beat = p.heartbeat();
  ASSERT_EQ(beat.status, 200);
  EXPECT_EQ(beat.body,
            R"({"applyRequest":null,"captureLogs":false,"guiRequestId":null,"hierarchyRequestId":null,"ok":true,)"
            R"("placeProject":null,"pluginCore":{"version":"0.22.8"},"projectId":"p1","projectName":"Obby",)"
            R"("selectRequest":null,"sourceRequestId":null,"stampProject":null,)"
            R"("syncVersion":null,"uiApplyRequest":null,"uiPreviewClear":[],"uiPreviewRequest":null})");
  EXPECT_EQ(beat.json().size(), 16u);
  EXPECT_EQ(p.post("/v1/heartbeat", "x").status, 200);
  EXPECT_EQ(p.heartbeat({{"mode", "play"}, {"pluginVersion", std::string("0.6\x01.9") + std::string(30, '9')}})
                .status,
            200);
  EXPECT_FALSE(bridge_->status().plugin_compatible);
  EXPECT_EQ(bridge_->status().studio->plugin_version, "0.6.9" + std::string(15, '9'));

  // Every accepted request refreshes the session; twenty silent seconds are
  // still a session, a moment more is not.
  clock_.advance(20s);
  EXPECT_EQ(bridge_->status().state, BridgeConnectionState::connected);
  clock_.advance(1ms);
  EXPECT_EQ(bridge_->status().state, BridgeConnectionState::connecting);
  EXPECT_EQ(p.heartbeat().status, 401);
}

TEST_F(RunningBridge, ASilentSessionIsGoneForThePluginsRequestsToo) {
  FakeStudioPlugin p = paired();
  clock_.advance(20001ms);
  // Not the status: the gate itself drops it.
  expect_error(p.heartbeat(), 401, "Unauthorized", "invalid or expired session", "expired");
  EXPECT_EQ(bridge_->status().state, BridgeConnectionState::connecting);
}

// What a hello asked lasts while its plugin keeps saying it: a Studio that
// quit before the user answered asks nothing 20 s later, as a silent session
// is gone; a refused code is that plugin still there.
TEST_F(RunningBridge, AnAskEndsWhenItsPluginFallsSilent) {
  const auto asks = [&] { return bridge_->status().studio_asks; };
  FakeStudioPlugin p = plugin();
  ASSERT_EQ(p.hello("accept").status, 200);
  clock_.advance(15s);
  ASSERT_EQ(p.hello("code").status, 200);
  clock_.advance(20s);
  EXPECT_EQ(asks(), StudioAsk::code) << "said again 20 s ago";
  EXPECT_EQ(bridge_->studio_asking(), StudioAsk::code);
  clock_.advance(1ms);
  EXPECT_EQ(asks(), std::nullopt);
  EXPECT_EQ(bridge_->studio_asking(), StudioAsk::nothing);

  ASSERT_EQ(p.hello("accept").status, 200);
  clock_.advance(19s);
  EXPECT_EQ(p.handshake("wrong").status, 401);
  clock_.advance(19s);
  EXPECT_EQ(asks(), StudioAsk::accept);
  clock_.advance(6s);  // 25 s after the refused code, 44 s after the hello
  EXPECT_EQ(asks(), std::nullopt);
  // One that is not Studio keeps no ask alive.
  ASSERT_EQ(p.hello("accept").status, 200);
  FakeStudioPlugin browser = plugin();
  browser.user_agent = "Mozilla/5.0";
  clock_.advance(19s);
  EXPECT_EQ(browser.handshake("wrong").status, 401);
  EXPECT_EQ(browser.hello("code").status, 200);
  clock_.advance(2s);
  EXPECT_EQ(asks(), std::nullopt);
}

// A plugin whose user clicked Refuse says so in each round's hello: the
// refusal stands in place of the ask it said before, for as long as that
// plugin keeps saying it, and ends when it pairs or falls silent.
TEST_F(RunningBridge, ARefusalStandsUntilItsStudioPairsOrFallsSilent) {
  const auto asks = [&] { return bridge_->status().studio_asks; };
  FakeStudioPlugin p = plugin();
  ASSERT_EQ(p.hello("accept").status, 200);
  ASSERT_EQ(p.hello("refused").status, 200);
  EXPECT_EQ(asks(), StudioAsk::refused);
  EXPECT_EQ(bridge_->studio_asking(), StudioAsk::refused);
  EXPECT_NE(codec::write_json(bridge_->status()).find(R"("studioAsks":"refused")"), std::string::npos);
  for (int round = 0; round < 10; ++round) {
    clock_.advance(4s);
    ASSERT_EQ(p.hello("refused").status, 200);
  }
  EXPECT_EQ(asks(), StudioAsk::refused) << "40 s on, said every round";
  EXPECT_EQ(p.handshake(code_).status, 200);
  EXPECT_EQ(asks(), std::nullopt);
  EXPECT_EQ(bridge_->studio_asking(), StudioAsk::nothing);
  ASSERT_EQ(p.disconnect().status, 200);
  EXPECT_EQ(asks(), std::nullopt) << "a pairing ends the refusal";

  ASSERT_EQ(p.hello("refused").status, 200);
  clock_.advance(20s);
  EXPECT_EQ(asks(), StudioAsk::refused);
  clock_.advance(1ms);
  EXPECT_EQ(asks(), std::nullopt) << "its Studio quit";
}

// A paired Studio that has gone is dropped 20 s after it last spoke, and
// what another Studio asked meanwhile shows then, not the gone one's place.
TEST_F(RunningBridge, AnotherStudiosAskShowsOnceTheSilentSessionIsDropped) {
  FakeStudioPlugin gone = paired();
  clock_.advance(5s);
  FakeStudioPlugin next = plugin();
  ASSERT_EQ(next.hello("code").status, 200);
  clock_.advance(15s);
  EXPECT_EQ(bridge_->status().state, BridgeConnectionState::connected);
  clock_.advance(1ms);
  const BridgeStatus s = bridge_->status();
  EXPECT_EQ(s.state, BridgeConnectionState::connecting);
  EXPECT_FALSE(s.studio.has_value());
  EXPECT_EQ(s.studio_asks, StudioAsk::code);
}

// The plugin keeps a long poll open at all times and opens the next the
// moment one ends: a paired Studio that lets one end and says nothing for
// more than 3 s is gone, long before its session lapses, and what another
// Studio asks shows then. A word from it, or a poll waiting, is a Studio
// still there; a plugin that never polled is judged by its session alone.
TEST_F(RunningBridge, APairedStudioWhoseLongPollEndsWithNoneAfterIsGoneWithinSeconds) {
  const auto gone = [&] { return bridge_->status().studio_gone; };
  FakeStudioPlugin p = paired();
  clock_.advance(19s);
  EXPECT_FALSE(gone()) << "never polled";
  ASSERT_EQ(p.heartbeat().status, 200);

  bridge_->set_call_hub_waits({100ms, std::nullopt, 30s});
  ASSERT_EQ(p.wait_for_commands().body, R"({"commands":[]})");
  FakeStudioPlugin next = plugin();
  ASSERT_EQ(next.hello("accept").status, 200);
  clock_.advance(3s);
  EXPECT_FALSE(gone());
  EXPECT_EQ(bridge_->status().studio_asks, std::nullopt) << "the paired Studio is still there";
  clock_.advance(1ms);
  BridgeStatus s = bridge_->status();
  EXPECT_TRUE(s.studio_gone);
  EXPECT_EQ(s.state, BridgeConnectionState::connected) << "its session lasts until it lapses";
  EXPECT_EQ(s.studio_asks, StudioAsk::accept);
  EXPECT_TRUE(bridge_->status_now().value_or(BridgeStatus{}).studio_gone);

  // Only busy: it speaks again, and it is there.
  ASSERT_EQ(p.heartbeat().status, 200);
  EXPECT_FALSE(gone());
  clock_.advance(5s);
  EXPECT_TRUE(gone());

  // A poll that waits is the plugin there, however long it waits.
  bridge_->set_call_hub_waits({2s, std::nullopt, 30s});
  auto waiting = std::async(std::launch::async, [&] { return p.wait_for_commands(); });
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (gone() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  clock_.advance(10s);
  EXPECT_FALSE(gone());
  EXPECT_EQ(waiting.get().status, 200);
  clock_.advance(3001ms);
  EXPECT_TRUE(gone());

  // A new pairing is a Studio there.
  FakeStudioPlugin again = paired();
  EXPECT_FALSE(gone());
}

// Each wrong code Studio sends is counted until a pairing or another
// project, so that the page says each one; another program's are not.
TEST_F(RunningBridge, WrongCodesFromStudioAreCountedUntilAPairing) {
  const auto refusals = [&] { return bridge_->status().code_refusals; };
  EXPECT_EQ(refusals(), 0u);
  FakeStudioPlugin p = plugin();
  FakeStudioPlugin browser = plugin();
  browser.user_agent = "Mozilla/5.0";
  EXPECT_EQ(p.handshake("wrong").status, 401);
  EXPECT_EQ(browser.handshake("wrong").status, 401);
  EXPECT_EQ(p.handshake("").status, 401);
  EXPECT_EQ(refusals(), 2u);
  EXPECT_EQ(p.handshake(code_).status, 200);
  EXPECT_EQ(refusals(), 0u);
  FakeStudioPlugin other = plugin();
  EXPECT_EQ(other.handshake("wrong").status, 401);
  EXPECT_EQ(refusals(), 1u) << "said while another Studio is paired too";
  bridge_->start("p2", "Arena", 0, false);
  EXPECT_EQ(refusals(), 0u);
}

// The quick check the commands make before reading the graph says what the
// full status says, the silent session ending with either.
TEST_F(RunningBridge, TheConnectedCheckAgreesWithTheStatus) {
  const auto agree = [&](bool connected) {
    EXPECT_EQ(bridge_->connected(), connected);
    EXPECT_EQ(bridge_->status().state == BridgeConnectionState::connected, connected);
  };
  agree(false);
  FakeStudioPlugin p = paired();
  agree(true);
  clock_.advance(20s);
  agree(true);
  clock_.advance(1ms);
  agree(false);
  EXPECT_EQ(bridge_->status().state, BridgeConnectionState::connecting);
  FakeStudioPlugin again = paired();
  agree(true);
  bridge_->stop();
  agree(false);
}

TEST_F(RunningBridge, ProjectInfoCleansAndCutsWhatStudioReports) {
  const Json raw_studio{{"placeName", std::string("Ob\x01") + std::string(120, 'y')},
                        {"pluginVersion", "0.22.0"},
                        {"mode", "edit\x7f mode long"},
                        {"projectMarker", std::string(70, 'm')},
                        {"placeId", 42},
                        {"gameId", -7},
                        {"creatorId", 9}};
  FakeStudioPlugin p = plugin();
  ASSERT_EQ(p.handshake(code_, raw_studio).status, 200);
  BridgeStatus s = bridge_->status();
  EXPECT_EQ(s.studio->place_name, "Ob" + std::string(98, 'y'));  // the handshake cuts too
  EXPECT_EQ(s.studio->updated_at, "");
  EXPECT_TRUE(s.plugin_compatible);

  expect_error(p.project_info({{"placeId", 1.5}}), 400, "Bad Request", "invalid project_info body", "fraction");
  expect_error(p.project_info({{"placeName", nullptr}}), 400, "Bad Request", "invalid project_info body", "null");
  expect_error(p.post("/v1/project_info", R"({"placeId":9223372036854775808})"), 400, "Bad Request",
               "invalid project_info body", "too big");
  const PluginReply ok = p.project_info(raw_studio);
  EXPECT_EQ(ok.body, R"({"ok":true})");
  s = bridge_->status();
  EXPECT_EQ(s.studio->place_name, "Ob" + std::string(98, 'y'));
  EXPECT_EQ(s.studio->mode, "edit mode ");
  EXPECT_EQ(s.studio->project_marker, std::string(64, 'm'));
  EXPECT_EQ(s.studio->place_id, 42);
  EXPECT_EQ(s.studio->game_id, -7);
  EXPECT_EQ(s.studio->creator_id, 9);
  EXPECT_FALSE(s.studio->updated_at.empty());
}

TEST_F(RunningBridge, HandsOutThePluginCoreAndDisconnects) {
  FakeStudioPlugin p = paired();
  const Json core = p.plugin_core().json();
  EXPECT_EQ(core["version"], "0.22.8");
  EXPECT_EQ(core["modules"][0], (Json{{"name", "Core"}, {"source", std::string(carried_plugin_core())}}));
  const std::string old = p.session_id();
  EXPECT_EQ(p.disconnect().body, R"({"ok":true})");
  EXPECT_EQ(bridge_->status().state, BridgeConnectionState::connecting);
  p.set_session_id(old);
  expect_error(p.heartbeat(), 401, "Unauthorized", "invalid or expired session", "after disconnect");
}

TEST_F(RunningBridge, AnotherProjectReplacesTheCodeAndKeepsOrDropsTheSession) {
  FakeStudioPlugin p = paired();
  BridgeStatus s = bridge_->start("p2", "Racer", base_, true);
  EXPECT_EQ(s.state, BridgeConnectionState::connected);
  EXPECT_NE(s.pairing_token, code_);
  EXPECT_EQ(s.port, port_);
  EXPECT_EQ(s.project_id, "p2");
  // The kept session's plugin learns the project it now serves from its
  // beats: its widget and get_studio_state name it, not the paired one.
  PluginReply beat = p.heartbeat();
  EXPECT_EQ(beat.status, 200);
  EXPECT_EQ(beat.json()["projectName"], "Racer");
  (void)bridge_->start("", "", base_, true);
  EXPECT_EQ(p.heartbeat().json()["projectName"], "") << "released: no project";
  (void)bridge_->start("p1", "Obby", base_, true);
  EXPECT_EQ(p.heartbeat().json()["projectName"], "Obby");
  s = bridge_->start("p3", "Kart", base_, false);
  EXPECT_EQ(s.state, BridgeConnectionState::connecting);
  EXPECT_EQ(p.heartbeat().status, 401);
}

// A project's name may hold controls and invisible characters; what Studio
// is told of it (the hello, the pairing, every beat) leaves them out, and the
// status keeps the name as it is stored.
TEST_F(RunningBridge, StudioIsToldTheProjectsNameWithoutControlsOrInvisibles) {
  const std::string name = "Ob\x07" "by\x1b[31m\u200B\nRun\u202E";
  const std::string shown = "Obby[31mRun";
  (void)bridge_->start("p2", name, base_, true);
  EXPECT_EQ(plugin().hello().json()["projectName"], shown);
  FakeStudioPlugin p = plugin();
  const PluginReply paired = p.handshake(bridge_->status().pairing_token.value_or(""));
  ASSERT_EQ(paired.status, 200) << paired.raw;
  EXPECT_EQ(paired.json()["projectName"], shown);
  EXPECT_EQ(p.heartbeat().json()["projectName"], shown);
  EXPECT_EQ(bridge_->status().project_name, name);
}

TEST_F(RunningBridge, StopClosesThePort) {
  const BridgeStatus s = bridge_->stop();
  EXPECT_EQ(s.state, BridgeConnectionState::disconnected);
  EXPECT_FALSE(s.error);
  EXPECT_FALSE(s.port);
  EXPECT_EQ(plugin().hello().status, 0);  // connection refused
  // And it opens again.
  const BridgeStatus again = bridge_->start("p1", "Obby", base_, true);
  EXPECT_EQ(again.state, BridgeConnectionState::connecting);
  EXPECT_EQ(FakeStudioPlugin(*again.port).hello().status, 200);
}

// The 34 keys in order, null where nothing is known.
TEST(BridgeStatusReply, WritesEveryKeyInOrder) {
  test::TempDir dir;
  Bridge bridge(dir.path() / "graph");
  const std::string text = codec::write_json(bridge.status());
  EXPECT_EQ(text,
            R"({"state":"disconnected","port":null,"projectId":null,"projectName":null,"pairingToken":null,)"
            R"("studio":null,"connectedSince":null,"error":null,"selection":null,"hierarchyPending":false,)"
            R"("hierarchyNodeCount":null,"hierarchyTruncated":false,"hierarchyCapturedAt":null,"sourcePending":false,)"
            R"("source":[],"sourceCapturedAt":null,"applyPending":false,"writesEnabled":false,"autoConnect":false,)"
            R"("pluginCompatible":false,"requiredPluginVersion":"0.7.0","sourceFreshness":"not_loaded","related":[],)"
            R"("currentDependencies":[],"currentDependents":[],"health":{"scriptsKnown":0,"scriptsAnalyzed":0,)"
            R"("dependencies":0,"unresolvedReferences":0,"missingTargets":[],"cycles":[],"staleScripts":[]},)"
            R"("contextEstimate":{"scripts":0,"characters":0,"approxTokens":0,"large":false},"selectPending":false,)"
            R"("guiPending":false,"guiNodeCount":null,"guiCapturedAt":null,"uiApplyPending":false,)"
            R"("uiPreviewContainer":null,"sync":{"enabled":false,"scripts":0,"upToDate":false,"lastReport":null,)"
            R"("skipped":[],"linked":false,"leftOut":[],"leftOutCounts":[],"model":false,"skippedCount":0,)"
            R"("manifestChanged":false},)"
            R"("studioAsks":null,"codeRefusals":0,"studioGone":false})");
  // The status's 34 keys, then what a Studio plugin that said hello asks,
  // the wrong codes it sent and whether the paired one is gone.
  EXPECT_EQ(nlohmann::ordered_json::parse(text).size(), 37u);
}

TEST(BridgeStart, ReportsTheTakenPortsAndALaterStartClearsThem) {
  test::TempDir dir;
  const std::uint16_t base = test::free_port_range();
  ASSERT_NE(base, 0);
  std::vector<int> taken;
  for (int i = 0; i < 5; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(base + i));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    taken.push_back(fd);
  }
  Bridge bridge(dir.path() / "graph");
  const auto t0 = std::chrono::steady_clock::now();
  BridgeStatus s = bridge.start("", "", base, false);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(s.state, BridgeConnectionState::error);
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 20s) << "the rounds end; a busy machine only stretches their pauses";
  EXPECT_EQ(s.error, "Quorvane could not open its link to Roblox Studio: ports " + std::to_string(base) + " to " +
                         std::to_string(base + 4) +
                         " are all used by other programs (Address already in use). Close the program using them, "
                         "then try again.");
  EXPECT_FALSE(s.port);

  // Two freed ports: the first free one of the range is taken.
  ::close(taken[2]);
  ::close(taken[3]);
  s = bridge.start("", "", base, false);
  EXPECT_EQ(s.state, BridgeConnectionState::connecting);
  EXPECT_EQ(s.port, base + 2);
  EXPECT_FALSE(s.error);
  for (int fd : {taken[0], taken[1], taken[4]}) ::close(fd);
}

}  // namespace
}  // namespace zelvador::bridge
