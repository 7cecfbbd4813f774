#include "process/left_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "process/owned_fd.hpp"

namespace zelvador::process {

namespace fs = std::filesystem;

namespace {

std::string size_text(std::uintmax_t bytes) {
  if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0) return fmt::format("{} MB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

LeftFileError refused(std::string why) { return {LeftFileError::Kind::Refused, std::move(why)}; }

// The folder, for the opens below.
std::expected<int, LeftFileError> open_folder(const fs::path& folder) {
  const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) return dir;
  if (errno == ENOENT) return std::unexpected(LeftFileError{LeftFileError::Kind::Missing, "it is not there"});
  return std::unexpected(refused("its folder cannot be opened"));
}

// The entry `name` of the folder `dir` opened with `flags`, never through a
// link nor out of the folder.
int open_beneath(int dir, const std::string& name, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  const int fd = static_cast<int>(::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how));
  if (fd < 0 && errno == ENOSYS) return ::openat(dir, name.c_str(), static_cast<int>(how.flags));
  return fd;
}

LeftFileError open_error() {
  switch (errno) {
    case ENOENT: return {LeftFileError::Kind::Missing, "it is not there"};
    case ELOOP: return refused("it is a link");
    case EXDEV: return refused("it leads out of its folder");
    default: return {LeftFileError::Kind::Io, std::strerror(errno)};
  }
}

// Whether the open plain file's blocks on the disk hold far less than its
// size says: a file made by truncate or a seek past its end costs the script
// nothing where it lies and its whole size once copied out. Blender's own
// outputs take at least their size in blocks, and the most holes a program
// leaves is Mesa's shader cache index (1.3 MB, filled as shaders come); only
// file systems that never compress are asked, as a compressed file's blocks
// say less than it holds.
bool mostly_holes(int fd, const struct stat& st) {
  constexpr std::uintmax_t kMostHoles = 4u << 20;
  const auto size = static_cast<std::uintmax_t>(st.st_size);
  const auto held = static_cast<std::uintmax_t>(st.st_blocks) * 512;
  if (size <= held || size - held <= kMostHoles) return false;
  struct statfs where {};
  if (::fstatfs(fd, &where) != 0) return false;
  const auto type = static_cast<unsigned long>(where.f_type);
  return type == TMPFS_MAGIC || type == EXT4_SUPER_MAGIC || type == XFS_SUPER_MAGIC;
}

// The file opened for reading and checked; its size.
std::expected<std::pair<int, std::uintmax_t>, LeftFileError> open_left(int dir, std::string_view name,
                                                                       std::uintmax_t cap) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return std::unexpected(refused("it is not a file name"));
  // O_NONBLOCK: opening a FIFO returns at once, and fstat refuses it.
  const int fd = open_beneath(dir, std::string(name), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(open_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(refused("it is not a plain file"));
  }
  if (st.st_nlink != 1) {
    ::close(fd);
    return std::unexpected(refused("it has other links"));
  }
  if (static_cast<std::uintmax_t>(st.st_size) > cap) {
    ::close(fd);
    return std::unexpected(refused("it is larger than " + size_text(cap)));
  }
  if (mostly_holes(fd, st)) {
    ::close(fd);
    return std::unexpected(refused("it is a sparse file"));
  }
  // Back to blocking reads: a plain file never waits anyway.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::pair{fd, static_cast<std::uintmax_t>(st.st_size)};
}

std::expected<std::pair<int, std::uintmax_t>, LeftFileError> open_left(const fs::path& folder, std::string_view name,
                                                                       std::uintmax_t cap) {
  auto dir = open_folder(folder);
  if (!dir) return std::unexpected(std::move(dir).error());
  const OwnedFd dir_fd(*dir);
  return open_left(dir_fd.fd, name, cap);
}

// Reads to the end, refusing more than `cap` bytes (the file may grow).
template <class Sink>
std::expected<void, LeftFileError> pump(int fd, std::uintmax_t cap, Sink&& sink) {
  char buffer[1 << 16];
  std::uintmax_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(LeftFileError{LeftFileError::Kind::Io, std::strerror(errno)});
    }
    if (n == 0) return {};
    total += static_cast<std::uintmax_t>(n);
    if (total > cap) return std::unexpected(refused("it is larger than " + size_text(cap)));
    if (!sink(buffer, static_cast<std::size_t>(n)))
      return std::unexpected(LeftFileError{LeftFileError::Kind::Io, std::strerror(errno)});
  }
}

}  // namespace

std::expected<std::string, LeftFileError> read_left_file(const fs::path& folder, std::string_view name,
                                                         std::uintmax_t cap) {
  auto opened = open_left(folder, name, cap);
  if (!opened) return std::unexpected(std::move(opened).error());
  const OwnedFd fd(opened->first);
  std::string out;
  out.reserve(static_cast<std::size_t>(opened->second));
  auto read = pump(fd.fd, cap, [&](const char* data, std::size_t n) {
    out.append(data, n);
    return true;
  });
  if (!read) return std::unexpected(std::move(read).error());
  return out;
}

std::expected<std::string, LeftFileError> read_left_file(const fs::path& file, std::uintmax_t cap) {
  return read_left_file(file.parent_path(), file.filename().string(), cap);
}

namespace {

// The open file `from` (at most `cap` bytes) into `target`, a new file.
std::expected<void, LeftFileError> copy_into(int from, std::uintmax_t cap, const fs::path& target) {
  const OwnedFd to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (to.fd < 0) return std::unexpected(LeftFileError{LeftFileError::Kind::Io, std::strerror(errno)});
  auto copied = pump(from, cap, [&](const char* data, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(to.fd, data, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      data += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  });
  if (!copied) {
    std::error_code ignored;
    fs::remove(target, ignored);
    return std::unexpected(std::move(copied).error());
  }
  return {};
}

}  // namespace

std::expected<void, LeftFileError> copy_left_file(int folder, std::string_view name, std::uintmax_t cap,
                                                  const fs::path& target) {
  auto opened = open_left(folder, name, cap);
  if (!opened) return std::unexpected(std::move(opened).error());
  const OwnedFd from(opened->first);
  return copy_into(from.fd, cap, target);
}

std::expected<void, LeftFileError> copy_left_file(const fs::path& folder, std::string_view name, std::uintmax_t cap,
                                                  const fs::path& target) {
  auto dir = open_folder(folder);
  if (!dir) return std::unexpected(std::move(dir).error());
  const OwnedFd dir_fd(*dir);
  return copy_left_file(dir_fd.fd, name, cap, target);
}

bool has_left_file(const fs::path& folder, std::string_view name, std::uintmax_t cap) {
  auto opened = open_left(folder, name, cap);
  if (!opened) return false;
  ::close(opened->first);
  return true;
}

namespace {

struct TreeCopy {
  const TreeCaps& caps;
  std::uintmax_t bytes = 0;
  std::size_t entries = 0;
};

// The entries of the open folder `dir` (level `depth`) copied into the new
// folder `to`; the first refusal stops the copy.
std::expected<void, LeftFileError> copy_entries(int dir, int depth, const fs::path& to, TreeCopy& copy) {
  DIR* listing = ::fdopendir(::dup(dir));
  if (listing == nullptr) return std::unexpected(LeftFileError{LeftFileError::Kind::Io, std::strerror(errno)});
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (++copy.entries > copy.caps.entries) {
      ::closedir(listing);
      return std::unexpected(refused(fmt::format("it holds more than {} entries", copy.caps.entries)));
    }
    names.emplace_back(name);
  }
  const int listed = errno;
  ::closedir(listing);
  if (listed != 0) return std::unexpected(LeftFileError{LeftFileError::Kind::Io, std::strerror(listed)});
  if (!names.empty() && depth >= copy.caps.depth)
    return std::unexpected(refused(fmt::format("it is more than {} levels deep", copy.caps.depth)));
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(open_error());
    if (S_ISDIR(st.st_mode)) {
      const OwnedFd sub(open_beneath(dir, name, O_RDONLY | O_DIRECTORY));
      if (sub.fd < 0) return std::unexpected(open_error());
      if (::mkdir((to / name).c_str(), 0755) != 0)
        return std::unexpected(LeftFileError{LeftFileError::Kind::Io, std::strerror(errno)});
      if (auto inner = copy_entries(sub.fd, depth + 1, to / name, copy); !inner) return inner;
      continue;
    }
    const std::uintmax_t left = copy.caps.bytes - copy.bytes;
    auto opened = open_left(dir, name, left);
    if (!opened && opened.error().why.starts_with("it is larger"))
      return std::unexpected(refused("its files hold more than " + size_text(copy.caps.bytes)));
    if (!opened) return std::unexpected(std::move(opened).error());
    const OwnedFd from(opened->first);
    if (auto copied = copy_into(from.fd, left, to / name); !copied) return copied;
    copy.bytes += opened->second;
  }
  return {};
}

struct Identity {
  dev_t dev;
  ino_t ino;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return Identity{st.st_dev, st.st_ino};
}

// Removes the entry `name` of `dir` when it is no folder, or an empty one.
// errno tells a folder that still holds something (ENOTEMPTY).
bool remove_entry(int dir, const char* name, unsigned char type) {
  if (type != DT_DIR) {
    if (::unlinkat(dir, name, 0) == 0) return true;
    if (errno != EISDIR) return false;
  }
  return ::unlinkat(dir, name, AT_REMOVEDIR) == 0;
}

// Empties the open folder `top`, which it closes. Each folder that still
// holds something is entered in place of the one it is in and left again by
// "..", which must be the folder it was entered from; a folder that cannot
// be emptied is passed over, so that the walk ends.
void empty_folder(int top) {
  std::vector<Identity> above;          // the folders entered, from the top down
  std::vector<Identity> passed_over;    // folders that cannot be emptied
  int fd = top;
  for (;;) {
    const auto here = identity(fd);
    DIR* listing = here ? ::fdopendir(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) : nullptr;
    if (listing == nullptr) {
      ::close(fd);
      return;
    }
    int entered = -1;
    bool left_some = false;
    while (const dirent* e = ::readdir(listing)) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (remove_entry(fd, e->d_name, e->d_type)) continue;
      if (errno == ENOTEMPTY || errno == EEXIST) {
        const int sub = ::openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const auto id = sub >= 0 ? identity(sub) : std::nullopt;
        if (id && std::ranges::find(passed_over, *id) == passed_over.end()) {
          entered = sub;
          break;
        }
        if (sub >= 0) ::close(sub);
      }
      left_some = true;
    }
    ::closedir(listing);
    if (entered >= 0) {
      above.push_back(*here);
      ::close(fd);
      fd = entered;
      continue;
    }
    if (left_some) passed_over.push_back(*here);
    if (above.empty()) {
      ::close(fd);
      return;
    }
    const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    // Moved meanwhile: whatever ".." is now is not ours to remove.
    if (up < 0 || identity(up) != above.back()) {
      if (up >= 0) ::close(up);
      return;
    }
    above.pop_back();
    fd = up;
  }
}

}  // namespace

std::expected<std::uintmax_t, LeftFileError> copy_left_tree(int folder, std::string_view name, const TreeCaps& caps,
                                                            const fs::path& target) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return std::unexpected(refused("it is not a file name"));
  const OwnedFd from(open_beneath(folder, std::string(name), O_RDONLY | O_DIRECTORY));
  if (from.fd < 0) {
    if (errno == ENOTDIR) return std::unexpected(refused("it is not a folder"));
    return std::unexpected(open_error());
  }
  if (::mkdir(target.c_str(), 0755) != 0)
    return std::unexpected(LeftFileError{LeftFileError::Kind::Io, std::strerror(errno)});
  TreeCopy copy{caps};
  if (auto copied = copy_entries(from.fd, 0, target, copy); !copied) {
    remove_tree(target);
    return std::unexpected(std::move(copied).error());
  }
  return copy.bytes;
}

void remove_tree(const fs::path& path) {
  const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const OwnedFd dir(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd >= 0) remove_tree(dir.fd, path.filename().string());
}

void remove_tree(int dir, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return;
  if (::unlinkat(dir, name.c_str(), 0) == 0 || errno != EISDIR) return;
  const int folder = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  empty_folder(folder);
  (void)::unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

void remove_all_but(const fs::path& folder, std::initializer_list<std::string_view> keep) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) doomed.push_back(it->path());
  }
  for (const auto& path : doomed) remove_tree(path);
}

}  // namespace zelvador::process
