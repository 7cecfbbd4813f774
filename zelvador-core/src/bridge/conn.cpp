// One connection's bytes (see conn.hpp).
#include "bridge/conn.hpp"

#include <array>
#include <cerrno>
#include <string>

namespace zelvador::bridge {

namespace {
// What the drain before a close reads at most, and for how long.
constexpr std::size_t kDrainLimit = 256 * 1024;
constexpr auto kDrainTime = std::chrono::milliseconds(500);
}  // namespace

asio::awaitable<ReadResult> read_some(Conn& conn, std::span<char> into, RequestDeadline& deadline) {
  // Bytes already in the kernel's buffer are taken without suspending, so the deadline is armed
  // only when the read has to wait.
  const ssize_t got = ::recv(conn.fd(), into.data(), into.size(), MSG_DONTWAIT);
  if (got > 0) co_return ReadResult{{}, static_cast<std::size_t>(got)};
  if (got == 0) co_return ReadResult{asio::error::eof, 0};
  if (!would_block(errno)) co_return ReadResult{boost::system::error_code(errno, boost::system::system_category()), 0};
  deadline.arm();
  auto [ec, n] = co_await conn.socket().async_read_some(asio::buffer(into.data(), into.size()),
                                                        asio::as_tuple(asio::use_awaitable));
  co_return ReadResult{ec, n};
}

// Feeds the parser until it needs no more or, with `head_only`, until the headers are read; body
// bytes that came in the same chunk are fed along with them. False means a socket error; an end of
// stream is left to the parser to judge.
asio::awaitable<bool> read_on(Conn& conn, RequestParser& parser, RequestParser::Step& step, bool head_only,
                              RequestDeadline& deadline, const std::function<void()>& after_read) {
  std::array<char, kReadSize> chunk;
  while (step == RequestParser::Step::more && !(head_only && parser.head_read())) {
    const auto [ec, n] = co_await read_some(conn, chunk, deadline);
    if (ec == asio::error::eof) step = parser.end_of_stream();
    else if (ec) co_return false;
    else step = parser.feed(std::string_view(chunk.data(), n));
    if (after_read) after_read();
  }
  co_return true;
}

bool nothing_unread(int fd) {
  char next = 0;
  const ssize_t peeked = ::recv(fd, &next, 1, MSG_PEEK | MSG_DONTWAIT);
  // Zero means the peer has finished sending and nothing is left. Any other error counts as
  // unread, which leads to the drain.
  return peeked == 0 || (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

SentAtOnce answer_at_once(int fd, std::string_view text, bool read_whole) {
  // MSG_MORE lets the kernel hold back a last partial segment, so that it can leave together with
  // the FIN of the shutdown or close.
  const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL | MSG_MORE);
  // After a hard error `ended` is set too, so `answer` skips the rest.
  if (sent < 0 && !would_block(errno)) return {0, true};
  SentAtOnce step{sent < 0 ? 0 : static_cast<std::size_t>(sent), false};
  if (step.sent < text.size()) return step;
  // Closing a TCP socket with unread input sends a reset, which can cost the client the answer.
  // Only a request read whole with nothing behind it skips the drain.
  step.ended = read_whole && nothing_unread(fd);
  if (!step.ended) ::shutdown(fd, SHUT_WR);
  return step;
}

asio::awaitable<void> answer_rest(Conn& conn, std::string_view text, SentAtOnce step, bool read_whole) {
  if (step.sent < text.size()) {
    auto [ec, n] = co_await asio::async_write(
        conn.socket(), asio::buffer(text.data() + step.sent, text.size() - step.sent),
        asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return;
    ::shutdown(conn.fd(), SHUT_WR);
    if (read_whole && nothing_unread(conn.fd())) co_return;
  }
  // One deadline covers the whole drain, so a client that trickles bytes cannot prolong it.
  SocketDeadline limit(conn, std::chrono::steady_clock::now() + kDrainTime);
  std::array<char, kReadSize> sink;
  std::size_t total = 0;
  for (;;) {
    auto [rec, got] =
        co_await conn.socket().async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    total += got;
    if (rec || total > kDrainLimit) co_return;
  }
}

asio::awaitable<void> answer(Conn& conn, const BridgeResponse& response, bool read_whole) {
  const std::string text = format_bridge_response(response);
  const SentAtOnce step = answer_at_once(conn.fd(), text, read_whole);
  if (!step.ended) co_await answer_rest(conn, text, step, read_whole);
}

}  // namespace zelvador::bridge
