// The agent runs of the core: agent::Runner starts and analyses runs, keeps
// the projects' agents and tasks, and owns the provider registry the runs
// route through. It reads settings and projects only through its seams.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/records.hpp"
#include "agent/request.hpp"
#include "agent/router.hpp"
#include "agent/run.hpp"
#include "agent/store.hpp"
#include "agent/task.hpp"
#include "changeset/changeset.hpp"
#include "engine/engine.hpp"
#include "error.hpp"
#include "intelligence/intelligence.hpp"
#include "platform/platform.hpp"
#include "projects/projects.hpp"
#include "provider/provider.hpp"
#include "runtime/runtime.hpp"
#include "settings/settings.hpp"
#include "workspace/workspace.hpp"

namespace zelvador {
class Store;
namespace resources {
class ResourceManager;
}  // namespace resources
}  // namespace zelvador

namespace zelvador::agent {

struct RoundOutcome;

// A project's files as a run reads them: the workspace and the engine
// adapter it was built with.
using ProjectWorkspace = std::pair<Workspace, std::shared_ptr<const engine::EngineAdapter>>;
using WorkspaceOf = std::function<Result<ProjectWorkspace>(const Project&)>;

// What the runner reads from the settings and projects sides. The Service
// wires each one, so the runner holds no object of theirs.
struct RunnerSeams {
  // The stored settings, normalised (the defaults when none are stored); the store's error.
  std::function<Result<AppSettings>()> settings;
  // The registered project of an id; NotFound "project {id}".
  std::function<Result<Project>(std::string_view project_id)> project;
  // The project's workspace with the engine adapter it was built with.
  WorkspaceOf workspace;
  // A team run's stored task and change set, for its team; never fails the run.
  std::function<void(const AgentTaskRequest&, const AgentTask&, const std::optional<changeset::ChangeSet>&)>
      team_run_finished;
  // A team run that failed before its task was stored, with the error, for its team.
  std::function<void(const AgentTaskRequest&, const CoreError&)> team_run_refused;
  // The <ui_changes> of an answer, checked against the run's context.
  ReadUiChanges read_ui_changes;
};

// The error of a run that was going on when the program was killed.
inline constexpr std::string_view kInterruptedRun = "The run was interrupted when Quorvane closed.";

// The ids of the providers that can be used now: those needing no key, and
// those whose key is stored.
std::vector<std::string> connected_providers(const provider::ProviderContext& providers);

class Runner {
 public:
  // `store`, `secrets` and `resources` must outlive the runner.
  Runner(Store& store, provider::ProviderRegistry providers, platform::SecretStore& secrets,
         resources::ResourceManager& resources, RunnerSeams seams);
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // ---- providers ------------------------------------------------------------

  const provider::ProviderRegistry& providers() const { return providers_; }
  // The registry and the credential store, as the provider operations take them.
  provider::ProviderContext provider_context() const { return {providers_, secrets_}; }
  // Puts `provider` in the registry under its id, replacing the built-in one
  // (tests and benchmarks: a quick demo, a provider that fails). Call it
  // before any run starts.
  void use_provider(provider::ProviderPtr provider) { providers_.insert(std::move(provider)); }
  // The provider with its stored key: `NotFound` "AI provider {id}",
  // `MissingCredentials` when it needs a key and none is stored, or `Secret`.
  Result<provider::ProviderRoute> provider_with_key(std::string_view provider_id, std::string_view model) const;
  // The fallback a run whose primary provider is `primary_provider_id` may
  // use. Never fails: a problem is an unavailable route with its reason.
  FallbackRoute fallback_route(const AppSettings& settings, std::string_view primary_provider_id) const;

  // ---- the project's agent --------------------------------------------------

  // The project's agent, made with the settings' default provider and model and
  // stored on first use. Does not check that the project exists.
  Result<Agent> get_agent(std::string_view project_id);
  // Checks and stores the user's changes to the project's agent (made first
  // when missing); nothing is stored when a check fails.
  Result<Agent> update_agent(std::string_view project_id, const UpdateAgentInput& input);

  // ---- runs -------------------------------------------------------------------

  // Runs one prompt as an agent task with `task_id`, sending its events to
  // `sink`; `cancel` stops it. Fails only before the task is stored (blank
  // prompt, unknown project, provider, continuation refused, first save) or
  // when the final save fails; every failure of the run itself ends in the
  // returned task ("failed", "cancelled").
  Result<AgentTask> start_agent_task(AgentTaskRequest request, std::string task_id, EventSink sink,
                                     const runtime::CancellationToken& cancel);
  // The request compiled as a run's first round would compile it, asking no
  // provider; the prompt preview masks `known_secrets`.
  Result<TaskAnalysis> analyze_agent_task(const AgentTaskRequest& request,
                                          const std::vector<std::string>& known_secrets);

  // ---- tasks ------------------------------------------------------------------

  // Stores the task whole, or without its prompt texts when the settings
  // keep no prompt history. The store's error.
  Result<void> save_task(const AgentTask& task, const AppSettings& settings);
  // Stores the task again with a new status; a missing task is no error.
  Result<void> set_task_status(std::string_view task_id, AgentTaskStatus status);
  // For a start, before any run: every stored task that a killed run left
  // reading the project or generating ends as failed, interrupted, now
  // (kInterruptedRun). The tasks ended; a store failure ends none.
  std::vector<AgentTask> end_interrupted_tasks();
  // The agent's last six turns in the project, oldest first; empty on a store failure.
  std::vector<intelligence::conversation::ConversationTurn> conversation_turns(std::string_view project_id,
                                                                               std::string_view agent_id);
  // The project's 100 newest tasks.
  Result<std::vector<AgentTask>> list_tasks(std::string_view project_id);

  // What the change-set operations take from the agent side: the project's
  // files through the workspace seam, and the task status after a decision.
  changeset::Hooks change_set_hooks();

 private:
  struct Start;
  Result<Start> prepare_start(const AgentTaskRequest& request);
  Result<provider::ProviderRoute> primary_route(const AgentTaskRequest& request, const Agent& agent) const;
  std::vector<intelligence::conversation::ConversationTurn> conversation_for(const AgentTaskRequest& request,
                                                                             const Project& project,
                                                                             const Agent& agent);
  Result<void> open_task(const AgentTask& task, const std::optional<AgentTask>& earlier, const AppSettings& settings,
                         const EventSink& sink);
  std::string admit_job(const AgentTaskRequest& request, const Agent& agent, const std::string& prompt,
                        const runtime::CancellationToken& cancel);
  void finish_job(const std::string& job_id, const Result<RoundOutcome>& outcome);
  Result<void> save_final(const AgentTask& task, std::optional<changeset::ChangeSet>& changeset,
                          const AppSettings& settings);

  Store& store_;
  AgentStore tasks_;
  changeset::HistoryStore history_;
  provider::ProviderRegistry providers_;
  platform::SecretStore& secrets_;
  resources::ResourceManager& resources_;
  RunnerSeams seams_;
};

}  // namespace zelvador::agent
