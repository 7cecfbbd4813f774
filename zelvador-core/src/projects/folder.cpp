// A project's folder known by what it is: the folder the user chose, held
// open and checked to be theirs, is what a registration records (its path
// and identity), and each later use opens the registered path once, without
// following a link, and acts only when that is still the same folder and the
// user's own. Anything else at the path is not the project's: nothing is
// read or written there, and the user decides.
#include <cerrno>

#include <fmt/format.h>

#include "projects/projects.hpp"
#include "util.hpp"

namespace zelvador::projects {

namespace fs = std::filesystem;

namespace {

std::string not_its_folder(const Project& project, std::string_view found) {
  return fmt::format(
      "{} is no longer the folder of {}: {}, so Quorvane reads and writes nothing there; choosing the folder again, "
      "which checks its manifest and owner, makes it {}'s again",
      project.root_path, project.name, found, project.name);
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
  // What is registered is the folder held, by the path that names it: a
  // folder swapped at that path since it was opened is not registered.
  auto path = held->checked_path();
  if (!path)
    return fail(CoreError::conflict(fmt::format(
        "{} changed while Quorvane was opening it: nothing was registered; choose the folder again", shown)));
  return CheckedFolder{std::move(*held), std::move(*path)};
}

Result<HeldRoot> project_folder(const Project& project) {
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
  if (held->identity() != *project.folder)
    return fail(CoreError::permission(not_its_folder(project, "another folder stands at its path")));
  return std::move(*held);
}

}  // namespace zelvador::projects
