// The turns of an agent's conversation: the sentence each earlier task ends
// with, and which stored tasks become turns.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "agent/agent.hpp"
#include "store/store.hpp"
#include "support/service_fixture.hpp"

namespace zelvador::agent::conversation {
namespace {

// Sets just what the outcome cases vary, plus a prompt that is not blank, because a task with a
// blank prompt gives no turn.
AgentTask task_in(AgentTaskStatus status, std::vector<std::string> questions = {}) {
  AgentTask t;
  t.prompt = "Add a shop";
  t.status = status;
  t.questions = std::move(questions);
  return t;
}

TEST(TaskOutcome, SaysHowEachTaskEnded) {
  struct Case {
    AgentTask task;
    std::optional<changeset::ChangeSetStatus> changeset;
    std::optional<std::string> outcome;  // none: no turn
  };
  // When a change set is given, its status wins over the task's: an AwaitingApproval task with a
  // Reverted set reads as undone, and an Applied task with a Failed set reads as failed. Without
  // one, the task's status decides, and for NoChanges also whether it asked questions. Tasks still
  // running give no turn.
  const Case cases[] = {
      {task_in(AgentTaskStatus::AwaitingApproval), {}, "changes proposed, not applied yet"},
      {task_in(AgentTaskStatus::AwaitingApproval), changeset::ChangeSetStatus::Reverted,
       "changes applied, then undone by the user"},
      {task_in(AgentTaskStatus::Applied), changeset::ChangeSetStatus::Failed, "applying the changes failed"},
      {task_in(AgentTaskStatus::NoChanges), {}, "no changes proposed"},
      {task_in(AgentTaskStatus::NoChanges, {"Which shop?"}), {},
       "no changes proposed: the agent asked the user a question"},
      {task_in(AgentTaskStatus::NeedsContext), {}, "the agent asked for more context, no changes yet"},
      {task_in(AgentTaskStatus::Cancelled), {}, "cancelled by the user"},
      {task_in(AgentTaskStatus::Failed), {}, "the request failed, nothing was proposed"},
      {task_in(AgentTaskStatus::Generating), {}, std::nullopt},
      {task_in(AgentTaskStatus::RetrievingContext), {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Lives outside the if block because task_outcome receives a pointer to it; a null pointer
    // stands for a task without a change set.
    std::optional<changeset::ChangeSet> cs;
    if (c.changeset) {
      cs.emplace();
      cs->status = *c.changeset;
      cs->changes.push_back({.path = "src/a.luau"});
      // One disk change and one Studio change, so the check on files below proves that both kinds
      // are listed, disk paths first.
      cs->studio_changes.push_back({.path = "game.Workspace.Script"});
    }
    const auto turn = task_outcome(c.task, cs ? &*cs : nullptr);
    // Must stop the test on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(turn.has_value(), c.outcome.has_value()) << static_cast<int>(c.task.status);
    if (!turn) continue;
    EXPECT_EQ(turn->outcome, *c.outcome);
    if (cs) {
      EXPECT_EQ(turn->files, (std::vector<std::string>{"src/a.luau", "game.Workspace.Script"}));
    }
  }
  AgentTask blank = task_in(AgentTaskStatus::NoChanges);
  // NoChanges would otherwise produce a turn, so the missing one is due to the blank prompt alone.
  blank.prompt = "  ";
  EXPECT_FALSE(task_outcome(blank, nullptr));
}

using ConversationTurns = test::ServiceTest;

TEST_F(ConversationTurns, TakeTheAgentsSixNewestTurnsOldestFirst) {
  const auto project = create("Demo", projects.path() / "game");
  // Returns nothing because ASSERT_TRUE can only be used in a function returning void.
  auto store_task = [&](int n, std::string agent, AgentTaskStatus status, bool team = false) {
    AgentTask t = task_in(status);
    t.id = fmt::format("t{:02}", n);
    t.project_id = project.id;
    t.agent_id = std::move(agent);
    t.prompt = fmt::format("prompt {}", n);
    // Two-digit padding keeps text order equal to number order, so second 10 sorts after 09 and a
    // higher n is always newer.
    t.created_at = fmt::format("2026-01-01T00:00:{:02}.000Z", n);
    if (team) t.team_id = "team";
    ASSERT_TRUE(AgentStore(service->store()).upsert_task(t));
  };
  // Ten tasks qualify. The four after them are newer and must each be left out: another agent's, a
  // team's, one with status ContextProvided and one still generating.
  for (int n = 0; n < 10; ++n) store_task(n, "a", AgentTaskStatus::NoChanges);
  store_task(10, "other", AgentTaskStatus::NoChanges);
  store_task(11, "a", AgentTaskStatus::NoChanges, true);
  store_task(12, "a", AgentTaskStatus::ContextProvided);
  store_task(13, "a", AgentTaskStatus::Generating);

  const auto turns = service->runner().conversation_turns(project.id, "a");
  std::vector<std::string> prompts;
  for (const auto& t : turns) prompts.push_back(t.prompt);
  // Filtering has to come before the limit of six. Cutting first would keep tasks 8 to 13 and
  // leave only prompts 8 and 9; filtering first leaves 0 to 9, whose newest six are 4 to 9, then
  // put oldest first.
  EXPECT_EQ(prompts, (std::vector<std::string>{"prompt 4", "prompt 5", "prompt 6", "prompt 7", "prompt 8", "prompt 9"}));
  EXPECT_TRUE(service->runner().conversation_turns(project.id, "nobody").empty());
}

}  // namespace
}  // namespace zelvador::agent::conversation
