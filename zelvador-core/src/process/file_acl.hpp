// Who a file's access ACL lets write it beside those its mode bits show: the
// users and groups it names, as the kernel keeps them in the file's
// system.posix_acl_access.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <vector>

namespace zelvador::process {

// The users and groups an access ACL names with write. The kernel shows its
// mask in the mode's group bits: without their write none of them writes
// (of the file's owner the mode bits say too).
struct AclWriters {
  std::vector<uid_t> users;
  std::vector<gid_t> groups;
  // Whether the file's own group writes by its entry; none for a file with
  // no ACL, whose group bits are its group's own.
  std::optional<bool> own_group;
};

// The writers the access ACL of `name` in the folder open as `dir` names,
// never through a link, or of what `dir` is open as when `name` is empty (an
// O_PATH descriptor will do). None when the file has no ACL beyond its mode
// bits or its file system keeps none. Fails with the error number when the
// ACL cannot be read, and with EBADMSG when what was read is no ACL.
std::expected<AclWriters, int> acl_writers(int dir, const char* name);

}  // namespace zelvador::process
