// What the system's own account files say of a group beyond the one answer
// a lookup by id gives: /etc/group may hold more than one line of an id,
// and /etc/passwd gives a group to every account whose primary group it is.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

namespace zelvador::process {

// Whether the account files give the group `gid` to an account other than
// the user `name` (uid `uid`): a line of /etc/group of that id listing
// another member, or a line of /etc/passwd of another uid with it as its
// primary group. Each file is read only where the system takes accounts
// from it (`files` or `compat` among /etc/nsswitch.conf's sources for
// `group` or `passwd`, as with no such line or no nsswitch.conf at all);
// ids are read as the C library reads them. Fails, with the reason (which
// file, and why), when one it takes them from cannot be read.
std::expected<bool, std::string> account_files_share_group(uid_t uid, std::string_view name, gid_t gid);

}  // namespace zelvador::process
