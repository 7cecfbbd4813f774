// Recording a finished team agent run on its team.
#include <algorithm>

#include "team/coordinator.hpp"
#include "team/recording.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::team {

// Applies the outcome of one agent run to the coordinator and turns a completed team's contracts
// into memory suggestions. Usage and messages are recorded first, whatever the run's kind or end;
// then the kind picks one path. A plan becomes the task graph or sends the team back to setup, a
// task is failed, cancelled or handed to complete_task with the gate's context, and a conversation
// may propose contracts and attach a change set. The plan-line helper supplies a task's summary
// when the handoff gives none.
std::string first_plan_line(std::optional<std::string_view> plan) {
  const std::string_view text = plan.value_or("");
  // start may equal the size, so an empty text still gets one pass over an empty line; lf + 1 then
  // passes the size and ends the loop. For "\n  Build\n" the first line is blank and the second
  // returns "Build".
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) lf = text.size();
    if (auto line = trim_white_space(text.substr(start, lf - start)); !line.empty()) return std::string(line);
    start = lf + 1;
  }
  return "done";
}

void record_team_run(TeamCoordinator& c, const FinishedTeamRun& run, const GateContext& context,
                     std::span<const intelligence::ModelCapability> models) {
  if (run.team_id != c.team.id) return;
  if (run.reported_usage) c.record_usage(run.agent_id, run.input_tokens.value_or(0), run.output_tokens.value_or(0), models);
  // Messages go out before the run is judged, so those of a failed run or of a task since
  // reassigned are posted too.
  for (const TeamMessageDraft& m : run.reply.messages)
    c.post_message(run.agent_id, m.to, m.kind, run.task_id, m.text, m.priority);

  // Stays null when the agent has left the team, hence the checks below. It points into c.agents,
  // so nothing may add or remove agents before its last use.
  TeamAgent* agent = nullptr;
  for (TeamAgent& a : c.agents)
    if (a.id == run.agent_id) {
      agent = &a;
      break;
    }
  switch (run.kind) {
    case TeamRunKind::Plan: {
      if (agent) agent->status = TeamAgentStatus::Idle;
      if (run.end == RunEnd::Cancelled) {
        c.team.status = TeamStatus::Setup;
        return;
      }
      // A plan in the reply is applied whatever the end, cancellation aside. A refusal by
      // apply_plan puts the team back in setup, with the error as a warning.
      if (run.reply.plan) {
        if (auto applied = c.apply_plan(c.team.request, *run.reply.plan); !applied) {
          c.team.status = TeamStatus::Setup;
          add_plan_warning(c, applied.error().message());
        }
        return;
      }
      c.team.status = TeamStatus::Setup;
      // The run's own error comes first, then the parser's first warning, then a fixed text, so
      // the reason is never missing.
      const std::string reason = run.error ? *run.error
                                 : !run.reply.warnings.empty() ? run.reply.warnings.front()
                                                               : "the Lead answered without a valid <team_plan>";
      add_plan_warning(c, reason);
      c.push_event("plan_rejected", run.agent_id, std::nullopt, reason);
      return;
    }
    case TeamRunKind::Task: {
      if (!run.task_id) return;
      auto task = std::find_if(c.graph.tasks.begin(), c.graph.tasks.end(),
                               [&](const TeamTask& t) { return t.id == *run.task_id; });
      // A task retried, cancelled or reassigned meanwhile is no longer this run's.
      if (task == c.graph.tasks.end() || task->status != TeamTaskStatus::Running ||
          task->assigned_agent_id != run.agent_id)
        return;
      // Only Other reaches the gate. A request for context counts as a failure, not as a wait.
      switch (run.end) {
        case RunEnd::NeedsContext:
          c.fail_task(*run.task_id, "the agent asked for more context; team tasks get their context from the coordinator");
          return;
        case RunEnd::Failed: c.fail_task(*run.task_id, run.error.value_or("provider error")); return;
        case RunEnd::Cancelled: (void)c.cancel_task(*run.task_id); return;
        case RunEnd::Other: break;
      }
      TaskOutcome outcome;
      outcome.task_id = *run.task_id;
      outcome.agent_id = run.agent_id;
      if (run.changeset) outcome.changesets.push_back(*run.changeset);
      const auto& h = run.reply.handoff;
      // A handoff with a blank summary counts as having none.
      outcome.summary = h && !trim_white_space(h->summary).empty() ? std::string(trim_white_space(h->summary))
                                                                   : first_plan_line(run.plan);
      outcome.contract_proposals = run.reply.contract_proposals;
      outcome.handoff = h;
      outcome.now = run.now;
      // A reply without a review counts as not passed.
      outcome.review_passed = run.reply.review && run.reply.review->passed;
      (void)c.complete_task(outcome, context);
      return;
    }
    case TeamRunKind::Message: {
      for (const ContractProposal& p : run.reply.contract_proposals) (void)c.propose_contract(run.agent_id, run.task_id, p);
      if (run.changeset && run.task_id)
        for (TeamTask& t : c.graph.tasks)
          if (t.id == *run.task_id) {
            t.changeset_ids.push_back(run.changeset->id);
            break;
          }
      // A conversation does not end the agent's task, so the status follows from whether it still
      // holds one.
      if (agent) agent->status = agent->current_task_id ? TeamAgentStatus::Working : TeamAgentStatus::Idle;
      c.push_event(std::string(event_kind(EventKind::UserMessage).kind), run.agent_id, run.task_id,
                   "The user talked to the agent");
      return;
    }
  }
}

std::vector<memory::MemorySuggestion> team_memory_suggestions(const TeamCoordinator& c) {
  std::vector<memory::MemorySuggestion> out;
  if (c.team.status != TeamStatus::Completed) return out;
  for (const SystemContract& k : c.contracts) {
    if (k.status != ContractStatus::Active) continue;
    memory::MemorySuggestion s;
    s.id = util::new_uuid();
    s.kind = SuggestionKind::SuccessfulPattern;
    s.scope = memory::MemoryScope::Project;
    s.project_id = c.team.project_id;
    s.category = memory::MemoryCategory::ArchitecturePattern;
    s.title = k.name + " contract v" + std::to_string(k.version);
    std::string text = contract_text(k);
    // Flattened to one line before the cut.
    std::replace(text.begin(), text.end(), '\n', ' ');
    s.summary = memory::clip_text(text, 600);
    s.tags = {"contract", "team"};
    if (!c.integrated_changeset_ids.empty()) s.source_reference = c.integrated_changeset_ids.front();
    s.reason = "SAVE TEAM DECISION TO PROJECT MEMORY? This contract was validated by the team's integration.";
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace zelvador::team
