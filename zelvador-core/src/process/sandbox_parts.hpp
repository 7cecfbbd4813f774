// The pieces a sandbox is made of, for the sandbox's own files: what it
// binds (sandbox_binds.cpp), the system calls it allows (sandbox_filter.cpp),
// its memory cgroup (sandbox_cgroup.cpp) and its watch (sandbox_watch.cpp).
// Nothing outside process/ includes this.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "process/sandbox.hpp"

namespace zelvador::process::sandbox_parts {

// The top-level links (or folders) of a merged /usr, added to `args`;
// folders that hold programs are left out when `skip_program_folders`.
void bind_top_level(std::vector<std::string>& args, bool skip_program_folders);
// The system read-only (/usr, /etc and the top level), each folder that
// holds programs replaced by an empty one. Returns those folders, to be made
// read-only once everything is mounted.
std::vector<std::string> bind_system(std::vector<std::string>& args);
// Whether this bubblewrap binds a file from a descriptor (asked once, with
// `sandbox_available`).
bool binds_fds();
// Each of `program_binds`, read-only: from its descriptor when `by_fd`,
// where this bubblewrap takes --ro-bind-fd (the descriptors, which the sandbox
// must keep, are returned), otherwise by its path.
std::vector<int> bind_program(std::vector<std::string>& args, ProgramFiles& binds, bool by_fd);
// The system's Python that the distribution's program open (O_PATH) as
// `program` embeds, by the libpython it links: "/usr/bin/python3.11". None
// for a program that links none, or is no program of this machine.
std::optional<std::filesystem::path> embedded_python(int program);
// The file the system's Python `python` ("/usr/bin/python3.11") imports as
// its sitecustomize, its links resolved ("/etc/python3.11/sitecustomize.py"
// on Debian), where the sandbox shows it at the same path; none where that
// Python has none there.
std::optional<std::filesystem::path> site_customize(const std::filesystem::path& python);
// Each readable path that exists, read-only.
void bind_readable(std::vector<std::string>& args, const std::vector<std::filesystem::path>& readable);

// What bounds a sandbox beside our own counts: whether a memory cgroup of
// its own charges what the kernel holds for it, and whether it runs as a
// user of its own, so that the kernel's counts for each user are its alone.
struct Bounds {
  bool charged = false;
  bool own_user = false;
};

// The system call filters for a sandbox bound so, each in a memory file for
// bubblewrap's --add-seccomp-fd, in the order they are to be loaded; none
// when they cannot be made.
std::vector<int> seccomp_fds(const Bounds& bounds);

// A memory cgroup of one sandbox's own (see build_cgroup_parent), removed
// with this value once the processes in it are gone.
class BuildCgroup {
 public:
  // One limited to `limit` bytes; none where the system lets us make none.
  // Cgroups of ours that a killed program left beside it go first.
  static std::optional<BuildCgroup> make(std::uint64_t limit);
  BuildCgroup(BuildCgroup&& other) noexcept;
  BuildCgroup& operator=(BuildCgroup&& other) noexcept;
  ~BuildCgroup();
  // Its cgroup.procs, open for writing: a process joins by writing "0".
  int procs() const { return procs_; }
  // Its folder, open.
  int folder() const { return folder_; }
  const std::filesystem::path& path() const { return path_; }
  // Whether the cgroup whose folder is open as `folder` met its limit (the
  // kernel refused a charge or killed for it).
  static bool limit_met(int folder);

 private:
  BuildCgroup() = default;
  void release();
  std::filesystem::path path_;
  int folder_ = -1;
  int procs_ = -1;
};

// Whether `path` is a cgroup that a killed program of ours, the process
// `maker` started at `maker_start`, made for a sandbox: named so, ours, in
// a cgroup file system.
bool is_left_cgroup(const std::filesystem::path& path, pid_t maker, unsigned long long maker_start);
// Removes such a cgroup, waiting a moment while its last processes end.
void remove_left_cgroup(const std::filesystem::path& path);

}  // namespace zelvador::process::sandbox_parts
