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

std::string another_project_text(std::string_view folder, std::string_view other, std::string_view name) {
  // Two projects of one name are told apart by the sentence itself.
  if (other == name)
    return fmt::format("{} now holds the manifest of another project also named {}; {}'s history is kept", folder,
                       other, name);
  return fmt::format("{} now holds the manifest of another project, {}; {}'s history is kept", folder, other, name);
}

std::optional<CoreError> refuse_nul(std::string_view folder) {
  if (folder.find('\0') == std::string_view::npos) return std::nullopt;
  return CoreError::path_denied(util::escape_control(folder) + " (contains a NUL character)");
}

}  // namespace detail

using detail::another_project_text;
using detail::is_uuid_text;

namespace {

CoreError invalid_id() { return CoreError::invalid("the project manifest has an invalid id"); }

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

// The name of the project a manifest names: the register's for a project
// Quorvane knows, else the manifest's own.
std::string name_of(const std::vector<Project>& listed, const ProjectManifest& manifest) {
  const Project* known = registered_as(listed, manifest.id);
  return known ? known->name : manifest.name;
}

bool name_taken(const std::vector<Project>& listed, std::string_view name) {
  return std::ranges::any_of(listed, [&](const Project& p) { return util::ascii_iequal(p.name, name); });
}

// The name a folder takes as a project of its own: its own name, else the
// project's its manifest named; where a project has that name already, the
// first "{name} {n}" none has, so that two copies are told apart.
std::string own_name(const fs::path& folder, std::string_view fallback, const std::vector<Project>& listed) {
  const std::string whole = util::path_utf8(folder.filename());
  const std::string_view cut = trim_white_space(first_chars(trim_white_space(whole), detail::kProjectNameMaxChars));
  const std::string name(cut.empty() ? fallback : cut);
  if (!name_taken(listed, name)) return name;
  for (std::size_t n = 2;; ++n) {
    const std::string suffix = " " + std::to_string(n);
    const std::size_t room = detail::kProjectNameMaxChars - suffix.size();
    const std::string numbered = std::string(trim_white_space(first_chars(name, room))) + suffix;
    if (!name_taken(listed, numbered)) return numbered;
  }
}

// Whether the project's registered folder is still its own: the folder
// registered for it, whose manifest, of Quorvane's user, names it.
bool still_its_folder(const Project& project) { return project_folder(project).has_value(); }

// The project `id` where it is registered at another folder than `shown`
// that is still its own, which a move would take it from.
const Project* registered_away(const std::vector<Project>& listed, std::string_view shown, std::string_view id) {
  const Project* found = registered_as(listed, id);
  return found && found->root_path != shown && still_its_folder(*found) ? found : nullptr;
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

// The folder at `shown`, registered to `here`, holds the manifest of
// another project, named `other` (registered at a folder still its own as
// `elsewhere`, if so): it stays `here`'s, becomes the other's, or becomes a
// project of its own; either of the last two keeps `here` without a folder.
OpenFolderOutcome another_project(const std::string& shown, const fs::path& folder, const Project& here,
                                  const ProjectManifest& manifest, std::string other, const Project* elsewhere,
                                  const std::vector<Project>& listed) {
  OpenFolderOutcome outcome = conflict(OpenFolderOutcome::Reason::AnotherProject, shown, here,
                                       another_project_text(shown, other, here.name));
  outcome.manifest_id = manifest.id;
  outcome.manifest_name = std::move(other);
  outcome.registered_here = here;
  if (elsewhere) outcome.manifest_project = *elsewhere;
  outcome.choices = {FolderChoice::KeepRegistered, FolderChoice::FollowManifest, FolderChoice::NewProject};
  outcome.suggested_name = own_name(folder, here.name, listed);
  return outcome;
}

// The folder at `shown` holds the manifest of `elsewhere`, whose own folder
// is still its: it moves here, or stays where it is, or the folder becomes
// a project of its own; a folder registered to another project (`here`)
// may also stay that project's.
OpenFolderOutcome registered_elsewhere(const std::string& shown, const fs::path& folder, const Project& elsewhere,
                                       const Project* here, const std::vector<Project>& listed) {
  OpenFolderOutcome outcome = conflict(OpenFolderOutcome::Reason::RegisteredElsewhere, shown, elsewhere,
                                       registered_elsewhere_text(shown, elsewhere));
  outcome.manifest_id = elsewhere.id;
  outcome.manifest_name = elsewhere.name;
  if (here) {
    outcome.registered_here = *here;
    outcome.choices = {FolderChoice::KeepRegistered, FolderChoice::FollowManifest, FolderChoice::NewProject};
  } else {
    outcome.choices = {FolderChoice::FollowManifest, FolderChoice::NewProject};
  }
  outcome.suggested_name = own_name(folder, here ? here->name : elsewhere.name, listed);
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
  project.folder_generation = detail::generation_of(folder.root);

  auto listed = list_projects(store_);
  if (!listed) return fail(listed.error());
  const Project* other = registered_at(*listed, project.root_path);
  if (other && other->id != project.id && taken == TakenFolder::refuse)
    return fail(CoreError::conflict(another_project_text(project.root_path, name_of(*listed, manifest), other->name)));
  std::optional<std::string> kept_aside;
  if (auto stored = upsert_project(store_, project, taken, &kept_aside); !stored) return fail(stored.error());
  // Said once the move has committed, never of a move that did not happen.
  if (kept_aside) {
    const Project* kept = registered_as(*listed, *kept_aside);
    log_event(fmt::format("replaced project {} \"{}\" by {} \"{}\" at {}; its history is kept, without a folder",
                          *kept_aside, kept ? kept->name : std::string(), project.id, project.name,
                          project.root_path));
  }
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
                                          std::string_view found_id, std::string_view found_name) {
  const ProjectManifest back = manifest_of(project);
  if (auto written = write_manifest(folder.root, back); !written) return fail(written.error());
  log_event(fmt::format("wrote the manifest of project {} \"{}\" back into {}, in place of the manifest of project {} "
                        "\"{}\"",
                        project.id, project.name, util::display_path(folder.path), found_id, found_name));
  return register_project(folder, back);
}

Result<Project> Projects::make_own(const CheckedFolder& folder, const ProjectManifest& found,
                                   std::string_view found_name, const Project* here,
                                   const std::vector<Project>& listed) {
  const std::string name = own_name(folder.path, here ? here->name : found.name, listed);
  const ProjectManifest own{1, util::new_uuid(), name, found.engine, found.target, util::now_rfc3339()};
  // Recorded before the manifest is written: a kill before the row leaves
  // what the next start puts back.
  CreationRecord record{util::path_utf8(folder.path), own, false, {}, {}, found};
  if (auto recorded = write_creation_record(data_dir_, record); !recorded) return fail(recorded.error());
  const auto done = [&] { remove_creation_record(data_dir_, own.id); };
  if (auto written = write_manifest(folder.root, own); !written) {
    done();
    return fail(written.error());
  }
  // The project registered at the folder keeps all it holds, without a folder.
  auto project = register_project(folder, own, here ? TakenFolder::keep_aside : TakenFolder::refuse);
  if (!project) {
    // No row made: the folder keeps the manifest it had.
    if (auto row = get_project(store_, own.id); !row && row.error().kind() == ErrorKind::NotFound)
      (void)write_manifest(folder.root, found);
    done();
    return project;
  }
  done();
  log_event(fmt::format("made {} a project of its own, {} \"{}\", in place of the manifest of project {} \"{}\"",
                        project->root_path, own.id, own.name, found.id, found_name));
  return project;
}

Result<OpenFolderOutcome> Projects::answer_conflict(const CheckedFolder& folder, const ProjectManifest& manifest,
                                                    const std::vector<Project>& listed, const Project* here,
                                                    const Project* elsewhere,
                                                    const std::optional<FolderAnswer>& answer) {
  const std::string shown = util::display_path(folder.path);
  // A choice that writes the manifest says so where git tracks it.
  const auto tracked = [&](OpenFolderOutcome outcome) {
    outcome.manifest_tracked = hooks_.tracked ? hooks_.tracked(folder.root, kManifestRel) : true;
    return outcome;
  };
  const auto asked = [&] {
    return tracked(here ? another_project(shown, folder.path, *here, manifest, name_of(listed, manifest), elsewhere,
                                          listed)
                        : registered_elsewhere(shown, folder.path, *elsewhere, nullptr, listed));
  };
  // The choice was made on what the user was shown: a manifest that names
  // another project by now is asked about again.
  if (!answer || answer->expected_id != manifest.id) return asked();
  const auto outcome = [](Result<Project> project) -> Result<OpenFolderOutcome> {
    if (!project) return fail(project.error());
    return opened(std::move(*project));
  };
  switch (answer->choice) {
    case FolderChoice::KeepRegistered:
      if (!here) return asked();
      return outcome(keep_registered(folder, *here, manifest.id, name_of(listed, manifest)));
    case FolderChoice::NewProject: return outcome(make_own(folder, manifest, name_of(listed, manifest), here, listed));
    case FolderChoice::FollowManifest:
      break;
  }
  // A project whose own folder is still its moves only when the user was
  // asked that very move.
  if (elsewhere && answer->answers != OpenFolderOutcome::Reason::RegisteredElsewhere)
    return tracked(registered_elsewhere(shown, folder.path, *elsewhere, here, listed));
  return outcome(register_project(folder, manifest, here ? TakenFolder::keep_aside : TakenFolder::refuse));
}

Result<OpenFolderOutcome> Projects::open_registered(std::string_view project_id, std::optional<FolderAnswer> answer) {
  auto project = get_project(store_, project_id);
  if (!project) return fail(project.error());
  // The folder registered, opened once by the path it was registered by: the
  // manifest is read beneath it, and what is registered again is that folder
  // at that path.
  auto held = detail::registered_folder(*project);
  if (!held) return fail(held.error());
  const CheckedFolder folder{std::move(held->root), fs::path(project->root_path)};
  const ProjectManifest& found = held->manifest;
  if (found.id == project->id) {
    auto registered = register_project(folder, found);
    if (!registered) return fail(registered.error());
    return opened(std::move(*registered));
  }
  if (!is_uuid_text(found.id)) return fail(invalid_id());
  auto listed = list_projects(store_);
  if (!listed) return fail(listed.error());
  return answer_conflict(folder, found, *listed, &*project, registered_away(*listed, project->root_path, found.id),
                         answer);
}

Result<Project> Projects::open(std::string_view project_id, std::optional<FolderAnswer> answer) {
  auto outcome = open_registered(project_id, std::move(answer));
  if (!outcome) return fail(outcome.error());
  if (outcome->status == OpenFolderOutcome::Status::Conflict) return fail(CoreError::conflict(outcome->message));
  return std::move(outcome->project);
}

Result<OpenFolderOutcome> Projects::open_folder(std::string_view folder, std::optional<FolderAnswer> answer) {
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
  if (*manifest) return open_manifest_folder(*checked, **manifest, answer);
  OpenFolderOutcome outcome;
  outcome.root_path = util::display_path(checked->path);
  outcome.suggested_name = util::path_utf8(checked->path.filename());
  // A Rojo project is the user's game already: it is linked as it is, with no
  // new-game questions, and only Quorvane's own folder and ignore file are added.
  // A folder name that cannot be a project's name is left to the setup form.
  const std::string name(trim_white_space(outcome.suggested_name));
  if (!name.empty() && char_count(name) <= detail::kProjectNameMaxChars &&
      holds_rojo_project(checked->root)) {
    const fs::path at = checked->path;
    auto project = create_in(name, at, std::move(*checked), EngineKind::RobloxStudio, TargetPlatform::Pc, nullptr);
    if (!project) return fail(project.error());
    return opened(std::move(*project));
  }
  return outcome;
}

Result<OpenFolderOutcome> Projects::open_manifest_folder(const CheckedFolder& folder, const ProjectManifest& manifest,
                                                         const std::optional<FolderAnswer>& answer) {
  if (!is_uuid_text(manifest.id)) return fail(invalid_id());
  auto listed = list_projects(store_);
  if (!listed) return fail(listed.error());
  const std::string shown = util::display_path(folder.path);
  const Project* here = registered_at(*listed, shown);
  if (here && here->id == manifest.id) here = nullptr;
  // A copy of a project's folder opens as that project only by the user's
  // word, since its registered folder is then no longer listed.
  const Project* elsewhere = registered_away(*listed, shown, manifest.id);
  if (here || elsewhere) return answer_conflict(folder, manifest, *listed, here, elsewhere, answer);
  // Nothing to choose any more; but a choice made on another manifest
  // opens nothing the user was not shown.
  if (answer && answer->expected_id != manifest.id)
    return fail(CoreError::conflict(fmt::format(
        "{}'s manifest changed before your choice arrived: it now names {}; nothing was changed, choose the folder "
        "again",
        shown, name_of(*listed, manifest))));
  // The project it named has left its folder meanwhile: what the user
  // chose for this one still holds.
  auto project = answer && answer->choice == FolderChoice::NewProject
                     ? make_own(folder, manifest, name_of(*listed, manifest), nullptr, *listed)
                     : register_project(folder, manifest);
  if (!project) return fail(project.error());
  return opened(std::move(*project));
}

}  // namespace zelvador::projects
