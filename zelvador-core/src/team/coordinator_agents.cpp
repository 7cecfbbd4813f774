// The roster of a team: adding, removing, pausing and re-modelling agents,
// heartbeats and the cancel of the whole team.
#include <algorithm>

#include "team/coordinator.hpp"
#include "team/coordinator_detail.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::team {

namespace {

using coordinator_detail::kLeaseSeconds;

constexpr std::uint64_t kDefaultTokenBudget = 200000;
// An upper bound beside the team's own max_agents: a team whose max_agents were 10 would still
// stop at six agents.
constexpr std::uint64_t kMostAgents = 6;

// The pointer goes stale as soon as the vector grows or loses an element, so use it before any
// push or erase.
TeamAgent* find_agent(std::vector<TeamAgent>& agents, std::string_view id) {
  auto it = std::find_if(agents.begin(), agents.end(), [&](const TeamAgent& a) { return a.id == id; });
  return it == agents.end() ? nullptr : &*it;
}

}  // namespace

// Every check runs before the first change, so a refused agent leaves roster, usage and timeline
// untouched.
Result<TeamAgent> TeamCoordinator::add_agent(TeamAgentInput input) {
  if (agents.size() >= std::min(team.max_agents, kMostAgents))
    return fail(CoreError::invalid(std::string(label(team.mode)) + " mode allows at most " +
                                   std::to_string(team.max_agents) + " agents"));
  // Both are views into `input`, so its name and model must stay in place until they are copied
  // below; provider_id has no view on it and can be moved.
  const std::string_view name = trim_white_space(input.name);
  const std::string_view model = trim_white_space(input.model);
  if (name.empty() || model.empty()) return fail(CoreError::invalid("an agent needs a name and a model"));
  TeamAgent a;
  a.id = util::new_uuid();
  a.name = std::string(name);
  a.provider_id = std::move(input.provider_id);
  a.model = std::string(model);
  a.role = input.role;
  // Built from the first eight characters of the id: one starting "3f2a9c10" gives "ws-3f2a9c10".
  a.workspace_id = "ws-" + a.id.substr(0, 8);
  a.permissions = input.permissions ? std::move(*input.permissions) : permissions::AgentPermissions::defaults();
  a.token_budget = input.token_budget.value_or(kDefaultTokenBudget);
  a.created_at = util::now_rfc3339();
  // The first Lead to join becomes the team's Lead. A further one joins with the role but does not
  // displace it.
  if (a.role == AgentRole::Lead && !team.lead_agent_id) team.lead_agent_id = a.id;
  // record_usage adds to an existing row and creates none, so an agent without this row would have
  // no usage counted. The cost starts unset, which differs from zero.
  usage.push_back({a.id, a.provider_id, a.model, 0, 0, 0, std::nullopt});
  push_event(std::string(event_kind(EventKind::AgentAdded).kind), a.id, std::nullopt,
             a.name + " joined as " + std::string(label(a.role)) + " (" + a.provider_id + " \u00b7 " + a.model + ")");
  agents.push_back(a);
  return a;
}

Result<void> TeamCoordinator::remove_agent(std::string_view agent_id) {
  TeamAgent* a = find_agent(agents, agent_id);
  if (!a) return fail(CoreError::not_found("agent"));
  if (a->current_task_id) return fail(CoreError::conflict("this agent is working on a task; cancel it first"));
  // Copied before the erase, which ends the life of the agent that `a` points to; the steps after
  // it still need both strings.
  const std::string id = a->id;
  const std::string name = a->name;
  std::erase_if(agents, [&](const TeamAgent& x) { return x.id == id; });
  // A task chosen for it goes to any agent now.
  for (TeamTask& t : graph.tasks)
    if (coordinator_detail::waits_for_chosen(t) && *t.assigned_agent_id == id) coordinator_detail::drop_choice(t);
  // Runs after the choices are dropped, because drop_choice may have turned a blocked task back
  // into a planned one.
  graph.refresh_ready();
  // The next Lead in roster order inherits the post. Without one the id stays empty, and the next
  // Lead to join fills it through add_agent.
  if (team.lead_agent_id == id) {
    team.lead_agent_id.reset();
    for (const TeamAgent& x : agents)
      if (x.role == AgentRole::Lead) {
        team.lead_agent_id = x.id;
        break;
      }
  }
  push_event(std::string(event_kind(EventKind::AgentRemoved).kind), id, std::nullopt, name + " left the team");
  return {};
}

// Sets the flag alone: the agent's status and current task stay as they are. An event is written
// even when the flag already had this value.
Result<void> TeamCoordinator::set_agent_paused(std::string_view agent_id, bool paused) {
  TeamAgent* a = find_agent(agents, agent_id);
  if (!a) return fail(CoreError::not_found("agent"));
  a->paused = paused;
  const EventKind kind = paused ? EventKind::AgentPaused : EventKind::AgentResumed;
  push_event(std::string(event_kind(kind).kind), a->id, std::nullopt, a->name + (paused ? " paused" : " resumed"));
  return {};
}

Result<void> TeamCoordinator::set_agent_model(std::string_view agent_id, std::string_view provider_id,
                                              std::string_view model) {
  TeamAgent* a = find_agent(agents, agent_id);
  if (!a) return fail(CoreError::not_found("agent"));
  a->provider_id = std::string(provider_id);
  a->model = std::string(trim_white_space(model));
  // Usage rows hold their own copy of provider and model and must follow. Their token and cost
  // totals carry over, and record_usage prices later runs by the new model.
  for (AgentUsage& u : usage)
    if (u.agent_id == a->id) {
      u.provider_id = a->provider_id;
      u.model = a->model;
    }
  return {};
}

void TeamCoordinator::heartbeat(std::string_view agent_id, TeamAgentStatus status, std::int64_t now) {
  // Leases held under the id are renewed even when no agent has it now.
  for (Lease& l : leases.leases)
    if (l.agent_id == agent_id && l.expires_at > now) {
      // The condition above skips a lease that has already run out, so a late heartbeat does not
      // revive it. At now = 1000, a lease ending at 1001 is extended to 1180, while one ending at
      // 1000 is left.
      l.heartbeat_at = now;
      l.expires_at = now + kLeaseSeconds;
    }
  TeamAgent* a = find_agent(agents, agent_id);
  if (!a) return;
  a->last_heartbeat_at = util::now_rfc3339();
  using enum TeamAgentStatus;
  // Other statuses sent with a heartbeat are ignored, though the heartbeat time has been updated
  // by then.
  if (status == Planning || status == Working || status == Waiting || status == Blocked || status == Reviewing)
    a->status = status;
}

void TeamCoordinator::record_usage(std::string_view agent_id, std::uint64_t input_tokens,
                                   std::uint64_t output_tokens,
                                   std::span<const intelligence::ModelCapability> models) {
  TeamAgent* a = find_agent(agents, agent_id);
  if (!a) return;
  const std::uint64_t tokens = input_tokens + output_tokens;
  a->tokens_used += tokens;
  for (AgentUsage& u : usage) {
    if (u.agent_id != a->id) continue;
    u.input_tokens += input_tokens;
    u.output_tokens += output_tokens;
    ++u.requests;
    // Priced by the agent's current model. With a cost index of 3, a run of 2500 tokens adds 7500
    // / 1000 = 7 units. A model without an index adds nothing and leaves an unset cost unset.
    const auto cap = intelligence::models::capabilities_for(models, a->provider_id, a->model);
    // Integer cost units: the remainder of each run is dropped.
    if (cap.relative_cost_index)
      u.relative_cost_units = u.relative_cost_units.value_or(0) + tokens * *cap.relative_cost_index / 1000;
    break;
  }
  // Said on every run at or over the budget, not only the one that crosses it.
  if (a->tokens_used >= a->token_budget)
    push_event(std::string(event_kind(EventKind::BudgetExhausted).kind), a->id, std::nullopt,
               a->name + " reached its token budget; no new task will be assigned");
}

// Finished tasks keep their status and assignee. Open ones lose theirs together with all leases,
// so no task or agent stays tied to work that has been called off.
void TeamCoordinator::cancel() {
  for (TeamTask& t : graph.tasks)
    if (t.status != TeamTaskStatus::Done && t.status != TeamTaskStatus::Cancelled) {
      t.status = TeamTaskStatus::Cancelled;
      t.assigned_agent_id.reset();
      t.assigned_by_user = false;
    }
  leases.leases.clear();
  for (TeamAgent& a : agents) {
    a.current_task_id.reset();
    a.status = TeamAgentStatus::Cancelled;
  }
  team.status = TeamStatus::Cancelled;
  const EventKindInfo& e = event_kind(EventKind::TeamCancelled);
  push_event(std::string(e.kind), std::nullopt, std::nullopt, std::string(e.fixed_message));
}

}  // namespace zelvador::team
