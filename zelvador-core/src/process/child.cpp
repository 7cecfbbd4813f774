/*
 * Starts child processes, each leading a process group of its own, and talks to them over pipes.
 * Child::spawn goes through posix_spawn, or through spawn_forked for options that need code
 * between fork and exec. The resulting Child owns the pid, our pipe ends and up to two helper
 * threads, which feed stdin and drain stderr while the caller reads stdout by line. Destroying it
 * kills the group of a child not yet reaped, reaps it and joins the threads. run_capture shows the
 * usual order: spawn, read_stderr, read_line to the end, wait, take_stderr.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "process/process.hpp"
#include "util.hpp"

extern char** environ;

namespace zelvador::process {

namespace {

void ignore_sigpipe_once() {
  // A child that goes away must not take us down on our next write to it.
  static std::once_flag once;
  // The setting holds for the whole process. A write to a closed pipe then fails with EPIPE, which
  // the writer thread takes as the end.
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe written by the cancel callback to wake a poll; shared so that a late
// callback never touches a closed descriptor.
struct WakePipe {
  // Keeps wake() from writing to a descriptor that close_all() is closing.
  std::mutex mutex;
  int fds[2] = {-1, -1};
  WakePipe() {
    // Non-blocking, so a cancel callback cannot hang on a full pipe. If the pipe cannot be made,
    // both ends stay -1, wake() does nothing and read_line polls the child alone.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
  }
  ~WakePipe() { close_all(); }
  void wake() {
    std::lock_guard lock(mutex);
    if (fds[1] >= 0) {
      const char c = 1;
      [[maybe_unused]] auto n = ::write(fds[1], &c, 1);
    }
  }
  void close_all() {
    std::lock_guard lock(mutex);
    close_fd(fds[0]);
    close_fd(fds[1]);
  }
};

std::vector<std::string> build_env(const Command& c) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e && !c.clear_env; ++e) {
    std::string_view entry(*e);
    // Split at the first '=', so "A=b=c" is the name "A" with the value "b=c".
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.insert_or_assign(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  // Removal comes before setting: a name in both lists ends up set.
  for (const auto& name : c.remove_env) env.erase(name);
  for (const auto& [k, v] : c.set_env) env.insert_or_assign(k, v);
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// A timeout for poll: -1 waits without end, and a deadline already past gives 0. The cap of 1 <<
// 30 ms keeps a distant deadline within int.
int to_millis(std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}


// fork and exec by hand, for what posix_spawn cannot do: the parent-death
// signal. Between fork and exec the child makes only system calls.
int spawn_forked(const Command& command, int in_pipe[2], int out_pipe[2], int err_pipe[2], const char* program,
                 char* const* argv, char* const* envp, bool search, pid_t& pid) {
  // Tells whether exec worked. Both ends close on exec, so success reads as end of file; a child
  // that fails earlier writes its errno instead.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const char* cwd = command.cwd ? command.cwd->c_str() : nullptr;
  // Taken before the fork, so that the child can compare it with getppid().
  const pid_t parent = ::getpid();
  pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return e;
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    // While still ourselves: its file is ours to write.
    if (command.cgroup >= 0 && ::write(command.cgroup, "0", 1) != 1) {
      const int e = errno;
      [[maybe_unused]] auto n = ::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    // Before the death signal, which a change of user clears.
    if (command.user && (::setgroups(0, nullptr) != 0 || ::setresgid(command.user->second, command.user->second,
                                                                        command.user->second) != 0 ||
                         ::setresuid(command.user->first, command.user->first, command.user->first) != 0)) {
      // The order above matters: groups first, then the group id, then the user id, because giving
      // up the user id also gives up the right to change the others.
      const int e = errno;
      [[maybe_unused]] auto n = ::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl; this check covers one that died
    // before. Linux ties the signal to the thread that forked, so the child is also killed when
    // that thread ends.
    if (::getppid() != parent) ::_exit(127);  // the parent is already gone
    // An ignored signal stays ignored across exec, and the signal mask is kept too. Without these
    // resets the program would inherit our ignored SIGPIPE and whatever this thread has blocked.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const auto wire = [](Stdio mode, int target, int child_end, bool read_side) {
      if (mode == Stdio::Pipe) {
        ::dup2(child_end, target);
      } else if (mode == Stdio::Null) {
        const int fd = ::open("/dev/null", read_side ? O_RDONLY : O_WRONLY);
        if (fd >= 0 && fd != target) {
          ::dup2(fd, target);
          ::close(fd);
        }
      }
    };
    wire(command.in, 0, in_pipe[0], true);
    wire(command.out, 1, out_pipe[1], false);
    wire(command.err, 2, err_pipe[1], false);
    // Everything else closes at exec (the report pipe already does).
    ::syscall(SYS_close_range, 3u, ~0u, 4u /* CLOSE_RANGE_CLOEXEC */);
    // After close_range, which would mark these again.
    for (const int fd : command.keep_fds) ::fcntl(fd, F_SETFD, 0);
    for (const auto& [resource, value] : command.limits) {
      const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      if (::setrlimit(static_cast<__rlimit_resource_t>(resource), &limit) != 0) ::_exit(127);
    }
    int e = 0;
    // Descriptors are only marked to close at exec, so a path through /proc/self/fd and cwd_fd
    // both still work here. With both given, cwd_fd has the last word.
    if (cwd && ::chdir(cwd) != 0) e = errno;
    if (!e && command.cwd_fd >= 0 && ::fchdir(command.cwd_fd) != 0) e = errno;
    if (!e) {
      if (search) ::execvpe(program, argv, envp);
      else ::execve(program, argv, envp);
      // Reached only when exec failed, as a successful one does not return.
      e = errno;
    }
    [[maybe_unused]] auto n = ::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  ::close(report[1]);
  int e = 0;
  ssize_t n;
  // Waits until exec or exit closes the child's write end. Ours had to be closed first, or this
  // read would never see the end.
  while ((n = ::read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  // The child has failed and no Child will own it, so it is reaped here rather than left a zombie.
  if (n == static_cast<ssize_t>(sizeof e)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    // 0 means success to the caller, so a failure must not return it.
    return e ? e : EINVAL;
  }
  return 0;
}

}  // namespace

struct Child::Impl {
  pid_t pid = -1;
  bool reaped = false;
  int in = -1, out = -1, err = -1;
  std::string out_buffer;
  // How far out_buffer is known to hold no newline: a long line is scanned once, not once per read.
  std::size_t out_scanned = 0;
  bool out_eof = false;
  std::thread writer;
  std::thread err_reader;
  std::promise<std::string> err_promise;
  std::future<std::string> err_future;

  ~Impl() {
    // The kill comes before the joins: the helper threads may be blocked on pipes whose other ends
    // the group holds. A reaped pid is left alone, since the system may have given it to another
    // process.
    if (!reaped && pid > 0) {
      kill_process_group(pid);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    if (writer.joinable()) writer.join();
    if (err_reader.joinable()) err_reader.join();
    close_fd(in);
    close_fd(out);
    close_fd(err);
  }
};

Child::Child(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Child::Child(Child&&) noexcept = default;
Child& Child::operator=(Child&&) noexcept = default;
Child::~Child() = default;

pid_t Child::pid() const { return impl_->pid; }

std::expected<Child, std::string> Child::spawn(const Command& command) {
  ignore_sigpipe_once();
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  auto make = [](Stdio mode, int p[2]) { return mode != Stdio::Pipe || ::pipe2(p, O_CLOEXEC) == 0; };
  if (!make(command.in, in_pipe) || !make(command.out, out_pipe) || !make(command.err, err_pipe)) {
    // Copied before the closes below, which may change errno.
    const std::string text = std::strerror(errno);
    for (int* p : {in_pipe, out_pipe, err_pipe}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    return std::unexpected(text);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  auto wire = [&](Stdio mode, int target, int child_end, bool read_side) {
    switch (mode) {
      case Stdio::Inherit: break;
      case Stdio::Null: posix_spawn_file_actions_addopen(&actions, target, "/dev/null", read_side ? O_RDONLY : O_WRONLY, 0); break;
      case Stdio::Pipe: posix_spawn_file_actions_adddup2(&actions, child_end, target); break;
    }
  };
  wire(command.in, 0, in_pipe[0], true);
  wire(command.out, 1, out_pipe[1], false);
  wire(command.err, 2, err_pipe[1], false);
  // The working folder first: it may be named by a descriptor of ours
  // (/proc/self/fd/N, a project's folder held open), which the next step closes.
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&actions, command.cwd->c_str());
  if (command.cwd_fd >= 0) posix_spawn_file_actions_addfchdir_np(&actions, command.cwd_fd);
  // The servers' sockets are not opened close-on-exec: without this a child
  // (a Rojo server, a coding agent) would keep our ports bound after we stop.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group 0 makes the child the leader of a new group whose id is its own pid; kill_process_group
  // relies on that.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The group and the signal defaults set above take effect only with these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  const std::string program = command.program.string();
  std::vector<std::string> args;
  args.push_back(program);
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // argv points into the strings of `args`, and envp below into those of `env`, so neither vector
  // may change until the spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = build_env(command);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // Only a bare name is looked up in PATH, and in ours: the PATH built for the child plays no part
  // in the search.
  const bool search = program.find('/') == std::string::npos;
  // Any one of these options needs the fork. That path always sets the death signal, so a child
  // started with only keep_fds or limits also dies with its parent.
  const int rc = command.die_with_parent || !command.keep_fds.empty() || !command.limits.empty() || command.user ||
                         command.cgroup >= 0
                     ? spawn_forked(command, in_pipe, out_pipe, err_pipe, program.c_str(), argv.data(), envp.data(),
                                    search, pid)
                 : search ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data())
                          : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The child has its own copies. If we kept the write ends of its output open, our reads would
  // never reach end of file.
  close_fd(in_pipe[0]);
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (rc != 0) {
    close_fd(in_pipe[1]);
    close_fd(out_pipe[0]);
    close_fd(err_pipe[0]);
    return std::unexpected(std::string(std::strerror(rc)));
  }
  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  impl->in = in_pipe[1];
  impl->out = out_pipe[0];
  impl->err = err_pipe[0];
  return Child(std::move(impl));
}

void Child::write_stdin(std::string text) {
  // The descriptor moves to the thread, so a second call does nothing. Writing on a thread lets
  // the caller read output meanwhile; otherwise a long input and a long output could each fill a
  // pipe and block both sides. Closing at the end gives the child its end of input, at once for an
  // empty text.
  const int fd = std::exchange(impl_->in, -1);
  if (fd < 0) return;
  impl_->writer = std::thread([fd, text = std::move(text)] {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
}

void Child::read_stderr() {
  const int fd = std::exchange(impl_->err, -1);
  // get_future throws when asked twice, so this may be called only once per child.
  impl_->err_future = impl_->err_promise.get_future();
  if (fd < 0) {
    impl_->err_promise.set_value("");
    return;
  }
  impl_->err_reader = std::thread([fd, promise = std::move(impl_->err_promise)]() mutable {
    std::string text;
    char buf[8192];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    promise.set_value(util::lossy_utf8(text));
  });
}

std::string Child::take_stderr() {
  // Empty when read_stderr was not called, or when the text was already taken: get() leaves the
  // future invalid.
  if (!impl_->err_future.valid()) return {};
  // Waits until every holder of the child's stderr has closed it, so this belongs after the exit
  // or a kill.
  if (impl_->err_reader.joinable()) impl_->err_reader.join();
  return impl_->err_future.get();
}

Child::Read Child::read_line(std::string& line, const runtime::CancellationToken& cancel,
                             std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto& buf = impl_->out_buffer;
  auto take_line = [&](std::size_t nl) {
    // `raw` looks into the buffer, so `line` is made before the erase. From "ab\r\ncd" with nl at
    // 3, the line is "ab" and "cd" stays.
    std::string_view raw(buf.data(), nl);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    line = util::lossy_utf8(raw);
    buf.erase(0, std::min(nl + 1, buf.size()));
    impl_->out_scanned = 0;
  };
  auto wake = std::make_shared<WakePipe>();
  auto registration = cancel.on_cancel([wake] { wake->wake(); });
  for (;;) {
    // Buffered lines go out before cancellation or the deadline is looked at, so output already
    // received is not lost to either.
    if (const std::size_t nl = buf.find('\n', impl_->out_scanned); nl != std::string::npos) {
      take_line(nl);
      return Read::Line;
    }
    impl_->out_scanned = buf.size();
    if (impl_->out_eof || impl_->out < 0) {
      // Output that ends without a newline still gives its last piece as a line; the call after
      // that returns End.
      if (buf.empty()) return Read::End;
      take_line(buf.size());
      return Read::Line;
    }
    if (cancel.is_cancelled()) return Read::Cancelled;
    pollfd fds[2] = {{impl_->out, POLLIN, 0}, {wake->fds[0], POLLIN, 0}};
    // Without a deadline, poll returns at least every 200 ms and the token is checked again, even
    // when there is no wake pipe.
    const int ready = ::poll(fds, wake->fds[0] >= 0 ? 2 : 1, deadline ? to_millis(deadline) : 200);
    if (ready < 0 && errno == EINTR) continue;
    if (cancel.is_cancelled()) return Read::Cancelled;
    if (ready == 0) {
      if (deadline && std::chrono::steady_clock::now() >= *deadline) return Read::TimedOut;
      continue;
    }
    // A hang-up may come with data still in the pipe, so reading goes on until read returns 0.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char chunk[65536];
      const ssize_t n = ::read(impl_->out, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        impl_->out_eof = true;
      } else {
        buf.append(chunk, static_cast<std::size_t>(n));
      }
    }
  }
}

std::optional<Child::Exit> Child::try_wait() {
  // The exit is handed out once; later calls return none, and wait() tells that apart by `reaped`.
  if (impl_->reaped) return std::nullopt;
  int status = 0;
  const pid_t r = ::waitpid(impl_->pid, &status, WNOHANG);
  if (r != impl_->pid) return std::nullopt;
  impl_->reaped = true;
  Exit exit;
  if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
  // The group may still hold grandchildren; they end with the run.
  kill_process_group(impl_->pid);
  return exit;
}

Child::Wait Child::wait(Exit& exit, const runtime::CancellationToken* cancel,
                        std::optional<std::chrono::milliseconds> limit) {
  const auto until = limit ? std::optional(std::chrono::steady_clock::now() + *limit) : std::nullopt;
  for (;;) {
    if (auto e = try_wait()) {
      exit = *e;
      return Wait::Exited;
    }
    // Reaped by an earlier call: `exit` is left as the caller passed it.
    if (impl_->reaped) return Wait::Exited;
    if (cancel && cancel->is_cancelled()) return Wait::Cancelled;
    // Checked after try_wait, so even a limit of 0 sees a child that has already ended.
    if (until && std::chrono::steady_clock::now() >= *until) return Wait::TimedOut;
    if (cancel) {
      // Serves as the pause between two tries, but ends early on a cancel.
      if (cancel->wait_for(std::chrono::milliseconds(10))) return Wait::Cancelled;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

// The caller owns the descriptor from here on and must close it. read_line then gives out what is
// buffered and ends.
int Child::release_stdout() { return std::exchange(impl_->out, -1); }
int Child::release_stderr() { return std::exchange(impl_->err, -1); }

void Child::kill_group() {
  if (!impl_->reaped && impl_->pid > 0) kill_process_group(impl_->pid);
}

void kill_process_group(pid_t pgid) {
  // A negative pid addresses the whole group. Without the check, 0 would signal our own group.
  if (pgid > 0) ::kill(-pgid, SIGKILL);
}

std::optional<unsigned long long> process_start_time(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  // Not a stream: a read of a process that ended meanwhile fails with ESRCH,
  // which a stream's buffer throws.
  const std::string text = util::read_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
  // The name in brackets may hold blanks and brackets itself: count from the last one.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::size_t at = close + 1;
  // The first field after the name is number 3, the state; number 22 is the start time in clock
  // ticks since boot. Together with the pid it tells a process from a later one that got the same
  // number.
  for (int field = 3; field <= 22; ++field) {
    while (at < text.size() && text[at] == ' ') ++at;
    const std::size_t end = text.find(' ', at);
    if (field == 22) {
      try {
        return std::stoull(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
      } catch (...) {
        // stoull throws on text without digits and on a value out of range.
        return std::nullopt;
      }
    }
    if (end == std::string::npos) return std::nullopt;
    at = end;
  }
  return std::nullopt;
}

std::expected<Captured, RunFailure> run_capture(Command command, std::chrono::milliseconds limit,
                                                const runtime::CancellationToken* cancel) {
  command.out = Stdio::Pipe;
  command.err = Stdio::Pipe;
  auto child = Child::spawn(command);
  if (!child) return std::unexpected(RunFailure{RunFailure::Kind::Start, child.error()});
  // One deadline for reading and waiting together: with a limit of 10 s and 7 s spent reading,
  // about 3 s are left for the exit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Before stdout is read: a child blocked on a full stderr pipe would never finish its stdout.
  child->read_stderr();
  Captured captured;
  const runtime::CancellationToken never;
  std::string line;
  bool first = true;
  for (;;) {
    const auto r = child->read_line(line, cancel ? *cancel : never, deadline);
    if (r == Child::Read::End) break;
    if (r == Child::Read::Cancelled || r == Child::Read::TimedOut) {
      child->kill_group();
      // Returning destroys the Child, which reaps the killed process and joins the threads.
      return std::unexpected(
          RunFailure{r == Child::Read::Cancelled ? RunFailure::Kind::Cancelled : RunFailure::Kind::TimedOut, ""});
    }
    // Newlines go between lines only, so "a\nb\n" is captured as "a\nb".
    if (!first) captured.out.push_back('\n');
    captured.out += line;
    first = false;
  }
  Child::Exit exit;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  const auto w = child->wait(exit, cancel, std::max(left, std::chrono::milliseconds(0)));
  if (w != Child::Wait::Exited) {
    child->kill_group();
    return std::unexpected(
        RunFailure{w == Child::Wait::Cancelled ? RunFailure::Kind::Cancelled : RunFailure::Kind::TimedOut, ""});
  }
  captured.code = exit.code;
  // try_wait has killed the rest of the group by now, so grandchildren in it no longer hold stderr
  // open.
  captured.err = child->take_stderr();
  return captured;
}

}  // namespace zelvador::process
