// What a team agent is told: its role, the team's rules or planning text,
// the assignment context compiled from the team state, and the Studio
// selection cut to its scope. Included through team.hpp.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.hpp"
#include "changeset/changeset.hpp"
#include "team/recording.hpp"
#include "team/records.hpp"

namespace zelvador::team {

// The first part of an agent's instructions, by its role.
std::string_view role_sentence(AgentRole role);
// What a task run of the three UI roles must answer with; empty otherwise.
std::string_view role_output_contract(AgentRole role);
// The upper-case name of a message kind ("REQUEST_API").
std::string_view message_label(MessageKind kind);

extern const std::string_view kTeamRulesText;
extern const std::string_view kTeamPlanningText;
extern const std::string_view kDirectMessageNote;
extern const std::string_view kDefaultTeamMessage;

// "- {key} (v{version}): {value}" per entry, each ending in a line break.
std::string blackboard_text(std::span<const BlackboardEntry> entries);
// "  {label}: {items}" and a line break, or nothing for no items.
std::string labelled_list_line(std::string_view label, std::span<const std::string> items);

struct TaskContext {
  std::string text;
  std::vector<std::string> stale_warnings;
};
// The team context of a task's worker; none when the team has no such task.
std::optional<TaskContext> task_context(const TeamCoordinator& team, std::string_view task_id);

// The GUI tree, one line per node in pre-order, cut to `limit` lines.
std::string render_existing_gui(std::span<const bridge::GuiNode> roots, std::size_t limit);

// A run to prepare, as a command gathers it.
struct TeamRunSpec {
  TeamRunKind kind = TeamRunKind::Task;
  std::optional<std::string> task_id;
  std::optional<std::string> agent_id;
  std::optional<std::string> text;
  std::optional<std::vector<bridge::GuiNode>> gui;
  std::vector<changeset::ScriptSource> selected_scripts;
};

// A prepared run: who runs it and with what texts.
struct TeamRunPrompt {
  TeamRunKind kind = TeamRunKind::Task;
  TeamAgent agent;
  std::string instructions;       // role sentence and name
  std::string team_instructions;  // rules or planning text
  std::string team_context;
  std::string prompt;
  std::optional<std::string> task_id;
  std::string team_id;
  std::vector<std::string> task_scope;
  std::vector<std::string> scope_files;
  std::vector<changeset::ScriptSource> kept_scripts;
};

// Checks the run, picks its agent, heartbeats it and, for a plan, stores
// the request and sets the team planning. Every check comes before any
// change; a team that already has tasks takes no new plan.
Result<TeamRunPrompt> team_task_prompt(TeamCoordinator& team, const TeamRunSpec& spec, std::int64_t now);

}  // namespace zelvador::team
