// A file's access ACL, read through the descriptor's entry in /proc: the
// kernel refuses fgetxattr on an O_PATH descriptor, and a folder's files are
// held by their names in it.
#include "process/file_acl.hpp"

#include <sys/xattr.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace zelvador::process {

namespace {

// The kernel's layout: a version, then entries of a tag, a permission and
// an id, each little-endian.
constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kHeader = 4;
constexpr std::size_t kEntry = 8;
constexpr std::size_t kMaxSize = 65536;  // the largest value the kernel keeps
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10,
                        kOther = 0x20;
constexpr std::uint16_t kWrite = 0x02;

std::uint32_t little_endian(const unsigned char* at, std::size_t bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes; i-- > 0;) value = (value << 8) | at[i];
  return value;
}

struct Entry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};

Entry entry_at(const unsigned char* data, std::size_t i) {
  const unsigned char* at = data + kHeader + i * kEntry;
  return {static_cast<std::uint16_t>(little_endian(at, 2)), static_cast<std::uint16_t>(little_endian(at + 2, 2)),
          little_endian(at + 4, 4)};
}

bool known_tag(std::uint16_t tag) {
  return tag == kUserObj || tag == kUser || tag == kGroupObj || tag == kGroup || tag == kMask || tag == kOther;
}

// The named entries that write. Their mask is the mode's group bits, which
// the caller reads.
std::expected<AclWriters, int> writers_in(const unsigned char* data, std::size_t size) {
  if (size < kHeader || (size - kHeader) % kEntry != 0 || little_endian(data, 4) != kVersion)
    return std::unexpected(EBADMSG);
  AclWriters writers;
  for (std::size_t i = 0; i < (size - kHeader) / kEntry; ++i) {
    const Entry e = entry_at(data, i);
    if (!known_tag(e.tag)) return std::unexpected(EBADMSG);
    const bool writes = (e.perm & kWrite) != 0;
    if (e.tag == kGroupObj) writers.own_group = writes;
    if (!writes) continue;
    if (e.tag == kUser) writers.users.push_back(static_cast<uid_t>(e.id));
    if (e.tag == kGroup) writers.groups.push_back(static_cast<gid_t>(e.id));
  }
  // Every ACL has an entry for the file's group: one without it is none.
  if (!writers.own_group) return std::unexpected(EBADMSG);
  return writers;
}

}  // namespace

std::expected<AclWriters, int> acl_writers(int dir, const char* name) {
  const bool named = *name != '\0';
  const std::string path =
      named ? fmt::format("/proc/self/fd/{}/{}", dir, name) : fmt::format("/proc/self/fd/{}", dir);
  // The descriptor's own entry is a link to the file; a name in the folder
  // is never followed.
  const auto read = [&](unsigned char* into, std::size_t size) {
    return named ? ::lgetxattr(path.c_str(), kAccessAcl, into, size) : ::getxattr(path.c_str(), kAccessAcl, into, size);
  };
  std::array<unsigned char, 1024> small{};
  std::vector<unsigned char> large;
  ssize_t size = read(small.data(), small.size());
  if (size < 0 && errno == ERANGE) {
    large.resize(kMaxSize);
    size = read(large.data(), large.size());
  }
  if (size < 0) {
    const int error = errno;
    if (error == ENODATA || error == ENOTSUP) return AclWriters{};
    return std::unexpected(error);
  }
  return writers_in(large.empty() ? small.data() : large.data(), static_cast<std::size_t>(size));
}

}  // namespace zelvador::process
