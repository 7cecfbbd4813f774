// The records around a Studio script write: the bridge writes the scripts,
// these operations check before and record after.
#include <fmt/format.h>

#include "changeset/changeset.hpp"
#include "changeset/records_codec.hpp"
#include "util.hpp"

namespace zelvador::changeset {

// Moves a Studio ChangeSet from Proposed to Applied and from Applied to Reverted, keeping one
// write record per changed script beside it. This loader is the shared gate: it refuses a set with
// no Studio changes or with another status than the caller expects. Applying and undoing both take
// the project's lock before calling it, then save the ChangeSet first and its write records after.
// The undo check saves nothing and hands back the changes with the hashes that applying stored.
Result<std::pair<ChangeSet, std::vector<StudioScriptChange>>> ChangeSets::load_studio_changeset(
    std::string_view changeset_id, ChangeSetStatus expected) {
  auto cs = history_.get_changeset(changeset_id);
  if (!cs) return fail(cs.error());
  if (cs->studio_changes.empty()) {
    return fail(CoreError::invalid("this ChangeSet does not target a Roblox Studio script"));
  }
  if (cs->status != expected) {
    return fail(CoreError::conflict(fmt::format("this Studio ChangeSet is {}, expected {}", codec::enum_text(cs->status),
                                                codec::enum_text(expected))));
  }
  // The list is copied before the ChangeSet is moved out, so both halves of the pair hold it;
  // record_studio_apply relies on the ChangeSet's own list still being filled.
  auto changes = cs->studio_changes;
  return std::pair{std::move(*cs), std::move(changes)};
}

Result<ChangeSet> ChangeSets::record_studio_apply(std::string_view changeset_id,
                                                  std::span<const StudioWriteConfirmation> confirmations) {
  // This first read supplies the project id needed to choose the lock. Status is judged on the
  // second read, made under the lock, because another call may have changed it in between.
  auto first = history_.get_changeset(changeset_id);
  if (!first) return fail(first.error());
  auto lock = lock_project(first->project_id);
  auto loaded = load_studio_changeset(changeset_id, ChangeSetStatus::Proposed);
  if (!loaded) return fail(loaded.error());
  ChangeSet cs = std::move(loaded->first);
  // Holds one pointer per change, in the order of cs.studio_changes, so index i pairs the two
  // below. The pointers refer into the caller's span.
  std::vector<const StudioWriteConfirmation*> matched;
  for (const auto& change : cs.studio_changes) {
    // Matching is by exact path: the first of several confirmations for a path wins, and one for a
    // path outside the ChangeSet is ignored.
    auto it = std::find_if(confirmations.begin(), confirmations.end(),
                           [&](const StudioWriteConfirmation& c) { return c.path == change.path; });
    if (it == confirmations.end()) {
      // With three changes and two confirmed, the call ends here before any hash, status or record
      // is saved.
      return fail(CoreError::conflict(fmt::format("Studio did not confirm the write of {}", change.path)));
    }
    matched.push_back(&*it);
  }
  const std::string now = util::now_rfc3339();
  for (std::size_t i = 0; i < cs.studio_changes.size(); ++i) cs.studio_changes[i].applied_sha256 = matched[i]->sha256;
  cs.status = ChangeSetStatus::Applied;
  cs.decided_at = now;
  cs.applied_at = now;
  if (auto r = history_.upsert_changeset(cs); !r) return fail(r.error());
  if (auto r = hooks_.set_task_status(cs.task_id, TaskDecision::Applied); !r) return fail(r.error());
  hooks_.note_team_changeset_applied(cs);
  for (const auto& change : cs.studio_changes) {
    const StudioWriteRecord record{.id = util::new_uuid(),
                                   .project_id = cs.project_id,
                                   .changeset_id = cs.id,
                                   .task_id = cs.task_id,
                                   .script_name = change.name,
                                   .class_name = change.class_name,
                                   .path = change.path,
                                   .original_sha256 = change.original_sha256,
                                   .applied_sha256 = change.applied_sha256.value_or(std::string()),
                                   .agent_name = cs.agent.name,
                                   .provider_id = cs.provider_id,
                                   .model = cs.model,
                                   .applied_at = cs.applied_at.value_or(std::string()),
                                   .undo_state = "applied",
                                   .reverted_at = std::nullopt};
    if (auto r = history_.upsert_studio_write(record); !r) return fail(r.error());
  }
  return cs;
}

// Takes no lock and leaves the status at Applied; record_studio_undo checks that status again when
// the undo is recorded.
Result<std::vector<StudioScriptChange>> ChangeSets::prepare_studio_undo(std::string_view changeset_id,
                                                                        bool writes_enabled) {
  if (!writes_enabled) return fail(CoreError::permission("Studio script writes are disabled for this project."));
  auto loaded = load_studio_changeset(changeset_id, ChangeSetStatus::Applied);
  if (!loaded) return fail(loaded.error());
  // A single change without a hash refuses the undo of the whole set.
  for (const auto& change : loaded->second) {
    if (!change.applied_sha256) {
      return fail(CoreError::conflict("this change has no recorded Studio hash; undo it manually"));
    }
  }
  return std::move(loaded->second);
}

// A repeated call fails with a conflict, since the first one left the status at Reverted.
Result<ChangeSet> ChangeSets::record_studio_undo(std::string_view changeset_id) {
  auto first = history_.get_changeset(changeset_id);
  if (!first) return fail(first.error());
  auto lock = lock_project(first->project_id);
  auto loaded = load_studio_changeset(changeset_id, ChangeSetStatus::Applied);
  if (!loaded) return fail(loaded.error());
  ChangeSet cs = std::move(loaded->first);
  cs.status = ChangeSetStatus::Reverted;
  cs.reverted_at = util::now_rfc3339();
  if (auto r = history_.upsert_changeset(cs); !r) return fail(r.error());
  auto records = history_.list_changeset_studio_writes(cs.id);
  if (!records) return fail(records.error());
  for (auto& record : *records) {
    record.undo_state = "reverted";
    // Reuses the ChangeSet's own time, so the set and its write records agree exactly.
    record.reverted_at = cs.reverted_at;
    if (auto r = history_.upsert_studio_write(record); !r) return fail(r.error());
  }
  return cs;
}

Result<std::vector<StudioWriteRecord>> ChangeSets::list_studio_writes(std::string_view project_id) {
  return history_.list_studio_writes(project_id);
}

}  // namespace zelvador::changeset
