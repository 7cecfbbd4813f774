// What a sandbox sees of the machine: the system read-only, no other
// program than the one it runs, of that program's installation only its own
// files, each by name, and the paths it was given to read.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "process/sandbox.hpp"
#include "process/sandbox_parts.hpp"

namespace zelvador::process {

namespace fs = std::filesystem;

namespace {

// The folders that hold programs; each is replaced by an empty one, so that
// a script finds no shell or other program to start.
constexpr const char* kProgramFolders[] = {"/usr/bin",       "/usr/sbin", "/usr/local/bin",
                                           "/usr/local/sbin", "/bin",      "/sbin"};
// The top-level links (or folders) of a merged /usr.
constexpr const char* kTopLevel[] = {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

// What a Blender release for Linux holds beside its program and its version
// folders, where Blender's own install rules for a portable build put them.
constexpr std::string_view kReleaseEntries[] = {
    "blender",     "blender-launcher", "blender-softwaregl", "blender-thumbnailer",  "blender-system-info.sh",
    "blender.1",   "blender.desktop",  "blender.svg",        "blender-symbolic.svg", "copyright.txt",
    "readme.html", "lib",              "license"};

constexpr std::string_view kOwnFolder = "Put Blender in a folder of its own, such as the one its download unpacks to.";

bool is_program_folder(const fs::path& p) {
  for (const char* f : kProgramFolders)
    if (p == f) return true;
  return false;
}

// A version folder's name, such as "3.4" or "4.5".
bool is_version_name(std::string_view name) {
  const auto digits = [](std::string_view s) {
    return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
  };
  const auto dot = name.find('.');
  return dot != std::string_view::npos && digits(name.substr(0, dot)) && digits(name.substr(dot + 1));
}

bool is_release_entry(std::string_view name, std::string_view program) {
  return name == program || is_version_name(name) ||
         std::ranges::find(kReleaseEntries, name) != std::end(kReleaseEntries);
}

// The path with its links resolved as far as it exists.
fs::path without_links(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : real;
}

// Whether `path` is `folder` or lies below it.
bool lies_within(const fs::path& path, const fs::path& folder) {
  const fs::path rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

std::string not_a_program(const fs::path& program) {
  return fmt::format("Blender ({}) is not a plain program file, so Quorvane cannot show it alone to an agent's "
                     "script. In Settings, choose the blender program itself.",
                     program.string());
}

// The entry itself, never what a link leads to: a plain file or folder.
bool plain_entry(const fs::path& path, bool folder_too = true) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || (folder_too && S_ISDIR(st.st_mode)));
}

// The entries of a release's folder, each checked to be the release's own
// plain file or folder, none of them holding a hidden folder.
std::expected<std::vector<fs::path>, std::string> release_entries(const fs::path& program,
                                                                  const std::vector<HiddenFolder>& hidden) {
  const fs::path folder = program.parent_path();
  for (const auto& h : hidden)
    if (without_links(h.path) == folder)
      return std::unexpected(fmt::format(
          "Blender sits in a folder with other files ({}), so an agent's script would see them. {}", h.name,
          kOwnFolder));
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec)
    return std::unexpected(fmt::format("Blender's folder ({}) cannot be read, so Quorvane cannot tell what an "
                                       "agent's script would see of it. {}",
                                       folder.string(), kOwnFolder));
  std::ranges::sort(entries);
  for (const auto& entry : entries)
    if (!is_release_entry(entry.filename().string(), program.filename().string()))
      return std::unexpected(fmt::format(
          "Blender sits in a folder with other files ({}), so an agent's script would see them. {}",
          folder.string(), kOwnFolder));
  for (const auto& entry : entries)
    if (!plain_entry(entry))
      return std::unexpected(fmt::format("Blender's folder holds a link or special file ({}), which could lead an "
                                         "agent's script to other files. {}",
                                         entry.string(), kOwnFolder));
  if (!plain_entry(program, false)) return std::unexpected(not_a_program(program));
  for (const auto& entry : entries)
    for (const auto& h : hidden)
      if (lies_within(without_links(h.path), entry))
        return std::unexpected(fmt::format("Blender's folder holds {} ({}), so an agent's script would see it. {}",
                                           h.name, entry.string(), kOwnFolder));
  return entries;
}

}  // namespace

bool reachable_by_anyone(const fs::path& path) {
  fs::path at = path.parent_path();
  for (;;) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH)) return false;
    if (at == at.root_path() || at.empty()) return true;
    at = at.parent_path();
  }
}

std::expected<std::vector<fs::path>, std::string> program_binds(const fs::path& given, const Sandbox& sandbox) {
  if (!given.is_absolute()) return std::unexpected("No sandbox can be made for a program without a full path.");
  const fs::path program = without_links(given);
  std::expected<std::vector<fs::path>, std::string> binds;
  // The distribution's Blender finds its data under /usr, which every
  // sandbox reads anyway.
  if (is_program_folder(program.parent_path())) {
    if (!plain_entry(program, false)) return std::unexpected(not_a_program(program));
    binds = std::vector<fs::path>{program};
  } else {
    binds = release_entries(program, sandbox.hidden);
  }
  if (!binds || ::geteuid() != 0) return binds;
  // Run by root, the script runs as a user of its own, never as root: that
  // user must reach what it runs and reads (bubblewrap resolves each path as
  // that user).
  if (!reachable_by_anyone(program))
    return std::unexpected(fmt::format("Quorvane runs as root and Blender sits in a folder other users cannot reach "
                                       "({}), so an agent's script could only run with root's rights. Put Blender "
                                       "in a folder every user can read, such as one in /opt, or run Quorvane as "
                                       "your own user.",
                                       program.parent_path().string()));
  for (const auto& path : sandbox.readable)
    if (!reachable_by_anyone(path))
      return std::unexpected(fmt::format("Quorvane runs as root and {} lies in a folder other users cannot reach, so "
                                         "an agent's script could only run with root's rights. Move it where every "
                                         "user can read it, or run Quorvane as your own user.",
                                         path.string()));
  return binds;
}

namespace sandbox_parts {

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

void bind_program(std::vector<std::string>& args, const std::vector<fs::path>& binds) {
  for (const auto& path : binds) args.insert(args.end(), {"--ro-bind", path.string(), path.string()});
}

void bind_readable(std::vector<std::string>& args, const std::vector<fs::path>& readable) {
  std::error_code ec;
  for (const auto& path : readable) {
    if (!fs::exists(path, ec)) continue;
    args.insert(args.end(), {"--ro-bind", path.string(), path.string()});
  }
}

}  // namespace sandbox_parts

}  // namespace zelvador::process
