// A project's folder known by what it is and what it holds: the folder the
// user chose, held open and checked to be theirs, is what a registration
// records (the path the user chose, its identity and, where the file system
// gives one, its generation), and each later use opens the registered path
// once, without following a link, and acts only when that is still the same
// folder, the user's own, and its manifest names the project. Anything else
// at the path is not the project's: nothing is read or written there, and
// the user decides.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>

#include <fmt/format.h>

#include "projects/projects.hpp"
#include "projects/registration.hpp"
#include "util.hpp"

namespace zelvador::projects {

namespace fs = std::filesystem;

namespace detail {

namespace {

constexpr int kMaxLinks = 40;

// A link whose word Quorvane's user may take: their own or the system's.
bool trusted_link(const struct stat& st) {
  return S_ISLNK(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0);
}

std::optional<std::string> handle_text(int dirfd, const char* path, int flags) {
  // A file handle ends in an array of its own length: room for the longest.
  alignas(file_handle) unsigned char room[sizeof(file_handle) + MAX_HANDLE_SZ];
  auto* handle = reinterpret_cast<file_handle*>(room);
  handle->handle_bytes = MAX_HANDLE_SZ;
  int mount_id = 0;
  if (::name_to_handle_at(dirfd, path, handle, &mount_id, flags) != 0) return std::nullopt;
  // An overlay's handle names what lies in the layers beneath, which may
  // change while the folder stays the same one: it tells nothing here.
  if (handle->handle_type == 0xf8 || handle->handle_type == 0xfb) return std::nullopt;
  const std::string_view bytes(reinterpret_cast<const char*>(handle->f_handle), handle->handle_bytes);
  return fmt::format("{}:{}", handle->handle_type, util::hex(bytes));
}

}  // namespace

fs::path chosen_path(const fs::path& given) {
  std::error_code ec;
  const fs::path whole = given.is_absolute() ? given : fs::absolute(given, ec);
  std::deque<fs::path> rest;
  for (const auto& part : whole.relative_path()) rest.push_back(part);
  fs::path done = whole.root_path();  // never holds a link: ".." is its parent
  int links = 0;
  while (!rest.empty()) {
    fs::path part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      done = done.parent_path();
      continue;
    }
    fs::path next = done / part;
    struct stat st {};
    const bool there = ::lstat(next.c_str(), &st) == 0;
    if (there && !S_ISLNK(st.st_mode)) {
      done = std::move(next);
      continue;
    }
    char target[PATH_MAX];
    ssize_t n = -1;
    if (there && trusted_link(st) && ++links <= kMaxLinks) n = ::readlink(next.c_str(), target, sizeof target);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof target) {
      const fs::path named(std::string(target, static_cast<std::size_t>(n)));
      if (named.is_absolute()) done = named.root_path();
      const auto parts = named.relative_path();
      rest.insert(rest.begin(), parts.begin(), parts.end());
      continue;
    }
    // Nothing there, or a link not to be taken at its word: the rest
    // stands as the user gave it.
    for (auto& r : rest)
      if (!r.empty()) next /= r;
    return next.lexically_normal();
  }
  return done;
}

std::optional<fs::path> reopened_as(const HeldRoot& held, const fs::path& given) {
  fs::path chosen = chosen_path(given);
  // While the folder is held its inode cannot go to another: the same
  // identity at that path is this very folder.
  const auto again = HeldRoot::identity_at(chosen);
  if (!again || *again != held.identity()) return std::nullopt;
  return chosen;
}

std::optional<std::string> generation_of(const HeldRoot& held) { return handle_text(held.fd(), "", AT_EMPTY_PATH); }

std::optional<std::string> generation_at(const fs::path& path) { return handle_text(AT_FDCWD, path.c_str(), 0); }

}  // namespace detail

namespace {

std::string not_its_folder(const Project& project, std::string_view found) {
  return fmt::format(
      "{} is no longer the folder of {}: {}, so Quorvane reads and writes nothing there; choosing the folder again, "
      "which checks its manifest and owner, makes it {}'s again",
      project.root_path, project.name, found, project.name);
}

CoreError another_folder(const Project& project) {
  return CoreError::permission(not_its_folder(project, "another folder stands at its path"));
}

}  // namespace

Result<CheckedFolder> check_chosen_folder(const fs::path& folder) {
  const std::string shown = util::path_utf8(folder);
  auto held = HeldRoot::open(folder, true);
  if (!held) {
    if (held.error() == ENOENT || held.error() == ENOTDIR) return fail(CoreError::not_found("folder " + shown));
    return fail(CoreError::io(IoError::from_errno(held.error())));
  }
  if (!held->ours())
    return fail(CoreError::permission(fmt::format("{} belongs to another user: choose a folder of your own", shown)));
  // What is registered is the path the user chose, and only while it still
  // opens to the folder held: a folder swapped at that path since it was
  // opened is not registered, nor any name the kernel gives the one held.
  auto path = detail::reopened_as(*held, folder);
  if (!path)
    return fail(CoreError::conflict(fmt::format(
        "{} changed while Quorvane was opening it: nothing was registered; choose the folder again", shown)));
  return CheckedFolder{std::move(*held), std::move(*path)};
}

Result<detail::RegisteredFolder> detail::registered_folder(const Project& project) {
  if (project.folder_state == FolderState::KeptAside)
    return fail(CoreError::not_found(
        fmt::format("project folder of {}: it is kept without a folder since {} became another project's; choose "
                    "its folder to open it again",
                    project.name, project.root_path)));
  auto held = HeldRoot::open(fs::path(project.root_path));
  if (!held) {
    switch (held.error()) {
      case ENOENT:
        return fail(CoreError::not_found(fmt::format("project folder {} (moved or deleted?)", project.root_path)));
      case ELOOP: return fail(CoreError::permission(not_its_folder(project, "a link stands at its path")));
      case ENOTDIR:
        return fail(CoreError::permission(not_its_folder(project, "something that is not a folder stands at its path")));
      default: return fail(CoreError::io(IoError::from_errno(held.error())));
    }
  }
  if (!held->ours())
    return fail(CoreError::permission(not_its_folder(project, "a folder of another user stands at its path")));
  if (!project.folder)
    return fail(CoreError::permission(not_its_folder(project, "Quorvane keeps no record of which folder it was")));
  if (held->identity() != *project.folder) return fail(another_folder(project));
  // A folder made at the path after the project's went may get its inode
  // again: its generation tells it apart, where the file system keeps one.
  if (project.folder_generation)
    if (const auto now = generation_of(*held); now && *now != *project.folder_generation)
      return fail(another_folder(project));
  // And a folder is the project's only while it holds the project's manifest.
  auto manifest = read_own_manifest(*held);
  if (!manifest) return fail(manifest.error());
  if (!*manifest) return fail(another_folder(project));
  return RegisteredFolder{std::move(*held), std::move(**manifest)};
}

Result<HeldRoot> project_folder(const Project& project) {
  auto folder = detail::registered_folder(project);
  if (!folder) return fail(folder.error());
  if (folder->manifest.id != project.id) return fail(another_folder(project));
  return std::move(folder->root);
}

}  // namespace zelvador::projects
