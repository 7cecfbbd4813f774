#include "process/sandbox.hpp"

#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/fsuid.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "process/left_files.hpp"
#include "process/sandbox_parts.hpp"
#include "util.hpp"

namespace zelvador::process {

namespace fs = std::filesystem;

namespace {

// The ids a sandboxed script sees for itself.
constexpr const char* kInnerId = "1000";

// Debian's bubblewrap, by its fixed place: PATH is the user's to change.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";

// The first line of a program's error text, short.
std::string trim_line(std::string_view text) {
  const auto nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  return std::string(line.substr(0, 200));
}

std::mutex bubblewrap_mutex;
fs::path bubblewrap_program = kBubblewrap;
std::optional<std::expected<void, std::string>> sandbox_answer;
bool fd_binds = false;  // whether its --ro-bind-fd works

fs::path bubblewrap() {
  std::lock_guard lock(bubblewrap_mutex);
  return bubblewrap_program;
}

// The devices a build opens, and links to a process's own descriptors. No
// terminal: bubblewrap's own /dev mounts a devpts, whose ptys come from the
// pool that every devpts instance but the host's shares.
void add_devices(std::vector<std::string>& args) {
  args.insert(args.end(), {"--size", "65536", "--tmpfs", "/dev"});
  for (const char* device : {"/dev/null", "/dev/zero", "/dev/random", "/dev/urandom"})
    args.insert(args.end(), {"--dev-bind", device, device});
  args.insert(args.end(), {"--symlink", "/proc/self/fd", "/dev/fd", "--symlink", "/proc/self/fd/0", "/dev/stdin",
                           "--symlink", "/proc/self/fd/1", "/dev/stdout", "--symlink", "/proc/self/fd/2", "/dev/stderr"});
}

// Whether the bubblewrap at `program` makes a sandbox with the options every
// sandbox takes, and with a file bound from a descriptor when `by_fd`.
std::expected<void, std::string> probe_sandbox(const fs::path& program, bool by_fd) {
  std::error_code ec;
  if (!fs::is_regular_file(program, ec))
    return std::unexpected(std::string("bubblewrap is not installed (sudo apt install bubblewrap)"));
  Command probe;
  probe.program = program;
  // With the options every sandbox takes: an older bubblewrap without one of
  // them is told apart here, not by a build that fails.
  probe.args = {"--unshare-all", "--unshare-user", "--disable-userns", "--uid", kInnerId, "--gid", kInnerId,
                "--cap-drop", "ALL", "--die-with-parent", "--new-session", "--ro-bind", "/usr", "/usr",
                "--size", "1048576", "--tmpfs", "/tmp"};
  sandbox_parts::bind_top_level(probe.args, false);
  const int fd = by_fd ? ::open("/usr/bin/true", O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1;
  if (by_fd && fd < 0) return std::unexpected(std::string("no program to try it with"));
  if (fd >= 0) {
    probe.args.insert(probe.args.end(), {"--ro-bind-fd", std::to_string(fd), "/usr/bin/true"});
    probe.keep_fds = {fd};
  }
  probe.args.insert(probe.args.end(), {"--proc", "/proc"});
  add_devices(probe.args);
  probe.args.insert(probe.args.end(), {"--", "/usr/bin/true"});
  probe.clear_env = true;
  probe.set_env = {{"PATH", "/usr/bin:/bin"}};
  auto run = run_capture(std::move(probe), std::chrono::seconds(30));
  if (fd >= 0) ::close(fd);
  if (!run) return std::unexpected(std::string("bubblewrap could not be started"));
  if (run->code != 0) {
    const std::string why = trim_line(run->err);
    return std::unexpected("bubblewrap could not make one" + (why.empty() ? std::string() : " (" + why + ")"));
  }
  return {};
}

// The users any process runs as.
std::set<uid_t> running_users() {
  std::set<uid_t> users;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    // Read whole: a file stream throws when the process ends during the read.
    std::istringstream status(util::read_file(it->path() / "status").value_or(""));
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("Uid:")) {
        std::istringstream ids(line.substr(4));
        for (uid_t id; ids >> id;) users.insert(id);
        break;
      }
  }
  return users;
}

// The user and group a sandbox started by root runs as: an id of its own
// for each run, far from any account's and subordinate ids, so that no file
// of the system is its own and the count of its threads is its own too.
std::mutex sandbox_users_mutex;
uid_t first_sandbox_user = 1'500'000'000u;
uid_t sandbox_users = 1u << 24;

// An id of that range that no account, group or process has; none when a
// few draws find none.
std::optional<uid_t> sandbox_user() {
  static std::mt19937 random{std::random_device{}()};
  const auto running = running_users();
  std::lock_guard lock(sandbox_users_mutex);
  std::vector<char> buffer(65536);
  for (int draw = 0; draw < 64; ++draw) {
    const uid_t id = first_sandbox_user + static_cast<uid_t>(random() % sandbox_users);
    passwd pw{};
    passwd* account = nullptr;
    group gr{};
    group* grp = nullptr;
    // An answer other than "no such id" (an error of the database) counts as taken.
    if (::getpwuid_r(id, &pw, buffer.data(), buffer.size(), &account) != 0 || account) continue;
    if (::getgrgid_r(static_cast<gid_t>(id), &gr, buffer.data(), buffer.size(), &grp) != 0 || grp) continue;
    if (!running.contains(id)) return id;
  }
  return std::nullopt;
}

// The threads a sandbox may have beside its processes: Blender and Mesa
// start one or two per core.
unsigned thread_cap(unsigned processes) {
  return std::max(256u, processes + 8 * std::max(1u, std::thread::hardware_concurrency()));
}

// What a sandbox may keep in its /dev/shm, for a library that shares
// memory through a file there: memory files and System V segments are
// refused, as their memory is no process's and so is counted nowhere.
constexpr std::uint64_t kShmBytes = 64ull << 20;

// The signals a sandbox may have queued at once: a build queues none (the
// kernel's own, a child's end among them, are never refused for it).
constexpr unsigned long long kQueuedSignals = 32;

// How long bubblewrap may take to make the sandbox, on a busy machine.
constexpr auto kStartLimit = std::chrono::seconds(30);

// bubblewrap's child, as it writes it to --info-fd: `{"child-pid": 123}`.
std::expected<pid_t, std::string> read_child_pid(int info, std::chrono::steady_clock::time_point until) {
  std::string text;
  while (text.find('}') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{info, POLLIN, 0};
    const int n = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(std::string("bubblewrap did not start in time"));
    char buffer[256];
    const ssize_t r = ::read(info, buffer, sizeof buffer);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    text.append(buffer, static_cast<std::size_t>(r));
  }
  const auto info_json = nlohmann::json::parse(text, nullptr, false);
  const auto pid = info_json.is_object() ? info_json.find("child-pid") : info_json.end();
  if (pid == info_json.end() || !pid->is_number_integer() || pid->get<long long>() <= 0)
    return std::unexpected(std::string("bubblewrap ended before it made the sandbox"));
  return static_cast<pid_t>(pid->get<long long>());
}

// Whether `fd` is the file system the sandbox mounted at its folder (not
// yet the folder it mounts over, nor bubblewrap's root): a tmpfs of the
// size asked, whose root it is.
bool is_sandbox_folder(int fd, std::uint64_t size, const std::optional<dev_t>& outside) {
  struct statfs fs_info {};
  struct stat here {};
  struct stat above {};
  if (::fstatfs(fd, &fs_info) != 0 || fs_info.f_type != TMPFS_MAGIC) return false;
  const auto block = static_cast<std::uint64_t>(fs_info.f_bsize);
  if (size > 0 && static_cast<std::uint64_t>(fs_info.f_blocks) * block != (size + block - 1) / block * block)
    return false;
  if (::fstat(fd, &here) != 0 || ::fstatat(fd, "..", &above, 0) != 0) return false;
  // GCC 12 takes the optional's value for unset where it is read only when set (a known false positive).
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  return here.st_dev != above.st_dev && (!outside || here.st_dev != *outside);
#pragma GCC diagnostic pop
}

// Makes files as `owner`, when there is one, while it lasts (this thread
// only): the sandbox's file system belongs to its own user namespace, which
// takes no file of an id it does not know, and root is none there.
class AsOwner {
 public:
  explicit AsOwner(std::optional<uid_t> owner) : owner_(owner) {
    if (owner_) {
      (void)::setfsgid(*owner_);
      (void)::setfsuid(*owner_);
    }
  }
  AsOwner(const AsOwner&) = delete;
  AsOwner& operator=(const AsOwner&) = delete;
  ~AsOwner() {
    if (owner_) {
      (void)::setfsuid(0);
      (void)::setfsgid(0);
    }
  }

 private:
  std::optional<uid_t> owner_;
};

// Our file or folder `from` copied into the folder `dir` as `name`, made by
// `owner` when there is one. Links are not copied; what is missing is
// passed over.
bool copy_in(int dir, const std::string& name, const fs::path& from, std::optional<uid_t> owner) {
  struct stat st {};
  if (::lstat(from.c_str(), &st) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) {
    if (AsOwner as(owner); ::mkdirat(dir, name.c_str(), 0755) != 0) return false;
    const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return false;
    bool ok = true;
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; ok && !ec && it != end; it.increment(ec))
      ok = copy_in(sub, it->path().filename().string(), it->path(), owner);
    ::close(sub);
    return ok && !ec;
  }
  if (!S_ISREG(st.st_mode)) return true;
  // Ours may sit where the sandbox's user cannot read: opened as we are.
  const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return false;
  const int out = [&] {
    const AsOwner as(owner);
    return ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }();
  bool ok = out >= 0;
  for (off_t at = 0; ok;) {
    const ssize_t n = ::sendfile(out, in, &at, 1 << 20);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) break;
    ok = n > 0;
  }
  if (out >= 0) ::close(out);
  ::close(in);
  return ok;
}

// A memory file holding `text`, read from its start; -1 when it cannot be made.
int text_file(std::string_view text) {
  const int fd = ::memfd_create("sandbox-text", MFD_CLOEXEC);
  if (fd < 0) return -1;
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    at += static_cast<std::size_t>(n);
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

SandboxFolder& SandboxFolder::operator=(SandboxFolder&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SandboxFolder::~SandboxFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> sandbox_available() {
  std::lock_guard lock(bubblewrap_mutex);
  if (sandbox_answer) return *sandbox_answer;
  // Binding the program's files from their descriptors first; only a
  // bubblewrap that does not know the option binds them by path. A failure
  // of another kind (a start that timed out on a busy machine) is kept for
  // no later build: each asks again.
  auto by_fd = probe_sandbox(bubblewrap_program, true);
  if (!by_fd && by_fd.error().find("Unknown option --ro-bind-fd") == std::string::npos) return by_fd;
  fd_binds = by_fd.has_value();
  auto answer = fd_binds ? by_fd : probe_sandbox(bubblewrap_program, false);
  if (answer) sandbox_answer = answer;
  return answer;
}

bool sandbox_parts::binds_fds() {
  if (!sandbox_available()) return false;
  std::lock_guard lock(bubblewrap_mutex);
  return fd_binds;
}

void set_sandbox_users(uid_t first, uid_t count) {
  std::lock_guard lock(sandbox_users_mutex);
  first_sandbox_user = first;
  sandbox_users = std::max<uid_t>(count, 1);
}

void set_bubblewrap(fs::path program) {
  std::lock_guard lock(bubblewrap_mutex);
  bubblewrap_program = std::move(program);
  sandbox_answer.reset();
}

struct SandboxFds::State {
  std::vector<int> child_ends;
  int done = -1;   // reads end of file once nothing of the sandbox runs
  int info = -1;   // where bubblewrap says which process makes the sandbox
  int block = -1;  // the command starts once this is written or closed
  fs::path writable;
  std::uint64_t size = 0;
  std::optional<uid_t> owner;  // whose the inputs are inside
  std::vector<std::pair<std::string, fs::path>> inputs;
  std::optional<sandbox_parts::BuildCgroup> cgroup;  // goes once its processes have

  ~State() {
    for (const int fd : child_ends) ::close(fd);
    for (const int fd : {done, info, block})
      if (fd >= 0) ::close(fd);
  }
};

SandboxFds::SandboxFds() = default;
SandboxFds::SandboxFds(std::unique_ptr<State> state) : state_(std::move(state)) {}
SandboxFds::SandboxFds(SandboxFds&& other) noexcept = default;
SandboxFds& SandboxFds::operator=(SandboxFds&& other) noexcept = default;
SandboxFds::~SandboxFds() = default;

void SandboxFds::close_child_ends() {
  if (!state_) return;
  for (const int fd : state_->child_ends) ::close(fd);
  state_->child_ends.clear();
}

std::expected<SandboxFolder, std::string> SandboxFds::open_folder() {
  if (!state_ || state_->block < 0) return std::unexpected(std::string("the sandbox was started already"));
  State& s = *state_;
  const auto until = std::chrono::steady_clock::now() + kStartLimit;
  const auto pid = read_child_pid(s.info, until);
  if (!pid) return std::unexpected(pid.error());
  // The folder exists inside a moment before its file system is mounted on
  // it, and bubblewrap's own root before either.
  struct stat outside {};
  const auto outside_dev =
      ::stat(s.writable.c_str(), &outside) == 0 ? std::optional<dev_t>(outside.st_dev) : std::nullopt;
  const std::string inside = fmt::format("/proc/{}/root{}", *pid, s.writable.string());
  SandboxFolder folder;
  for (int round = 0; folder.fd() < 0; ++round) {
    const int fd = ::open(inside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && is_sandbox_folder(fd, s.size, outside_dev)) {
      folder = SandboxFolder(fd);
      break;
    }
    if (fd >= 0) ::close(fd);
    if (::kill(*pid, 0) != 0 && errno == ESRCH)
      return std::unexpected(std::string("bubblewrap ended before it made the sandbox"));
    if (std::chrono::steady_clock::now() > until)
      return std::unexpected(std::string("bubblewrap did not make the sandbox's folder in time"));
    std::this_thread::sleep_for(std::chrono::milliseconds(round < 200 ? 1 : 10));
  }
  for (const auto& [name, from] : s.inputs)
    if (!copy_in(folder.fd(), name, from, s.owner))
      return std::unexpected(fmt::format("the job's files could not be copied into it ({})", std::strerror(errno)));
  const char go = 1;
  if (::write(s.block, &go, 1) != 1) return std::unexpected(std::string("bubblewrap ended before it was started"));
  ::close(std::exchange(s.block, -1));
  return folder;
}

int SandboxFds::cgroup() const { return state_ && state_->cgroup ? state_->cgroup->folder() : -1; }

std::optional<fs::path> SandboxFds::cgroup_path() const {
  return state_ && state_->cgroup ? std::optional(state_->cgroup->path()) : std::nullopt;
}

bool SandboxFds::wait_gone(std::chrono::milliseconds limit) {
  if (!state_ || state_->done < 0) return true;
  const int done = state_->done;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{done, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char c;
    const ssize_t r = ::read(done, &c, 1);
    if (r == 0) return true;  // every holder of the other end is gone
    if (r < 0 && errno != EINTR && errno != EAGAIN) return true;
  }
}

std::expected<SandboxedCommand, std::string> sandboxed(const Command& command, const Sandbox& sandbox) {
  if (auto ok = sandbox_available(); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  const fs::path program = fs::weakly_canonical(command.program, ec);
  if (ec || !program.is_absolute()) return std::unexpected("a program without a full path cannot run in one");
  // Run by root, the sandbox runs as a user of its own, who can reach the
  // program and what it reads by path (or `program_binds` refused).
  auto binds = program_binds(program, sandbox);
  if (!binds) return std::unexpected(binds.error());
  const bool own_user = ::geteuid() == 0;
  const auto drawn = own_user ? sandbox_user() : std::optional<uid_t>(0);
  if (!drawn) return std::unexpected("no user id of its own was free for it");
  const uid_t user = *drawn;
  const fs::path writable = sandbox.writable.lexically_normal();
  if (!writable.is_absolute()) return std::unexpected("a folder without a full path cannot be its folder");

  auto state = std::make_unique<SandboxFds::State>();
  const auto give = [&](int fd) {
    state->child_ends.push_back(fd);
    return std::to_string(fd);
  };
  const auto pipe_ends = [&](int& ours, bool we_read) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::string();
    ours = ends[we_read ? 0 : 1];
    return give(ends[we_read ? 1 : 0]);
  };
  const std::string sync = pipe_ends(state->done, true);
  const std::string info = pipe_ends(state->info, true);
  const std::string block = pipe_ends(state->block, false);
  if (sync.empty() || info.empty() || block.empty()) return std::unexpected("no pipe could be made for it");
  // Its processes join the cgroup before bubblewrap makes anything, so that
  // all the sandbox holds is charged there.
  auto cgroup = sandbox.limits.memory > 0 ? sandbox_parts::BuildCgroup::make(sandbox.limits.memory) : std::nullopt;
  const std::vector<int> filters = sandbox_parts::seccomp_fds({.charged = cgroup.has_value(), .own_user = own_user});
  if (filters.empty()) return std::unexpected("its system call filter could not be written");
  state->writable = writable;
  state->size = sandbox.limits.folder;
  if (own_user) state->owner = user;
  state->inputs = sandbox.inputs;

  Command out;
  out.program = bubblewrap();
  auto& a = out.args;
  a = {"--unshare-all", "--unshare-user", "--disable-userns", "--uid", kInnerId, "--gid", kInnerId, "--cap-drop",
       "ALL", "--die-with-parent", "--new-session", "--sync-fd", sync, "--info-fd", info, "--block-fd", block};
  for (const int fd : filters) a.insert(a.end(), {"--add-seccomp-fd", give(fd)});
  const std::vector<std::string> masked = sandbox_parts::bind_system(a);
  a.insert(a.end(), {"--proc", "/proc"});
  add_devices(a);
  a.insert(a.end(), {"--size", std::to_string(kShmBytes), "--tmpfs", "/dev/shm"});
  if (sandbox.limits.tmp > 0) a.insert(a.end(), {"--size", std::to_string(sandbox.limits.tmp)});
  a.insert(a.end(), {"--tmpfs", "/tmp"});
  for (const int fd : sandbox_parts::bind_program(a, *binds, sandbox_parts::binds_fds())) state->child_ends.push_back(fd);
  if (const auto site = sandbox.python_startup.empty() || !binds->system_python()
                            ? std::nullopt
                            : sandbox_parts::site_customize(*binds->system_python())) {
    const int fd = text_file(sandbox.python_startup);
    if (fd < 0) return std::unexpected("its Python's start could not be written");
    a.insert(a.end(), {"--ro-bind-data", give(fd), site->string()});
  }
  sandbox_parts::bind_readable(a, sandbox.readable);
  // The folder is a file system of its own, so that whatever is written
  // there counts, also files no name leads to; we reach it through the
  // sandbox's root before the command starts (open_folder).
  if (sandbox.limits.folder > 0) a.insert(a.end(), {"--size", std::to_string(sandbox.limits.folder)});
  a.insert(a.end(), {"--tmpfs", writable.string()});
  for (const auto& folder : masked) a.insert(a.end(), {"--remount-ro", folder});
  // What bubblewrap made to hold the mounts stays as it is.
  a.insert(a.end(), {"--remount-ro", "/dev", "--remount-ro", "/"});
  a.insert(a.end(), {"--chdir", (command.cwd ? *command.cwd : writable).string(), "--", program.string()});
  a.insert(a.end(), command.args.begin(), command.args.end());

  out.clear_env = true;
  out.set_env = {{"PATH", "/usr/bin:/bin"}, {"HOME", "/tmp"}, {"TMPDIR", "/tmp"}, {"LANG", "C.UTF-8"}};
  for (const auto& name : sandbox.pass_env)
    if (const char* value = std::getenv(name.c_str())) out.set_env[name] = value;
  for (const auto& [k, v] : command.set_env) out.set_env[k] = v;
  out.in = command.in;
  out.out = command.out;
  out.err = command.err;
  out.die_with_parent = true;
  out.keep_fds = state->child_ends;
  if (cgroup) out.cgroup = cgroup->procs();
  state->cgroup = std::move(cgroup);
  const auto& limits = sandbox.limits;
  if (limits.memory > 0) out.limits.emplace_back(RLIMIT_DATA, limits.memory);
  if (limits.file > 0) out.limits.emplace_back(RLIMIT_FSIZE, limits.file);
  // Each descriptor holds kernel memory (a pipe's buffer, an entry of an
  // epoll), and so does each passed inside a socket, which the kernel
  // bounds by this limit too.
  if (limits.descriptors > 0) out.limits.emplace_back(RLIMIT_NOFILE, limits.descriptors);
  // Queued signals (POSIX timers too) and message-queue bytes are counted
  // for the sandbox's user, and again for the user outside it, that user's
  // own programs included: the sandbox gets a few of its own and no queue.
  out.limits.emplace_back(RLIMIT_SIGPENDING, kQueuedSignals);
  out.limits.emplace_back(RLIMIT_MSGQUEUE, 0);
  if (own_user) {
    out.user = std::pair{user, static_cast<gid_t>(user)};
    // Counted per user: this one runs nothing but sandboxes. (Run as anyone
    // else, the count would take in all of that user's programs.)
    if (limits.processes > 0) out.limits.emplace_back(RLIMIT_NPROC, thread_cap(limits.processes));
  }
  return SandboxedCommand{std::move(out), SandboxFds(std::move(state))};
}

unsigned sandbox_thread_cap(unsigned processes) { return thread_cap(processes); }

void use_system_python(Command& command) {
  // Blender looks for a python3 on PATH to find its standard library: a
  // pyenv or virtual-environment one there gives it a Python without numpy.
  command.set_env["PATH"] = "/usr/bin:/bin";
  for (const char* name : {"PYTHONHOME", "PYTHONPATH", "PYTHONSTARTUP", "PYTHONUSERBASE", "PYTHONEXECUTABLE",
                           "VIRTUAL_ENV", "CONDA_PREFIX", "CONDA_DEFAULT_ENV", "PYENV_VERSION"})
    command.remove_env.emplace_back(name);
}

// ---------------------------------------------------------------------------
// Run records.

RunRecords::Entry& RunRecords::Entry::operator=(Entry&& other) noexcept {
  if (this != &other) {
    std::error_code ignored;
    if (!file_.empty()) fs::remove(file_, ignored);
    file_ = std::exchange(other.file_, {});
  }
  return *this;
}

RunRecords::Entry::~Entry() {
  std::error_code ignored;
  if (!file_.empty()) fs::remove(file_, ignored);
}

RunRecords::Entry RunRecords::add(pid_t pid, const std::vector<fs::path>& leftovers,
                                  const std::optional<fs::path>& cgroup) const {
  const auto start = process_start_time(pid);
  const auto owner_start = process_start_time(::getpid());
  if (!start || !owner_start) return {};
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return {};
  nlohmann::json paths = nlohmann::json::array();
  // Written out as the next start takes them: a data folder spelled with a
  // doubled slash (HOME="/home//u") is no reason to leave them.
  for (const auto& p : leftovers) paths.push_back(util::path_utf8(p.lexically_normal()));
  nlohmann::json record{{"pid", pid},
                        {"start", *start},
                        {"owner", ::getpid()},
                        {"ownerStart", *owner_start},
                        {"leftovers", std::move(paths)}};
  if (cgroup) record["cgroup"] = util::path_utf8(*cgroup);
  const fs::path file = folder_ / (std::to_string(pid) + "-" + std::to_string(*start) + ".json");
  if (!util::write_file_atomic(file, record.dump())) return {};
  return Entry(file);
}

namespace {

// Whether `path` lies below `folder`.
bool lies_below(const fs::path& path, const fs::path& folder) {
  const fs::path rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != ".." && *rel.begin() != ".";
}

// The store of `places` that `path` is a job's file of: a name of theirs in
// a folder two levels or more below the store, written out in full (no "."
// or "..", no doubled slash). None for any other path. Paths compare by
// their elements, which a doubled slash does not change: the text does.
std::optional<fs::path> job_store_of(const fs::path& path, const RunRecords::Places& places) {
  if (!path.is_absolute() || path.native() != path.lexically_normal().native() || !path.has_filename())
    return std::nullopt;
  if (std::ranges::find(places.names, path.filename().string()) == places.names.end()) return std::nullopt;
  for (const auto& store : places.folders) {
    const fs::path rel = path.lexically_relative(store.lexically_normal());
    if (lies_below(path, store.lexically_normal()) && std::distance(rel.begin(), rel.end()) >= 3) return store;
  }
  return std::nullopt;
}

// Removes the job's file `path` of `store`, reached from the store down
// without following any link, as a run left it.
void remove_left(const fs::path& store, const fs::path& path) {
  int dir = ::open(store.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const fs::path rel = path.lexically_relative(store.lexically_normal());
  for (auto it = rel.begin(); dir >= 0 && std::next(it) != rel.end(); ++it) {
    const int next = ::openat(dir, it->c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    dir = next;
  }
  if (dir < 0) return;
  remove_tree(dir, path.filename().string());
  ::close(dir);
}

// The field of /proc/<pid>/stat after the name (3 is its state), counted
// from the last bracket: the name may hold blanks and brackets itself.
std::optional<long long> stat_field(const std::string& stat, int wanted) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int at = 3; fields >> field; ++at)
    if (at == wanted) return std::strtoll(field.c_str(), nullptr, 10);
  return std::nullopt;
}

// Whether the live process `pid` is a run of ours that a record naming
// `jobs` (job folders of a store) may end; see `end_orphans`.
bool is_our_run(pid_t pid, const std::vector<fs::path>& jobs) {
  const fs::path proc = fmt::format("/proc/{}", pid);
  if (stat_field(util::read_file(proc / "stat").value_or(""), 5) != pid) return false;  // its group's leader
  std::istringstream status(util::read_file(proc / "status").value_or(""));
  std::vector<uid_t> ids;
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Uid:")) {
      std::istringstream in(line.substr(4));
      for (uid_t id; in >> id;) ids.push_back(id);
    }
  if (ids.size() != 4) return false;
  const auto sandbox_users_have = [](uid_t id) {
    std::lock_guard lock(sandbox_users_mutex);
    return id >= first_sandbox_user && id - first_sandbox_user < sandbox_users;
  };
  for (const uid_t id : ids)
    if (::geteuid() == 0 ? !sandbox_users_have(id) : id != ::geteuid()) return false;
  const std::string line = util::read_file(proc / "cmdline").value_or("");
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t end = std::min(line.find('\0', at), line.size());
    const fs::path arg = fs::path(line.substr(at, end - at)).lexically_normal();
    for (const auto& job : jobs)
      if (arg == job || lies_below(arg, job)) return true;
    at = end + 1;
  }
  return false;
}

// A run record is a small file: anything else is no record of ours.
constexpr std::uintmax_t kRecordCap = 64 << 10;

}  // namespace

int RunRecords::end_orphans(const Places& places) const {
  int ended = 0;
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json") files.push_back(it->path());
  for (const auto& file : files) {
    std::error_code ignored;
    const auto text = read_left_file(file, kRecordCap);
    if (!text && text.error().kind == LeftFileError::Kind::Missing) continue;
    const auto record = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
    const auto number = [&](const char* key) -> unsigned long long {
      const auto f = record.find(key);
      return f != record.end() && f->is_number_unsigned() ? f->get<unsigned long long>() : 0;
    };
    if (record.is_object()) {
      const auto owner = static_cast<pid_t>(number("owner"));
      if (owner > 0 && process_start_time(owner) == number("ownerStart")) continue;  // its program still runs
    }
    // What it names to remove, each a job's file of a store; a record
    // naming anything else is not one of ours and is dropped unread.
    std::vector<std::pair<fs::path, fs::path>> left;  // each file and its store
    bool ours = record.is_object();
    if (const auto list = ours ? record.find("leftovers") : record.end(); list != record.end() && list->is_array()) {
      for (const auto& p : *list) {
        const auto path = p.is_string() ? std::optional(fs::path(p.get<std::string>())) : std::nullopt;
        const auto store = path ? job_store_of(*path, places) : std::nullopt;
        if (!store) {
          ours = false;
          break;
        }
        left.emplace_back(*path, *store);
      }
    } else {
      ours = false;
    }
    // The memory cgroup it ran in, one its own program made.
    std::optional<fs::path> cgroup;
    if (const auto named = ours ? record.find("cgroup") : record.end(); named != record.end()) {
      cgroup = named->is_string() ? std::optional(fs::path(named->get<std::string>())) : std::nullopt;
      ours = cgroup &&
             sandbox_parts::is_left_cgroup(*cgroup, static_cast<pid_t>(number("owner")), number("ownerStart"));
    }
    if (ours) {
      const auto pid = static_cast<pid_t>(number("pid"));
      std::vector<fs::path> jobs;
      for (const auto& [path, store] : left) jobs.push_back(path.parent_path());
      if (pid > 0 && process_start_time(pid) == number("start") && is_our_run(pid, jobs)) {
        kill_process_group(pid);
        ::kill(pid, SIGKILL);
        ++ended;
      }
      for (const auto& [path, store] : left) remove_left(store, path);
      if (cgroup) sandbox_parts::remove_left_cgroup(*cgroup);
    }
    fs::remove(file, ignored);
  }
  return ended;
}

}  // namespace zelvador::process
