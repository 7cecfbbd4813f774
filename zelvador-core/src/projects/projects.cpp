#include "projects/projects.hpp"

#include <algorithm>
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

using detail::canonical_path;
using detail::is_folder;
using detail::kProjectNameMaxChars;
using detail::refuse_nul;

Result<std::optional<ProjectManifest>> read_manifest(const fs::path& root) {
  auto bytes = read_project_file(root, kManifestRel);
  if (!bytes) return fail(bytes.error());
  if (!*bytes) return std::optional<ProjectManifest>();
  auto manifest = codec::read_json<ProjectManifest>(**bytes);
  if (!manifest) return fail(CoreError::json(manifest.error()));
  return std::optional<ProjectManifest>(std::move(*manifest));
}

bool holds_rojo_project(const fs::path& root) {
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = util::path_utf8(it->path().filename());
    if (!name.ends_with(".project.json") || name == ".project.json") continue;
    if (std::error_code kind; fs::is_regular_file(it->symlink_status(kind))) return true;
  }
  return false;
}

Result<void> write_manifest(const fs::path& root, const ProjectManifest& manifest) {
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
Result<void> write_first_manifest(const fs::path& root, const ProjectManifest& manifest) {
  const std::string staged = staged_manifest(manifest.id);
  if (auto ok = write_project_file(root, staged, codec::write_json_pretty(manifest), false); !ok)
    return fail(ok.error());
  if (auto moved = move_project_file(root, staged, kManifestRel); !moved) return moved;
  if (auto held = HeldFolder::open(root)) (void)held->remove_empty_folder(manifest_staging_folder(manifest.id));
  return {};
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

  // Where it goes is known before anything is made: the folder's real path
  // now, or the one it will have.
  const bool existed = is_folder(folder);
  fs::path root;
  if (existed) {
    auto canonical = canonical_path(folder);
    if (!canonical) return fail(canonical.error());
    root = std::move(*canonical);
    auto existing = read_manifest(root);
    if (!existing) return fail(existing.error());
    if (*existing) return fail(CoreError::conflict(std::string(kAlreadyAProject)));
  } else {
    root = fs::weakly_canonical(folder, ec);
    if (ec) return fail(CoreError::io(IoError::from(ec)));
  }

  const ProjectManifest manifest{1, util::new_uuid(), name, input.engine, input.target, util::now_rfc3339()};
  CreationRecord record = plan_creation(root, manifest, engine(input.engine).template_files(root, manifest), !existed);
  if (auto written = write_creation_record(data_dir_, record); !written) return fail(written.error());
  auto project = build_project(folder, existed, record);
  if (!project) {
    auto row = get_project(store_, manifest.id);
    if (row) {
      // Its row was stored before the failure: the project is made, and
      // what its registration could not save is saved when it is next opened.
      const std::string told = fmt::format(
          "The project was created, but part of its registration could not be saved ({}); it is saved again when "
          "the project is next opened.",
          project.error().message());
      log_event(fmt::format("created project {} at {} with a warning: {}", manifest.id, record.root, told));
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

Result<Project> Projects::build_project(const fs::path& folder, bool existed, CreationRecord& record) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(CoreError::io(IoError::from(ec)));
  auto root = canonical_path(folder);
  if (!root) return fail(root.error());
  if (util::path_utf8(*root) != record.root) {
    record.root = util::path_utf8(*root);
    if (auto written = write_creation_record(data_dir_, record); !written) return fail(written.error());
  }
  if (!existed) {
    auto existing = read_manifest(*root);
    if (!existing) return fail(existing.error());
    if (*existing) return fail(CoreError::conflict(std::string(kAlreadyAProject)));
  }
  // The manifest comes first, so that whatever a kill leaves in the folder
  // shows whose creation it was.
  if (auto written = write_first_manifest(*root, record.manifest); !written) return fail(written.error());
  if (auto scaffolded = engine(record.manifest.engine).scaffold(*root, record.manifest); !scaffolded)
    return fail(scaffolded.error());
  // The user asked for a new project here: one registered at this folder
  // before keeps all it holds, without a folder.
  return register_project(*root, record.manifest, TakenFolder::keep_aside);
}

Result<std::vector<Project>> Projects::list_recent() { return list_projects(store_); }

Result<Workspace> Projects::workspace(const Project& project) {
  return Workspace::create(fs::path(project.root_path), engine(project.engine).ignore_patterns());
}

void Projects::log_not_utf8(std::string_view what, const Project& project, const std::vector<std::string>& paths) {
  for (const auto& path : paths)
    log_event(fmt::format("left out of the {} of project {} at {} a name that is not UTF-8: {}", what, project.id,
                          project.root_path, util::bytes_shown(path)));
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
  if (cut) log_event(fmt::format("listed only the first {} files of project {} at {}", kListingCap, project->id,
                                 project->root_path));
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
  if (cut) log_event(fmt::format("searched only the first {} files of project {} at {}", kListingCap, project->id,
                                 project->root_path));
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
