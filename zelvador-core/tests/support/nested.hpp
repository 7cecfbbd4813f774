// Folders nested deeper than a path may name: made one below the other
// through descriptors, as a cloned repository can carry them.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace zelvador::test {

// Makes `depth` folders `name` nested in `top` (made too); returns their
// path below `top` ("/a/a/…"), empty when one could not be made.
inline std::string nest_folders(const std::filesystem::path& top, int depth, const std::string& name = "a") {
  std::filesystem::create_directories(top);
  int fd = ::open(top.c_str(), O_DIRECTORY | O_CLOEXEC);
  std::string down;
  for (int i = 0; i < depth && fd >= 0; ++i) {
    const int next = ::mkdirat(fd, name.c_str(), 0755) == 0 ? ::openat(fd, name.c_str(), O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(fd);
    fd = next;
    down += "/" + name;
  }
  if (fd < 0) return {};
  ::close(fd);
  return down;
}

}  // namespace zelvador::test
