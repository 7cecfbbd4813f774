// The change-set and history commands: list, diff, apply, reject, undo,
// rollback, snapshots and clearing a project's history. Each is one call of
// the core's change-set keeper; its JSON reply text becomes the answer.
#include "args.hpp"
#include "changeset/changeset.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

namespace cs = zelvador::changeset;

namespace {

cs::ChangeSets& sets(CommandContext& c) { return c.state->service()->change_sets(); }

// The core writes the reply text; the transport takes a value tree in the
// same key order.
zelvador::Result<OJson> answer(zelvador::Result<std::string> text) {
  if (!text) return zelvador::fail(std::move(text).error());
  return OJson::parse(*text);
}

}  // namespace

void register_changeset_commands(Registry& registry) {
  add_typed(registry, "list_changesets", [](CommandContext& c, std::string project_id) {
    return answer(cs::commands::list_changesets(sets(c), project_id));
  });
  add_typed(registry, "get_changeset_diff", [](CommandContext& c, std::string changeset_id) {
    return answer(cs::commands::get_changeset_diff(sets(c), changeset_id));
  });
  add_typed(registry, "apply_changeset", [](CommandContext& c, std::string changeset_id, bool confirm_deletions) {
    return answer(cs::commands::apply_changeset(sets(c), changeset_id, confirm_deletions));
  });
  add_typed(registry, "reject_changeset", [](CommandContext& c, std::string changeset_id) {
    return answer(cs::commands::reject_changeset(sets(c), changeset_id));
  });
  add_typed(registry, "undo_last_change", [](CommandContext& c, std::string project_id, bool force) {
    return answer(cs::commands::undo_last_change(sets(c), project_id, force));
  });
  add_typed(registry, "rollback_to_snapshot",
            [](CommandContext& c, std::string project_id, std::string snapshot_id, bool force) {
              return answer(cs::commands::rollback_to_snapshot(sets(c), project_id, snapshot_id, force));
            });
  add_typed(registry, "list_snapshots", [](CommandContext& c, std::string project_id) {
    return answer(cs::commands::list_snapshots(sets(c), project_id));
  });
  add_typed(registry, "clear_project_history", [](CommandContext& c, std::string project_id) {
    return answer(cs::commands::clear_project_history(sets(c), project_id));
  });
}

}  // namespace quorvane
