#include "projects/creation.hpp"

#include <unistd.h>

#include <set>

#include <fmt/format.h>

#include "projects/projects.hpp"
#include "projects/store.hpp"
#include "util.hpp"
#include "workspace/workspace.hpp"

namespace zelvador::projects {

namespace fs = std::filesystem;

namespace {

fs::path record_path(const fs::path& data_dir, std::string_view project_id) {
  return data_dir / kCreationsFolder / (std::string(project_id) + ".json");
}

bool nothing_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

// The folders the creation wrote files into, the root first.
std::vector<std::string> written_folders(const CreationRecord& record) {
  std::set<std::string> folders{std::string()};
  for (const auto& f : record.files) {
    const auto slash = f.path.rfind('/');
    if (slash != std::string::npos) folders.insert(f.path.substr(0, slash));
  }
  return {folders.begin(), folders.end()};
}

}  // namespace

std::vector<TemplateFile> EngineFiles::template_files(const fs::path&, const ProjectManifest&) const { return {}; }

std::vector<std::string> folders_to_make(const fs::path& folder) {
  std::vector<std::string> out;
  for (fs::path p = folder; p.has_relative_path(); p = p.parent_path()) {
    if (!nothing_at(p)) break;
    // "a/b/.." names a folder made on the way, not one of its own.
    const fs::path last = p.filename();
    if (!last.empty() && last != "." && last != "..") out.push_back(p.string());
  }
  return out;
}

CreationRecord plan_creation(const fs::path& root, const ProjectManifest& manifest, std::vector<TemplateFile> files,
                             std::vector<std::string> made) {
  CreationRecord record{util::path_utf8(root), manifest, std::move(made), {}, {}};
  files.push_back({".zelvador/project.json", codec::write_json_pretty(manifest)});
  std::set<std::string> folders;
  for (const auto& f : files) {
    // An entry there already, of any kind, is the user's and stays.
    if (!nothing_at(root / f.path)) continue;
    for (auto slash = f.path.find('/'); slash != std::string::npos; slash = f.path.find('/', slash + 1)) {
      std::string folder = f.path.substr(0, slash);
      if (nothing_at(root / folder)) folders.insert(std::move(folder));
    }
    record.files.push_back({f.path, util::sha256_hex(f.text)});
  }
  // A folder sorts before every folder inside it: backwards, the deepest come first.
  record.folders.assign(folders.rbegin(), folders.rend());
  return record;
}

Result<void> write_creation_record(const fs::path& data_dir, const CreationRecord& record) {
  if (auto w = util::write_file_atomic(record_path(data_dir, record.manifest.id), codec::write_json(record),
                                       util::kPrivateFileMode);
      !w)
    return fail(CoreError::io(w.error()));
  return {};
}

void remove_creation_record(const fs::path& data_dir, std::string_view project_id) {
  std::error_code ec;
  fs::remove(record_path(data_dir, project_id), ec);
}

void remove_creation_temps(const CreationRecord& record, std::chrono::system_clock::time_point before) {
  const fs::path root(record.root);
  for (const auto& folder : written_folders(record)) (void)remove_write_temps_in(root, folder, before);
}

void undo_creation(const CreationRecord& record, std::optional<std::chrono::system_clock::time_point> temps_before) {
  const fs::path root(record.root);
  for (const auto& f : record.files) (void)remove_project_file_if_text(root, f.path, f.sha256);
  if (temps_before) remove_creation_temps(record, *temps_before);
  for (const auto& folder : record.folders) (void)remove_empty_project_folder(root, folder);
  // Only an empty folder goes: a folder the user filled meanwhile stays.
  for (const auto& folder : record.made) (void)::rmdir(folder.c_str());
}

std::size_t Projects::recover_creations(std::chrono::system_clock::time_point before) {
  const fs::path folder = data_dir_ / kCreationsFolder;
  (void)util::remove_atomic_write_temps(folder);
  std::vector<fs::path> records;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->path().extension() == ".json" && fs::is_regular_file(it->symlink_status(kind)))
      records.push_back(it->path());
  }
  std::size_t undone = 0;
  for (const auto& path : records) {
    auto text = util::read_file(path);
    if (!text) continue;
    auto record = codec::read_json<CreationRecord>(*text);
    if (!record) {
      // Written whole or not at all: a file that does not read is none of ours.
      fs::remove(path, ec);
      continue;
    }
    auto row = get_project(store_, record->manifest.id);
    if (row) {
      // Killed once the project was registered: it is whole.
      remove_creation_temps(*record, before);
    } else if (row.error().kind() == ErrorKind::NotFound) {
      undo_creation(*record, before);
      log_event(fmt::format("undid the unfinished creation of project {} \"{}\" at {}", record->manifest.id,
                            record->manifest.name, record->root));
      ++undone;
    } else {
      continue;  // the next start decides
    }
    fs::remove(path, ec);
  }
  return undone;
}

}  // namespace zelvador::projects
