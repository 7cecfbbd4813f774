#include "folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "text.hpp"
#include "util.hpp"

namespace quorvane {

namespace fs = std::filesystem;
using zelvador::CoreError;
using zelvador::fail;

namespace {

// The project guard's protected folders; never offered as a place to open.
bool protected_folder(std::string_view name) { return name == ".git" || name == ".zelvador"; }

std::string folded(const std::string& name) {
  std::string out = name;
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return out;
}

// Where the folder open at `fd` (reached by `asked`) really is, as the
// kernel names it. The kernel follows a path's links within its own bound
// (40 of them); resolving them in userland instead walks every component of
// every path again, which a link into a folder nested thousands deep makes
// take a fifth of a second. Without /proc, userland it is.
std::optional<fs::path> real_path_of(int fd, const fs::path& asked) {
  char text[PATH_MAX];
  const std::string self = fmt::format("/proc/self/fd/{}", fd);
  const ssize_t n = ::readlink(self.c_str(), text, sizeof text);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof text && text[0] == '/')
    return fs::path(std::string(text, static_cast<std::size_t>(n)));
  std::error_code ec;
  fs::path real = fs::canonical(asked, ec);
  if (ec) return std::nullopt;
  return real;
}

// Where the folder `p` leads really is; none when it leads to no folder.
std::optional<fs::path> real_folder(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto real = real_path_of(fd, p);
  ::close(fd);
  return real;
}

zelvador::CoreError io_error(int err) { return CoreError::io(std::error_code(err, std::generic_category())); }

enum class EntryKind { Folder, File, Other };

// What `entry` of the folder open at `dir` is, through a link too: a stat
// follows the link in the kernel, bounded there. A device, a pipe or a
// socket is neither a folder nor a file to choose.
EntryKind kind_of(int dir, const dirent& entry) {
  if (entry.d_type == DT_DIR) return EntryKind::Folder;
  if (entry.d_type == DT_REG) return EntryKind::File;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return EntryKind::Other;
  struct stat st {};
  if (::fstatat(dir, entry.d_name, &st, 0) != 0) return EntryKind::Other;
  return S_ISDIR(st.st_mode) ? EntryKind::Folder : S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
}

// Whether the file `name` has one of `kinds` as its extension (the text
// after its last dot, ASCII lower-cased).
bool of_kind(const std::string& name, const std::vector<std::string>& kinds) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string extension = zelvador::util::ascii_lower(std::string_view(name).substr(dot + 1));
  return std::ranges::find(kinds, extension) != kinds.end();
}

void sort_by_name(std::vector<FolderEntry>& entries) {
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
    const auto fa = folded(a.name), fb = folded(b.name);
    return fa != fb ? fa < fb : a.name < b.name;
  });
}

}  // namespace

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') return fs::path(h);
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir == '/')
    return fs::path(pw->pw_dir);
  return std::nullopt;
}

zelvador::Result<FolderListing> list_folders(const fs::path& home, const std::optional<std::string>& path, bool hidden,
                                             const zelvador::runtime::CancellationToken* stop,
                                             const std::optional<std::vector<std::string>>& file_kinds) {
  const auto resolved_home = real_folder(home);
  if (!resolved_home) return fail(CoreError::not_found("your home folder"));
  const fs::path asked = path && !path->empty() ? fs::path(*path) : *resolved_home;
  if (!asked.is_absolute()) return fail(CoreError::invalid("choose an absolute folder"));
  const auto missing = [&] { return fail(CoreError::not_found(fmt::format("folder {}", asked.string()))); };
  const int listed = ::open(asked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) {
    // A folder the user may not read fails rather than looking empty.
    const int err = errno;
    if (err == EACCES && real_folder(asked)) return fail(io_error(err));
    return missing();
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed), ::closedir);
  if (!dir) {
    const int err = errno;
    ::close(listed);
    return fail(io_error(err));
  }
  // Resolved whole, links included: the listing shows where a folder really is.
  const auto folder = real_path_of(listed, asked);
  if (!folder) return missing();

  FolderListing out;
  out.path = folder->string();
  out.home = resolved_home->string();
  if (*folder != folder->root_path()) out.parent = folder->parent_path().string();
  std::size_t looked = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    // Each entry may be a link the kernel follows: closing the program stops
    // a folder of thousands of them.
    if (stop && stop->is_cancelled()) return fail(CoreError::cancelled());
    const std::string_view raw(entry->d_name);
    if (raw == "." || raw == "..") continue;
    // Every entry counts, folder or not: a folder of files or of links that
    // lead nowhere costs as much to look through.
    if (looked++ == kFolderListCap) {
      out.truncated = true;
      break;
    }
    if (!zelvador::valid_utf8(raw)) {
      if (out.not_utf8.size() < kNotUtf8Named) out.not_utf8.emplace_back(raw);
      continue;
    }
    const std::string name(raw);
    if (protected_folder(name) || (!hidden && name.starts_with('.'))) continue;
    const bool wanted_file = file_kinds && of_kind(name, *file_kinds);
    const EntryKind kind = kind_of(listed, *entry);
    if (kind == EntryKind::Folder) out.folders.push_back({name, (*folder / entry->d_name).string()});
    else if (kind == EntryKind::File && wanted_file) out.files.push_back({name, (*folder / entry->d_name).string()});
  }
  sort_by_name(out.folders);
  sort_by_name(out.files);
  return out;
}

}  // namespace quorvane
