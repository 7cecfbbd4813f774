#include <gtest/gtest.h>

#include <thread>

#include "http/http.hpp"
#include "support/fake_http_server.hpp"

namespace zelvador::http {
namespace {

using test::FakeHttpServer;
using test::FakeResponse;

const Client client({"Quorvane/0.5.8", std::chrono::seconds(20)});

TEST(HttpClient, StreamHandsOverEachChunkBeforeTheBodyEnds) {
  FakeHttpServer server;
  FakeResponse slow = FakeResponse::sse({"one", "two"});
  slow.chunk_delay = std::chrono::milliseconds(300);
  server.route("GET", "/s", slow);
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> chunks;
  long status = 0;
  auto end = client.stream(
      Request::get(server.origin() + "/s", {{"X-Test", "1"}}),
      [&](const ResponseHead& h) {
        status = h.status;
        EXPECT_EQ(h.header("content-type"), "text/event-stream");
        return true;
      },
      [&](std::string_view c) {
        chunks.emplace_back(std::string(c), std::chrono::steady_clock::now());
        return true;
      },
      runtime::CancellationToken());
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, StreamEnd::Completed);
  EXPECT_EQ(status, 200);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].first, "one");
  EXPECT_GE(chunks[1].second - chunks[0].second, std::chrono::milliseconds(200));
  EXPECT_EQ(server.requests()[0].header("x-test"), "1");
}

TEST(HttpClient, StoppingAndFailures) {
  FakeHttpServer server;
  FakeResponse open = FakeResponse::sse({"a"});
  open.hang_after_chunks = true;
  server.route("GET", "/open", open);
  FakeResponse cut = FakeResponse::text(200, "partial");
  cut.cut_after_chunks = true;
  server.route("GET", "/cut", cut);
  FakeResponse hang;
  hang.hang_before_status = true;
  server.route("GET", "/hang", hang);

  auto stopped = client.stream(Request::get(server.origin() + "/open", {}), {}, [](std::string_view) { return false; },
                               runtime::CancellationToken());
  EXPECT_EQ(stopped.value(), StreamEnd::Stopped);

  auto broken = client.send(Request::get(server.origin() + "/cut", {}));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().got_status);

  Request late = Request::get(server.origin() + "/hang", {});
  late.timeout = std::chrono::milliseconds(100);
  auto timed_out = client.send(late);
  ASSERT_FALSE(timed_out);
  EXPECT_TRUE(timed_out.error().timed_out);
  EXPECT_FALSE(timed_out.error().got_status);

  EXPECT_FALSE(client.send(Request::get("not a url", {})));
  EXPECT_FALSE(client.send(Request::get("file:///etc/passwd", {})));
}

TEST(HttpClient, CancelWhileWaitingForTheStatus) {
  FakeHttpServer server;
  FakeResponse hang;
  hang.hang_before_status = true;
  server.route("GET", "/hang", hang);
  runtime::CancellationToken cancel;
  std::thread canceller([&] {
    server.wait_for_requests(1);
    cancel.cancel();
  });
  auto r = client.send(Request::get(server.origin() + "/hang", {}), &cancel);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Failure::Kind::Cancelled);
}

TEST(HttpClient, PercentEncodesEveryReservedByte) {
  EXPECT_EQ(percent_encode("a-b.c_d~e"), "a-b.c_d~e");
  EXPECT_EQ(percent_encode("http://localhost:1/callback"), "http%3A%2F%2Flocalhost%3A1%2Fcallback");
  EXPECT_EQ(percent_encode("\xC3\xA9 ?"), "%C3%A9%20%3F");
}

// A running program takes a test's Roblox origin only when it cannot leave
// this machine: a look-alike host, a path, a user part or https stay out.
TEST(HttpEndpoints, RobloxOriginsMoveOnlyToALoopbackOrigin) {
  const Endpoints previous = set_endpoints(Endpoints::production());
  for (const char* taken : {"http://127.0.0.1:8080", "http://[::1]:1", "http://127.0.0.1:65535"}) {
    EXPECT_EQ(loopback_origin(taken), std::optional<std::string>(taken)) << taken;
  }
  for (const char* left :
       {"", "http://127.0.0.1", "http://127.0.0.1:", "http://127.0.0.1:0", "http://127.0.0.1:08080",
        "http://127.0.0.1:65536", "http://127.0.0.1:99999999", "http://127.0.0.1:80/", "http://127.0.0.1:80/x",
        "http://127.0.0.1:80@evil.example", "http://127.0.0.1.evil.example:80", "https://127.0.0.1:8080",
        "http://localhost:8080", "http://[::1]", "http://127.0.0.1:-80", "http://127.0.0.1:+80",
        " http://127.0.0.1:80", "http://10.0.0.1:80", "https://apis.roblox.com"}) {
    EXPECT_EQ(loopback_origin(left), std::nullopt) << left;
    EXPECT_FALSE(point_roblox_at(left)) << left;
  }
  EXPECT_EQ(endpoints().roblox_open_cloud, "https://apis.roblox.com");

  EXPECT_TRUE(point_roblox_at("http://127.0.0.1:4100"));
  const Endpoints now = endpoints();
  EXPECT_EQ(now.roblox_open_cloud, "http://127.0.0.1:4100");
  EXPECT_EQ(now.roblox_creator_dashboard, "http://127.0.0.1:4100");
  EXPECT_EQ(now.anthropic, "https://api.anthropic.com") << "only the Roblox origins move";
  set_endpoints(previous);
}

// The account site moves only to an https origin on this machine, and only
// with the certificate file of the fake that serves it.
TEST(HttpEndpoints, AccountSiteMovesOnlyToALoopbackHttpsOrigin) {
  const Endpoints previous = set_endpoints(Endpoints::production());
  const std::pair<const char*, const char*> left[] = {
      {"http://127.0.0.1:8443", "/tmp/ca.pem"},      {"https://127.0.0.1:8443", ""},
      {"https://127.0.0.1:8443/", "/tmp/ca.pem"},    {"https://127.0.0.1.evil.example:8443", "/tmp/ca.pem"},
      {"https://quorvane.com", "/tmp/ca.pem"},       {"https://127.0.0.1", "/tmp/ca.pem"},
      {"https://127.0.0.1:80@evil.example", "/tmp/ca.pem"}};
  for (const auto& [origin, ca] : left) EXPECT_FALSE(point_account_at(origin, ca)) << origin << " " << ca;
  EXPECT_EQ(endpoints().account_site, "https://quorvane.com");
  EXPECT_EQ(endpoints().account_ca_file, "");

  EXPECT_TRUE(point_account_at("https://[::1]:8443", "/tmp/ca.pem"));
  EXPECT_EQ(endpoints().account_site, "https://[::1]:8443");
  EXPECT_EQ(endpoints().account_ca_file, "/tmp/ca.pem");
  EXPECT_EQ(endpoints().roblox_open_cloud, "https://apis.roblox.com") << "only the account site moves";
  set_endpoints(previous);
}

}  // namespace
}  // namespace zelvador::http
