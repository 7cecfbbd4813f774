// Runs a piece of a test in a forked process of its own, for what must not
// touch the test's own process: another user, a mount namespace of its own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace zelvador::test {

// `run` in a forked child: the text it returned, or the exception's text
// when it threw; "no pipe" when the answer could have no way back.
std::string answer_in_child(const std::function<std::string()>& run);

// Becomes `user` with no group or power of root's, still dumpable (a process
// that changed its user is not, and its /proc entries would be root's):
// whether it could. Meant for a child of answer_in_child.
bool become_user(uid_t user);

// `run` in a process of its own, in a mount namespace of its own with a
// /tmp of root's in which /tmp/home and /tmp/data are `user`'s, as `user`
// with no group or power of root's: its answer, or why it could not run.
std::string as_user(uid_t user, const std::function<std::string()>& run);

}  // namespace zelvador::test
