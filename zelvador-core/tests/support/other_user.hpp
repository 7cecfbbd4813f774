// Another local user's shell commands, for what their files, folders and
// links do to ours: setpriv changes the uid, so only root can run them.
#pragma once

#include <sys/types.h>

#include <cstdlib>
#include <string>

namespace zelvador::test {

// The tests' other user: a uid and gid no account of the machine has.
inline constexpr uid_t kOtherUid = 65533;

// Runs `command` (quoted with single quotes: it must hold none) under
// /bin/sh as kOtherUid, without our groups: whether it succeeded.
inline bool as_other_user(const std::string& command) {
  const std::string line = "/usr/bin/setpriv --reuid=" + std::to_string(kOtherUid) + " --regid=" +
                           std::to_string(kOtherUid) + " --clear-groups -- /bin/sh -c 'PATH=/usr/bin:/bin; " + command +
                           "'";
  return std::system(line.c_str()) == 0;
}

}  // namespace zelvador::test
