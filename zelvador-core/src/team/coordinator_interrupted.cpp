// A start after a kill: the team's runs that were in progress end, and the
// team is left where the user can plan or run again.
#include <algorithm>
#include <span>

#include "team/coordinator.hpp"
#include "team/coordinator_detail.hpp"

namespace zelvador::team {

using coordinator_detail::event_name;

namespace {

constexpr std::string_view kPlanInterrupted = "The Lead's plan was interrupted when Quorvane closed: plan again.";

}  // namespace

bool TeamCoordinator::end_interrupted_runs(std::span<const std::string> task_runs) {
  bool changed = false;
  if (team.status == TeamStatus::Planning) {
    // A plan starts only on a team without tasks; one added meanwhile runs.
    team.status = graph.tasks.empty() ? TeamStatus::Setup : TeamStatus::Running;
    add_plan_warning(*this, std::string(kPlanInterrupted));
    const TeamAgent* lead = team_lead(*this);
    push_event(event_name(EventKind::RunInterrupted), lead ? std::optional(lead->id) : std::nullopt, std::nullopt,
               std::string(kPlanInterrupted));
    changed = true;
  }
  // A task run starts on a running task and leaves it so: it can be run again.
  for (const TeamTask& t : graph.tasks) {
    if (t.status != TeamTaskStatus::Running || std::find(task_runs.begin(), task_runs.end(), t.id) == task_runs.end())
      continue;
    push_event(event_name(EventKind::RunInterrupted), t.assigned_agent_id, t.id,
               "The run of \"" + t.title + "\" was interrupted when Quorvane closed");
    changed = true;
  }
  // A plan, or a talk with an agent on no task, leaves its agent idle.
  for (TeamAgent& a : agents) {
    const bool busy =
        a.status == TeamAgentStatus::Planning || (a.status == TeamAgentStatus::Working && !a.current_task_id);
    if (!busy) continue;
    a.status = TeamAgentStatus::Idle;
    changed = true;
  }
  return changed;
}

}  // namespace zelvador::team
