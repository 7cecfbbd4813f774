#include "projects/creation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include <fmt/format.h>

#include "projects/projects.hpp"
#include "projects/store.hpp"
#include "util.hpp"
#include "workspace/workspace.hpp"

namespace zelvador::projects {

namespace fs = std::filesystem;

namespace {

// Beyond what a record names, the temporaries its kills left beside its files.
constexpr std::size_t kLeftoverTemps = 1000;

fs::path record_path(const fs::path& data_dir, std::string_view project_id) {
  return data_dir / kCreationsFolder / (std::string(project_id) + ".json");
}

bool nothing_at(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

// The same beneath a folder held, each step looked at without following
// it: a link or a file on the way is something there.
bool nothing_beneath(const HeldRoot& root, std::string_view rel) {
  for (std::size_t slash = rel.find('/');; slash = rel.find('/', slash + 1)) {
    const std::string step(rel.substr(0, slash));
    struct stat st {};
    if (::fstatat(root.fd(), step.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (slash == std::string_view::npos || !S_ISDIR(st.st_mode)) return false;
  }
}

// A record names its entries relative to its folder, as the creation
// wrote them: anything else (absolute, "..", empty) is none of its own.
bool names_only_its_own(const CreationRecord& record) {
  const auto plain = [](std::string_view rel) {
    auto normal = normalize_rel_path(rel);
    return normal && *normal == rel;
  };
  return std::all_of(record.folders.begin(), record.folders.end(), plain) &&
         std::all_of(record.files.begin(), record.files.end(), [&](const CreatedFile& f) { return plain(f.path); });
}

// The folders the creation wrote files into, the root first.
std::vector<std::string> written_folders(const CreationRecord& record) {
  std::set<std::string> folders{std::string(), manifest_staging_folder(record.manifest.id)};
  // A manifest written in place of another is written beside it.
  if (record.replaced) folders.insert(std::string(kManifestRel.substr(0, kManifestRel.rfind('/'))));
  for (const auto& f : record.files) {
    const auto slash = f.path.rfind('/');
    if (slash != std::string::npos) folders.insert(f.path.substr(0, slash));
  }
  return {folders.begin(), folders.end()};
}

// Whether the folder shows it is the record's: its manifest, in a folder of
// Quorvane's user, names the record's project, the manifest of that creation
// is still on its way there in a folder of Quorvane's user, or the folder
// holds no file at all but that manifest and nothing but folders the record
// names. A file the record names is no mark: anyone's folder holds files
// whose texts a record can name, and another user may write a manifest in
// a folder open to all.
bool shows_its_record(const HeldFolder& folder, const CreationRecord& record) {
  if (auto text = folder.read_own_small(kManifestRel)) {
    if (auto manifest = codec::read_json<ProjectManifest>(*text); manifest && manifest->id == record.manifest.id)
      return true;
  }
  const std::string staging = manifest_staging_folder(record.manifest.id);
  if (folder.holds_own_folder(staging)) return true;
  const std::set<std::string, std::less<>> files{staged_manifest(record.manifest.id)};
  std::set<std::string, std::less<>> folders(record.folders.begin(), record.folders.end());
  folders.insert(staging);
  return folder.holds_only(files, folders, files.size() + folders.size() + kLeftoverTemps);
}

// The record's folder, held open, when the record may act in it.
std::optional<HeldFolder> open_records_folder(const CreationRecord& record, bool check) {
  if (!names_only_its_own(record)) return std::nullopt;
  auto folder = HeldFolder::open(fs::path(record.root));
  if (!folder || (check && !shows_its_record(*folder, record))) return std::nullopt;
  return folder;
}

}  // namespace

std::vector<TemplateFile> EngineFiles::template_files(const HeldRoot*, const ProjectManifest&) const { return {}; }

std::string manifest_staging_folder(std::string_view project_id) {
  return fmt::format(".zelvador-{}.creating", project_id);
}

std::string staged_manifest(std::string_view project_id) {
  return manifest_staging_folder(project_id) + "/project.json";
}

CreationRecord plan_creation(const fs::path& root, const ProjectManifest& manifest, std::vector<TemplateFile> files,
                             bool made_folder, const HeldRoot* held) {
  CreationRecord record{util::path_utf8(root), manifest, made_folder, {}, {}};
  files.insert(files.begin(), {std::string(kManifestRel), codec::write_json_pretty(manifest)});
  const auto nothing = [&](const std::string& rel) { return held ? nothing_beneath(*held, rel) : nothing_at(root / rel); };
  std::set<std::string> folders;
  for (const auto& f : files) {
    // An entry there already, of any kind, is the user's and stays.
    if (!nothing(f.path)) continue;
    for (auto slash = f.path.find('/'); slash != std::string::npos; slash = f.path.find('/', slash + 1)) {
      std::string folder = f.path.substr(0, slash);
      if (nothing(folder)) folders.insert(std::move(folder));
    }
    record.files.push_back({f.path, util::sha256_hex(f.text)});
  }
  // A folder sorts before every folder inside it: backwards, the deepest come first.
  record.folders.assign(folders.rbegin(), folders.rend());
  return record;
}

Result<void> write_creation_record(const fs::path& data_dir, const CreationRecord& record) {
  // The records name the user's folders: they are the user's alone, as the
  // rest of the data folder is.
  if (auto made = util::create_private_dir(data_dir / kCreationsFolder); !made) return fail(CoreError::io(made.error()));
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
  const auto folder = open_records_folder(record, true);
  if (!folder) return;
  for (const auto& written : written_folders(record)) (void)folder->remove_write_temps_in(written, before);
  (void)folder->remove_empty_folder(manifest_staging_folder(record.manifest.id));
}

CreationUndo undo_creation(const CreationRecord& record,
                           std::optional<std::chrono::system_clock::time_point> temps_before, bool check) {
  if (!names_only_its_own(record)) return CreationUndo::not_its_folder;
  auto folder = HeldFolder::open(fs::path(record.root));
  if (!folder) return CreationUndo::not_its_folder;
  if (!folder->knows_its_mount()) return CreationUndo::mount_unknown;
  if (check && !shows_its_record(*folder, record)) return CreationUndo::not_its_folder;
  for (const auto& f : record.files) {
    (void)folder->remove_file_if_text(f.path, f.sha256);
    // The manifest may still be on its way to its place.
    if (f.path == kManifestRel) (void)folder->remove_file_if_text(staged_manifest(record.manifest.id), f.sha256);
  }
  if (temps_before) {
    for (const auto& written : written_folders(record)) (void)folder->remove_write_temps_in(written, *temps_before);
  }
  (void)folder->remove_empty_folder(manifest_staging_folder(record.manifest.id));
  for (const auto& made : record.folders) (void)folder->remove_empty_folder(made);
  // Only an empty folder goes: a folder the user filled meanwhile stays.
  if (record.made_folder) (void)folder->remove_if_empty();
  return CreationUndo::undone;
}

namespace {

// A record's text, or nothing when it is not a regular file or cannot be
// read; one larger than the limit is not read at all (`too_large`).
std::optional<std::string> read_record(const fs::path& path, bool& too_large) {
  too_large = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  too_large = static_cast<std::uint64_t>(st.st_size) > kCreationRecordLimit;
  // Reading one byte past the size tells a record that grew since, up to
  // one byte past the limit.
  if (!too_large) text.resize(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t have = 0;
  bool failed = false;
  while (!too_large) {
    if (have == text.size()) {
      if (text.size() > kCreationRecordLimit) break;
      text.resize(std::min(text.size() * 2, kCreationRecordLimit + 1));
    }
    const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    failed = n < 0;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) return std::nullopt;
  if (too_large || have > kCreationRecordLimit) {
    too_large = true;
    return std::nullopt;
  }
  text.resize(have);
  return text;
}

}  // namespace

void Projects::put_back_replaced_manifest(const CreationRecord& record, std::chrono::system_clock::time_point before) {
  auto root = HeldRoot::open(fs::path(record.root));
  if (!root || !root->ours()) return;
  auto manifest = read_own_manifest(*root);
  if (manifest && *manifest && (*manifest)->id == record.manifest.id) {
    if (auto back = write_manifest(*root, *record.replaced); !back) {
      log_event(fmt::format("left {} as it is, its manifest of project {} \"{}\" not put back: {}", record.root,
                            record.replaced->id, record.replaced->name, back.error().message()));
      return;
    }
    log_event(fmt::format("put back the manifest of project {} \"{}\" in {}: making it a project of its own, {} "
                          "\"{}\", did not finish",
                          record.replaced->id, record.replaced->name, record.root, record.manifest.id,
                          record.manifest.name));
  }
  if (auto folder = HeldFolder::open(fs::path(record.root)))
    for (const auto& written : written_folders(record)) (void)folder->remove_write_temps_in(written, before);
}

std::size_t Projects::recover_creations(std::chrono::system_clock::time_point before) {
  const fs::path folder = data_dir_ / kCreationsFolder;
  std::error_code ec;
  // An older start made it open to others.
  if (fs::is_directory(fs::symlink_status(folder, ec))) (void)::chmod(folder.c_str(), 0700);
  (void)util::remove_atomic_write_temps(folder);
  std::vector<fs::path> records;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    if (it->path().extension() == ".json" && fs::is_regular_file(it->symlink_status(kind)))
      records.push_back(it->path());
  }
  std::size_t undone = 0;
  for (const auto& path : records) {
    bool too_large = false;
    auto text = read_record(path, too_large);
    if (too_large) {
      // No creation writes that much: it is kept for a look, out of the way.
      fs::rename(path, fs::path(path).concat(".set-aside"), ec);
      log_event(fmt::format("set aside the creation record {} unread: it is over 1 MiB", util::display_path(path)));
      continue;
    }
    if (!text) continue;
    auto record = codec::read_json<CreationRecord>(*text);
    if (!record) {
      // Written whole or not at all: a file that does not read is none of ours.
      fs::remove(path, ec);
      continue;
    }
    auto row = get_project(store_, record->manifest.id);
    if (!row && row.error().kind() == ErrorKind::NotFound && record->replaced) {
      // A folder made a project of its own, killed before its row: the
      // manifest it held goes back where the new one stands, and the user
      // is asked again when they open it.
      put_back_replaced_manifest(*record, before);
      fs::remove(path, ec);
      continue;
    }
    if (row) {
      // Killed once the project was registered: it is whole, and what the
      // registration does after its row is done now.
      (void)complete_registration(*row);
      if (row->root_path == record->root) remove_creation_temps(*record, before);
    } else if (row.error().kind() == ErrorKind::NotFound) {
      switch (undo_creation(*record, before, true)) {
        case CreationUndo::undone:
          log_event(fmt::format("undid the unfinished creation of project {} \"{}\" at {}", record->manifest.id,
                                record->manifest.name, record->root));
          ++undone;
          break;
        case CreationUndo::not_its_folder:
          log_event(fmt::format("left {} as it is: it does not show it is the unfinished creation of project {} \"{}\"",
                                record->root, record->manifest.id, record->manifest.name));
          break;
        case CreationUndo::mount_unknown:
          log_event(fmt::format("left {} as it is, the unfinished creation of project {} \"{}\" in it not undone: "
                                "the system tells no mount id of it, so a removal could not tell a bind mount inside "
                                "from the folder's own",
                                record->root, record->manifest.id, record->manifest.name));
          break;
      }
    } else {
      continue;  // the next start decides
    }
    fs::remove(path, ec);
  }
  return undone;
}

}  // namespace zelvador::projects
