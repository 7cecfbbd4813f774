// Apply, reject, undo and rollback of file change sets.
//
// An apply stores its snapshot row before the first write, and every failure
// after the first write puts the files back, so the project never holds
// written files that no stored snapshot can undo. A process killed halfway
// leaves an "active" snapshot whose change set is still "proposed"; the next
// operation on the project restores it.
#include <unordered_set>

#include <fmt/format.h>

#include "changeset/changeset.hpp"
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

std::string_view text(ChangeSetStatus s) { return codec::enum_text(s); }

std::vector<std::string> paths_of(const ChangeSet& cs) {
  std::vector<std::string> out;
  out.reserve(cs.changes.size());
  for (const auto& c : cs.changes) out.push_back(c.path);
  return out;
}

// Fresh when absent and proposed as new, or present with the proposal's hash.
Result<void> check_fresh(const Workspace& files, const ChangeSet& cs) {
  for (const auto& change : cs.changes) {
    auto bytes = files.read_bytes(change.path, AccessMode::Write);
    if (!bytes) return fail(bytes.error());
    const bool fresh = *bytes ? (change.old_hash && *change.old_hash == util::sha256_hex(**bytes)) : !change.old_hash;
    if (!fresh) return fail(CoreError::conflict(fmt::format(fmt::runtime(kStale), change.path)));
  }
  return {};
}

Result<void> apply_file_changes(const Workspace& files, const std::vector<FileChange>& changes) {
  for (const auto& change : changes) {
    auto done = change.kind == FileChangeKind::Delete
                    ? files.delete_file(change.path, AccessMode::Write)
                    : files.write_file(change.path, change.new_content.value_or(std::string()), AccessMode::Write);
    if (!done) return done;
  }
  return {};
}

}  // namespace

ChangeSets::ChangeSets(Store& store, std::filesystem::path snapshots_dir, Hooks hooks)
    : store_(store), history_(store), snapshots_dir_(std::move(snapshots_dir)), hooks_(std::move(hooks)) {
  if (!hooks_.files) {
    hooks_.files = [](const Project& p) -> Result<Workspace> {
      const auto adapter =
          p.engine == EngineKind::RobloxStudio ? engine::make_roblox_engine() : engine::make_other_engine(p.engine);
      return Workspace::create(p.root_path, adapter->ignore_patterns());
    };
  }
  if (!hooks_.set_task_status) hooks_.set_task_status = [](const std::string&, TaskDecision) -> Result<void> { return {}; };
  if (!hooks_.note_team_changeset_applied) hooks_.note_team_changeset_applied = [](const ChangeSet&) {};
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
  auto first = history_.get_changeset(changeset_id);
  if (!first) return fail(first.error());
  auto lock = lock_project(first->project_id);
  if (auto r = recover_locked(first->project_id); !r) return fail(r.error());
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
  if (auto fresh = check_fresh(*files, cs); !fresh) return fail(fresh.error());

  auto snapshot = create_snapshot(snapshots_dir_, *files, cs.project_id, cs.id, paths_of(cs));
  if (!snapshot) return fail(snapshot.error());
  // Stored before the first write, so an interrupted apply can be undone.
  if (auto stored = history_.upsert_snapshot(*snapshot); !stored) return fail(stored.error());

  if (auto written = apply_file_changes(*files, cs.changes); !written) {
    return fail_apply(std::move(cs), std::move(*snapshot), *files, written.error());
  }
  if (auto r = record_hashes_after(snapshots_dir_, *files, *snapshot); !r) {
    return fail_apply(std::move(cs), std::move(*snapshot), *files, r.error());
  }
  if (auto r = history_.upsert_snapshot(*snapshot); !r) {
    return fail_apply(std::move(cs), std::move(*snapshot), *files, r.error());
  }
  const ChangeSet before = cs;
  const std::string now = util::now_rfc3339();
  cs.status = ChangeSetStatus::Applied;
  cs.decided_at = now;
  cs.applied_at = now;
  cs.snapshot_id = snapshot->id;
  if (auto r = history_.upsert_changeset(cs); !r) {
    return fail_apply(before, std::move(*snapshot), *files, r.error());
  }
  if (auto r = hooks_.set_task_status(cs.task_id, TaskDecision::Applied); !r) return fail(r.error());
  hooks_.note_team_changeset_applied(cs);
  return cs;
}

Result<ChangeSet> ChangeSets::fail_apply(ChangeSet cs, Snapshot snapshot, const Workspace& files,
                                         const CoreError& e) {
  const auto restored = restore_snapshot_files(snapshots_dir_, files, snapshot);
  snapshot.status = SnapshotStatus::Restored;
  snapshot.restored_at = util::now_rfc3339();
  if (auto r = history_.upsert_snapshot(snapshot); !r) return fail(r.error());
  cs.status = ChangeSetStatus::Failed;
  cs.decided_at = util::now_rfc3339();
  if (auto r = history_.upsert_changeset(cs); !r) return fail(r.error());
  if (restored) {
    return fail(CoreError::conflict(fmt::format("Applying failed and the project was restored: {}", e.message())));
  }
  return fail(CoreError::conflict(
      fmt::format("Applying failed ({}) and restoring also failed ({}). Snapshot {} keeps the original files.",
                  e.message(), restored.error().message(), snapshot.id)));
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
  if (auto r = history_.upsert_changeset(cs); !r) return fail(r.error());
  if (auto r = hooks_.set_task_status(cs.task_id, TaskDecision::Rejected); !r) return fail(r.error());
  return cs;
}

// ---- undo and rollback --------------------------------------------------

Result<ChangeSet> ChangeSets::undo_last_change(std::string_view project_id, bool force) {
  const std::string project(project_id);
  auto lock = lock_project(project);
  if (auto r = recover_locked(project); !r) return fail(r.error());
  auto applied = history_.list_applied_changesets(project);
  if (!applied) return fail(applied.error());
  auto it = std::find_if(applied->begin(), applied->end(), [](const ChangeSet& c) { return c.is_file_changeset(); });
  if (it == applied->end()) return fail(CoreError::not_found("no applied change to undo"));
  auto reverted = restore_locked(project, {std::move(*it)}, force);
  if (!reverted) return fail(reverted.error());
  return std::move(reverted->front());
}

Result<std::vector<ChangeSet>> ChangeSets::rollback_to_snapshot(std::string_view project_id,
                                                                std::string_view snapshot_id, bool force) {
  const std::string project(project_id);
  auto lock = lock_project(project);
  if (auto r = recover_locked(project); !r) return fail(r.error());
  auto snapshot = history_.get_snapshot(snapshot_id);
  if (!snapshot) return fail(snapshot.error());
  if (snapshot->project_id != project) return fail(CoreError::not_found(fmt::format("snapshot {}", snapshot_id)));
  auto applied = history_.list_applied_changesets(project);
  if (!applied) return fail(applied.error());
  std::vector<ChangeSet> chain;
  bool found = false;
  for (auto& cs : *applied) {
    if (!cs.is_file_changeset()) continue;
    const bool target = cs.id == snapshot->changeset_id;
    chain.push_back(std::move(cs));
    if (target) {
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
  std::vector<Snapshot> snapshots;
  for (const auto& cs : changesets) {
    if (!cs.snapshot_id) return fail(CoreError::not_found(fmt::format("snapshot for ChangeSet {}", cs.id)));
    auto s = history_.get_snapshot(*cs.snapshot_id);
    if (!s) return fail(s.error());
    snapshots.push_back(std::move(*s));
  }
  if (!force) {
    // A path is judged by the newest snapshot that holds it, by its first entry there.
    std::unordered_set<std::string> seen;
    std::vector<std::string> edited;
    for (const auto& s : snapshots) {
      std::vector<SnapshotEntry> fresh;
      for (const auto& e : s.entries) {
        if (seen.insert(e.path).second) fresh.push_back(e);
      }
      auto changed = changed_since_snapshot(*files, fresh);
      if (!changed) return fail(changed.error());
      edited.insert(edited.end(), changed->begin(), changed->end());
    }
    if (!edited.empty()) {
      return fail(CoreError::conflict(fmt::format(fmt::runtime(kEditedAfterApply), fmt::join(edited, ", "))));
    }
  }
  std::vector<ChangeSet> reverted;
  for (std::size_t i = 0; i < changesets.size(); ++i) {
    Snapshot& s = snapshots[i];
    ChangeSet& cs = changesets[i];
    if (auto r = restore_snapshot_files(snapshots_dir_, *files, s); !r) return fail(r.error());
    const std::string now = util::now_rfc3339();
    s.status = SnapshotStatus::Restored;
    s.restored_at = now;
    if (auto r = write_snapshot_manifest(snapshots_dir_, s); !r) return fail(r.error());
    if (auto r = history_.upsert_snapshot(s); !r) return fail(r.error());
    cs.status = ChangeSetStatus::Reverted;
    cs.reverted_at = now;
    if (auto r = history_.upsert_changeset(cs); !r) return fail(r.error());
    reverted.push_back(std::move(cs));
  }
  return reverted;
}

// ---- recovery -----------------------------------------------------------

Result<std::size_t> ChangeSets::recover_interrupted(std::string_view project_id) {
  const std::string project(project_id);
  auto lock = lock_project(project);
  return recover_locked(project);
}

Result<std::size_t> ChangeSets::recover_locked(const std::string& project_id) {
  auto snapshots = history_.list_snapshots(project_id);
  if (!snapshots) return fail(snapshots.error());
  std::size_t recovered = 0;
  for (auto& s : *snapshots) {
    if (s.status != SnapshotStatus::Active) continue;
    auto cs = history_.get_changeset(s.changeset_id);
    if (!cs) return fail(cs.error());
    if (cs->status != ChangeSetStatus::Proposed) continue;
    auto files = files_of(project_id);
    if (!files) return fail(files.error());
    // The change set stays proposed: its apply never finished.
    if (auto r = restore_snapshot_files(snapshots_dir_, *files, s); !r) return fail(r.error());
    s.status = SnapshotStatus::Restored;
    s.restored_at = util::now_rfc3339();
    if (auto r = history_.upsert_snapshot(s); !r) return fail(r.error());
    ++recovered;
  }
  return recovered;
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
  return history_.list_changesets(project, kListLimit);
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
