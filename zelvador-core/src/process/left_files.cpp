#include "process/left_files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace zelvador::process {

namespace fs = std::filesystem;

namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string size_text(std::uintmax_t bytes) {
  if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0) return fmt::format("{} MB", bytes >> 20);
  return fmt::format("{} bytes", bytes);
}

LeftFileError refused(std::string why) { return {LeftFileError::Kind::Refused, std::move(why)}; }

// The file opened for reading and checked; its size.
std::expected<std::pair<int, std::uintmax_t>, LeftFileError> open_left(const fs::path& folder, std::string_view name,
                                                                       std::uintmax_t cap) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
    return std::unexpected(refused("it is not a file name"));
  const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    if (errno == ENOENT) return std::unexpected(LeftFileError{LeftFileError::Kind::Missing, "it is not there"});
    return std::unexpected(refused("its folder cannot be opened"));
  }
  const Fd dir_fd(dir);
  const std::string leaf(name);
  // O_NONBLOCK: opening a FIFO returns at once, and fstat refuses it.
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  int fd = static_cast<int>(::syscall(SYS_openat2, dir, leaf.c_str(), &how, sizeof how));
  if (fd < 0 && errno == ENOSYS) fd = ::openat(dir, leaf.c_str(), static_cast<int>(how.flags));
  if (fd < 0) {
    switch (errno) {
      case ENOENT: return std::unexpected(LeftFileError{LeftFileError::Kind::Missing, "it is not there"});
      case ELOOP: return std::unexpected(refused("it is a link"));
      case EXDEV: return std::unexpected(refused("it leads out of its folder"));
      default: return std::unexpected(LeftFileError{LeftFileError::Kind::Io, std::strerror(errno)});
    }
  }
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
  // Back to blocking reads: a plain file never waits anyway.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::pair{fd, static_cast<std::uintmax_t>(st.st_size)};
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
  const Fd fd(opened->first);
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

std::expected<void, LeftFileError> copy_left_file(const fs::path& folder, std::string_view name, std::uintmax_t cap,
                                                  const fs::path& target) {
  auto opened = open_left(folder, name, cap);
  if (!opened) return std::unexpected(std::move(opened).error());
  const Fd from(opened->first);
  const Fd to(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (to.fd < 0) return std::unexpected(LeftFileError{LeftFileError::Kind::Io, std::strerror(errno)});
  auto copied = pump(from.fd, cap, [&](const char* data, std::size_t n) {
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

bool has_left_file(const fs::path& folder, std::string_view name, std::uintmax_t cap) {
  auto opened = open_left(folder, name, cap);
  if (!opened) return false;
  ::close(opened->first);
  return true;
}

void remove_all_but(const fs::path& folder, std::initializer_list<std::string_view> keep) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) doomed.push_back(it->path());
  }
  // remove_all takes a link away without looking behind it.
  for (const auto& path : doomed) fs::remove_all(path, ec);
}

}  // namespace zelvador::process
