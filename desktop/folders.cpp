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

constexpr std::string_view kOutside = "This folder cannot be shown: it is outside your home folder.";

// The project guard's protected folders; never offered as a place to open.
bool protected_folder(std::string_view name) { return name == ".git" || name == ".zelvador"; }

bool inside(const fs::path& folder, const fs::path& bound) {
  auto f = folder.begin();
  for (auto b = bound.begin(); b != bound.end(); ++b, ++f) {
    if (f == folder.end() || *f != *b) return false;
  }
  return true;
}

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
  const fs::path bound = fs::canonical(home, ec);
  if (ec) return fail(CoreError::not_found("your home folder"));
  const fs::path asked = path && !path->empty() ? fs::path(*path) : bound;
  if (!asked.is_absolute()) return fail(CoreError::invalid("choose an absolute folder"));
  // Resolved whole, links included, before the bound is checked: a link
  // inside the home folder that leads out of it lists nothing.
  const fs::path folder = fs::canonical(asked, ec);
  if (ec || !fs::is_directory(folder, ec)) return fail(CoreError::not_found(fmt::format("folder {}", asked.string())));
  if (!inside(folder, bound)) return fail(CoreError::invalid(std::string(kOutside)));

  FolderListing out;
  out.path = folder.string();
  out.home = bound.string();
  if (folder != bound) out.parent = folder.parent_path().string();
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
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
      if (e || !fs::is_directory(target, e) || !inside(target, bound)) continue;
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
