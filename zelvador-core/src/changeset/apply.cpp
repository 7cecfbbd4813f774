// Apply, reject, undo and rollback of file change sets.
//
// An apply stores its snapshot row (its blobs flushed) before the first
// write, and every failure after the first write puts the files back, so the
// project never holds written files that no stored snapshot can undo. The
// project files of one apply or undo are written first and flushed together
// after, before the answer; their new texts go to the disk beside them
// before the first replaces its file (in an apply, in the one flush of the
// snapshot's blobs). A process killed halfway leaves an "active" snapshot
// whose change set is still "proposed"; an undo killed halfway leaves the
// snapshot's restore mark. The next operation on the project
// finishes either from the snapshot, as it does a restore that could not put
// every file back.
#include <tuple>
#include <unordered_set>

#include <fmt/format.h>

#include "changeset/changeset.hpp"
#include "changeset/durable.hpp"
#include "engine/engine.hpp"
#include "changeset/records_codec.hpp"
#include "projects/projects.hpp"
#include "store/store.hpp"
#include "util.hpp"

namespace zelvador::changeset {

namespace {

constexpr std::string_view kDeletesNeedConfirmation =
    "This ChangeSet deletes files. Confirm the deletions explicitly before applying.";
constexpr std::string_view kTargetsStudio = "this ChangeSet targets Roblox Studio; use Apply to Studio";
constexpr std::string_view kTargetsGui = "this ChangeSet targets the Roblox GUI; use Apply UI to Studio";
constexpr std::string_view kStale = "{} changed on disk after this proposal was generated. Reject it and ask the agent again.";
constexpr std::string_view kEditedAfterApply =
    "These files were edited after Quorvane applied the change: {}. Undoing will overwrite those edits.";
constexpr std::uint32_t kListLimit = 200;
// The problem a change set carries for each file a restore could not put back.
constexpr std::string_view kNotPutBack = "could not be put back: ";

std::string_view text(ChangeSetStatus s) { return codec::enum_text(s); }

std::vector<std::string> paths_of(const ChangeSet& cs) {
  std::vector<std::string> out;
  out.reserve(cs.changes.size());
  for (const auto& c : cs.changes) out.push_back(c.path);
  return out;
}

// Fresh when absent and proposed as new, or present with the proposal's
// hash; the files as read, one per change, for the snapshot.
Result<std::vector<FileNow>> check_fresh(const Workspace& files, const ChangeSet& cs, FileBatch& batch) {
  std::vector<FileNow> now;
  now.reserve(cs.changes.size());
  for (const auto& change : cs.changes) {
    auto bytes = files.read_bytes(change.path, AccessMode::Write, &batch);
    if (!bytes) return fail(bytes.error());
    std::string hash = *bytes ? util::sha256_hex(**bytes) : std::string();
    const bool fresh = *bytes ? (change.old_hash && *change.old_hash == hash) : !change.old_hash;
    if (!fresh) return fail(CoreError::conflict(fmt::format(fmt::runtime(kStale), change.path)));
    now.push_back({std::move(*bytes), std::move(hash)});
  }
  return now;
}

std::string_view text_of(const FileChange& change) {
  return change.new_content ? std::string_view(*change.new_content) : std::string_view();
}

// The new texts of the changes staged beside their files, not yet flushed.
std::vector<std::optional<StagedWrite>> stage_changes(const Workspace& files, const std::vector<FileChange>& changes,
                                                      FileBatch& batch) {
  std::vector<std::string_view> paths;
  paths.reserve(changes.size());
  for (const auto& change : changes) paths.push_back(change.path);
  const std::vector<bool> can = stageable(paths);
  std::vector<std::optional<std::string_view>> texts(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (can[i] && changes[i].kind != FileChangeKind::Delete) texts[i] = text_of(changes[i]);
  }
  return stage_unflushed(files, paths, texts, AccessMode::Write, &batch);
}

// Writes the changes in order, a staged text by putting it in place,
// stopping at the first failure; the caller flushes them together. A staged
// text left when the writes stop is removed.
Result<void> write_file_changes(const Workspace& files, const std::vector<FileChange>& changes,
                                std::vector<std::optional<StagedWrite>>& staged, const WriteProbe& probe,
                                FileBatch& batch) {
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const FileChange& change = changes[i];
    const bool remove = change.kind == FileChangeKind::Delete;
    if (probe) {
      if (auto p = probe(remove ? WriteStep::ProjectDelete : WriteStep::ProjectWrite, change.path); !p) return p;
    }
    auto done = remove      ? files.delete_file(change.path, AccessMode::Write, &batch)
                : staged[i] ? files.commit(*staged[i])
                            : files.write_file(change.path, text_of(change), AccessMode::Write, WriteFlush::Batched,
                                               &batch);
    if (!done) return done;
  }
  return {};
}

// The project's file system flushed, and the snapshots' when it is another.
Result<void> flush_both(const FsFlush& project, const FsFlush& snapshots, const WriteProbe& probe) {
  if (probe) {
    if (auto p = probe(WriteStep::Flush, {}); !p) return p;
  }
  if (auto f = snapshots.flush(); !f) return f;
  if (project.same_file_system(snapshots)) return {};
  return project.flush();
}

// What each changed file holds once the changes are written, by normalised
// path: the last change of a path decides it. Under the project's lock that
// is what reading the file back gives. A path another change writes beneath
// is left out, to be read: what it is now is not what its change wrote.
HashesNow hashes_written(const std::vector<FileChange>& changes) {
  HashesNow out;
  for (const auto& change : changes) {
    auto key = normalize_rel_path(change.path);
    if (!key) continue;
    out.insert_or_assign(std::move(*key), change.kind == FileChangeKind::Delete
                                              ? std::optional<std::string>()
                                              : util::sha256_hex(change.new_content.value_or(std::string())));
  }
  for (auto it = out.begin(); it != out.end();) {
    const std::string folder = it->first + "/";
    auto below = out.lower_bound(folder);
    it = below != out.end() && below->first.starts_with(folder) ? out.erase(it) : std::next(it);
  }
  return out;
}

// Whether the apply or undo that took `s` stopped before it ended: an apply
// cut off or failed with its snapshot still active, an undo under way, or
// an undo killed between its two rows (restored, the change set still applied).
bool left_unfinished(const Snapshot& s, bool marked, ChangeSetStatus status) {
  if (s.status == SnapshotStatus::Restored) return status == ChangeSetStatus::Applied;
  return status == ChangeSetStatus::Proposed || status == ChangeSetStatus::Failed ||
         (status == ChangeSetStatus::Applied && marked);
}

AppliedFolder folder_of(const Workspace& files) {
  const FolderIdentity id = files.identity();
  return {util::path_utf8(files.root()), id.device, id.inode};
}

// A restore of the files a snapshot keeps acts only in the folder they
// were written in: the project may stand in another folder now (a copy, a
// second checkout), whose files that change never touched.
Result<void> check_same_folder(const Snapshot& s, const Workspace& files) {
  if (!s.folder) return {};
  const FolderIdentity id = files.identity();
  if (s.folder->device == id.device && s.folder->inode == id.inode) return {};
  // Not a conflict a forced undo answers: no force makes that folder this one.
  return fail(CoreError::permission(
      fmt::format("This change was applied in {}, not in {} where the project is now, so nothing was undone; open {} "
                  "to undo it there",
                  s.folder->root_path, util::path_utf8(files.root()), s.folder->root_path)));
}

// Drops the problems of an earlier restore that did not put every file back.
void clear_unrestored(ChangeSet& cs) {
  std::erase_if(cs.problems, [](const Problem& p) { return p.message.starts_with(kNotPutBack); });
}

}  // namespace

ChangeSets::ChangeSets(Store& store, std::filesystem::path snapshots_dir, Hooks hooks)
    : store_(store), history_(store), snapshots_dir_(std::move(snapshots_dir)), hooks_(std::move(hooks)) {
  if (!hooks_.files) {
    hooks_.files = [](const Project& p) -> Result<Workspace> {
      const auto adapter =
          p.engine == EngineKind::RobloxStudio ? engine::make_roblox_engine() : engine::make_other_engine(p.engine);
      auto root = projects::project_folder(p);
      if (!root) return fail(root.error());
      return Workspace::create(std::move(*root), *p.folder, adapter->ignore_patterns());
    };
  }
  if (!hooks_.set_task_status) hooks_.set_task_status = [](const std::string&, TaskDecision) -> Result<void> { return {}; };
  if (!hooks_.note_team_changeset_applied) hooks_.note_team_changeset_applied = [](const ChangeSet&) {};
}

Result<void> ChangeSets::probe(WriteStep step, std::string_view path) const {
  if (hooks_.probe) return hooks_.probe(step, path);
  return {};
}

Result<void> ChangeSets::record_unrestored(ChangeSet& cs, const std::vector<UnrestoredFile>& unrestored) {
  clear_unrestored(cs);
  for (const auto& u : unrestored) {
    cs.problems.push_back(Problem::make(ProblemSeverity::Error, u.path, fmt::format("{}{}", kNotPutBack, u.error.message())));
  }
  if (auto p = probe(WriteStep::Record); !p) return p;
  return history_.update_changeset(cs);
}

std::unique_lock<std::mutex> ChangeSets::lock_project(const std::string& project_id) {
  std::mutex* m = nullptr;
  {
    std::lock_guard guard(locks_mutex_);
    auto& slot = locks_[project_id];
    if (!slot) slot = std::make_unique<std::mutex>();
    m = slot.get();
  }
  return std::unique_lock(*m);
}

Result<Workspace> ChangeSets::files_of(std::string_view project_id) {
  auto project = projects::get_project(store_, project_id);
  if (!project) return fail(project.error());
  return hooks_.files(*project);
}

// ---- apply --------------------------------------------------------------

Result<ChangeSet> ChangeSets::apply_changeset(std::string_view changeset_id, bool confirm_deletions) {
  // Only the project is needed to take its lock: the record is read under it.
  auto project_id = history_.changeset_project_id(changeset_id);
  if (!project_id) return fail(project_id.error());
  auto lock = lock_project(*project_id);
  if (auto r = recover_locked(*project_id); !r) return fail(r.error());
  return apply_locked(changeset_id, confirm_deletions);
}

Result<ChangeSet> ChangeSets::apply_locked(std::string_view changeset_id, bool confirm_deletions) {
  // Read again under the lock: a concurrent apply may have decided it.
  auto loaded = history_.get_changeset(changeset_id);
  if (!loaded) return fail(loaded.error());
  ChangeSet cs = std::move(*loaded);
  if (cs.status != ChangeSetStatus::Proposed) {
    return fail(CoreError::conflict(
        fmt::format("only proposed ChangeSets can be applied (this one is {})", text(cs.status))));
  }
  const bool deletes = std::any_of(cs.changes.begin(), cs.changes.end(),
                                   [](const FileChange& c) { return c.kind == FileChangeKind::Delete; });
  if (deletes && !confirm_deletions) return fail(CoreError::permission(std::string(kDeletesNeedConfirmation)));
  if (!cs.studio_changes.empty()) return fail(CoreError::invalid(std::string(kTargetsStudio)));
  if (!cs.ui_changes.empty()) return fail(CoreError::invalid(std::string(kTargetsGui)));

  auto files = files_of(cs.project_id);
  if (!files) return fail(files.error());
  // Each folder opened once for the whole apply, each file beneath it.
  FileBatch batch(*files);
  auto fresh = check_fresh(*files, cs, batch);
  if (!fresh) return fail(fresh.error());

  // Opened before the writes, so that the flushes report their write-back errors.
  auto project_flush = FsFlush::open(files->held_root());
  if (!project_flush) return fail(project_flush.error());
  std::error_code ec;
  std::filesystem::create_directories(snapshots_dir_, ec);
  if (ec) return fail(CoreError::io(ec));
  auto snapshot_flush = FsFlush::open(snapshots_dir_);
  if (!snapshot_flush) return fail(snapshot_flush.error());
  // Under the project's lock nothing writes between the check and the copy.
  std::vector<bool> linked;
  auto snapshot =
      write_snapshot(snapshots_dir_, cs.project_id, cs.id, paths_of(cs), *fresh, hooks_.probe, &batch, &linked);
  if (!snapshot) return fail(snapshot.error());
  snapshot->folder = folder_of(*files);
  // Where the new texts go is on the disk before the first of them.
  std::vector<std::string_view> written;
  for (const auto& change : cs.changes) {
    if (change.kind != FileChangeKind::Delete) written.push_back(change.path);
  }
  if (auto said = batch.record_writes(written); !said) return fail(said.error());
  // The new texts go beside their files and to the disk in the snapshot's
  // flush, so that the renames then find their blocks written. Staged ones
  // left by a process killed before the row is stored go with the orphaned
  // snapshot folder, whose manifest names their files.
  auto staged = stage_changes(*files, cs.changes, batch);
  if (auto f = flush_both(*project_flush, *snapshot_flush, hooks_.probe); !f) return fail(f.error());
  // Stored before the first write, so an interrupted apply can be undone.
  if (auto p = probe(WriteStep::Record); !p) return fail(p.error());
  if (auto stored = history_.upsert_snapshot(*snapshot); !stored) return fail(stored.error());

  if (auto done = write_file_changes(*files, cs.changes, staged, hooks_.probe, batch); !done) {
    return fail_apply(std::move(cs), std::move(*snapshot), *files, done.error(), &batch);
  }
  // The manifest with the hashes after goes to the disk with the files, and
  // so does a copy in place of a linked blob that was written to meanwhile.
  const HashesNow hashes = hashes_written(cs.changes);
  Result<void> recorded = keep_linked_blobs(snapshots_dir_, *snapshot, linked, *fresh);
  if (recorded) recorded = record_hashes_after(snapshots_dir_, *files, *snapshot, &hashes, false, &batch);
  if (recorded) recorded = flush_both(*project_flush, *snapshot_flush, hooks_.probe);
  if (!recorded) return fail_apply(std::move(cs), std::move(*snapshot), *files, recorded.error(), &batch);
  // What the record held before, for a failure to store it as applied.
  auto was = std::tuple(cs.decided_at, cs.applied_at, cs.snapshot_id, cs.applied_in);
  const std::string now = util::now_rfc3339();
  cs.status = ChangeSetStatus::Applied;
  cs.decided_at = now;
  cs.applied_at = now;
  cs.snapshot_id = snapshot->id;
  cs.applied_in = snapshot->folder;
  // The snapshot's hashes and the change set applied, in one transaction.
  Result<void> stored = probe(WriteStep::Record);
  if (stored) stored = history_.upsert_snapshot_and_update_changeset(*snapshot, cs);
  if (!stored) {
    cs.status = ChangeSetStatus::Proposed;
    std::tie(cs.decided_at, cs.applied_at, cs.snapshot_id, cs.applied_in) = std::move(was);
    return fail_apply(std::move(cs), std::move(*snapshot), *files, stored.error(), &batch);
  }
  if (auto r = hooks_.set_task_status(cs.task_id, TaskDecision::Applied); !r) return fail(r.error());
  hooks_.note_team_changeset_applied(cs);
  return cs;
}

// Only a restore that put every file back is recorded as one. Otherwise the
// snapshot stays active and linked from the failed change set, whose problems
// name the files not put back; recovery, undo and rollback finish it.
Result<ChangeSet> ChangeSets::fail_apply(ChangeSet cs, Snapshot snapshot, const Workspace& files,
                                         const CoreError& e, FileBatch* batch) {
  auto restored = restore_snapshot_files(snapshots_dir_, files, snapshot, hooks_.probe, nullptr, batch);
  if (!restored) restored = std::vector<UnrestoredFile>{{std::string(), restored.error()}};
  cs.status = ChangeSetStatus::Failed;
  if (restored->empty()) {
    snapshot.status = SnapshotStatus::Restored;
    snapshot.restored_at = util::now_rfc3339();
    if (auto p = probe(WriteStep::Record); !p) return fail(p.error());
    if (auto r = history_.upsert_snapshot(snapshot); !r) return fail(r.error());
    cs.decided_at = util::now_rfc3339();
    if (auto p = probe(WriteStep::Record); !p) return fail(p.error());
    if (auto r = history_.update_changeset(cs); !r) return fail(r.error());
    return fail(CoreError::conflict(fmt::format("Applying failed and the project was restored: {}", e.message())));
  }
  cs.decided_at = util::now_rfc3339();
  cs.snapshot_id = snapshot.id;
  if (auto r = record_unrestored(cs, *restored); !r) return fail(r.error());
  return fail(CoreError::conflict(
      fmt::format("Applying failed ({}) and restoring also failed ({}). Snapshot {} keeps the original files.",
                  e.message(), restored->front().error.message(), snapshot.id)));
}

// ---- reject -------------------------------------------------------------

Result<ChangeSet> ChangeSets::reject_changeset(std::string_view changeset_id) {
  auto first = history_.get_changeset(changeset_id);
  if (!first) return fail(first.error());
  auto lock = lock_project(first->project_id);
  auto loaded = history_.get_changeset(changeset_id);
  if (!loaded) return fail(loaded.error());
  ChangeSet cs = std::move(*loaded);
  if (cs.status != ChangeSetStatus::Proposed) {
    return fail(CoreError::conflict(fmt::format("this ChangeSet is already {}", text(cs.status))));
  }
  cs.status = ChangeSetStatus::Rejected;
  cs.decided_at = util::now_rfc3339();
  if (auto r = history_.update_changeset(cs); !r) return fail(r.error());
  if (auto r = hooks_.set_task_status(cs.task_id, TaskDecision::Rejected); !r) return fail(r.error());
  return cs;
}

// ---- undo and rollback --------------------------------------------------

Result<ChangeSet> ChangeSets::undo_last_change(std::string_view project_id, bool force) {
  const std::string project(project_id);
  auto lock = lock_project(project);
  auto finished = recover_locked(project);
  if (!finished) return fail(finished.error());
  // An undo or failed apply left unfinished is what this undo finishes.
  for (auto& f : *finished) {
    if (f.was_undo) return std::move(f.changeset);
  }
  // Only the one undone is read whole, not every applied change set's texts.
  auto applied = history_.list_applied_changeset_records(project);
  if (!applied) return fail(applied.error());
  auto it = std::find_if(applied->begin(), applied->end(), [](const ChangeSet& c) { return c.is_file_changeset(); });
  if (it == applied->end()) return fail(CoreError::not_found("no applied change to undo"));
  auto whole = history_.get_changeset(it->id);
  if (!whole) return fail(whole.error());
  auto reverted = restore_locked(project, {std::move(*whole)}, force);
  if (!reverted) return fail(reverted.error());
  return std::move(reverted->front());
}

Result<std::vector<ChangeSet>> ChangeSets::rollback_to_snapshot(std::string_view project_id,
                                                                std::string_view snapshot_id, bool force) {
  const std::string project(project_id);
  auto lock = lock_project(project);
  auto finished = recover_locked(project);
  if (!finished) return fail(finished.error());
  auto snapshot = history_.get_snapshot(snapshot_id);
  if (!snapshot) return fail(snapshot.error());
  if (snapshot->project_id != project) return fail(CoreError::not_found(fmt::format("snapshot {}", snapshot_id)));
  // A rollback left unfinished down to this snapshot has just been finished.
  const bool target_finished = std::any_of(finished->begin(), finished->end(), [&](const Finished& f) {
    return f.was_undo && f.snapshot_id == snapshot->id;
  });
  if (target_finished) {
    std::vector<ChangeSet> out;
    for (auto& f : *finished) {
      if (f.was_undo) out.push_back(std::move(f.changeset));
    }
    return out;
  }
  // Only the change sets rolled back are read whole.
  auto applied = history_.list_applied_changeset_records(project);
  if (!applied) return fail(applied.error());
  std::vector<ChangeSet> chain;
  bool found = false;
  for (const auto& record : *applied) {
    if (!record.is_file_changeset()) continue;
    auto cs = history_.get_changeset(record.id);
    if (!cs) return fail(cs.error());
    chain.push_back(std::move(*cs));
    if (record.id == snapshot->changeset_id) {
      found = true;
      break;
    }
  }
  if (!found) return fail(CoreError::conflict("this snapshot has already been restored"));
  return restore_locked(project, std::move(chain), force);
}

Result<std::vector<ChangeSet>> ChangeSets::restore_changesets(std::string_view project_id,
                                                              std::vector<ChangeSet> changesets, bool force) {
  const std::string project(project_id);
  auto lock = lock_project(project);
  if (auto r = recover_locked(project); !r) return fail(r.error());
  return restore_locked(project, std::move(changesets), force);
}

Result<std::vector<ChangeSet>> ChangeSets::restore_locked(const std::string& project_id,
                                                          std::vector<ChangeSet> changesets, bool force) {
  auto files = files_of(project_id);
  if (!files) return fail(files.error());
  FileBatch batch(*files);
  std::vector<Snapshot> snapshots;
  for (const auto& cs : changesets) {
    if (!cs.snapshot_id) return fail(CoreError::not_found(fmt::format("snapshot for ChangeSet {}", cs.id)));
    auto s = history_.get_snapshot(*cs.snapshot_id);
    if (!s) return fail(s.error());
    if (auto same = check_same_folder(*s, *files); !same) return fail(same.error());
    snapshots.push_back(std::move(*s));
  }
  // The hashes the check reads, which the restore then need not read again:
  // under the project's lock only the restore writes the files.
  HashesNow known;
  if (!force) {
    // A path is judged by the newest snapshot that holds it, by its first entry there.
    std::unordered_set<std::string> seen;
    std::vector<std::string> edited;
    for (const auto& s : snapshots) {
      std::vector<SnapshotEntry> fresh;
      for (const auto& e : s.entries) {
        if (seen.insert(e.path).second) fresh.push_back(e);
      }
      auto changed = changed_since_snapshot(*files, fresh, known, &batch);
      if (!changed) return fail(changed.error());
      edited.insert(edited.end(), changed->begin(), changed->end());
    }
    if (!edited.empty()) {
      return fail(CoreError::conflict(fmt::format(fmt::runtime(kEditedAfterApply), fmt::join(edited, ", "))));
    }
  }
  // The whole undo is recorded as under way, on the disk, before the first
  // write: a process killed from here on has it finished at the next start.
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    if (auto p = probe(WriteStep::Blob); !p) return fail(p.error());
    if (auto m = write_restore_mark(snapshots_dir_, snapshots[i], i); !m) return fail(m.error());
  }
  std::vector<ChangeSet> reverted;
  for (std::size_t i = 0; i < changesets.size(); ++i) {
    auto done = finish_restore(snapshots[i], changesets[i], *files, &known, &batch);
    if (!done) return fail(done.error());
    reverted.push_back(std::move(changesets[i]));
  }
  return reverted;
}

// Puts an undo's files back and records it: the snapshot "restored", the
// change set "reverted", then the mark goes. When some file cannot be put
// back, the change set names it and keeps its status, and the mark stays.
Result<void> ChangeSets::finish_restore(Snapshot& s, ChangeSet& cs, const Workspace& files, HashesNow* known,
                                        FileBatch* batch) {
  auto unrestored = restore_snapshot_files(snapshots_dir_, files, s, hooks_.probe, known, batch);
  if (!unrestored) return fail(unrestored.error());
  if (!unrestored->empty()) {
    if (auto r = record_unrestored(cs, *unrestored); !r) return r;
    return fail(unrestored->front().error);
  }
  const std::string now = util::now_rfc3339();
  s.status = SnapshotStatus::Restored;
  s.restored_at = now;
  if (auto r = write_snapshot_manifest(snapshots_dir_, s); !r) return r;
  if (auto p = probe(WriteStep::Record); !p) return p;
  // The snapshot restored and the change set reverted, in one transaction;
  // the change set is left as it was when that fails.
  auto was = std::tuple(cs.status, cs.reverted_at, cs.problems);
  cs.status = ChangeSetStatus::Reverted;
  cs.reverted_at = now;
  clear_unrestored(cs);
  if (auto r = history_.upsert_snapshot_and_update_changeset(s, cs); !r) {
    std::tie(cs.status, cs.reverted_at, cs.problems) = std::move(was);
    return r;
  }
  remove_restore_mark(snapshots_dir_, s);
  return {};
}

// ---- recovery -----------------------------------------------------------

Result<std::size_t> ChangeSets::recover_interrupted(std::string_view project_id) {
  const std::string project(project_id);
  auto lock = lock_project(project);
  // Only here, at start-up, before any apply of this run can have begun one.
  auto listed = history_.list_snapshots(project);
  if (!listed) return fail(listed.error());
  std::set<std::string, std::less<>> stored_ids;
  for (const auto& s : *listed) stored_ids.insert(s.id);
  auto files = files_of(project);
  remove_orphan_snapshot_dirs(snapshots_dir_, project, stored_ids, files ? &*files : nullptr);
  auto finished = recover_locked(project);
  if (files) sweep_staged_files(project, *files);
  if (!finished) return fail(finished.error());
  return finished->size();
}

// Staged texts a killed run left beside any file an apply or undo wrote,
// however far that one got. Those of an apply or undo still unfinished
// (its recovery failed) stay for the next recovery.
void ChangeSets::sweep_staged_files(const std::string& project_id, const Workspace& files) {
  auto snapshots = history_.list_snapshots(project_id);
  if (!snapshots) return;
  std::set<std::string, std::less<>> owned;
  for (const auto& s : *snapshots) {
    if (has_restore_mark(snapshots_dir_, s)) {
      owned.insert(s.id);
    } else if (s.status == SnapshotStatus::Active) {
      auto status = history_.changeset_status(s.changeset_id);
      if (!status || *status == ChangeSetStatus::Proposed || *status == ChangeSetStatus::Failed) owned.insert(s.id);
    }
  }
  remove_unowned_staged_files(files, *snapshots, owned);
}

Result<bool> ChangeSets::has_unfinished(std::string_view project_id) {
  auto snapshots = history_.list_snapshots(project_id);
  if (!snapshots) return fail(snapshots.error());
  // An apply cut off before its row was stored left a snapshot folder and
  // perhaps staged texts beside the project's files.
  std::set<std::string, std::less<>> stored_ids;
  for (const auto& s : *snapshots) stored_ids.insert(s.id);
  if (has_orphan_snapshot_dirs(snapshots_dir_, project_id, stored_ids)) return true;
  for (const auto& s : *snapshots) {
    const bool marked = restore_mark(snapshots_dir_, s).has_value();
    if (s.status != SnapshotStatus::Active && !marked) continue;
    auto status = history_.changeset_status(s.changeset_id);
    if (!status) return fail(status.error());
    if (left_unfinished(s, marked, *status)) return true;
  }
  return false;
}

// Newest first, as they were made: an older snapshot's files go back only
// after every newer one's, so a failure stops the walk.
Result<std::vector<ChangeSets::Finished>> ChangeSets::recover_locked(const std::string& project_id) {
  auto snapshots = history_.list_snapshots(project_id);
  if (!snapshots) return fail(snapshots.error());

  // Unfinished applies are the newest change; then an undo's snapshots in
  // the order it took them.
  struct Candidate {
    Snapshot s;
    std::optional<std::size_t> mark;
  };
  std::vector<Candidate> candidates;
  for (auto& s : *snapshots) {
    auto mark = restore_mark(snapshots_dir_, s);
    if (s.status == SnapshotStatus::Active || mark) candidates.push_back({std::move(s), mark});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.mark.value_or(0) + (a.mark ? 1 : 0) < b.mark.value_or(0) + (b.mark ? 1 : 0);
  });

  std::vector<Finished> finished;
  std::optional<Workspace> files;
  for (auto& [s, mark] : candidates) {
    const bool marked = mark.has_value();
    // The status column decides whether there is anything to finish: the
    // record, every file's old and new text, is read only then.
    auto status = history_.changeset_status(s.changeset_id);
    if (!status) return fail(status.error());
    const bool failed_apply = *status == ChangeSetStatus::Failed;
    const bool undo = *status == ChangeSetStatus::Applied && marked;
    if (!left_unfinished(s, marked, *status)) {
      if (s.status == SnapshotStatus::Restored) remove_restore_mark(snapshots_dir_, s);
      continue;
    }
    auto cs = history_.get_changeset(s.changeset_id);
    if (!cs) return fail(cs.error());
    if (s.status == SnapshotStatus::Restored) {
      // Killed between the two rows of an undo: the files are back.
      if (cs->status == ChangeSetStatus::Applied) {
        cs->status = ChangeSetStatus::Reverted;
        cs->reverted_at = s.restored_at;
        clear_unrestored(*cs);
        if (auto p = probe(WriteStep::Record); !p) return fail(p.error());
        if (auto r = history_.update_changeset(*cs); !r) return fail(r.error());
        finished.push_back({s.id, *cs, true});
      }
      remove_restore_mark(snapshots_dir_, s);
      continue;
    }
    if (!files) {
      auto opened = files_of(project_id);
      if (!opened) return fail(opened.error());
      files.emplace(std::move(*opened));
    }
    if (auto same = check_same_folder(s, *files); !same) return fail(same.error());
    remove_leftover_temp_files(snapshots_dir_, *files, s);
    if (undo) {
      if (auto r = finish_restore(s, *cs, *files); !r) return fail(r.error());
      finished.push_back({s.id, std::move(*cs), true});
      continue;
    }
    auto unrestored = restore_snapshot_files(snapshots_dir_, *files, s, hooks_.probe);
    if (!unrestored) return fail(unrestored.error());
    if (!unrestored->empty()) {
      if (auto r = record_unrestored(*cs, *unrestored); !r) return fail(r.error());
      return fail(unrestored->front().error);
    }
    s.status = SnapshotStatus::Restored;
    s.restored_at = util::now_rfc3339();
    if (auto p = probe(WriteStep::Record); !p) return fail(p.error());
    if (auto r = history_.upsert_snapshot(s); !r) return fail(r.error());
    if (failed_apply) {
      // The failed apply is now what a restored one is: no snapshot link.
      cs->snapshot_id.reset();
      clear_unrestored(*cs);
      if (auto p = probe(WriteStep::Record); !p) return fail(p.error());
      if (auto r = history_.update_changeset(*cs); !r) return fail(r.error());
    } else if (std::any_of(cs->problems.begin(), cs->problems.end(),
                           [](const Problem& p) { return p.message.starts_with(kNotPutBack); })) {
      // The change set stays proposed: its apply never finished.
      clear_unrestored(*cs);
      if (auto p = probe(WriteStep::Record); !p) return fail(p.error());
      if (auto r = history_.update_changeset(*cs); !r) return fail(r.error());
    }
    finished.push_back({s.id, std::move(*cs), failed_apply});
  }
  return finished;
}

// ---- reading ------------------------------------------------------------

Result<std::vector<FileDiff>> ChangeSets::changeset_diff(std::string_view changeset_id) {
  auto cs = history_.get_changeset(changeset_id);
  if (!cs) return fail(cs.error());
  std::vector<FileDiff> out;
  out.reserve(cs->changes.size() + cs->studio_changes.size());
  for (const auto& c : cs->changes) out.push_back(diff_file_change(c));
  for (const auto& c : cs->studio_changes) out.push_back(diff_studio_change(c));
  return out;
}

// Listing recovers what it can but never fails for it: the operations that
// change files report a recovery failure themselves.
Result<std::vector<ChangeSet>> ChangeSets::list_changesets(std::string_view project_id) {
  const std::string project(project_id);
  auto lock = lock_project(project);
  (void)recover_locked(project);
  auto listed = history_.list_changesets(project, kListLimit);
  if (!listed) return listed;
  // A change applied in the project's folder is named by that folder's path
  // now, which a move changed; one applied in another folder keeps its own.
  if (auto registered = projects::get_project(store_, project); registered && registered->folder)
    for (ChangeSet& cs : *listed)
      if (cs.applied_in && cs.applied_in->device == registered->folder->device &&
          cs.applied_in->inode == registered->folder->inode)
        cs.applied_in->root_path = registered->root_path;
  return listed;
}

Result<std::vector<Snapshot>> ChangeSets::list_snapshots(std::string_view project_id) {
  const std::string project(project_id);
  auto lock = lock_project(project);
  (void)recover_locked(project);
  return history_.list_snapshots(project);
}

Result<void> ChangeSets::clear_project_history(std::string_view project_id) {
  const std::string project(project_id);
  auto lock = lock_project(project);
  if (auto p = projects::get_project(store_, project); !p) return fail(p.error());
  if (auto r = remove_snapshot_dir(snapshots_dir_, project); !r) return r;
  return history_.clear_project_history(project);
}

}  // namespace zelvador::changeset
