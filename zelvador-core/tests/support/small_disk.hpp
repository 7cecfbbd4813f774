// A disk of a few megabytes for the tests of a full disk: a tmpfs mounted
// for the test's life (root only), and its free bytes taken by a file.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace zelvador::test {

// A tmpfs of `options` mounted for the test's life (root only).
struct SmallDisk {
  TempDir dir;
  bool mounted = false;
  explicit SmallDisk(const char* options) {
    mounted = ::geteuid() == 0 && ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, options) == 0;
  }
  ~SmallDisk() {
    if (mounted) ::umount2(dir.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  const std::filesystem::path& path() const { return dir.path(); }
};

// Every free byte of `disk` taken, by a file of its own; its path.
inline std::filesystem::path take_every_free_byte(const std::filesystem::path& disk) {
  const std::filesystem::path filler = disk / "filler-bytes";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  const std::string block(64 * 1024, 'f');
  for (std::size_t piece = block.size(); fd >= 0 && piece > 0;)
    if (::write(fd, block.data(), piece) < 0) piece /= 2;
  if (fd >= 0) ::close(fd);
  return filler;
}

}  // namespace zelvador::test
