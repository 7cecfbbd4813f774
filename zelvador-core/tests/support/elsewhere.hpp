// Another local user's programs against a loopback server, each in
// processes of its own (as uid 65533 where we are root): one that holds
// connections and opens each again the moment the server drops it, one that
// connects, sends and closes as fast as it can, and one that just holds
// many loopback sockets open. After the fork a child makes system calls
// only: another thread may have held the allocator's lock at the fork.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/in_child.hpp"
#include "support/other_user.hpp"

namespace zelvador::test {

// `processes` processes of another user (as that user where we are root),
// the k-th running `body(k, stop)` until this goes; `stop` reads its end
// then. Nothing of ours is left open in them but `stop` and `keep`.
class Elsewhere {
 public:
  static constexpr uid_t kOtherUser = kOtherUid;
  using Body = std::function<void(std::size_t k, int stop)>;
  Elsewhere(std::size_t processes, const Body& body, bool as_other_user = true, int keep = -1) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    children_.resize(processes, -1);
    for (std::size_t k = 0; k < processes; ++k) {
      children_[k] = ::fork();
      if (children_[k] != 0) continue;
      ::close(ends[1]);
      std::array<int, 2> kept{ends[0], keep};
      std::ranges::sort(kept);
      unsigned from = 3;
      for (const int fd : kept) {
        if (fd < static_cast<int>(from)) continue;
        if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
      }
      ::close_range(from, ~0u, 0);
      if (as_other_user && ::geteuid() == 0 && !become_user(kOtherUser)) ::_exit(1);
      body(k, ends[0]);
      ::_exit(0);
    }
    ::close(ends[0]);
    stop_ = ends[1];
  }
  ~Elsewhere() {
    if (stop_ >= 0) ::close(stop_);
    int status = 0;
    for (const pid_t child : children_)
      if (child > 0) ::waitpid(child, &status, 0);
  }
  Elsewhere(const Elsewhere&) = delete;
  Elsewhere& operator=(const Elsewhere&) = delete;
  bool running() const { return !children_.empty() && std::ranges::all_of(children_, [](pid_t c) { return c > 0; }); }

  static bool stopped(int stop) {
    pollfd p{stop, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
  }
  // A socket connected to 127.0.0.1:`port` (-1 when it could not connect).
  static int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
    return fd;
  }

 private:
  std::vector<pid_t> children_;
  int stop_ = -1;
};

// Connections held by another user's program, each group of them as
// HeldConnections holds them (renewed in turn across 4.5 s, and again the
// moment the server drops one), spread over `processes` processes.
class HeldElsewhere {
 public:
  static constexpr uid_t kOtherUser = Elsewhere::kOtherUser;
  struct Group {
    std::size_t count;
    std::string sent;
  };
  HeldElsewhere(std::uint16_t port, std::vector<Group> groups, std::size_t processes = 1)
      : groups_(std::move(groups)),
        held_(fill(groups_)),
        polls_(held_.count + 1),
        elsewhere_(processes, [this, port, processes](std::size_t k, int stop) { hold(port, k, processes, stop); }) {}
  bool running() const { return elsewhere_.running(); }

 private:
  static constexpr std::size_t kMaxHeld = 16384;
  static constexpr std::int64_t kRenewMs = 4500;
  struct Held {
    const std::string* sent = nullptr;
    int fd = -1;
    std::int64_t opened_ms = 0;
  };
  // Made whole before the fork: the children allocate nothing.
  struct Table {
    std::vector<Held> held;
    std::size_t count = 0;
  };
  static Table fill(const std::vector<Group>& groups) {
    Table t;
    std::size_t wanted = 0;
    for (const auto& g : groups) wanted += g.count;
    t.held.resize(std::min(wanted, kMaxHeld));
    for (const auto& g : groups)
      for (std::size_t i = 0; i < g.count && t.count < kMaxHeld; ++i) t.held[t.count++].sent = &g.sent;
    return t;
  }
  static std::int64_t now_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1'000'000;
  }
  static void open(Held& h, std::uint16_t port) {
    h.opened_ms = now_ms();
    h.fd = Elsewhere::connect_to(port);
    if (h.fd >= 0 && !h.sent->empty()) (void)::send(h.fd, h.sent->data(), h.sent->size(), MSG_NOSIGNAL);
  }
  // The k-th process's share of the connections, in turn.
  void hold(std::uint16_t port, std::size_t k, std::size_t processes, int stop) {
    std::size_t mine = 0;
    for (std::size_t i = k; i < held_.count; i += processes) held_.held[mine++] = held_.held[i];
    held_.count = mine;
    for (std::size_t i = 0; i < held_.count; ++i) {
      open(held_.held[i], port);
      held_.held[i].opened_ms -= kRenewMs * static_cast<std::int64_t>(i) / static_cast<std::int64_t>(held_.count);
    }
    for (;;) {
      polls_[0] = {stop, POLLIN, 0};
      for (std::size_t i = 0; i < held_.count; ++i) polls_[i + 1] = {held_.held[i].fd, POLLIN | POLLRDHUP, 0};
      (void)::poll(polls_.data(), held_.count + 1, 20);
      if (polls_[0].revents != 0) break;
      const std::int64_t now = now_ms();
      for (std::size_t i = 0; i < held_.count; ++i) {
        Held& h = held_.held[i];
        const bool dropped = h.fd < 0 || polls_[i + 1].revents != 0;
        if (!dropped && now - h.opened_ms < kRenewMs) continue;
        if (h.fd >= 0) ::close(h.fd);
        open(h, port);
      }
    }
  }
  std::vector<Group> groups_;
  Table held_;
  std::vector<pollfd> polls_;
  Elsewhere elsewhere_;  // last: its processes start once the rest is made
};

// Another user's program that connects, sends `sent` and closes, again and
// again as fast as it can, from `processes` processes.
class ClosingElsewhere {
 public:
  ClosingElsewhere(std::uint16_t port, std::string sent, std::size_t processes = 1)
      : sent_(std::move(sent)), elsewhere_(processes, [this, port](std::size_t, int stop) { run(port, stop); }) {}
  bool running() const { return elsewhere_.running(); }

 private:
  void run(std::uint16_t port, int stop) const {
    for (unsigned i = 0;; ++i) {
      if (i % 64 == 0 && Elsewhere::stopped(stop)) return;
      const int fd = Elsewhere::connect_to(port);
      if (fd < 0) continue;
      (void)::send(fd, sent_.data(), sent_.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }
  std::string sent_;
  Elsewhere elsewhere_;
};

// `count` loopback sockets held open by processes of their own (half of
// them the client ends of connections to a listener of theirs, half the
// ends it accepted), once `ready()` says they are; each process holds a
// share its open-file limit allows; with `as_other_user`, another user's.
class LoopbackPile {
 public:
  explicit LoopbackPile(std::size_t count, bool as_other_user = false) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const std::size_t each = std::clamp<std::size_t>(limit.rlim_max > 128 ? limit.rlim_max - 64 : 64, 64, 4000);
    processes_ = (count + each - 1) / each;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    ready_ = ready[0];
    elsewhere_.emplace(
        processes_,
        [count, each, tell = ready[1]](std::size_t k, int stop) { pile(std::min(each, count - k * each), tell, stop); },
        as_other_user, ready[1]);
    ::close(ready[1]);
  }
  ~LoopbackPile() {
    elsewhere_.reset();
    if (ready_ >= 0) ::close(ready_);
  }
  LoopbackPile(const LoopbackPile&) = delete;
  LoopbackPile& operator=(const LoopbackPile&) = delete;
  // Whether every socket is open.
  bool ready() {
    std::size_t told = 0;
    for (char c = 0; told < processes_ && ready_ >= 0 && ::read(ready_, &c, 1) == 1 && c == 'y';) ++told;
    return told == processes_;
  }

 private:
  static void pile(std::size_t count, int tell, int stop) {
    rlimit room{};
    ::getrlimit(RLIMIT_NOFILE, &room);
    room.rlim_cur = std::min<rlim_t>(count + 64, room.rlim_max);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bool ok = ::setrlimit(RLIMIT_NOFILE, &room) == 0 && listener >= 0 &&
              ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listener, 4096) == 0 &&
              ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size) == 0;
    for (std::size_t made = 0; ok && made + 2 <= count; made += 2)
      ok = Elsewhere::connect_to(ntohs(a.sin_port)) >= 0 && ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) >= 0;
    const char said = ok ? 'y' : 'n';
    (void)!::write(tell, &said, 1);
    char c = 0;
    (void)!::read(stop, &c, 1);
  }
  std::size_t processes_ = 0;
  int ready_ = -1;
  std::optional<Elsewhere> elsewhere_;
};

}  // namespace zelvador::test
