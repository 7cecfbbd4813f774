// The bridge's HTTP by hand: the response writer and the small rules around
// it (port, token, Host). The plugin's HTTP client
// and the tests rely on these bytes exactly, so no library parser is used.
#include <cstdlib>

#include <fmt/format.h>

#include "bridge/bridge.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::bridge {

namespace {

// Sixteen random bytes in the layout of a version 4 UUID, written without dashes.
std::string uuid_hex() {
  std::string b = util::random_bytes(16);
  // The high half of byte 6 becomes the version, so 0xAB turns into 0x4B; below, the top two bits
  // of byte 8 become binary 10, so 0xFF turns into 0xBF.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0F) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3F) | 0x80);
  return util::hex(b);
}

// The lossy conversion replaces malformed sequences, so the text comes back equal only if it had
// none.
bool valid_utf8(std::string_view s) { return util::lossy_utf8(s) == s; }

}  // namespace

// A missing, unreadable or out-of-range value falls back to the default port rather than failing.
std::uint16_t bridge_port_from(std::optional<std::string_view> value) {
  if (!value) return kDefaultPort;
  const auto n = read_unsigned_decimal(trim_white_space(*value));
  // The upper bound also makes the cast below lossless, as 65530 fits in 16 bits.
  if (!n || *n < 1024 || *n > 65530) return kDefaultPort;
  return static_cast<std::uint16_t>(*n);
}

std::uint16_t bridge_port() {
  const char* v = std::getenv("QUORVANE_BRIDGE_PORT");
  if (!v || !valid_utf8(v)) return kDefaultPort;
  return bridge_port_from(std::string_view(v));
}

// Two identifiers end to end make 64 hexadecimal digits, of which 244 bits are random.
std::string new_bridge_token() { return uuid_hex() + uuid_hex(); }

BridgeResponse error_response(std::uint16_t status, std::string_view message) {
  return {status, nlohmann::json{{"error", std::string(message)}}};
}

// ---------------------------------------------------------------------------
// Writer.

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Payload Too Large";
    default: return "Service Unavailable";
  }
}

std::string format_bridge_response(const BridgeResponse& response) {
  // A 202 goes out with no body whatever the response holds. Ready-written text is sent as it is
  // and wins over the JSON tree, whose invalid UTF-8 is replaced because the default handler would
  // throw.
  const std::string body = response.status == 202 ? std::string()
                           : response.written      ? *response.written
                                                   : response.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Written piece by piece: every answer of the bridge passes here.
  const std::string_view reason = reason_phrase(response.status);
  // The length counts bytes, not characters, as Content-Length requires.
  const std::string length = std::to_string(body.size());
  constexpr std::string_view kMiddle = "\r\nContent-Type: application/json\r\nContent-Length: ";
  constexpr std::string_view kEnd = "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  std::string out;
  // The 16 covers "HTTP/1.1 ", a three-digit status and a space, 13 bytes in all.
  out.reserve(16 + reason.size() + kMiddle.size() + length.size() + kEnd.size() + body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(response.status);
  out += ' ';
  out += reason;
  out += kMiddle;
  out += length;
  out += kEnd;
  out += body;
  return out;
}

// Asked of every request: compared in place, with nothing allocated.
bool is_local_host(std::optional<std::string_view> host, std::uint16_t port) {
  if (!host) return false;
  const std::string_view h = trim_white_space(*host);
  // Accepts the bare name or the name with this very port. The size test comes first so that the
  // character after the name exists before it is read.
  const auto named = [&](std::string_view name) {
    if (util::ascii_iequal(h, name)) return true;
    if (h.size() <= name.size() || h[name.size()] != ':' || !util::ascii_iequal(h.substr(0, name.size()), name))
      return false;
    // The port is compared as text, so "localhost:08080" does not match port 8080.
    return h.substr(name.size() + 1) == std::to_string(port);
  };
  return named("127.0.0.1") || named("localhost");
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  // Different lengths are told apart at once; only the comparison of the contents takes a time
  // independent of them.
  if (a.size() != b.size()) return false;
  // Differences are gathered without leaving the loop early, and volatile keeps the compiler from
  // shortening it.
  volatile unsigned char acc = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    acc = static_cast<unsigned char>(acc | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  return acc == 0;
}

}  // namespace zelvador::bridge
