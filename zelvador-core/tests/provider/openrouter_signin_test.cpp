// The browser sign-in, with the test playing the browser on the loopback callback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "http/http.hpp"
#include "platform/platform.hpp"
#include "provider/openrouter.hpp"
#include "support/fake_http_server.hpp"
#include "support/loopback.hpp"

namespace zelvador::provider {
namespace {

using test::FakeHttpServer;
using test::FakeResponse;


int callback_port(const std::string& url) {
  const std::string marker = "localhost%3A";
  const auto at = url.find(marker);
  return std::stoi(url.substr(at + marker.size()));
}

struct LineCase {
  std::string line;
  CallbackRequest::Kind kind;
  std::string code;
};

TEST(OpenRouterSignIn, ClassifiesRequestLines) {
  const std::string long_code(512, 'a');
  const LineCase cases[] = {
      {"GET /favicon.ico HTTP/1.1", CallbackRequest::Kind::NotCallback, ""},
      {"POST /callback HTTP/1.1", CallbackRequest::Kind::NotCallback, ""},
      {"GET /callback?code=abc123&state=x HTTP/1.1", CallbackRequest::Kind::Code, "abc123"},
      {"GET /callback HTTP/1.1", CallbackRequest::Kind::Refused, ""},
      {"GET /callback?error=access_denied HTTP/1.1", CallbackRequest::Kind::Refused, ""},
      {"GET /callback?code=a%20b HTTP/1.1", CallbackRequest::Kind::Refused, ""},
      {"GET /callback?code=" + long_code + " HTTP/1.1", CallbackRequest::Kind::Code, long_code},
      {"GET /callback?code=" + long_code + "a HTTP/1.1", CallbackRequest::Kind::Refused, ""},
      {"GET /callback?x=1&code=&code=good HTTP/1.1", CallbackRequest::Kind::Refused, ""},
  };
  for (const auto& c : cases) {
    const auto r = parse_callback_request(c.line);
    EXPECT_EQ(r.kind, c.kind) << c.line;
    EXPECT_EQ(r.code, c.code) << c.line;
  }
}

TEST(OpenRouterSignIn, PkceValues) {
  const std::string v = pkce_verifier();
  ASSERT_EQ(v.size(), 64u);
  EXPECT_EQ(v.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(v[12], '4');
  EXPECT_EQ(v[44], '4');
  // Computed independently (Python hashlib and base64.urlsafe_b64encode).
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K1uhbHBfsLxcvaPMc6h0bngJhQ"), "1SaLcdS74DAxKjTYXE6tKPdUkHnC_Ktazo3_h3kjJvI");
}

class BrowserSignIn : public ::testing::Test {
 protected:
  BrowserSignIn() : previous_(http::set_endpoints(http::Endpoints::all_at(server.origin()))) {}
  ~BrowserSignIn() override {
    if (player.joinable()) player.join();
    http::set_endpoints(previous_);
  }
  FakeHttpServer server;
  http::Endpoints previous_;
  ProviderRegistry registry = ProviderRegistry::builtin();
  platform::MemorySecretStore secrets;
  ProviderContext ctx{registry, secrets};
  platform::RecordingLauncher browser;
  std::vector<std::string> pages;
  std::thread player;
};

TEST_F(BrowserSignIn, ExchangesTheCodeAndStoresTheKey) {
  server.route("POST", "/api/v1/auth/keys", FakeResponse::json(200, R"({"key":"sk-or-new"})"));
  server.route("GET", "/api/v1/key", FakeResponse::json(200, R"({"data":{}})"));
  browser.on_open([&](const std::string& url) {
    player = std::thread([&, port = callback_port(url)] {
      pages.push_back(test::loopback_request(port, "GET /favicon.ico HTTP/1.1\r\n\r\n"));
      pages.push_back(test::loopback_request(port, "GET /callback?code=abc123&state=x HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    });
  });
  auto entry = connect_provider_in_browser(ctx, "openrouter", browser, runtime::CancellationToken());
  player.join();
  ASSERT_TRUE(entry) << entry.error().debug();
  EXPECT_TRUE(entry->connected);
  EXPECT_EQ(**secrets.get("provider:openrouter:api-key"), "sk-or-new");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_TRUE(pages[0].starts_with("HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\n"));
  EXPECT_TRUE(pages[1].ends_with("<h2>Quorvane is connected. You can close this tab and go back to Quorvane.</h2></body>"));

  const std::string url = browser.opened().front();
  const auto exchange = server.requests()[0];
  EXPECT_EQ(exchange.path, "/api/v1/auth/keys");
  const std::string verifier = exchange.json()["code_verifier"];
  EXPECT_EQ(exchange.body, R"({"code":"abc123","code_challenge_method":"S256","code_verifier":")" + verifier + "\"}");
  EXPECT_EQ(url, server.origin() + "/auth?callback_url=http%3A%2F%2Flocalhost%3A" + std::to_string(callback_port(url)) +
                     "%2Fcallback&code_challenge=" + pkce_challenge(verifier) +
                     "&code_challenge_method=S256&key_label=Quorvane");
}

TEST_F(BrowserSignIn, RefusedCallbackCancelAndOtherProviders) {
  EXPECT_EQ(connect_provider_in_browser(ctx, "anthropic", browser, runtime::CancellationToken()).error().message(),
            "This provider cannot be connected from the browser. Paste an API key instead.");
  EXPECT_TRUE(browser.opened().empty());

  browser.on_open([&](const std::string& url) {
    player = std::thread([&, port = callback_port(url)] {
      pages.push_back(test::loopback_request(port, "GET /callback?error=access_denied HTTP/1.1\r\n\r\n"));
    });
  });
  auto refused = connect_provider_in_browser(ctx, "openrouter", browser, runtime::CancellationToken());
  player.join();
  EXPECT_EQ(refused.error().message(), "OpenRouter did not authorise the connection.");
  EXPECT_TRUE(pages.back().starts_with("HTTP/1.1 400 Bad Request\r\n"));

  runtime::CancellationToken cancel;
  browser.on_open([&](const std::string&) { player = std::thread([&] { cancel.cancel(); }); });
  auto cancelled = connect_provider_in_browser(ctx, "openrouter", browser, cancel);
  player.join();
  EXPECT_EQ(cancelled.error().to_json(), R"({"kind":"cancelled","message":"the task was cancelled"})");

  browser.on_open({});
  auto late = openrouter_connect(server.origin(), browser, runtime::CancellationToken(), std::chrono::milliseconds(50));
  EXPECT_EQ(late.error().message(), "The sign-in was not finished in the browser. Click Connect to try again.");
  EXPECT_FALSE(*secrets.get("provider:openrouter:api-key"));
}

TEST_F(BrowserSignIn, ExchangeWithoutAKey) {
  server.route("POST", "/api/v1/auth/keys", FakeResponse::json(200, R"({"key":""})"));
  browser.on_open([&](const std::string& url) {
    player = std::thread([&, port = callback_port(url)] { test::loopback_request(port, "GET /callback?code=c HTTP/1.1\r\n\r\n"); });
  });
  auto r = openrouter_connect(server.origin(), browser, runtime::CancellationToken());
  player.join();
  EXPECT_EQ(r.error().message(), "OpenRouter did not return a key.");
}

}  // namespace
}  // namespace zelvador::provider
