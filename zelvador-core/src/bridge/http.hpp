// The bridge's request reader: a state machine over the bytes as the socket
// delivers them, so that the listener and the fuzzer drive the same code.
// Depends on nothing but the standard library and the core's text module.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvador::bridge {

constexpr std::size_t kReadSize = 2048;
constexpr std::size_t kHeaderLimit = 8192;
constexpr std::size_t kBodyLimit = 3145728;
constexpr auto kRequestDeadline = std::chrono::seconds(5);

// An optional "+" and one or more ASCII digits within 64 bits; none otherwise.
std::optional<std::uint64_t> read_unsigned_decimal(std::string_view s);

// The remote address of a connection.
struct PeerAddress {
  bool v6 = false;
  std::array<unsigned char, 16> bytes{};  // IPv4 in the first four
  std::uint16_t port = 0;
  static PeerAddress v4(unsigned char a, unsigned char b, unsigned char c, unsigned char d);
  static PeerAddress loopback_v6();
  static PeerAddress mapped_v4(unsigned char a, unsigned char b, unsigned char c, unsigned char d);
};
// 127.0.0.0/8 or exactly ::1 (an IPv4-mapped address is not local).
bool is_loopback_peer(const PeerAddress& peer);

// One request as the reader delivers it.
struct BridgeRequest {
  PeerAddress peer;
  std::string method;
  std::string path;  // the target before its first "?"
  std::vector<std::pair<std::string, std::string>> headers;  // names trimmed and lower-cased, values trimmed
  std::string body;
  // The value of the first header named `name` (lower case), or none.
  std::optional<std::string_view> header(std::string_view name) const;
};

// The request reader as a state machine over the bytes that arrive, so that
// the socket loop and the fuzzer drive the same code.
class RequestParser {
 public:
  enum class Step { more, done, failed };
  explicit RequestParser(PeerAddress peer = {});
  // Appends one read (the socket reads at most kReadSize bytes at a time).
  Step feed(std::string_view bytes);
  // The stream ended.
  Step end_of_stream();
  // The failure's message ("incomplete request", "headers too large", ...).
  const std::string& error() const { return error_; }
  // Whether the request line and the headers are read (the body may be on its way).
  bool head_read() const { return in_body_; }
  // The bytes of the body still to come once `head_read`.
  std::size_t body_missing() const {
    return in_body_ ? body_length_ - std::min(body_length_, buffer_.size() - body_start_) : 0;
  }
  // The body's length its headers announce, once `head_read`.
  std::size_t body_length() const { return body_length_; }
  // The request line and headers once `head_read`; the body only once `done`.
  const BridgeRequest& head() const { return request_; }
  // The request, once `done`.
  BridgeRequest take() { return std::move(request_); }

 private:
  Step parse_head(std::size_t blank);
  Step fail(std::string message);
  std::string buffer_;
  std::size_t body_start_ = 0;
  std::size_t body_length_ = 0;
  bool in_body_ = false;
  std::string error_;
  BridgeRequest request_;
};

}  // namespace zelvador::bridge
