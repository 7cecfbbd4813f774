// What a killed write leaves in a folder of a project: temporary files of
// its atomic writes, and files and folders of a creation that never ended.
// Everything here acts beneath the root without following a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

#include "util.hpp"
#include "workspace/beneath.hpp"
#include "workspace/workspace.hpp"

namespace zelvador {

namespace fs = std::filesystem;

namespace {

using workspace::Fd;

Fd open_root_folder(const fs::path& root) {
  return Fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The folder `rel` beneath the root, opened for listing; "" is the root.
Fd open_listable(int root_fd, std::string_view rel) {
  if (rel.empty()) return Fd(::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto fd = workspace::open_beneath(root_fd, rel, O_RDONLY | O_DIRECTORY);
  return fd ? std::move(*fd) : Fd();
}

bool changed_before(const struct stat& st, std::chrono::system_clock::time_point before) {
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_ctim.tv_sec) +
                                                                      std::chrono::nanoseconds(st.st_ctim.tv_nsec)));
  return changed < before;
}

// Lists the open folder `dir`: removes its write temporaries, hands each
// subfolder's name to `folder` (when given), and charges every entry to
// `units` until they run out. Returns how many files went.
template <class OnFolder>
std::size_t sweep_listed(const Fd& dir, std::chrono::system_clock::time_point before, std::size_t& units,
                         const OnFolder& folder) {
  DIR* listing = ::fdopendir(::dup(dir.get()));
  if (!listing) return 0;
  std::vector<std::string> temps;
  while (units > 0) {
    const dirent* entry = ::readdir(listing);
    if (!entry) break;
    --units;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (util::is_atomic_write_temp(name)) {
      struct stat st {};
      // A link or a folder of that name is none of ours; nor is a file
      // written since this start began.
      if (::fstatat(dir.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
          changed_before(st, before))
        temps.emplace_back(name);
      continue;
    }
    if (entry->d_type == DT_DIR) {
      folder(name);
    } else if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) folder(name);
    }
  }
  ::closedir(listing);
  std::size_t removed = 0;
  for (const auto& t : temps) removed += ::unlinkat(dir.get(), t.c_str(), 0) == 0 ? 1 : 0;
  return removed;
}

}  // namespace

bool remove_project_file_if_text(const fs::path& root, std::string_view rel, std::string_view sha256_hex) {
  const Fd root_fd = open_root_folder(root);
  if (root_fd.get() < 0) return false;
  auto text = workspace::read_small_beneath(root_fd.get(), rel, kSmallFileLimit);
  if (!text || util::sha256_hex(*text) != sha256_hex) return false;
  auto parent = workspace::open_parent_beneath(root_fd.get(), rel, false);
  if (!parent) return false;
  const auto slash = rel.rfind('/');
  const std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  return ::unlinkat(parent->get(), name.c_str(), 0) == 0;
}

bool remove_empty_project_folder(const fs::path& root, std::string_view rel) {
  const Fd root_fd = open_root_folder(root);
  if (root_fd.get() < 0 || rel.empty()) return false;
  auto parent = workspace::open_parent_beneath(root_fd.get(), rel, false);
  if (!parent) return false;
  const auto slash = rel.rfind('/');
  const std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  // rmdir takes only an empty folder, and a link is no folder to it.
  return ::unlinkat(parent->get(), name.c_str(), AT_REMOVEDIR) == 0;
}

std::size_t remove_write_temps_in(const fs::path& root, std::string_view rel,
                                  std::chrono::system_clock::time_point before) {
  const Fd root_fd = open_root_folder(root);
  if (root_fd.get() < 0) return 0;
  const Fd dir = open_listable(root_fd.get(), rel);
  if (dir.get() < 0) return 0;
  std::size_t units = kWriteTempSweepUnits;
  return sweep_listed(dir, before, units, [](std::string_view) {});
}

std::size_t remove_write_temps_below(const fs::path& root, std::chrono::system_clock::time_point before,
                                     std::size_t units) {
  constexpr std::size_t kFolderUnits = 8;
  const Fd root_fd = open_root_folder(root);
  struct stat root_st {};
  if (root_fd.get() < 0 || ::fstat(root_fd.get(), &root_st) != 0) return 0;
  // Breadth first, so that the shallow folders every project has come
  // before whatever depth a project holds.
  std::deque<std::string> folders{std::string()};
  std::size_t removed = 0;
  while (!folders.empty() && units >= kFolderUnits) {
    const std::string rel = std::move(folders.front());
    folders.pop_front();
    units -= kFolderUnits;
    const Fd dir = open_listable(root_fd.get(), rel);
    struct stat st {};
    // Another file system mounted inside is not the project's own.
    if (dir.get() < 0 || ::fstat(dir.get(), &st) != 0 || st.st_dev != root_st.st_dev) continue;
    removed += sweep_listed(dir, before, units, [&](std::string_view name) {
      // Git's own folder never holds a write of ours.
      if (name != ".git") folders.push_back(rel.empty() ? std::string(name) : rel + "/" + std::string(name));
    });
  }
  return removed;
}

}  // namespace zelvador
