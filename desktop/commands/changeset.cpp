// The change-set and history commands: list, diff, apply, reject, undo,
// rollback, snapshots and clearing a project's history. Each is one call of
// the core's change-set keeper, its value written through the codec.
#include "changeset/changeset.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

namespace cs = zelvador::changeset;
namespace codec = zelvador::codec;

namespace {

// Read by the two commands that address one change set by its id alone, get_changeset_diff and
// reject_changeset.
struct ChangeSetArgs {
  std::string changeset_id;
};
// The unnamed tag parameter carries no data: its type selects this overload, found through the
// namespace of the record it names. The function must therefore stay in the same namespace as the
// struct. The quoted key is the page's spelling, and changing it breaks the caller.
constexpr auto codec_record(codec::Of<ChangeSetArgs>) {
  using namespace codec;
  using R = ChangeSetArgs;
  return record<R>("ChangeSetArgs", required<&R::changeset_id>("changesetId"));
}

struct ApplyArgs {
  std::string changeset_id;
  // Passed on as the page sent it; nothing in this layer asks the user or looks for deletions.
  bool confirm_deletions = false;
};
constexpr auto codec_record(codec::Of<ApplyArgs>) {
  using namespace codec;
  using R = ApplyArgs;
  return record<R>("ApplyArgs", required<&R::changeset_id>("changesetId"),
                   required<&R::confirm_deletions>("confirmDeletions"));
}

// Holds no change-set id: which change counts as the last is settled behind undo_last_change, from
// the project alone.
struct UndoArgs {
  std::string project_id;
  bool force = false;
};
constexpr auto codec_record(codec::Of<UndoArgs>) {
  using namespace codec;
  using R = UndoArgs;
  return record<R>("UndoArgs", required<&R::project_id>("projectId"), required<&R::force>("force"));
}

struct RollbackArgs {
  std::string project_id;
  std::string snapshot_id;
  bool force = false;
};
constexpr auto codec_record(codec::Of<RollbackArgs>) {
  using namespace codec;
  using R = RollbackArgs;
  return record<R>("RollbackArgs", required<&R::project_id>("projectId"), required<&R::snapshot_id>("snapshotId"),
                   required<&R::force>("force"));
}

// Looked up through the state on each call and returned as a reference, so commands work on the
// service's own keeper and not on a copy.
cs::ChangeSets& sets(CommandContext& c) { return c.state->service()->change_sets(); }

}  // namespace

// The type of each lambda's second parameter decides which record the arguments are read into.
void register_changeset_commands(Registry& registry) {
  add_command(registry, "list_changesets", [](CommandContext& c, ProjectArgs a) {
    return sets(c).list_changesets(a.project_id);
  });
  add_command(registry, "get_changeset_diff", [](CommandContext& c, ChangeSetArgs a) {
    return sets(c).changeset_diff(a.changeset_id);
  });
  add_command(registry, "apply_changeset", [](CommandContext& c, ApplyArgs a) {
    return sets(c).apply_changeset(a.changeset_id, a.confirm_deletions);
  });
  add_command(registry, "reject_changeset", [](CommandContext& c, ChangeSetArgs a) {
    return sets(c).reject_changeset(a.changeset_id);
  });
  add_command(registry, "undo_last_change", [](CommandContext& c, UndoArgs a) {
    return sets(c).undo_last_change(a.project_id, a.force);
  });
  add_command(registry, "rollback_to_snapshot", [](CommandContext& c, RollbackArgs a) {
    // Both ids are plain strings, so swapping them would still compile; the order is project, then
    // snapshot.
    return sets(c).rollback_to_snapshot(a.project_id, a.snapshot_id, a.force);
  });
  add_command(registry, "list_snapshots", [](CommandContext& c, ProjectArgs a) {
    return sets(c).list_snapshots(a.project_id);
  });
  add_command(registry, "clear_project_history", [](CommandContext& c, ProjectArgs a) {
    return sets(c).clear_project_history(a.project_id);
  });
}

}  // namespace quorvane
