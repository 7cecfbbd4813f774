#include "workspace/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "util.hpp"
#include "workspace/follow.hpp"

namespace zelvador::workspace {

namespace {

std::atomic<bool> g_openat2{true};
// MountIdWays as bits: statx 1, a file handle 2, fdinfo 4.
std::atomic<unsigned> g_mount_id_ways{7};

// The `mnt_id:` line of /proc/self/fdinfo/<fd>; nothing without /proc.
std::optional<std::uint64_t> fdinfo_mount_id(int fd) {
  const Fd info(::open(fmt::format("/proc/self/fdinfo/{}", fd).c_str(), O_RDONLY | O_CLOEXEC));
  if (info.get() < 0) return std::nullopt;
  // The line comes third, after pos and flags: the first page holds it.
  char text[4096];
  std::size_t have = 0;
  for (ssize_t n; have < sizeof text && (n = ::read(info.get(), text + have, sizeof text - have)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    have += static_cast<std::size_t>(n);
  }
  const std::string_view all(text, have);
  constexpr std::string_view kKey = "mnt_id:";
  for (std::size_t at = 0; at < all.size();) {
    const auto end = std::min(all.find('\n', at), all.size());
    std::string_view line = all.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t id = 0;
    const auto [stop, err] = std::from_chars(line.data(), line.data() + line.size(), id);
    if (err != std::errc() || stop == line.data()) return std::nullopt;
    return id;
  }
  return std::nullopt;
}

// A link where a folder was expected reads as ELOOP, as openat2 reports it.
int classify(int dir, const std::string& comp, int err) {
  struct stat st {};
  if ((err == ENOTDIR || err == ELOOP) && ::fstatat(dir, comp.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode))
    return ELOOP;
  return err;
}

// openat2 confined to the root with no link at all; nothing when the kernel
// or a sandbox does not offer it.
std::expected<Fd, int> try_openat2(int root, const std::string& path, int flags, mode_t mode, bool& unavailable,
                                   std::uint64_t resolve = 0) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | resolve;
  const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
  if (fd >= 0) return Fd(static_cast<int>(fd));
  const int err = errno;
  if (err == ENOSYS || err == EPERM || err == E2BIG) {
    unavailable = true;
    g_openat2 = false;
    return std::unexpected(err);
  }
  return std::unexpected(classify(root, path, err));
}

// Walks the folders of `dirs` one component at a time from the root. Where
// one fails, `failed` (when given) gets the length of the part of `dirs`
// that ends with it.
std::expected<Fd, int> walk_folders(int root, std::string_view dirs, bool create, std::size_t* failed = nullptr) {
  Fd cur(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (cur.get() < 0) return std::unexpected(errno);
  const std::string_view all = dirs;
  while (!dirs.empty()) {
    const auto slash = dirs.find('/');
    const std::string comp(dirs.substr(0, slash));
    const std::size_t walked = all.size() - dirs.size() + comp.size();
    dirs = slash == std::string_view::npos ? std::string_view() : dirs.substr(slash + 1);
    int fd = ::openat(cur.get(), comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      if (::mkdirat(cur.get(), comp.c_str(), 0755) != 0 && errno != EEXIST) {
        if (failed) *failed = walked;
        return std::unexpected(errno);
      }
      fd = ::openat(cur.get(), comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
      if (failed) *failed = walked;
      return std::unexpected(classify(cur.get(), comp, errno));
    }
    cur = Fd(fd);
  }
  return cur;
}

// The temporary sibling's name, of the id given; long names are cut so it
// stays a valid name.
std::string temp_name(std::string_view name, std::string_view id) {
  std::size_t keep = std::min<std::size_t>(name.size(), 120);
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return fmt::format(".{}.zelvador-{}.tmp", name.substr(0, keep), id);
}

}  // namespace

std::string_view name_of(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

std::string_view parent_of(std::string_view rel) {
  const auto slash = rel.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
}

Folders::Folders(int root) : root_(root), most_(std::max<std::size_t>(util::quarter_of_open_file_limit(), 8)) {}

void Folders::let_go() {
  for (auto it = known_.begin(); open_ > most_ && it != known_.end();) {
    if (it->second && it->second->use_count() == 1) {
      it = known_.erase(it);
      --open_;
    } else {
      ++it;
    }
  }
}

std::expected<std::shared_ptr<const Fd>, int> Folders::open(std::string_view rel, bool create) {
  if (auto it = known_.find(rel); it != known_.end() && (it->second || !create)) return it->second;
  std::expected<std::shared_ptr<const Fd>, int> found = std::unexpected(ENOENT);
  if (rel.empty()) {
    Fd fd(::openat(root_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) found = std::unexpected(errno);
    else found = std::make_shared<const Fd>(std::move(fd));
  } else {
    // From the folder above, once it is open: one step, never followed.
    const std::string_view above = parent_of(rel);
    const auto known_above = known_.find(above);
    const bool above_open = known_above != known_.end() && known_above->second;
    if (!above_open && !create) {
      auto fd = open_beneath(root_, rel, O_PATH | O_DIRECTORY);
      if (fd) found = std::make_shared<const Fd>(std::move(*fd));
      else found = std::unexpected(fd.error());
    } else {
      auto dir = above_open ? known_above->second : open(above, true);
      if (!dir) {
        found = std::unexpected(dir.error());
      } else {
        const int at = (*dir)->get();
        const std::string name(name_of(rel));
        int fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && create) {
          if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(errno);
          fd = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) found = std::unexpected(classify(at, name, errno));
        else found = std::make_shared<const Fd>(fd);
      }
    }
  }
  if (found) {
    let_go();
    ++open_;
  }
  // An error known before (a folder since made) held no descriptor.
  known_.insert_or_assign(std::string(rel), found);
  return found;
}

void Folders::forget(std::string_view rel) {
  const auto drop = [&](auto it) {
    if (it->second) --open_;
    return known_.erase(it);
  };
  if (auto it = known_.find(rel); it != known_.end()) drop(it);
  const std::string below = std::string(rel) + "/";
  for (auto it = known_.lower_bound(below); it != known_.end() && it->first.starts_with(below);) it = drop(it);
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

bool made_by_us(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
}

bool link_free_beneath(int root, std::string_view rel) {
  if (g_openat2) {
    // Without O_NOFOLLOW, RESOLVE_NO_SYMLINKS refuses a final link as well.
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const std::string path(rel);
    const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) {
      ::close(static_cast<int>(fd));
      return true;
    }
    if (errno != ENOSYS && errno != EPERM && errno != E2BIG) return false;
    g_openat2 = false;
  }
  auto fd = open_beneath(root, rel, O_PATH);
  struct stat st {};
  // O_PATH with O_NOFOLLOW opens a final link itself: that is a link too.
  return fd && ::fstat(fd->get(), &st) == 0 && !S_ISLNK(st.st_mode);
}

void use_openat2(bool on) { g_openat2 = on; }

std::expected<Fd, int> open_beneath(int root, std::string_view rel, int flags, mode_t mode) {
  if (g_openat2) {
    bool unavailable = false;
    auto r = try_openat2(root, std::string(rel), flags, mode, unavailable);
    if (!unavailable) return r;
  }
  auto dir = walk_folders(root, parent_of(rel), false);
  if (!dir) return std::unexpected(dir.error());
  const std::string name(name_of(rel));
  const int fd = ::openat(dir->get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(classify(dir->get(), name, errno));
  return Fd(fd);
}

std::expected<Fd, int> open_parent_beneath(int root, std::string_view rel, bool create) {
  const std::string_view dirs = parent_of(rel);
  if (dirs.empty()) return walk_folders(root, dirs, false);
  if (g_openat2) {
    bool unavailable = false;
    auto r = try_openat2(root, std::string(dirs), O_PATH | O_DIRECTORY, 0, unavailable);
    if (!unavailable && (r || r.error() != ENOENT || !create)) return r;
  }
  return walk_folders(root, dirs, create);
}

std::expected<Fd, int> open_beneath_on_mount(int root, std::string_view rel, int flags) {
  if (g_openat2) {
    bool unavailable = false;
    auto r = try_openat2(root, std::string(rel), flags, 0, unavailable, RESOLVE_NO_XDEV);
    if (!unavailable) return r;
  }
  // Mount ids are never shared and a walk down with no link and no ".."
  // stays in the mounts below where it began: where it ends tells whether it
  // crossed one.
  auto fd = open_beneath(root, rel, flags);
  if (fd && !same_mount(mount_of(fd->get()), mount_of(root))) return std::unexpected(EXDEV);
  return fd;
}

void use_mount_id_ways(MountIdWays ways) {
  g_mount_id_ways = (ways.statx ? 1u : 0u) | (ways.handle ? 2u : 0u) | (ways.fdinfo ? 4u : 0u);
}

std::optional<Mount> mount_of(int fd) {
  const unsigned bits = g_mount_id_ways;
  const MountIdWays ways{(bits & 1u) != 0, (bits & 2u) != 0, (bits & 4u) != 0};
  Mount mount;
  struct statx sx {};
  if (ways.statx && ::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) == 0) {
    mount.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    if ((sx.stx_mask & STATX_MNT_ID) != 0) return Mount{mount.dev, sx.stx_mnt_id, true};
  } else {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    mount.dev = st.st_dev;
  }
  // Kernels before 5.8 tell no mount id through statx; the same id comes
  // with a file handle (since 2.6.39), or from the descriptor's fdinfo.
  if (ways.handle) {
    alignas(file_handle) unsigned char space[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
    auto* handle = reinterpret_cast<file_handle*>(space);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int id = 0;
    // EOVERFLOW still gives the mount id, only no handle.
    if (::name_to_handle_at(fd, "", handle, &id, AT_EMPTY_PATH) == 0 || errno == EOVERFLOW) {
      mount.id = static_cast<std::uint64_t>(static_cast<unsigned>(id));
      mount.has_id = true;
      return mount;
    }
  }
  if (ways.fdinfo) {
    if (auto id = fdinfo_mount_id(fd)) {
      mount.id = *id;
      mount.has_id = true;
    }
  }
  return mount;
}

bool same_mount(const std::optional<Mount>& a, const std::optional<Mount>& b) {
  // A device alone does not tell a bind mount of the same file system apart.
  return a && b && a->has_id && b->has_id && a->dev == b->dev && a->id == b->id;
}

std::expected<std::string, int> read_small_beneath(int root, std::string_view rel, std::size_t cap) {
  auto fd = open_beneath(root, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return std::unexpected(fd.error());
  return read_small_open(fd->get(), cap);
}

std::expected<OwnRead, int> read_own_small_beneath(int root, std::string_view rel, std::size_t cap) {
  // Each step opened from the folder the one before it was, so that what is
  // read is what was checked, whatever is put in its place meanwhile.
  Fd held;
  int at = root;
  bool ours = true;
  std::string_view rest = rel;
  for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
    auto dir = open_beneath_on_mount(at, rest.substr(0, slash), O_PATH | O_DIRECTORY);
    if (!dir) return std::unexpected(dir.error());
    ours = ours && made_by_us(dir->get());
    held = std::move(*dir);
    at = held.get();
    rest.remove_prefix(slash + 1);
  }
  // A file replaced by a rename between its look and its open (a manifest
  // written again meanwhile) is looked at again: it says nothing of who
  // made the one there now. One that keeps changing is not read.
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto looked = open_beneath_on_mount(at, rest, O_PATH);
    if (!looked) return std::unexpected(looked.error());
    if (!ours || !made_by_us(looked->get())) return OwnRead{};
    auto fd = open_beneath_on_mount(at, rest, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) return std::unexpected(fd.error());
    // The file read is the one whose owner was looked at.
    struct stat seen {}, opened {};
    if (::fstat(looked->get(), &seen) != 0 || ::fstat(fd->get(), &opened) != 0) return std::unexpected(errno);
    if (seen.st_ino != opened.st_ino || seen.st_dev != opened.st_dev) continue;
    auto text = read_small_open(fd->get(), cap);
    if (!text) return std::unexpected(text.error());
    return OwnRead{std::move(*text), true};
  }
  return std::unexpected(EAGAIN);
}

std::expected<std::string, int> read_small_open(int fd, std::size_t cap) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  if (static_cast<std::uint64_t>(st.st_size) > cap) return std::unexpected(EFBIG);
  // Reading one byte past the size tells a file that grew since the fstat;
  // it may grow up to the cap, and one byte past the cap refuses it.
  std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t have = 0;
  while (true) {
    if (have == out.size()) {
      if (out.size() > cap) break;
      out.resize(std::min(out.size() * 2, cap + 1));
    }
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > cap) return std::unexpected(EFBIG);
  out.resize(have);
  return out;
}

std::expected<Staged, int> stage_in(std::shared_ptr<const Fd> dir, int root, std::string_view folder,
                                    std::string_view name, std::string_view content, bool flush_now,
                                    BatchTemps* temps) {
  Staged staged{std::move(dir), {}, std::string(name), {}};
  // Its place is on the disk before the temporary exists: a kill at any
  // moment leaves nothing the next start does not know to look for.
  if (temps && temps->folders.contains(folder)) {
    staged.tmp = temp_name(name, fmt::format("{}{:012x}", temps->stem, temps->made++));
  } else {
    const std::string id = util::new_uuid();
    const std::string place(folder);
    auto logged = log_writes(root, std::span<const std::string>(&place, 1), id);
    if (!logged) return std::unexpected(logged.error());
    staged.logged = std::move(*logged);
    staged.tmp = temp_name(name, id);
  }
  const int fd = ::openat(staged.dir->get(), staged.tmp.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno);
  auto fail_and_clean = [&](int err, bool close_fd) -> std::expected<Staged, int> {
    if (close_fd) ::close(fd);
    discard_staged(staged);
    return std::unexpected(err);
  };
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_and_clean(errno, true);
    }
    done += static_cast<std::size_t>(n);
  }
  // A batch is flushed by the caller's one flush of the file system, which
  // writes the batch back together.
  if (flush_now && ::fsync(fd) != 0) return fail_and_clean(errno, true);
  if (::close(fd) != 0) return fail_and_clean(errno, false);
  return staged;
}

std::expected<Staged, int> stage_beneath(int root, std::string_view rel, std::string_view content,
                                        bool flush_now) {
  auto dir = open_parent_beneath(root, rel, true);
  if (!dir) return std::unexpected(dir.error());
  return stage_in(std::make_shared<const Fd>(std::move(*dir)), root, parent_of(rel), name_of(rel), content,
                  flush_now, nullptr);
}

std::expected<void, int> commit_staged(Staged& staged) {
  if (::renameat(staged.dir->get(), staged.tmp.c_str(), staged.dir->get(), staged.name.c_str()) != 0) {
    const int err = errno;
    discard_staged(staged);
    return std::unexpected(err);
  }
  staged.tmp.clear();
  staged.logged.end();
  return {};
}

void discard_staged(Staged& staged) {
  if (staged.tmp.empty() || !staged.dir) return;
  // A temporary that stays is still one for the next start to remove.
  if (::unlinkat(staged.dir->get(), staged.tmp.c_str(), 0) == 0 || errno == ENOENT) staged.logged.end();
  staged.tmp.clear();
}

std::expected<Fd, int> make_folders_beneath(int root, std::string_view dirs, std::string* link) {
  std::size_t failed = 0;
  auto dir = walk_folders(root, dirs, true, &failed);
  if (!dir && dir.error() == ELOOP && link) link->assign(dirs.substr(0, failed));
  return dir;
}

std::expected<std::string, int> write_new_in(int root, std::string_view folder, int dir,
                                             const std::function<std::string(unsigned)>& name,
                                             std::string_view content) {
  const std::string first = name(1);
  // A name is one entry of the folder, never a way into another.
  const auto one_entry = [](std::string_view n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos;
  };
  if (!one_entry(first)) return std::unexpected(EINVAL);
  // Its place is on the disk before the temporary exists, for the next
  // start to look at after a kill.
  const std::string id = util::new_uuid();
  const std::string place(folder);
  auto logged = log_writes(root, std::span<const std::string>(&place, 1), id);
  if (!logged) return std::unexpected(logged.error());
  const std::string tmp = temp_name(first, id);
  const int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno);
  const auto gone = [&](int err, bool open) -> std::expected<std::string, int> {
    if (open) ::close(fd);
    ::unlinkat(dir, tmp.c_str(), 0);
    return std::unexpected(err);
  };
  for (std::size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return gone(errno, true);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return gone(errno, true);
  if (::close(fd) != 0) return gone(errno, false);
  // The whole file takes the first free name: a name taken meanwhile, by
  // anyone, is never written over and moves it on to the next.
  bool no_rename2 = false;
  for (unsigned n = 1;; ++n) {
    std::string taken = n == 1 ? first : name(n);
    if (!one_entry(taken)) return gone(EINVAL, false);
    if (!no_rename2 && ::renameat2(dir, tmp.c_str(), dir, taken.c_str(), RENAME_NOREPLACE) == 0) return taken;
    if (!no_rename2 && errno != EINVAL && errno != ENOSYS) {
      if (errno == EEXIST) continue;
      return gone(errno, false);
    }
    // A file system without the no-replace rename: a link made under the
    // name claims it as well, and the temporary name then goes.
    no_rename2 = true;
    if (::linkat(dir, tmp.c_str(), dir, taken.c_str(), 0) == 0) {
      ::unlinkat(dir, tmp.c_str(), 0);
      return taken;
    }
    if (errno != EEXIST) return gone(errno, false);
  }
}

std::expected<void, int> write_atomic_beneath(int root, std::string_view rel, std::string_view content,
                                              bool flush_now) {
  auto staged = stage_beneath(root, rel, content, flush_now);
  if (!staged) return std::unexpected(staged.error());
  return commit_staged(*staged);
}

std::expected<void, int> delete_beneath(int root, std::string_view rel) {
  auto dir = open_parent_beneath(root, rel, false);
  if (dir) {
    const std::string name(name_of(rel));
    if (::unlinkat(dir->get(), name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(errno);
  } else if (dir.error() != ENOENT) {
    return std::unexpected(dir.error());
  }
  // Prune folders left empty; any failure simply ends the pruning.
  for (std::string_view folder = parent_of(rel); !folder.empty(); folder = parent_of(folder)) {
    auto holder = open_parent_beneath(root, folder, false);
    if (!holder) break;
    const std::string name(name_of(folder));
    if (::unlinkat(holder->get(), name.c_str(), AT_REMOVEDIR) != 0) break;
  }
  return {};
}

}  // namespace zelvador::workspace

namespace zelvador {

namespace {

// `real` one component further: into `part`, or up for "..".
void step_real(std::string& real, std::string_view part) {
  if (part.empty()) return;
  if (part == "..") {
    const auto slash = real.rfind('/');
    real.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
    return;
  }
  if (real.size() > 1) real += '/';
  real += part;
}

// The next component of `rest` from `at` that moves anywhere ("" and "."
// do not), `at` then past it; empty when none is left.
std::string_view next_part(std::string_view rest, std::size_t& at) {
  while (at < rest.size()) {
    const auto slash = std::min(rest.find('/', at), rest.size());
    const std::string_view part = rest.substr(at, slash - at);
    at = std::min(slash + 1, rest.size());
    if (!part.empty() && part != ".") return part;
  }
  return {};
}

// A path's last component is looked up as the others are, whatever slashes
// follow it: "dir/file/" names the file, as a component at a time would.
void trim_slashes(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
}

// What is still to walk and where it has led so far, kept by each thread
// between follows: following thousands of links then allocates only the
// path each one leads to.
thread_local std::string t_rest, t_next, t_real, t_joined;

// Whether a component of `rest` from `at` on is "..".
bool goes_up(std::string_view rest, std::size_t at) {
  for (std::string_view part; !(part = next_part(rest, at)).empty();)
    if (part == "..") return true;
  return false;
}

// Where a walk beneath a folder held stays: that folder, open as `fd`, and
// the path the project knows it by, which an absolute link must name.
struct Beneath {
  int fd;
  std::string_view path;
};

// `target` (an absolute link's text) from below the folder: what follows
// its path, relative; none when it names no place inside it.
std::optional<std::string_view> below_folder(std::string_view target, std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  if (folder == "/") return target.substr(1);
  if (!target.starts_with(folder) || (target.size() > folder.size() && target[folder.size()] != '/'))
    return std::nullopt;
  target.remove_prefix(folder.size());
  while (target.starts_with('/')) target.remove_prefix(1);
  return target;
}

// With `beneath`, `from` and the path found are below that folder, and
// nothing outside it is ever looked up: a ".." above it or a link that
// leads out fails with EXDEV, and a step back up is taken again from the
// folder down, never by the ".." of a folder that may have been moved.
std::expected<FollowedPath, int> follow_from(int from_fd, const std::filesystem::path& from, std::string_view rel,
                                             std::size_t most_steps, FollowCost* cost, std::size_t lookups,
                                             const Beneath* beneath = nullptr) {
  using workspace::Fd;
  constexpr int kMostLinks = 40;  // the kernel's own bound on the links of one path
  FollowCost used{0, lookups};
  const auto done = [&](auto result) {
    if (cost) *cost = used;
    return result;
  };
  int cur = from_fd;
  Fd owned;
  const auto move_to = [&](int fd) {
    owned = Fd(fd);
    cur = owned.get();
  };
  // What is still to walk, as one path: a link met puts its text in front
  // of what follows it.
  std::string& rest = t_rest;
  rest.assign(rel);
  trim_slashes(rest);
  std::size_t at = 0;
  std::size_t left = path_lookups(rest);
  if (left > most_steps) return done(std::unexpected(ELOOP));
  std::string& real = t_real;
  real.assign("/");
  for (std::size_t f = 0; f < from.native().size();) step_real(real, next_part(from.native(), f));
  FollowedPath out;
  out.dir = true;
  bool have_st = false;
  int links = 0;
  // The rest of the path is looked up in one call until that call meets a
  // link; then it is walked a component at a time up to the link, each
  // component looked up once more.
  bool at_once = true, again = false;
  while (left > 0) {
    if (at_once && left > 1 && workspace::g_openat2) {
      while (rest[at] == '/') ++at;  // what is left is relative to `cur`
      open_how how{};
      how.flags = O_PATH | O_CLOEXEC;
      how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (beneath ? RESOLVE_BENEATH : 0);
      // Beneath a folder, a ".." may climb above `cur` and stay inside: the
      // path is then looked up from the folder itself, where it really is.
      int dir = cur;
      const char* path = rest.c_str() + at;
      std::size_t prefix = 0;
      if (beneath && goes_up(rest, at)) {
        t_joined.assign(std::string_view(real).substr(1));
        if (!t_joined.empty()) t_joined += '/';
        t_joined.append(std::string_view(rest).substr(at));
        dir = beneath->fd;
        path = t_joined.c_str();
        prefix = path_lookups(real);
      }
      const long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
      at_once = false;
      if (fd >= 0) {
        const Fd got(static_cast<int>(fd));
        if (::fstat(got.get(), &out.st) != 0) return done(std::unexpected(errno));
        used.steps += left;
        used.lookups += left + prefix;
        for (std::string_view part; !(part = next_part(rest, at)).empty();) step_real(real, part);
        left = 0;
        have_st = true;
        out.dir = S_ISDIR(out.st.st_mode);
        out.file = S_ISREG(out.st.st_mode);
        break;
      }
      const int err = errno;
      if (err == ENOSYS || err == EPERM || err == E2BIG) workspace::g_openat2 = false;
      else again = err != ENAMETOOLONG;
      continue;
    }
    const std::string part(next_part(rest, at));
    --left;
    ++used.steps;
    used.lookups += again ? 2 : 1;
    if (part == "..") {
      if (beneath && real == "/") return done(std::unexpected(EXDEV));
      step_real(real, part);
      int fd = -1;
      if (!beneath) {
        fd = ::openat(cur, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      } else if (real == "/") {
        fd = ::openat(beneath->fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
      } else {
        used.lookups += path_lookups(real);
        auto up = workspace::open_beneath(beneath->fd, std::string_view(real).substr(1), O_PATH | O_DIRECTORY);
        if (!up) return done(std::unexpected(up.error()));
        fd = up->release();
      }
      if (fd < 0) return done(std::unexpected(errno));
      move_to(fd);
      have_st = false;
      continue;
    }
    struct stat st {};
    if (::fstatat(cur, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return done(std::unexpected(errno));
    if (S_ISLNK(st.st_mode)) {
      ++used.lookups;
      char text[PATH_MAX];
      const ssize_t n = ::readlinkat(cur, part.c_str(), text, sizeof text);
      if (n < 0) return done(std::unexpected(errno));
      if (static_cast<std::size_t>(n) == sizeof text) return done(std::unexpected(ENAMETOOLONG));
      if (++links > kMostLinks) return done(std::unexpected(ELOOP));
      std::string_view target(text, static_cast<std::size_t>(n));
      // Beneath a folder, an absolute link is followed from the folder
      // itself, and only where it names a place inside it.
      const bool absolute = target.starts_with('/');
      if (beneath && absolute) {
        const auto inside = below_folder(target, beneath->path);
        if (!inside) return done(std::unexpected(EXDEV));
        target = *inside;
      }
      // The components still to go are known before any is walked: a link
      // into a folder nested thousands deep is refused at the cost of reading it.
      const std::size_t more = path_lookups(target);
      if (used.steps + left + more > most_steps) return done(std::unexpected(ELOOP));
      t_next.assign(target);
      if (left > 0) t_next.append("/").append(std::string_view(rest).substr(at));
      rest.swap(t_next);
      at = 0;
      trim_slashes(rest);
      left += more;
      if (absolute) {
        real = "/";
        const int fd = beneath ? ::openat(beneath->fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                               : ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return done(std::unexpected(errno));
        move_to(fd);
      }
      at_once = true;
      again = false;
      have_st = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      ++used.lookups;
      const int fd = ::openat(cur, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return done(std::unexpected(workspace::classify(cur, part, errno)));
      move_to(fd);
      step_real(real, part);
      out.st = st;
      have_st = true;
      continue;
    }
    // Anything but a folder ends the path.
    if (left > 0) return done(std::unexpected(ENOTDIR));
    step_real(real, part);
    out.dir = false;
    out.file = S_ISREG(st.st_mode);
    out.st = st;
    have_st = true;
  }
  if (!have_st && ::fstat(cur, &out.st) != 0) return done(std::unexpected(errno));
  out.real = beneath ? real.substr(1) : std::string(real);
  out.linked = links > 0;
  return done(std::move(out));
}

}  // namespace

std::size_t path_lookups(std::string_view path) {
  std::size_t n = 0;
  for (std::size_t at = 0; !next_part(path, at).empty();) ++n;
  return n;
}

std::expected<FollowedPath, int> follow_path(const std::filesystem::path& from, std::string_view rel,
                                             std::size_t most_steps, FollowCost* cost) {
  const workspace::Fd cur(::open(from.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (cur.get() < 0) {
    if (cost) *cost = {0, path_lookups(from.native())};
    return std::unexpected(errno);
  }
  return follow_from(cur.get(), from, rel, most_steps, cost, path_lookups(from.native()));
}

std::expected<FollowedPath, int> follow_path_at(int from_fd, const std::filesystem::path& from, std::string_view rel,
                                                std::size_t most_steps, FollowCost* cost) {
  return follow_from(from_fd, from, rel, most_steps, cost, 0);
}

std::expected<FollowedPath, int> follow_beneath(int root, const std::filesystem::path& root_path, int from_fd,
                                                std::string_view from, std::string_view rel, std::size_t most_steps,
                                                FollowCost* cost) {
  const Beneath beneath{root, root_path.native()};
  workspace::Fd opened;
  std::size_t lookups = 0;
  if (from_fd < 0) {
    lookups = path_lookups(from);
    auto at = from.empty() ? workspace::Fd(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC))
                           : workspace::open_beneath(root, from, O_PATH | O_DIRECTORY);
    if (!at || at->get() < 0) {
      if (cost) *cost = {0, lookups};
      return std::unexpected(at ? errno : at.error());
    }
    opened = std::move(*at);
    from_fd = opened.get();
  }
  return follow_from(from_fd, std::filesystem::path("/") / from, rel, most_steps, cost, lookups, &beneath);
}

}  // namespace zelvador
