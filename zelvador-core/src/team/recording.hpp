// What a finished team agent run changes in its team: usage, the agents'
// messages, then the plan, the task's result or the conversation. Included
// through team.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "team/lead.hpp"
#include "team/quality.hpp"
#include "team/records.hpp"

namespace zelvador::team {

enum class TeamRunKind : std::uint8_t { Plan, Task, Message };

// How the run's stored task ended, as far as the team tells them apart.
enum class RunEnd : std::uint8_t { NeedsContext, Failed, Cancelled, Other };

struct FinishedTeamRun {
  TeamRunKind kind = TeamRunKind::Task;
  std::string team_id;  // the team the run was prepared for
  std::string agent_id;
  std::optional<std::string> task_id;
  RunEnd end = RunEnd::Other;
  std::optional<std::string> error;
  std::optional<std::string> plan;  // the stored task's plan text
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  bool reported_usage = false;
  std::optional<changeset::ChangeSet> changeset;
  TeamReply reply;
  std::int64_t now = 0;
};

// The first line of the plan text with something in it, trimmed; "done"
// when there is none.
std::string first_plan_line(std::optional<std::string_view> plan);

// Applies a finished run to the coordinator. A run prepared for another
// team (replaced or deleted since) records nothing; a task result touches
// its task only while it still runs with the run's agent.
void record_team_run(TeamCoordinator& c, const FinishedTeamRun& run, const GateContext& context,
                     std::span<const intelligence::ModelCapability> models);

// The active contracts of a completed team as project memory suggestions;
// none while the team is not completed.
std::vector<memory::MemorySuggestion> team_memory_suggestions(const TeamCoordinator& c);

}  // namespace zelvador::team
