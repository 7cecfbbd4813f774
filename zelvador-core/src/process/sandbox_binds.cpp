// What a sandbox sees of the machine: the system read-only, no other
// program than the one it runs, and the paths it was given to read.
#include <sys/stat.h>

#include "process/sandbox_parts.hpp"

namespace zelvador::process::sandbox_parts {

namespace fs = std::filesystem;

namespace {

// The folders that hold programs; each is replaced by an empty one, so that
// a script finds no shell or other program to start.
constexpr const char* kProgramFolders[] = {"/usr/bin",       "/usr/sbin", "/usr/local/bin",
                                           "/usr/local/sbin", "/bin",      "/sbin"};
// The top-level links (or folders) of a merged /usr.
constexpr const char* kTopLevel[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

bool is_program_folder(const fs::path& p) {
  for (const char* f : kProgramFolders)
    if (p == f) return true;
  return false;
}

}  // namespace

void bind_top_level(std::vector<std::string>& args, bool skip_program_folders) {
  std::error_code ec;
  for (const char* top : kTopLevel) {
    const auto st = fs::symlink_status(top, ec);
    if (ec) continue;
    if (fs::is_symlink(st)) args.insert(args.end(), {"--symlink", fs::read_symlink(top, ec).string(), top});
    else if (fs::is_directory(st) && !(skip_program_folders && is_program_folder(top)))
      args.insert(args.end(), {"--ro-bind", top, top});
  }
}

std::vector<std::string> bind_system(std::vector<std::string>& args) {
  args.insert(args.end(), {"--ro-bind", "/usr", "/usr", "--ro-bind", "/etc", "/etc"});
  bind_top_level(args, true);
  std::vector<std::string> masked;
  std::error_code ec;
  for (const char* folder : kProgramFolders) {
    const auto st = fs::symlink_status(folder, ec);
    if (ec || fs::is_symlink(st) || !fs::is_directory(st)) continue;
    args.insert(args.end(), {"--tmpfs", folder});
    masked.emplace_back(folder);
  }
  return masked;
}

fs::path program_home(const fs::path& program) {
  return is_program_folder(program.parent_path()) ? program : program.parent_path();
}

void bind_program(std::vector<std::string>& args, const fs::path& home) {
  // The program itself: alone when it sits among the system's programs,
  // with its folder (its libraries, a bundled Python) otherwise.
  args.insert(args.end(), {"--ro-bind", home.string(), home.string()});
}

void bind_readable(std::vector<std::string>& args, const std::vector<fs::path>& readable) {
  std::error_code ec;
  for (const auto& path : readable) {
    if (!fs::exists(path, ec)) continue;
    args.insert(args.end(), {"--ro-bind", path.string(), path.string()});
  }
}

// Whether every folder above `path` lets anyone pass.
bool reachable_by_anyone(const fs::path& path) {
  fs::path at = path.parent_path();
  for (;;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (at == at.root_path() || at.empty()) return true;
    at = at.parent_path();
  }
}

}  // namespace zelvador::process::sandbox_parts
