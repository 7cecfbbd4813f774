#include "projects/projects.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "projects/creation.hpp"
#include "projects/registration.hpp"
#include "store/store.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::projects {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAlreadyAProject = "This folder is already a Quorvane project. Use Open Project instead.";

}  // namespace

using detail::kProjectNameMaxChars;
using detail::refuse_nul;

namespace {

Result<std::optional<ProjectManifest>> parse_manifest(Result<std::optional<std::string>> bytes) {
  if (!bytes) return fail(bytes.error());
  if (!*bytes) return std::optional<ProjectManifest>();
  auto manifest = codec::read_json<ProjectManifest>(**bytes);
  if (!manifest) return fail(CoreError::json(manifest.error()));
  return std::optional<ProjectManifest>(std::move(*manifest));
}

}  // namespace

Result<std::optional<ProjectManifest>> read_manifest(const fs::path& root) {
  return parse_manifest(read_project_file(root, kManifestRel));
}

Result<std::optional<ProjectManifest>> read_manifest(const HeldRoot& root) {
  return parse_manifest(read_project_file(root, kManifestRel));
}

bool holds_rojo_project(const HeldRoot& root) {
  const int fd = root.reopen_for_reading();
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (!name.ends_with(".project.json") || name == ".project.json") continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

Result<void> write_manifest(const fs::path& root, const ProjectManifest& manifest) {
  if (auto ok = write_project_file(root, kManifestRel, codec::write_json_pretty(manifest), false); !ok)
    return fail(ok.error());
  return {};
}

Result<void> write_manifest(const HeldRoot& root, const ProjectManifest& manifest) {
  if (auto ok = write_project_file(root, kManifestRel, codec::write_json_pretty(manifest), false); !ok)
    return fail(ok.error());
  return {};
}

Projects::Projects(Store& store, fs::path data_dir, fs::path snapshots_dir, Engines engines,
                   platform::SecretStore& secrets, Hooks hooks)
    : store_(store),
      data_dir_(std::move(data_dir)),
      snapshots_dir_(std::move(snapshots_dir)),
      engines_(std::move(engines)),
      secrets_(secrets),
      hooks_(std::move(hooks)) {}

const EngineFiles& Projects::engine(EngineKind kind) const {
  switch (kind) {
    case EngineKind::Unity: return *engines_.unity;
    case EngineKind::Unreal: return *engines_.unreal;
    default: return *engines_.roblox;
  }
}

namespace {

// Writes a new project's manifest beside its place, in the creation's own
// folder, and moves it in.
Result<void> write_first_manifest(const HeldRoot& root, const ProjectManifest& manifest) {
  const std::string staged = staged_manifest(manifest.id);
  if (auto ok = write_project_file(root, staged, codec::write_json_pretty(manifest), false); !ok)
    return fail(ok.error());
  if (auto moved = move_project_file(root, staged, kManifestRel); !moved) return moved;
  (void)::unlinkat(root.fd(), manifest_staging_folder(manifest.id).c_str(), AT_REMOVEDIR);
  return {};
}

CoreError another_users(const fs::path& folder) {
  return CoreError::permission(
      fmt::format("{} belongs to another user: choose a folder of your own", util::path_utf8(folder)));
}

}  // namespace

Result<Project> Projects::create(const CreateProjectInput& input, std::string* warning) {
  const std::string name(trim_white_space(input.name));
  if (name.empty() || char_count(name) > kProjectNameMaxChars)
    return fail(CoreError::invalid("the project name must be 1 to 80 characters"));
  if (auto refused = refuse_nul(input.root_path)) return fail(std::move(*refused));
  const fs::path folder(std::string(trim_white_space(input.root_path)));
  if (!folder.is_absolute()) return fail(CoreError::invalid("choose an absolute folder for the project"));
  std::error_code ec;
  if (auto st = fs::status(folder, ec); !ec && fs::exists(st) && !fs::is_directory(st))
    return fail(CoreError::invalid("the project location is a file, not a folder"));
  // A folder there already is taken only as the one checked now, and only
  // when it is the user's own; any other is made, and never through a link.
  std::optional<CheckedFolder> existing;
  if (auto held = HeldRoot::open(folder, true); held || held.error() != ENOENT) {
    auto checked = check_chosen_folder(folder);
    if (!checked) return fail(checked.error());
    existing.emplace(std::move(*checked));
  }
  return create_in(name, folder, std::move(existing), input.engine, input.target, warning);
}

Result<Project> Projects::create_in(const std::string& name, const fs::path& folder,
                                    std::optional<CheckedFolder> existing, EngineKind engine_kind,
                                    TargetPlatform target, std::string* warning) {
  // Where it goes is known before anything is made: the path chosen for the
  // folder held, or the one the folder will have.
  fs::path root;
  if (existing) {
    auto manifest = read_manifest(existing->root);
    if (!manifest) return fail(manifest.error());
    if (*manifest) return fail(CoreError::conflict(std::string(kAlreadyAProject)));
    root = existing->path;
  } else {
    root = detail::chosen_path(folder);
  }
  const bool existed = existing.has_value();
  // What stands there is looked at beneath the folder held, never by its path.
  const HeldRoot* held = existed ? &existing->root : nullptr;

  const ProjectManifest manifest{1, util::new_uuid(), name, engine_kind, target, util::now_rfc3339()};
  CreationRecord record =
      plan_creation(root, manifest, engine(engine_kind).template_files(held, manifest), !existed, held);
  if (auto written = write_creation_record(data_dir_, record); !written) return fail(written.error());
  auto project = build_project(folder, std::move(existing), record);
  if (!project) {
    auto row = get_project(store_, manifest.id);
    if (row) {
      // Its row was stored before the failure: the project is made, and
      // what its registration could not save is saved when it is next opened.
      const std::string told = fmt::format(
          "The project was created, but part of its registration could not be saved ({}); it is saved again when "
          "the project is next opened.",
          project.error().message());
      log_event(fmt::format("created project {} \"{}\" at {} with a warning: {}", manifest.id, manifest.name,
                            record.root, told));
      if (warning) *warning = told;
      project = std::move(*row);
    } else if (row.error().kind() == ErrorKind::NotFound) {
      // Not registered: nothing of it is left.
      (void)undo_creation(record, std::nullopt, false);
    } else {
      return project;  // the record stays for the next start, which can tell
    }
  }
  remove_creation_record(data_dir_, manifest.id);
  return project;
}

Result<Project> Projects::build_project(const fs::path& folder, std::optional<CheckedFolder> existing,
                                        CreationRecord& record) {
  if (!existing) {
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    if (ec) return fail(CoreError::io(IoError::from(ec)));
    // Made here, exclusively: a folder or link another program put at the
    // path first is not taken as the one made, and is no folder to undo.
    if (::mkdir(folder.c_str(), 0755) != 0) {
      const int err = errno;
      record.made_folder = false;
      if (err != EEXIST) return fail(CoreError::io(IoError::from_errno(err)));
      if (auto written = write_creation_record(data_dir_, record); !written) return fail(written.error());
    }
    auto held = HeldRoot::open(folder);
    if (!held) {
      if (held.error() == ELOOP) return fail(CoreError::path_denied(util::path_utf8(folder) + " (a link, not a folder)"));
      return fail(CoreError::io(IoError::from_errno(held.error())));
    }
    if (!held->ours()) return fail(another_users(folder));
    auto path = detail::reopened_as(*held, folder);
    if (!path)
      return fail(CoreError::conflict(fmt::format(
          "{} changed while Quorvane was creating the project in it: nothing was registered; choose the folder again",
          util::path_utf8(folder))));
    existing.emplace(CheckedFolder{std::move(*held), std::move(*path)});
    auto manifest = read_manifest(existing->root);
    if (!manifest) return fail(manifest.error());
    if (*manifest) return fail(CoreError::conflict(std::string(kAlreadyAProject)));
  }
  if (util::path_utf8(existing->path) != record.root) {
    record.root = util::path_utf8(existing->path);
    if (auto written = write_creation_record(data_dir_, record); !written) return fail(written.error());
  }
  // The manifest comes first, so that whatever a kill leaves in the folder
  // shows whose creation it was.
  if (auto written = write_first_manifest(existing->root, record.manifest); !written) return fail(written.error());
  if (auto scaffolded = engine(record.manifest.engine).scaffold(existing->root, record.manifest); !scaffolded)
    return fail(scaffolded.error());
  // The user asked for a new project here: one registered at this folder
  // before keeps all it holds, without a folder.
  return register_project(*existing, record.manifest, TakenFolder::keep_aside);
}

Result<std::vector<Project>> Projects::list_recent() {
  auto listed = list_projects(store_);
  if (!listed) return listed;
  {
    std::lock_guard lock(seen_mutex_);
    for (auto& p : *listed) {
      if (p.folder_state != FolderState::Present) {
        seen_manifests_.erase(p.id);
        continue;
      }
      const SeenManifest& seen = seen_manifest(p);
      p.folder_state = seen.state;
      p.other_manifest = seen.other;
      // A folder that holds another project's manifest opens into the
      // user's choice; one that holds none of the project's does not open.
      p.available = seen.state == FolderState::Present;
    }
  }
  // A project Quorvane knows goes by the name it is registered with.
  for (auto& p : *listed) {
    if (!p.other_manifest) continue;
    const auto known = std::ranges::find(*listed, p.other_manifest->id, &Project::id);
    if (known != listed->end()) p.other_manifest->name = known->name;
  }
  return listed;
}

const Projects::SeenManifest& Projects::seen_manifest(const Project& project) {
  // Looked at beneath the folder at the path, with no link on the way: the
  // folder's identity and owner and the manifest file's, for a stamp.
  auto held = HeldRoot::open(fs::path(project.root_path));
  const bool its = held && held->ours() && project.folder && held->identity() == *project.folder;
  std::array<std::int64_t, 8> stamp{};
  if (!its) {
    stamp = {-2, held ? 0 : held.error(), 0, 0, 0, 0, 0, 0};
  } else if (auto st = look_beneath(*held, kManifestRel)) {
    stamp = {static_cast<std::int64_t>(st->st_dev), static_cast<std::int64_t>(st->st_ino), st->st_size,
             st->st_mtim.tv_sec, st->st_mtim.tv_nsec, st->st_ctim.tv_sec, st->st_ctim.tv_nsec, st->st_mode};
  } else {
    // No manifest file is a stamp too, by why it could not be looked at.
    stamp = {-1, st.error(), 0, 0, 0, 0, 0, 0};
  }
  if (const auto seen = seen_manifests_.find(project.id); seen != seen_manifests_.end() && seen->second.stamp == stamp)
    return seen->second;
  // Read as every use of the folder reads it: beneath the folder registered.
  SeenManifest seen{stamp, FolderState::Replaced, std::nullopt};
  if (its) {
    auto manifest = read_own_manifest(*held);
    if (!manifest) seen.state = FolderState::Unreadable;
    else if (*manifest) seen.state = FolderState::Present;
    if (manifest && *manifest && (*manifest)->id != project.id)
      seen.other = OtherManifest{(*manifest)->id, (*manifest)->name};
  }
  return seen_manifests_.insert_or_assign(project.id, std::move(seen)).first->second;
}

Result<Workspace> Projects::workspace(const Project& project) {
  auto root = project_folder(project);
  if (!root) return fail(root.error());
  return Workspace::create(std::move(*root), *project.folder, engine(project.engine).ignore_patterns());
}

void Projects::log_not_utf8(std::string_view what, const Project& project, const std::vector<std::string>& paths) {
  for (const auto& path : paths)
    log_event(fmt::format("left out of the {} of project {} \"{}\" at {} a name that is not UTF-8: {}", what,
                          project.id, project.name, project.root_path, util::bytes_shown(path)));
}

Result<Projects::Listed> Projects::listed(std::string_view project_id) {
  auto project = get_project(store_, project_id);
  if (!project) return fail(project.error());
  auto ws = workspace(*project);
  if (!ws) return fail(ws.error());
  bool cut = false;
  std::vector<std::string> not_utf8;
  auto files = ws->list_files(&cut, &not_utf8);
  if (!files) return fail(files.error());
  if (cut)
    log_event(fmt::format("listed only the first {} files of project {} \"{}\" at {}", kListingCap, project->id,
                          project->name, project->root_path));
  log_not_utf8("listing", *project, not_utf8);
  return Listed{&engine(project->engine), std::move(*files)};
}

Result<std::vector<ProjectFileEntry>> Projects::list_files(std::string_view project_id) {
  auto listed_files = listed(project_id);
  if (!listed_files) return fail(listed_files.error());
  std::vector<ProjectFileEntry> entries;
  entries.reserve(listed_files->files.size());
  for (auto& f : listed_files->files) {
    auto kind = listed_files->engine->file_kind(f.path);
    entries.push_back({std::move(f.path), f.size, std::move(kind)});
  }
  return entries;
}

namespace {

// Whether the JSON writer leaves the text as it is between its quotes:
// printable ASCII with no quote or backslash, as most paths are.
bool plain_json_text(std::string_view s) {
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

Result<std::string> Projects::list_files_text(std::string_view project_id) {
  auto listed_files = listed(project_id);
  if (!listed_files) return fail(listed_files.error());
  const auto& files = listed_files->files;
  // A listing holds few kinds: each is written once and its text reused.
  std::vector<std::pair<projects::FileKind, std::string>> kinds;
  // Room for every entry at once: its path and at most 112 bytes around it
  // (a longer kind, or a path that needs escaping, only grows the text).
  std::size_t room = 2;
  for (const auto& f : files) room += f.path.size() + 112;
  std::string out;
  out.reserve(room);
  out += '[';
  for (std::size_t i = 0; i < files.size(); ++i) {
    const WorkspaceFile& f = files[i];
    out += i == 0 ? R"({"path":)" : R"(,{"path":)";
    if (plain_json_text(f.path)) {
      out += '"';
      out += f.path;
      out += '"';
    } else {
      out += codec::write_json(f.path);
    }
    out += R"(,"size":)";
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, f.size).ptr;
    out.append(digits, end);
    out += R"(,"kind":)";
    auto kind = listed_files->engine->file_kind(f.path);
    auto known = std::ranges::find(kinds, kind, &std::pair<projects::FileKind, std::string>::first);
    if (known == kinds.end()) {
      std::string text = codec::write_json(kind);
      known = kinds.emplace(kinds.end(), std::move(kind), std::move(text));
    }
    out += known->second;
    out += '}';
  }
  out += ']';
  return out;
}

Result<std::vector<SearchHit>> Projects::search_files(std::string_view project_id, std::string_view query) {
  auto project = get_project(store_, project_id);
  if (!project) return fail(project.error());
  auto ws = workspace(*project);
  if (!ws) return fail(ws.error());
  bool cut = false;
  std::vector<std::string> not_utf8;
  auto hits = ws->search(query, 200, &cut, &not_utf8);
  if (cut)
    log_event(fmt::format("searched only the first {} files of project {} \"{}\" at {}", kListingCap, project->id,
                          project->name, project->root_path));
  log_not_utf8("search", *project, not_utf8);
  return hits;
}

Result<std::string> Projects::read_file(std::string_view project_id, std::string_view path) {
  auto project = get_project(store_, project_id);
  if (!project) return fail(project.error());
  auto ws = workspace(*project);
  if (!ws) return fail(ws.error());
  return ws->read_text(path);
}

}  // namespace zelvador::projects
