// A memory cgroup of one sandbox's own, below the cgroup we run in: the
// kernel charges there what its processes hold (their pages and page tables,
// their open files and mappings, their socket buffers and pipes) and refuses
// them more than its limit. Made only where the system lets us: a cgroup v2
// subtree delegated to us, or the v1 memory controller where we may write
// (as root). Every cgroup of ours is named "quorvane-build-" with its
// maker's process id and start time, so that one a killed program left is
// known as ours and as left.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "process/owned_fd.hpp"
#include "process/sandbox_parts.hpp"
#include "util.hpp"

namespace zelvador::process {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "quorvane-build-";

// A cgroup file system as /proc/self/mountinfo lists it.
struct CgroupMount {
  fs::path root;   // the cgroup it shows at its mount point
  fs::path point;
  bool v2 = false;
  bool memory = false;  // a v1 hierarchy that holds the memory controller
};

// A mountinfo field with its octal escapes ("\040" for a blank) undone.
std::string unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      const auto [end, ec] = std::from_chars(field.data() + i + 1, field.data() + i + 4, value, 8);
      if (ec == std::errc() && end == field.data() + i + 4) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::vector<std::string> split(std::string_view text, char by) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = std::min(text.find(by, at), text.size());
    parts.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// The cgroup file systems of `mountinfo`: "id parent dev root point options
// [optional...] - type source super-options".
std::vector<CgroupMount> cgroup_mounts(std::string_view mountinfo) {
  std::vector<CgroupMount> mounts;
  std::istringstream lines{std::string(mountinfo)};
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    const auto dash = std::ranges::find(fields, "-");
    if (fields.size() < 5 || dash == fields.end() || std::distance(dash, fields.end()) < 3) continue;
    const std::string& type = *(dash + 1);
    if (type != "cgroup" && type != "cgroup2") continue;
    CgroupMount m{unescape(fields[3]), unescape(fields[4]), type == "cgroup2", false};
    for (const auto& option : split(*(dash + 3), ',')) m.memory = m.memory || option == "memory";
    mounts.push_back(std::move(m));
  }
  return mounts;
}

// Our cgroup in the v2 hierarchy ("0::/path"), or in the v1 hierarchy of the
// memory controller ("4:memory:/path"), from /proc/self/cgroup.
std::optional<fs::path> own_cgroup(std::string_view self, bool v2) {
  std::istringstream lines{std::string(self)};
  for (std::string line; std::getline(lines, line);) {
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const auto names = split(controllers, ',');
    const bool match = v2 ? line.substr(0, first) == "0" && controllers.empty()
                          : std::ranges::find(names, "memory") != names.end();
    if (match) return fs::path(line.substr(second + 1));
  }
  return std::nullopt;
}

// Where the mount shows the cgroup `path`; none when it lies outside what the mount shows.
std::optional<fs::path> folder_of(const CgroupMount& m, const fs::path& path) {
  const fs::path rel = path.lexically_normal().lexically_relative(m.root.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return rel == "." ? m.point : (m.point / rel).lexically_normal();
}

// Whether we may make entries in the folder `path`.
bool may_write(const fs::path& path) { return ::access(path.c_str(), W_OK | X_OK) == 0; }

bool ours(int fd, mode_t type) {
  struct stat st {};
  return fd >= 0 && ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == type && st.st_uid == ::geteuid();
}

// Whether the cgroup open as `folder` was delegated to us and hands the
// memory controller to its children: it, its cgroup.procs and its
// cgroup.subtree_control ours (no link among them), and we may make
// cgroups in it and move processes there. Another user's cgroup, even one
// open to everyone, is not: its owner could move a build's processes out.
bool delegated_with_memory(int folder) {
  if (!ours(folder, S_IFDIR) || ::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0) return false;
  const OwnedFd procs(::openat(folder, "cgroup.procs", O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!ours(procs.fd, S_IFREG) || ::faccessat(folder, "cgroup.procs", W_OK, AT_EACCESS) != 0) return false;
  const OwnedFd control(::openat(folder, "cgroup.subtree_control", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!ours(control.fd, S_IFREG)) return false;
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(control.fd, buffer, sizeof buffer)) > 0 && text.size() < 4096;)
    text.append(buffer, static_cast<std::size_t>(n));
  std::istringstream in(text);
  for (std::string w; in >> w;)
    if (w == "memory") return true;
  return false;
}

// The maker's process id and start time in the name of a cgroup of ours.
std::optional<std::pair<pid_t, unsigned long long>> maker_of(std::string_view name) {
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const auto parts = split(name.substr(kPrefix.size()), '-');
  if (parts.size() != 3) return std::nullopt;
  unsigned long long numbers[3];
  for (int i = 0; i < 3; ++i) {
    const auto& p = parts[static_cast<std::size_t>(i)];
    const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), numbers[i]);
    if (p.empty() || ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
  }
  if (numbers[0] == 0 || numbers[0] > 4'194'304) return std::nullopt;
  return std::pair{static_cast<pid_t>(numbers[0]), numbers[1]};
}

// What systemd reads as true in a boolean attribute.
bool reads_true(std::string_view value) {
  std::string lower;
  for (const char c : value) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "1" || lower == "yes" || lower == "y" || lower == "true" || lower == "t" || lower == "on";
}

// Whether the cgroup open as `folder` says it was delegated, as systemd
// marks the cgroup of a unit it hands its subtree: "trusted.delegate" (the
// system's manager), which only root may set; else "user.delegate" (a
// user's manager), which anyone who may write the folder may set, so it
// counts only where no one but root may (an ACL's write shows in the group
// bits).
bool says_delegated(int folder) {
  const OwnedFd dir(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  const bool root_alone = dir.fd >= 0 && ::fstat(dir.fd, &st) == 0 && st.st_uid == 0 &&
                          (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
  for (const auto& [name, counts] : {std::pair{"trusted.delegate", true}, std::pair{"user.delegate", root_alone}}) {
    char value[16];
    const ssize_t n = dir.fd >= 0 ? ::fgetxattr(dir.fd, name, value, sizeof value) : -1;
    if (n >= 0) return counts && reads_true(std::string_view(value, static_cast<std::size_t>(n)));
    if (errno != ENODATA && errno != ENOTSUP) return false;
  }
  return false;
}

// The nearest cgroup of the v2 mount `m`, from `own` up, that was delegated
// to us and hands the memory controller on. Each folder is opened from the
// one above it without following a link. The root cgroup is never one: its
// owner is the machine's, whoever we run as. Run as root, every cgroup is
// ours by its owner, the slices systemd manages among them: only one that
// says it was delegated, or one of ours, is.
std::optional<fs::path> delegated_v2(const CgroupMount& m, const fs::path& own) {
  if (!folder_of(m, own)) return std::nullopt;  // outside what the mount shows
  const fs::path rel = own.lexically_normal().lexically_relative(m.root.lexically_normal());
  std::vector<OwnedFd> folders;
  std::vector<fs::path> paths{m.point};
  folders.emplace_back(::open(m.point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const auto& part : rel) {
    if (part == "." || folders.back().fd < 0) continue;
    folders.emplace_back(::openat(folders.back().fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    paths.push_back(paths.back() / part);
  }
  const bool shows_root = m.root.lexically_normal() == "/";
  const bool as_root = ::geteuid() == 0;
  for (std::size_t i = folders.size(); i-- > (shows_root ? 1 : 0);)
    if (delegated_with_memory(folders[i].fd) &&
        (!as_root || says_delegated(folders[i].fd) || maker_of(paths[i].filename().string())))
      return paths[i];
  return std::nullopt;
}

bool write_text(int dir, const char* name, std::string_view text) {
  const int fd = ::openat(dir, name, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

std::string read_at(int dir, const char* name) {
  const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[1024];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 65536;)
    text.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// The number after `key` in a "key value" file; 0 when it is not there.
unsigned long long keyed(const std::string& text, std::string_view key) {
  std::istringstream in(text);
  for (std::string k, v; in >> k >> v;)
    if (k == key) return std::strtoull(v.c_str(), nullptr, 10);
  return 0;
}

bool is_own_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Removes the cgroup, waiting (at most `limit`) while its last processes end.
void remove_cgroup(const fs::path& path, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (::rmdir(path.c_str()) != 0 && errno == EBUSY && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Cgroups of ours in `folder` whose maker is gone, which it left when it
// was killed before it could note them anywhere; one still holding a
// process stays.
void remove_left_in(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto maker = maker_of(it->path().filename().string());
    if (!maker || !is_own_folder(it->path())) continue;
    if (process_start_time(maker->first) == maker->second) continue;  // its maker still runs
    (void)::rmdir(it->path().c_str());
  }
}

std::atomic<unsigned> made_count{0};

}  // namespace

std::optional<fs::path> build_cgroup_parent(std::string_view self, std::string_view mounts) {
  const auto all = cgroup_mounts(mounts);
  // A v2 cgroup with processes of its own hands no controller to children:
  // the nearest one above ours that does, and that is ours, is the subtree
  // delegated to us.
  if (const auto own = own_cgroup(self, true))
    for (const auto& m : all)
      if (const auto found = m.v2 ? delegated_v2(m, *own) : std::nullopt) return found;
  if (const auto own = own_cgroup(self, false))
    for (const auto& m : all)
      if (const auto folder = !m.v2 && m.memory ? folder_of(m, *own) : std::nullopt; folder && may_write(*folder))
        return folder;
  return std::nullopt;
}

namespace sandbox_parts {

BuildCgroup::BuildCgroup(BuildCgroup&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      folder_(std::exchange(other.folder_, -1)),
      procs_(std::exchange(other.procs_, -1)) {}

BuildCgroup& BuildCgroup::operator=(BuildCgroup&& other) noexcept {
  if (this != &other) {
    release();
    path_ = std::exchange(other.path_, {});
    folder_ = std::exchange(other.folder_, -1);
    procs_ = std::exchange(other.procs_, -1);
  }
  return *this;
}

BuildCgroup::~BuildCgroup() { release(); }

void BuildCgroup::release() {
  if (procs_ >= 0) ::close(std::exchange(procs_, -1));
  if (folder_ >= 0) ::close(std::exchange(folder_, -1));
  if (!path_.empty()) remove_cgroup(std::exchange(path_, {}), std::chrono::seconds(2));
}

std::optional<BuildCgroup> BuildCgroup::make(std::uint64_t limit) {
  const auto parent = build_cgroup_parent(util::read_file("/proc/self/cgroup").value_or(""),
                                          util::read_file("/proc/self/mountinfo").value_or(""));
  const auto start = process_start_time(::getpid());
  if (!parent || !start) return std::nullopt;
  remove_left_in(*parent);
  BuildCgroup made;
  const fs::path path = *parent / fmt::format("{}{}-{}-{}", kPrefix, ::getpid(), *start, made_count++);
  if (::mkdir(path.c_str(), 0755) != 0) return std::nullopt;
  made.path_ = path;
  made.folder_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (made.folder_ < 0) return std::nullopt;
  // A v2 child shows memory.max only where the controller reaches it.
  const bool v2 = ::faccessat(made.folder_, "memory.max", F_OK, 0) == 0;
  if (!write_text(made.folder_, v2 ? "memory.max" : "memory.limit_in_bytes", std::to_string(limit)))
    return std::nullopt;
  made.procs_ = ::openat(made.folder_, "cgroup.procs", O_WRONLY | O_CLOEXEC);
  if (made.procs_ < 0) return std::nullopt;
  return made;
}

bool BuildCgroup::limit_met(int folder) {
  if (folder < 0) return false;
  if (const std::string events = read_at(folder, "memory.events"); !events.empty())
    return keyed(events, "max") > 0 || keyed(events, "oom") > 0 || keyed(events, "oom_kill") > 0;
  return std::strtoull(read_at(folder, "memory.failcnt").c_str(), nullptr, 10) > 0 ||
         keyed(read_at(folder, "memory.oom_control"), "oom_kill") > 0;
}

bool is_left_cgroup(const fs::path& path, pid_t maker, unsigned long long maker_start) {
  if (!path.is_absolute() || path.native() != path.lexically_normal().native() || !path.has_filename())
    return false;
  if (maker_of(path.filename().string()) != std::pair{maker, maker_start}) return false;
  struct statfs st {};
  if (::statfs(path.parent_path().c_str(), &st) != 0) return false;
  if (st.f_type != CGROUP_SUPER_MAGIC && st.f_type != CGROUP2_SUPER_MAGIC) return false;
  return is_own_folder(path);
}

void remove_left_cgroup(const fs::path& path) { remove_cgroup(path, std::chrono::seconds(2)); }

}  // namespace sandbox_parts

}  // namespace zelvador::process
