/*
 * Turns a folder on disk into a registered project and answers file requests on it. A project has
 * two records: the manifest inside its folder and an entry in the store that points to that
 * folder. Creating and opening both end in register_project, which copies the manifest's data into
 * the store, so the manifest is the source for id, name, engine and target. The file calls look
 * the project up by id, build a workspace on its stored root with the engine adapter's ignore
 * patterns, and pass the request on.
 */
#include <fmt/format.h>

#include "agent/agent.hpp"
#include "service.hpp"
#include "service_safekeeping.hpp"
#include "service_text.hpp"
#include "store/store.hpp"
#include "util.hpp"

namespace zelvador {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kProjectNameMaxChars = 80;

fs::path manifest_path(const fs::path& root) { return root / ".zelvador" / "project.json"; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// 32 digits, or the 8-4-4-4-12 form bare, in braces or after "urn:uuid:".
bool is_uuid_text(std::string_view s) {
  if (s.size() == 32) return std::all_of(s.begin(), s.end(), is_hex);
  // The length picks the form: 38 is 36 plus two braces, 45 is 36 plus the nine characters of the
  // prefix. Braces or a prefix around 32 bare digits give another length and are refused.
  if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
  else if (s.size() == 45 && s.starts_with("urn:uuid:")) s = s.substr(9);
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23, counted from 0.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

// Does not throw: a path that cannot be examined counts as no folder.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Resolves links and dots, so one folder reached by two spellings gives one root. The path must
// exist, which is why create_project makes the folder first.
Result<fs::path> canonical_path(const fs::path& p) {
  std::error_code ec;
  auto c = fs::canonical(p, ec);
  if (ec) return fail(CoreError::io(IoError::from(ec)));
  return c;
}

}  // namespace

// Has three outcomes: a manifest, an empty optional when the file is missing, and an error when it
// cannot be read or parsed. The last two must stay apart, because create_project takes the empty
// one as leave to write a new manifest.
Result<std::optional<ProjectManifest>> read_manifest(const fs::path& root) {
  auto bytes = util::read_file(manifest_path(root));
  if (!bytes) {
    if (bytes.error().code == std::errc::no_such_file_or_directory) return std::optional<ProjectManifest>();
    return fail(CoreError::io(bytes.error()));
  }
  auto manifest = codec::read_json<ProjectManifest>(*bytes);
  if (!manifest) return fail(CoreError::json(manifest.error()));
  return std::optional<ProjectManifest>(std::move(*manifest));
}

Result<void> write_manifest(const fs::path& root, const ProjectManifest& manifest) {
  if (auto ok = util::write_file_atomic(manifest_path(root), codec::write_json_pretty(manifest)); !ok)
    return fail(CoreError::io(ok.error()));
  return {};
}

Result<Project> Service::create_project(const CreateProjectInput& input) {
  const std::string name(trim_white_space(input.name));
  if (name.empty() || char_count(name) > kProjectNameMaxChars)
    return fail(CoreError::invalid("the project name must be 1 to 80 characters"));
  const fs::path folder(std::string(trim_white_space(input.root_path)));
  if (!folder.is_absolute()) return fail(CoreError::invalid("choose an absolute folder for the project"));
  std::error_code ec;
  // A missing location passes, since it is created next; a failed status call is left to
  // create_directories.
  if (auto st = fs::status(folder, ec); !ec && fs::exists(st) && !fs::is_directory(st))
    return fail(CoreError::invalid("the project location is a file, not a folder"));
  fs::create_directories(folder, ec);
  if (ec) return fail(CoreError::io(IoError::from(ec)));
  auto root = canonical_path(folder);
  if (!root) return fail(root.error());

  auto existing = read_manifest(*root);
  if (!existing) return fail(existing.error());
  if (*existing) return fail(CoreError::conflict("This folder is already a Quorvane project. Use Open Project instead."));

  const ProjectManifest manifest{1, util::new_uuid(), name, input.engine, input.target, util::now_rfc3339()};
  // The manifest is written after the scaffold, since its presence is what makes
  // open_project_folder take the folder for a project.
  if (auto scaffolded = engine_adapter(input.engine)->scaffold(*root, manifest); !scaffolded)
    return fail(scaffolded.error());
  if (auto written = write_manifest(*root, manifest); !written) return fail(written.error());
  return register_project(*root, manifest);
}

// `root` must already be canonical, because roots are compared as text below. The creation time
// comes from the manifest, while the stamp after it is taken anew on each call.
Result<Project> Service::register_project(const fs::path& root, const ProjectManifest& manifest) {
  if (!is_uuid_text(manifest.id)) return fail(CoreError::invalid("the project manifest has an invalid id"));
  Project project{manifest.id,         manifest.name,          util::display_path(root), manifest.engine,
                  manifest.target,     manifest.created_at,    util::now_rfc3339(),      true};

  // Read before the upsert, so that the log can still name a project listed with the same root
  // under another id.
  auto listed = store_->list_projects();
  if (!listed) return fail(listed.error());
  for (const auto& other : *listed) {
    if (other.root_path == project.root_path && other.id != project.id) {
      log_event(fmt::format("replaced project {} \"{}\" by {} at {}", other.id, other.name, project.id,
                            project.root_path));
      break;
    }
  }
  if (auto stored = store_->upsert_project(project); !stored) return fail(stored.error());

  write_string_list_setting(*store_, kSeenProjectRootsKey, project.root_path);
  // Registering a project takes it off the forgotten list. The setting is rewritten only when the
  // id was on it, and a failed write does not stop the registration.
  auto forgotten = read_string_list_setting(*store_, kForgottenProjectsKey);
  const auto kept = std::erase(forgotten, project.id);
  if (kept > 0) (void)store_->put_setting(kForgottenProjectsKey, string_list_json(forgotten));

  // Only the failure matters here, the agent itself is not used. The project is already stored by
  // then.
  if (auto agent = runner_->get_agent(project.id); !agent) return fail(agent.error());
  return project;
}

// Takes only the folder from the stored entry; everything else is read again from the manifest, so
// a name changed in the file reaches the store here.
Result<Project> Service::open_project(std::string_view project_id) {
  auto project = store_->get_project(project_id);
  if (!project) return fail(project.error());
  const fs::path root(project->root_path);
  if (!is_folder(root))
    return fail(CoreError::not_found(fmt::format("project folder {} (moved or deleted?)", project->root_path)));
  auto manifest = read_manifest(root);
  if (!manifest) return fail(manifest.error());
  if (!*manifest) return fail(CoreError::not_found(fmt::format("Quorvane manifest in {}", project->root_path)));
  auto canonical_root = canonical_path(root);
  if (!canonical_root) return fail(canonical_root.error());
  return register_project(*canonical_root, **manifest);
}

// A folder without a manifest is no error and nothing is written to it: the outcome carries its
// root and its last path part as a suggested name, so "/games/castle" suggests "castle".
Result<OpenFolderOutcome> Service::open_project_folder(std::string_view folder) {
  const fs::path path(std::string(trim_white_space(folder)));
  if (!is_folder(path)) return fail(CoreError::not_found(fmt::format("folder {}", folder)));
  auto root = canonical_path(path);
  if (!root) return fail(root.error());
  auto manifest = read_manifest(*root);
  if (!manifest) return fail(manifest.error());
  OpenFolderOutcome outcome;
  if (*manifest) {
    auto project = register_project(*root, **manifest);
    if (!project) return fail(project.error());
    outcome.status = OpenFolderOutcome::Status::Opened;
    outcome.project = std::move(*project);
    return outcome;
  }
  outcome.root_path = util::display_path(*root);
  outcome.suggested_name = util::path_utf8(root->filename());
  return outcome;
}

Result<std::vector<Project>> Service::list_recent_projects() { return store_->list_projects(); }

Result<std::pair<Workspace, std::shared_ptr<const engine::EngineAdapter>>> Service::workspace(const Project& project) {
  auto adapter = engine_adapter(project.engine);
  auto ws = Workspace::create(fs::path(project.root_path), adapter->ignore_patterns());
  if (!ws) return fail(ws.error());
  return std::make_pair(std::move(*ws), std::move(adapter));
}

Result<std::vector<ProjectFileEntry>> Service::list_project_files(std::string_view project_id) {
  auto project = store_->get_project(project_id);
  if (!project) return fail(project.error());
  auto ws = workspace(*project);
  if (!ws) return fail(ws.error());
  auto files = ws->first.list_files();
  if (!files) return fail(files.error());
  std::vector<ProjectFileEntry> entries;
  entries.reserve(files->size());
  for (auto& f : *files) {
    // Must come before the push below, which moves the path out of `f`.
    auto kind = ws->second->file_kind(f.path);
    entries.push_back({std::move(f.path), f.size, std::move(kind)});
  }
  return entries;
}

Result<std::vector<SearchHit>> Service::search_project_files(std::string_view project_id, std::string_view query) {
  auto project = store_->get_project(project_id);
  if (!project) return fail(project.error());
  auto ws = workspace(*project);
  if (!ws) return fail(ws.error());
  return ws->first.search(query, 200);
}

Result<std::string> Service::read_project_file(std::string_view project_id, std::string_view path) {
  auto project = store_->get_project(project_id);
  if (!project) return fail(project.error());
  auto ws = workspace(*project);
  if (!ws) return fail(ws.error());
  return ws->first.read_text(path);
}

}  // namespace zelvador
