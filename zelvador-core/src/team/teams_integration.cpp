// The team's integration: the done tasks' change sets and the
// hashes of their files gathered between two holds of the team registry
// lock, the coordinator's merge, and a prepared plan turned into the
// integration task and change sets.

#include "team/teams.hpp"

#include "changeset/changeset.hpp"
#include "memory/memory.hpp"
#include "projects/projects.hpp"
#include "util.hpp"

namespace zelvador::team {

namespace {

using changeset::ChangeSet;
using changeset::ChangeSetStatus;

// Marks the change sets rejected, or back to proposed, as far as the store
// lets it; used to undo a preparation that failed half-way.
void set_statuses(changeset::HistoryStore& history, std::span<const std::string> ids, ChangeSetStatus status) {
  // Ids that can no longer be read are skipped and failed writes are ignored, since this runs
  // while another error is on its way to the caller. decided_at follows the status: a rejection
  // gets the current time, a return to proposed clears it.
  for (const std::string& id : ids) {
    auto cs = history.get_changeset(id);
    if (!cs) continue;
    cs->status = status;
    cs->decided_at = status == ChangeSetStatus::Rejected ? std::optional(util::now_rfc3339()) : std::nullopt;
    (void)history.upsert_changeset(*cs);
  }
}

}  // namespace

Result<IntegrationAgent> Teams::integration_agent(std::string_view project_id) {
  IntegrationAgent agent;
  auto done = with_team_quiet(project_id, [&](TeamCoordinator& c) -> Result<void> {
    // Qualified because the plain name would find this member instead of the free function.
    agent = team::integration_agent(c);
    return {};
  });
  if (!done) return fail(done.error());
  return agent;
}

Result<ChangeSet> Teams::store_integration_changeset(const IntegrationContext& context,
                                                       std::vector<changeset::FileChange> changes,
                                                       std::vector<changeset::StudioScriptChange> studio_changes,
                                                       std::string_view area) {
  ChangeSet cs = integration_changeset(context, std::move(changes), std::move(studio_changes), area);
  // `cs` is returned as it was built, after the store has taken it; a failed write returns the
  // error and no change set.
  if (auto stored = changeset::HistoryStore(store_).upsert_changeset(cs); !stored) return fail(stored.error());
  return cs;
}

Result<void> Teams::record_integration_merge(std::string_view project_id, std::span<const std::string> changeset_ids,
                                               std::size_t task_count) {
  return with_team_quiet(project_id, [&](TeamCoordinator& c) -> Result<void> {
    c.push_event(std::string(event_kind(EventKind::MergePrepared).kind), std::nullopt, std::nullopt,
                 merge_notice(changeset_ids, task_count));
    // From here the team's integration refers to the new sets rather than the tasks' own. Without
    // an integration only the event is added.
    if (c.integration) c.integration->source_changeset_ids.assign(changeset_ids.begin(), changeset_ids.end());
    return {};
  });
}

void Teams::note_team_changeset_applied(const ChangeSet& changeset) {
  // An integration change set is recognised by having a team but no team task; sets made by a
  // single task, or outside teams, end here without the registry being locked.
  if (!changeset.team_id || changeset.team_task_id) return;
  (void)with_team_quiet(changeset.project_id, [&](TeamCoordinator& c) -> Result<void> {
    // The project's team may have been made anew since the change set was.
    if (c.team.id != *changeset.team_id) return {};
    // In other statuses, such as after a cancellation, the team is left as it is.
    if (c.team.status == TeamStatus::Integrating || c.team.status == TeamStatus::AwaitingApproval)
      c.mark_integrated({changeset.id});
    return {};
  });
}

Result<IntegrationPreparation> Teams::prepare_team_integration(std::string_view project_id,
                                                                       const HashMap& studio_hashes,
                                                                       std::optional<bridge::ProjectGraph> graph) {
  // These lookups come first so that a failure ends the call before the team or the store has been
  // changed.
  auto project = projects::get_project(store_, project_id);
  if (!project) return fail(project.error());
  auto features = memories_.list_protected_features(project_id);
  if (!features) return fail(features.error());
  auto files = projects_.workspace(*project);
  if (!files) return fail(files.error());

  // The done tasks' change set ids, copied under the lock; the store and the
  // files are read without it, so other teams' calls are not held up.
  std::vector<std::pair<std::string, std::vector<std::string>>> done_tasks;
  auto copied = with_team_quiet(project_id, [&](TeamCoordinator& c) -> Result<void> {
    for (const TeamTask& t : c.graph.tasks)
      if (t.status == TeamTaskStatus::Done) done_tasks.emplace_back(t.id, t.changeset_ids);
    return {};
  });
  if (!copied) return fail(copied.error());

  changeset::HistoryStore history(store_);
  IntegrationInputs inputs;
  for (const auto& [task_id, ids] : done_tasks) {
    std::vector<ChangeSet> kept;
    for (const std::string& id : ids)
      if (auto cs = history.get_changeset(id); cs && cs->status == ChangeSetStatus::Proposed)
        kept.push_back(std::move(*cs));
    // A done task with nothing proposed gets no entry, so the size of this map counts the tasks
    // that contribute: three done tasks, one without a proposed set, give 2.
    if (!kept.empty()) inputs.changesets_by_task.insert_or_assign(task_id, std::move(kept));
  }
  inputs.file_hashes = hash_changed_files(*files, inputs.changesets_by_task);
  inputs.studio_hashes = studio_hashes;
  inputs.protected_features = *features;
  // Points into the by-value parameter, which lives until this function returns and so outlasts
  // the merge below.
  inputs.graph = graph ? &*graph : nullptr;

  IntegrationPlan plan;
  std::string team_id, request;
  IntegrationAgent agent;
  // A second hold of the lock: the team may have changed since the ids were copied. The plan, the
  // request and the agent are copied out together so that they belong to one state of the team.
  auto merged = with_team_quiet(project_id, [&](TeamCoordinator& c) -> Result<void> {
    plan = c.prepare_integration(inputs);
    team_id = c.team.id;
    request = c.team.request;
    agent = team::integration_agent(c);
    return {};
  });
  if (!merged) return fail(merged.error());
  IntegrationPreparation out{plan, {}};
  // The coordinator's own record of the blocked plan is already saved at this point, while no
  // change set or task has been touched.
  if (plan.status == IntegrationStatus::Blocked) return out;

  auto settings = settings_.read();
  if (!settings) return fail(settings.error());
  IntegrationTask task;
  task.id = util::new_uuid();
  task.project_id = std::string(project_id);
  task.team_id = team_id;
  task.request = request;
  task.summary = plan.summary;
  task.agent = agent;
  task.file_changes = plan.file_changes.size();
  task.studio_changes = plan.studio_changes.size();

  // Carries the task's id, so the change sets can name their task before it is stored.
  const IntegrationContext context{std::string(project_id), task.id, plan.regression.affected, plan.summary,
                                   agent, team_id};
  std::vector<std::string> made;
  std::vector<std::string> retired;
  // A failure half-way takes back what this preparation did to the store, so
  // that the next one finds the same change sets and makes one set again.
  const auto undo = [&](CoreError error) -> Result<IntegrationPreparation> {
    set_statuses(history, made, ChangeSetStatus::Rejected);
    set_statuses(history, retired, ChangeSetStatus::Proposed);
    return fail(std::move(error));
  };
  // Notes the id as soon as a set is stored, so that `undo` can reach it whichever later step
  // fails.
  const auto keep = [&](Result<ChangeSet> cs) -> Result<void> {
    if (!cs) return fail(cs.error());
    made.push_back(cs->id);
    out.changesets.push_back(std::move(*cs));
    return {};
  };
  // The order of the areas matters, as the first set made becomes the one the task points to: with
  // script and GUI changes but no file changes, that is the script set.
  if (!plan.file_changes.empty())
    if (auto r = keep(store_integration_changeset(context, plan.file_changes, {}, kProjectFilesArea)); !r)
      return undo(r.error());
  if (!plan.studio_changes.empty())
    if (auto r = keep(store_integration_changeset(context, {}, plan.studio_changes, kStudioScriptsArea)); !r)
      return undo(r.error());
  if (!plan.ui_changes.empty()) {
    if (auto r = keep(store_integration_changeset(context, {}, {}, kGuiArea)); !r) return undo(r.error());
    // The GUI set is stored first without its changes, then again with them. It is in `made` by
    // then, so a failed second write still gets it rejected.
    ChangeSet& gui = out.changesets.back();
    gui.ui_changes = plan.ui_changes;
    if (auto r = history.upsert_changeset(gui); !r) return undo(r.error());
  }
  task.changeset_id = made.front();
  if (auto r = hooks_.save_integration_task(task, *settings); !r) return undo(r.error());

  // Each source is read again because it may have been decided since the merge. Only those changed
  // here enter `retired`: with A retired, B already decided and C failing to store, `undo` returns
  // A to proposed and leaves B alone.
  for (const std::string& id : plan.source_changeset_ids) {
    auto cs = history.get_changeset(id);
    if (!cs || cs->status != ChangeSetStatus::Proposed) continue;
    cs->status = ChangeSetStatus::Rejected;
    cs->decided_at = util::now_rfc3339();
    if (auto r = history.upsert_changeset(*cs); !r) {
      // The task was stored before this loop and `undo` covers change sets only, so a failure here
      // has to reject the task separately.
      hooks_.reject_task(task.id);
      return undo(r.error());
    }
    retired.push_back(id);
  }
  if (auto r = record_integration_merge(project_id, made, inputs.changesets_by_task.size()); !r) return fail(r.error());
  return out;
}

}  // namespace zelvador::team
