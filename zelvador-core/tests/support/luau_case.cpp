#include "support/luau_case.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zelvador::test {

std::filesystem::path luau_checks_dir() { return std::filesystem::path(ZV_TEST_SUPPORT_DIR).parent_path() / "luau"; }

std::string run_luau_case(const std::string& file, const std::string& name, const LuauAnswer& answer) {
  const std::filesystem::path dir = luau_checks_dir();
  int to_child[2], from_child[2];
  if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::dup2(from_child[1], 2);
    // Nothing else of this process may leak into node, above all the
    // bridge's listening socket, which would then outlive its stop.
    ::close_range(3, ~0U, 0);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execlp("node", "node", "run.mjs", file.c_str(), name.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  std::FILE* in = ::fdopen(from_child[0], "r");
  std::FILE* out = ::fdopen(to_child[1], "w");
  std::string output;
  char* line = nullptr;
  std::size_t cap = 0;
  while (::getline(&line, &cap, in) > 0) {
    std::string text(line);
    if (text.starts_with("@ask ")) {
      const std::string rest = text.substr(5, text.size() - 6);
      const std::size_t space = rest.find(' ');
      const std::string command = rest.substr(0, space);
      const std::string raw = space == std::string::npos ? "" : rest.substr(space + 1);
      const nlohmann::json arg = raw.empty() ? nlohmann::json(nullptr) : nlohmann::json::parse(raw, nullptr, false);
      std::fputs((answer(command, arg).dump() + "\n").c_str(), out);
      std::fflush(out);
    } else {
      output += text;
    }
  }
  std::free(line);
  std::fclose(in);
  std::fclose(out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && output == "ok\n") return "ok";
  return output.empty() ? "node exited without a word" : output;
}

}  // namespace zelvador::test
