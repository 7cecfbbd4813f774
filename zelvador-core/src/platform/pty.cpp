// The pseudo-terminal of the agent windows over openpty and fork: the pair
// is sized first, then the child starts on its slave side as the leader of a
// new session, so that the terminal's signals (Ctrl+C, SIGWINCH) reach it
// and killing its group ends everything it started.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/platform.hpp"

extern char** environ;

namespace zelvador::platform {
namespace {

std::string sys_text(int err) { return std::strerror(err); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The child's environment: ours, less `remove`, with `set` over it.
std::vector<std::string> child_environment(const PseudoTerminal::Command& c) {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  for (const auto& name : c.remove_env) env.erase(name);
  for (const auto& [name, value] : c.set_env) env[name] = value;
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [name, value] : env) out.push_back(name + "=" + value);
  return out;
}

// A bare program name is looked up on the child's own PATH, before fork.
std::filesystem::path resolve_program(const std::filesystem::path& program, const std::vector<std::string>& env) {
  if (program.native().find('/') != std::string::npos) return program;
  std::string_view path;
  for (const auto& e : env)
    if (e.starts_with("PATH=")) path = std::string_view(e).substr(5);
  while (!path.empty()) {
    const auto colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    if (!dir.empty()) {
      const auto candidate = std::filesystem::path(dir) / program;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return program;
}

}  // namespace

PseudoTerminal::PseudoTerminal(int master, int slave, int wake, int drain)
    : master_(master), slave_(slave), wake_(wake), drain_(drain) {}

PseudoTerminal::~PseudoTerminal() {
  close_fd(master_);
  close_fd(slave_);
  close_fd(wake_);
  close_fd(drain_);
}

std::expected<std::shared_ptr<PseudoTerminal>, std::string> PseudoTerminal::open(std::uint16_t rows,
                                                                                 std::uint16_t cols) {
  struct winsize ws {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return std::unexpected(sys_text(errno));
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  const int drain = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0 || drain < 0) {
    const int err = errno;
    for (int fd : {master, slave, wake, drain})
      if (fd >= 0) ::close(fd);
    return std::unexpected(sys_text(err));
  }
  return std::shared_ptr<PseudoTerminal>(new PseudoTerminal(master, slave, wake, drain));
}

std::expected<void, std::string> PseudoTerminal::spawn(const Command& command) {
  if (pid_ > 0 || slave_ < 0) return std::unexpected(std::string("the terminal already runs a program"));
  // Everything the child needs is built before fork: after it, only calls
  // that are safe in a copy of a threaded process.
  const std::vector<std::string> env = child_environment(command);
  const std::filesystem::path program = resolve_program(command.program, env);
  std::vector<std::string> args;
  args.push_back(command.program.string());
  for (const auto& a : command.args) args.push_back(a);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy = env;
  for (auto& e : env_copy) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string cwd = command.cwd.string();
  const int cwd_fd = command.cwd_fd;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(sys_text(errno));
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(sys_text(err));
  }
  if (pid == 0) {
    ::close(report[0]);
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    int err = 0;
    if (::setsid() < 0 || ::ioctl(slave_, TIOCSCTTY, 0) != 0) err = errno;
    if (!err && (::dup2(slave_, 0) < 0 || ::dup2(slave_, 1) < 0 || ::dup2(slave_, 2) < 0)) err = errno;
    if (!err) ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
    if (!err && cwd_fd >= 0 && ::fchdir(cwd_fd) != 0) err = errno;
    if (!err && cwd_fd < 0 && !cwd.empty() && ::chdir(cwd.c_str()) != 0) err = errno;
    if (!err) {
      ::execve(program.c_str(), argv.data(), envp.data());
      err = errno;
    }
    [[maybe_unused]] auto n = ::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t n;
  do n = ::read(report[0], &err, sizeof err);
  while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(sys_text(err));
  }
  pid_ = pid;
  // Our copy of the slave side would keep the output open after the child ends.
  close_fd(slave_);
  return {};
}

// What the terminal holds now, up to buf.size(): a read gives at most one
// line-discipline buffer (4 KiB), and a child printing fast has several
// ready, each of which would otherwise be a chunk of its own downstream.
std::size_t PseudoTerminal::read_ready(std::span<char> buf) {
  std::size_t got = 0;
  while (got < buf.size()) {
    const ssize_t n = ::read(master_, buf.data() + got, buf.size() - got);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else break;  // nothing more now, or the end, which the next read answers
  }
  return got;
}

std::ptrdiff_t PseudoTerminal::read(std::span<char> buf) {
  // Output already there is taken at once: the poll would first wait for
  // the terminal's own worker to finish filling its buffer.
  if (!shut_.load(std::memory_order_relaxed)) {
    if (const std::size_t n = read_ready(buf); n > 0) return static_cast<std::ptrdiff_t>(n);
  }
  while (true) {
    struct pollfd fds[3] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}, {drain_, POLLIN, 0}};
    const int quiet = drain_ms_.load();
    const int r = ::poll(fds, 3, quiet);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (fds[1].revents) return 0;
    if (r == 0) return 0;  // quiet for the drain's time after the child ended
    if (fds[2].revents) {
      std::uint64_t v;
      [[maybe_unused]] auto n = ::read(drain_, &v, sizeof v);
      continue;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::read(master_, buf.data(), buf.size());
      if (n > 0) return n + static_cast<std::ptrdiff_t>(read_ready(buf.subspan(static_cast<std::size_t>(n))));
      if (n == 0) return 0;
      if (errno == EAGAIN || errno == EINTR) continue;
      if (errno == EIO) return 0;  // every holder of the slave side closed it
      return -1;
    }
  }
}

std::expected<void, std::string> PseudoTerminal::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return std::unexpected(sys_text(errno));
    struct pollfd fds[2] = {{master_, POLLOUT, 0}, {wake_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return std::unexpected(sys_text(errno));
    if (fds[1].revents) return std::unexpected(std::string("terminal closed"));
  }
  return {};
}

std::expected<void, std::string> PseudoTerminal::resize(std::uint16_t rows, std::uint16_t cols) {
  struct winsize ws {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(master_, TIOCSWINSZ, &ws) != 0) return std::unexpected(sys_text(errno));
  return {};
}

std::optional<std::uint32_t> PseudoTerminal::wait() {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t r;
  do r = ::waitpid(pid_, &status, 0);
  while (r < 0 && errno == EINTR);
  reaped_ = true;
  if (r < 0) return std::nullopt;
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return static_cast<std::uint32_t>(128 + WTERMSIG(status));
  return std::nullopt;
}

void PseudoTerminal::kill_group() {
  // Once reaped, the id may already name someone else's group.
  if (pid_ <= 0 || reaped_) return;
  ::kill(-pid_, SIGKILL);
  // A shell's background jobs have groups of their own, but stay in the
  // child's session: those go too.
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    const int fd = ::open((it->path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    std::string_view stat(buf, static_cast<std::size_t>(n));
    const auto paren = stat.rfind(')');
    if (paren == std::string_view::npos) continue;
    int ppid = 0, pgrp = 0, session = 0;
    char state = 0;
    if (std::sscanf(std::string(stat.substr(paren + 1)).c_str(), " %c %d %d %d", &state, &ppid, &pgrp, &session) == 4 &&
        session == pid_)
      ::kill(std::stoi(name), SIGKILL);
  }
}

void PseudoTerminal::shutdown() {
  shut_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
}

void PseudoTerminal::drain_then_end(std::chrono::milliseconds quiet) {
  drain_ms_ = static_cast<int>(quiet.count());
  const std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(drain_, &one, sizeof one);
}

}  // namespace zelvador::platform
