// Runs the real binary (QUORVANE_BIN, or ../desktop/quorvane beside the
// benchmark) as `quorvane invoke name args` on a data folder under `dir`,
// its output discarded; aborts when the command fails.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

inline std::string quorvane_binary() {
  if (const char* b = std::getenv("QUORVANE_BIN")) return b;
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "desktop" / "quorvane")
      .string();
}

// The data folder `invoke` uses for `dir`.
inline std::filesystem::path invoke_data_dir(const std::filesystem::path& dir) {
  return dir / "roaming" / "app.zelvador.desktop";
}

inline void invoke(const std::filesystem::path& dir, const std::string& name, const std::string& args) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    if (!kv.starts_with("APPDATA=") && !kv.starts_with("LOCALAPPDATA=")) env_text.push_back(kv);
  }
  env_text.push_back("APPDATA=" + (dir / "roaming").string());
  env_text.push_back("LOCALAPPDATA=" + (dir / "local").string());
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string bin = quorvane_binary(), verb = "invoke", n = name, a = args;
  char* argv[] = {bin.data(), verb.data(), n.data(), a.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv, envp.data()) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

}  // namespace bench
