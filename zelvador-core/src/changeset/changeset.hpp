// Change sets: the unit the user reviews and decides on. Building one from
// an agent's proposals under its write scope, the review diffs, apply, reject,
// undo and rollback of project files through snapshots, and their history tables.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string_view>

#include "changeset/records.hpp"
#include "changeset/records_codec.hpp"
#include "changeset/store.hpp"
#include "error.hpp"
#include "permissions/permissions.hpp"
#include "reply/reply.hpp"
#include "workspace/workspace.hpp"

namespace zelvador::changeset {

// ---- Diffs -------------------------------------------------------------

// The line diff of two texts, cut into hunks with three lines of context;
// path, kind and reason are left empty. Never fails.
FileDiff diff_texts(std::string_view old_text, std::string_view new_text);
// The diff of one file change: old content (or nothing) against new content
// (nothing for a delete).
FileDiff diff_file_change(const FileChange& change);
// The diff of one Studio script rewrite, labelled "{name} · {class} in
// Roblox Studio" (and " — {reason}" when it has one); always "modify".
FileDiff diff_studio_change(const StudioScriptChange& change);

// ---- Building from an agent's proposals --------------------------------

// The file blocks and Studio script replacements of a model reply, as the
// reply parser gives them.
using ProposedFile = reply::ProposedFile;
using ProposedStudioChange = reply::ProposedStudioChange;

// A Studio script whose source was shared with the model in this task.
struct ScriptSource {
  std::string name;
  std::string class_name;
  std::string path;
  std::string source;
  std::string sha256;
  bool truncated = false;
};

struct WriteScopeOutcome {
  std::vector<FileChange> changes;
  std::vector<Problem> problems;
};

// The file changes the agent may make, reading each target for its old
// content and hash; every refusal or skip is a problem, never an error. A
// non-empty `task_scope` also bounds the writes (`outside_task_scope`).
WriteScopeOutcome check_write_scope(const Workspace& files, const permissions::AgentPermissions& permissions,
                                    const std::set<std::string>& context_paths, std::vector<ProposedFile> proposed,
                                    std::span<const std::string> task_scope = {});

// The Studio script changes against the shared sources (at most five);
// refusals are appended to `problems`. A task with file changes gets none.
std::vector<StudioScriptChange> build_studio_changes(std::span<const ScriptSource> shared,
                                                     std::vector<ProposedStudioChange> proposed,
                                                     bool has_file_changes, std::vector<Problem>& problems);

// "{first plan line} (N files)", the line cut to 100 characters.
std::string plan_summary_line(std::string_view plan, std::size_t count);
// "{first plan line} (N scripts changed in Roblox Studio)".
std::string changeset_summary(std::string_view plan, std::size_t script_count);

// ---- Snapshots ---------------------------------------------------------
// A snapshot lives in the database and in snapshots/<project>/<snapshot>/:
// blobs/{n}.bin (the n-th listed path, when it existed) and manifest.json.

// The steps of apply and undo that reach the disk, as a write probe sees them.
enum class WriteStep {
  Blob,           // a snapshot blob or marker in the snapshot folder
  ProjectWrite,   // a project file written
  ProjectDelete,  // a project file removed
  Flush,          // a batch of writes flushed to the disk
  Record,         // a snapshot or change-set row stored
};
// Called before each step with the path it concerns (empty when none); an
// error fails that step as the disk would. Tests make chosen files fail or
// stop the process at a chosen step; nothing else sets one.
using WriteProbe = std::function<Result<void>(WriteStep step, std::string_view path)>;

// Copies the listed files into a new snapshot folder and writes its
// manifest; the record is not stored. Fails with the read or write error;
// blobs written before a failure stay.
// The blobs are on the disk when it returns.
Result<Snapshot> create_snapshot(const std::filesystem::path& snapshots_dir, const Workspace& files,
                                 std::string project_id, std::string changeset_id,
                                 std::span<const std::string> paths, const WriteProbe& probe = {});
// A file as read just before: its bytes, none when absent, and their SHA-256 hex.
struct FileNow {
  std::optional<std::string> bytes;
  std::string hash;
};
// The same over the files already read: `now[n]` is `paths[n]`.
Result<Snapshot> create_snapshot(const std::filesystem::path& snapshots_dir, std::string project_id,
                                 std::string changeset_id, std::span<const std::string> paths,
                                 std::span<const FileNow> now, const WriteProbe& probe = {});
// Rewrites manifest.json from the record as it is now.
Result<void> write_snapshot_manifest(const std::filesystem::path& snapshots_dir, const Snapshot& snapshot);
// Files' SHA-256 hex by normalised path as last read, none for an absent
// file: what a restore need not read again while nothing else writes them.
using HashesNow = std::map<std::string, std::optional<std::string>, std::less<>>;
// Sets every entry's hashAfter from the files now, then rewrites the
// manifest. A path in `known` takes its hash from there, unread.
// `flush_manifest` false leaves the manifest to a flush that follows.
// `batch`, when given, is the batch of acts on `files` it reads the files in.
Result<void> record_hashes_after(const std::filesystem::path& snapshots_dir, const Workspace& files,
                                 Snapshot& snapshot, const HashesNow* known = nullptr, bool flush_manifest = true,
                                 FileBatch* batch = nullptr);
// The paths whose current state differs from hashAfter, in entry order.
Result<std::vector<std::string>> changed_since_snapshot(const Workspace& files, const Snapshot& snapshot);
Result<std::vector<std::string>> changed_since_snapshot(const Workspace& files,
                                                        std::span<const SnapshotEntry> entries);
// The same, adding each entry's hash now to `now`, the files read in `batch` when given.
Result<std::vector<std::string>> changed_since_snapshot(const Workspace& files,
                                                        std::span<const SnapshotEntry> entries, HashesNow& now,
                                                        FileBatch* batch = nullptr);
// One file a restore could not put back, and why.
struct UnrestoredFile {
  std::string path;
  CoreError error;
};

// Puts every entry back, last to first, going on past a file that cannot be
// put back, then flushes the writes together; returns the files that could
// not be put back (none: the project holds the snapshot's files again). Every
// blob is read beneath the snapshot folder without following links and
// checked against its recorded hash before any file is written. Fails, with
// nothing written, for a snapshot or project id that is not well formed and
// with Invalid "the snapshot copy of {path} cannot be used: {why}" for the
// first blob that cannot be used.
// `known`, when given, holds hashes of files as they are now; a path the
// restore writes or removes leaves it. The files are read and written in
// `batch` when given, else in a batch of the restore's own.
Result<std::vector<UnrestoredFile>> restore_snapshot_files(const std::filesystem::path& snapshots_dir,
                                                           const Workspace& files, const Snapshot& snapshot,
                                                           const WriteProbe& probe = {},
                                                           HashesNow* known = nullptr, FileBatch* batch = nullptr);
// Removes snapshots/<project> whole; nothing to remove is no error.
Result<void> remove_snapshot_dir(const std::filesystem::path& snapshots_dir, std::string_view project_id);

}  // namespace zelvador::changeset

namespace zelvador {
class Store;
struct Project;
}  // namespace zelvador

namespace zelvador::changeset {

// ---- Apply, reject, undo and rollback ----------------------------------

// The agent task's status after a decision on its change set.
enum class TaskDecision { Applied, Rejected };

// One script the Studio write confirmed.
struct StudioWriteConfirmation {
  std::string path;
  std::string sha256;
};

// What the change-set operations need of the rest of the core.
struct Hooks {
  // The project's folder as the path guard allows it.
  std::function<Result<Workspace>(const Project&)> files;
  // Sets the task's status; a task that no longer exists is no error.
  std::function<Result<void>(const std::string& task_id, TaskDecision)> set_task_status;
  // Tells the agent team that one of its change sets was applied.
  std::function<void(const ChangeSet&)> note_team_changeset_applied;
  // Sees every step that reaches the disk; unset outside tests.
  WriteProbe probe;
};

// The change-set side of the core service. Operations on one project's
// change sets run one at a time (a lock per project), so two applies of one
// change set cannot both write. Before any operation on a project, restores
// left unfinished are finished from their snapshots: an apply that was
// interrupted (its snapshot stored, its change set never marked), a failed
// apply whose files could not all be put back, and an undo or rollback that
// was interrupted or could not put every file back (it records that it is
// under way before its first write). Leftover temporary files beside their
// files are removed then too; snapshot folders no row names (an apply cut
// off before it stored its snapshot) are removed by the start-up recovery.
class ChangeSets {
 public:
  ChangeSets(Store& store, std::filesystem::path snapshots_dir, Hooks hooks);

  // Writes a proposed file change set after storing a snapshot of its files.
  // Conflict for another status or a file changed since the proposal,
  // Permission for unconfirmed deletions, Invalid for a Studio or GUI change
  // set. A failure after the first write restores the files and marks the
  // change set "failed" (Conflict "Applying failed ...").
  Result<ChangeSet> apply_changeset(std::string_view changeset_id, bool confirm_deletions);
  // Marks a proposed change set "rejected"; Conflict "this ChangeSet is already {}".
  Result<ChangeSet> reject_changeset(std::string_view changeset_id);
  // Reverts the latest applied file change set; NotFound "no applied change
  // to undo"; Conflict naming files edited since, unless forced.
  Result<ChangeSet> undo_last_change(std::string_view project_id, bool force);
  // Reverts every applied file change set down to the snapshot's, newest first.
  Result<std::vector<ChangeSet>> rollback_to_snapshot(std::string_view project_id, std::string_view snapshot_id,
                                                      bool force);
  // Reverts the given applied change sets in the given order.
  Result<std::vector<ChangeSet>> restore_changesets(std::string_view project_id, std::vector<ChangeSet> changesets,
                                                    bool force);

  // One diff per file change, then one per Studio script change.
  Result<std::vector<FileDiff>> changeset_diff(std::string_view changeset_id);
  // The project's 200 newest change sets.
  Result<std::vector<ChangeSet>> list_changesets(std::string_view project_id);
  // All of the project's snapshots, newest first.
  Result<std::vector<Snapshot>> list_snapshots(std::string_view project_id);
  // Removes the project's snapshot folders, then its history rows. NotFound
  // "project {}" for an unknown project. Project files are not touched.
  Result<void> clear_project_history(std::string_view project_id);

  // ---- Studio change sets (the bridge writes; these keep the records) ----

  // The change set and a copy of its Studio changes. Invalid when it has
  // none; Conflict "this Studio ChangeSet is {}, expected {}".
  Result<std::pair<ChangeSet, std::vector<StudioScriptChange>>> load_studio_changeset(std::string_view changeset_id,
                                                                                       ChangeSetStatus expected);
  // Records a confirmed Studio write: hashes, "applied", the task and one
  // write record per script. Conflict "Studio did not confirm the write of {}".
  Result<ChangeSet> record_studio_apply(std::string_view changeset_id,
                                        std::span<const StudioWriteConfirmation> confirmations);
  // The changes an undo must write back. Permission when writes are off.
  Result<std::vector<StudioScriptChange>> prepare_studio_undo(std::string_view changeset_id, bool writes_enabled);
  // Records a finished Studio undo on the change set and its write records.
  Result<ChangeSet> record_studio_undo(std::string_view changeset_id);
  // The project's Studio write records, newest first; none for an unknown project.
  Result<std::vector<StudioWriteRecord>> list_studio_writes(std::string_view project_id);

  // The start-up recovery: removes orphan snapshot folders, finishes the
  // project's unfinished restores (see above) and removes the staged texts
  // that no unfinished apply or undo owns; returns how many restores. Every
  // operation above finishes restores too. Fails with the first file that
  // still cannot be put back; older restores then wait.
  Result<std::size_t> recover_interrupted(std::string_view project_id);
  // Whether the project has an apply or undo that a kill or a failure left
  // unfinished, from its records and snapshot folders alone (no project
  // file is read).
  Result<bool> has_unfinished(std::string_view project_id);

 private:
  // A restore that recovery finished, and the change set it concerned.
  struct Finished {
    std::string snapshot_id;
    ChangeSet changeset;
    bool was_undo = false;  // an undo or rollback, or a failed apply, rather than a cut-off apply
  };
  std::unique_lock<std::mutex> lock_project(const std::string& project_id);
  Result<std::vector<Finished>> recover_locked(const std::string& project_id);
  void sweep_staged_files(const std::string& project_id, const Workspace& files);
  Result<void> record_unrestored(ChangeSet& changeset, const std::vector<UnrestoredFile>& unrestored);
  Result<void> finish_restore(Snapshot& snapshot, ChangeSet& changeset, const Workspace& files,
                              HashesNow* known = nullptr, FileBatch* batch = nullptr);
  Result<void> probe(WriteStep step, std::string_view path = {}) const;
  Result<ChangeSet> apply_locked(std::string_view changeset_id, bool confirm_deletions);
  Result<std::vector<ChangeSet>> restore_locked(const std::string& project_id, std::vector<ChangeSet> changesets,
                                                bool force);
  Result<ChangeSet> fail_apply(ChangeSet changeset, Snapshot snapshot, const Workspace& files, const CoreError& e,
                               FileBatch* batch);
  Result<Workspace> files_of(std::string_view project_id);

  Store& store_;
  HistoryStore history_;
  std::filesystem::path snapshots_dir_;
  Hooks hooks_;
  std::mutex locks_mutex_;
  std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks_;
};

}  // namespace zelvador::changeset
