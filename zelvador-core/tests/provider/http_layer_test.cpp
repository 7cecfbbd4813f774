#include <gtest/gtest.h>

#include "provider/http.hpp"
#include "support/fake_http_server.hpp"
#include "text.hpp"

namespace zelvador::provider {
namespace {

using test::FakeHttpServer;
using test::FakeResponse;
using test::sse_data;

TEST(ProviderHttp, BaseAddressLosesEveryTrailingSlash) {
  EXPECT_EQ(provider_http_client("https://x.test//").base_url, "https://x.test");
  EXPECT_EQ(provider_http_client("/").base_url, "");
  EXPECT_EQ(provider_http_client("https://x.test/v1").base_url, "https://x.test/v1");
}

struct HttpStatusCase {
  long status;
  std::string body;
  std::string message;
  ProviderFailure kind;
};

void PrintTo(const HttpStatusCase& c, std::ostream* os) { *os << c.status; }

class StatusSentences : public ::testing::TestWithParam<HttpStatusCase> {};

TEST_P(StatusSentences, MapStatusAndDetail) {
  const auto& c = GetParam();
  const CoreError e = error_from_response(c.status, std::string("application/json"), c.body, "Anthropic");
  EXPECT_EQ(e.kind(), ErrorKind::Provider);
  EXPECT_EQ(e.message(), c.message);
  EXPECT_EQ(e.provider_failure(), c.kind);
}

const std::string kLongHtml = std::string(500, 'x');

INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusSentences,
    ::testing::Values(
        HttpStatusCase{401, R"({"error":{"message":"bad key"}})", "Anthropic rejected the API key (401). Check it in Settings.",
                   ProviderFailure::Authentication},
        HttpStatusCase{403, R"({"error":{"message":")" + std::string(400, 'm') + R"("}})",
                   "Anthropic denied access (403): " + std::string(400, 'm'), ProviderFailure::Authentication},
        HttpStatusCase{403, "", "Anthropic denied access (403): ", ProviderFailure::Authentication},
        HttpStatusCase{404, kLongHtml, "Model or endpoint not found at Anthropic (404): " + std::string(300, 'x') + "\u2026",
                   ProviderFailure::InvalidRequest},
        HttpStatusCase{429, R"({"error":{"message":"slow down"}})", "Rate limited by Anthropic (429): slow down",
                   ProviderFailure::RateLimited},
        HttpStatusCase{529, "busy", "Anthropic is temporarily overloaded (529). Try again shortly.",
                   ProviderFailure::Unavailable},
        HttpStatusCase{500, R"({"error":"plain"})", R"(Anthropic API error (500): {"error":"plain"})",
                   ProviderFailure::Unavailable},
        HttpStatusCase{402, "pay", "Anthropic API error (402): pay", ProviderFailure::Other},
        HttpStatusCase{408, "late", "Anthropic API error (408): late", ProviderFailure::Network},
        HttpStatusCase{413, "big", "Anthropic API error (413): big", ProviderFailure::InvalidRequest},
        HttpStatusCase{422, "", "Anthropic API error (422): ", ProviderFailure::InvalidRequest},
        HttpStatusCase{302, "moved", "Anthropic API error (302): moved", ProviderFailure::Other}));

struct CharsetCase {
  std::optional<std::string> content_type;
  std::string body;
  std::string text;
};

void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.content_type.value_or("none"); }

class BodyCharsets : public ::testing::TestWithParam<CharsetCase> {};

TEST_P(BodyCharsets, DecodeByHeaderOrByteOrderMark) {
  EXPECT_EQ(read_body_text(GetParam().body, GetParam().content_type), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, BodyCharsets,
    ::testing::Values(CharsetCase{"text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
                      CharsetCase{"text/plain; charset=\"iso-8859-1\"", "caf\xE9", "caf\xC3\xA9"},
                      CharsetCase{"text/plain; charset=utf-8", std::string("\xFF\xFE" "a\0b\0", 6), "ab"},
                      CharsetCase{std::nullopt, std::string("\xFE\xFF\0a", 4), "a"},
                      CharsetCase{"text/plain; charset=klingon", "caf\xC3\xA9", "caf\xC3\xA9"},
                      CharsetCase{"text/plain", "\xEF\xBB\xBFok\xFF", "ok\xEF\xBF\xBD"},
                      CharsetCase{"text/plain; charset=shift_jis", "\x82\xA0", "\xE3\x81\x82"}));

TEST(ProviderHttp, JsonRequestFailures) {
  FakeHttpServer server;
  server.route("GET", "/plain", FakeResponse::text(200, "not json"));
  server.route("GET", "/ok", FakeResponse::json(200, R"({"a":1})"));
  http::Client client({"Quorvane/0.5.8", std::chrono::seconds(20)});

  auto ok = send_json(client, http::Request::get(server.origin() + "/ok", {}), "OpenAI");
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["a"], 1);
  EXPECT_EQ(server.requests().back().header("user-agent"), "Quorvane/0.5.8");

  auto plain = send_json(client, http::Request::get(server.origin() + "/plain", {}), "OpenAI");
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().message().starts_with("Unexpected response from OpenAI: ")) << plain.error().message();
  EXPECT_EQ(plain.error().provider_failure(), ProviderFailure::Other);

  auto refused = send_json(client, http::Request::get("http://127.0.0.1:1/x", {}), "OpenAI");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("Could not reach OpenAI: ")) << refused.error().message();
  EXPECT_EQ(refused.error().provider_failure(), ProviderFailure::Network);

  auto bad_header = send_json(client, http::Request::get(server.origin() + "/ok", {{"Authorization", "Bearer a\r\nX: y"}}),
                              "OpenAI");
  ASSERT_FALSE(bad_header);
  EXPECT_EQ(bad_header.error().provider_failure(), ProviderFailure::Network);
}

// A provider's answer nested past the reader's limit is an error, not a walk
// down 100,000 levels; in a stream too, where an event that never ends may
// not hold more than a whole answer.
TEST(ProviderHttp, DeepOrEndlessAnswersAreErrors) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  FakeHttpServer server;
  server.route("GET", "/deep", FakeResponse::json(200, deep));
  server.route("GET", "/deep-refusal", FakeResponse::json(500, R"({"error":)" + deep + "}"));
  server.route("POST", "/deep-event", FakeResponse::sse({sse_data(R"({"a":1})"), sse_data(deep)}));
  FakeResponse endless = FakeResponse::sse({});
  for (int i = 0; i < 5; ++i) endless.chunks.push_back(i == 0 ? "data: " : std::string(2u << 20, 'x'));
  server.route("POST", "/endless", endless);
  http::Client client({"Quorvane/0.5.8", std::chrono::seconds(20)});

  auto answer = send_json(client, http::Request::get(server.origin() + "/deep", {}), "OpenAI");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Unexpected response from OpenAI: recursion limit exceeded at line 1 column 128");
  auto refusal = send_json(client, http::Request::get(server.origin() + "/deep-refusal", {}), "OpenAI");
  ASSERT_FALSE(refusal);
  EXPECT_TRUE(refusal.error().message().starts_with("OpenAI API error (500): {\"error\":[[[")) << refusal.error().message();

  std::vector<std::string> read;
  auto events = stream_events(client, http::Request::post(server.origin() + "/deep-event", {}, "{}"), "OpenAI",
                              runtime::CancellationToken(), [&](std::string_view payload) -> Result<Payload> {
                                auto event = read_event(payload, "OpenAI");
                                if (!event) return fail(event.error());
                                read.push_back(event->dump());
                                return Payload::Continue;
                              });
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().message(), "Unexpected response from OpenAI: recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(read, std::vector<std::string>{R"({"a":1})"});
  EXPECT_EQ(read_event("not json", "OpenAI").value(), nullptr);  // passed over, as before

  auto open = stream_events(client, http::Request::post(server.origin() + "/endless", {}, "{}"), "OpenAI",
                            runtime::CancellationToken(),
                            [](std::string_view) -> Result<Payload> { return Payload::Continue; });
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().message(), "Unexpected response from OpenAI: an event is larger than 8388608 bytes");
}

TEST(ProviderHttp, StreamCancelledBeforeStatusIsCancelled) {
  FakeHttpServer server;
  FakeResponse hang;
  hang.hang_before_status = true;
  server.route("POST", "/s", hang);
  http::Client client({"Quorvane/0.5.8", std::chrono::seconds(20)});
  runtime::CancellationToken cancel;
  std::thread canceller([&] {
    server.wait_for_requests(1);
    cancel.cancel();
  });
  auto r = stream_events(client, http::Request::post(server.origin() + "/s", {}, "{}"), "OpenAI", cancel,
                         [](std::string_view) -> Result<Payload> { return Payload::Continue; });
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Cancelled);
}

TEST(ProviderHttp, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("\u00A0\u2003 key\n\t\u3000"), "key");
  EXPECT_EQ(trim_white_space(" \u200B "), "\u200B");  // a zero-width space is not white space
}

}  // namespace
}  // namespace zelvador::provider
