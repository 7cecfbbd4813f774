// What a sandbox sees of the machine: the system read-only, no other
// program than the one it runs, of that program's installation only its own
// files, each by name and bound as it was checked, and the paths it was given
// to read.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <expected>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "process/account_files.hpp"
#include "process/file_acl.hpp"
#include "process/owned_fd.hpp"
#include "process/sandbox.hpp"
#include "process/sandbox_parts.hpp"

namespace zelvador::process {

namespace fs = std::filesystem;

namespace {

// The folders that hold programs; each is replaced by an empty one, so that
// a script finds no shell or other program to start.
constexpr const char* kProgramFolders[] = {"/usr/bin",       "/usr/sbin", "/usr/local/bin",
                                           "/usr/local/sbin", "/bin",      "/sbin"};
// The top-level links (or folders) of a merged /usr.
constexpr const char* kTopLevel[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

// What a Blender release for Linux holds beside its program and its version
// folders, where Blender's own install rules for a portable build put them.
constexpr std::string_view kReleaseEntries[] = {
    "blender",     "blender-launcher", "blender-softwaregl", "blender-thumbnailer",  "blender-system-info.sh",
    "blender.1",   "blender.desktop",  "blender.svg",        "blender-symbolic.svg", "copyright.txt",
    "readme.html", "lib",              "license"};

constexpr std::string_view kOwnFolder = "Put Blender in a folder of its own, such as the one its download unpacks to.";

bool is_program_folder(const fs::path& p) {
  for (const char* f : kProgramFolders)
    if (p == f) return true;
  return false;
}

// A version folder's name, such as "3.4" or "4.5".
bool is_version_name(std::string_view name) {
  const auto digits = [](std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto dot = name.find('.');
  return dot != std::string_view::npos && digits(name.substr(0, dot)) && digits(name.substr(dot + 1));
}

bool is_release_entry(std::string_view name, std::string_view program) {
  return name == program || is_version_name(name) ||
         std::ranges::find(kReleaseEntries, name) != std::end(kReleaseEntries);
}

// The path with its links resolved as far as it exists.
fs::path without_links(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : real;
}

std::string not_a_program(const fs::path& program) {
  return fmt::format("Blender ({}) is not a plain program file, so Quorvane cannot show it alone to an agent's "
                     "script. In Settings, choose the blender program itself.",
                     program.string());
}

std::string link_or_special(const fs::path& entry) {
  return fmt::format("Blender's folder holds a link or special file ({}), which could lead an agent's script to "
                     "other files. {}",
                     entry.string(), kOwnFolder);
}

// What the file system says of `name` in `dir` (of `dir` itself when the
// name is empty), never through a link.
std::optional<struct statx> stat_of(int dir, const char* name) {
  struct statx st {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == '\0' ? AT_EMPTY_PATH : 0);
  constexpr unsigned kWanted =
      STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID | STATX_INO | STATX_MTIME | STATX_CTIME;
  if (::statx(dir, name, flags, kWanted, &st) != 0 || (st.stx_mask & kWanted) != kWanted) return std::nullopt;
  return st;
}

// Where an entry is: `name` in the folder open as `dir`, or what `dir` is
// open as when `name` is empty.
struct At {
  int dir;
  const char* name = "";
};

bool is_mount_root(const struct statx& st) { return (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0; }

std::pair<unsigned, unsigned> device_of(const struct statx& st) { return {st.stx_dev_major, st.stx_dev_minor}; }

// The hidden folder `st` is, by its identity; none when it is none of them.
const HiddenFolder* hidden_as(const struct statx& st, const std::vector<HiddenFolder>& hidden) {
  for (const auto& h : hidden)
    if (makedev(st.stx_dev_major, st.stx_dev_minor) == h.device && st.stx_ino == h.inode) return &h;
  return nullptr;
}

std::string holds_hidden(const HiddenFolder& h, const fs::path& at) {
  return fmt::format("Blender's folder holds {} ({}), so an agent's script would see it. {}", h.name, at.string(),
                     kOwnFolder);
}

// Whose files a sandbox may show: ours or root's, and changed by no one
// else. A group of its owner's own (as a user's private group is, which a
// umask of 002 lets write) changes nothing; nor do the owner and we, named
// in its ACL.
class Owners {
 public:
  // The refusal when `st`, the file at `at`, is not such a file; `what`
  // names it (made only for a refusal: most of a release's thousands of
  // files pass).
  template <typename What>
  std::optional<std::string> refusal(const struct statx& st, At at, const What& what) {
    if (st.stx_uid != me_ && st.stx_uid != 0)
      return fmt::format("{} belongs to another user, who could lead an agent's script to your files through it. "
                         "Make Blender's folder and all in it yours, or put Blender in a folder of its own whose "
                         "files are yours, such as the one its download unpacks to.",
                         what());
    const auto others = others_may_write(st, at);
    // Who shares a group that could not be read is not known: it is not
    // taken as no one, nor said to be someone.
    if (!others)
      return fmt::format("Quorvane could not read which accounts share the group of {} : {}.", what(), others.error());
    if (*others)
      return fmt::format("Other users may change {}, so they could lead an agent's script to your files through "
                         "it. Let only you change Blender's files (chmod -R go-w on its folder), or put Blender in "
                         "a folder of its own that only you may change.",
                         what());
    return std::nullopt;
  }

  // The groups taken so far as their owner's own, each with its owner.
  std::vector<std::pair<uid_t, gid_t>> own_groups() const {
    std::vector<std::pair<uid_t, gid_t>> taken;
    for (const auto& [key, own] : known_)
      if (own && *own) taken.push_back(key);
    return taken;
  }

  // Whether `gid` is the user `uid`'s own group: named as that user and of
  // that user's id (the user-private-group convention, by which account
  // tools make one group per user), that user's primary group, listing no
  // other member; never group 0, root's, which other accounts may have as
  // their own. Only this user and this group are looked up: no walk of the
  // accounts is whole (systemd's user records are answered by id and name,
  // never listed), so none is made. The lookup answers the first line of
  // the group alone: the account files, where the system reads them, are
  // read whole for another line of its id and another account it is the
  // primary group of. Fails, with the reason, when a lookup fails or an
  // account file cannot be read.
  std::expected<bool, std::string> owners_own_group(uid_t uid, gid_t gid) {
    const auto key = std::pair{uid, gid};
    if (const auto found = known_.find(key); found != known_.end()) return found->second;
    const auto own = [&]() -> std::expected<bool, std::string> {
      if (gid == 0 || gid != uid) return false;
      passwd pw{};
      passwd* user = nullptr;
      std::vector<char> buffer;
      if (const int err = look_up(buffer, [&] { return ::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &user); }))
        return std::unexpected(fmt::format("the system's lookup of user {} failed ({})", uid, std::strerror(err)));
      // A source the C library cannot reach (sss with no daemon, a module
      // not installed) answers as if there were no entry: unknown either way.
      if (!user) return std::unexpected(fmt::format("the system's lookup of user {} found no account", uid));
      if (user->pw_gid != gid) return false;
      group gr{};
      group* grp = nullptr;
      std::vector<char> group_buffer;
      if (const int err =
              look_up(group_buffer, [&] { return ::getgrgid_r(gid, &gr, group_buffer.data(), group_buffer.size(), &grp); }))
        return std::unexpected(fmt::format("the system's lookup of group {} failed ({})", gid, std::strerror(err)));
      if (!grp) return std::unexpected(fmt::format("the system's lookup of group {} found no group", gid));
      if (std::string_view(grp->gr_name) != user->pw_name) return false;
      for (char** member = grp->gr_mem; member && *member; ++member)
        if (std::string_view(*member) != user->pw_name) return false;
      const auto shared = account_files_share_group(uid, user->pw_name, gid);
      if (!shared) return std::unexpected(shared.error());
      return !*shared;
    }();
    known_.emplace(key, own);
    return own;
  }

 private:
  // An ACL's mask shows in the group bits: without their write no entry the
  // ACL names may write, the file's group's among them. One that cannot be
  // read could let anyone.
  std::expected<bool, std::string> others_may_write(const struct statx& st, At at) {
    if ((st.stx_mode & S_IWOTH) != 0) return true;
    if ((st.stx_mode & S_IWGRP) == 0) return false;
    const auto named = acl_writers(at.dir, at.name);
    if (!named) return true;
    if (std::ranges::any_of(named->users, [&](uid_t u) { return u != st.stx_uid && u != me_; })) return true;
    std::vector<gid_t> groups = named->groups;
    if (named->own_group.value_or(true)) groups.insert(groups.begin(), st.stx_gid);
    for (const gid_t g : groups) {
      const auto own = owners_own_group(st.stx_uid, g);
      if (!own) return std::unexpected(own.error());
      if (!*own) return true;
    }
    return false;
  }

  // Runs a reentrant lookup into `buffer`, larger as long as the answer
  // does not fit (up to 16 MiB): 0, or the lookup's error.
  template <class Lookup>
  static int look_up(std::vector<char>& buffer, const Lookup& lookup) {
    for (std::size_t size = 16384;; size *= 2) {
      buffer.resize(size);
      const int err = lookup();
      if (err != ERANGE || size >= (16u << 20)) return err;
    }
  }

  std::map<std::pair<uid_t, gid_t>, std::expected<bool, std::string>> known_;

  uid_t me_ = ::geteuid();
};

// Whether root alone may write the folder `st` says of: root's, and no
// group or other user may write it (an ACL that lets anyone else write
// shows in its group bits).
bool root_alone(const struct statx& st) { return st.stx_uid == 0 && (st.stx_mode & (S_IWGRP | S_IWOTH)) == 0; }

// Whether, Quorvane not running as root, root alone may write the folder
// open as `dir` and each folder above it up to `/`: then root gave a file
// its name there, and nothing of the user's session could have linked a
// file of theirs in. Walked through "..", whatever paths lead there.
bool only_root_could_link(int dir) {
  if (::geteuid() == 0) return false;
  OwnedFd at(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  for (int depth = 0; at.fd >= 0 && depth < 2048; ++depth) {
    const auto st = stat_of(at.fd, "");
    if (!st || !S_ISDIR(st->stx_mode) || !root_alone(*st)) return false;
    OwnedFd up(::openat(at.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    const auto up_st = up.fd >= 0 ? stat_of(up.fd, "") : std::nullopt;
    if (!up_st) return false;
    if (device_of(*up_st) == device_of(*st) && up_st->stx_ino == st->stx_ino) return true;  // `/`
    std::swap(at.fd, up.fd);
  }
  return false;
}

std::array<std::uint64_t, 6> identity_of(const struct statx& st) {
  return {(std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor,
          st.stx_ino,
          static_cast<std::uint64_t>(st.stx_mtime.tv_sec),
          st.stx_mtime.tv_nsec,
          static_cast<std::uint64_t>(st.stx_ctime.tv_sec),
          st.stx_ctime.tv_nsec};
}

// Whether `st` last changed a while before `looked`: a change within the
// same tick of the clock leaves the times as they were, so an identity
// only just changed is no identity yet (and is walked each time).
bool settled_before(const struct statx_timestamp& t, const timespec& looked) { return t.tv_sec + 1 < looked.tv_sec; }
bool settled_before(const struct statx& st, const timespec& looked) {
  return settled_before(st.stx_mtime, looked) && settled_before(st.stx_ctime, looked);
}

// Deeper than any release's folders: a tree past it is not walked.
constexpr int kMaxDepth = 64;

// What an entry of a release's folder holds, looked at once: every file and
// folder ours or root's and changed by no one else, no special file, no
// file system mounted inside, and no file with a name outside the folder.
class ReleaseWalk {
 public:
  // A file's last change: of its mode, owner or names too.
  struct Change {
    std::int64_t sec = 0;
    std::uint32_t nsec = 0;
    explicit Change(const struct statx_timestamp& t) : sec(t.tv_sec), nsec(t.tv_nsec) {}
    bool operator==(const Change&) const = default;
  };
  // A folder as a look saw it: where it sits in the release's folder ("3.4/
  // scripts"), the file system's identity of it and its last change, and
  // the last change of each plain file in it.
  struct Folder {
    std::string path;
    std::array<std::uint64_t, 6> identity;
    std::string files;  // their names, each ended by a NUL
    std::vector<Change> changes;
  };

  ReleaseWalk(Owners& owners, std::pair<unsigned, unsigned> device, const fs::path& root, const timespec& looked,
              const std::vector<HiddenFolder>& hidden)
      : owners_(owners), device_(device), root_(root.string().size() + 1), looked_(looked), hidden_(hidden) {}

  // One entry, `st` as the file system says of it at `at`, at `path`; a
  // folder is walked from the descriptor `fd` when `into`. `by_root`: only
  // root could have linked a file of the folder holding it.
  std::optional<std::string> entry(const struct statx& st, At at, const fs::path& path, int fd, int depth,
                                   bool by_root, bool into = true) {
    if (is_mount_root(st) || device_of(st) != device_)
      return fmt::format("Blender's folder holds another file system, mounted at {}, which could show an agent's "
                         "script other files. {}",
                         path.string(), kOwnFolder);
    if (S_ISLNK(st.stx_mode)) return std::nullopt;  // inside, it leads only to what the sandbox shows
    if (!S_ISDIR(st.stx_mode) && !S_ISREG(st.stx_mode)) return link_or_special(path);
    // A hidden folder moved in is the folder it is, by whatever name.
    if (const auto* h = S_ISDIR(st.stx_mode) ? hidden_as(st, hidden_) : nullptr) return holds_hidden(*h, path);
    if (auto refused = owners_.refusal(st, at, [&] { return fmt::format("{} in Blender's folder", path.string()); }))
      return refused;
    if (S_ISREG(st.stx_mode)) {
      if (st.stx_nlink > 1 && !by_root) {
        auto& seen = linked_[{device_of(st), st.stx_ino}];
        if (seen.names++ == 0) seen.path = path;
        seen.links = st.stx_nlink;
      }
      return std::nullopt;
    }
    if (!into) return std::nullopt;
    folders_.push_back({path.string().substr(root_), identity_of(st), {}, {}});
    settled_ = settled_ && settled_before(st, looked_);
    return folder(fd, path, depth, by_root && root_alone(st), folders_.size() - 1);
  }

  // The folders walked, each as it was when the walk listed it.
  const std::vector<Folder>& folders() const { return folders_; }
  // Whether none of them or their files changed within a tick of the clock
  // before the look: a change in the same tick leaves the times as they were.
  bool settled() const { return settled_; }

  struct Seen {
    nlink_t names = 0;
    nlink_t links = 0;
    fs::path path;
  };
  using Linked = std::map<std::pair<std::pair<unsigned, unsigned>, std::uint64_t>, Seen>;
  // The files with more than one name found so far.
  const Linked& linked() const { return linked_; }
  void set_linked(Linked linked) { linked_ = std::move(linked); }

  // The first file with more names than the folder holds.
  std::optional<std::string> hard_link() const {
    for (const auto& [id, seen] : linked_)
      if (seen.names < seen.links)
        return fmt::format("{} in Blender's folder is also a file elsewhere (a hard link), so an agent's script "
                           "could read a file of yours through it. {}",
                           seen.path.string(), kOwnFolder);
    return std::nullopt;
  }

 private:
  // The folder `folders_[at]`, open as `fd`.
  std::optional<std::string> folder(int fd, const fs::path& path, int depth, bool by_root, std::size_t at) {
    if (depth >= kMaxDepth)
      return fmt::format("Blender's folder holds folders nested deeper than a release's ({}), so Quorvane cannot "
                         "tell what an agent's script would see of it. {}",
                         path.string(), kOwnFolder);
    const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!dir) {
      if (listing >= 0) ::close(listing);
      return fmt::format("Blender's folder holds a folder that cannot be read ({}), so Quorvane cannot tell what "
                         "an agent's script would see of it. {}",
                         path.string(), kOwnFolder);
    }
    std::optional<std::string> refused;
    while (!refused) {
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (!e) break;
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      const auto st = stat_of(::dirfd(dir), e->d_name);
      if (!st) {
        refused = link_or_special(path / name);
        break;
      }
      OwnedFd sub(S_ISDIR(st->stx_mode) ? ::openat(::dirfd(dir), e->d_name, O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1);
      if (S_ISDIR(st->stx_mode) && sub.fd < 0) {
        refused = link_or_special(path / name);
        break;
      }
      refused = entry(*st, {::dirfd(dir), e->d_name}, path / name, sub.fd, depth + 1, by_root);
      if (!refused && S_ISREG(st->stx_mode)) {
        auto& kept = folders_[at];
        kept.files.append(name).push_back('\0');
        kept.changes.emplace_back(st->stx_ctime);
        settled_ = settled_ && settled_before(st->stx_ctime, looked_);
      }
    }
    ::closedir(dir);
    return refused;
  }

  Owners& owners_;
  std::pair<unsigned, unsigned> device_;
  std::size_t root_;  // the length of the release folder's path and its slash
  timespec looked_;
  Linked linked_;
  std::vector<Folder> folders_;
  bool settled_ = true;
  const std::vector<HiddenFolder>& hidden_;
};

// Releases whose folders were walked and passed, by the release's folder,
// each kept with every folder and plain file it holds as the walk saw it:
// while none of them changed (an entry added to, removed from or renamed in
// a folder, at any depth, or a change of a folder's or a file's owner, mode
// or names), a later look reads their times alone and lists no folder. One
// changed within the last second or two is walked each time. A release's
// version folder holds thousands of files: walked for each build (twice),
// they would cost it a tenth of a second.
struct KeptWalk {
  std::array<std::uint64_t, 6> identity;  // of the release's folder
  bool by_root = false;                   // whether only root could link in it
  std::vector<ReleaseWalk::Folder> folders;
  ReleaseWalk::Linked linked;
  // The groups the walk took as their owner's own, asked again at each
  // look: a member added to one since may write what it may.
  std::vector<std::pair<uid_t, gid_t>> own_groups;
};

std::mutex walked_mutex;
std::map<std::string, std::shared_ptr<const KeptWalk>> walked_releases;

// Whether the folder `f` and its files are still as the walk saw them.
bool unchanged(int dir, const ReleaseWalk::Folder& f) {
  OwnedFd at(::openat(dir, f.path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const auto st = at.fd >= 0 ? stat_of(at.fd, "") : std::nullopt;
  if (!st || identity_of(*st) != f.identity) return false;
  const char* name = f.files.c_str();
  for (const auto& change : f.changes) {
    struct statx file {};
    if (::statx(at.fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_CTIME, &file) != 0 ||
        (file.stx_mask & STATX_CTIME) == 0 || ReleaseWalk::Change(file.stx_ctime) != change)
      return false;
    name += std::char_traits<char>::length(name) + 1;
  }
  return true;
}

// Whether every folder of `kept` is still as the walk saw it, read from the
// release's folder open as `dir`. A release holds some 20,000 files, each
// looked at on its own: a few threads share them.
bool unchanged(int dir, const KeptWalk& kept) {
  constexpr std::size_t kThreads = 4;
  std::atomic<bool> same = true;
  std::atomic<std::size_t> next = 0;
  const auto share = [&] {
    for (std::size_t i; same && (i = next++) < kept.folders.size();)
      if (!unchanged(dir, kept.folders[i])) same = false;
  };
  {
    std::vector<std::jthread> others;
    try {
      for (std::size_t t = 1; t < kThreads; ++t) others.emplace_back(share);
    } catch (const std::system_error&) {  // fewer threads do the same
    }
    share();
  }
  return same;
}

// A program of the system's, open and checked as a release's entry; `what`
// names it ("Blender").
std::expected<OwnedFd, std::string> system_file(const fs::path& program, std::string_view what) {
  OwnedFd dir(::open(program.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  OwnedFd fd(dir.fd >= 0 ? ::openat(dir.fd, program.filename().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC) : -1);
  const auto st = fd.fd >= 0 ? stat_of(fd.fd, "") : std::nullopt;
  if (!st || !S_ISREG(st->stx_mode)) return std::unexpected(not_a_program(program));
  Owners owners;
  if (auto refused = owners.refusal(*st, {fd.fd}, [&] { return fmt::format("{} ({})", what, program.string()); }))
    return std::unexpected(*refused);
  if (st->stx_nlink > 1 && !only_root_could_link(dir.fd))
    return std::unexpected(fmt::format("{} ({}) is also a file elsewhere (a hard link), so an agent's script "
                                       "could read a file of yours through it. {}",
                                       what, program.string(), kOwnFolder));
  return fd;
}

// The distribution's program, and the system's Python it embeds where that
// is there: a script's sys.executable, which it may run.
std::expected<ProgramFiles, std::string> system_program(const fs::path& program) {
  auto fd = system_file(program, "Blender");
  if (!fd) return std::unexpected(fd.error());
  ProgramFiles files;
  const auto python = sandbox_parts::embedded_python(fd->fd);
  files.add(program, fd->release());
  std::error_code ec;
  if (python && fs::is_regular_file(fs::symlink_status(*python, ec))) {
    auto python_fd = system_file(*python, "Blender's Python");
    if (!python_fd) return std::unexpected(python_fd.error());
    files.add(*python, python_fd->release());
    files.set_system_python(*python);
  }
  return files;
}

// The entries of a release's folder, each checked to be the release's own
// plain file or folder, none of them holding a hidden folder, and each open
// from its check on.
std::expected<ProgramFiles, std::string> release_entries(const fs::path& program,
                                                         const std::vector<HiddenFolder>& hidden) {
  timespec looked{};
  ::clock_gettime(CLOCK_REALTIME, &looked);
  const fs::path folder = program.parent_path();
  const auto unreadable = [&] {
    return std::unexpected(fmt::format("Blender's folder ({}) cannot be read, so Quorvane cannot tell what an "
                                       "agent's script would see of it. {}",
                                       folder.string(), kOwnFolder));
  };
  // Everything below is looked at through this descriptor: what the folder's
  // path leads to later does not matter.
  OwnedFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const auto folder_st = dir.fd >= 0 ? stat_of(dir.fd, "") : std::nullopt;
  if (!folder_st) return unreadable();
  if (const auto* h = hidden_as(*folder_st, hidden))
    return std::unexpected(fmt::format(
        "Blender sits in a folder with other files ({}), so an agent's script would see them. {}", h->name,
        kOwnFolder));
  std::vector<std::string> names;
  {
    DIR* listing = ::fdopendir(::dup(dir.fd));
    if (!listing) return unreadable();
    ::rewinddir(listing);
    errno = 0;
    for (const dirent* e; (e = ::readdir(listing)) != nullptr; errno = 0)
      if (std::string_view n = e->d_name; n != "." && n != "..") names.emplace_back(n);
    const bool failed = errno != 0;
    ::closedir(listing);
    if (failed) return unreadable();
  }
  std::ranges::sort(names);
  for (const auto& name : names)
    if (!is_release_entry(name, program.filename().string()))
      return std::unexpected(fmt::format(
          "Blender sits in a folder with other files ({}), so an agent's script would see them. {}",
          folder.string(), kOwnFolder));
  std::vector<std::pair<OwnedFd, struct statx>> opened;
  for (const auto& name : names) {
    OwnedFd fd(::openat(dir.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    const auto st = fd.fd >= 0 ? stat_of(fd.fd, "") : std::nullopt;
    if (!st || !(S_ISREG(st->stx_mode) || S_ISDIR(st->stx_mode))) return std::unexpected(link_or_special(folder / name));
    if (name == program.filename() && !S_ISREG(st->stx_mode)) return std::unexpected(not_a_program(program));
    opened.emplace_back(std::move(fd), *st);
  }
  if (std::ranges::find(names, program.filename().string()) == names.end())
    return std::unexpected(not_a_program(program));
  // Whoever may change the folder or what it holds could put another file
  // in its place between our look and the sandbox's start.
  Owners owners;
  if (auto refused =
          owners.refusal(*folder_st, {dir.fd}, [&] { return fmt::format("Blender's folder ({})", folder.string()); }))
    return std::unexpected(*refused);
  ReleaseWalk walk(owners, device_of(*folder_st), folder, looked, hidden);
  const auto identity = identity_of(*folder_st);
  const bool by_root = only_root_could_link(dir.fd);
  std::shared_ptr<const KeptWalk> kept;
  {
    std::lock_guard lock(walked_mutex);
    if (const auto found = walked_releases.find(folder.string()); found != walked_releases.end()) kept = found->second;
  }
  const bool known = kept && kept->identity == identity && kept->by_root == by_root &&
                     std::ranges::all_of(kept->own_groups,
                                         [&](const auto& g) { return owners.owners_own_group(g.first, g.second).value_or(false); }) &&
                     unchanged(dir.fd, *kept);
  if (known) {
    walk.set_linked(kept->linked);
    // Not walked again, the folders as the walk saw them still are what
    // they were: none of them may be a hidden one.
    for (const auto& f : kept->folders)
      for (const auto& h : hidden)
        if (f.identity[0] == ((std::uint64_t{major(h.device)} << 32) | minor(h.device)) && f.identity[1] == h.inode)
          return std::unexpected(holds_hidden(h, folder / f.path));
  }
  // Its folders first, walked unless known; then the files beside them.
  for (const bool folders : {true, false}) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (S_ISDIR(opened[i].second.stx_mode) == folders)
        if (auto refused = walk.entry(opened[i].second, {opened[i].first.fd}, folder / names[i], opened[i].first.fd,
                                      0, by_root, !known))
          return std::unexpected(*refused);
    if (folders && !known && walk.settled() && settled_before(*folder_st, looked)) {
      std::lock_guard lock(walked_mutex);
      if (walked_releases.size() >= 8 && !walked_releases.contains(folder.string())) walked_releases.clear();
      walked_releases[folder.string()] = std::make_shared<const KeptWalk>(
          KeptWalk{identity, by_root, walk.folders(), walk.linked(), owners.own_groups()});
    }
  }
  if (auto refused = walk.hard_link()) return std::unexpected(*refused);
  ProgramFiles files;
  for (std::size_t i = 0; i < names.size(); ++i) files.add(folder / names[i], opened[i].first.release());
  return files;
}

}  // namespace

std::optional<HiddenFolder> hidden_folder(const fs::path& path, std::string name) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return HiddenFolder{st.st_dev, st.st_ino, std::move(name)};
}

bool reachable_by_anyone(const fs::path& path) {
  fs::path at = path.parent_path();
  for (;;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (at == at.root_path() || at.empty()) return true;
    at = at.parent_path();
  }
}

ProgramFiles::ProgramFiles(ProgramFiles&& other) noexcept
    : paths_(std::move(other.paths_)), fds_(std::exchange(other.fds_, {})), python_(std::move(other.python_)) {}

ProgramFiles& ProgramFiles::operator=(ProgramFiles&& other) noexcept {
  if (this != &other) {
    for (const int fd : fds_) ::close(fd);
    paths_ = std::move(other.paths_);
    fds_ = std::exchange(other.fds_, {});
    python_ = std::move(other.python_);
  }
  return *this;
}

ProgramFiles::~ProgramFiles() {
  for (const int fd : fds_) ::close(fd);
}

void ProgramFiles::add(fs::path path, int fd) {
  paths_.push_back(std::move(path));
  fds_.push_back(fd);
}

std::vector<int> ProgramFiles::take_fds() { return std::exchange(fds_, {}); }

std::expected<ProgramFiles, std::string> program_binds(const fs::path& given, const Sandbox& sandbox) {
  if (!given.is_absolute()) return std::unexpected("No sandbox can be made for a program without a full path.");
  const fs::path program = without_links(given);
  // The distribution's Blender finds its data under /usr, which every
  // sandbox reads anyway.
  auto binds = is_program_folder(program.parent_path()) ? system_program(program)
                                                         : release_entries(program, sandbox.hidden);
  if (!binds || ::geteuid() != 0) return binds;
  // Run by root, the script runs as a user of its own, never as root: that
  // user must reach what it runs and reads (bubblewrap resolves each path as
  // that user).
  if (!reachable_by_anyone(program))
    return std::unexpected(fmt::format("Quorvane runs as root and Blender sits in a folder other users cannot reach "
                                       "({}), so an agent's script could only run with root's rights. Put Blender "
                                       "in a folder every user can read, such as one in /opt, or run Quorvane as "
                                       "your own user.",
                                       program.parent_path().string()));
  for (const auto& path : sandbox.readable)
    if (!reachable_by_anyone(path))
      return std::unexpected(fmt::format("Quorvane runs as root and {} lies in a folder other users cannot reach, so "
                                         "an agent's script could only run with root's rights. Move it where every "
                                         "user can read it, or run Quorvane as your own user.",
                                         path.string()));
  return binds;
}

namespace sandbox_parts {

void bind_top_level(std::vector<std::string>& args, bool skip_program_folders) {
  std::error_code ec;
  for (const char* top : kTopLevel) {
    const auto st = fs::symlink_status(top, ec);
    if (ec) continue;
    if (fs::is_symlink(st)) args.insert(args.end(), {"--symlink", fs::read_symlink(top, ec).string(), top});
    else if (fs::is_directory(st) && !(skip_program_folders && is_program_folder(top)))
      args.insert(args.end(), {"--ro-bind", top, top});
  }
}

std::vector<std::string> bind_system(std::vector<std::string>& args) {
  args.insert(args.end(), {"--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc"});
  bind_top_level(args, true);
  std::vector<std::string> masked;
  std::error_code ec;
  for (const char* folder : kProgramFolders) {
    const auto st = fs::symlink_status(folder, ec);
    if (ec || fs::is_symlink(st) || !fs::is_directory(st)) continue;
    args.insert(args.end(), {"--tmpfs", folder});
    masked.emplace_back(folder);
  }
  return masked;
}

std::vector<int> bind_program(std::vector<std::string>& args, ProgramFiles& binds, bool by_fd) {
  if (!by_fd) {
    for (const auto& path : binds.paths()) args.insert(args.end(), {"--ro-bind", path.string(), path.string()});
    return {};
  }
  std::vector<int> fds = binds.take_fds();
  for (std::size_t i = 0; i < fds.size(); ++i)
    args.insert(args.end(), {"--ro-bind-fd", std::to_string(fds[i]), binds.paths()[i].string()});
  return fds;
}

void bind_readable(std::vector<std::string>& args, const std::vector<fs::path>& readable) {
  std::error_code ec;
  for (const auto& path : readable) {
    if (!fs::exists(path, ec)) continue;
    args.insert(args.end(), {"--ro-bind", path.string(), path.string()});
  }
}

}  // namespace sandbox_parts

}  // namespace zelvador::process
