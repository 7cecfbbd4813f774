// A folder held by one descriptor. Its identity and owner are read from the
// descriptor once, when it is opened; its path now is asked of the kernel
// and checked by opening that path again.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include <fmt/format.h>

#include "workspace/beneath.hpp"
#include "workspace/workspace.hpp"

namespace zelvador {

namespace fs = std::filesystem;

namespace {

FolderIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// `path` opened from "/" with no link anywhere on it (RESOLVE_NO_SYMLINKS,
// else one component at a time, each without following); -1 otherwise.
int open_without_links(const fs::path& path) {
  if (!path.is_absolute()) return -1;
  std::string rel = path.lexically_normal().relative_path().string();
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  const workspace::Fd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return -1;
  if (rel.empty()) return ::dup(top.get());
  for (const auto& part : fs::path(rel)) {
    if (part == "." || part == "..") return -1;
  }
  auto fd = workspace::open_beneath(top.get(), rel, O_PATH | O_DIRECTORY);
  return fd ? fd->release() : -1;
}

}  // namespace

std::expected<HeldRoot, int> HeldRoot::open(const fs::path& path, bool follow_links) {
  const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    int err = errno;
    // O_DIRECTORY with O_NOFOLLOW says ENOTDIR of a link: tell it apart.
    struct stat st {};
    if (!follow_links && err == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) err = ELOOP;
    return std::unexpected(err);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  return HeldRoot(fd, path, identity_of(st), static_cast<std::uint32_t>(st.st_uid));
}

std::optional<FolderIdentity> HeldRoot::identity_at(const fs::path& path) {
  auto held = open(path);
  if (!held) return std::nullopt;
  return held->identity();
}

HeldRoot::HeldRoot(HeldRoot&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)), identity_(o.identity_), owner_(o.owner_) {}

HeldRoot& HeldRoot::operator=(HeldRoot&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
    identity_ = o.identity_;
    owner_ = o.owner_;
  }
  return *this;
}

HeldRoot::~HeldRoot() {
  if (fd_ >= 0) ::close(fd_);
}

bool HeldRoot::ours() const { return owner_ == static_cast<std::uint32_t>(::geteuid()); }

int HeldRoot::reopen_for_reading() const { return ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

std::optional<fs::path> HeldRoot::checked_path() const {
  char text[PATH_MAX];
  const ssize_t n = ::readlink(fmt::format("/proc/self/fd/{}", fd_).c_str(), text, sizeof text);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof text || text[0] != '/') return std::nullopt;
  const fs::path named(std::string(text, static_cast<std::size_t>(n)));
  // A removed folder, or one out of this process's reach, has no path that
  // opens it again: what stands at the text the kernel gave is not it.
  const workspace::Fd again(open_without_links(named));
  struct stat st {};
  if (again.get() < 0 || ::fstat(again.get(), &st) != 0 || identity_of(st) != identity_) return std::nullopt;
  return named;
}

}  // namespace zelvador
