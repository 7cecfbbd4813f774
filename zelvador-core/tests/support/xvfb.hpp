// A private Xvfb display with Composite, and stand-in Studio windows on it
// (the fake_studio_window program), for the tests of the Studio capture.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace zelvador::test {

// A child with its standard output (or descriptor 3) on a pipe; killed and
// reaped when dropped.
struct PipedChild {
  pid_t pid = -1;
  int out = -1;
  explicit PipedChild(std::vector<std::string> argv, bool out_as_fd3 = false) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end first: it may itself be descriptor 3.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], out_as_fd3 ? 3 : 1);
    if (out_as_fd3) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out = fds[0];
  }
  PipedChild(PipedChild&& o) noexcept : pid(std::exchange(o.pid, -1)), out(std::exchange(o.out, -1)) {}
  PipedChild(const PipedChild&) = delete;
  ~PipedChild() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
  // The first line it writes (without the line break).
  std::string line() {
    std::string text;
    char ch;
    while (::read(out, &ch, 1) == 1 && ch != '\n') text += ch;
    return text;
  }
};

inline bool xvfb_installed() { return ::access("/usr/bin/Xvfb", X_OK) == 0; }

// The stand-in window program under Roblox Studio's name, copied into
// `folder`: only a window of a process of that name passes for Studio's.
inline std::string studio_named(const std::string& program, const std::filesystem::path& folder) {
  const std::filesystem::path copy = folder / "RobloxStudioBeta";
  std::error_code ec;
  std::filesystem::copy_file(program, copy, std::filesystem::copy_options::overwrite_existing, ec);
  return copy.string();
}

// The display server and the windows opened on it, closed in reverse.
struct XvfbDisplay {
  std::optional<PipedChild> server;
  std::string name;  // ":N", empty when the server did not start
  std::vector<PipedChild> windows;

  explicit XvfbDisplay(const std::string& screen = "4200x1600x24") {
    server.emplace(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp",
                                            "+extension", "Composite"},
                   true);
    const std::string number = server->line();
    if (!number.empty()) name = ":" + number;
  }
  ~XvfbDisplay() { windows.clear(); }
  // Opens a window of one colour ("rrggbb"); `mode` "iconic" opens it
  // minimised. False when it did not say it was shown.
  bool open_window(const std::string& program, const std::string& title, int w, int h, const std::string& colour,
                   const std::string& mode = "") {
    std::vector<std::string> argv{program, name, title, std::to_string(w), std::to_string(h), colour};
    if (!mode.empty()) argv.push_back(mode);
    windows.emplace_back(argv);
    return windows.back().line() == "ready";
  }
};

}  // namespace zelvador::test
