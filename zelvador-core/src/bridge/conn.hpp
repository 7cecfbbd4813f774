// One connection's bytes on the bridge's I/O thread (listener.cpp): its
// descriptor, taken into Boost's reactor only once a read, write or drain
// must wait on it; a request read under its deadline; an answer sent at
// once as a rule, and finished on the reactor when the socket cannot take
// it whole.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/http.hpp"

namespace zelvador::bridge {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Whether a call on a non-blocking socket only has to wait.
inline bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

// An accepted connection: its descriptor, taken into Boost's reactor (epoll
// registration and all) only once a read, write or drain has to wait on it.
// Most requests have arrived whole by the accept and are answered without
// waiting; they never pay for it. Touched only on its executor.
class Conn {
 public:
  Conn(int fd, asio::any_io_executor executor) : fd_(fd), executor_(std::move(executor)) {}
  Conn(Conn&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), executor_(other.executor_), socket_(std::move(other.socket_)) {
    other.socket_.reset();
  }
  Conn& operator=(Conn&&) = delete;
  ~Conn() {
    if (socket_) socket_.reset();  // closes the descriptor
    else if (fd_ >= 0) ::close(fd_);
  }
  // None (-1) once the cap has closed it.
  int fd() { return socket_ ? socket_->native_handle() : fd_; }
  const asio::any_io_executor& executor() const { return executor_; }
  tcp::socket& socket() {
    if (!socket_) {
      socket_.emplace(executor_);
      boost::system::error_code ec;
      socket_->assign(tcp::v4(), fd_, ec);
      // Not taken: the socket stays closed, so every wait fails at once.
      if (ec) {
        ::close(fd_);
        fd_ = -1;
      }
    }
    return *socket_;
  }
  // Ends what waits on the socket.
  void cancel() {
    boost::system::error_code ignored;
    if (socket_) socket_->cancel(ignored);
  }
  // For the caps: what waits ends, and later reads fail. The peer is
  // reset, so the socket is freed at once, with no closing handshake and
  // no wait after it that a flood of connections could pile up.
  void close() {
    const int open = fd();
    if (open < 0) return;
    const linger reset{1, 0};
    (void)::setsockopt(open, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    boost::system::error_code ignored;
    if (socket_) socket_->close(ignored);
    else ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  asio::any_io_executor executor_;
  std::optional<tcp::socket> socket_;
};

// A timer that cancels what waits on the socket when it fires, so that the
// wait ends with an error. Cheaper than racing every wait against a timer;
// the timer runs on the connection's executor, so a wait in progress is always
// what it cancels, and a loop that waits on something else asks fired().
class SocketDeadline {
 public:
  SocketDeadline(Conn& conn, std::chrono::steady_clock::time_point at)
      : timer_(conn.executor(), at), state_(std::make_shared<State>()) {
    timer_.async_wait([&conn, state = state_](const boost::system::error_code& ec) {
      // A phase that ended first disarmed it, and its socket may be gone.
      if (ec || !state->armed) return;
      state->fired = true;
      conn.cancel();
    });
  }
  ~SocketDeadline() {
    state_->armed = false;
    timer_.cancel();
  }
  bool fired() const { return state_->fired; }

 private:
  struct State {
    bool armed = true;
    bool fired = false;
  };
  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

// A request's deadline, armed only once one of its reads has to wait: the
// plugin sends its request as it connects, so as a rule the whole of it has
// arrived by the time the connection is accepted, and is read and answered
// with no timer set and no wait on the socket.
class RequestDeadline {
 public:
  RequestDeadline(Conn& conn, std::chrono::steady_clock::time_point accepted)
      : conn_(conn), at_(accepted + kRequestDeadline) {}
  void arm() {
    if (!armed_) armed_.emplace(conn_, at_);
  }
  bool fired() const { return armed_ && armed_->fired(); }

 private:
  Conn& conn_;
  std::chrono::steady_clock::time_point at_;
  std::optional<SocketDeadline> armed_;
};

struct ReadResult {
  boost::system::error_code ec;
  std::size_t n = 0;
};

// One read: at once when bytes are waiting, else awaited under `deadline`.
asio::awaitable<ReadResult> read_some(Conn& conn, std::span<char> into, RequestDeadline& deadline);

// Reads on while `step` asks for more: to the end of the headers when
// `head_only`, else to the end of the request; false when a read failed.
asio::awaitable<bool> read_on(Conn& conn, RequestParser& parser, RequestParser::Step& step, bool head_only,
                              RequestDeadline& deadline, const std::function<void()>& after_read);

// Closing with unread bytes would reset the connection under the answer;
// with none (or only the peer's end), the close sends nothing the peer's
// read could lose, and the I/O thread is not woken again for its close.
bool nothing_unread(int fd);

struct SentAtOnce {
  std::size_t sent = 0;
  bool ended = false;  // nothing left to do but the close
};

// An answer fits the socket's buffer as a rule: sent at once and held back
// (MSG_MORE) for the end of the stream, which goes in the same segment, so
// the peer reads both in one wake-up. `read_whole`: the request was read to
// its end, so a peer that sent nothing after it needs no drain, and the
// close that follows sends the end (no shutdown of its own).
SentAtOnce answer_at_once(int fd, std::string_view text, bool read_whole);

// The rest of an answer `answer_at_once` began: what the socket did not take
// yet, then the drain before the close.
asio::awaitable<void> answer_rest(Conn& conn, std::string_view text, SentAtOnce step, bool read_whole);

// The whole answer, as the two above send it.
asio::awaitable<void> answer(Conn& conn, const BridgeResponse& response, bool read_whole = false);

}  // namespace zelvador::bridge
