// The core's composition root: opened once on the data folder and shared by
// every command for the life of the process. It owns the store, the settings,
// the projects, the UI session, the support reports, the provider and voice
// registries, the resource manager, the 3D engine state and the engine
// adapters, each serialising itself; there is no lock over the whole Service.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/permissions.hpp"
#include "engine/engine.hpp"
#include "error.hpp"
#include "platform/platform.hpp"
#include "production/production.hpp"
#include "projects/projects.hpp"
#include "provider/provider.hpp"
#include "session/session.hpp"
#include "settings/settings.hpp"
#include "workspace/workspace.hpp"

namespace zelvador {

class Store;

namespace agent {
struct AgentTask;
struct AgentTaskRequest;
struct AgentEvent;
struct TaskAnalysis;
enum class AgentTaskStatus;
namespace conversation {
struct ConversationTurn;
}
}  // namespace agent

namespace resources {
class ResourceManager;
}
namespace changeset {
class ChangeSets;
struct Hooks;
}
namespace blender {
class BlenderEngineState;
}
namespace team {
class TeamRegistry;
}
namespace voice {
class VoiceRegistry;
}

// What an agent run may fall back to when its primary provider fails.
struct FallbackRoute {
  enum class Kind { None, Unavailable, Available } kind = Kind::None;
  std::string reason;             // when unavailable
  provider::ProviderRoute route;  // when available: the provider, its key and the model
};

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
  const provider::ProviderRegistry& providers() const { return providers_; }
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
  // The adapter of an engine, shared.
  std::shared_ptr<const engine::EngineAdapter> engine_adapter(EngineKind engine) const;

  // The registry and the credential store, as the provider operations take them.
  provider::ProviderContext provider_context() const { return {providers_, *secrets_}; }
  // The provider with its stored key: `NotFound` "AI provider {id}",
  // `MissingCredentials` when it needs a key and none is stored, or `Secret`.
  Result<provider::ProviderRoute> provider_with_key(std::string_view provider_id, std::string_view model) const;

  // The fallback an agent run whose primary provider is `primary_provider_id`
  // may use. Never fails: a problem is an unavailable route with its reason.
  FallbackRoute fallback_route(const AppSettings& settings, std::string_view primary_provider_id);

  // The project's agent, made with the settings' default provider and model and
  // stored on first use. Does not check that the project exists.
  Result<agent::Agent> get_agent(std::string_view project_id);
  // Checks and stores the user's changes to the project's agent (made first
  // when missing); nothing is stored when a check fails.
  Result<agent::Agent> update_agent(std::string_view project_id, const agent::UpdateAgentInput& input);

  // ---- agent runs (agent/run.cpp, agent/rounds.cpp, agent/compile.cpp) ----

  // Runs one prompt as an agent task with `task_id`, sending its events to
  // `sink`; `cancel` stops it. Fails only before the task is stored (blank
  // prompt, unknown project, provider, continuation refused, first save) or
  // when the final save fails; every failure of the run itself ends in the
  // returned task ("failed", "cancelled").
  Result<agent::AgentTask> start_agent_task(agent::AgentTaskRequest request, std::string task_id,
                                            std::function<void(const agent::AgentEvent&)> sink,
                                            const runtime::CancellationToken& cancel);
  // The request compiled as a run's first round would compile it, asking no
  // provider; the prompt preview masks `known_secrets`.
  Result<agent::TaskAnalysis> analyze_agent_task(const agent::AgentTaskRequest& request,
                                                 const std::vector<std::string>& known_secrets);
  // Stores the task whole, or without its prompt texts when the settings
  // keep no prompt history. The store's error.
  Result<void> save_task(const agent::AgentTask& task, const AppSettings& settings);
  // Stores the task again with a new status; a missing task is no error.
  Result<void> set_task_status(std::string_view task_id, agent::AgentTaskStatus status);
  // The agent's last six turns in the project, oldest first; empty on a store failure.
  std::vector<agent::conversation::ConversationTurn> conversation_turns(std::string_view project_id,
                                                                        std::string_view agent_id);
  // The project's 100 newest tasks.
  Result<std::vector<agent::AgentTask>> list_tasks(std::string_view project_id);
  // Puts `provider` in the registry under its id, replacing the built-in one
  // (tests and benchmarks: a quick demo, a provider that fails). Call it
  // before any run starts.
  void use_provider(provider::ProviderPtr provider) { providers_.insert(std::move(provider)); }

 private:
  Service(std::filesystem::path data_dir, std::unique_ptr<Store> store, std::shared_ptr<platform::SecretStore> secrets,
          provider::ProviderRegistry providers, std::unique_ptr<voice::VoiceRegistry> voices,
          std::unique_ptr<resources::ResourceManager> resources);

  // What the change-set operations take from the rest of the service.
  changeset::Hooks change_set_hooks();

  std::filesystem::path data_dir_;
  std::filesystem::path snapshots_dir_;
  std::unique_ptr<Store> store_;
  std::shared_ptr<platform::SecretStore> secrets_;
  provider::ProviderRegistry providers_;
  std::unique_ptr<voice::VoiceRegistry> voices_;
  std::unique_ptr<resources::ResourceManager> resources_;
  std::unique_ptr<blender::BlenderEngineState> blender_;
  std::shared_ptr<const engine::EngineAdapter> roblox_, unity_, unreal_;
  std::unique_ptr<team::TeamRegistry> teams_;
  std::unique_ptr<changeset::ChangeSets> change_sets_;
  std::filesystem::path voice_tmp_, voice_recordings_;
  std::unique_ptr<settings::Settings> settings_;
  std::unique_ptr<projects::Projects> projects_;
  std::unique_ptr<session::Session> session_;
  std::unique_ptr<production::Support> support_;
};

}  // namespace zelvador
