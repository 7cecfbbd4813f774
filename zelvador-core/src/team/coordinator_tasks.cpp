// The task graph: adding a task with its limits, the status refresh, and the
// cancel of one task.
#include <algorithm>
#include <map>

#include "team/coordinator.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::team {

namespace {

constexpr std::size_t kMostTasks = 24;

std::uint64_t budget_for(std::uint8_t complexity) {
  switch (complexity) {
    case 0:
    case 1: return 20000;
    case 2: return 40000;
    case 3: return 80000;
    default: return 120000;
  }
}

const TeamTask* find_task(const std::vector<TeamTask>& tasks, std::string_view id) {
  auto it = std::find_if(tasks.begin(), tasks.end(), [&](const TeamTask& t) { return t.id == id; });
  return it == tasks.end() ? nullptr : &*it;
}

}  // namespace

Result<std::string> TaskGraph::add_task(std::string_view team_id, const TaskInput& input) {
  if (tasks.size() >= kMostTasks)
    return fail(CoreError::invalid("a team plan holds at most " + std::to_string(kMostTasks) + " tasks"));
  const std::string title(trim_white_space(input.title));
  if (title.empty()) return fail(CoreError::invalid("a task needs a title"));
  for (const std::string& dep : input.dependencies)
    if (!find_task(tasks, dep))
      return fail(CoreError::invalid("task \"" + title + "\" depends on unknown task " + dep));
  TeamTask t;
  t.id = util::new_uuid();
  t.team_id = std::string(team_id);
  t.title = title;
  t.description = std::string(trim_white_space(input.description));
  t.role_required = input.role_required;
  t.priority = std::clamp<std::uint8_t>(input.priority, 1, 5);
  t.dependencies = input.dependencies;
  for (const std::string& entry : input.workspace_scope)
    if (auto trimmed = trim_white_space(entry); !trimmed.empty()) t.workspace_scope.emplace_back(trimmed);
  t.estimated_complexity = std::min<std::uint8_t>(input.estimated_complexity, 4);
  t.token_budget = input.token_budget.value_or(budget_for(t.estimated_complexity));
  t.created_at = util::now_rfc3339();
  t.uses_contracts = input.uses_contracts;
  if (input.defines_contract && !trim_white_space(*input.defines_contract).empty())
    t.defines_contract = input.defines_contract;
  for (const std::string& dep : input.dependencies)
    for (TeamTask& d : tasks)
      if (d.id == dep) {
        d.dependents.push_back(t.id);
        break;
      }
  std::string id = t.id;
  tasks.push_back(std::move(t));
  refresh_statuses();
  return id;
}

void TaskGraph::refresh_statuses() {
  using enum TeamTaskStatus;
  std::map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < tasks.size(); ++i) index.emplace(tasks[i].id, i);
  for (TeamTask& t : tasks) {
    if (t.status != Planned && t.status != Ready && t.status != WaitingDependency) continue;
    if (t.dependencies.empty()) {
      t.status = Ready;
      continue;
    }
    bool cancelled = false, all_done = true;
    for (const std::string& dep : t.dependencies) {
      auto it = index.find(dep);
      const std::optional<TeamTaskStatus> s =
          it == index.end() ? std::nullopt : std::optional<TeamTaskStatus>(tasks[it->second].status);
      cancelled = cancelled || s == Cancelled;
      all_done = all_done && s == Done;
    }
    if (cancelled) {
      t.status = Blocked;
      t.failure = "a dependency was cancelled";
    } else {
      t.status = all_done ? Ready : WaitingDependency;
    }
  }
}

Result<std::string> TeamCoordinator::add_task(TaskInput input) {
  auto id = graph.add_task(team.id, input);
  if (!id) return fail(id.error());
  if (team.status == TeamStatus::Setup) team.status = TeamStatus::Running;
  push_event(std::string(event_kind(EventKind::TaskCreated).kind), std::nullopt, *id,
             "Task \"" + graph.tasks.back().title + "\" added");
  return id;
}

Result<void> TeamCoordinator::cancel_task(std::string_view task_id) {
  auto it = std::find_if(graph.tasks.begin(), graph.tasks.end(), [&](const TeamTask& t) { return t.id == task_id; });
  if (it == graph.tasks.end()) return fail(CoreError::not_found("task"));
  TeamTask& t = *it;
  const std::string id = t.id;
  const std::optional<std::string> agent = t.assigned_agent_id;
  std::erase_if(leases.leases, [&](const Lease& l) { return l.task_id == id; });
  for (TeamAgent& a : agents)
    if (a.current_task_id == id || (agent && a.id == *agent)) {
      a.status = TeamAgentStatus::Idle;
      a.current_task_id.reset();
    }
  t.status = TeamTaskStatus::Cancelled;
  t.assigned_agent_id.reset();
  t.completed_at = util::now_rfc3339();
  const std::string title = t.title;
  std::erase_if(stopped, [&](const StoppedTask& s) { return s.task_id == id; });
  std::erase_if(waits, [&](const TextPair& w) { return w.first == id || w.second == id; });
  graph.refresh_statuses();
  push_event(std::string(event_kind(EventKind::TaskCancelled).kind), agent, id, "\"" + title + "\" cancelled");
  return {};
}

}  // namespace zelvador::team
