#include "folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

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

}  // namespace

std::optional<fs::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') return fs::path(h);
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir == '/')
    return fs::path(pw->pw_dir);
  return std::nullopt;
}

zelvador::Result<FolderListing> list_folders(const fs::path& home, const std::optional<std::string>& path, bool hidden) {
  std::error_code ec;
  const fs::path resolved_home = fs::canonical(home, ec);
  if (ec) return fail(CoreError::not_found("your home folder"));
  const fs::path asked = path && !path->empty() ? fs::path(*path) : resolved_home;
  if (!asked.is_absolute()) return fail(CoreError::invalid("choose an absolute folder"));
  // Resolved whole, links included: the listing shows where a folder really is.
  const fs::path folder = fs::canonical(asked, ec);
  if (ec || !fs::is_directory(folder, ec)) return fail(CoreError::not_found(fmt::format("folder {}", asked.string())));

  FolderListing out;
  out.path = folder.string();
  out.home = resolved_home.string();
  if (folder != folder.root_path()) out.parent = folder.parent_path().string();
  // A folder the user may not read fails rather than looking empty.
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(CoreError::io(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = zelvador::util::path_utf8(it->path().filename());
    if (protected_folder(name) || (!hidden && name.starts_with('.'))) continue;
    std::error_code e;
    const auto st = it->symlink_status(e);
    if (e) continue;
    if (fs::is_symlink(st)) {
      const fs::path target = fs::canonical(it->path(), e);
      if (e || !fs::is_directory(target, e)) continue;
    } else if (!fs::is_directory(st)) {
      continue;
    }
    if (out.folders.size() == kFolderListCap) {
      out.truncated = true;
      break;
    }
    out.folders.push_back({name, (folder / it->path().filename()).string()});
  }
  std::sort(out.folders.begin(), out.folders.end(), [](const FolderEntry& a, const FolderEntry& b) {
    const auto fa = folded(a.name), fb = folded(b.name);
    return fa != fb ? fa < fb : a.name < b.name;
  });
  return out;
}

}  // namespace quorvane
