// Outside tools as the benchmarks' references for scale: one run of a
// program with its output drained, and where ripgrep is installed.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

extern char** environ;

namespace zelvador::bench {

// /usr/bin/rg, or null when ripgrep is not installed.
inline const char* rg_path() {
  static const char* path = ::access("/usr/bin/rg", X_OK) == 0 ? "/usr/bin/rg" : nullptr;
  return path;
}

// Runs the program at `path` with `args` (argv[0] first), its output
// drained into a pipe and its errors dropped (find -L names each loop it
// meets); returns the bytes read, and counts its lines into `lines` when
// given. Every outside reference tool of the benches runs through here.
inline std::size_t run_program(const char* path, std::vector<std::string> args, std::size_t* lines = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, path, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::size_t total = 0;
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    total += static_cast<std::size_t>(n);
    if (lines != nullptr)
      for (ssize_t i = 0; i < n; ++i) *lines += buf[i] == '\n';
  }
  ::close(fds[0]);
  if (rc == 0) ::waitpid(pid, nullptr, 0);
  return total;
}

// Runs rg with its output drained into a pipe; returns the bytes read.
inline std::size_t run_rg(std::vector<std::string> args, std::size_t* lines = nullptr) {
  args.insert(args.begin(), "rg");
  return run_program(rg_path(), std::move(args), lines);
}

}  // namespace zelvador::bench
