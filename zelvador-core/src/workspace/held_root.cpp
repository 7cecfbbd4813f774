// A folder held by one descriptor. Its identity and owner are read from the
// descriptor once, when it is opened; beneath it, everything goes by that
// descriptor, never by a path made again from it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "workspace/beneath.hpp"
#include "workspace/workspace.hpp"

namespace zelvador {

namespace fs = std::filesystem;

namespace {

FolderIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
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

}  // namespace zelvador
