// The user's projects: their records and manifests, creating, registering,
// opening, listing and forgetting them, their files, and the safekeeping
// around them (recovery of lost rows, daily database backups, the wipe).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "projects/records.hpp"
#include "projects/safekeeping.hpp"
#include "projects/store.hpp"
#include "workspace/workspace.hpp"

namespace zelvador {
class Store;
namespace platform {
class SecretStore;
}
}  // namespace zelvador

namespace zelvador::projects {

struct CreationRecord;

// One file of a project template: its path relative to the project folder
// and its text.
struct TemplateFile {
  std::string path;
  std::string text;
};

// What the project operations need from an engine: its template files, the
// files its workspace never shows and the kind of each file. The engine
// adapters implement it; they hold no state.
class EngineFiles {
 public:
  virtual ~EngineFiles() = default;
  // Gitignore-style patterns of files the project's workspace never shows.
  virtual std::span<const std::string_view> ignore_patterns() const = 0;
  // The files of the engine's project template for a project in the folder
  // held as `root` (none: a folder still to be made), as `scaffold` writes
  // them (those that do not exist yet): none by default.
  virtual std::vector<TemplateFile> template_files(const HeldRoot* root, const ProjectManifest& manifest) const;
  // Writes the engine's project template files that do not exist yet in
  // the folder held as `root`, beneath it without following links; returns
  // the relative paths written. Fails with `PathDenied` for a link on the
  // way or `Io`, at the first failed write (files written before it stay).
  virtual Result<std::vector<std::string>> scaffold(const HeldRoot& root, const ProjectManifest& manifest) const = 0;
  // The kind of a project-relative path, by its name and extension.
  virtual FileKind file_kind(std::string_view path) const = 0;
};

// One adapter per engine, as the service hands them in.
struct Engines {
  std::shared_ptr<const EngineFiles> roblox, unity, unreal;
};

// The manifest under `root`, or nothing when `.zelvador/project.json` does not
// exist. Read as a small project file (no link followed, no pipe waited on,
// at most 1 MiB): `PathDenied`, `Invalid` or `Io` when it cannot be read,
// `Json` when it does not parse.
Result<std::optional<ProjectManifest>> read_manifest(const std::filesystem::path& root);
Result<std::optional<ProjectManifest>> read_manifest(const HeldRoot& root);
// The manifest under `root` as read_manifest reads it, and only where it
// and `.zelvador` belong to Quorvane's user (the effective uid), each
// opened beneath the last without crossing a mount: another user's
// decides nothing and is refused with `Permission` "{root}'s
// .zelvador/project.json was made by another user: Quorvane does not open
// it as your project".
Result<std::optional<ProjectManifest>> read_own_manifest(const std::filesystem::path& root);
Result<std::optional<ProjectManifest>> read_own_manifest(const HeldRoot& root);
// Whether the folder held as `root` already holds a Rojo project: a
// `default.project.json` or another `*.project.json` file directly in it (a
// link does not count), looked at beneath it.
bool holds_rojo_project(const HeldRoot& root);
// Writes the manifest (pretty JSON) under `root`, creating `.zelvador`,
// without following a link. `PathDenied` for a link on the way, `Io` otherwise.
Result<void> write_manifest(const std::filesystem::path& root, const ProjectManifest& manifest);
Result<void> write_manifest(const HeldRoot& root, const ProjectManifest& manifest);

// A folder chosen for a project, held open: Quorvane's user's own, and
// named by the path the user chose (their own links on it resolved), which
// opened again is still this folder. What a registration records is this
// folder and that path.
struct CheckedFolder {
  HeldRoot root;
  std::filesystem::path path;
};
// The folder at `folder` (a path the user gave, its links followed) as a
// CheckedFolder. Fails with NotFound "folder {folder}" when no folder is
// there, Permission "{folder} belongs to another user: choose a folder of
// your own", Conflict "{folder} changed while Quorvane was opening it: …"
// when the path chosen, opened again, is not it, and Io otherwise.
Result<CheckedFolder> check_chosen_folder(const std::filesystem::path& folder);

// The project's folder: opened once at its registered path without
// following a link, and only when it is the folder registered for the
// project (its identity, and its generation where one was recorded),
// Quorvane's user's, and holds a manifest of that user's that names the
// project. Every act on a project's files goes beneath it. Fails with
// NotFound "project folder {root} (moved or deleted?)" when nothing is
// there, NotFound "project folder of {name}: …" for a project kept without
// a folder, Permission "{root} is no longer the folder of {name}: {what
// stands there}, …" for anything else ("another folder stands at its path"
// for a folder of the same number without the project's manifest), the
// manifest's own failure where it does not read, and Io when it cannot be
// opened.
Result<HeldRoot> project_folder(const Project& project);

// Writes the marker that asks the next start to delete the application's
// folders; its content is the current time. `Io` on failure.
Result<void> mark_delete_all_data(const std::filesystem::path& folder);

// `error` (the store of `data_dir` did not open) with its kind, and, after
// its text, the newest kept copy of the database that is whole and how to
// put it back, or that no copy is whole. Reads the copies, writes nothing.
CoreError with_way_back(CoreError error, const std::filesystem::path& data_dir);

// What a start finds when the store of `data_dir` is missing or has zero
// bytes while a kept copy that is whole holds projects: a `Db` error saying
// which was found, naming the newest such copy and how to put it back. None
// when there is a store, or no copy holds a project (a first run). Reads
// the copies, writes nothing.
std::optional<CoreError> lost_store(const std::filesystem::path& data_dir);

// What a start finds of the store of `data_dir`, before it opens it, beside
// the copies kept of it (backups/checked.json and the copies themselves),
// the store read as the engine will open it, with its own log. A store of
// another id than the copies' (or none beside copies that have one) is
// refused while the newest whole copy of the known store holds projects or
// memories. A store of the known id is taken when it went on from the
// generation the copies last saw, or holds every project and memory the
// newest whole copy holds; one that lacks some, and holds nothing no copy
// holds, is refused as an older state; one that also holds rows no copy
// holds is another line of the store, taken and said, its other line's
// newest copy kept. A refusal is a `Db` error saying what was found, what
// it lacks, how to put the newest copy back, and how to keep the store
// found instead. A store holding less than the last copy or clean close
// recorded is said too. `past` is the generation its next one goes past.
// Writes nothing.
struct FoundStore {
  std::optional<CoreError> refused;
  std::string said;
  // What the page says of the store taken: two lines of one store, or a
  // store holding less than the last session left; empty for nothing.
  std::string notice;
  // The newest copy of another line of the store, kept until the user chooses.
  std::optional<std::filesystem::path> other_line;
  std::uint64_t past = 0;
};
FoundStore judge_found_store(const std::filesystem::path& data_dir);
// Keeps what the judgement of a store taken asks the copies' record to
// keep (the newest copy of another line). Failures are dropped.
void keep_found_store_records(const std::filesystem::path& data_dir, const FoundStore& judged);
// Records, at a clean close, what the store of `data_dir` holds, so that a
// later start finds a store put back from an older copy. Failures are dropped.
void record_close(Store& store, const std::filesystem::path& data_dir);

class Projects {
 public:
  // What the project operations take from the rest of the system.
  struct Hooks {
    // Gives a project just registered its agent (made on first use); its
    // error fails the registration.
    std::function<Result<void>(const std::string& project_id)> ensure_agent;
    // The credential-store entries of every provider's key, for the wipe.
    std::function<std::vector<std::string>()> provider_key_entries;
    // Whether git tracks the file `rel` of the folder held, asked of git
    // (true where git cannot say); none: every such file counts as tracked.
    std::function<bool(const HeldRoot& root, std::string_view rel)> tracked;
  };

  // Works on the `projects` table of `store`, keeps the event log and the
  // backups in `data_dir` and the projects' snapshots under `snapshots_dir`.
  Projects(Store& store, std::filesystem::path data_dir, std::filesystem::path snapshots_dir, Engines engines,
           platform::SecretStore& secrets, Hooks hooks);
  Projects(const Projects&) = delete;
  Projects& operator=(const Projects&) = delete;

  // Creates a project in a folder (made when missing) with the manifest and
  // the engine's template files, and registers it. Whole or gone: a failure
  // before its row is stored undoes what it made, and so does the next start
  // after a kill (recover_creations). A failure once the row is stored
  // answers the project, and says in `warning` (and the log) what could not
  // be saved; a failure to tell whether the row is stored is answered, and
  // the next start decides.
  Result<Project> create(const CreateProjectInput& input, std::string* warning = nullptr);
  // Finishes the creations a kill interrupted, from their records: one whose
  // project was registered is kept and its registration completed, any other
  // undone (logged) where its folder shows it is the record's, and left as
  // it is otherwise (logged). Where the record may act, the temporary files
  // changed before `before` go from the folders it wrote into. A record over
  // 1 MiB is set aside unread (logged). Returns how many were undone; never
  // fails (a record whose project cannot be looked up waits for the next
  // start).
  std::size_t recover_creations(std::chrono::system_clock::time_point before);
  // The manifest a folder made a project of its own held, put back in place
  // of the new one when the choice was killed before its row, and the
  // choice's temporaries older than `before` swept.
  void put_back_replaced_manifest(const CreationRecord& record, std::chrono::system_clock::time_point before);
  // Registers the project of `manifest` at the checked folder: its path
  // and its identity. A folder registered to another project is refused
  // with `Conflict` (what was found, as the user is told it), or that
  // project is kept without a folder, as `taken` says; either way it keeps
  // all it holds.
  Result<Project> register_project(const CheckedFolder& folder, const ProjectManifest& manifest,
                                   TakenFolder taken = TakenFolder::refuse);
  // Records the identity of the folders of projects stored before folders
  // were known by it (read_unread_folders). Never fails.
  void read_unread_folders();
  // Registers the stored project again from its folder's manifest (read as
  // read_own_manifest reads it), answered as opened. A manifest that names
  // another project is answered with the conflict "{folder} now holds the
  // manifest of another project, {other}; {name}'s history is kept" and
  // changes nothing, unless `answer` says what to do, as the user was shown
  // it: keep the folder as this project (its id written back into the
  // manifest), or open it as the manifest's project. Where that project is
  // registered at a folder still its own, the move is asked first (the
  // registered_elsewhere conflict) and made only on that answer.
  Result<OpenFolderOutcome> open_registered(std::string_view project_id,
                                            std::optional<FolderAnswer> answer = std::nullopt);
  // open_registered, its conflict refused with `Conflict` and the conflict's sentence.
  Result<Project> open(std::string_view project_id, std::optional<FolderAnswer> answer = std::nullopt);
  // Registers the folder's project, or reports that the folder needs setup.
  // Where the folder is registered to another project than its manifest
  // names, or the manifest's project is registered at a folder that still
  // holds its manifest, nothing changes and the outcome is a conflict that
  // says so, unless `answer` answers it as the user was shown it; a folder
  // no project is registered at may then become a project of its own. A
  // choice made on another manifest than the folder holds now opens
  // nothing: a conflict is answered again, or, where none stands any more,
  // `Conflict` "{folder}'s manifest changed before your choice arrived: …".
  Result<OpenFolderOutcome> open_folder(std::string_view folder, std::optional<FolderAnswer> answer = std::nullopt);
  // Every registered project, most recently opened first; a present folder
  // whose manifest names another project says so (`other_manifest`). Each
  // folder's manifest is read again only once it changed since the last
  // listing read it, so that a listing costs a look at each folder.
  Result<std::vector<Project>> list_recent();
  // The project's workspace, with its engine's ignore rules, on its folder
  // as project_folder gives it (and fails).
  Result<Workspace> workspace(const Project& project);

  // ---- project files ---------------------------------------------------------

  Result<std::vector<ProjectFileEntry>> list_files(std::string_view project_id);
  // The same listing as its compact JSON text, byte for byte what writing
  // list_files' entries gives, written as the walk's files are read out
  // (the longest answer the page asks for, with no entry list between).
  Result<std::string> list_files_text(std::string_view project_id);
  // At most 200 hits.
  Result<std::vector<SearchHit>> search_files(std::string_view project_id, std::string_view query);
  Result<std::string> read_file(std::string_view project_id, std::string_view path);

  // ---- safekeeping -----------------------------------------------------------

  // Removes a registered project (its row, the rows hanging on it and its
  // snapshots) without touching its folder; logs it and remembers the id as
  // forgotten. An id that is not registered is logged and remembered, and
  // nothing is removed.
  Result<void> forget(std::string_view project_id);
  // Registers the projects found under the seen roots and the subfolders of
  // `roots` whose rows are missing; returns their names in order. A folder
  // registered to another project, or whose manifest another user made, is
  // left as it is, and what was found is said in the event log.
  Result<std::vector<std::string>> reconcile(const std::vector<std::filesystem::path>& roots);
  // Today's copy of the database in `backups`, keeping the newest seven
  // whole copies; nothing when today's copy exists and is whole. Every kept
  // copy is checked again (by its bytes, once it was found whole); one that
  // is not whole takes no place, is kept as "{name}.broken" until it is
  // older than the oldest whole copy kept, and today's is made again. A copy
  // that cannot be made is said in the event log. Temporary copies of killed
  // starts are removed. Once `stopping` says so, the copies' reading ends
  // and nothing not yet read is judged.
  Result<std::optional<std::filesystem::path>> backup_database(const std::function<bool()>& stopping = {});
  // Deletes every secret the core keeps (provider keys, project cloud keys,
  // the account session). Never fails.
  void wipe_all_data();
  // Appends a line to the data folder's event log. Never fails.
  void log_event(std::string_view text);
  // What the start said of the store it took, for the page (two lines of
  // one store, or a store holding less than the last session left); empty
  // when nothing.
  const std::string& found_store_notice() const { return found_store_notice_; }
  void set_found_store_notice(std::string text) { found_store_notice_ = std::move(text); }
  // Marks this process as the one that keeps the store's records: at its
  // close, what the store holds is recorded beside the copies.
  void keep_store_records() { keeps_store_records_ = true; }
  ~Projects();

 private:
  const EngineFiles& engine(EngineKind kind) const;
  // Logs each path a listing or search (`what`) left out for its name not being UTF-8.
  void log_not_utf8(std::string_view what, const Project& project, const std::vector<std::string>& paths);
  // A creation in the folder `folder`, held as `existing` when it was
  // there already (Quorvane's user's own), else made.
  Result<Project> create_in(const std::string& name, const std::filesystem::path& folder,
                            std::optional<CheckedFolder> existing, EngineKind engine, TargetPlatform target,
                            std::string* warning);
  // The steps of a creation once its record is written; `record` takes the
  // folder's real path once it is made.
  Result<Project> build_project(const std::filesystem::path& folder, std::optional<CheckedFolder> existing,
                                CreationRecord& record);
  // The folder's manifest under another id than the registered project's:
  // written back as the project's, which is then registered again there.
  Result<Project> keep_registered(const CheckedFolder& folder, const Project& project, std::string_view found_id,
                                  std::string_view found_name);
  // open_folder on a folder that holds a manifest of Quorvane's user.
  Result<OpenFolderOutcome> open_manifest_folder(const CheckedFolder& folder, const ProjectManifest& manifest,
                                                 const std::optional<FolderAnswer>& answer);
  // A folder whose manifest names another project than `here` (registered
  // at it, if any), or names `elsewhere`, registered at a folder still its
  // own: the conflict as it stands, or what `answer` does about it.
  Result<OpenFolderOutcome> answer_conflict(const CheckedFolder& folder, const ProjectManifest& manifest,
                                            const std::vector<Project>& listed, const Project* here,
                                            const Project* elsewhere, const std::optional<FolderAnswer>& answer);
  // The folder as a project of its own: a new id in its manifest, named
  // after the folder, registered with no history; the project the manifest
  // named (`found`) is left as it is, and the one registered at the folder
  // (`here`, if any) is kept without a folder.
  Result<Project> make_own(const CheckedFolder& folder, const ProjectManifest& found, std::string_view found_name,
                           const Project* here, const std::vector<Project>& listed);
  // What a registration does once the project's row is stored: the seen
  // roots, the forgotten list and the project's agent (whose error it returns).
  Result<void> complete_registration(const Project& project);
  // A project's listing with the engine that names its files' kinds.
  struct Listed {
    const EngineFiles* engine;
    std::vector<WorkspaceFile> files;
  };
  Result<Listed> listed(std::string_view project_id);
  // What the listing last read of each project folder's manifest, by the
  // manifest file's identity, kind and times then, looked at beneath the
  // folder with no link on the way: whether the folder holds a
  // manifest that makes it the project's or another project's (present,
  // with which), none (replaced), or one that does not read (unreadable).
  struct SeenManifest {
    std::array<std::int64_t, 8> stamp{};
    FolderState state = FolderState::Present;
    std::optional<OtherManifest> other;
  };
  // What a present folder's manifest says of it: read beneath the folder
  // when its manifest file changed since it was last read, else as read
  // then. Called with `seen_mutex_` held.
  const SeenManifest& seen_manifest(const Project& project);

  std::mutex seen_mutex_;
  std::map<std::string, SeenManifest, std::less<>> seen_manifests_;

  Store& store_;
  std::filesystem::path data_dir_;
  std::filesystem::path snapshots_dir_;
  Engines engines_;
  platform::SecretStore& secrets_;
  Hooks hooks_;
  std::string found_store_notice_;
  bool keeps_store_records_ = false;
};

}  // namespace zelvador::projects
