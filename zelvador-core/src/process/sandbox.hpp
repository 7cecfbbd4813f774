// Programs that run code we did not write, and programs that must not
// outlive us: a bubblewrap sandbox around a command, an environment free of
// the user's own Python, and records of the runs in progress so that the
// next start ends what a killed program left running.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "process/process.hpp"

namespace zelvador::process {

// What a sandboxed command may touch besides the system, which it reads.
struct Sandbox {
  std::filesystem::path writable;               // the one folder it may write
  std::vector<std::filesystem::path> readable;  // more files or folders it may read
  // Variables passed in from our environment; nothing else is.
  std::vector<std::string> pass_env;
};

// Whether a sandbox can be made here (asked once); the reason when not.
std::expected<void, std::string> sandbox_available();
// Test seam: the bubblewrap program to use instead of Debian's.
void set_bubblewrap(std::filesystem::path program);

// The command inside bubblewrap: the system read-only, only `writable`
// written, no network, a private /tmp, no home, no other program than the
// command's own, its own session, killed with us. The error is the sentence
// that says why no sandbox can be made here.
std::expected<Command, std::string> sandboxed(const Command& command, const Sandbox& sandbox);

// An environment for a program that embeds Python (Blender): the system's
// programs first on PATH, none of the variables that point Python at another
// installation (pyenv, conda, a virtual environment).
void use_system_python(Command& command);

// Records of runs in progress, one file per run in a folder of the data
// folder, each naming the program that started it.
class RunRecords {
 public:
  explicit RunRecords(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Notes a started run and what to remove if it is left behind; the record
  // goes when the returned value does.
  class Entry {
   public:
    Entry() = default;
    explicit Entry(std::filesystem::path file) : file_(std::move(file)) {}
    Entry(Entry&& other) noexcept : file_(std::exchange(other.file_, {})) {}
    Entry& operator=(Entry&& other) noexcept;
    ~Entry();

   private:
    std::filesystem::path file_;
  };
  Entry add(pid_t pid, const std::vector<std::filesystem::path>& leftovers) const;

  // Ends each run whose program is gone (with its process group) and
  // removes what it left. Returns how many runs were still alive.
  int end_orphans() const;

 private:
  std::filesystem::path folder_;
};

}  // namespace zelvador::process
