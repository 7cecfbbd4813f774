// The AI teams of the projects, as the commands reach them: the registry of
// the projects' teams kept in step with their state files, and every team
// operation on it. An operation acts on a copy of the team and the copy
// replaces the registry's only once the file holds it, so an error always
// means that nothing changed, in memory as on disk. Included through team.hpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "team/coordinator.hpp"
#include "team/integration.hpp"
#include "team/prompt.hpp"
#include "team/recording.hpp"
#include "team/records.hpp"
#include "team/registry.hpp"

namespace zelvador {
class Store;
namespace settings {
class Settings;
}
namespace projects {
class Projects;
}
namespace resources {
class ResourceManager;
}
}  // namespace zelvador

namespace zelvador::team {

// The integration's agent task, awaiting approval, as the agent runner stores it.
struct IntegrationTask {
  std::string id;
  std::string project_id;
  std::string team_id;
  std::string request;  // the team's
  std::string summary;  // the plan's
  std::string changeset_id;
  IntegrationAgent agent;
  std::size_t file_changes = 0;
  std::size_t studio_changes = 0;
};

class Teams {
 public:
  // What the teams need of the provider registry, the engines and the agent
  // runner; the service wires each one.
  struct Hooks {
    // Ok when the provider id is registered; its NotFound otherwise.
    std::function<Result<void>(std::string_view provider_id)> check_provider;
    std::function<std::shared_ptr<const engine::EngineAdapter>(EngineKind)> engine;
    // Stores the integration's agent task; the store's error.
    std::function<Result<void>(const IntegrationTask&, const AppSettings&)> save_integration_task;
    // Marks a stored agent task rejected, as far as the store lets it.
    std::function<void(const std::string& task_id)> reject_task;
  };

  Teams(Store& store, std::filesystem::path data_dir, settings::Settings& settings, projects::Projects& projects,
        memory::Memories& memories, resources::ResourceManager& resources, Hooks hooks);

  // Every team operation runs through `with_team`: lock the registry, take
  // the project's team (loading its file on first use), act on a copy, build
  // the view, save, and only then keep the change.
  using TeamAct = std::function<Result<void>(TeamCoordinator&)>;
  Result<TeamStateView> with_team(std::string_view project_id, const TeamAct& act);
  // The same procedure for an operation that answers nothing.
  Result<void> with_team_quiet(std::string_view project_id, const TeamAct& act);
  Result<TeamStateView> get_team_state(std::string_view project_id);
  // A new team replacing the project's; `fill` (when given) acts on the new
  // team first, and when it fails the old team stays as it was.
  Result<TeamStateView> create_team(std::string_view project_id, std::string_view name, TeamMode mode,
                                    const TeamAct& fill = nullptr);
  Result<void> delete_team(std::string_view project_id);
  // The provider is looked up before the registry is locked.
  Result<TeamStateView> add_team_agent(std::string_view project_id, TeamAgentInput input);
  Result<TeamStateView> remove_team_agent(std::string_view project_id, std::string_view agent_id);
  Result<TeamStateView> pause_team_agent(std::string_view project_id, std::string_view agent_id, bool paused);
  Result<TeamStateView> set_team_agent_model(std::string_view project_id, std::string_view agent_id,
                                             std::string_view provider_id, std::string_view model);
  // Stores the cap clamped to 1..6 (none stays none) and the mode.
  Result<TeamStateView> set_team_concurrency(std::string_view project_id, std::optional<std::uint64_t> max,
                                             PerformanceMode mode);
  Result<TeamStateView> add_team_task(std::string_view project_id, TaskInput input);
  // Renews the agent's beat and leases; the status is not taken by an agent
  // with no task that is idle or failed, as a run that has ended leaves it.
  Result<void> team_heartbeat(std::string_view project_id, std::string_view agent_id, TeamAgentStatus status);
  // An escalation's provider is looked up before the lock and its model must
  // not be blank, as for a new agent.
  Result<TeamStateView> retry_team_task(std::string_view project_id, std::string_view task_id,
                                        std::optional<TeamCoordinator::ModelChoice> model,
                                        std::optional<std::string> reassign_to);
  Result<TeamStateView> cancel_team_task(std::string_view project_id, std::string_view task_id);
  Result<TeamStateView> cancel_team(std::string_view project_id);
  // A team agent run made ready under the team lock: checked, its agent
  // heartbeated and, for a plan, the request stored, all on disk before the
  // model is called.
  Result<TeamRunPrompt> prepare_team_run(std::string_view project_id, const TeamRunSpec& spec);
  // For a start, before any run: every registered project's team that a
  // killed run left going is given back to the user and saved
  // (TeamCoordinator::end_interrupted_runs, with the team tasks among
  // `task_runs`, pairs of a project id and a team task id whose run a kill
  // ended). How many teams changed; a team that cannot be read or saved is
  // passed over.
  std::size_t end_interrupted_runs(std::span<const std::pair<std::string, std::string>> task_runs);
  // A finished team run on its team; whatever goes wrong is dropped. The
  // project's facts the gate reads are gathered before the team is locked.
  void record_team_run(std::string_view project_id, const FinishedTeamRun& run,
                       std::optional<bridge::ProjectGraph> graph);
  // The completed team's active contracts as memory suggestions; none, and
  // the team untouched, while the settings turn suggestions off.
  Result<std::vector<memory::MemorySuggestion>> team_memory_suggestions(std::string_view project_id);
  // One scheduling step: the resource events this project's team has not
  // seen yet go on its timeline, then the tick runs with the resource
  // manager's allowance. `worker_alive` says whether a task's worker runs.
  struct TeamTick {
    std::vector<Assignment> started;
    std::vector<std::string> stalled;
    TeamStateView view;
  };
  Result<TeamTick> team_tick(std::string_view project_id, std::uint64_t running_workers, bool studio_connected,
                             std::function<bool(const std::string& task_id)> worker_alive);
  Result<TeamStateView> transfer_team_ownership(std::string_view project_id, std::string_view resource,
                                                const std::string& agent_id, const std::string& task_id);

  // ---- the integration (teams_integration.cpp) ----
  // Merges the done tasks' proposed change sets into a plan and, when it is
  // prepared, into up to three integration change sets for review, with the
  // integration task and the merged change sets rejected. The store, the
  // files and the settings are read outside the registry lock. A blocked
  // plan is answered, not an error.
  Result<IntegrationPreparation> prepare_team_integration(std::string_view project_id, const HashMap& studio_hashes,
                                                          std::optional<bridge::ProjectGraph> graph);
  // The team's Lead as the integration's agent, through with_team.
  Result<IntegrationAgent> integration_agent(std::string_view project_id);
  // Builds one area's integration change set and stores it.
  Result<changeset::ChangeSet> store_integration_changeset(const IntegrationContext& context,
                                                           std::vector<changeset::FileChange> changes,
                                                           std::vector<changeset::StudioScriptChange> studio_changes,
                                                           std::string_view area);
  // The "merge_prepared" event, and the plan's source ids replaced by the
  // integration change sets'.
  Result<void> record_integration_merge(std::string_view project_id, std::span<const std::string> changeset_ids,
                                        std::size_t task_count);
  // The apply hook: an applied integration change set of the project's team
  // joins the integrated ones. Never fails; other change sets are ignored.
  void note_team_changeset_applied(const changeset::ChangeSet& changeset);

 private:
  // The one body of `with_team`, `with_team_quiet` and `create_team`, which
  // hands in its new team to replace the project's.
  Result<std::optional<TeamStateView>> run_team(std::string_view project_id, const TeamAct& act, bool view,
                                                std::optional<TeamCoordinator> fresh = std::nullopt);

  Store& store_;
  std::filesystem::path data_dir_;
  settings::Settings& settings_;
  projects::Projects& projects_;
  memory::Memories& memories_;
  resources::ResourceManager& resources_;
  Hooks hooks_;
  TeamRegistry registry_;
  // The newest resource event each project's team has seen; under the registry's lock.
  std::map<std::string, std::uint64_t, std::less<>> event_marks_;
};

}  // namespace zelvador::team
