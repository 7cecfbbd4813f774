// The one Rojo serve process of the application: its start, its stop, the
// output pumps, the readiness waiter and the supervisor; and the plugin upkeep.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "rojo/shared.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::rojo {

namespace fs = std::filesystem;

namespace {

// After this limit wait_ready just gives up: the run stays as it is with `ready` false, and
// nothing is stopped.
constexpr std::chrono::seconds kReadyLimit{15};
constexpr std::chrono::milliseconds kReadyEvery{200};
// The longest sleep between two looks at the child, so an unexpected end is noticed about this
// late; a cancel cuts the sleep short.
constexpr std::chrono::milliseconds kSupervisorPoll{20};
// How long a stop waits for the supervisor to reap the killed process.
constexpr std::chrono::seconds kReapLimit{10};
constexpr std::chrono::seconds kUpkeepEvery{60};
constexpr std::chrono::seconds kUpkeepAfterFailure{600};

// The whole text must be a decimal number from 1 to 65535, else the default port is used. "8080x"
// fails because parsing ends before the text does, and "70000" parses but is out of range.
std::uint16_t port_from_env() {
  const char* text = std::getenv("QUORVANE_ROJO_PORT");
  if (!text || !*text) return kDefaultPort;
  unsigned value = 0;
  const std::string_view s(text);
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || value == 0 || value > 65535) return kDefaultPort;
  return static_cast<std::uint16_t>(value);
}

// Runs `body` on its own thread and keeps the thread in `tasks`, where a later call or the
// manager's destructor joins it. `done` is set as the last step, so joining a task marked done
// hardly waits.
void spawn_task(RojoManager::Shared& shared, std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([body = std::move(body), done] {
    body();
    done->store(true);
  });
  std::lock_guard lock(shared.tasks_mutex);
  // Tasks of earlier runs that have ended are joined here.
  std::erase_if(shared.tasks, [](Task& task) {
    // Running tasks are kept, since joining one would block the caller. A finished one must be
    // joined before it is erased: destroying a joinable std::thread ends the program.
    if (!task.done->load()) return false;
    task.thread.join();
    return true;
  });
  shared.tasks.push_back(Task{std::move(t), std::move(done)});
}

// Strips one space at a time from the front, comparing the multi-byte ones as whole sequences. An
// empty line counts as blank.
bool is_unicode_space_only(std::string_view line) {
  // ASCII white space and the common Unicode spaces count as blank.
  static constexpr std::string_view kSpaces[] = {"\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                                 "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009",
                                                 "\u200a", "\u2028", "\u2029", "\u202f", "\u205f", "\u3000",
                                                 "\u0085"};
  while (!line.empty()) {
    const char c = line.front();
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      line.remove_prefix(1);
      continue;
    }
    bool matched = false;
    for (auto space : kSpaces) {
      if (line.starts_with(space)) {
        line.remove_prefix(space.size());
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

// Reads one stream line by line into the log tail while the run is current.
void pump_output(std::shared_ptr<RojoManager::Shared> shared, std::uint64_t generation, int fd) {
  // Holds the unfinished line between reads: after "ab\ncd" the line "ab" is delivered and "cd"
  // waits for its newline or the end of the stream.
  std::string buffer;
  char chunk[4096];
  bool eof = false;
  // False tells the pump to quit, either for a line that is not UTF-8 or because a newer run has
  // begun. The generation is compared under the same lock as the push, so an old process cannot
  // write into the tail that `start` cleared for the next one.
  const auto deliver = [&](std::string line) -> bool {
    if (line.ends_with('\r')) line.pop_back();
    if (!valid_utf8(line)) return false;
    auto st = lock_state(*shared);
    if (st->generation != generation) return false;
    // Makes room before the push: with 40 lines held, 40 > 39 drops the oldest, and the tail never
    // grows past kLogTailLines.
    if (st->log_tail.size() > kLogTailLines - 1) st->log_tail.pop_front();
    st->log_tail.push_back(std::move(line));
    return true;
  };
  while (!eof) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    // A read interrupted by a signal is repeated; any other error counts as the end of the stream.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof = true;
    } else {
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::size_t nl;
    bool go_on = true;
    while (go_on && (nl = buffer.find('\n')) != std::string::npos) {
      go_on = deliver(buffer.substr(0, nl));
      buffer.erase(0, nl + 1);
    }
    if (!go_on) break;
    // A last line without a newline is often the one that tells why the process ended, so it is
    // delivered too.
    if (eof && !buffer.empty()) (void)deliver(std::move(buffer));
  }
  ::close(fd);
}

void wait_ready(std::shared_ptr<RojoManager::Shared> shared, runtime::CancellationToken cancel,
                std::uint64_t generation, std::uint16_t port) {
  const auto deadline = std::chrono::steady_clock::now() + kReadyLimit;
  while (std::chrono::steady_clock::now() < deadline && !cancel.is_cancelled()) {
    if (probe_server(port)) {
      // The run may have been stopped or replaced while the probe was waiting for its answer, so
      // only the run of this generation is marked ready.
      auto st = lock_state(*shared);
      if (st->run && st->run->generation == generation) st->run->ready = true;
      return;
    }
    if (cancel.wait_for(kReadyEvery)) return;
  }
}

// Takes the newest line that is not blank: a tail of "Error: x" and "  " gives "Rojo stopped:
// Error: x". Only when every line is blank, or there is none, is the exit code told, as "unknown"
// when a signal ended the process.
std::string stop_message(const std::deque<std::string>& tail, std::optional<int> code, bool wait_failed) {
  for (auto it = tail.rbegin(); it != tail.rend(); ++it)
    if (!is_unicode_space_only(*it)) return fmt::format("Rojo stopped: {}", *it);
  const std::string shown = wait_failed || !code ? std::string("unknown") : std::to_string(*code);
  return fmt::format("Rojo stopped unexpectedly (exit code {}).", shown);
}

// Waits for the process to end by itself or for a cancel, and is the only place that reaps it.
// Either way it finishes by setting `supervisor_done`, which `stop` waits for.
void serve_supervisor(std::shared_ptr<RojoManager::Shared> shared, std::shared_ptr<ServeProcess> proc,
                      runtime::CancellationToken cancel, std::uint64_t generation) {
  bool cancelled = false;
  std::optional<process::Child::Exit> exit;
  for (;;) {
    {
      // Reaping frees the process id for reuse, so `reaped` is set under the same lock; `stop`
      // reads it under that lock before it signals the group.
      std::lock_guard lock(proc->mutex);
      if (auto e = proc->child->try_wait()) {
        proc->reaped = true;
        exit = *e;
        break;
      }
    }
    if (cancel.is_cancelled() || cancel.wait_for(kSupervisorPoll)) {
      cancelled = true;
      break;
    }
  }
  if (cancelled && !exit) {
    // Terminate, then reap; the kill is sent only while unreaped.
    for (bool killed = false;; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      // The lock ends with the loop body, so the sleep between two tries runs without it.
      std::lock_guard lock(proc->mutex);
      if (!killed) proc->child->kill_group();
      killed = true;
      if (proc->child->try_wait()) {
        proc->reaped = true;
        break;
      }
    }
  }
  {
    // `stop` takes the run out before it cancels, so after a stop nothing matches here and no
    // error is written. A process that ended by itself still finds its run, clears it and leaves
    // the reason in `error`.
    auto st = lock_state(*shared);
    if (st->run && st->run->generation == generation) {
      st->run.reset();
      // A signal ends the process without an exit code.
      if (!cancelled) st->error = stop_message(st->log_tail, exit ? exit->code : std::nullopt, false);
    }
  }
  // The run is over: its readiness waiter has nothing left to wait for.
  cancel.cancel();
  // Done last, once the shared state is settled, because `stop` may return as soon as it sees the
  // flag.
  std::lock_guard lock(proc->mutex);
  proc->supervisor_done = true;
  proc->done_cv.notify_all();
}

}  // namespace

RojoManager::RojoManager(fs::path data_dir, std::vector<bridge::PluginModule> plugin_modules)
    : shared_(std::make_shared<Shared>()) {
  shared_->data_dir = std::move(data_dir);
  shared_->plugin_modules = std::move(plugin_modules);
  // Read once here; a later change of the environment does not move the port.
  shared_->port = port_from_env();
}

RojoManager::RojoManager(fs::path data_dir, std::string plugin_core)
    : RojoManager(std::move(data_dir), std::vector<bridge::PluginModule>{{"Core", std::move(plugin_core)}}) {}

// The order matters. The upkeep thread uses this object, so it goes first; then the serve process
// is ended, which lets its supervisor, waiter and pumps finish; only then are they joined.
RojoManager::~RojoManager() {
  stop_upkeep();
  stop();
  std::vector<Task> tasks;
  {
    std::lock_guard lock(shared_->tasks_mutex);
    // The list is moved out so that the joins run without holding `tasks_mutex`.
    tasks.swap(shared_->tasks);
  }
  for (auto& t : tasks) t.thread.join();
}

const fs::path& RojoManager::data_dir() const { return shared_->data_dir; }
std::uint16_t RojoManager::port() const { return shared_->port; }

void RojoManager::set_plugins_dir_override(std::optional<fs::path> dir) {
  std::lock_guard lock(shared_->config_mutex);
  shared_->plugins_dir_override = std::move(dir);
}
void RojoManager::set_executable_override(ExecutableOverride how) {
  std::lock_guard lock(shared_->config_mutex);
  shared_->executable_override = std::move(how);
}
void RojoManager::set_release(Release release) {
  std::lock_guard lock(shared_->config_mutex);
  shared_->release = std::move(release);
}

RojoStatus RojoManager::record_error(std::string message, const std::optional<ProjectRef>& project) {
  // The lock is a temporary that ends with this statement, so it is not held while `status` runs.
  lock_state(*shared_)->error = std::move(message);
  return status(project);
}

RojoStatus RojoManager::start(const std::string& project_id, std::shared_ptr<const HeldRoot> folder) {
  // Held to the end of the call, so two starts cannot both find no run and each spawn a process.
  std::lock_guard start_guard(shared_->start_lock);
  const std::optional<ProjectRef> project = ProjectRef{project_id, folder};
  // The id is copied out because `stop` takes the state lock itself and must not be called with it
  // held.
  std::optional<std::string> running;
  {
    auto st = lock_state(*shared_);
    if (st->run) running = st->run->project_id;
  }
  // Starting the project already served changes nothing; another project's run is stopped first,
  // which also frees the port for the checks below.
  if (running && *running == project_id) return status(project);
  if (running) stop();
  lock_state(*shared_)->error.reset();

  const auto found = find_executable();
  if (!found) return status(project);
  // Looked at beneath the folder held, as Rojo finds it in the folder it starts in.
  if (struct stat st {}; !folder || ::fstatat(folder->fd(), "default.project.json", &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                         !S_ISREG(st.st_mode))
    return record_error("This project has no default.project.json, so Rojo has nothing to sync.", project);
  const std::uint16_t port = shared_->port;
  // A Rojo server that already answers on the port is left alone and is no error. This is asked
  // before `port_free`, which would otherwise blame another program for the taken port.
  if (probe_server(port)) return status(project);
  if (!port_free(port))
    return record_error(fmt::format("Port {} is used by another program, so Rojo cannot start. Close that program "
                                    "and try again.",
                                    port),
                        project);

  process::Command command;
  command.program = found->first;
  command.args = {"serve", "default.project.json", "--port", std::to_string(port), "--color", "never"};
  // The relative project file name then resolves in the very folder checked above, even if its
  // path has been renamed since.
  command.cwd_fd = folder->fd();
  command.in = process::Stdio::Null;
  command.out = process::Stdio::Pipe;
  command.err = process::Stdio::Pipe;
  auto child = process::Child::spawn(command);
  if (!child) return record_error(fmt::format("Could not start Rojo: {}", child.error()), project);

  auto proc = std::make_shared<ServeProcess>();
  // The descriptors are taken out before the child is moved away; from here each pump owns its one
  // and closes it.
  const int out_fd = child->release_stdout();
  const int err_fd = child->release_stderr();
  const auto pid = static_cast<std::uint32_t>(child->pid());
  proc->child.emplace(std::move(*child));
  runtime::CancellationToken cancel;
  std::uint64_t generation = 0;
  {
    // One lock covers all three changes, made before any task starts: the new generation turns
    // older pumps away, the tail starts empty, and the tasks find their run in place.
    auto st = lock_state(*shared_);
    generation = ++st->generation;
    st->log_tail.clear();
    st->run = ServeRun{project_id, pid, cancel, generation, port, false, proc};
  }
  // The tasks hold the shared state, not the manager.
  if (out_fd >= 0) spawn_task(*shared_, [s = shared_, generation, out_fd] { pump_output(s, generation, out_fd); });
  if (err_fd >= 0) spawn_task(*shared_, [s = shared_, generation, err_fd] { pump_output(s, generation, err_fd); });
  // The supervisor and the waiter share one token: a stop wakes both, and the supervisor cancels
  // it when the process ends by itself.
  spawn_task(*shared_, [s = shared_, proc, cancel, generation] { serve_supervisor(s, proc, cancel, generation); });
  spawn_task(*shared_, [s = shared_, cancel, generation, port] { wait_ready(s, cancel, generation, port); });
  return status(project);
}

void RojoManager::stop() {
  std::optional<ServeRun> run;
  {
    auto st = lock_state(*shared_);
    st->error.reset();
    // Whoever takes the run out ends it; a second `stop` at the same time finds none and returns
    // at once.
    run = std::move(st->run);
    // A moved-from optional still counts as holding a value, so it is emptied explicitly.
    st->run.reset();
  }
  if (!run) return;
  // The whole group goes down while its leader is still unreaped, before
  // the supervisor is woken, so no reused process id can be hit.
  if (run->process) {
    std::lock_guard lock(run->process->mutex);
    if (!run->process->reaped && run->process->child) run->process->child->kill_group();
  }
  run->cancel.cancel();
  if (run->process) {
    std::unique_lock lock(run->process->mutex);
    // Returns after the limit even if the supervisor has not finished.
    run->process->done_cv.wait_for(lock, kReapLimit, [&] { return run->process->supervisor_done; });
  }
}

void RojoManager::stop_locked(const std::string& project_id) {
  bool served = false;
  {
    auto st = lock_state(*shared_);
    served = st->run && st->run->project_id == project_id;
  }
  // Called after the lock above is released, since `stop` takes it again.
  if (served) stop();
  lock_state(*shared_)->error.reset();
}

void RojoManager::start_upkeep() {
  std::lock_guard lock(shared_->upkeep_mutex);
  // A second call while the upkeep thread exists does nothing.
  if (shared_->upkeep.joinable()) return;
  shared_->upkeep_stop = false;
  shared_->upkeep = std::thread([this] {
    for (;;) {
      auto wait = std::chrono::seconds(kUpkeepEvery);
      const RojoStatus s = status(std::nullopt);
      if (s.quorvane_plugin_installed && !s.quorvane_plugin_current) {
        if (!install_system_plugin()) wait = kUpkeepAfterFailure;
      }
      std::unique_lock l(shared_->upkeep_mutex);
      // The flag is checked before sleeping as well, so a stop asked for during the pass is not
      // missed. It ends the wait, not a rebuild under way.
      if (shared_->upkeep_cv.wait_for(l, wait, [this] { return shared_->upkeep_stop; })) return;
    }
  });
}

void RojoManager::stop_upkeep() {
  std::thread t;
  {
    std::lock_guard lock(shared_->upkeep_mutex);
    shared_->upkeep_stop = true;
    // Moved out so the join runs without the mutex, which the thread needs in order to see the
    // flag and leave.
    t = std::move(shared_->upkeep);
  }
  shared_->upkeep_cv.notify_all();
  if (t.joinable()) t.join();
}

}  // namespace zelvador::rojo
