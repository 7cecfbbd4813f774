/*
 * Forwards each change-set command to the given ChangeSets and turns the outcome into JSON text.
 * Calls that produce a value share one helper, while clearing a history answers with a fixed text.
 * On both routes an error goes back to the caller as it came, not encoded as JSON.
 */
#include "changeset/changeset.hpp"
#include "changeset/records_codec.hpp"

namespace zelvador::changeset::commands {

namespace {

// The error returns before any encoding, so write_json is reached only with a value present.
template <class T>
Result<std::string> reply(Result<T> value) {
  if (!value) return fail(value.error());
  return codec::write_json(*value);
}

}  // namespace

Result<std::string> list_changesets(ChangeSets& sets, std::string_view project_id) {
  return reply(sets.list_changesets(project_id));
}

Result<std::string> get_changeset_diff(ChangeSets& sets, std::string_view changeset_id) {
  return reply(sets.changeset_diff(changeset_id));
}

Result<std::string> apply_changeset(ChangeSets& sets, std::string_view changeset_id, bool confirm_deletions) {
  return reply(sets.apply_changeset(changeset_id, confirm_deletions));
}

Result<std::string> reject_changeset(ChangeSets& sets, std::string_view changeset_id) {
  return reply(sets.reject_changeset(changeset_id));
}

Result<std::string> undo_last_change(ChangeSets& sets, std::string_view project_id, bool force) {
  return reply(sets.undo_last_change(project_id, force));
}

Result<std::string> rollback_to_snapshot(ChangeSets& sets, std::string_view project_id, std::string_view snapshot_id,
                                         bool force) {
  return reply(sets.rollback_to_snapshot(project_id, snapshot_id, force));
}

Result<std::string> list_snapshots(ChangeSets& sets, std::string_view project_id) {
  return reply(sets.list_snapshots(project_id));
}

Result<std::string> clear_project_history(ChangeSets& sets, std::string_view project_id) {
  if (auto r = sets.clear_project_history(project_id); !r) return fail(r.error());
  // Success has no value to encode here, so the JSON literal null is written out by hand.
  return std::string("null");
}

}  // namespace zelvador::changeset::commands
