// Team agent runs on the agent runner: the request a prepared team run
// becomes, and what its end changes in the team.
#include "agent/team_runs.hpp"

#include <algorithm>
#include <chrono>

#include "agent/runner.hpp"
#include "bridge/bridge.hpp"
#include "intelligence/intelligence.hpp"
#include "util.hpp"

namespace zelvador::agent {

namespace {

// Seconds since the epoch, as the team's records keep them.
std::int64_t epoch_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(util::now().time_since_epoch()).count();
}

Agent run_agent(const team::TeamAgent& a, std::string_view project_id, const std::string& instructions) {
  Agent out;
  out.id = a.id;
  out.project_id = std::string(project_id);
  out.name = a.name;
  out.provider_id = a.provider_id;
  out.model = a.model;
  out.instructions = instructions;
  out.permissions = a.permissions;
  out.created_at = a.created_at;
  out.updated_at = a.created_at;
  return out;
}

// The kept scripts as one Studio source block of the prompt.
StudioContextItem source_item(const std::vector<changeset::ScriptSource>& kept) {
  std::vector<bridge::ScriptSource> scripts;
  std::string label;
  for (const auto& s : kept) {
    scripts.push_back(bridge::ScriptSource{s.name, s.class_name, s.path, s.source, s.truncated, s.sha256, 0});
    label += (label.empty() ? "" : ", ") + s.name;
  }
  std::string text = bridge::studio::render_selected_sources(scripts);
  const std::uint64_t bytes = text.size();
  return {StudioContextKind::Source, std::move(label), std::move(text), bytes};
}

team::RunEnd run_end(AgentTaskStatus status) {
  switch (status) {
    case AgentTaskStatus::NeedsContext: return team::RunEnd::NeedsContext;
    case AgentTaskStatus::Failed: return team::RunEnd::Failed;
    case AgentTaskStatus::Cancelled: return team::RunEnd::Cancelled;
    default: return team::RunEnd::Other;
  }
}

// A scope entry the Lead wrote is a path inside the project or nothing: one
// that leaves it is dropped before any run pins or reads it.
void guard_plan_scopes(team::LeadPlan& plan) {
  for (team::PlannedTask& p : plan.tasks) {
    std::vector<std::string> kept;
    for (std::string& entry : p.task.workspace_scope) {
      auto normal = normalize_rel_path(entry);
      if (!normal && normal.error().kind() == ErrorKind::PathOutsideWorkspace) {
        plan.warnings.push_back("task " + p.id + ": scope entry \"" + entry + "\" leaves the project; dropped");
        continue;
      }
      kept.push_back(normal && entry.find('/') != std::string::npos ? std::move(*normal) : std::move(entry));
    }
    p.task.workspace_scope = std::move(kept);
  }
}

}  // namespace

Result<AgentTaskRequest> prepare_team_agent_run(team::Teams& teams, std::string_view project_id,
                                                const team::TeamRunSpec& spec) {
  auto prepared = teams.prepare_team_run(project_id, spec);
  if (!prepared) return fail(prepared.error());
  team::TeamRunPrompt& p = *prepared;
  AgentTaskRequest r;
  r.origin = TaskOrigin::Team;
  r.project_id = std::string(project_id);
  r.prompt = p.prompt;
  r.pinned_paths = p.scope_files;
  r.studio_connected = spec.studio_connected;
  if (!p.kept_scripts.empty()) {
    r.studio_items.push_back(source_item(p.kept_scripts));
    std::vector<std::string> paths;
    for (const auto& s : p.kept_scripts) paths.push_back(s.path);
    if (spec.related_scripts) r.related_scripts = spec.related_scripts(paths);
    r.studio_sources = std::move(p.kept_scripts);
  }
  team::TeamRunPart part;
  part.kind = p.kind;
  part.team_id = p.team_id;
  part.agent_id = p.agent.id;
  part.task_id = p.task_id;
  part.system_text = std::move(p.team_instructions);
  part.prompt_block = std::move(p.team_context);
  part.task_scope = std::move(p.task_scope);
  part.graph = spec.graph;
  part.no_translation = p.kind == team::TeamRunKind::Task;
  // A worker's GUI changes go where its task may write: the task's scope is
  // the approved UI scope (an unscoped task writes anywhere under StarterGui,
  // a scope of files and scripts only leaves no GUI path in it), checked
  // against the GUI Studio last reported. A plan proposes no changes.
  if (p.kind != team::TeamRunKind::Plan) {
    UiChangeContext gui{part.task_scope, part.task_id, std::nullopt};
    if (spec.gui) gui.snapshot = bridge::GuiSnapshot{.roots = *spec.gui};
    r.ui_change_context = std::move(gui);
  }
  r.team = TeamPayload{run_agent(p.agent, project_id, p.instructions), std::move(part)};
  return r;
}

namespace {

// Which team, agent and task a finished run was.
team::FinishedTeamRun run_of(const team::TeamRunPart& part) {
  team::FinishedTeamRun run;
  run.kind = part.kind;
  run.team_id = part.team_id;
  run.agent_id = part.agent_id;
  run.task_id = part.task_id;
  return run;
}

}  // namespace

void record_team_agent_run(team::Teams& teams, const AgentTaskRequest& request, const AgentTask& task,
                           const std::optional<changeset::ChangeSet>& changeset) {
  if (!request.team) return;
  const team::TeamRunPart& part = request.team->part;
  team::FinishedTeamRun run = run_of(part);
  run.end = run_end(task.status);
  run.error = task.error;
  run.plan = task.plan;
  if (task.usage) {
    run.reported_usage = true;
    run.input_tokens = task.usage->input_tokens;
    run.output_tokens = task.usage->output_tokens;
  }
  run.changeset = changeset;
  if (auto slot = part.reply_slot->lock(); slot && **slot) run.reply = ***slot;
  if (run.reply.plan) guard_plan_scopes(*run.reply.plan);
  run.now = epoch_now();
  teams.record_team_run(request.project_id, run, part.graph);
}

void record_refused_team_run(team::Teams& teams, const AgentTaskRequest& request, const CoreError& error) {
  if (!request.team) return;
  team::FinishedTeamRun run = run_of(request.team->part);
  run.end = team::RunEnd::Failed;
  run.error = error.message();
  run.now = epoch_now();
  teams.record_team_run(request.project_id, run, request.team->part.graph);
}

AgentTask integration_task(const team::IntegrationTask& integration) {
  AgentTask task;
  task.id = integration.id;
  task.project_id = integration.project_id;
  task.agent_id = integration.agent.id;
  task.prompt = integration.request;
  task.status = AgentTaskStatus::AwaitingApproval;
  task.plan = integration.summary;
  task.provider_id = integration.agent.provider_id;
  task.model = integration.agent.model;
  task.created_at = util::now_rfc3339();
  task.finished_at = task.created_at;
  task.team_id = integration.team_id;
  task.changeset_id = integration.changeset_id;
  intelligence::TaskIntelligence facts;
  facts.profile = intelligence::profile_task({.prompt = integration.request,
                                              .context_files = integration.file_changes,
                                              .studio_scripts = integration.studio_changes});
  facts.recommendation_reason = "team integration";
  facts.configured_model = intelligence::ModelRef::make(integration.agent.provider_id, integration.agent.model);
  facts.requested_model = facts.configured_model;
  task.intelligence = std::move(facts);
  return task;
}

void end_interrupted_runs(Runner& runner, team::Teams& teams) {
  std::vector<std::pair<std::string, std::string>> task_runs;
  for (const AgentTask& task : runner.end_interrupted_tasks())
    if (task.team_id && task.team_task_id) task_runs.emplace_back(task.project_id, *task.team_task_id);
  (void)teams.end_interrupted_runs(task_runs);
}

}  // namespace zelvador::agent
