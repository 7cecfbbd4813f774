#include "single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "text.hpp"

namespace quorvane {

namespace fs = std::filesystem;

namespace {

constexpr int kBacklog = 128;
constexpr int kReadTimeoutMs = 2000;
constexpr int kConnectTimeoutMs = 1000;
constexpr int kAcceptPauseMs = 100;
constexpr std::size_t kReadBuffer = 8192;
constexpr std::string_view kRequest = "QUORVANE-FOCUS\n";
constexpr std::string_view kAnswer = "QUORVANE-OK\n";
constexpr std::string_view kOpenPrefix = "QUORVANE-OPEN ";
constexpr std::string_view kSocketName = "app.zelvador.desktop.sock";

// Closes a descriptor when the scope ends.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

std::optional<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.empty() || p.size() >= sizeof a.sun_path) return std::nullopt;
  std::memcpy(a.sun_path, p.data(), p.size());
  return a;
}

// A folder of this user's that nobody else can write into or list.
bool private_folder(const fs::path& dir) {
  struct stat st{};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

void set_timeout(int fd, int option, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

bool peer_is_this_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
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

// Waits until `fd` is readable: false on the deadline, on a wake-up through
// `wake` (when given) or when `fd` is unusable.
bool wait_readable(int fd, int wake, std::chrono::steady_clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const int ms = left.count() > INT_MAX ? -1 : static_cast<int>(left.count());
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int n = ::poll(p, wake >= 0 ? 2 : 1, ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (wake >= 0 && p[1].revents != 0) return false;
    return (p[0].revents & POLLNVAL) == 0;
  }
}

// One line, up to and including the first line feed or to the end of the
// stream. A valid line is at most a few bytes, so more than one buffer's
// worth without a line feed counts as a failed read. With `wake`, the whole
// line must come within the read time-out (a caller that drips bytes cannot
// hold the listener); without it, each read waits up to the socket's own
// receive time-out.
std::optional<std::string> read_line(int fd, int wake = -1) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
  std::string line;
  char buf[kReadBuffer];
  while (line.size() < kReadBuffer) {
    if (wake >= 0 && !wait_readable(fd, wake, until)) return std::nullopt;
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


// Nobody listens at `path` (an instance that ended without removing it).
bool stale_socket(const sockaddr_un& addr) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.fd < 0) return false;
  if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return false;
  return errno == ECONNREFUSED || errno == ENOENT;
}

std::optional<Listener> bind_listener(const fs::path& path) {
  const auto addr = socket_address(path);
  if (!addr) return std::nullopt;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return std::nullopt;
    if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      struct stat st{};
      if (::listen(fd.fd, kBacklog) != 0 || ::stat(path.c_str(), &st) != 0) {
        ::unlink(path.c_str());
        return std::nullopt;
      }
      return Listener(fd.release(), path, st.st_dev, st.st_ino);
    }
    if (errno != EADDRINUSE || attempt > 0 || !stale_socket(*addr)) return std::nullopt;
    ::unlink(path.c_str());
  }
  return std::nullopt;
}

// Starts of one user take turns at binding, so that none removes as stale a
// socket that another has bound but not yet listened on.
Fd take_turn(const fs::path& socket) {
  Fd fd(::open((socket.native() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.fd >= 0) {
    while (::flock(fd.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  return Fd(fd.release());
}

// The rest of the stream after the answer line, up to its end or one
// buffer's worth, each read within the socket's receive time-out.
std::string read_rest(int fd) {
  std::string rest;
  char buf[kReadBuffer];
  while (rest.size() < kReadBuffer) {
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, kReadBuffer - rest.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.append(buf, static_cast<std::size_t>(n));
  }
  return rest;
}

// The address of a "QUORVANE-OPEN URL" line; empty for anything else.
std::string address_of(std::string_view line) {
  line = zelvador::trim_ascii(line);
  if (!line.starts_with(kOpenPrefix)) return {};
  const std::string_view url = zelvador::trim_ascii(line.substr(kOpenPrefix.size()));
  if (!url.starts_with("http://127.0.0.1:") || url.find_first_of(" \t\r\n") != std::string_view::npos) return {};
  return std::string(url);
}

void serve_one(int conn, int wake, const std::function<std::string()>& address, const std::function<void()>& focus) {
  if (!peer_is_this_user(conn)) return;
  const auto line = read_line(conn, wake);
  if (!line || !zelvador::valid_utf8(*line) || zelvador::trim_ascii(*line) != zelvador::trim_ascii(kRequest)) return;
  std::string answer(kAnswer);
  if (address) {
    const std::string url = address();
    if (!url.empty() && url.find('\n') == std::string::npos) answer += std::string(kOpenPrefix) + url + "\n";
  }
  (void)write_all(conn, answer);
  // The asking side reads to the end of the stream: it ends now, before the
  // window (or the browser) is touched.
  (void)::shutdown(conn, SHUT_WR);
  if (focus) focus();
}

}  // namespace

Listener::Listener(Listener&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)), dev_(o.dev_), ino_(o.ino_) {}

Listener& Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
    dev_ = o.dev_;
    ino_ = o.ino_;
  }
  return *this;
}

Listener::~Listener() { release(); }

void Listener::release() {
  if (fd_ < 0) return;
  // A later start may already have replaced a socket it took for stale;
  // only our own file goes.
  struct stat st{};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

std::optional<fs::path> instance_socket_path() {
  std::optional<fs::path> dir;
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt != nullptr && *rt == '/' && private_folder(rt)) {
    dir = fs::path(rt);
  } else {
    std::error_code ec;
    const fs::path tmp = fs::temp_directory_path(ec);
    if (ec) return std::nullopt;
    const fs::path own = tmp / ("quorvane-" + std::to_string(::geteuid()));
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!private_folder(own)) return std::nullopt;
    dir = own;
  }
  fs::path path = *dir / kSocketName;
  if (!socket_address(path)) return std::nullopt;
  return path;
}

InstanceAnswer ask_instance(const fs::path& socket) {
  const auto addr = socket_address(socket);
  if (!addr) return {};
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return {};
  // A local connect waits only when the owner's queue is full; the send
  // time-out bounds that wait.
  set_timeout(fd.fd, SO_SNDTIMEO, kConnectTimeoutMs);
  if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return {};
  if (!peer_is_this_user(fd.fd)) return {};
  set_timeout(fd.fd, SO_RCVTIMEO, kReadTimeoutMs);
  if (!write_all(fd.fd, kRequest)) return {};
  // The first line is the answer; whatever follows it in the same chunk is
  // kept for the address line.
  std::string got = read_rest(fd.fd);
  const auto nl = got.find('\n');
  const std::string_view first = std::string_view(got).substr(0, nl);
  if (!zelvador::valid_utf8(first) || zelvador::trim_ascii(first) != zelvador::trim_ascii(kAnswer)) return {};
  InstanceAnswer answer{true, {}};
  if (nl != std::string::npos) {
    std::string_view rest = std::string_view(got).substr(nl + 1);
    answer.address = address_of(rest.substr(0, rest.find('\n')));
  }
  return answer;
}

bool ask_running_instance(const fs::path& socket) { return ask_instance(socket).handed_over; }

GuardResult single_instance_guard(const std::optional<fs::path>& socket) {
  const char* multi = std::getenv("QUORVANE_MULTI_INSTANCE");
  if (multi != nullptr && std::string_view(multi) == "1") return {true, std::nullopt};
  if (!socket) return {true, std::nullopt};
  {
    const Fd turn = take_turn(*socket);
    if (auto listener = bind_listener(*socket)) return {true, std::move(listener)};
  }
  if (auto answer = ask_instance(*socket); answer.handed_over) return {false, std::nullopt, std::move(answer.address)};
  return {true, std::nullopt};
}

void single_instance_listener(Listener listener, std::function<void()> focus, std::stop_token stop) {
  single_instance_listener(std::move(listener), nullptr, std::move(focus), std::move(stop));
}

void single_instance_listener(Listener listener, std::function<std::string()> address, std::function<void()> focus,
                              std::stop_token stop) {
  const Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.fd < 0) return;
  const std::stop_callback on_stop(stop, [fd = wake.fd] {
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  });
  const auto forever = std::chrono::steady_clock::time_point::max();
  while (!stop.stop_requested()) {
    if (!wait_readable(listener.fd(), wake.fd, forever)) {
      // Woken to stop, or no socket left to serve: wait for the stop.
      if (!stop.stop_requested()) (void)wait_readable(wake.fd, -1, forever);
      break;
    }
    const Fd conn(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.fd < 0) {
      // Out of descriptors, say: the caller stays queued, so pause instead of spinning.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
        (void)wait_readable(wake.fd, -1, std::chrono::steady_clock::now() + std::chrono::milliseconds(kAcceptPauseMs));
      continue;
    }
    serve_one(conn.fd, wake.fd, address, focus);
  }
}

namespace {

// The descriptors of the folder locks this process holds.
std::mutex held_locks_mutex;
std::vector<int> held_locks;

}  // namespace

FolderLock::~FolderLock() {
  if (fd_ < 0) return;
  {
    std::lock_guard lock(held_locks_mutex);
    std::erase(held_locks, fd_);
  }
  ::close(fd_);
}

std::expected<FolderLock, int> lock_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  std::lock_guard lock(held_locks_mutex);
  held_locks.push_back(fd);
  return FolderLock(fd);
}

bool holds_folder(const fs::path& folder) {
  struct stat want {};
  if (::stat(folder.c_str(), &want) != 0) return false;
  std::lock_guard lock(held_locks_mutex);
  return std::ranges::any_of(held_locks, [&](int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == want.st_dev && st.st_ino == want.st_ino;
  });
}

}  // namespace quorvane
