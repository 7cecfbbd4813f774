// What a team agent is told: its role, the team's rules or planning text,
// the assignment context compiled from the team state, and the Studio
// selection cut to its scope. Included through team.hpp.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.hpp"
#include "changeset/changeset.hpp"
#include "guarded.hpp"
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
  bool studio_connected = false;
  std::optional<bridge::ProjectGraph> graph;  // only while Studio is connected
  // The Studio graph's text on the scripts at these paths.
  std::function<std::string(std::span<const std::string>)> related_scripts;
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

// Where the agent run leaves the team markup of its answer for the recording.
using TeamReplySlot = std::shared_ptr<Guarded<std::optional<TeamReply>>>;

// The team's part of an agent run request: what the run adds to its prompt,
// where its writes may go and what the recording needs afterwards.
struct TeamRunPart {
  TeamRunKind kind = TeamRunKind::Task;
  std::string team_id;
  std::string agent_id;
  std::optional<std::string> task_id;
  std::string system_text;   // after the compiled system text
  std::string prompt_block;  // before the memories of the compiled prompt
  std::vector<std::string> task_scope;
  std::optional<bridge::ProjectGraph> graph;
  bool no_translation = false;  // the Lead's assignments are English already
  TeamReplySlot reply_slot = std::make_shared<Guarded<std::optional<TeamReply>>>();
};

// Checks the run, picks its agent, heartbeats it and, for a plan, stores
// the request and sets the team planning. Every check comes before any
// change; a team that already has tasks takes no new plan.
Result<TeamRunPrompt> team_task_prompt(TeamCoordinator& team, const TeamRunSpec& spec, std::int64_t now);

}  // namespace zelvador::team
