// Runs a shell command line and answers what it printed, standard error
// included (the tests that drive node programs: the MCP client, luau-web).
#pragma once

#include <cstdio>
#include <string>

namespace zelvador::test {

inline std::string run_command(const std::string& command) {
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

}  // namespace zelvador::test
