// A database viewer beside the store in a test: the real sqlite3 program,
// in a process of its own, holding a read transaction open.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace zelvador::test {

// The real sqlite3 program with a read transaction held open on `db`, as a
// database viewer with a query open holds it.
struct Viewer {
  pid_t pid = -1;
  int in = -1, out = -1;
  // `first` runs before the read begins (a write of its own, so that the
  // read holds a place in the log).
  explicit Viewer(const std::filesystem::path& db, const std::string& first = {}) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) throw std::runtime_error("pipe");
    std::fflush(nullptr);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      ::close(to[1]);
      ::close(from[0]);
      ::execlp("sqlite3", "sqlite3", db.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    in = to[1];
    out = from[0];
    const std::string query = first + "\nBEGIN;\nSELECT 'holding', count(*) FROM sqlite_schema;\n";
    if (::write(in, query.data(), query.size()) != static_cast<ssize_t>(query.size())) throw std::runtime_error("write");
    std::string seen;
    char c = 0;
    while (seen.find('\n') == std::string::npos && ::read(out, &c, 1) == 1) seen += c;
    if (!seen.starts_with("holding")) throw std::runtime_error("the viewer did not read: " + seen);
  }
  void kill() {
    if (pid < 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Viewer() {
    kill();
    ::close(in);
    ::close(out);
  }
};

}  // namespace zelvador::test
