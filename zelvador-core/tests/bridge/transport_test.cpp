// The bridge's hand-written HTTP: the reader over byte pieces as the socket
// delivers them, the writer's exact bytes, and the small rules around them.
#include <gtest/gtest.h>

#include "bridge/bridge.hpp"

namespace zelvador::bridge {
namespace {

using Step = RequestParser::Step;

// Feeds `text` in pieces of `piece` bytes, then ends the stream.
std::pair<Step, RequestParser> run(const std::string& text, std::size_t piece = kReadSize, bool end = true) {
  // The parser gets a loopback address as its peer, so no case here depends on where a request
  // comes from.
  RequestParser p(PeerAddress::v4(127, 0, 0, 1));
  Step s = Step::more;
  // Feeding stops at the first step other than `more`, so bytes behind a finished or refused
  // request are never offered in a further piece. `substr` cuts the last piece to what remains. An
  // empty text skips the loop, and `end_of_stream` alone decides the outcome.
  for (std::size_t at = 0; at < text.size() && s == Step::more; at += piece) s = p.feed(text.substr(at, piece));
  if (s == Step::more && end) s = p.end_of_stream();
  // The parser is moved out with the step because callers still need it: `take()` after `done`,
  // `error()` after `failed`.
  return {s, std::move(p)};
}

// The same bytes must read alike however the socket cuts them. Pieces of one and three bytes split
// names, line ends and the blank line itself, while `kReadSize` can bring head, body and surplus
// together.
TEST(BridgeReader, ReadsRequestLineHeadersAndBody) {
  const std::string text =
      "POST /v1/heartbeat?x=1 HTTP/1.1\r\nHost:  127.0.0.1:34880 \r\nX-Quorvane-SESSION:   abc  \r\n"
      "no colon here\r\nContent-Length:  5 \r\nX-Twice: a\r\nX-Twice: b\r\n\r\nhello and more";
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, kReadSize}) {
    // The stream is left open, so `done` has to come from Content-Length being reached and not
    // from the peer closing.
    auto [step, p] = run(text, piece, false);
    ASSERT_EQ(step, Step::done) << piece;
    const BridgeRequest r = p.take();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/heartbeat");
    // Five bytes were announced, so " and more" stays out of the body even when it arrives in the
    // same read.
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(r.header("x-quorvane-session"), "abc");
    EXPECT_EQ(r.header("host"), "127.0.0.1:34880");
    // A lookup by name gives the first of two equal headers, although both are kept in the list.
    EXPECT_EQ(r.header("x-twice"), "a");
    // Host, the session header, Content-Length and X-Twice two times make five. The line without a
    // colon is skipped and does not refuse the request.
    EXPECT_EQ(r.headers.size(), 5u);
  }
}

TEST(BridgeReader, RefusesWhatThePartsRefuse) {
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  const std::string head = "POST /v1/hello HTTP/1.1\r\nHost: localhost\r\n";
  // Each refusal has its own text, which is part of what is pinned. Twenty nines exceed what 64
  // bits can hold, so overflow counts as an invalid length, not as a large one. 3145729 is one
  // byte past the 3 MiB limit and is refused from the header alone, with no body sent. A leading
  // plus is accepted when digits follow.
  const Case cases[] = {
      {"", "incomplete request"},
      {"POST /v1/hello HTTP/1.1\r\n", "incomplete request"},
      {std::string(9000, 'a'), "headers too large"},
      {"POST /x HTTP/1.1\nHost: a\n\n", "incomplete request"},  // bare line feeds never end the head
      {head + "Content-Length: 10\r\n\r\n12345", "incomplete body"},
      {head + "Content-Length: -1\r\n\r\n", "invalid content-length"},
      {head + "Content-Length: 1e3\r\n\r\n", "invalid content-length"},
      {head + "Content-Length: \r\n\r\n", "invalid content-length"},
      {head + "Content-Length: +\r\n\r\n", "invalid content-length"},
      {head + "Content-Length: 99999999999999999999\r\n\r\n", "invalid content-length"},
      {head + "Content-Length: 3145729\r\n\r\n", "body too large"},
      {head + "X-Bad: \xff\xfe\r\n\r\n", "invalid headers"},
      {head + "Content-Length: +2\r\n\r\nok", ""},
      {head + "Content-Length: 0\r\nContent-Length: x\r\n\r\n", ""},  // only the first counts
      {head + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", ""},
      // A space inside the target, also as two spaces in a row: nothing is served.
      {"GET /v1/status extra HTTP/1.1\r\n\r\n", "invalid request line"},
      {"POST /mcp/abc HTTP/1.1 HTTP/1.1\r\n\r\n", "invalid request line"},
      {"POST  /v1/hello HTTP/1.1\r\n\r\n", "invalid request line"},
      {"GET /v1/status?q=a b HTTP/1.1\r\n\r\n", "invalid request line"},
      {"GET /v1/status HTTP/1.1 \r\n\r\n", "invalid request line"},
  };
  for (const auto& c : cases) {
    // The stream ends after the text, so a request that is still waiting becomes an error:
    // "incomplete request" while the head is open, "incomplete body" once the head was read.
    auto [step, p] = run(c.text);
    if (c.error.empty()) {
      EXPECT_EQ(step, Step::done) << c.text;
    } else {
      EXPECT_EQ(step, Step::failed) << c.text;
      EXPECT_EQ(p.error(), c.error) << c.text;
    }
  }
}

TEST(BridgeReader, AcceptsTheLargestBodyAndABlankLineInTheReadThatCrossesTheLimit) {
  // 3145728 is 3 * 1024 * 1024, exactly the limit. The whole request is far longer than the 8,192
  // bytes allowed to a head, so the head limit must not be applied to body bytes.
  const std::string big = "POST /v1/sync/pull HTTP/1.1\r\nContent-Length: 3145728\r\n\r\n" + std::string(3145728, 'x');
  auto [step, p] = run(big);
  ASSERT_EQ(step, Step::done);
  EXPECT_EQ(p.take().body.size(), 3145728u);

  // 8,190 bytes of head, then a read of 2,048 that holds the blank line.
  std::string head = "POST /a HTTP/1.1\r\nX: " + std::string(8190 - 21, 'h');
  // The text before the filler is 21 bytes long, 16 for the request line, 2 for its line end and 3
  // for "X: ", which makes `head` exactly 8,190 bytes.
  RequestParser q;
  ASSERT_EQ(q.feed(head), Step::more);
  // These 104 bytes bring the total to 8,294, past 8,192, but the blank line among them still ends
  // the head. Checking the size before looking for the blank line would refuse this request. With
  // no Content-Length there is no body to wait for.
  EXPECT_EQ(q.feed("\r\n\r\n" + std::string(100, 'z')), Step::done);

  RequestParser r;
  // Exactly 8,192 bytes without a blank line are still within the limit; the next byte is the one
  // that fails.
  ASSERT_EQ(r.feed(std::string(8192, 'h')), Step::more);
  EXPECT_EQ(r.feed("h"), Step::failed);
  EXPECT_EQ(r.error(), "headers too large");
}

TEST(BridgeReader, SplitsTheRequestLineAtEverySpace) {
  struct Case {
    std::string line, method, path;
  };
  // Missing parts come out as empty strings and are not refused, down to a wholly empty line. The
  // method keeps its case, the path ends before the question mark, and a version of 1.0 or none at
  // all is accepted.
  const Case cases[] = {
      {"get /v1/hello", "get", "/v1/hello"},
      {"POST", "POST", ""},
      {"", "", ""},
      {"POST /mcp/abc?x=1&y=2 HTTP/1.0", "POST", "/mcp/abc"},
  };
  for (const auto& c : cases) {
    auto [step, p] = run(c.line + "\r\n\r\n");
    ASSERT_EQ(step, Step::done) << c.line;
    const auto r = p.take();
    EXPECT_EQ(r.method, c.method) << c.line;
    EXPECT_EQ(r.path, c.path) << c.line;
  }
}

TEST(BridgeWriter, WritesTheExactHeadAndACompactSortedBody) {
  // The keys are given out of order on purpose: `nlohmann::json` keeps object keys sorted, so the
  // written text does not depend on the order in which a response is built. The compact body below
  // counts 38 bytes.
  BridgeResponse r{200, nlohmann::json{{"zeta", 1}, {"alpha", {{"b", true}, {"a", nullptr}}}}};
  EXPECT_EQ(format_bridge_response(r),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 38\r\nCache-Control: no-store\r\n"
            "Connection: close\r\n\r\n{\"alpha\":{\"a\":null,\"b\":true},\"zeta\":1}");
  EXPECT_EQ(format_bridge_response(error_response(403, "invalid host")),
            "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 24\r\n"
            "Cache-Control: no-store\r\nConnection: close\r\n\r\n{\"error\":\"invalid host\"}");
  // A 202 never carries its JSON: the length is zero and the text ends with the blank line, even
  // though the response was given a body.
  const std::string accepted = format_bridge_response({202, nlohmann::json{{"ignored", 1}}});
  EXPECT_NE(accepted.find("HTTP/1.1 202 Accepted\r\n"), std::string::npos);
  EXPECT_NE(accepted.find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_TRUE(accepted.ends_with("\r\n\r\n"));

  // The last two rows pin the fallback. A status without a phrase of its own keeps its number and
  // borrows the phrase of 503, so 418 goes out as "HTTP/1.1 418 Service Unavailable".
  const std::pair<std::uint16_t, std::string_view> reasons[] = {
      {200, "OK"},         {202, "Accepted"},          {400, "Bad Request"},     {401, "Unauthorized"},
      {403, "Forbidden"},  {404, "Not Found"},         {405, "Method Not Allowed"}, {408, "Request Timeout"},
      {409, "Conflict"},   {410, "Gone"},              {413, "Payload Too Large"}, {503, "Service Unavailable"},
      {500, "Service Unavailable"}, {418, "Service Unavailable"}};
  for (const auto& [status, reason] : reasons) {
    EXPECT_EQ(reason_phrase(status), reason) << status;
    EXPECT_TRUE(format_bridge_response(error_response(status, "x")).starts_with(
        "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n"));
  }
}

TEST(BridgePort, TakesTheVariableOnlyInItsRange) {
  // The accepted range is 1024 to 65530, both ends included, and everything else gives 34880.
  // Whitespace around the number and a leading plus are allowed, whitespace within it is not.
  // 70000 cut to 16 bits would be 4464, a port in range, so it must be refused before it is
  // narrowed.
  const std::pair<std::optional<std::string_view>, std::uint16_t> cases[] = {
      {std::nullopt, 34880}, {" 40000 ", 40000}, {"+40000", 40000}, {"1024", 1024}, {"65530", 65530},
      {"1023", 34880},       {"65531", 34880},   {"-1", 34880},     {"40000a", 34880}, {"", 34880},
      {"70000", 34880},      {"+", 34880},       {"4 0000", 34880}, {"\t40001\n", 40001}};
  for (const auto& [value, port] : cases) EXPECT_EQ(bridge_port_from(value), port) << value.value_or("(unset)");
}

TEST(BridgeToken, IsTwoFreshVersionFourUuids) {
  const std::string a = new_bridge_token(), b = new_bridge_token();
  // Two UUIDs of 32 hex digits each, written without hyphens, make 64 characters.
  ASSERT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // In a UUID without hyphens digit 12 is the version and digit 16 carries the variant, whose two
  // fixed bits leave 8, 9, a or b. For the second half these are positions 44 and 48.
  for (std::size_t half : {0u, 32u}) {
    EXPECT_EQ(a[half + 12], '4');
    EXPECT_NE(std::string("89ab").find(a[half + 16]), std::string::npos);
  }
}

TEST(BridgeRules, PeerHostAndComparison) {
  EXPECT_TRUE(is_loopback_peer(PeerAddress::v4(127, 0, 0, 1)));
  EXPECT_TRUE(is_loopback_peer(PeerAddress::v4(127, 200, 1, 9)));
  EXPECT_TRUE(is_loopback_peer(PeerAddress::loopback_v6()));
  EXPECT_FALSE(is_loopback_peer(PeerAddress::v4(192, 168, 1, 5)));
  // An IPv4 loopback address wrapped in IPv6 does not count as loopback, although the plain form
  // does.
  EXPECT_FALSE(is_loopback_peer(PeerAddress::mapped_v4(127, 0, 0, 1)));

  // The port may be left out, but if a colon is there the port must match digit for digit, so
  // "034880" and an empty port both fail. Case and surrounding whitespace do not matter. The IPv6
  // name is refused here even though an IPv6 loopback peer is accepted above.
  const std::pair<std::optional<std::string_view>, bool> hosts[] = {
      {"LOCALHOST:34880", true}, {" 127.0.0.1 ", true},  {"localhost", true},     {"127.0.0.1:34881", false},
      {"[::1]:34880", false},    {std::nullopt, false},  {"127.0.0.1:034880", false}, {"example.com", false},
      {"localhost:", false},     {"localhostx", false},  {"LocalHost:348800", false}, {"127.0.0.1:3488", false},
      {"localhost 34880", false}, {"127.0.0.1x34880", false}, {"\tLocalHost:34880\r", true}};
  for (const auto& [host, ok] : hosts) EXPECT_EQ(is_local_host(host, 34880), ok) << host.value_or("(none)");

  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  // Different lengths compare as unequal, even where one text is the start of the other.
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  EXPECT_FALSE(constant_time_equal("ABC", "abc"));
}

TEST(StudioHelpers, CleanTextAndPluginVersions) {
  // Control characters are dropped: 0x01, 0x7f and U+0085, which is two bytes in UTF-8. The
  // literal is split because a hex escape takes every hex digit after it, so "\x01b" would be read
  // as one escape.
  EXPECT_EQ(clean_text("a\x01" "b\x7f" "c\xc2\x85" "d", 10), "abcd");
  // The limit counts characters, not bytes: two characters are kept here, which are three bytes,
  // and no character is cut in half.
  EXPECT_EQ(clean_text("\xc3\xa9t\xc3\xa9s", 2), "\xc3\xa9t");
  EXPECT_EQ(clean_text(std::string(25, 'v'), 20), std::string(20, 'v'));

  // The lowest version that may write scripts is 0.7.0, and a missing third number counts as zero.
  // The last row has a third number too large for 32 bits, which must not lift 0.6 over the line.
  const std::pair<std::string_view, bool> versions[] = {
      {"0.6.9", false}, {"0.7", true}, {"0.7.0", true}, {"", false}, {"junk", false},
      {" 1.0.0 ", true}, {"0.22.0", true}, {"0.7.0-beta", true}, {"0.6.99999999999", false}};
  for (const auto& [v, ok] : versions) EXPECT_EQ(plugin_supports_script_writes(v), ok) << v;
  // Text after the digits of a part is ignored, so "3-beta" gives 3, and a part that does not
  // start with a digit, such as "x7", gives 0.
  EXPECT_EQ(parse_plugin_version("1.3-beta.x7"), (PluginVersion{1, 3, 0}));
  // 4294967296 is 2 to the power of 32, one more than 32 bits hold. Such a part reads as 0 while
  // the parts after it are still read.
  EXPECT_EQ(parse_plugin_version("4294967296.1.2"), (PluginVersion{0, 1, 2}));

  EXPECT_EQ(carried_plugin_version(), "0.22.8");
  // The version the bridge reports and the one written in the plugin's own source have to agree,
  // so a new plugin version changes both expectations together.
  EXPECT_NE(carried_plugin_core().find("local PLUGIN_VERSION = \"0.22.8\""), std::string_view::npos);
  EXPECT_NE(carried_plugin_loader().find("Core"), std::string_view::npos);
}

}  // namespace
}  // namespace zelvador::bridge
