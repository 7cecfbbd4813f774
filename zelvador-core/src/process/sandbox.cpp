#include "process/sandbox.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "util.hpp"

namespace zelvador::process {

namespace fs = std::filesystem;

namespace {

// The ids a sandboxed script sees for itself.
constexpr const char* kInnerId = "1000";

// Debian's bubblewrap, by its fixed place: PATH is the user's to change.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";

// The folders that hold programs; each is replaced by an empty one, so that
// a script finds no shell or other program to start.
constexpr const char* kProgramFolders[] = {"/usr/bin", "/usr/sbin", "/usr/local/bin", "/usr/local/sbin", "/bin", "/sbin"};
// The top-level links (or folders) of a merged /usr.
constexpr const char* kTopLevel[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

// The first line of a program's error text, short.
std::string trim_line(std::string_view text) {
  const auto nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  return std::string(line.substr(0, 200));
}

bool is_program_folder(const fs::path& p) {
  for (const char* f : kProgramFolders)
    if (p == f) return true;
  return false;
}

std::mutex bubblewrap_mutex;
fs::path bubblewrap_program = kBubblewrap;
std::optional<std::expected<void, std::string>> sandbox_answer;

fs::path bubblewrap() {
  std::lock_guard lock(bubblewrap_mutex);
  return bubblewrap_program;
}

std::expected<void, std::string> probe_sandbox(const fs::path& program) {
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
  for (const char* top : kTopLevel) {
    const auto st = fs::symlink_status(top, ec);
    if (!ec && fs::is_symlink(st)) {
      probe.args.insert(probe.args.end(), {"--symlink", fs::read_symlink(top, ec).string(), top});
    } else if (!ec && fs::is_directory(st)) {
      probe.args.insert(probe.args.end(), {"--ro-bind", top, top});
    }
  }
  probe.args.insert(probe.args.end(), {"--proc", "/proc", "--dev", "/dev", "--", "/usr/bin/true"});
  probe.clear_env = true;
  probe.set_env = {{"PATH", "/usr/bin:/bin"}};
  auto run = run_capture(std::move(probe), std::chrono::seconds(30));
  if (!run) return std::unexpected(std::string("bubblewrap could not be started"));
  if (run->code != 0) {
    const std::string why = trim_line(run->err);
    return std::unexpected("bubblewrap could not make one" + (why.empty() ? std::string() : " (" + why + ")"));
  }
  return {};
}

// The user and group a sandbox started by root runs as: an id of its own
// for each run, far from any account's and subordinate ids, so that no file
// of the system is its own and the count of its threads is its own too.
uid_t sandbox_user() {
  static std::mutex m;
  static std::mt19937 random{std::random_device{}()};
  std::lock_guard lock(m);
  return 1'500'000'000u + static_cast<uid_t>(random() % (1u << 24));
}

// The threads a sandbox may have beside its processes: Blender and Mesa
// start one or two per core.
unsigned thread_cap(unsigned processes) {
  return std::max(256u, processes + 8 * std::max(1u, std::thread::hardware_concurrency()));
}

// The system calls that mount, or make or join namespaces, refused with EPERM;
// clone3 answers ENOSYS so that the C library falls back to clone, whose
// flags a filter can read.
std::vector<sock_filter> seccomp_program() {
  std::vector<sock_filter> f;
  const auto stmt = [&](std::uint16_t code, std::uint32_t k) { f.push_back(BPF_STMT(code, k)); };
  const auto jump = [&](std::uint16_t code, std::uint32_t k, std::uint8_t jt, std::uint8_t jf) {
    f.push_back(BPF_JUMP(code, k, jt, jf));
  };
#if defined(__x86_64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t arch = AUDIT_ARCH_AARCH64;
#else
#error "no seccomp architecture for this machine"
#endif
  const std::uint32_t refused[] = {
      SYS_mount,     SYS_umount2,   SYS_pivot_root, SYS_unshare,  SYS_setns,       SYS_open_tree,
      SYS_move_mount, SYS_fsopen,   SYS_fsconfig,   SYS_fsmount,  SYS_fspick,      SYS_mount_setattr,
      SYS_keyctl,    SYS_add_key,   SYS_request_key, SYS_ptrace,  SYS_chroot,
  };
  constexpr std::uint32_t kErrno = SECCOMP_RET_ERRNO | EPERM;
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch));
  jump(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0);
  stmt(BPF_RET | BPF_K, kErrno);
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
#if defined(__x86_64__)
  jump(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1);  // the x32 numbers
  stmt(BPF_RET | BPF_K, kErrno);
#endif
  for (const std::uint32_t nr : refused) {
    jump(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1);
    stmt(BPF_RET | BPF_K, kErrno);
  }
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS);
  jump(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3);
  stmt(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args));  // the flags' low half
  constexpr std::uint32_t kNamespaces = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER | CLONE_NEWPID |
                                        CLONE_NEWNET | CLONE_NEWCGROUP | 0x00000080u /* CLONE_NEWTIME */;
  jump(BPF_JMP | BPF_JSET | BPF_K, kNamespaces, 0, 1);
  stmt(BPF_RET | BPF_K, kErrno);
  stmt(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
  return f;
}

// The filter in a memory file for bubblewrap to read; -1 when none can be made.
int seccomp_fd() {
  const auto program = seccomp_program();
  const int fd = static_cast<int>(::syscall(SYS_memfd_create, "seccomp", MFD_CLOEXEC));
  if (fd < 0) return -1;
  const auto* bytes = reinterpret_cast<const char*>(program.data());
  std::size_t left = program.size() * sizeof(sock_filter);
  while (left > 0) {
    const ssize_t n = ::write(fd, bytes, left);
    if (n <= 0) {
      ::close(fd);
      return -1;
    }
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Whether every folder above `path` lets anyone pass.
bool reachable_by_anyone(const fs::path& path) {
  fs::path at = path.parent_path();
  for (;;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (at == at.root_path() || at.empty()) return true;
    at = at.parent_path();
  }
}

void lchown_tree(const fs::path& folder, uid_t uid, gid_t gid) {
  std::error_code ec;
  (void)::lchown(folder.c_str(), uid, gid);
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    (void)::lchown(it->path().c_str(), uid, gid);
}

// Where a sandbox user who cannot reach its folder gets a copy of it: a
// folder every user may pass, whose entries only their owner may move.
constexpr const char* kCopiesFolder = "/var/tmp";

// A new folder for the sandbox user, with a copy of the plain files and
// folders we put in `writable` for the run. mkdtemp makes a folder of its
// own or fails, whatever else lies in the copies' folder.
std::expected<SandboxFolder, std::string> private_copy(const fs::path& writable, uid_t user) {
  std::string name = writable.filename().string();
  std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_'; });
  std::string path = fmt::format("{}/quorvane-{}-XXXXXX", kCopiesFolder, name.substr(0, 40));
  if (::mkdtemp(path.data()) == nullptr)
    return std::unexpected(fmt::format("No sandbox can be made: no folder for it in {} ({}).", kCopiesFolder,
                                       std::strerror(errno)));
  SandboxFolder folder(path, true);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(writable, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path to = folder.path() / fs::relative(it->path(), writable, ec);
    if (ec) break;
    const auto st = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_directory(st)) fs::create_directory(to, ec);
    else if (fs::is_regular_file(st)) fs::copy_file(it->path(), to, ec);
    if (ec) break;
  }
  if (ec)
    return std::unexpected(fmt::format("No sandbox can be made: its folder cannot be copied ({}).", ec.message()));
  lchown_tree(folder.path(), user, user);
  return folder;
}

}  // namespace

SandboxFolder& SandboxFolder::operator=(SandboxFolder&& other) noexcept {
  if (this != &other) {
    SandboxFolder gone(std::move(*this));
    path_ = std::exchange(other.path_, {});
    copy_ = std::exchange(other.copy_, false);
  }
  return *this;
}

SandboxFolder::~SandboxFolder() {
  // remove_all takes a link away without looking behind it.
  std::error_code ignored;
  if (copy_) fs::remove_all(path_, ignored);
}

std::expected<void, std::string> sandbox_available() {
  std::lock_guard lock(bubblewrap_mutex);
  if (!sandbox_answer) sandbox_answer = probe_sandbox(bubblewrap_program);
  return *sandbox_answer;
}

void set_bubblewrap(fs::path program) {
  std::lock_guard lock(bubblewrap_mutex);
  bubblewrap_program = std::move(program);
  sandbox_answer.reset();
}

SandboxFds::SandboxFds(SandboxFds&& other) noexcept
    : child_ends_(std::exchange(other.child_ends_, {})), done_(std::exchange(other.done_, -1)) {}

SandboxFds& SandboxFds::operator=(SandboxFds&& other) noexcept {
  if (this != &other) {
    close_child_ends();
    if (done_ >= 0) ::close(done_);
    child_ends_ = std::exchange(other.child_ends_, {});
    done_ = std::exchange(other.done_, -1);
  }
  return *this;
}

SandboxFds::~SandboxFds() {
  close_child_ends();
  if (done_ >= 0) ::close(done_);
}

void SandboxFds::close_child_ends() {
  for (const int fd : child_ends_) ::close(fd);
  child_ends_.clear();
}

bool SandboxFds::wait_gone(std::chrono::milliseconds limit) {
  if (done_ < 0) return true;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{done_, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    char c;
    const ssize_t r = ::read(done_, &c, 1);
    if (r == 0) return true;  // every holder of the other end is gone
    if (r < 0 && errno != EINTR && errno != EAGAIN) return true;
  }
}

std::expected<SandboxedCommand, std::string> sandboxed(const Command& command, const Sandbox& sandbox) {
  if (auto ok = sandbox_available(); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  const fs::path program = fs::weakly_canonical(command.program, ec);
  if (ec || !program.is_absolute()) return std::unexpected("No sandbox can be made for a program without a full path.");
  // Run by root, the sandbox runs as a user of its own where that user can
  // reach the program and what it reads by path (bubblewrap resolves each
  // path as its user), with a copy of `writable` when only that is out of
  // its reach; otherwise as root, still without a capability inside.
  const fs::path home = is_program_folder(program.parent_path()) ? program : program.parent_path();
  const bool own_user = ::geteuid() == 0 && reachable_by_anyone(home) &&
                    std::ranges::all_of(sandbox.readable, [](const fs::path& p) { return reachable_by_anyone(p); });
  const uid_t user = own_user ? sandbox_user() : 0;
  SandboxFolder folder(sandbox.writable, false);
  if (own_user && !reachable_by_anyone(sandbox.writable)) {
    auto copy = private_copy(sandbox.writable, user);
    if (!copy) return std::unexpected(std::move(copy).error());
    folder = std::move(*copy);
  }

  std::vector<int> child_ends;
  const auto give = [&](int fd) {
    child_ends.push_back(fd);
    return std::to_string(fd);
  };
  int done[2];
  if (::pipe2(done, O_CLOEXEC) != 0) return std::unexpected("No sandbox can be made: no pipe for it.");
  const auto fail_with = [&](std::string text) {
    for (const int fd : child_ends) ::close(fd);
    ::close(done[0]);
    return std::unexpected(std::move(text));
  };
  const std::string sync = give(done[1]);
  const int filter = seccomp_fd();
  if (filter < 0) return fail_with("No sandbox can be made: its system call filter cannot be written.");
  const std::string seccomp = give(filter);

  Command out;
  out.program = bubblewrap();
  auto& a = out.args;
  a = {"--unshare-all", "--unshare-user", "--disable-userns", "--uid", kInnerId, "--gid", kInnerId, "--cap-drop",
       "ALL", "--die-with-parent", "--new-session", "--sync-fd", sync, "--seccomp", seccomp,
       "--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc"};
  for (const char* top : kTopLevel) {
    const auto st = fs::symlink_status(top, ec);
    if (ec) continue;
    if (fs::is_symlink(st)) a.insert(a.end(), {"--symlink", fs::read_symlink(top, ec).string(), top});
    else if (fs::is_directory(st) && !is_program_folder(top)) a.insert(a.end(), {"--ro-bind", top, top});
  }
  std::vector<std::string> masked;
  for (const char* folder : kProgramFolders) {
    const auto st = fs::symlink_status(folder, ec);
    if (ec || fs::is_symlink(st) || !fs::is_directory(st)) continue;
    a.insert(a.end(), {"--tmpfs", folder});
    masked.emplace_back(folder);
  }
  a.insert(a.end(), {"--proc", "/proc", "--dev", "/dev"});
  if (sandbox.limits.tmp > 0) a.insert(a.end(), {"--size", std::to_string(sandbox.limits.tmp)});
  a.insert(a.end(), {"--tmpfs", "/tmp"});
  // The program itself: alone when it sits among the system's programs,
  // with its folder (its libraries, a bundled Python) otherwise.
  a.insert(a.end(), {"--ro-bind", home.string(), home.string()});
  for (const auto& path : sandbox.readable) {
    if (!fs::exists(path, ec)) continue;
    a.insert(a.end(), {"--ro-bind", path.string(), path.string()});
  }
  a.insert(a.end(), {"--bind", folder.path().string(), sandbox.writable.string()});
  for (const auto& folder : masked) a.insert(a.end(), {"--remount-ro", folder});
  // What bubblewrap made to hold the mounts stays as it is, also the folders
  // above `writable` that it made in /dev when the folder lives in /dev/shm.
  a.insert(a.end(), {"--remount-ro", "/dev", "--remount-ro", "/"});
  a.insert(a.end(), {"--chdir", (command.cwd ? *command.cwd : sandbox.writable).string(), "--", program.string()});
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
  out.keep_fds = child_ends;
  const auto& limits = sandbox.limits;
  if (limits.memory > 0) out.limits.emplace_back(RLIMIT_DATA, limits.memory);
  if (limits.file > 0) out.limits.emplace_back(RLIMIT_FSIZE, limits.file);
  if (own_user) {
    out.user = std::pair{user, static_cast<gid_t>(user)};
    // Counted per user: this one runs nothing but sandboxes. (Run as anyone
    // else, the count would take in all of that user's programs.)
    if (limits.processes > 0) out.limits.emplace_back(RLIMIT_NPROC, thread_cap(limits.processes));
    if (!folder.is_copy()) lchown_tree(sandbox.writable, user, user);
  }
  return SandboxedCommand{std::move(out), SandboxFds(std::move(child_ends), done[0]), std::move(folder)};
}

unsigned sandbox_thread_cap(unsigned processes) { return thread_cap(processes); }

void reclaim(const fs::path& folder) {
  if (::geteuid() != 0) return;
  struct stat st {};
  // Only a folder that a sandbox of ours owned, never one already ours.
  if (::lstat(folder.c_str(), &st) == 0 && st.st_uid != 0) lchown_tree(folder, 0, 0);
}

// ---------------------------------------------------------------------------
// The watch.

struct SandboxWatch::State {
  pid_t child;
  fs::path writable;
  SandboxLimits limits;
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::optional<std::string> breached;
  std::thread thread;
};

namespace {

std::string bytes_text(std::uint64_t bytes) {
  if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0) return fmt::format("{} GB", bytes >> 30);
  return fmt::format("{} MB", bytes >> 20);
}

pid_t first_child(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/task/{}/children", pid, pid));
  pid_t child = 0;
  in >> child;
  return child;
}

// The command inside: bubblewrap's child (the namespace's first process)
// starts it once the sandbox is made, so its root is the sandbox's own.
pid_t inner_pid(pid_t child) {
  const pid_t init = first_child(child);
  return init > 0 ? first_child(init) : 0;
}

struct Usage {
  unsigned processes = 0;
  std::uint64_t memory = 0;
};

// The processes of the sandbox's own /proc and, when asked, their memory:
// each one's share of what it holds (forks share their pages).
Usage usage(pid_t inner, bool memory) {
  Usage u;
  const fs::path proc = fmt::format("/proc/{}/root/proc", inner);
  std::error_code ec;
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    ++u.processes;
    if (!memory) continue;
    std::ifstream rollup(it->path() / "smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
      if (line.starts_with("Pss:")) {
        u.memory += std::strtoull(line.c_str() + 4, nullptr, 10) * 1024;
        break;
      }
  }
  return u;
}

// Bytes of plain files in the folder, links not followed; none past the
// entry cap (the folder is over its limit then anyway).
std::optional<std::uint64_t> folder_bytes(const fs::path& folder, std::size_t most_entries) {
  std::uint64_t bytes = 0;
  std::size_t entries = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (++entries > most_entries) return std::nullopt;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      bytes += std::max<std::uint64_t>(static_cast<std::uint64_t>(st.st_size),
                                       static_cast<std::uint64_t>(st.st_blocks) * 512);
  }
  return bytes;
}

std::optional<std::string> check(SandboxWatch::State& s, int round) {
  const SandboxLimits& l = s.limits;
  const pid_t inner = inner_pid(s.child);
  if (inner > 0) {
    // Memory is the costlier count, and a process cap passed is seen first.
    const bool memory = l.memory > 0 && round % 8 == 0;
    if (l.processes > 0 || memory) {
      const Usage u = usage(inner, memory);
      if (l.processes > 0 && u.processes > l.processes)
        return fmt::format("the limit of {} processes", l.processes);
      if (memory && u.memory > l.memory) return "the memory limit of " + bytes_text(l.memory);
    }
    if (l.tmp > 0) {
      struct statfs st {};
      const std::string tmp = fmt::format("/proc/{}/root/tmp", inner);
      // Full, give or take a page: the tmpfs refuses the rest itself.
      if (::statfs(tmp.c_str(), &st) == 0 &&
          static_cast<std::uint64_t>(st.f_blocks - st.f_bfree) * st.f_bsize + 65536 >= l.tmp)
        return "the limit of " + bytes_text(l.tmp) + " in /tmp";
    }
  }
  // The folder is walked less often: it is the slowest check.
  if (l.folder > 0 && round % 4 == 0) {
    const auto bytes = folder_bytes(s.writable, 20000);
    if (!bytes || *bytes > l.folder) return "the limit of " + bytes_text(l.folder) + " in its folder";
  }
  return std::nullopt;
}

}  // namespace

SandboxWatch::SandboxWatch(pid_t child, fs::path writable, SandboxLimits limits) : state_(std::make_unique<State>()) {
  state_->child = child;
  state_->writable = std::move(writable);
  state_->limits = limits;
  state_->thread = std::thread([s = state_.get()] {
    std::unique_lock lock(s->mutex);
    for (int round = 0; !s->stopping; ++round) {
      lock.unlock();
      auto over = check(*s, round);
      lock.lock();
      if (over && !s->stopping) {
        s->breached = std::move(over);
        kill_process_group(s->child);
        return;
      }
      s->wake.wait_for(lock, std::chrono::milliseconds(25), [&] { return s->stopping; });
    }
  });
}

SandboxWatch::~SandboxWatch() { (void)stop(); }

std::optional<std::string> SandboxWatch::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  if (state_->thread.joinable()) state_->thread.join();
  std::lock_guard lock(state_->mutex);
  return state_->breached;
}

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

RunRecords::Entry RunRecords::add(pid_t pid, const std::vector<fs::path>& leftovers) const {
  const auto start = process_start_time(pid);
  const auto owner_start = process_start_time(::getpid());
  if (!start || !owner_start) return {};
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return {};
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& p : leftovers) paths.push_back(util::path_utf8(p));
  const nlohmann::json record{{"pid", pid},
                              {"start", *start},
                              {"owner", ::getpid()},
                              {"ownerStart", *owner_start},
                              {"leftovers", std::move(paths)}};
  const fs::path file = folder_ / (std::to_string(pid) + "-" + std::to_string(*start) + ".json");
  if (!util::write_file_atomic(file, record.dump())) return {};
  return Entry(file);
}

int RunRecords::end_orphans() const {
  int ended = 0;
  std::error_code ec;
  fs::directory_iterator it(folder_, ec);
  if (ec) return 0;
  std::vector<fs::path> files;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".json") files.push_back(it->path());
  }
  for (const auto& file : files) {
    auto text = util::read_file(file);
    if (!text) continue;
    const auto record = nlohmann::json::parse(*text, nullptr, false);
    std::error_code ignored;
    if (!record.is_object()) {
      fs::remove(file, ignored);
      continue;
    }
    const auto number = [&](const char* key) -> unsigned long long {
      const auto f = record.find(key);
      return f != record.end() && f->is_number_unsigned() ? f->get<unsigned long long>() : 0;
    };
    const auto owner = static_cast<pid_t>(number("owner"));
    if (owner > 0 && process_start_time(owner) == number("ownerStart")) continue;  // its program still runs
    const auto pid = static_cast<pid_t>(number("pid"));
    if (pid > 0 && process_start_time(pid) == number("start")) {
      kill_process_group(pid);
      ::kill(pid, SIGKILL);
      ++ended;
    }
    if (const auto left = record.find("leftovers"); left != record.end() && left->is_array())
      for (const auto& p : *left)
        if (p.is_string()) fs::remove_all(fs::path(p.get<std::string>()), ignored);
    fs::remove(file, ignored);
  }
  return ended;
}

}  // namespace zelvador::process
