// Registering projects and opening them from their folders. The folder's
// manifest says which project a folder is, but only a manifest Quorvane's
// user made, and never at the cost of a project already registered: where
// the manifest and the register disagree, nothing moves or goes until the
// user chooses.
#include "projects/registration.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "projects/creation.hpp"
#include "projects/projects.hpp"
#include "store/store.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::projects {

namespace fs = std::filesystem;

namespace detail {

namespace {
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

bool is_uuid_text(std::string_view s) {
  if (s.size() == 32) return std::all_of(s.begin(), s.end(), is_hex);
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  else if (s.size() == 45 && s.starts_with("urn:uuid:")) s = s.substr(9);
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

std::optional<CoreError> refuse_nul(std::string_view folder) {
  if (folder.find('\0') == std::string_view::npos) return std::nullopt;
  return CoreError::path_denied(util::escape_control(folder) + " (contains a NUL character)");
}

}  // namespace detail

using detail::is_uuid_text;

namespace {

CoreError invalid_id() { return CoreError::invalid("the project manifest has an invalid id"); }

// What the user is told where a folder registered to `name` holds the
// manifest of `manifest_id`.
std::string another_project_text(std::string_view folder, std::string_view manifest_id, std::string_view name) {
  return fmt::format("{} now holds the manifest of another project ({}); {}'s history is kept", folder, manifest_id,
                     name);
}

std::string registered_elsewhere_text(std::string_view folder, const Project& registered) {
  return fmt::format("{} holds the manifest of {}, registered at {}; nothing moves until you choose", folder,
                     registered.name, registered.root_path);
}

// The registered project's manifest, as its creation wrote it.
ProjectManifest manifest_of(const Project& project) {
  return {1, project.id, project.name, project.engine, project.target, project.created_at};
}

// The project registered at `root_path` (never one kept aside, which only
// names the folder it had).
const Project* registered_at(const std::vector<Project>& listed, std::string_view root_path) {
  const auto found = std::ranges::find_if(listed, [&](const Project& p) {
    return p.root_path == root_path && p.folder_state != FolderState::KeptAside;
  });
  return found == listed.end() ? nullptr : &*found;
}

const Project* registered_as(const std::vector<Project>& listed, std::string_view id) {
  const auto found = std::ranges::find(listed, id, &Project::id);
  return found == listed.end() ? nullptr : &*found;
}

// Whether the project's registered folder is still its own: the folder
// registered for it, whose manifest, of Quorvane's user, names it.
bool still_its_folder(const Project& project) {
  auto folder = project_folder(project);
  if (!folder) return false;
  auto manifest = read_own_manifest(*folder);
  return manifest && *manifest && (*manifest)->id == project.id;
}

OpenFolderOutcome opened(Project project) {
  OpenFolderOutcome outcome;
  outcome.status = OpenFolderOutcome::Status::Opened;
  outcome.project = std::move(project);
  return outcome;
}

OpenFolderOutcome conflict(OpenFolderOutcome::Reason reason, std::string root_path, Project project,
                           std::string message) {
  OpenFolderOutcome outcome;
  outcome.status = OpenFolderOutcome::Status::Conflict;
  outcome.reason = reason;
  outcome.root_path = std::move(root_path);
  outcome.project = std::move(project);
  outcome.message = std::move(message);
  return outcome;
}

CoreError made_by_another(const fs::path& root) {
  return CoreError::permission(
      fmt::format("{}'s .zelvador/project.json was made by another user: Quorvane does not open it as your project",
                  util::display_path(root)));
}

Result<std::optional<ProjectManifest>> parse_own(Result<std::optional<OwnedFile>> file, const fs::path& root) {
  if (!file) return fail(file.error());
  if (!*file) return std::optional<ProjectManifest>();
  if (!(*file)->ours) return fail(made_by_another(root));
  auto manifest = codec::read_json<ProjectManifest>((*file)->text);
  if (!manifest) return fail(CoreError::json(manifest.error()));
  return std::optional<ProjectManifest>(std::move(*manifest));
}

}  // namespace

Result<std::optional<ProjectManifest>> read_own_manifest(const fs::path& root) {
  return parse_own(read_own_project_file(root, kManifestRel), root);
}

Result<std::optional<ProjectManifest>> read_own_manifest(const HeldRoot& root) {
  return parse_own(read_own_project_file(root, kManifestRel), root.path());
}

Result<Project> Projects::register_project(const CheckedFolder& folder, const ProjectManifest& manifest,
                                           TakenFolder taken) {
  if (!is_uuid_text(manifest.id)) return fail(invalid_id());
  Project project{manifest.id,         manifest.name,          util::display_path(folder.path), manifest.engine,
                  manifest.target,     manifest.created_at,    util::now_rfc3339(),             true};
  project.folder = folder.root.identity();

  auto listed = list_projects(store_);
  if (!listed) return fail(listed.error());
  if (const Project* other = registered_at(*listed, project.root_path); other && other->id != project.id) {
    if (taken == TakenFolder::refuse)
      return fail(CoreError::conflict(another_project_text(project.root_path, project.id, other->name)));
    log_event(fmt::format("replaced project {} \"{}\" by {} at {}; its history is kept, without a folder", other->id,
                          other->name, project.id, project.root_path));
  }
  if (auto stored = upsert_project(store_, project, taken); !stored) return fail(stored.error());
  if (auto completed = complete_registration(project); !completed) return fail(completed.error());
  return project;
}

void Projects::read_unread_folders() {
  (void)projects::read_unread_folders(store_, [this](std::string_view text) { log_event(text); });
}

Result<void> Projects::complete_registration(const Project& project) {
  write_string_list_setting(store_, kSeenProjectRootsKey, project.root_path);
  auto forgotten = read_string_list_setting(store_, kForgottenProjectsKey);
  const auto kept = std::erase(forgotten, project.id);
  if (kept > 0) (void)store_.put_setting(kForgottenProjectsKey, string_list_json(forgotten));
  return hooks_.ensure_agent(project.id);
}

Result<Project> Projects::keep_registered(const CheckedFolder& folder, const Project& project,
                                          std::string_view found_id) {
  const ProjectManifest back = manifest_of(project);
  if (auto written = write_manifest(folder.root, back); !written) return fail(written.error());
  log_event(fmt::format("wrote the manifest of project {} \"{}\" back into {}, in place of project {}'s", project.id,
                        project.name, util::display_path(folder.path), found_id));
  return register_project(folder, back);
}

Result<Project> Projects::open(std::string_view project_id, std::optional<FolderChoice> choice) {
  auto project = get_project(store_, project_id);
  if (!project) return fail(project.error());
  // The folder registered, opened once: the manifest is read beneath it, and
  // what is registered again is that folder, at the path it was registered by.
  auto root = project_folder(*project);
  if (!root) return fail(root.error());
  auto manifest = read_own_manifest(*root);
  if (!manifest) return fail(manifest.error());
  if (!*manifest) return fail(CoreError::not_found(fmt::format("Quorvane manifest in {}", project->root_path)));
  auto path = root->checked_path();
  if (!path || util::display_path(*path) != project->root_path)
    return fail(CoreError::conflict(fmt::format(
        "{} changed while Quorvane was opening it: nothing was registered; open {} again", project->root_path,
        project->name)));
  const CheckedFolder folder{std::move(*root), std::move(*path)};
  const ProjectManifest& found = **manifest;
  if (found.id == project->id) return register_project(folder, found);
  if (!is_uuid_text(found.id)) return fail(invalid_id());
  if (!choice) return fail(CoreError::conflict(another_project_text(project->root_path, found.id, project->name)));
  if (*choice == FolderChoice::KeepRegistered) return keep_registered(folder, *project, found.id);
  return register_project(folder, found, TakenFolder::keep_aside);
}

Result<OpenFolderOutcome> Projects::open_folder(std::string_view folder, std::optional<FolderChoice> choice) {
  if (auto refused = detail::refuse_nul(folder)) return fail(std::move(*refused));
  const fs::path path(std::string(trim_white_space(folder)));
  auto checked = check_chosen_folder(path);
  if (!checked) {
    // Named as the user gave it.
    if (checked.error().kind() == ErrorKind::NotFound)
      return fail(CoreError::not_found(fmt::format("folder {}", folder)));
    return fail(checked.error());
  }
  auto manifest = read_own_manifest(checked->root);
  if (!manifest) return fail(manifest.error());
  if (*manifest) return open_manifest_folder(*checked, **manifest, choice);
  OpenFolderOutcome outcome;
  outcome.root_path = util::display_path(checked->path);
  outcome.suggested_name = util::path_utf8(checked->path.filename());
  // A Rojo project is the user's game already: it is linked as it is, with no
  // new-game questions, and only Quorvane's own folder and ignore file are added.
  // A folder name that cannot be a project's name is left to the setup form.
  const std::string name(trim_white_space(outcome.suggested_name));
  if (!name.empty() && char_count(name) <= detail::kProjectNameMaxChars &&
      holds_rojo_project(checked->root.fd_path())) {
    const fs::path at = checked->path;
    auto project = create_in(name, at, std::move(*checked), EngineKind::RobloxStudio, TargetPlatform::Pc, nullptr);
    if (!project) return fail(project.error());
    return opened(std::move(*project));
  }
  return outcome;
}

Result<OpenFolderOutcome> Projects::open_manifest_folder(const CheckedFolder& folder, const ProjectManifest& manifest,
                                                         std::optional<FolderChoice> choice) {
  if (!is_uuid_text(manifest.id)) return fail(invalid_id());
  auto listed = list_projects(store_);
  if (!listed) return fail(listed.error());
  const std::string shown = util::display_path(folder.path);
  const Project* here = registered_at(*listed, shown);
  if (here && here->id == manifest.id) here = nullptr;
  if (here && !choice)
    return conflict(OpenFolderOutcome::Reason::AnotherProject, shown, *here,
                    another_project_text(shown, manifest.id, here->name));
  // A copy of a project's folder opens as that project only by the user's
  // word, since its registered folder is then no longer listed.
  const Project* elsewhere = here ? nullptr : registered_as(*listed, manifest.id);
  if (elsewhere && elsewhere->root_path != shown && choice != FolderChoice::FollowManifest &&
      still_its_folder(*elsewhere))
    return conflict(OpenFolderOutcome::Reason::RegisteredElsewhere, shown, *elsewhere,
                    registered_elsewhere_text(shown, *elsewhere));
  auto project = !here                                    ? register_project(folder, manifest)
                 : *choice == FolderChoice::KeepRegistered ? keep_registered(folder, *here, manifest.id)
                                                           : register_project(folder, manifest, TakenFolder::keep_aside);
  if (!project) return fail(project.error());
  return opened(std::move(*project));
}

}  // namespace zelvador::projects
