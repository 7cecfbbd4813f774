// The runner's providers, the project's agent and the hooks it gives the
// change-set operations; the runs themselves are in run.cpp and rounds.cpp.
#include "agent/runner.hpp"

#include <fmt/format.h>

#include "text.hpp"

namespace zelvador::agent {

Runner::Runner(Store& store, provider::ProviderRegistry providers, platform::SecretStore& secrets,
               resources::ResourceManager& resources, RunnerSeams seams)
    : store_(store),
      tasks_(store),
      history_(store),
      providers_(std::move(providers)),
      secrets_(secrets),
      resources_(resources),
      seams_(std::move(seams)) {}

Result<provider::ProviderRoute> Runner::provider_with_key(std::string_view provider_id, std::string_view model) const {
  return provider::provider_with_key(provider_context(), provider_id, model);
}

FallbackRoute Runner::fallback_route(const AppSettings& s, std::string_view primary_provider_id) const {
  if (!s.fallback_provider_id || *s.fallback_provider_id == primary_provider_id) return {};
  if (trim_white_space(s.fallback_model).empty()) return FallbackRoute::unavailable("no fallback model is configured");
  auto route = provider_with_key(*s.fallback_provider_id, s.fallback_model);
  if (route) return FallbackRoute::available(std::move(*route));
  const CoreError& e = route.error();
  if (e.kind() == ErrorKind::MissingCredentials)
    return FallbackRoute::unavailable(fmt::format("{} is not connected", e.payload()));
  return FallbackRoute::unavailable(e.message());
}

// The default agent is stored under the same hold of the store's lock as the
// look-up, so two first uses racing end with one agent.
Result<Agent> Runner::get_agent(std::string_view project_id) {
  auto stored = tasks_.get_project_agent(project_id);
  if (!stored) return fail(stored.error());
  if (*stored) return std::move(**stored);
  auto s = seams_.settings();
  if (!s) return fail(s.error());
  return tasks_.first_project_agent(default_agent(std::string(project_id), s->default_provider_id, s->default_model));
}

Result<Agent> Runner::update_agent(std::string_view project_id, const UpdateAgentInput& input) {
  auto stored = get_agent(project_id);
  if (!stored) return fail(stored.error());
  auto updated = updated_agent(std::move(*stored), input, [this](std::string_view provider_id) -> Result<void> {
    if (auto known = providers_.get(provider_id); !known) return fail(known.error());
    return {};
  });
  if (!updated) return fail(updated.error());
  if (auto saved = tasks_.upsert_agent(*updated); !saved) return fail(saved.error());
  return updated;
}

changeset::Hooks Runner::change_set_hooks() {
  changeset::Hooks hooks;
  hooks.files = [this](const Project& project) -> Result<Workspace> {
    auto ws = seams_.workspace(project);
    if (!ws) return fail(ws.error());
    return std::move(ws->first);
  };
  hooks.set_task_status = [this](const std::string& task_id, changeset::TaskDecision decision) {
    return set_task_status(task_id, decision == changeset::TaskDecision::Applied ? AgentTaskStatus::Applied
                                                                                 : AgentTaskStatus::Rejected);
  };
  // The agent team keeps no per-change-set state in this build.
  hooks.note_team_changeset_applied = [](const changeset::ChangeSet&) {};
  return hooks;
}

}  // namespace zelvador::agent
