// The task graph: adding a task with its limits, the status refresh, wait
// cycles and downstream counts, the cancel of one task and the Lead's plan.
#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "team/coordinator.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::team {

namespace {

// Counts every task in the graph, cancelled ones too, and the review that apply_plan may add also
// takes a place: a plan without a reviewing role has room for 23 tasks of its own.
constexpr std::size_t kMostTasks = 24;
constexpr std::size_t kMostPasses = 64;
constexpr std::size_t kTeamRequestChars = 2000;

// Complexity 0 is budgeted like 1. add_task caps the value at 4 before it asks, so 4 is the case
// that reaches the default there.
std::uint64_t budget_for(std::uint8_t complexity) {
  switch (complexity) {
    case 0:
    case 1: return 20000;
    case 2: return 40000;
    case 3: return 80000;
    default: return 120000;
  }
}

// Returns a pointer into the vector, valid only until a task is added or removed; null when no
// task has the id.
const TeamTask* find_task(const std::vector<TeamTask>& tasks, std::string_view id) {
  auto it = std::find_if(tasks.begin(), tasks.end(), [&](const TeamTask& t) { return t.id == id; });
  return it == tasks.end() ? nullptr : &*it;
}

// Everything except Done and Cancelled is open, so a Blocked task still counts as one that waits
// and can be waited for.
bool open_status(TeamTaskStatus s) { return s != TeamTaskStatus::Done && s != TeamTaskStatus::Cancelled; }

// The order in which the plan's tasks can be created, each after its
// plan-local dependencies, found in passes over the tasks not yet placed.
Result<std::vector<std::size_t>> plan_order(const std::vector<PlannedTask>& planned) {
  // Holds indexes into planned rather than tasks, so the caller can move each task out of the plan
  // in the order returned.
  std::vector<std::size_t> remaining(planned.size());
  for (std::size_t i = 0; i < planned.size(); ++i) remaining[i] = i;
  std::vector<std::size_t> order;
  std::set<std::string_view> created;
  const CoreError unordered = CoreError::invalid("plan dependencies cannot be ordered");
  // For the list C (needs B), B (needs A), A, the first pass places A, the second B and the third
  // C. Listed as A, B, C, one pass is enough, because created grows during the pass.
  for (std::size_t pass = 0; !remaining.empty(); ++pass) {
    if (pass == kMostPasses) return fail(unordered);
    std::vector<std::size_t> left;
    for (std::size_t i : remaining) {
      const auto& deps = planned[i].dependencies;
      if (std::all_of(deps.begin(), deps.end(), [&](const std::string& d) { return created.contains(d); })) {
        order.push_back(i);
        created.insert(planned[i].id);
      } else {
        left.push_back(i);
      }
    }
    // A pass that placed nothing would repeat forever. It means the tasks left depend on each
    // other in a circle or name an id the plan does not have.
    if (left.size() == remaining.size()) return fail(unordered);
    remaining = std::move(left);
  }
  return order;
}

}  // namespace

// Depth-first search over the open tasks for a circle of waits. The result lists the ids along the
// circle without repeating the first: if a depends on b and b waits for a, it is {a, b}, and a
// task waiting for itself gives one id. The maps hold views into tasks and waits, so neither may
// change during the search.
std::optional<std::vector<std::string>> TaskGraph::find_wait_cycle(
    std::span<const std::pair<std::string, std::string>> waits) const {
  std::map<std::string_view, const TeamTask*> by_id;
  for (const TeamTask& t : tasks) by_id.emplace(t.id, &t);
  const auto open = [&](std::string_view id) {
    auto it = by_id.find(id);
    return it != by_id.end() && open_status(it->second->status);
  };
  // Edges in their order: dependencies first, then the wait pairs.
  std::map<std::string_view, std::vector<std::string_view>> edges;
  for (const TeamTask& t : tasks) {
    // Finished and cancelled tasks are left out at both ends of a dependency edge, since neither
    // can hold up a circle. A dependency on an id that is not in the graph is skipped too.
    if (!open_status(t.status)) continue;
    auto& out = edges[t.id];
    for (const std::string& d : t.dependencies)
      if (open(d)) out.push_back(d);
  }
  // The wait pairs are taken as they come, with no look at the status of either task, so the
  // caller must hand in only waits that still hold.
  for (const auto& [from, to] : waits) edges[from].push_back(to);
  // White has to stay first: mark[...] creates missing entries with the value zero, and that must
  // read as not visited. Grey is on the current path, Black is fully explored without a circle.
  enum Mark : std::uint8_t { White, Grey, Black };
  std::map<std::string_view, Mark> mark;
  for (const auto& [start, _] : edges) {
    if (mark[start] != White) continue;
    // An explicit stack instead of recursion. Each entry pairs a task with the index of its next
    // edge to follow, so the search resumes where it stopped after a pop.
    std::vector<std::pair<std::string_view, std::size_t>> stack{{start, 0}};
    mark[start] = Grey;
    while (!stack.empty()) {
      auto& [node, next] = stack.back();
      auto out = edges.find(node);
      if (out == edges.end() || next == out->second.size()) {
        // The mark is set before the pop because node refers into the entry that the pop removes.
        mark[node] = Black;
        stack.pop_back();
        continue;
      }
      // The edge index must move on before the push below, which may reallocate the stack and
      // leave node and next dangling.
      const std::string_view to = out->second[next++];
      Mark& m = mark[to];
      if (m == Grey) {
        // The stack is the path; the cycle starts where `to` stands on it.
        auto at = std::find_if(stack.begin(), stack.end(), [&](const auto& s) { return s.first == to; });
        std::vector<std::string> cycle;
        for (; at != stack.end(); ++at) cycle.emplace_back(at->first);
        return cycle;
      }
      if (m == White) {
        m = Grey;
        stack.push_back({to, 0});
      }
    }
  }
  return std::nullopt;
}

// Builds the id index for a single question. Whoever asks for many tasks in a row should build it
// once and use the overload, as apply_plan does.
std::size_t TaskGraph::downstream_count(std::string_view task_id) const {
  std::map<std::string_view, const TeamTask*> by_id;
  for (const TeamTask& t : tasks) by_id.emplace(t.id, &t);
  return downstream_count(task_id, by_id);
}

// Walks the dependents breadth first and counts the tasks that wait on this one directly or
// through others, whatever their status. With B and C depending on A, and D on both, A gives 3:
// the seen set keeps D from counting twice. An unknown id gives 0.
std::size_t TaskGraph::downstream_count(std::string_view task_id,
                                        const std::map<std::string_view, const TeamTask*>& by_id) const {
  auto start = by_id.find(task_id);
  if (start == by_id.end()) return 0;
  std::set<std::string_view> seen;
  std::deque<const TeamTask*> queue{start->second};
  while (!queue.empty()) {
    const TeamTask* t = queue.front();
    queue.pop_front();
    for (const std::string& d : t->dependents) {
      if (!seen.insert(d).second) continue;
      if (auto it = by_id.find(d); it != by_id.end()) queue.push_back(it->second);
    }
  }
  return seen.size();
}

// All checks come before the first change, so a refused task leaves the graph untouched.
// Dependencies must already be in the graph, which means a task can only point at earlier ones and
// this method cannot close a circle of dependencies.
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
  // Out-of-range values are pulled in, not refused: priority 0 becomes 1 and 9 becomes 5.
  t.priority = std::clamp<std::uint8_t>(input.priority, 1, 5);
  t.dependencies = input.dependencies;
  for (const std::string& entry : input.workspace_scope)
    if (auto trimmed = trim_white_space(entry); !trimmed.empty()) t.workspace_scope.emplace_back(trimmed);
  t.estimated_complexity = std::min<std::uint8_t>(input.estimated_complexity, 4);
  // A budget given by the caller is taken as it is, even 0; only a missing one is derived from the
  // capped complexity, for example 40000 for 2.
  t.token_budget = input.token_budget.value_or(budget_for(t.estimated_complexity));
  t.created_at = util::now_rfc3339();
  t.uses_contracts = input.uses_contracts;
  if (input.defines_contract && !trim_white_space(*input.defines_contract).empty())
    t.defines_contract = input.defines_contract;
  // Writes the reverse links that downstream_count and the review step of apply_plan read. They
  // must stay in step with the dependencies.
  for (const std::string& dep : input.dependencies)
    for (TeamTask& d : tasks)
      if (d.id == dep) {
        d.dependents.push_back(t.id);
        break;
      }
  // Copied out first, because the push moves the task and its id away.
  std::string id = t.id;
  tasks.push_back(std::move(t));
  refresh_ready();
  return id;
}

// Derives the waiting states from the dependencies. It reads only Done and Cancelled from other
// tasks and never sets either, so one pass in any order is enough. It must run after each change
// that finishes, cancels or adds a task.
void TaskGraph::refresh_ready() {
  using enum TeamTaskStatus;
  std::map<std::string_view, std::size_t> index;
  for (std::size_t i = 0; i < tasks.size(); ++i) index.emplace(tasks[i].id, i);
  for (TeamTask& t : tasks) {
    // Blocked is not in this list, so a task blocked once is not released here, and running or
    // finished tasks are left alone.
    if (t.status != Planned && t.status != Ready && t.status != WaitingDependency) continue;
    if (t.dependencies.empty()) {
      t.status = Ready;
      continue;
    }
    bool cancelled = false, all_done = true;
    // An unknown dependency has no status and equals neither Done nor Cancelled, so the task keeps
    // waiting.
    for (const std::string& dep : t.dependencies) {
      auto it = index.find(dep);
      const std::optional<TeamTaskStatus> s =
          it == index.end() ? std::nullopt : std::optional<TeamTaskStatus>(tasks[it->second].status);
      cancelled = cancelled || s == Cancelled;
      all_done = all_done && s == Done;
    }
    // One cancelled dependency outweighs all finished ones. Blocking reaches direct dependents
    // only: if A is cancelled, B on A is blocked, while C on B stays in WaitingDependency.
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
  // The graph appends new tasks at the end, so back() is the one just added, with its title
  // already trimmed.
  push_event(std::string(event_kind(EventKind::TaskCreated).kind), std::nullopt, *id,
             "Task \"" + graph.tasks.back().title + "\" added");
  return id;
}

Result<void> TeamCoordinator::cancel_task(std::string_view task_id) {
  auto it = std::find_if(graph.tasks.begin(), graph.tasks.end(), [&](const TeamTask& t) { return t.id == task_id; });
  if (it == graph.tasks.end()) return fail(CoreError::not_found("task"));
  TeamTask& t = *it;
  // The id and agent are copied because the assignment is cleared below, while the final event
  // still has to name the agent that had the task.
  const std::string id = t.id;
  const std::optional<std::string> agent = t.assigned_agent_id;
  // Only the agent that runs it stops: one the task merely waited for goes on.
  const bool running = t.status == TeamTaskStatus::Running;
  std::erase_if(leases.leases, [&](const Lease& l) { return l.task_id == id; });
  for (TeamAgent& a : agents)
    if (a.current_task_id == id || (running && agent && a.id == *agent)) {
      a.status = TeamAgentStatus::Idle;
      a.current_task_id.reset();
    }
  t.status = TeamTaskStatus::Cancelled;
  t.assigned_agent_id.reset();
  t.assigned_by_user = false;
  t.completed_at = util::now_rfc3339();
  const std::string title = t.title;
  std::erase_if(stopped, [&](const StoppedTask& s) { return s.task_id == id; });
  // A pair goes whichever side the task is on. Left behind, it would still count as an edge if
  // passed to find_wait_cycle.
  std::erase_if(waits, [&](const TextPair& w) { return w.first == id || w.second == id; });
  // Needs the Cancelled status set above; this is where the direct dependents that have not
  // started turn Blocked.
  graph.refresh_ready();
  push_event(std::string(event_kind(EventKind::TaskCancelled).kind), agent, id, "\"" + title + "\" cancelled");
  return {};
}

void add_plan_warning(TeamCoordinator& team, std::string warning) {
  auto& w = team.plan_warnings;
  w.push_back(std::move(warning));
  // Drops from the front, so the newest warnings stay once the limit is passed.
  if (w.size() > kPlanWarningLimit) w.erase(w.begin(), w.end() - static_cast<std::ptrdiff_t>(kPlanWarningLimit));
}

// Turns the Lead's plan into real tasks, once per team: any task already in the graph, even a
// cancelled one, refuses it. Ordering, creation, review and contract notices all have to succeed
// before the team changes.
Result<void> TeamCoordinator::apply_plan(std::string_view request, LeadPlan plan) {
  if (!graph.tasks.empty()) return fail(CoreError::conflict("this team already has a task plan"));
  if (team.status == TeamStatus::Cancelled || team.status == TeamStatus::Completed)
    return fail(CoreError::conflict(std::string("a ") +
                                    (team.status == TeamStatus::Cancelled ? "cancelled" : "completed") +
                                    " team takes no new plan"));
  auto order = plan_order(plan.tasks);
  if (!order) return fail(order.error());

  // Built on a copy, so that a plan refused half-way leaves the team as it was.
  TeamCoordinator work = *this;
  work.team.request = std::string(first_chars(trim_white_space(request), kTeamRequestChars));
  work.plan_warnings.clear();
  for (std::string& w : plan.warnings) add_plan_warning(work, std::move(w));
  // Maps the plan's own ids to the ids that add_task generates. The dependencies below are
  // translated through it.
  std::map<std::string, std::string, std::less<>> real_ids;
  for (std::size_t i : *order) {
    PlannedTask& p = plan.tasks[i];
    TaskInput input = std::move(p.task);
    input.dependencies.clear();
    // at() finds every id, because plan_order puts a task after all its dependencies and each
    // created task is entered below.
    for (const std::string& d : p.dependencies) input.dependencies.push_back(real_ids.at(d));
    auto id = work.graph.add_task(work.team.id, input);
    if (!id) return fail(id.error());
    real_ids.insert_or_assign(p.id, *id);
    const TeamTask& added = work.graph.tasks.back();
    work.push_event(std::string(event_kind(EventKind::TaskCreated).kind), std::nullopt, *id,
                    "Task \"" + added.title + "\" (" + std::string(label(added.role_required)) + ")");
  }

  const bool reviewed = std::any_of(work.graph.tasks.begin(), work.graph.tasks.end(),
                                    [](const TeamTask& t) { return reviews_a_plan(t.role_required); });
  if (!reviewed) {
    TaskInput review;
    review.title = "Integration Review";
    review.description = "Check contract usage, naming and overlaps of every completed task.";
    review.role_required = AgentRole::Integration;
    review.priority = 3;
    review.estimated_complexity = 2;
    // Depending on the tasks nobody else depends on is enough to come after all of them. With B on
    // A and C alone, the review waits for B and C, and through B for A.
    for (const TeamTask& t : work.graph.tasks)
      if (t.dependents.empty()) review.dependencies.push_back(t.id);
    auto id = work.graph.add_task(work.team.id, review);
    if (!id) return fail(id.error());
    work.push_event(std::string(event_kind(EventKind::TaskCreated).kind), std::nullopt, *id,
                    "Integration Review added by Quorvane");
  }

  // Built only now, after the last task is in: the index points into the task vector, and another
  // add could move its elements.
  std::map<std::string_view, const TeamTask*> by_id;
  for (const TeamTask& t : work.graph.tasks) by_id.emplace(t.id, &t);
  // Contract tasks that hold up more than one other task. An added review counts as downstream, so
  // a contract with no other dependents reaches 1 and is not announced, while one with a single
  // dependent reaches 2 and is.
  std::vector<std::pair<std::string, std::size_t>> contract_first;
  for (const TeamTask& t : work.graph.tasks)
    if (t.defines_contract)
      if (const std::size_t n = work.graph.downstream_count(t.id, by_id); n > 1)
        contract_first.emplace_back(t.id, n);
  for (const auto& [id, n] : contract_first) {
    const std::string name = *find_task(work.graph.tasks, id)->defines_contract;
    work.blackboard.write("Contract task: " + name, BlackboardCategory::Notice,
                          "blocks " + std::to_string(n) + " downstream tasks; contract-first", "coordinator");
    work.push_event(std::string(event_kind(EventKind::ContractFirst).kind), std::nullopt, id,
                    name + " blocks " + std::to_string(n) + " tasks: scheduled first");
  }

  work.team.status = TeamStatus::Running;
  work.push_event(std::string(event_kind(EventKind::PlanApplied).kind), std::nullopt, std::nullopt,
                  std::to_string(work.graph.tasks.size()) + " tasks planned");
  *this = std::move(work);
  return {};
}

}  // namespace zelvador::team
