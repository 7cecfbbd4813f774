// The core's composition root: opened once on the data folder and shared by
// every command for the life of the process. It owns the store, the settings,
// the projects, the UI session, the support reports, the agent runner (with
// the provider registry), the voice registry, the resource manager, the 3D
// engine state and the engine adapters, each serialising itself; there is no
// lock over the whole Service.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine.hpp"
#include "error.hpp"
#include "platform/platform.hpp"
#include "production/production.hpp"
#include "projects/projects.hpp"
#include "provider/provider.hpp"
#include "session/session.hpp"
#include "settings/settings.hpp"
#include "team/team.hpp"
#include "workspace/workspace.hpp"

namespace zelvador {

class Store;

namespace agent {
class Runner;
struct RunnerSeams;
struct AgentTaskRequest;
struct AgentTask;
}  // namespace agent

namespace resources {
class ResourceManager;
}
namespace changeset {
class ChangeSets;
}
namespace blender {
class BlenderEngineState;
}
namespace voice {
class VoiceRegistry;
}
namespace rojo {
class RojoManager;
}
namespace memory {
class Memories;
}
namespace doctor {
class Doctor;
}
namespace ui {
class Studio;
}


class Service {
 public:
  // Opens the service on `data_dir`: creates the folder (`Io`), opens and
  // migrates `zelvador.db` (`Db`), loads the resource manager and applies the
  // stored settings (an unreadable settings text applies the defaults).
  // `secrets` is the credential store every secret goes through; none gives
  // the desktop's own (Secret Service).
  static Result<std::shared_ptr<Service>> open(const std::filesystem::path& data_dir,
                                               std::shared_ptr<platform::SecretStore> secrets);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& snapshots_dir() const { return snapshots_dir_; }
  Store& store() { return *store_; }
  // Agent runs, the projects' agents and tasks, and the provider registry.
  agent::Runner& runner() { return *runner_; }
  const provider::ProviderRegistry& providers() const;
  resources::ResourceManager& resource_manager() { return *resources_; }
  blender::BlenderEngineState& blender_state() { return *blender_; }
  const std::shared_ptr<platform::SecretStore>& secret_store() const { return secrets_; }
  // Apply, reject, undo and rollback of the projects' change sets.
  changeset::ChangeSets& change_sets() { return *change_sets_; }
  // The application settings; storing them hands their budget and 3D parts
  // to the resource manager and the 3D engine state.
  settings::Settings& settings() { return *settings_; }
  // The projects, their files and their safekeeping.
  projects::Projects& projects() { return *projects_; }
  // The UI session state and the first-run guide.
  session::Session& session() { return *session_; }
  // The health report and the diagnostic bundle.
  production::Support& support() { return *support_; }
  // Rojo: its program, the Studio plugins it builds and its one serve process.
  rojo::RojoManager& rojo() { return *rojo_; }
  // The memories: saving, updating, flagging, counting use and searching.
  memory::Memories& memories() { return *memories_; }
  // The Doctor: scans, stored findings, the rule catalogue and suppressions.
  doctor::Doctor& doctor() { return *doctor_; }
  // UI design: a project's design session, its components and style.
  ui::Studio& ui_studio() { return *ui_studio_; }
  // The AI teams of the projects (service_team.cpp). Every team operation
  // runs through `with_team`: lock the registry, take the project's team
  // (loading its file on first use), act on a copy, build the view, save,
  // and only then keep the change.
  team::TeamRegistry& teams() { return *teams_; }
  using TeamAct = std::function<Result<void>(team::TeamCoordinator&)>;
  Result<team::TeamStateView> with_team(std::string_view project_id, const TeamAct& act);
  // The same procedure for an operation that answers nothing.
  Result<void> with_team_quiet(std::string_view project_id, const TeamAct& act);
  Result<team::TeamStateView> get_team_state(std::string_view project_id);
  // A new team replacing the project's; `fill` (when given) acts on the new
  // team first, and when it fails the old team stays as it was.
  Result<team::TeamStateView> create_team(std::string_view project_id, std::string_view name, team::TeamMode mode,
                                          const TeamAct& fill = nullptr);
  Result<void> delete_team(std::string_view project_id);
  // The provider is looked up before the registry is locked.
  Result<team::TeamStateView> add_team_agent(std::string_view project_id, team::TeamAgentInput input);
  Result<team::TeamStateView> remove_team_agent(std::string_view project_id, std::string_view agent_id);
  Result<team::TeamStateView> pause_team_agent(std::string_view project_id, std::string_view agent_id, bool paused);
  Result<team::TeamStateView> set_team_agent_model(std::string_view project_id, std::string_view agent_id,
                                                   std::string_view provider_id, std::string_view model);
  // Stores the cap clamped to 1..6 (none stays none) and the mode.
  Result<team::TeamStateView> set_team_concurrency(std::string_view project_id, std::optional<std::uint64_t> max,
                                                   PerformanceMode mode);
  Result<team::TeamStateView> add_team_task(std::string_view project_id, team::TaskInput input);
  Result<void> team_heartbeat(std::string_view project_id, std::string_view agent_id, team::TeamAgentStatus status);
  // An escalation's provider is looked up before the lock and its model must
  // not be blank, as for a new agent.
  Result<team::TeamStateView> retry_team_task(std::string_view project_id, std::string_view task_id,
                                              std::optional<team::TeamCoordinator::ModelChoice> model,
                                              std::optional<std::string> reassign_to);
  Result<team::TeamStateView> cancel_team_task(std::string_view project_id, std::string_view task_id);
  Result<team::TeamStateView> cancel_team(std::string_view project_id);
  // A team agent run made ready under the team lock: checked, its agent
  // heartbeated and, for a plan, the request stored, all on disk before the
  // model is called.
  Result<team::TeamRunPrompt> prepare_team_run(std::string_view project_id, const team::TeamRunSpec& spec);
  // A finished team run on its team; whatever goes wrong is dropped. The
  // project's facts the gate reads are gathered before the team is locked.
  void record_team_run(std::string_view project_id, const team::FinishedTeamRun& run,
                       std::optional<bridge::ProjectGraph> graph);
  // A prepared team run as the agent runner takes it: the team agent, the
  // team's texts and scope, and the Studio selection kept for the run.
  Result<agent::AgentTaskRequest> prepare_team_agent_run(std::string_view project_id, const team::TeamRunSpec& spec);
  // The end of a team agent run, after its task was stored.
  void record_team_agent_run(const agent::AgentTaskRequest& request, const agent::AgentTask& task,
                             const std::optional<changeset::ChangeSet>& changeset);
  // The completed team's active contracts as memory suggestions; none, and
  // the team untouched, while the settings turn suggestions off.
  Result<std::vector<memory::MemorySuggestion>> team_memory_suggestions(std::string_view project_id);
  // One scheduling step: the resource events this project's team has not
  // seen yet go on its timeline, then the tick runs with the resource
  // manager's allowance. `worker_alive` says whether a task's worker runs.
  struct TeamTick {
    std::vector<team::Assignment> started;
    std::vector<std::string> stalled;
    team::TeamStateView view;
  };
  Result<TeamTick> team_tick(std::string_view project_id, std::uint64_t running_workers, bool studio_connected,
                             std::function<bool(const std::string& task_id)> worker_alive);
  Result<team::TeamStateView> transfer_team_ownership(std::string_view project_id, std::string_view resource,
                                                      const std::string& agent_id, const std::string& task_id);

  // ---- the team's integration (service_team_integration.cpp) ----
  // Merges the done tasks' proposed change sets into a plan and, when it is
  // prepared, into up to three integration change sets for review, with the
  // integration task and the merged change sets rejected. The store, the
  // files and the settings are read outside the registry lock. A blocked
  // plan is answered, not an error.
  Result<team::IntegrationPreparation> prepare_team_integration(std::string_view project_id,
                                                                const team::HashMap& studio_hashes,
                                                                std::optional<bridge::ProjectGraph> graph);
  // The team's Lead as the integration's agent, through with_team.
  Result<team::IntegrationAgent> integration_agent(std::string_view project_id);
  // Builds one area's integration change set and stores it.
  Result<changeset::ChangeSet> store_integration_changeset(const team::IntegrationContext& context,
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

  // The adapter of an engine, shared.
  std::shared_ptr<const engine::EngineAdapter> engine_adapter(EngineKind engine) const;

  // The registry and the credential store, as the provider operations take them.
  provider::ProviderContext provider_context() const;

 private:
  Service(std::filesystem::path data_dir, std::unique_ptr<Store> store, std::shared_ptr<platform::SecretStore> secrets,
          provider::ProviderRegistry providers, std::unique_ptr<voice::VoiceRegistry> voices,
          std::unique_ptr<resources::ResourceManager> resources);

  // The one body of `with_team`, `with_team_quiet` and `create_team`, which
  // hands in its new team to replace the project's.
  Result<std::optional<team::TeamStateView>> run_team(std::string_view project_id, const TeamAct& act, bool view,
                                                      std::optional<team::TeamCoordinator> fresh = std::nullopt);

  // What the agent runner reads from the settings and the projects.
  agent::RunnerSeams runner_seams();

  std::filesystem::path data_dir_;
  std::filesystem::path snapshots_dir_;
  std::unique_ptr<Store> store_;
  std::shared_ptr<platform::SecretStore> secrets_;
  std::unique_ptr<voice::VoiceRegistry> voices_;
  std::unique_ptr<resources::ResourceManager> resources_;
  std::unique_ptr<blender::BlenderEngineState> blender_;
  std::shared_ptr<const engine::EngineAdapter> roblox_, unity_, unreal_;
  std::unique_ptr<team::TeamRegistry> teams_;
  // The newest resource event each project's team has seen; under the registry's lock.
  std::map<std::string, std::uint64_t, std::less<>> team_event_marks_;
  std::unique_ptr<agent::Runner> runner_;
  std::unique_ptr<changeset::ChangeSets> change_sets_;
  std::filesystem::path voice_tmp_, voice_recordings_;
  std::unique_ptr<settings::Settings> settings_;
  std::unique_ptr<projects::Projects> projects_;
  std::unique_ptr<session::Session> session_;
  std::unique_ptr<production::Support> support_;
  std::unique_ptr<rojo::RojoManager> rojo_;
  std::unique_ptr<memory::Memories> memories_;
  std::unique_ptr<doctor::Doctor> doctor_;
  std::unique_ptr<ui::Studio> ui_studio_;
};

}  // namespace zelvador
