// Child processes: started directly (never through a shell) in a process
// group of their own, with piped standard streams, time limits, and an end
// that takes the whole group down, also when the caller cancels.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace zelvador::process {

enum class Stdio { Inherit, Null, Pipe };

struct Command {
  std::filesystem::path program;  // a path; a bare name is searched on PATH
  std::vector<std::string> args;
  std::map<std::string, std::string> set_env;
  std::vector<std::string> remove_env;
  bool clear_env = false;  // start from no variables, then set_env
  std::optional<std::filesystem::path> cwd;
  // A folder held open that the program starts in, in place of `cwd`: it
  // is entered by its descriptor, never by a path; -1 for none. Not for a
  // program run in the sandbox.
  int cwd_fd = -1;
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  // The child gets SIGKILL when the thread that started it ends, so that a
  // program killed outright leaves it no time to outlive us.
  bool die_with_parent = false;
  // Descriptors the program keeps at their numbers; every other one closes.
  std::vector<int> keep_fds;
  // Resource limits (soft and hard alike) the program starts under.
  std::vector<std::pair<int, unsigned long long>> limits;
  // The user and group it runs as (only a program running as root can ask).
  std::optional<std::pair<uid_t, gid_t>> user;
  // A cgroup's cgroup.procs, open for writing, that the program joins
  // before anything else; -1 for none.
  int cgroup = -1;
};

class Child {
 public:
  // Starts the child; the error is the system's text.
  static std::expected<Child, std::string> spawn(const Command& command);
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  // A child still running is killed with its whole group, then reaped.
  ~Child();

  pid_t pid() const;

  // Writes the text on a thread of its own, then closes standard input;
  // a write failure (the child went away) is ignored.
  void write_stdin(std::string text);
  // Reads standard error to its end on a thread of its own.
  void read_stderr();
  // Joins that reader: the text read, lossily decoded.
  std::string take_stderr();

  enum class Read { Line, End, Cancelled, TimedOut };
  // The next line of standard output without "\n" (and a "\r" before it),
  // lossily decoded; the last line may lack its "\n".
  Read read_line(std::string& line, const runtime::CancellationToken& cancel,
                 std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

  // The exit code once exited (none after a signal).
  struct Exit {
    std::optional<int> code;
  };
  // Without waiting: the exit when the child has ended.
  std::optional<Exit> try_wait();
  enum class Wait { Exited, Cancelled, TimedOut };
  // Waits for the exit, the token (when given) or the limit.
  Wait wait(Exit& exit, const runtime::CancellationToken* cancel, std::optional<std::chrono::milliseconds> limit);

  // Hands the read end of standard output or error to the caller, who then
  // reads and closes it; -1 when it is not a pipe or was taken before.
  int release_stdout();
  int release_stderr();

  // SIGKILL to the child's whole process group.
  void kill_group();

 private:
  struct Impl;
  explicit Child(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

struct Captured {
  std::optional<int> code;
  std::string out;
  std::string err;
};
struct RunFailure {
  enum class Kind { Start, TimedOut, Cancelled };
  Kind kind;
  std::string message;
};
// Runs to the end with both outputs read, within `limit`; on time-out or
// cancel the group is killed.
std::expected<Captured, RunFailure> run_capture(Command command, std::chrono::milliseconds limit,
                                                const runtime::CancellationToken* cancel = nullptr);

// Kills a process group by the id of its leader; failures are ignored.
void kill_process_group(pid_t pgid);

// When the process started: clock ticks after boot (field 22 of
// /proc/<pid>/stat), so that a reused id is not taken for the same process.
// None when no such process runs.
std::optional<unsigned long long> process_start_time(pid_t pid);

}  // namespace zelvador::process

// The sandbox and the records of runs in progress.
#include "process/sandbox.hpp"  // IWYU pragma: export
#include "process/left_files.hpp"  // IWYU pragma: export
