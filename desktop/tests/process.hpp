// Starts the real quorvane binary for tests that need a whole process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace quorvane::test {

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output
  std::string read_so_far;

  Child() = default;
  Child(Child&& o) noexcept : pid(std::exchange(o.pid, -1)), out(std::exchange(o.out, -1)), read_so_far(std::move(o.read_so_far)) {}
  Child& operator=(Child&&) = delete;

  // Reads standard output until `needle` shows up or the time passes.
  bool wait_for_output(const std::string& needle, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (read_so_far.find(needle) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n <= 0) return false;
      read_so_far.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

  // The exit status, or nothing when it did not end in time.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > until) return std::nullopt;
      ::usleep(10000);
    }
  }

  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
};

// Runs the program `argv[0]` with `argv`; `env` entries override this
// process's environment (an empty value unsets). A `quiet` program's
// standard error goes nowhere; with `error_too`, it is read with the output.
inline Child spawn_program(const std::vector<std::string>& argv_text, const std::map<std::string, std::string>& env = {},
                           bool quiet = false, bool error_too = false) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    const auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    if (v.empty()) vars.erase(k);
    else vars[k] = v;
  }
  std::vector<std::string> env_text;
  for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> args = argv_text;
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  else if (error_too) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  Child c;
  if (posix_spawn(&c.pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  c.out = fds[0];
  return c;
}

// A program of its own under ROOT: its data and local folders there, no
// display, started beside any other instance.
inline std::map<std::string, std::string> headless_env(const std::filesystem::path& root) {
  return {{"APPDATA", (root / "r").string()},
          {"LOCALAPPDATA", (root / "l").string()},
          {"QUORVANE_MULTI_INSTANCE", "1"},
          {"DISPLAY", ""},
          {"WAYLAND_DISPLAY", ""}};
}

// Runs QUORVANE_BIN with `args`; `env` entries override (an empty value unsets).
inline Child spawn_quorvane(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                            bool quiet = false, bool error_too = false) {
  std::vector<std::string> argv{QUORVANE_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return spawn_program(argv, env, quiet, error_too);
}

// What `quorvane invoke NAME ARGS` printed, and its exit status (-1 when it
// did not end in time).
struct Invoked {
  std::string out;
  int status;
};

inline Invoked run_invoke(const std::map<std::string, std::string>& env, const std::string& name, const std::string& args,
                          bool quiet = false) {
  auto child = spawn_quorvane({"invoke", name, args}, env, quiet);
  child.wait_for_output("\n", std::chrono::seconds(30));
  const auto status = child.wait(std::chrono::seconds(30));
  return {child.read_so_far, status.value_or(-1)};
}

}  // namespace quorvane::test
