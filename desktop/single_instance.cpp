#include "single_instance.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util.hpp"

namespace quorvane {

namespace {

constexpr int kBacklog = 128;
constexpr int kReadTimeoutMs = 2000;
constexpr int kConnectTimeoutMs = 1000;
constexpr std::size_t kReadBuffer = 8192;
constexpr std::string_view kRequest = "QUORVANE-FOCUS\n";
constexpr std::string_view kAnswer = "QUORVANE-OK\n";

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void set_receive_timeout(int fd) {
  timeval tv{kReadTimeoutMs / 1000, (kReadTimeoutMs % 1000) * 1000};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// One line, up to and including the first line feed or to the end of the
// stream. A valid line is at most a few bytes, so more than one buffer's
// worth without a line feed counts as a failed read.
std::optional<std::string> read_line(int fd) {
  std::string line;
  char buf[kReadBuffer];
  while (line.size() < kReadBuffer) {
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, kReadBuffer - line.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return line;
    const std::string_view chunk(buf, static_cast<std::size_t>(n));
    const auto nl = chunk.find('\n');
    if (nl != std::string_view::npos) {
      line.append(chunk.substr(0, nl + 1));
      return line;
    }
    line.append(chunk);
  }
  return std::nullopt;
}

bool valid_utf8(std::string_view s) { return zelvador::util::lossy_utf8(s) == s; }

bool connect_with_timeout(int fd, const sockaddr_in& addr) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  if (rc != 0) {
    if (errno != EINPROGRESS) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, kConnectTimeoutMs) != 1) return false;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return false;
  }
  ::fcntl(fd, F_SETFL, flags);
  return true;
}

}  // namespace

Listener& Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint16_t Listener::port() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

std::string_view trim_ascii(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

bool ask_running_instance(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_in addr = loopback(port);
  bool ok = false;
  if (connect_with_timeout(fd, addr)) {
    set_receive_timeout(fd);
    if (write_all(fd, kRequest)) {
      const auto line = read_line(fd);
      ok = line && valid_utf8(*line) && trim_ascii(*line) == trim_ascii(kAnswer);
    }
  }
  ::close(fd);
  return ok;
}

GuardResult single_instance_guard(std::uint16_t port) {
  const char* multi = std::getenv("QUORVANE_MULTI_INSTANCE");
  if (multi != nullptr && std::string_view(multi) == "1") return {true, std::nullopt};

  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    const sockaddr_in addr = loopback(port);
    // On Linux this only lets a new start bind while connections of an
    // instance that just ended linger in TIME_WAIT; two listeners on the
    // port stay impossible.
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, kBacklog) == 0)
      return {true, Listener(fd)};
    ::close(fd);
  }
  if (ask_running_instance(port)) return {false, std::nullopt};
  return {true, std::nullopt};
}

void single_instance_listener(Listener listener, std::function<void()> focus) {
  for (;;) {
    const int conn = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EBADF || errno == EINVAL) ::pause();  // no socket left to serve
      continue;
    }
    set_receive_timeout(conn);
    const auto line = read_line(conn);
    if (line && valid_utf8(*line) && trim_ascii(*line) == trim_ascii(kRequest)) {
      (void)write_all(conn, kAnswer);
      if (focus) focus();
    }
    ::close(conn);
  }
}

}  // namespace quorvane
