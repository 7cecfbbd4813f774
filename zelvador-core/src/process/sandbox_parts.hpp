// The pieces a sandbox is made of, for the sandbox's own files: what it
// binds (sandbox_binds.cpp), the system calls it refuses (sandbox_filter.cpp)
// and its watch (sandbox_watch.cpp). Nothing outside process/ includes this.
#pragma once

#include <filesystem>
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
// Each readable path that exists, read-only.
void bind_readable(std::vector<std::string>& args, const std::vector<std::filesystem::path>& readable);

// The system call filter in a memory file for bubblewrap's --seccomp; -1
// when none can be made.
int seccomp_fd();

}  // namespace zelvador::process::sandbox_parts
