// The integration's merge, the coordinator step around it, the integration
// change sets and the team's completion once they are applied.
#include "team/integration.hpp"

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "team/coordinator.hpp"
#include "util.hpp"

namespace zelvador::team {
namespace {

// These texts end up in the plan's conflicts and, through them, in the event that
// prepare_integration pushes.
constexpr std::string_view kNoChange = "no task produced a change";
constexpr std::string_view kReviewOpen = "integration/QA review not done yet";
constexpr std::string_view kTasksRunning = "tasks still running";

std::string both_message(std::string_view path, std::string_view earlier, std::string_view later) {
  return fmt::format("{} is changed by both \"{}\" and \"{}\"", path, earlier, later);
}

}  // namespace

// Takes the present hash of each file the change sets touch, for the stale check in
// integration_gate. A file that cannot be read or is absent gets no entry, and the gate then makes
// no comparison for it.
HashMap hash_changed_files(const Workspace& files, const ChangesetsByTask& changesets_by_task) {
  HashMap hashes;
  for (const auto& [task_id, changesets] : changesets_by_task)
    for (const changeset::ChangeSet& cs : changesets)
      for (const changeset::FileChange& f : cs.changes) {
        auto bytes = files.read_bytes(f.path, AccessMode::Write);
        if (bytes && *bytes) hashes.insert_or_assign(f.path, util::sha256_hex(**bytes));
      }
  return hashes;
}

// Without a lead the result is an empty agent, not an error, and integration_changeset copies
// those empty fields into the change set.
IntegrationAgent integration_agent(const TeamCoordinator& team) {
  const TeamAgent* lead = team_lead(team);
  if (!lead) return {};
  return {lead->id, lead->provider_id, lead->model};
}

// Wraps one area of the merged result as a new change set that is only Proposed. The area ends the
// summary, so several sets from one context can be told apart.
changeset::ChangeSet integration_changeset(const IntegrationContext& context,
                                           std::vector<changeset::FileChange> changes,
                                           std::vector<changeset::StudioScriptChange> studio_changes,
                                           std::string_view area) {
  changeset::ChangeSet cs;
  cs.id = util::new_uuid();
  cs.project_id = context.project_id;
  cs.task_id = context.task_id;
  cs.status = changeset::ChangeSetStatus::Proposed;
  cs.summary = fmt::format("{} \u2014 {}", context.summary, area);
  cs.changes = std::move(changes);
  // Affected protected features become warnings on the change set and do not stop it. A feature
  // without known tests reads "known tests: none" instead of ending in nothing.
  for (const testlab::AffectedFeature& f : context.affected)
    cs.problems.push_back(changeset::Problem::make(
        changeset::ProblemSeverity::Warning, std::nullopt,
        fmt::format("Protected feature {} affected via {}; known tests: {}", f.feature, fmt::join(f.via, ", "),
                    f.known_tests.empty() ? std::string("none") : fmt::format("{}", fmt::join(f.known_tests, ", ")))));
  cs.agent = changeset::AgentRef{context.agent.id, "AI Team", permissions::AgentMode::Plan};
  cs.provider_id = context.agent.provider_id;
  cs.model = context.agent.model;
  cs.created_at = util::now_rfc3339();
  cs.team_id = context.team_id;
  cs.studio_changes = std::move(studio_changes);
  return cs;
}

std::string merge_notice(std::span<const std::string> changeset_ids, std::size_t task_count) {
  return fmt::format("Integrated ChangeSet(s) ready for your review: {} ({} task(s))", fmt::join(changeset_ids, ", "),
                     task_count);
}

// Gathers what the Done tasks produced, lets integration_gate merge it, then adds the blocks that
// depend on the state of the whole team and moves the team status. It can be called repeatedly;
// each call replaces the stored integration.
IntegrationPlan TeamCoordinator::prepare_integration(const IntegrationInputs& in) {
  std::vector<const TeamTask*> done;
  for (const TeamTask& t : graph.tasks)
    if (t.status == TeamTaskStatus::Done) done.push_back(&t);

  std::vector<std::string> source_ids;
  std::vector<quality::IntegrationContribution> contributions;
  // Graph order decides who wins in the gate: the first contribution to claim a path keeps it. A
  // Done task without change sets adds nothing.
  for (const TeamTask* t : done) {
    const auto entry = in.changesets_by_task.find(t->id);
    if (entry == in.changesets_by_task.end()) continue;
    for (const changeset::ChangeSet& cs : entry->second) {
      // Collected even if the gate later drops the changes, since mark_integrated compares against
      // this full list.
      source_ids.push_back(cs.id);
      contributions.push_back({t->id, t->title, cs.changes, cs.studio_changes, cs.ui_changes});
    }
  }
  // Every path a contribution names, dropped later or not, so the regression
  // sees what the tasks touched.
  std::vector<std::string> changed;
  for (const auto& c : contributions) {
    for (const auto& f : c.changes) changed.push_back(f.path);
    for (const auto& s : c.studio_changes) changed.push_back(s.path);
    for (const auto& u : c.ui_changes) changed.push_back(u.path);
  }
  auto regression = memory::affected_protected_features(in.protected_features, changed, in.graph);
  // Only reports on Done tasks count, so a failed gate of a cancelled task does not hold back the
  // others.
  std::vector<GateReport> reports;
  for (const GateReport& r : gate_reports)
    if (std::ranges::any_of(done, [&](const TeamTask* t) { return t->id == r.task_id; })) reports.push_back(r);

  IntegrationPlan plan =
      quality::integration_gate(contributions, reports, std::move(regression), in.file_hashes, in.studio_hashes);
  // Filled in here because the gate sees contributions, which carry no change set ids.
  plan.source_changeset_ids = std::move(source_ids);
  // Overrides a Prepared result from the gate, so it has to run before the status is read below.
  const auto block = [&](std::string_view why) {
    plan.conflicts.emplace_back(why);
    plan.status = IntegrationStatus::Blocked;
  };
  // One open review is enough to block, and the message is given once however many are open. A
  // team with no review task passes this check.
  for (const TeamTask& t : graph.tasks)
    if (is_review_role(t.role_required) && t.status != TeamTaskStatus::Done) {
      block(kReviewOpen);
      break;
    }
  // A running task may still hand in a change that this merge would miss.
  if (std::ranges::any_of(graph.tasks, [](const TeamTask& t) { return t.status == TeamTaskStatus::Running; }))
    block(kTasksRunning);

  if (plan.status == IntegrationStatus::Prepared) {
    team.status = TeamStatus::AwaitingApproval;
  } else if (team.status == TeamStatus::Running || team.status == TeamStatus::Integrating) {
    // A team not yet under way (or already decided) keeps its status.
    const bool settled = !graph.tasks.empty() && std::ranges::all_of(graph.tasks, [](const TeamTask& t) {
      return t.status == TeamTaskStatus::Done || t.status == TeamTaskStatus::Cancelled;
    });
    // With two tasks Done and one Cancelled the team goes to Integrating; a single Blocked or
    // Ready task among them keeps it in Running.
    team.status = settled ? TeamStatus::Integrating : TeamStatus::Running;
  }
  push_event(std::string(event_kind(EventKind::IntegrationPrepared).kind), std::nullopt, std::nullopt,
             fmt::format("PREPARE: {} \u00b7 {}", plan.summary,
                         plan.conflicts.empty() ? std::string("ready for your review")
                                                : fmt::format("{}", fmt::join(plan.conflicts, "; "))));
  // Kept for mark_integrated, which needs the source ids to know when everything is in.
  integration = plan;
  return plan;
}

// Ids may arrive over several calls. With sources s1 and s2, a call with s1 only records it, and
// the call with s2 completes the team. Without a stored integration there is nothing to wait for,
// and the first call completes it.
void TeamCoordinator::mark_integrated(std::vector<std::string> changeset_ids) {
  // Known ids are skipped, so reporting the same change set twice leaves one entry.
  for (std::string& id : changeset_ids)
    if (std::ranges::find(integrated_changeset_ids, id) == integrated_changeset_ids.end())
      integrated_changeset_ids.push_back(std::move(id));
  if (integration && !std::ranges::all_of(integration->source_changeset_ids, [&](const std::string& id) {
        return std::ranges::find(integrated_changeset_ids, id) != integrated_changeset_ids.end();
      }))
    return;
  team.status = TeamStatus::Completed;
  for (TeamAgent& a : agents) a.status = TeamAgentStatus::Done;
  const EventKindInfo& e = event_kind(EventKind::Integrated);
  push_event(std::string(e.kind), std::nullopt, std::nullopt, std::string(e.fixed_message));
}

}  // namespace zelvador::team

namespace zelvador::team::quality {

// Merges the contributions into one plan and gathers every conflict instead of stopping at the
// first, so a blocked plan shows all reasons at once. It changes nothing outside the plan it
// returns.
IntegrationPlan integration_gate(std::span<const IntegrationContribution> contributions,
                                 std::span<const GateReport> gate_reports, testlab::RegressionMatrix regression,
                                 const HashMap& file_hashes, const HashMap& studio_hashes) {
  IntegrationPlan plan;
  // Claim key to the title of the task that claimed it last.
  std::unordered_map<std::string, std::string_view> claims;
  // Returns true for the first claim on a key. A later claim is reported and its change dropped,
  // while the first one stays in the plan.
  const auto claim = [&](std::string key, std::string_view path, std::string_view title) {
    auto [it, fresh] = claims.try_emplace(std::move(key), title);
    if (fresh) return true;
    plan.conflicts.push_back(both_message(path, it->second, title));
    // Passing the claim on makes the messages a chain: tasks A, B and C on one path give "A and
    // B", then "B and C".
    it->second = title;
    return false;
  };
  for (const IntegrationContribution& c : contributions) {
    plan.task_ids.emplace_back(c.task_id);
    // GUI changes collide per property, not per object: "Menu#Text" and "Menu#Size" are both kept,
    // two changes to "Menu#Text" conflict. A change without a property uses "create" as its key
    // part.
    for (const changeset::UiChange& u : c.ui_changes)
      if (claim(u.path + "#" + u.property.value_or("create"), u.path, c.title)) plan.ui_changes.push_back(u);
    for (const changeset::FileChange& f : c.changes) {
      // The claim is made before the stale check, so a change dropped as stale still holds the
      // path and a later task on it is reported too.
      if (!claim(f.path, f.path, c.title)) continue;
      const auto now = file_hashes.find(f.path);
      // Compared only when both sides are known. A change without an old hash, or a path missing
      // from file_hashes, passes.
      if (now != file_hashes.end() && f.old_hash && *f.old_hash != now->second) {
        plan.conflicts.push_back(
            fmt::format("{} changed on disk since \"{}\" read it (stale proposal)", f.path, c.title));
        continue;
      }
      plan.file_changes.push_back(f);
    }
    for (const changeset::StudioScriptChange& s : c.studio_changes) {
      // Studio scripts share the claim map with files, so the same path in both lists is a
      // conflict.
      if (!claim(s.path, s.path, c.title)) continue;
      const auto now = studio_hashes.find(s.path);
      if (now != studio_hashes.end() && now->second != s.original_sha256) {
        plan.conflicts.push_back(
            fmt::format("{} changed in Studio since \"{}\" read it (stale proposal)", s.path, c.title));
        continue;
      }
      plan.studio_changes.push_back(s);
    }
  }
  // Only a Fail verdict blocks. The other reports still travel with the plan for the reader.
  std::vector<std::string_view> failed;
  for (const GateReport& r : gate_reports)
    if (r.verdict == GateVerdict::Fail) failed.push_back(r.task_id);
  if (!failed.empty()) plan.conflicts.push_back(fmt::format("Quality Gate failed for task(s): {}", fmt::join(failed, ", ")));

  const bool kept = !plan.file_changes.empty() || !plan.studio_changes.empty() || !plan.ui_changes.empty();
  // Conflicts are tested first, so the no-change text appears only when nothing else explains an
  // empty result.
  if (!plan.conflicts.empty()) {
    plan.status = IntegrationStatus::Blocked;
  } else if (!kept) {
    plan.conflicts.emplace_back(kNoChange);
    plan.status = IntegrationStatus::Blocked;
  } else {
    plan.status = IntegrationStatus::Prepared;
  }
  // Affected features are named in the summary but do not change the status.
  std::string suffix;
  if (!regression.affected.empty()) {
    std::vector<std::string_view> names;
    for (const auto& a : regression.affected) names.push_back(a.feature);
    suffix = fmt::format(" \u00b7 protected features affected: {}", fmt::join(names, ", "));
  }
  // The first number counts contributions, the others what was kept after dropping conflicts and
  // stale changes.
  plan.summary = fmt::format("Integrated result of {} task(s): {} file(s), {} Studio script(s), {} GUI change(s){}",
                             contributions.size(), plan.file_changes.size(), plan.studio_changes.size(),
                             plan.ui_changes.size(), suffix);
  plan.gate_reports.assign(gate_reports.begin(), gate_reports.end());
  // Moved last, because the names for the suffix are views into it.
  plan.regression = std::move(regression);
  return plan;
}

}  // namespace zelvador::team::quality
