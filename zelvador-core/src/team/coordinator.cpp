/*
 * Holds the lookup tables and small functions that the coordinator's other code leans on, plus the
 * two bounded appends for events and messages. Labels, limits and event names are read by using an
 * enum's value as an index, so each of those tables must follow its enum's order. can_take decides
 * which role may do which task and feeds the board rows that snapshot builds beside a copy of the
 * coordinator. A new team records its creation through push_event, which also trims the timeline.
 * The prompt texts are assembled first and escaped once, at the end.
 */
#include "team/coordinator.hpp"

#include <array>
#include <cstddef>

#include "text.hpp"
#include "util.hpp"

namespace zelvador::team {

namespace {

// A mode's value picks the entry in both arrays, so a new mode needs one in each, at the same
// position.
constexpr std::array<std::string_view, 3> kModeLabels = {"Solo", "Team", "Studio"};
constexpr std::array<std::uint64_t, 3> kModeMaxAgents = {1, 3, 6};

constexpr std::array<std::string_view, 18> kRoleLabels = {
    "Lead",          "Architecture",        "Gameplay",         "UI",
    "Integration",   "QA",                  "Research",         "General",
    "UI Designer",   "UI Implementer",      "Visual Critic",    "3D Designer",
    "Blender Implementer", "3D Visual Critic", "Material Designer", "Rigging Agent",
    "Animation Agent", "Asset QA",
};

// Runs parallel to kRoleLabels, which label(role) reads by the role's value: position 11 is
// Asset3dDesigner here and "3D Designer" there.
constexpr std::array<AgentRole, 18> kRoles = {
    AgentRole::Lead,          AgentRole::Architecture,     AgentRole::Gameplay,           AgentRole::Ui,
    AgentRole::Integration,   AgentRole::Qa,               AgentRole::Research,           AgentRole::General,
    AgentRole::UiDesigner,    AgentRole::UiImplementer,    AgentRole::VisualCritic,       AgentRole::Asset3dDesigner,
    AgentRole::BlenderImplementer, AgentRole::AssetVisualCritic, AgentRole::MaterialDesigner, AgentRole::RiggingAgent,
    AgentRole::AnimationAgent, AgentRole::AssetQa,
};

// One row per EventKind, in the enum's order, since event_kind indexes by value. An empty second
// string means the caller builds the message itself.
constexpr EventKindInfo kEventKinds[] = {
    {"team_created", ""},
    {"agent_added", ""},
    {"agent_removed", ""},
    {"agent_paused", ""},
    {"agent_resumed", ""},
    {"plan_applied", ""},
    {"task_created", ""},
    {"contract_first", ""},
    {"plan_rejected", "the Lead answered without a valid <team_plan>"},
    {"agent_assigned", ""},
    {"lease_conflict", ""},
    {"lease_reclaimed", ""},
    {"ownership_transferred", ""},
    {"agent_message", ""},
    {"request_resolved_locally", ""},
    {"user_message", "The user talked to the agent"},
    {"budget_exhausted", ""},
    {"quality_gate", ""},
    {"contract_rejected", ""},
    {"handoff_ready", ""},
    {"contract_proposed", ""},
    {"contract_changed", ""},
    {"contract_activated", ""},
    {"task_failed", ""},
    {"task_stopped", ""},
    {"task_retried", "Retry requested by the user"},
    {"model_escalated", ""},
    {"task_cancelled", ""},
    {"deadlock_resolved", ""},
    {"deadlock", "Unresolved wait cycle: escalate to the Lead agent or ask the user"},
    {"all_tasks_done", "Every task is done: ready to prepare the integration"},
    {"integration_prepared", ""},
    {"merge_prepared", ""},
    {"integrated", "Integrated ChangeSet applied through the transactional pipeline"},
    {"team_cancelled", "Team session cancelled by the user; nothing was written"},
    {"task_blocked", ""},
    {"run_interrupted", ""},
    {"resource", ""},
};
// Stops the build when a row is missing or extra, provided Resource stays the last enumerator. It
// compares counts alone: two swapped rows still compile and would give events each other's names.
static_assert(std::size(kEventKinds) == static_cast<std::size_t>(EventKind::Resource) + 1);

// Appends `item` and drops the oldest entry when the list held `limit` or more.
template <class T>
void append_bounded(std::vector<T>& list, T item, std::size_t limit) {
  // Taken before the push, so a list of 400 with limit 400 grows to 401 and falls back to 400. One
  // entry goes per call: a list that is already longer than the limit keeps its length and is not
  // cut down to it.
  const bool full = list.size() >= limit;
  list.push_back(std::move(item));
  if (full) list.erase(list.begin());
}

void append_joined(std::string& out, const std::vector<std::string>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += items[i];
  }
}

}  // namespace

// An id that matches no agent falls through to the search by role. The pointer leads into the
// team's own agents, so it must not be kept across a change to that list.
const TeamAgent* team_lead(const TeamCoordinator& team) {
  if (team.team.lead_agent_id)
    if (const TeamAgent* a = team.find_agent_ptr(*team.team.lead_agent_id)) return a;
  for (const TeamAgent& a : team.agents)
    if (a.role == AgentRole::Lead) return &a;
  return nullptr;
}

bool is_review_role(AgentRole r) {
  return r == AgentRole::Integration || r == AgentRole::Qa || r == AgentRole::VisualCritic ||
         r == AgentRole::AssetVisualCritic || r == AgentRole::AssetQa;
}

// Narrower than is_review_role: the two visual critics are missing, so a plan whose sole review is
// a VisualCritic task does not count as reviewed.
bool reviews_a_plan(AgentRole r) { return r == AgentRole::Integration || r == AgentRole::Qa || r == AgentRole::AssetQa; }

std::string_view label(TeamMode mode) { return kModeLabels[static_cast<std::size_t>(mode)]; }
std::uint64_t max_agents(TeamMode mode) { return kModeMaxAgents[static_cast<std::size_t>(mode)]; }
std::string_view label(AgentRole role) { return kRoleLabels[static_cast<std::size_t>(role)]; }
std::span<const AgentRole> all_roles() { return kRoles; }

// The table is not symmetric: a Lead may take a Gameplay task, but a Gameplay agent may not take
// the Lead's. Tasks for VisualCritic and AssetVisualCritic go to an agent of exactly that role, as
// no other case admits them.
bool can_take(AgentRole agent, AgentRole task) {
  if (agent == task) return true;
  using enum AgentRole;
  switch (agent) {
    case Lead:
    case General: return !is_review_role(task);
    case Ui: return task == UiImplementer;
    case UiImplementer: return task == Ui;
    case Integration: return task == Qa;
    case Qa: return task == Integration;
    case Asset3dDesigner: return task == MaterialDesigner;
    case BlenderImplementer: return task == MaterialDesigner || task == RiggingAgent || task == AnimationAgent;
    case AssetVisualCritic: return task == AssetQa;
    default: return false;
  }
}

const EventKindInfo& event_kind(EventKind kind) { return kEventKinds[static_cast<std::size_t>(kind)]; }

AgentTeam AgentTeam::create(std::string_view project_id, std::string_view name, TeamMode mode) {
  AgentTeam t;
  t.id = util::new_uuid();
  t.project_id = std::string(project_id);
  t.name = std::string(trim_white_space(name));
  t.mode = mode;
  // Qualified because the plain name would find the data member max_agents of this struct and not
  // the free function.
  t.max_agents = team::max_agents(mode);
  t.created_at = util::now_rfc3339();
  t.status = TeamStatus::Setup;
  return t;
}

TeamCoordinator TeamCoordinator::create(std::string_view project_id, std::string_view name, TeamMode mode) {
  TeamCoordinator c;
  c.team = AgentTeam::create(project_id, name, mode);
  c.push_event(std::string(event_kind(EventKind::TeamCreated).kind), std::nullopt, std::nullopt,
               "Team \"" + c.team.name + "\" created (" + std::string(label(mode)) + " mode)");
  return c;
}

// Stamps the event with a fresh id and the current time, so callers pass just what happened and to
// whom. The oldest event is lost once the timeline is full.
void TeamCoordinator::push_event(std::string kind, std::optional<std::string> agent_id,
                                 std::optional<std::string> task_id, std::string message) {
  TimelineEvent e{util::new_uuid(), util::now_rfc3339(), std::move(kind), std::move(agent_id), std::move(task_id),
                  std::move(message)};
  append_bounded(timeline, std::move(e), kTimelineLimit);
}

void TeamCoordinator::append_message(AgentMessage message) {
  append_bounded(messages, std::move(message), kMessageLimit);
}

namespace {

std::optional<std::filesystem::path> team_file(const std::filesystem::path& data_dir, std::string_view project_id,
                                               std::string_view suffix) {
  // The id becomes part of a path, so one that is not a single file name yields no path at all.
  // The id "abc" with suffix ".json" gives teams/abc.json under the data directory.
  if (!util::is_plain_file_name(project_id)) return std::nullopt;
  std::string name(project_id);
  name += suffix;
  return data_dir / "teams" / name;
}

}  // namespace

std::optional<std::filesystem::path> team_state_path(const std::filesystem::path& data_dir,
                                                     std::string_view project_id) {
  return team_file(data_dir, project_id, ".json");
}

std::string serialize(const TeamCoordinator& team) { return codec::write_json_pretty(team); }

std::expected<TeamCoordinator, JsonError> parse_state(std::string_view text) {
  return codec::read_json<TeamCoordinator>(text);
}

TeamStateView snapshot(const TeamCoordinator& team, std::int64_t now_epoch) {
  // The view owns a full copy of the coordinator, so later changes to the team do not show in it.
  // The board starts empty and gets its rows below.
  TeamStateView view{team, {{}, now_epoch}};
  const auto& tasks = team.graph.tasks;
  view.extras.board.reserve(team.agents.size());
  for (const TeamAgent& a : team.agents) {
    AgentBoardEntry row;
    row.agent_id = a.id;
    row.name = a.name;
    row.role = a.role;
    row.provider_id = a.provider_id;
    row.model = a.model;
    row.status = a.status;
    if (a.current_task_id) {
      // The title comes from the graph. If the id matches no task, both fields of the row stay as
      // they were constructed.
      for (const TeamTask& t : tasks) {
        if (t.id != *a.current_task_id) continue;
        row.current_task = t.title;
        row.current_task_id = t.id;
        break;
      }
    }
    for (const TeamTask& t : tasks) {
      // Finished work is credited by the handoff's author and not by the task's assignee. The
      // break counts a task once per agent, and a done task without a handoff counts for nobody.
      if (t.status == TeamTaskStatus::Done) {
        for (const HandoffPacket& h : team.handoffs) {
          if (h.task_id == t.id && h.agent_id == a.id) {
            ++row.done_count;
            break;
          }
        }
        continue;
      }
      // A task without an assignee is listed for every agent whose role fits, so the same title
      // can stand in several rows. Once assigned, it shows in its assignee's row alone.
      if (t.status == TeamTaskStatus::Cancelled || !can_take(a.role, t.role_required)) continue;
      if (!t.assigned_agent_id || *t.assigned_agent_id == a.id) row.remaining.push_back(t.title);
    }
    row.failure = a.failure;
    row.paused = a.paused;
    row.tokens_used = a.tokens_used;
    row.token_budget = a.token_budget;
    // The agent's own role comes first and is skipped in the loop, where can_take would admit it
    // again. A BlenderImplementer ends up with itself, MaterialDesigner, RiggingAgent and
    // AnimationAgent.
    row.may_take.push_back(a.role);
    for (AgentRole r : all_roles())
      if (r != a.role && can_take(a.role, r)) row.may_take.push_back(r);
    view.extras.board.push_back(std::move(row));
  }
  return view;
}

std::string escape_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Other characters, "&" and ">" included, pass unchanged: "<a>" becomes "&lt;a>". A second
    // pass alters nothing, since the result holds no "<".
    if (c == '<') out += "&lt;";
    else out += c;
  }
  return out;
}

std::string handoff_text(const HandoffPacket& p) {
  std::string out = "Handoff from task \"" + p.task_title + "\": " + p.result_summary + "\n";
  if (p.contract && p.contract_version)
    out += "  contract: " + *p.contract + " v" + std::to_string(*p.contract_version) + "\n";
  // Pointers spare copying the lists. Empty ones print no line, and next_dependencies is not among
  // those shown.
  const std::pair<std::string_view, const std::vector<std::string>*> lists[] = {
      {"files", &p.files_changed}, {"studio scripts", &p.scripts_changed}, {"public API", &p.public_api},
      {"assumptions", &p.assumptions}, {"tests", &p.tests}, {"known risks", &p.known_risks},
  };
  for (const auto& [name, list] : lists) {
    if (list->empty()) continue;
    out += "  ";
    out += name;
    out += ": ";
    append_joined(out, *list);
    out += "\n";
  }
  // Escaping the finished text covers titles, summaries and list items alike, so a field added
  // above needs no escaping of its own.
  return escape_markup(out);
}

std::string contract_text(const SystemContract& c) {
  // Indexed by the value of ContractStatus, so the names must keep that enum's order. The first
  // line then reads like "Contract Inventory v2 [Active]: description".
  static constexpr std::array<std::string_view, 4> kStatus = {"Draft", "Proposed", "Active", "Deprecated"};
  std::string out = "Contract " + c.name + " v" + std::to_string(c.version) + " [" +
                    std::string(kStatus[static_cast<std::size_t>(c.status)]) + "]";
  if (!c.description.empty()) out += ": " + c.description;
  out += "\n";
  if (!c.public_api.empty()) {
    out += "  functions: ";
    append_joined(out, c.public_api);
    out += "\n";
  }
  if (!c.events.empty()) {
    out += "  events: ";
    append_joined(out, c.events);
    out += "\n";
  }
  if (c.data_schema) out += "  data: " + *c.data_schema + "\n";
  return escape_markup(out);
}

}  // namespace zelvador::team
