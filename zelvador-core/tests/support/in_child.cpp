#include "support/in_child.hpp"

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <filesystem>

namespace zelvador::test {

std::string answer_in_child(const std::function<std::string()>& run) {
  int ends[2];
  if (::pipe(ends) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    std::string answer;
    try {
      answer = run();
    } catch (const std::exception& e) {
      answer = e.what();
    }
    (void)!::write(ends[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(ends[1]);
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(ends[0]);
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  return answer;
}

bool become_user(uid_t user) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(user, user, user) == 0 && ::setresuid(user, user, user) == 0 &&
         ::prctl(PR_SET_DUMPABLE, 1) == 0;
}

std::string as_user(uid_t user, const std::function<std::string()>& run) {
  return answer_in_child([&]() -> std::string {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return "no mount namespace";
    ::umask(022);
    if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=0755,size=256m") != 0) return "no /tmp of its own";
    std::string answer;
    for (const char* folder : {"/tmp/home", "/tmp/data"}) {
      std::filesystem::create_directories(folder);
      if (::chown(folder, user, user) != 0) answer = "no folder of its own";
    }
    return become_user(user) ? run() : answer.empty() ? std::string("no /tmp of its own") : answer;
  });
}

}  // namespace zelvador::test
