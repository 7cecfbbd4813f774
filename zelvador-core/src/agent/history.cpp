// The turns of an agent's conversation, from the stored tasks of its project.
#include <algorithm>

#include "agent/conversation.hpp"
#include "agent/runner.hpp"
#include "text.hpp"

namespace zelvador::agent::conversation {

namespace {

using changeset::ChangeSetStatus;

std::string changeset_sentence(ChangeSetStatus status) {
  switch (status) {
    case ChangeSetStatus::Proposed: return "changes proposed, not applied yet";
    case ChangeSetStatus::Applied: return "changes applied to the project";
    case ChangeSetStatus::Rejected: return "changes rejected by the user, nothing was applied";
    case ChangeSetStatus::Reverted: return "changes applied, then undone by the user";
    case ChangeSetStatus::Failed: return "applying the changes failed";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new status lacks its sentence.
  return {};
}

// Speaks for a task whose change set is absent or could not be loaded; otherwise
// changeset_sentence words the outcome.
std::string task_sentence(const AgentTask& task) {
  switch (task.status) {
    case AgentTaskStatus::AwaitingApproval: return "changes proposed, not applied yet";
    case AgentTaskStatus::Applied: return "changes applied to the project";
    case AgentTaskStatus::Rejected: return "changes rejected by the user, nothing was applied";
    case AgentTaskStatus::NoChanges:
      return task.questions.empty() ? "no changes proposed" : "no changes proposed: the agent asked the user a question";
    case AgentTaskStatus::NeedsContext: return "the agent asked for more context, no changes yet";
    case AgentTaskStatus::ContextProvided: return "the user shared the extra context the agent asked for";
    case AgentTaskStatus::Failed: return "the request failed, nothing was proposed";
    case AgentTaskStatus::Cancelled: return "cancelled by the user";
    // The running states end up here, but task_outcome has already turned those away.
    default: return {};
  }
}

}  // namespace

std::optional<intelligence::conversation::ConversationTurn> task_outcome(const AgentTask& task,
                                                                         const changeset::ChangeSet* changeset) {
  if (trim_white_space(task.prompt).empty()) return std::nullopt;
  if (task.status == AgentTaskStatus::RetrievingContext || task.status == AgentTaskStatus::Generating)
    return std::nullopt;
  intelligence::conversation::ConversationTurn turn;
  turn.prompt = task.prompt;
  turn.plan = task.plan.value_or("");
  // The change set's own status takes precedence over the task's: a change set that is Reverted
  // reads as undone even if its task still says Applied. Project files are listed before Studio
  // paths.
  if (changeset) {
    for (const auto& c : changeset->changes) turn.files.push_back(c.path);
    for (const auto& c : changeset->studio_changes) turn.files.push_back(c.path);
    turn.outcome = changeset_sentence(changeset->status);
  } else {
    turn.outcome = task_sentence(task);
  }
  turn.questions = task.questions;
  return turn;
}

}  // namespace zelvador::agent::conversation

namespace zelvador::agent {

// Builds the history from at most 40 stored tasks. A list that cannot be read gives an empty
// history, so the request goes on without earlier turns.
std::vector<intelligence::conversation::ConversationTurn> Runner::conversation_turns(std::string_view project_id,
                                                                                     std::string_view agent_id) {
  std::vector<intelligence::conversation::ConversationTurn> turns;
  auto tasks = tasks_.list_tasks(project_id, 40);
  if (!tasks) return turns;
  for (const auto& task : *tasks) {
    // Counts turns kept, not tasks seen: if two of the first eight tasks are skipped, the other
    // six fill the history.
    if (turns.size() == 6) break;
    // Team tasks and those whose extra context was already provided add no turn, nor do tasks of
    // another agent.
    if (task.agent_id != agent_id || task.team_id || task.status == AgentTaskStatus::ContextProvided) continue;
    std::optional<changeset::ChangeSet> changeset;
    // A change set that fails to load is not an error; the turn then falls back on the task's
    // status and has no files.
    if (task.changeset_id)
      if (auto loaded = history_.get_changeset(*task.changeset_id)) changeset = std::move(*loaded);
    if (auto turn = conversation::task_outcome(task, changeset ? &*changeset : nullptr)) turns.push_back(std::move(*turn));
  }
  // The limit keeps the first six that qualify in list order; only then are they turned round, so
  // reversing earlier would keep different ones.
  std::reverse(turns.begin(), turns.end());
  return turns;
}

Result<std::vector<AgentTask>> Runner::list_tasks(std::string_view project_id) { return tasks_.list_tasks(project_id, 100); }

}  // namespace zelvador::agent
