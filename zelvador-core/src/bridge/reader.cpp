// The request reader: request line, headers and body from the pieces the
// socket delivers, with the limits and failure texts of the bridge.
#include "bridge/http.hpp"
#include "text.hpp"

namespace zelvador::bridge {

namespace {

// Changes only the bytes A to Z, so the result does not depend on the locale and the bytes of
// multi-byte UTF-8 characters pass through as they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// Accepts digits with at most one leading plus: "+12" gives 12, while "", "+", "-1" and "1 2" give
// nullopt.
std::optional<std::uint64_t> read_unsigned_decimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With v =
    // 1844674407370955161 the digit 5 still fits and gives UINT64_MAX; for 6 the bound drops to
    // 1844674407370955160 and the number is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

PeerAddress PeerAddress::v4(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  PeerAddress p;
  p.bytes[0] = a, p.bytes[1] = b, p.bytes[2] = c, p.bytes[3] = d;
  return p;
}

PeerAddress PeerAddress::loopback_v6() {
  PeerAddress p;
  p.v6 = true;
  p.bytes[15] = 1;
  return p;
}

PeerAddress PeerAddress::mapped_v4(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  PeerAddress p;
  p.v6 = true;
  p.bytes[10] = p.bytes[11] = 0xff;
  p.bytes[12] = a, p.bytes[13] = b, p.bytes[14] = c, p.bytes[15] = d;
  return p;
}

bool is_loopback_peer(const PeerAddress& peer) {
  if (!peer.v6) return peer.bytes[0] == 127;
  for (std::size_t i = 0; i < 15; ++i)
    if (peer.bytes[i] != 0) return false;
  return peer.bytes[15] == 1;
}

// The comparison is exact and parse_head stores names in lower case, so ask in lower case. The
// first of repeated headers wins. The view points into this request's headers and lasts only as
// long as they stay unchanged.
std::optional<std::string_view> BridgeRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return std::string_view(v);
  return std::nullopt;
}

RequestParser::RequestParser(PeerAddress peer) {
  buffer_.reserve(1024);
  request_.peer = peer;
}

// A non-empty error_ is what marks the parser as failed, so the message must never be empty. From
// then on feed and end_of_stream keep answering failed, and the first message stays.
RequestParser::Step RequestParser::fail(std::string message) {
  error_ = std::move(message);
  return Step::failed;
}

RequestParser::Step RequestParser::feed(std::string_view bytes) {
  if (!error_.empty()) return Step::failed;
  const std::size_t before = buffer_.size();
  buffer_.append(bytes);
  if (!in_body_) {
    if (buffer_.size() >= 4) {
      // Only the new bytes (and the three before them) can complete the blank line.
      const std::size_t from = before >= 3 ? before - 3 : 0;
      const std::size_t k = buffer_.find("\r\n\r\n", from);
      if (k != std::string::npos) return parse_head(k);
    }
    // Reached only when no blank line was found, so body bytes that arrive together with the head
    // do not count against this limit.
    if (buffer_.size() > kHeaderLimit) return fail("headers too large");
    return Step::more;
  }
  // The subtraction cannot wrap: body_start_ lies just past a blank line already in the buffer.
  // Bytes beyond body_length_ are left out of the body.
  if (buffer_.size() - body_start_ >= body_length_) {
    request_.body.assign(buffer_, body_start_, body_length_);
    return Step::done;
  }
  return Step::more;
}

// For a stream that closes while feed still answers more; it does not check whether a body is
// already complete.
RequestParser::Step RequestParser::end_of_stream() {
  if (!error_.empty()) return Step::failed;
  return fail(in_body_ ? "incomplete body" : "incomplete request");
}

namespace {

// The next "name: value" of the remaining lines; lines without ":" are skipped.
std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view& rest, bool& more) {
  while (more) {
    const std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    // The last line has no line break of its own, because the head ends before the blank line.
    // Clearing more ends the loop after this line.
    if (end == std::string_view::npos) {
      more = false;
      rest = {};
    } else {
      rest.remove_prefix(end + 2);
    }
    // Splits at the first colon, so "host: localhost:80" keeps "localhost:80" as its value.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    return std::pair{ascii_lower(trim_white_space(line.substr(0, colon))),
                     std::string(trim_white_space(line.substr(colon + 1)))};
  }
  return std::nullopt;
}

}  // namespace

// The views taken here point into buffer_, so nothing may be appended to it until the parsed parts
// are copied into request_.
RequestParser::Step RequestParser::parse_head(std::size_t blank) {
  const std::string_view head(buffer_.data(), blank);
  if (!valid_utf8(head)) return fail("invalid headers");
  std::string_view rest = head;
  const std::size_t first_end = rest.find("\r\n");
  const std::string_view request_line = rest.substr(0, first_end);
  bool more = first_end != std::string_view::npos;
  rest = more ? rest.substr(first_end + 2) : std::string_view{};

  // "GET /a?x=1 HTTP/1.1" gives the method "GET" and the path "/a"; the query is dropped. Without
  // a space the whole line becomes the method and the path is not set.
  const std::size_t sp = request_line.find(' ');
  request_.method = std::string(request_line.substr(0, sp));
  if (sp != std::string_view::npos) {
    std::string_view target = request_line.substr(sp + 1);
    const std::size_t version = target.find(' ');
    // A space inside the target would leave its tail to be taken for the
    // version: the request means something else to every other reader.
    if (version != std::string_view::npos && target.find(' ', version + 1) != std::string_view::npos)
      return fail("invalid request line");
    target = target.substr(0, version);
    request_.path = std::string(target.substr(0, target.find('?')));
  }
  // Room for a plugin's or an agent's usual headers at once, not by doubling.
  request_.headers.reserve(12);
  while (auto h = parse_header_line(rest, more)) request_.headers.push_back(std::move(*h));

  std::uint64_t length = 0;
  // A request without this header has a body of length 0 and is done as soon as its head is
  // parsed.
  if (auto cl = request_.header("content-length")) {
    const auto n = read_unsigned_decimal(*cl);
    if (!n) return fail("invalid content-length");
    if (*n > kBodyLimit) return fail("body too large");
    length = *n;
  }
  // Set before the call to feed, which then takes its body branch and counts what came with the
  // head. With blank = 40 the body starts at 44; a length of 5 is done at once if 49 bytes are
  // buffered.
  in_body_ = true;
  body_start_ = blank + 4;
  body_length_ = static_cast<std::size_t>(length);
  return feed({});
}

}  // namespace zelvador::bridge
