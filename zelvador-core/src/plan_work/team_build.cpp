// Whether a work plan's team holds together, and the team it assembles.
#include <fmt/args.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "plan_work/plan_work.hpp"
#include "plan_work/work_tables.hpp"

namespace zelvador::gameplan {

namespace {

using team::AgentRole;

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values) {
  fmt::dynamic_format_arg_store<fmt::format_context> args;
  for (std::string_view v : values) args.push_back(v);
  return fmt::vformat(pattern, args);
}

const WorkItem* find_item(const ProjectWorkPlan& work, std::string_view id) {
  const auto it = std::ranges::find(work.items, id, &WorkItem::id);
  return it == work.items.end() ? nullptr : &*it;
}

bool is_contracts(const WorkItem& w) { return w.title.find("contracts") != std::string::npos; }

constexpr std::string_view kNoWork = "the first playable has no work in it yet; edit the plan before starting";

}  // namespace

std::vector<TeamCheckIssue> check_team(const ProjectWorkPlan& work) {
  const auto& rules = tables::team_rules();
  std::vector<TeamCheckIssue> issues;
  for (const RoleNeed& need : work.roles) {
    const bool used = std::ranges::any_of(need.task_ids, [&](const std::string& id) {
      const WorkItem* w = find_item(work, id);
      return w && w->executor.is_agent(need.role);
    });
    if (!used)
      issues.push_back({std::string(rules[0].rule), fill(rules[0].detail, {team::label(need.role)})});
  }
  for (const WorkItem& w : work.items) {
    if (!w.executor.is_agent()) continue;
    if (std::ranges::find(work.roles, w.executor.role, &RoleNeed::role) == work.roles.end())
      issues.push_back({std::string(rules[1].rule), fill(rules[1].detail, {w.title, team::label(w.executor.role)})});
  }
  for (const WorkItem& w : work.items)
    for (const std::string& id : w.depends_on)
      if (!find_item(work, id)) issues.push_back({std::string(rules[2].rule), fill(rules[2].detail, {w.title})});
  return issues;
}

Result<TeamBuild> team_build(const GamePlan& plan, const ProjectWorkPlan& work, std::string_view provider_id,
                             std::string_view model) {
  if (work.items.empty()) return fail(CoreError::invalid(std::string(kNoWork)));
  if (const auto issues = check_team(work); !issues.empty()) {
    std::string details;
    for (const TeamCheckIssue& i : issues) details += (details.empty() ? "" : " ") + i.detail;
    return fail(CoreError::invalid("the plan would produce a team that does not hold together: " + details));
  }
  TeamBuild b;
  b.name = fmt::format("{} build", plan.intent.project_name);
  b.mode = work.roles.size() < 4 ? team::TeamMode::Team : team::TeamMode::Studio;
  for (const RoleNeed& need : work.roles)
    b.agents.push_back({std::string(team::label(need.role)), std::string(provider_id), std::string(model), need.role,
                        std::nullopt, std::nullopt});
  std::vector<std::string> contracts;
  for (const ContractPlan& c : plan.architecture.contracts) contracts.push_back(c.name);
  // A task may define one contract only, and the gate refuses a task that uses
  // a contract nobody defined before it: each contract gets its own agreeing
  // task, and a task uses the contracts of the tasks it waits on.
  std::map<std::string, std::vector<std::size_t>, std::less<>> tasks_of;  // work item id -> task indexes
  std::vector<std::set<std::string>> defined_before;                    // per task: contracts of what it waits on
  for (const WorkItem& w : work.items) {
    if (!w.executor.is_agent()) continue;
    std::vector<std::size_t> waits;
    for (const std::string& id : w.depends_on)
      if (auto it = tasks_of.find(id); it != tasks_of.end())
        waits.insert(waits.end(), it->second.begin(), it->second.end());
    std::set<std::string> known;
    for (std::size_t i : waits) {
      known.insert(defined_before[i].begin(), defined_before[i].end());
      if (const auto& d = b.tasks[i].input.defines_contract) known.insert(*d);
    }
    const bool agreeing = is_contracts(w) && !contracts.empty();
    const std::size_t copies = agreeing ? contracts.size() : 1;
    for (std::size_t n = 0; n < copies; ++n) {
      TeamBuild::Task t;
      t.input.title = agreeing && copies > 1 ? fmt::format("{}: {}", w.title, contracts[n]) : w.title;
      const std::string produces =
          agreeing && copies > 1 ? fmt::format("A module defining {}.", contracts[n]) : w.expected_output;
      t.input.description = fmt::format("{}\n\nStarts from: {}\nProduces: {}\nDone when: {}", w.purpose, w.input,
                                        produces, w.definition_of_done);
      t.input.role_required = w.executor.role;
      t.input.priority = is_contracts(w) ? 5 : 3;
      t.input.estimated_complexity = 2;
      if (agreeing) t.input.defines_contract = contracts[n];
      if (!is_contracts(w))
        for (const std::string& c : contracts)
          if (known.contains(c)) t.input.uses_contracts.push_back(c);
      t.depends_on = waits;
      tasks_of[w.id].push_back(b.tasks.size());
      defined_before.push_back(known);
      b.summary.tasks.push_back(t.input.title);
      b.tasks.push_back(std::move(t));
    }
  }
  // A role's tasks as the team holds them: the agreeing item as its one task
  // per contract, an item no agent takes by its title.
  for (const RoleNeed& need : work.roles) {
    BuildStartRole role{std::string(team::label(need.role)), need.reason, {}};
    for (const std::string& id : need.task_ids) {
      if (auto it = tasks_of.find(id); it != tasks_of.end()) {
        for (std::size_t i : it->second) role.tasks.push_back(b.tasks[i].input.title);
      } else if (const WorkItem* w = find_item(work, id)) {
        role.tasks.push_back(w->title);
      }
    }
    b.summary.roles.push_back(std::move(role));
  }
  b.summary.team_name = b.name;
  b.summary.milestone = plan.first_playable.summary;
  return b;
}

Result<void> assemble(team::TeamCoordinator& team, const TeamBuild& build) {
  for (const team::TeamAgentInput& a : build.agents)
    if (auto added = team.add_agent(a); !added) return fail(added.error());
  std::vector<std::string> ids;
  for (const TeamBuild::Task& t : build.tasks) {
    team::TaskInput input = t.input;
    for (std::size_t i : t.depends_on) input.dependencies.push_back(ids[i]);
    auto id = team.add_task(std::move(input));
    if (!id) return fail(id.error());
    ids.push_back(std::move(*id));
  }
  return {};
}

}  // namespace zelvador::gameplan
