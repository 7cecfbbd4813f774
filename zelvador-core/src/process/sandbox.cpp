#include "process/sandbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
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
  sandbox_parts::bind_top_level(probe.args, false);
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
  // Run by root, the sandbox runs as a user of its own, who can reach the
  // program and what it reads by path (or `program_binds` refused), with a
  // copy of `writable` when that is out of its reach.
  const auto binds = program_binds(program, sandbox);
  if (!binds) return std::unexpected(binds.error());
  const bool own_user = ::geteuid() == 0;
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
  const int filter = sandbox_parts::seccomp_fd();
  if (filter < 0) return fail_with("No sandbox can be made: its system call filter cannot be written.");
  const std::string seccomp = give(filter);

  Command out;
  out.program = bubblewrap();
  auto& a = out.args;
  a = {"--unshare-all", "--unshare-user", "--disable-userns", "--uid", kInnerId, "--gid", kInnerId, "--cap-drop",
       "ALL", "--die-with-parent", "--new-session", "--sync-fd", sync, "--seccomp", seccomp,
};
  const std::vector<std::string> masked = sandbox_parts::bind_system(a);
  a.insert(a.end(), {"--proc", "/proc", "--dev", "/dev"});
  if (sandbox.limits.tmp > 0) a.insert(a.end(), {"--size", std::to_string(sandbox.limits.tmp)});
  a.insert(a.end(), {"--tmpfs", "/tmp"});
  sandbox_parts::bind_program(a, *binds);
  sandbox_parts::bind_readable(a, sandbox.readable);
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
