// From a game plan to work: the work plan (items in the order they are taken
// up, milestones, the roles they need, screen and asset requirements), the
// check that the team it implies holds together, the team it assembles, and
// the reading of what a connected Studio place already has. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "plan/plan.hpp"
#include "team/team.hpp"

namespace zelvador::gameplan {

// Who carries an item out: an agent of a team role, or a person, with a note.
struct WorkExecutor {
  enum class Kind : std::uint8_t { Agent, Manual } kind = Kind::Agent;
  team::AgentRole role = team::AgentRole::General;  // of an agent
  std::string note;                                 // of a manual item
  static WorkExecutor agent(team::AgentRole r) { return {Kind::Agent, r, {}}; }
  static WorkExecutor manual(std::string n) { return {Kind::Manual, {}, std::move(n)}; }
  bool is_agent() const { return kind == Kind::Agent; }
  bool is_agent(team::AgentRole r) const { return kind == Kind::Agent && role == r; }
  bool operator==(const WorkExecutor&) const = default;
};
namespace work_executor_json {
bool read_text(codec::TextReader& r, WorkExecutor& v);
bool read_tree(const nlohmann::json& j, WorkExecutor& v, std::string& err);
void write(codec::Writer& w, const WorkExecutor& v);
void to_value(const WorkExecutor& v, nlohmann::ordered_json& out);
}  // namespace work_executor_json
// Written as a one-key object: {"agent": role} or {"manual": note}.
constexpr codec::CustomCodec<WorkExecutor> codec_custom(codec::Of<WorkExecutor>) {
  return {&work_executor_json::read_text, &work_executor_json::read_tree, &work_executor_json::write,
          &work_executor_json::to_value};
}

struct WorkItem {
  std::string id;
  std::string title;
  std::string purpose;
  std::string input;
  std::string expected_output;
  std::vector<std::string> depends_on;
  WorkExecutor executor;
  std::string definition_of_done;
  std::optional<SystemKind> system;
  bool is_content = false;
  bool operator==(const WorkItem&) const = default;
};
constexpr auto codec_record(codec::Of<WorkItem>) {
  using namespace codec;
  using R = WorkItem;
  return record<R>("WorkItem", required<&R::id>("id"), required<&R::title>("title"),
                   required<&R::purpose>("purpose"), required<&R::input>("input"),
                   required<&R::expected_output>("expectedOutput"), required<&R::depends_on>("dependsOn"),
                   required<&R::executor>("executor"), required<&R::definition_of_done>("definitionOfDone"),
                   required<&R::system>("system"), required<&R::is_content>("isContent"));
}

struct WorkMilestone {
  std::string name;
  std::string goal;
  std::vector<std::string> item_ids;
  bool operator==(const WorkMilestone&) const = default;
};
constexpr auto codec_record(codec::Of<WorkMilestone>) {
  using namespace codec;
  using R = WorkMilestone;
  return record<R>("WorkMilestone", required<&R::name>("name"), required<&R::goal>("goal"),
                   required<&R::item_ids>("itemIds"));
}

struct RoleNeed {
  team::AgentRole role = team::AgentRole::General;
  std::string label;
  std::string reason;
  std::vector<std::string> task_ids;
  bool operator==(const RoleNeed&) const = default;
};
constexpr auto codec_record(codec::Of<RoleNeed>) {
  using namespace codec;
  using R = RoleNeed;
  return record<R>("RoleNeed", required<&R::role>("role"), required<&R::label>("label"),
                   required<&R::reason>("reason"), required<&R::task_ids>("taskIds"));
}

struct UiRequirement {
  std::string name;
  std::string purpose;
  std::vector<std::string> must_convey;
  std::optional<SystemKind> system;
  bool operator==(const UiRequirement&) const = default;
};
constexpr auto codec_record(codec::Of<UiRequirement>) {
  using namespace codec;
  using R = UiRequirement;
  return record<R>("UiRequirement", required<&R::name>("name"), required<&R::purpose>("purpose"),
                   required<&R::must_convey>("mustConvey"), required<&R::system>("system"));
}

struct AssetRequirement {
  std::string name;
  std::string gameplay_function;
  bool check_library_first = true;
  bool operator==(const AssetRequirement&) const = default;
};
constexpr auto codec_record(codec::Of<AssetRequirement>) {
  using namespace codec;
  using R = AssetRequirement;
  return record<R>("AssetRequirement", required<&R::name>("name"),
                   required<&R::gameplay_function>("gameplayFunction"),
                   required<&R::check_library_first>("checkLibraryFirst"));
}

struct ProjectWorkPlan {
  std::vector<WorkItem> items;
  std::vector<WorkMilestone> milestones;
  std::vector<RoleNeed> roles;
  std::vector<UiRequirement> ui_requirements;
  std::vector<AssetRequirement> asset_requirements;
  std::vector<std::string> validation_requirements;
  bool operator==(const ProjectWorkPlan&) const = default;
};
constexpr auto codec_record(codec::Of<ProjectWorkPlan>) {
  using namespace codec;
  using R = ProjectWorkPlan;
  return record<R>("ProjectWorkPlan", required<&R::items>("items"), required<&R::milestones>("milestones"),
                   required<&R::roles>("roles"), required<&R::ui_requirements>("uiRequirements"),
                   required<&R::asset_requirements>("assetRequirements"),
                   required<&R::validation_requirements>("validationRequirements"));
}

// The work that builds the plan's first playable; fresh item ids on every call.
ProjectWorkPlan work_plan(const GamePlan& plan, const GameConceptModel& concept_model, const ContentPlan& content);
// Why the team needs a role ("Builds the systems the loop runs on.").
std::string_view need_reason(team::AgentRole role);
// The plan's stored concept, or the one its intent reads as.
GameConceptModel plan_concept(const GamePlan& plan);

// ---- the team ------------------------------------------------------------------

struct TeamCheckIssue {
  std::string rule;
  std::string detail;
  bool operator==(const TeamCheckIssue&) const = default;
};
// What keeps the work plan's team from holding together; empty when it does.
std::vector<TeamCheckIssue> check_team(const ProjectWorkPlan& work);

struct BuildStartRole {
  std::string role;
  std::string reason;
  std::vector<std::string> tasks;
  bool operator==(const BuildStartRole&) const = default;
};
constexpr auto codec_record(codec::Of<BuildStartRole>) {
  using namespace codec;
  using R = BuildStartRole;
  return record<R>("BuildStartRole", required<&R::role>("role"), required<&R::reason>("reason"),
                   required<&R::tasks>("tasks"));
}

struct BuildStart {
  std::string team_name;
  std::vector<BuildStartRole> roles;
  std::vector<std::string> tasks;
  std::string milestone;
  bool operator==(const BuildStart&) const = default;
};
constexpr auto codec_record(codec::Of<BuildStart>) {
  using namespace codec;
  using R = BuildStart;
  return record<R>("BuildStart", required<&R::team_name>("teamName"), required<&R::roles>("roles"),
                   required<&R::tasks>("tasks"), required<&R::milestone>("milestone"));
}

// The team a work plan assembles: its name and mode, one agent per role
// need, and one task per agent item, each task's dependencies given as the
// indexes of earlier tasks.
struct TeamBuild {
  std::string name;
  team::TeamMode mode = team::TeamMode::Team;
  std::vector<team::TeamAgentInput> agents;
  struct Task {
    team::TaskInput input;
    std::vector<std::size_t> depends_on;  // indexes into `tasks`
  };
  std::vector<Task> tasks;
  BuildStart summary;
};
// Invalid, before anything is assembled, when the work plan has no items or
// its team does not hold together.
Result<TeamBuild> team_build(const GamePlan& plan, const ProjectWorkPlan& work, std::string_view provider_id,
                             std::string_view model);
// Adds the build's agents and tasks to a new team; the first refusal is returned.
Result<void> assemble(team::TeamCoordinator& team, const TeamBuild& build);

// ---- an existing place ---------------------------------------------------------

struct ProjectScan {
  std::vector<std::string> observed_systems;
  std::uint64_t script_count = 0;
  std::string summary;
  std::vector<std::string> gaps;
  bool operator==(const ProjectScan&) const = default;
};
constexpr auto codec_record(codec::Of<ProjectScan>) {
  using namespace codec;
  using R = ProjectScan;
  return record<R>("ProjectScan", required<&R::observed_systems>("observedSystems"),
                   required<&R::script_count>("scriptCount"), required<&R::summary>("summary"),
                   required<&R::gaps>("gaps"));
}

// The graph's Script, LocalScript and ModuleScript nodes, in the graph's order.
std::vector<const bridge::GraphNode*> script_nodes(const bridge::ProjectGraph& graph);
// What the place's script names say it has; without a graph, that Studio is not connected.
ProjectScan read_existing_project(const std::optional<bridge::ProjectGraph>& graph);

}  // namespace zelvador::gameplan
