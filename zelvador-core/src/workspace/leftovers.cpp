// What a killed write leaves in a folder of a project: temporary files of
// its atomic writes, and files and folders of a creation that never ended.
// Everything here acts beneath the root without following a link.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "util.hpp"
#include "workspace/beneath.hpp"
#include "workspace/workspace.hpp"

namespace zelvador {

namespace fs = std::filesystem;

namespace {

using workspace::Fd;

// The folder `rel` beneath the root, opened for listing; "" is the root.
Fd open_listable(int root_fd, std::string_view rel) {
  if (rel.empty()) return Fd(::openat(root_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto fd = workspace::open_beneath(root_fd, rel, O_RDONLY | O_DIRECTORY);
  return fd ? std::move(*fd) : Fd();
}

using workspace::mount_of;
using workspace::made_by_us;
using workspace::same_mount;

// The folder holding `rel` beneath the root, and its name there, when
// neither lies across a mount from the root.
std::optional<std::pair<Fd, std::string>> parent_on_mount(int root_fd, std::string_view rel) {
  std::string name(workspace::name_of(rel));
  if (name.empty()) return std::nullopt;
  if (name.size() == rel.size())
    return std::pair{Fd(::openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)), std::move(name)};
  auto parent =
      workspace::open_beneath_on_mount(root_fd, rel.substr(0, rel.size() - name.size() - 1), O_PATH | O_DIRECTORY);
  if (!parent) return std::nullopt;
  return std::pair{std::move(*parent), std::move(name)};
}

// Whether `name` in `dir` is still the entry open as `fd`: not one put in
// its place since it was looked at.
bool still_there(int dir, const std::string& name, int fd) {
  struct stat there {}, held {};
  return ::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
         there.st_dev == held.st_dev && there.st_ino == held.st_ino;
}

// The file a write temporary stands for: "Main.luau" of
// ".Main.luau.zelvador-{uuid}.tmp" (perhaps cut, for a long name).
std::string_view temp_target(std::string_view temp) {
  constexpr std::size_t kTail = std::string_view(".zelvador-").size() + 36 + std::string_view(".tmp").size();
  return temp.substr(1, temp.size() - 1 - kTail);
}

std::string joined(std::string_view folder, std::string_view name) {
  return folder.empty() ? std::string(name) : fmt::format("{}/{}", folder, name);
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

std::optional<HeldFolder> HeldFolder::open(const fs::path& root) {
  if (!root.is_absolute()) return std::nullopt;
  for (const auto& part : root.relative_path()) {
    if (part == "." || part == "..") return std::nullopt;
  }
  const Fd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return std::nullopt;
  std::string rel = root.lexically_normal().relative_path().string();
  while (!rel.empty() && rel.back() == '/') rel.pop_back();
  if (rel.empty()) return std::nullopt;
  // Walked from "/" beneath it with no link: the path names this folder alone.
  auto fd = workspace::open_beneath(top.get(), rel, O_PATH | O_DIRECTORY);
  if (!fd) return std::nullopt;
  return HeldFolder(fd->release(), fs::path("/") / rel);
}

HeldFolder::HeldFolder(HeldFolder&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}

HeldFolder::~HeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> HeldFolder::read_small(std::string_view rel) const {
  auto fd = workspace::open_beneath_on_mount(fd_, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return std::nullopt;
  auto text = workspace::read_small_open(fd->get(), kSmallFileLimit);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::optional<std::string> HeldFolder::read_own_small(std::string_view rel) const {
  auto read = workspace::read_own_small_beneath(fd_, rel, kSmallFileLimit);
  if (!read || !read->ours) return std::nullopt;
  return std::move(read->text);
}

bool HeldFolder::holds_own_folder(std::string_view rel) const {
  const auto dir = workspace::open_beneath_on_mount(fd_, rel, O_PATH | O_DIRECTORY);
  return dir && made_by_us(dir->get());
}

bool HeldFolder::holds_only(const std::set<std::string, std::less<>>& files,
                            const std::set<std::string, std::less<>>& folders, std::size_t most) const {
  const auto mount = mount_of(fd_);
  // A temporary of a named file beside it; a name over 120 bytes is cut in
  // its temporary's name, which then stands for the named files it begins.
  const auto temp_of_named = [&](std::string_view folder, std::string_view name) {
    if (!util::is_atomic_write_temp(name)) return false;
    const std::string target = joined(folder, temp_target(name));
    if (files.contains(target)) return true;
    if (temp_target(name).size() < 116) return false;
    for (auto it = files.lower_bound(target); it != files.end() && it->starts_with(target); ++it) {
      if (it->find('/', target.size()) == std::string::npos) return true;
    }
    return false;
  };
  std::deque<std::string> queue{std::string()};
  std::size_t seen = 0;
  while (!queue.empty()) {
    const std::string rel = std::move(queue.front());
    queue.pop_front();
    const Fd dir = open_listable(fd_, rel);
    if (dir.get() < 0 || !same_mount(mount_of(dir.get()), mount)) return false;
    DIR* listing = ::fdopendir(::dup(dir.get()));
    if (!listing) return false;
    bool only = true;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      const std::string child = joined(rel, name);
      if (++seen > most || ::fstatat(dir.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        only = false;
      } else if (S_ISDIR(st.st_mode) && folders.contains(child)) {
        queue.push_back(child);
      } else if (!S_ISREG(st.st_mode) || (!files.contains(child) && !temp_of_named(rel, name))) {
        only = false;
      }
      if (!only) break;
    }
    ::closedir(listing);
    if (!only) return false;
  }
  return true;
}

bool HeldFolder::remove_file_if_text(std::string_view rel, std::string_view sha256_hex) const {
  const auto file = workspace::open_beneath_on_mount(fd_, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!file) return false;
  auto text = workspace::read_small_open(file->get(), kSmallFileLimit);
  if (!text || util::sha256_hex(*text) != sha256_hex) return false;
  const auto parent = parent_on_mount(fd_, rel);
  return parent && still_there(parent->first.get(), parent->second, file->get()) &&
         ::unlinkat(parent->first.get(), parent->second.c_str(), 0) == 0;
}

bool HeldFolder::remove_empty_folder(std::string_view rel) const {
  if (rel.empty()) return false;
  // A folder another file system is mounted on is that one's root, on its mount.
  const auto folder = workspace::open_beneath_on_mount(fd_, rel, O_PATH | O_DIRECTORY);
  if (!folder) return false;
  const auto parent = parent_on_mount(fd_, rel);
  // rmdir takes only an empty folder, and a link is no folder to it.
  return parent && still_there(parent->first.get(), parent->second, folder->get()) &&
         ::unlinkat(parent->first.get(), parent->second.c_str(), AT_REMOVEDIR) == 0;
}

std::size_t HeldFolder::remove_write_temps_in(std::string_view rel, std::chrono::system_clock::time_point before) const {
  const Fd dir = open_listable(fd_, rel);
  if (dir.get() < 0 || !same_mount(mount_of(dir.get()), mount_of(fd_))) return 0;
  std::size_t units = kWriteTempSweepUnits;
  return sweep_listed(dir, before, units, [](std::string_view) {});
}

bool HeldFolder::remove_if_empty() const {
  const Fd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (top.get() < 0) return false;
  const std::string parent_rel = path_.parent_path().relative_path().string();
  Fd parent(parent_rel.empty() ? ::dup(top.get()) : -1);
  if (!parent_rel.empty()) {
    auto opened = workspace::open_beneath(top.get(), parent_rel, O_PATH | O_DIRECTORY);
    if (!opened) return false;
    parent = std::move(*opened);
  }
  const std::string name = path_.filename().string();
  struct stat there {}, held {};
  // Only the folder held: not one put in its place since.
  if (parent.get() < 0 || ::fstatat(parent.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstat(fd_, &held) != 0 || there.st_dev != held.st_dev || there.st_ino != held.st_ino)
    return false;
  return ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

bool HeldFolder::knows_its_mount() const {
  const auto mount = mount_of(fd_);
  return mount && mount->has_id;
}

}  // namespace zelvador
