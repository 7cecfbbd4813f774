// The records of a project's AI team: header and agents, the task graph,
// scheduling results, the blackboard and team memory, leases, handoffs and
// contracts, messages, the timeline and usage, gate reports and the
// integration plan, all reached from one `TeamCoordinator`, the whole
// content of the team state file. Plain values with their JSON tables.
// Included through team.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "changeset/changeset.hpp"
#include "codec/codec.hpp"
#include "intelligence/intelligence.hpp"
#include "permissions/permissions.hpp"
#include "settings/settings.hpp"
#include "testlab/testlab.hpp"

namespace zelvador::team {

using zelvador::PerformanceMode;

// ---------------------------------------------------------------------------
// Header and agents.

enum class TeamMode : std::uint8_t { Solo, Team, Studio };
constexpr auto codec_enum(codec::Of<TeamMode>) { return codec::enum_texts("solo", "team", "studio"); }

enum class TeamStatus : std::uint8_t {
  Setup, Planning, Running, Paused, Integrating, AwaitingApproval, Completed, Failed, Cancelled
};
constexpr auto codec_enum(codec::Of<TeamStatus>) {
  return codec::enum_texts("setup", "planning", "running", "paused", "integrating", "awaiting_approval",
                           "completed", "failed", "cancelled");
}

enum class TeamAgentStatus : std::uint8_t { Idle, Planning, Working, Waiting, Blocked, Reviewing, Failed, Done, Cancelled };
constexpr auto codec_enum(codec::Of<TeamAgentStatus>) {
  return codec::enum_texts("idle", "planning", "working", "waiting", "blocked", "reviewing", "failed", "done",
                           "cancelled");
}

enum class AgentRole : std::uint8_t {
  Lead, Architecture, Gameplay, Ui, Integration, Qa, Research, General, UiDesigner, UiImplementer, VisualCritic,
  Asset3dDesigner, BlenderImplementer, AssetVisualCritic, MaterialDesigner, RiggingAgent, AnimationAgent, AssetQa,
};
constexpr auto codec_enum(codec::Of<AgentRole>) {
  return codec::enum_texts("lead", "architecture", "gameplay", "ui", "integration", "qa", "research", "general",
                           "ui_designer", "ui_implementer", "visual_critic", "asset3d_designer",
                           "blender_implementer", "asset_visual_critic", "material_designer", "rigging_agent",
                           "animation_agent", "asset_qa");
}

// What an agent may read; every key may be left out.
struct ContextScope {
  std::vector<std::string> read{"**"};
  bool include_handoffs = true;
  bool include_contracts = true;
  bool include_blackboard = true;
  bool include_project_memory = true;
  // Everything readable, every include flag on: what every agent is given.
  static ContextScope defaults() { return {}; }
  bool operator==(const ContextScope&) const = default;
};
constexpr auto codec_record(codec::Of<ContextScope>) {
  using namespace codec;
  using R = ContextScope;
  return record<R>("ContextScope", defaulted<&R::read>("read"), defaulted<&R::include_handoffs>("includeHandoffs"),
                   defaulted<&R::include_contracts>("includeContracts"),
                   defaulted<&R::include_blackboard>("includeBlackboard"),
                   defaulted<&R::include_project_memory>("includeProjectMemory"))
      .defaults_whole();
}

struct AgentTeam {
  std::string id;
  std::string project_id;
  std::string name;
  TeamMode mode = TeamMode::Team;
  std::optional<std::string> lead_agent_id;
  std::uint64_t max_agents = 0;
  std::optional<std::uint64_t> max_concurrent_agents;
  std::string created_at;
  TeamStatus status = TeamStatus::Setup;
  std::string request;
  // A new header: fresh id, the name trimmed, `maxAgents` from the mode,
  // created now, status setup.
  static AgentTeam create(std::string_view project_id, std::string_view name, TeamMode mode);
  bool operator==(const AgentTeam&) const = default;
};
constexpr auto codec_record(codec::Of<AgentTeam>) {
  using namespace codec;
  using R = AgentTeam;
  return record<R>("AgentTeam", required<&R::id>("id"), required<&R::project_id>("projectId"),
                   required<&R::name>("name"), required<&R::mode>("mode"),
                   optional<&R::lead_agent_id>("leadAgentId"), required<&R::max_agents>("maxAgents"),
                   optional<&R::max_concurrent_agents>("maxConcurrentAgents"), required<&R::created_at>("createdAt"),
                   required<&R::status>("status"), defaulted<&R::request>("request"));
}

struct TeamAgent {
  std::string id;
  std::string name;
  std::string provider_id;
  std::string model;
  AgentRole role = AgentRole::General;
  TeamAgentStatus status = TeamAgentStatus::Idle;
  std::optional<std::string> current_task_id;
  std::string workspace_id;
  ContextScope context_scope;
  permissions::AgentPermissions permissions;
  std::uint64_t token_budget = 0;
  std::optional<std::uint64_t> cost_budget;
  std::string created_at;
  std::uint64_t tokens_used = 0;
  std::optional<std::string> last_heartbeat_at;
  bool paused = false;
  std::optional<std::string> failure;
  bool operator==(const TeamAgent&) const = default;
};
constexpr auto codec_record(codec::Of<TeamAgent>) {
  using namespace codec;
  using R = TeamAgent;
  return record<R>("TeamAgent", required<&R::id>("id"), required<&R::name>("name"),
                   required<&R::provider_id>("providerId"), required<&R::model>("model"),
                   required<&R::role>("role"), required<&R::status>("status"),
                   optional<&R::current_task_id>("currentTaskId"), required<&R::workspace_id>("workspaceId"),
                   defaulted<&R::context_scope>("contextScope"), required<&R::permissions>("permissions"),
                   required<&R::token_budget>("tokenBudget"), optional<&R::cost_budget>("costBudget"),
                   required<&R::created_at>("createdAt"), defaulted<&R::tokens_used>("tokensUsed"),
                   defaulted<&R::last_heartbeat_at>("lastHeartbeatAt"), defaulted<&R::paused>("paused"),
                   defaulted<&R::failure>("failure"));
}

// ---------------------------------------------------------------------------
// Tasks.

enum class TeamTaskStatus : std::uint8_t {
  Planned, Ready, Running, WaitingDependency, Blocked, Review, Testing, Done, Failed, Cancelled
};
constexpr auto codec_enum(codec::Of<TeamTaskStatus>) {
  return codec::enum_texts("planned", "ready", "running", "waiting_dependency", "blocked", "review", "testing",
                           "done", "failed", "cancelled");
}

struct TeamTask {
  std::string id;
  std::string team_id;
  std::optional<std::string> parent_task_id;
  std::string title;
  std::string description;
  AgentRole role_required = AgentRole::General;
  TeamTaskStatus status = TeamTaskStatus::Planned;
  std::uint8_t priority = 0;
  std::vector<std::string> dependencies;
  std::vector<std::string> dependents;
  std::optional<std::string> assigned_agent_id;
  std::optional<std::string> last_agent_id;
  std::vector<std::string> workspace_scope;
  std::uint8_t estimated_complexity = 0;
  std::uint64_t token_budget = 0;
  std::string created_at;
  std::optional<std::string> started_at;
  std::optional<std::string> completed_at;
  std::uint8_t retries = 0;
  std::vector<std::string> changeset_ids;
  std::optional<std::string> result_summary;
  std::optional<std::string> failure;
  std::optional<std::string> defines_contract;
  std::vector<std::string> uses_contracts;
  std::map<std::string, std::uint32_t> seen_versions;
  // Whether `assigned_agent_id` is the user's choice (a reassignment): the
  // task is then kept for that agent through its automatic retries.
  bool assigned_by_user = false;
  bool operator==(const TeamTask&) const = default;
};
constexpr auto codec_record(codec::Of<TeamTask>) {
  using namespace codec;
  using R = TeamTask;
  return record<R>(
      "TeamTask", required<&R::id>("id"), required<&R::team_id>("teamId"),
      optional<&R::parent_task_id>("parentTaskId"), required<&R::title>("title"),
      required<&R::description>("description"), required<&R::role_required>("roleRequired"),
      required<&R::status>("status"), required<&R::priority>("priority"), required<&R::dependencies>("dependencies"),
      required<&R::dependents>("dependents"), optional<&R::assigned_agent_id>("assignedAgentId"),
      optional<&R::last_agent_id>("lastAgentId"), required<&R::workspace_scope>("workspaceScope"),
      required<&R::estimated_complexity>("estimatedComplexity"), required<&R::token_budget>("tokenBudget"),
      required<&R::created_at>("createdAt"), defaulted<&R::started_at>("startedAt"),
      defaulted<&R::completed_at>("completedAt"), defaulted<&R::retries>("retries"),
      defaulted<&R::changeset_ids>("changesetIds"), defaulted<&R::result_summary>("resultSummary"),
      defaulted<&R::failure>("failure"), defaulted<&R::defines_contract>("definesContract"),
      defaulted<&R::uses_contracts>("usesContracts"), defaulted<&R::seen_versions>("seenVersions"),
      defaulted<&R::assigned_by_user>("assignedByUser"));
}

struct TaskInput;

struct TaskGraph {
  std::vector<TeamTask> tasks;
  // Appends a new task of team `team_id` and answers its id; refused (the
  // graph unchanged) past 24 tasks, without a title or with an unknown
  // dependency.
  Result<std::string> add_task(std::string_view team_id, const TaskInput& input);
  // Re-derives every planned, ready or waiting task from its dependencies.
  void refresh_ready();
  // The first cycle of the wait-for graph (unfinished tasks over their
  // unfinished dependencies, plus every wait pair), searched from the tasks
  // in ascending id order; the ids in search order, or none.
  std::optional<std::vector<std::string>> find_wait_cycle(std::span<const std::pair<std::string, std::string>> waits) const;
  // The number of distinct tasks reachable from the task through `dependents`.
  std::size_t downstream_count(std::string_view task_id) const;
  // The same over an index of the tasks by id, for callers that count many.
  std::size_t downstream_count(std::string_view task_id,
                               const std::map<std::string_view, const TeamTask*>& by_id) const;
  bool operator==(const TaskGraph&) const = default;
};
constexpr auto codec_record(codec::Of<TaskGraph>) {
  using namespace codec;
  return record<TaskGraph>("TaskGraph", required<&TaskGraph::tasks>("tasks"));
}

// ---------------------------------------------------------------------------
// Scheduling.

struct Assignment {
  std::string task_id;
  std::string agent_id;
  std::uint64_t priority = 0;
  std::string reason;
  bool operator==(const Assignment&) const = default;
};
constexpr auto codec_record(codec::Of<Assignment>) {
  using namespace codec;
  using R = Assignment;
  return record<R>("Assignment", required<&R::task_id>("taskId"), required<&R::agent_id>("agentId"),
                   required<&R::priority>("priority"), required<&R::reason>("reason"));
}

// A pair of task ids, or of a task id and a reason: a JSON array of two strings.
using TextPair = std::pair<std::string, std::string>;

struct ScheduleResult {
  std::vector<Assignment> assignments;
  std::vector<TextPair> deferred;
  std::uint64_t slots_available = 0;
  bool operator==(const ScheduleResult&) const = default;
};
constexpr auto codec_record(codec::Of<ScheduleResult>) {
  using namespace codec;
  using R = ScheduleResult;
  return record<R>("ScheduleResult", required<&R::assignments>("assignments"), required<&R::deferred>("deferred"),
                   required<&R::slots_available>("slotsAvailable"));
}

struct StoppedTask {
  std::string task_id;
  std::optional<std::string> agent_id;
  std::string reason;
  std::vector<std::string> options;
  bool operator==(const StoppedTask&) const = default;
};
constexpr auto codec_record(codec::Of<StoppedTask>) {
  using namespace codec;
  using R = StoppedTask;
  return record<R>("StoppedTask", required<&R::task_id>("taskId"), optional<&R::agent_id>("agentId"),
                   required<&R::reason>("reason"), required<&R::options>("options"));
}

// ---------------------------------------------------------------------------
// Blackboard and team memory.

enum class BlackboardCategory : std::uint8_t {
  CurrentDecision, SystemContract, Blocker, Notice, Ownership, Version, Handoff, ImportantContext
};
constexpr auto codec_enum(codec::Of<BlackboardCategory>) {
  return codec::enum_texts("current_decision", "system_contract", "blocker", "notice", "ownership", "version",
                           "handoff", "important_context");
}

struct BlackboardEntry {
  std::string key;
  BlackboardCategory category = BlackboardCategory::Notice;
  std::string value;
  std::uint32_t version = 0;
  std::string updated_by;
  std::string updated_at;
  bool operator==(const BlackboardEntry&) const = default;
};
constexpr auto codec_record(codec::Of<BlackboardEntry>) {
  using namespace codec;
  using R = BlackboardEntry;
  return record<R>("BlackboardEntry", required<&R::key>("key"), required<&R::category>("category"),
                   required<&R::value>("value"), required<&R::version>("version"),
                   required<&R::updated_by>("updatedBy"), required<&R::updated_at>("updatedAt"));
}

struct Blackboard {
  std::vector<BlackboardEntry> entries;
  // Upserts the entry under the key (ASCII case ignored); answers the
  // entry's version when it now holds the value, none when nothing was
  // written. Empty, secret-looking and 61st values are dropped.
  std::optional<std::uint32_t> write(std::string_view key, BlackboardCategory category, std::string_view value,
                                     std::string_view writer);
  bool operator==(const Blackboard&) const = default;
};
constexpr auto codec_record(codec::Of<Blackboard>) {
  using namespace codec;
  return record<Blackboard>("Blackboard", required<&Blackboard::entries>("entries"));
}

struct TeamMemoryItem {
  std::string key;
  std::string value;
  std::string updated_at;
  bool operator==(const TeamMemoryItem&) const = default;
};
constexpr auto codec_record(codec::Of<TeamMemoryItem>) {
  using namespace codec;
  using R = TeamMemoryItem;
  return record<R>("TeamMemoryItem", required<&R::key>("key"), required<&R::value>("value"),
                   required<&R::updated_at>("updatedAt"));
}

struct TeamMemory {
  std::vector<TeamMemoryItem> items;
  // Upserts the note under the key (ASCII case ignored), its value cut to
  // 300 characters; empty and secret-looking values are dropped, and a 41st
  // key pushes out the earliest created item.
  void remember(std::string_view key, std::string_view value);
  bool operator==(const TeamMemory&) const = default;
};
constexpr auto codec_record(codec::Of<TeamMemory>) {
  using namespace codec;
  return record<TeamMemory>("TeamMemory", required<&TeamMemory::items>("items"));
}

// ---------------------------------------------------------------------------
// Leases; their three times are whole Unix seconds.

enum class ResourceKind : std::uint8_t { File, StudioScript, System, Asset, Symbol, Blueprint, Prefab };
constexpr auto codec_enum(codec::Of<ResourceKind>) {
  return codec::enum_texts("file", "studio_script", "system", "asset", "symbol", "blueprint", "prefab");
}

struct ResourceId {
  ResourceKind kind = ResourceKind::System;
  std::string id;
  // A scope entry, a transferred resource or a changed path, classified: a
  // text with "/" or ending in .luau, .lua or .json is a file, another
  // dotted text a Studio script, anything else a system.
  static ResourceId from_scope(std::string_view text);
  bool operator==(const ResourceId&) const = default;
};
constexpr auto codec_record(codec::Of<ResourceId>) {
  using namespace codec;
  return record<ResourceId>("ResourceId", required<&ResourceId::kind>("kind"), required<&ResourceId::id>("id"));
}

struct Lease {
  ResourceId resource;
  std::string agent_id;
  std::string task_id;
  std::int64_t acquired_at = 0;
  std::int64_t expires_at = 0;
  std::int64_t heartbeat_at = 0;
  bool operator==(const Lease&) const = default;
};
constexpr auto codec_record(codec::Of<Lease>) {
  using namespace codec;
  using R = Lease;
  return record<R>("Lease", required<&R::resource>("resource"), required<&R::agent_id>("agentId"),
                   required<&R::task_id>("taskId"), required<&R::acquired_at>("acquiredAt"),
                   required<&R::expires_at>("expiresAt"), required<&R::heartbeat_at>("heartbeatAt"));
}

// A resource that another agent holds with a live lease.
struct LeaseConflict {
  ResourceId resource;
  std::string holder_agent_id;
  std::string holder_task_id;
  std::vector<std::string> options{"WAIT", "REQUEST_CHANGE", "REQUEST_OWNERSHIP_TRANSFER"};
};

struct LeaseTable {
  std::vector<Lease> leases;
  // Drops expired leases, then leases every resource to the agent and task,
  // or leases none and answers the first resource another agent holds.
  std::optional<LeaseConflict> acquire(std::span<const ResourceId> resources, const std::string& agent_id,
                                       const std::string& task_id, std::int64_t now);
  // Removes and answers every lease whose `expiresAt` is at or before now.
  std::vector<Lease> reclaim_expired(std::int64_t now);
  // Hands the lease on `resource` (live or expired) to the agent and task;
  // NotFound "lease for {id}" when it has none.
  Result<void> transfer(const ResourceId& resource, const std::string& agent_id, const std::string& task_id,
                        std::int64_t now);
  void release_task(std::string_view task_id);
  // Whether the agent holds the live lease on the scope path; a lease on a
  // Studio instance covers the instances below it.
  bool holds(std::string_view agent_id, std::string_view path, std::int64_t now) const;
  bool operator==(const LeaseTable&) const = default;
};
constexpr auto codec_record(codec::Of<LeaseTable>) {
  using namespace codec;
  return record<LeaseTable>("LeaseTable", required<&LeaseTable::leases>("leases"));
}

// ---------------------------------------------------------------------------
// Handoffs and contracts.

struct HandoffPacket {
  std::string task_id;
  std::string task_title;
  std::string agent_id;
  std::string result_summary;
  std::optional<std::string> contract;
  std::optional<std::uint32_t> contract_version;
  std::vector<std::string> files_changed;
  std::vector<std::string> scripts_changed;
  std::vector<std::string> public_api;
  std::vector<std::string> assumptions;
  std::vector<std::string> tests;
  std::vector<std::string> known_risks;
  std::vector<std::string> next_dependencies;
  std::string created_at;
  bool operator==(const HandoffPacket&) const = default;

  // A packet stamped now: the summary trimmed and cut to 800 characters,
  // each list's entries trimmed, cut to 200, blanks dropped, at most 30; the
  // texts with their secrets masked.
  static HandoffPacket from_result(std::string task_id, std::string task_title, std::string agent_id,
                                   std::string_view summary,
                                   std::optional<std::pair<std::string, std::uint32_t>> contract,
                                   std::vector<std::string> files_changed, std::vector<std::string> scripts_changed,
                                   std::vector<std::string> public_api, std::vector<std::string> assumptions,
                                   std::vector<std::string> tests, std::vector<std::string> known_risks,
                                   std::vector<std::string> next_dependencies);
};
constexpr auto codec_record(codec::Of<HandoffPacket>) {
  using namespace codec;
  using R = HandoffPacket;
  return record<R>("HandoffPacket", required<&R::task_id>("taskId"), required<&R::task_title>("taskTitle"),
                   required<&R::agent_id>("agentId"), required<&R::result_summary>("resultSummary"),
                   optional<&R::contract>("contract"), optional<&R::contract_version>("contractVersion"),
                   required<&R::files_changed>("filesChanged"), required<&R::scripts_changed>("scriptsChanged"),
                   required<&R::public_api>("publicApi"), required<&R::assumptions>("assumptions"),
                   required<&R::tests>("tests"), required<&R::known_risks>("knownRisks"),
                   required<&R::next_dependencies>("nextDependencies"), required<&R::created_at>("createdAt"));
}

struct ContractProposal;
struct TaskOutcome;
struct GateContext;

// What a change of an active contract did, for its consumers.
struct ContractChange {
  std::string name;
  std::vector<std::string> consumers;
  std::vector<std::string> removed_functions;
  std::vector<std::string> removed_events;
  std::uint32_t old_version = 0;
  std::uint32_t new_version = 0;
};

enum class ContractStatus : std::uint8_t { Draft, Proposed, Active, Deprecated };
constexpr auto codec_enum(codec::Of<ContractStatus>) {
  return codec::enum_texts("draft", "proposed", "active", "deprecated");
}

struct SystemContract {
  std::string id;
  std::string project_id;
  std::string name;
  std::uint32_t version = 0;
  std::optional<std::string> owner_agent_id;
  std::string description;
  std::vector<std::string> public_api;
  std::vector<std::string> events;
  std::optional<std::string> data_schema;
  std::vector<std::string> consumers;
  ContractStatus status = ContractStatus::Proposed;
  std::string created_at;
  std::string updated_at;
  bool operator==(const SystemContract&) const = default;

  // A new proposed contract, version 1: its texts trimmed, cleaned, cut and
  // with their secrets masked; `Invalid` "a contract needs a name".
  static Result<SystemContract> from_proposal(std::string_view project_id, std::optional<std::string> owner,
                                              const ContractProposal& p);
  // The proposal's lists (cleaned) replace the old ones and the version grows.
  ContractChange apply_change(const ContractProposal& p);
};
constexpr auto codec_record(codec::Of<SystemContract>) {
  using namespace codec;
  using R = SystemContract;
  return record<R>("SystemContract", required<&R::id>("id"), required<&R::project_id>("projectId"),
                   required<&R::name>("name"), required<&R::version>("version"),
                   optional<&R::owner_agent_id>("ownerAgentId"), required<&R::description>("description"),
                   required<&R::public_api>("publicApi"), required<&R::events>("events"),
                   optional<&R::data_schema>("dataSchema"), defaulted<&R::consumers>("consumers"),
                   required<&R::status>("status"), required<&R::created_at>("createdAt"),
                   required<&R::updated_at>("updatedAt"));
}

// ---------------------------------------------------------------------------
// Messages.

// The addressee of a message: one agent (its id) or, without an id, the team.
struct MessageTarget {
  std::optional<std::string> agent;
  static MessageTarget team() { return {}; }
  static MessageTarget to_agent(std::string id) { return {std::move(id)}; }
  bool operator==(const MessageTarget&) const = default;
};
bool read_message_target_text(codec::TextReader& r, MessageTarget& v);
bool read_message_target_tree(const nlohmann::json& j, MessageTarget& v, std::string& err);
void write_message_target(codec::Writer& w, const MessageTarget& v);
void message_target_to_value(const MessageTarget& v, nlohmann::ordered_json& out);
constexpr codec::CustomCodec<MessageTarget> codec_custom(codec::Of<MessageTarget>) {
  return {&read_message_target_text, &read_message_target_tree, &write_message_target, &message_target_to_value};
}

enum class MessageKind : std::uint8_t {
  RequestApi, RequestChange, RequestContext, BlockedBy, ContractProposal, ContractReady, ContractChanged,
  ChangeNotice, Conflict, ReviewRequest, HandoffReady, TaskComplete, TaskFailed
};
constexpr auto codec_enum(codec::Of<MessageKind>) {
  return codec::enum_texts("request_api", "request_change", "request_context", "blocked_by", "contract_proposal",
                           "contract_ready", "contract_changed", "change_notice", "conflict", "review_request",
                           "handoff_ready", "task_complete", "task_failed");
}

struct AgentMessage {
  // A new message: the text trimmed, cut to 1500 characters and with its
  // secrets masked; the priority clamped to 1..5.
  static AgentMessage make(std::string from, MessageTarget to, MessageKind kind, std::optional<std::string> task_id,
                           std::string_view text, std::uint8_t priority);
  std::string id;
  std::string from_agent;
  MessageTarget to;
  MessageKind kind = MessageKind::RequestChange;
  std::optional<std::string> task_id;
  std::string payload;
  std::uint8_t priority = 0;
  std::string created_at;
  std::optional<std::string> resolved_at;
  std::optional<std::string> resolution;
  bool operator==(const AgentMessage&) const = default;
};
constexpr auto codec_record(codec::Of<AgentMessage>) {
  using namespace codec;
  using R = AgentMessage;
  return record<R>("AgentMessage", required<&R::id>("id"), required<&R::from_agent>("fromAgent"),
                   required<&R::to>("to"), required<&R::kind>("kind"), optional<&R::task_id>("taskId"),
                   required<&R::payload>("payload"), required<&R::priority>("priority"),
                   required<&R::created_at>("createdAt"), defaulted<&R::resolved_at>("resolvedAt"),
                   defaulted<&R::resolution>("resolution"));
}

// ---------------------------------------------------------------------------
// Timeline and usage.

struct TimelineEvent {
  std::string id;
  std::string at;
  std::string kind;
  std::optional<std::string> agent_id;
  std::optional<std::string> task_id;
  std::string message;
  bool operator==(const TimelineEvent&) const = default;
};
constexpr auto codec_record(codec::Of<TimelineEvent>) {
  using namespace codec;
  using R = TimelineEvent;
  return record<R>("TimelineEvent", required<&R::id>("id"), required<&R::at>("at"), required<&R::kind>("kind"),
                   optional<&R::agent_id>("agentId"), optional<&R::task_id>("taskId"),
                   required<&R::message>("message"));
}

struct AgentUsage {
  std::string agent_id;
  std::string provider_id;
  std::string model;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint32_t requests = 0;
  std::optional<std::uint64_t> relative_cost_units;
  bool operator==(const AgentUsage&) const = default;
};
constexpr auto codec_record(codec::Of<AgentUsage>) {
  using namespace codec;
  using R = AgentUsage;
  return record<R>("AgentUsage", required<&R::agent_id>("agentId"), required<&R::provider_id>("providerId"),
                   required<&R::model>("model"), required<&R::input_tokens>("inputTokens"),
                   required<&R::output_tokens>("outputTokens"), required<&R::requests>("requests"),
                   optional<&R::relative_cost_units>("relativeCostUnits"));
}

// ---------------------------------------------------------------------------
// Quality gate records; the verdict and the check are those of every gate.

enum class GateVerdict : std::uint8_t { Pass, PassWithWarnings, Fail };
constexpr auto codec_enum(codec::Of<GateVerdict>) { return codec::enum_texts("pass", "pass_with_warnings", "fail"); }

struct GateCheck {
  std::string name;
  bool passed = false;
  bool warning = false;
  std::string detail;
  bool operator==(const GateCheck&) const = default;
};
constexpr auto codec_record(codec::Of<GateCheck>) {
  using namespace codec;
  using R = GateCheck;
  return record<R>("GateCheck", required<&R::name>("name"), required<&R::passed>("passed"),
                   required<&R::warning>("warning"), required<&R::detail>("detail"));
}

struct GateReport {
  std::string task_id;
  GateVerdict verdict = GateVerdict::Pass;
  std::vector<GateCheck> checks;
  std::vector<std::string> tests_run;
  std::vector<std::string> test_results;
  std::string compile_status;
  std::vector<std::string> contracts_validated;
  std::vector<std::string> files_changed;
  std::vector<std::string> warnings;
  std::string risk;
  std::string created_at;
  bool operator==(const GateReport&) const = default;
};
constexpr auto codec_record(codec::Of<GateReport>) {
  using namespace codec;
  using R = GateReport;
  return record<R>("GateReport", required<&R::task_id>("taskId"), required<&R::verdict>("verdict"),
                   required<&R::checks>("checks"), required<&R::tests_run>("testsRun"),
                   required<&R::test_results>("testResults"), required<&R::compile_status>("compileStatus"),
                   required<&R::contracts_validated>("contractsValidated"),
                   required<&R::files_changed>("filesChanged"), required<&R::warnings>("warnings"),
                   required<&R::risk>("risk"), required<&R::created_at>("createdAt"));
}

// ---------------------------------------------------------------------------
// Integration plan.

enum class IntegrationStatus : std::uint8_t { Prepared, Blocked };
constexpr auto codec_enum(codec::Of<IntegrationStatus>) { return codec::enum_texts("prepared", "blocked"); }

struct IntegrationPlan {
  std::vector<std::string> task_ids;
  std::vector<std::string> source_changeset_ids;
  std::vector<changeset::FileChange> file_changes;
  std::vector<changeset::StudioScriptChange> studio_changes;
  std::vector<changeset::UiChange> ui_changes;
  std::vector<std::string> conflicts;
  std::vector<GateReport> gate_reports;
  testlab::RegressionMatrix regression;
  IntegrationStatus status = IntegrationStatus::Blocked;
  std::string summary;
  bool operator==(const IntegrationPlan&) const = default;
};
constexpr auto codec_record(codec::Of<IntegrationPlan>) {
  using namespace codec;
  using R = IntegrationPlan;
  return record<R>("IntegrationPlan", required<&R::task_ids>("taskIds"),
                   required<&R::source_changeset_ids>("sourceChangesetIds"),
                   required<&R::file_changes>("fileChanges"), required<&R::studio_changes>("studioChanges"),
                   defaulted<&R::ui_changes>("uiChanges"), required<&R::conflicts>("conflicts"),
                   required<&R::gate_reports>("gateReports"), required<&R::regression>("regression"),
                   required<&R::status>("status"), required<&R::summary>("summary"));
}

// ---------------------------------------------------------------------------
// What the user and the game planner hand in to add an agent or a task.

struct TeamAgentInput {
  std::string name;
  std::string provider_id;
  std::string model;
  AgentRole role = AgentRole::General;
  std::optional<std::uint64_t> token_budget;
  std::optional<permissions::AgentPermissions> permissions;
  bool operator==(const TeamAgentInput&) const = default;
};
constexpr auto codec_record(codec::Of<TeamAgentInput>) {
  using namespace codec;
  using R = TeamAgentInput;
  return record<R>("TeamAgentInput", required<&R::name>("name"), required<&R::provider_id>("providerId"),
                   required<&R::model>("model"), required<&R::role>("role"),
                   defaulted<&R::token_budget>("tokenBudget"), defaulted<&R::permissions>("permissions"));
}

struct TaskInput {
  std::string title;
  std::string description;
  AgentRole role_required = AgentRole::General;
  std::uint8_t priority = 3;
  std::vector<std::string> dependencies;
  std::vector<std::string> workspace_scope;
  std::uint8_t estimated_complexity = 2;
  std::optional<std::uint64_t> token_budget;
  std::optional<std::string> defines_contract;
  std::vector<std::string> uses_contracts;
  bool operator==(const TaskInput&) const = default;
};
constexpr auto codec_record(codec::Of<TaskInput>) {
  using namespace codec;
  using R = TaskInput;
  return record<R>("TaskInput", required<&R::title>("title"), defaulted<&R::description>("description"),
                   required<&R::role_required>("roleRequired"), defaulted<&R::priority>("priority"),
                   defaulted<&R::dependencies>("dependencies"), defaulted<&R::workspace_scope>("workspaceScope"),
                   defaulted<&R::estimated_complexity>("estimatedComplexity"),
                   defaulted<&R::token_budget>("tokenBudget"), defaulted<&R::defines_contract>("definesContract"),
                   defaulted<&R::uses_contracts>("usesContracts"));
}

// The Lead's plan: tasks with plan-local ids and dependencies, and the
// parser's warnings.
struct PlannedTask {
  std::string id;
  std::vector<std::string> dependencies;
  TaskInput task;
  bool operator==(const PlannedTask&) const = default;
};
struct LeadPlan {
  std::vector<PlannedTask> tasks;
  std::vector<std::string> warnings;
  bool operator==(const LeadPlan&) const = default;
};

// What the integration merges and checks against (team/integration.hpp).
struct IntegrationInputs;

// ---------------------------------------------------------------------------
// The whole team state of one project.

struct TeamCoordinator {
  AgentTeam team;
  std::vector<TeamAgent> agents;
  TaskGraph graph;
  Blackboard blackboard;
  std::vector<SystemContract> contracts;
  std::vector<AgentMessage> messages;  // the newest 500 (append_message)
  std::vector<HandoffPacket> handoffs;
  LeaseTable leases;
  std::vector<TimelineEvent> timeline;  // the newest 400 (push_event)
  TeamMemory team_memory;
  std::vector<AgentUsage> usage;
  std::vector<GateReport> gate_reports;
  std::optional<IntegrationPlan> integration;
  std::vector<std::string> integrated_changeset_ids;
  std::vector<TextPair> waits;
  std::optional<std::vector<std::string>> deadlock;
  std::vector<StoppedTask> stopped;
  PerformanceMode performance_mode = PerformanceMode::Balanced;
  std::optional<ScheduleResult> last_schedule;
  std::vector<std::string> plan_warnings;
  bool reviewer_diversity = false;
  bool operator==(const TeamCoordinator&) const = default;

  // A new team of `project_id`: its header from `AgentTeam::create`, every
  // list empty, and the one "team_created" event.
  static TeamCoordinator create(std::string_view project_id, std::string_view name, TeamMode mode);
  // Appends one event with a fresh id and the current time, keeping the newest 400.
  void push_event(std::string kind, std::optional<std::string> agent_id, std::optional<std::string> task_id,
                  std::string message);
  // Appends one message, keeping the newest 500.
  void append_message(AgentMessage message);
  // The agent of the id, or null.
  const TeamAgent* find_agent_ptr(std::string_view agent_id) const;

  // The roster (coordinator_agents.cpp). Each refusal leaves the team as it was.
  Result<TeamAgent> add_agent(TeamAgentInput input);
  Result<void> remove_agent(std::string_view agent_id);
  Result<void> set_agent_paused(std::string_view agent_id, bool paused);
  Result<void> set_agent_model(std::string_view agent_id, std::string_view provider_id, std::string_view model);
  // Renews the live leases held under the id and stamps the agent's heartbeat.
  void heartbeat(std::string_view agent_id, TeamAgentStatus status, std::int64_t now);
  // Cancels every unfinished task, drops every lease and stops every agent.
  void cancel();
  // Adds a run's tokens to the agent and its usage, with its relative cost.
  void record_usage(std::string_view agent_id, std::uint64_t input_tokens, std::uint64_t output_tokens,
                    std::span<const intelligence::ModelCapability> models);

  // Scheduling (coordinator_schedule.cpp).
  struct Budget {
    std::optional<std::uint64_t> cpu_logical_count;
    std::optional<std::uint64_t> max_agent_workers;
    bool studio_connected = false;
    // Whether a task's worker runs in this process: alive whatever its heartbeat says.
    std::function<bool(const std::string& task_id)> worker_alive;
  };
  struct TickOutcome {
    std::vector<Assignment> started;
    std::vector<std::string> stalled;  // tasks failed for want of a heartbeat
  };
  // One scheduling step.
  TickOutcome tick(std::int64_t now, const Budget& budget, std::span<const intelligence::ModelCapability> models);
  // Puts one assignment into effect, or answers the lease that stops it.
  std::optional<LeaseConflict> start_assignment(const std::string& task_id, const std::string& agent_id,
                                                std::int64_t now);
  // A failed run: an automatic retry while fewer than two were used, else a stop.
  void fail_task(const std::string& task_id, std::string_view reason);
  // The user's retry of a task that is not running, optionally after a model
  // change of the target agent and with a named agent checked for the role;
  // the task then waits for that agent (its `assignedAgentId`), which alone
  // takes it.
  struct ModelChoice {
    std::string provider_id;
    std::string model;
  };
  Result<void> retry_task(std::string_view task_id, std::optional<ModelChoice> model,
                          std::optional<std::string> agent_id);
  Result<void> transfer_ownership(std::string_view resource, const std::string& agent_id,
                                  const std::string& task_id, std::int64_t now);

  // The task graph (coordinator_tasks.cpp).
  Result<std::string> add_task(TaskInput input);
  Result<void> cancel_task(std::string_view task_id);
  // The Lead's plan as the task graph: refused whole (nothing changed) when
  // the team has tasks, is over or its plan cannot be ordered or created.
  Result<void> apply_plan(std::string_view request, LeadPlan plan);

  // What runs ended by a kill left, for a start, when no run of the team can
  // be going on (coordinator_interrupted.cpp): a plan in progress gives the
  // team back to the state it was planned from, with a warning; an agent
  // still planning, or working on no task, is idle again; a running task
  // among `task_runs` (the tasks whose run a kill ended) stays running, as
  // its run found it. Each plan and task gets its "run_interrupted" event.
  // Whether anything changed.
  bool end_interrupted_runs(std::span<const std::string> task_runs);

  // Results, contracts and messages (coordinator_results.cpp).
  // A worker's finished result through the Quality Gate: done with its
  // handoff, or failed for retry. None, and nothing changed, for a task id
  // the graph does not hold.
  std::optional<GateReport> complete_task(const TaskOutcome& outcome, const GateContext& context);
  // The integration (integration.cpp): the done tasks' proposed change sets
  // merged and checked into the team's plan, with its status and event.
  IntegrationPlan prepare_integration(const IntegrationInputs& inputs);
  // Each applied integration change set joins `integratedChangesetIds`; the
  // team completes once every change set of the plan is among them.
  void mark_integrated(std::vector<std::string> changeset_ids);
  Result<std::string> propose_contract(std::string_view agent_id, std::optional<std::string> task_id,
                                       const ContractProposal& proposal);
  Result<void> activate_contracts(std::string_view name);
  // An answer the team's own state gives a request: (source, text).
  using LocalAnswer = std::pair<std::string, std::string>;
  struct Posted {
    AgentMessage message;
    std::optional<LocalAnswer> answer;
  };
  // Stores an agent's message with its effects; a `to` that names no agent
  // of the team addresses the team.
  Posted post_message(std::string_view from, MessageTarget to, MessageKind kind, std::optional<std::string> task_id,
                      std::string_view payload, std::uint8_t priority);
};
constexpr auto codec_record(codec::Of<TeamCoordinator>) {
  using namespace codec;
  using R = TeamCoordinator;
  return record<R>(
      "TeamCoordinator", required<&R::team>("team"), required<&R::agents>("agents"), required<&R::graph>("graph"),
      required<&R::blackboard>("blackboard"), required<&R::contracts>("contracts"),
      required<&R::messages>("messages"), required<&R::handoffs>("handoffs"), required<&R::leases>("leases"),
      required<&R::timeline>("timeline"), required<&R::team_memory>("teamMemory"), required<&R::usage>("usage"),
      required<&R::gate_reports>("gateReports"), defaulted<&R::integration>("integration"),
      defaulted<&R::integrated_changeset_ids>("integratedChangesetIds"), defaulted<&R::waits>("waits"),
      defaulted<&R::deadlock>("deadlock"), defaulted<&R::stopped>("stopped"),
      defaulted<&R::performance_mode>("performanceMode"), defaulted<&R::last_schedule>("lastSchedule"),
      defaulted<&R::plan_warnings>("planWarnings"), defaulted<&R::reviewer_diversity>("reviewerDiversity"));
}

// ---------------------------------------------------------------------------
// The team view: the coordinator's 21 keys, then `board` and `nowEpoch`.

struct AgentBoardEntry {
  std::string agent_id;
  std::string name;
  AgentRole role = AgentRole::General;
  std::string provider_id;
  std::string model;
  TeamAgentStatus status = TeamAgentStatus::Idle;
  std::optional<std::string> current_task;
  std::optional<std::string> current_task_id;
  std::uint64_t done_count = 0;
  std::vector<std::string> remaining;
  std::optional<std::string> failure;
  bool paused = false;
  std::uint64_t tokens_used = 0;
  std::uint64_t token_budget = 0;
  // The roles of the tasks this agent may take, its own first: who a task
  // may be reassigned to.
  std::vector<AgentRole> may_take;
  bool operator==(const AgentBoardEntry&) const = default;
};
constexpr auto codec_record(codec::Of<AgentBoardEntry>) {
  using namespace codec;
  using R = AgentBoardEntry;
  return record<R>("AgentBoardEntry", required<&R::agent_id>("agentId"), required<&R::name>("name"),
                   required<&R::role>("role"), required<&R::provider_id>("providerId"),
                   required<&R::model>("model"), required<&R::status>("status"),
                   optional<&R::current_task>("currentTask"), optional<&R::current_task_id>("currentTaskId"),
                   required<&R::done_count>("doneCount"), required<&R::remaining>("remaining"),
                   optional<&R::failure>("failure"), required<&R::paused>("paused"),
                   required<&R::tokens_used>("tokensUsed"), required<&R::token_budget>("tokenBudget"),
                   defaulted<&R::may_take>("mayTake"));
}

// The view's own keys, written after the coordinator's.
struct TeamViewExtras {
  std::vector<AgentBoardEntry> board;
  std::int64_t now_epoch = 0;
  bool operator==(const TeamViewExtras&) const = default;
};
constexpr auto codec_record(codec::Of<TeamViewExtras>) {
  using namespace codec;
  using R = TeamViewExtras;
  return record<R>("TeamViewExtras", required<&R::board>("board"), required<&R::now_epoch>("nowEpoch"));
}

struct TeamStateView {
  TeamCoordinator coordinator;
  TeamViewExtras extras;
  bool operator==(const TeamStateView&) const = default;
};
bool read_team_view_text(codec::TextReader& r, TeamStateView& v);
bool read_team_view_tree(const nlohmann::json& j, TeamStateView& v, std::string& err);
void write_team_view(codec::Writer& w, const TeamStateView& v);
void team_view_to_value(const TeamStateView& v, nlohmann::ordered_json& out);
constexpr codec::CustomCodec<TeamStateView> codec_custom(codec::Of<TeamStateView>) {
  return {&read_team_view_text, &read_team_view_tree, &write_team_view, &team_view_to_value};
}

}  // namespace zelvador::team
