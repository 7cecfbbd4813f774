// What the coordinator and its records answer of themselves: display names,
// the one table of which role takes which task, the event kinds, the state
// file's text, the team view and the prompt texts of handoffs and contracts.
// Included through team.hpp.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.hpp"
#include "team/records.hpp"

namespace zelvador::team {

// "Solo", "Team", "Studio".
std::string_view label(TeamMode mode);
// 1, 3, 6.
std::uint64_t max_agents(TeamMode mode);
// The role's display name ("3D Designer" for asset3d_designer).
std::string_view label(AgentRole role);
// Every role in declaration order, as `team_roles` lists them.
std::span<const AgentRole> all_roles();

// Whether an agent of `agent` may take a task that needs `task`: the same
// role, or one it may take over. The scheduler, the user's retry and the
// board's `remaining` all ask this one table.
bool can_take(AgentRole agent, AgentRole task);
// The team's Lead: the agent of `leadAgentId`, else the first agent of role
// lead; null without one.
const TeamAgent* team_lead(const TeamCoordinator& team);
// The review roles, which a Lead or a General agent may not take over and
// whose open tasks hold back the integration.
bool is_review_role(AgentRole role);
// Whether a task of this role is the review a Lead's plan must hold:
// without one, applying the plan adds an Integration Review, and reading
// the plan warns that it will.
bool reviews_a_plan(AgentRole role);

// The kinds of timeline events, each with its fixed message where it has one.
enum class EventKind : std::uint8_t {
  TeamCreated, AgentAdded, AgentRemoved, AgentPaused, AgentResumed, PlanApplied, TaskCreated, ContractFirst,
  PlanRejected, AgentAssigned, LeaseConflict, LeaseReclaimed, OwnershipTransferred, AgentMessage,
  RequestResolvedLocally, UserMessage, BudgetExhausted, QualityGate, ContractRejected, HandoffReady,
  ContractProposed, ContractChanged, ContractActivated, TaskFailed, TaskStopped, TaskRetried, ModelEscalated,
  TaskCancelled, DeadlockResolved, Deadlock, AllTasksDone, IntegrationPrepared, MergePrepared, Integrated,
  TeamCancelled, TaskBlocked, RunInterrupted, Resource,
};
struct EventKindInfo {
  std::string_view kind;
  std::string_view fixed_message;  // empty when the message carries values
};
const EventKindInfo& event_kind(EventKind kind);

// The timeline keeps its newest 400 events, the message list its newest 500.
inline constexpr std::size_t kTimelineLimit = 400;
inline constexpr std::size_t kMessageLimit = 500;

// The plan warnings keep their newest 20.
inline constexpr std::size_t kPlanWarningLimit = 20;
void add_plan_warning(TeamCoordinator& team, std::string warning);

// The state file's text: pretty, two spaces per level, no final line break.
std::string serialize(const TeamCoordinator& team);
// The coordinator from the file's text, or the reader's error. Only JSON
// whitespace may stand around the value (a byte-order mark is refused).
std::expected<TeamCoordinator, JsonError> parse_state(std::string_view text);

// `<data>/teams/<projectId>.json` (the protected features' file beside it is
// memory::protected_features_path). A project id names a file only as one
// plain file-name component (util::is_plain_file_name); any other names none.
std::optional<std::filesystem::path> team_state_path(const std::filesystem::path& data_dir,
                                                     std::string_view project_id);

// One scheduling decision over the ready tasks, changing nothing: ranked
// tasks to free, qualifying agents within the free slots. `reviewers` are
// the providers of the handoffs' authors when reviewer diversity is on.
ScheduleResult schedule(const TaskGraph& graph, const std::vector<TeamAgent>& agents, std::uint64_t slot_limit,
                        std::span<const std::string> reviewers,
                        std::span<const intelligence::ModelCapability> models);

// The team view: a copy of the coordinator and one board row per agent.
TeamStateView snapshot(const TeamCoordinator& team, std::int64_t now_epoch);

// Every "<" written "&lt;", for values shown inside prompt markup.
std::string escape_markup(std::string_view text);
// A handoff and a contract as the prompts show them, each line ending in a
// line break.
std::string handoff_text(const HandoffPacket& packet);
std::string contract_text(const SystemContract& contract);

}  // namespace zelvador::team
