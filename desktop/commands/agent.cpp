// Commands of agent runs: one prompt run as an agent task with its events on
// the page's channel, its cancellation, the project's tasks, the analysis of
// a request while it is typed, and the work session's drafts and pasted
// pictures.
#include <filesystem>

#include "agent/agent.hpp"
#include "args.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::CoreError;
using zelvador::Result;
using zelvador::Service;
namespace agent = zelvador::agent;

namespace {

Service& core(CommandContext& c) { return *c.state->service(); }
agent::Runner& runner(CommandContext& c) { return core(c).runner(); }

struct RequestArgs {
  std::string project_id;
  std::string prompt;
  std::vector<std::string> pinned_paths;
  std::optional<std::string> continue_from_task_id;
  bool share_selection = false;
  bool share_hierarchy = false;
  bool share_source = false;
  std::optional<zelvador::intelligence::ModelRef> model_override;
  std::optional<std::vector<std::string>> excluded_memory_ids;
};

// The request of a prompt typed in the agent chat. The Studio bridge is not
// part of this build, so Studio is never connected and a share is refused
// with the bridge's own first refusal.
Result<agent::AgentTaskRequest> collect_studio_context(RequestArgs a) {
  if (a.share_selection || a.share_hierarchy || a.share_source)
    return zelvador::fail(CoreError::invalid("Roblox Studio is not connected"));
  agent::AgentTaskRequest r;
  r.origin = agent::TaskOrigin::User;
  r.project_id = std::move(a.project_id);
  r.prompt = std::move(a.prompt);
  r.pinned_paths = std::move(a.pinned_paths);
  r.continue_from_task_id = std::move(a.continue_from_task_id);
  r.model_override = std::move(a.model_override);
  r.excluded_memory_ids = a.excluded_memory_ids.value_or(std::vector<std::string>{});
  r.studio_connected = false;
  return r;
}

// The values a prompt preview must never show: the stored provider keys.
std::vector<std::string> known_secrets(Service& service) {
  std::vector<std::string> out;
  for (const auto& [id, provider] : service.providers().entries()) {
    if (!provider->descriptor().requires_api_key) continue;
    if (auto key = service.secret_store()->get(zelvador::provider::api_key_entry(id)); key && *key)
      out.push_back(**key);
  }
  return out;
}

// Frees the project's place in the task registry however the run ends.
struct TaskRegistration {
  AppState& state;
  std::string project_id;
  ~TaskRegistration() { state.end_task(project_id); }
};

}  // namespace

void register_agent_commands(Registry& registry) {
  add_typed(registry, "run_agent_task",
            [](CommandContext& c, std::string project_id, std::string prompt, std::vector<std::string> pinned,
               std::optional<std::string> continue_from, bool selection, bool hierarchy, bool source,
               std::optional<zelvador::intelligence::ModelRef> model_override,
               std::optional<std::vector<std::string>> excluded, Channel on_event) -> Result<OJson> {
              auto request = collect_studio_context({project_id, std::move(prompt), std::move(pinned),
                                                     std::move(continue_from), selection, hierarchy, source,
                                                     std::move(model_override), std::move(excluded)});
              if (!request) return zelvador::fail(request.error());
              auto registered = c.state->begin_task(project_id);
              if (!registered) return zelvador::fail(registered.error());
              TaskRegistration hold{*c.state, project_id};
              auto sink = [on_event](const agent::AgentEvent& e) { (void)on_event.send(agent::ipc_body(e)); };
              return reply(runner(c).start_agent_task(std::move(*request), std::move(registered->first), sink,
                                                      registered->second));
            });
  add_typed(registry, "cancel_agent_task", [](CommandContext& c, std::string project_id) {
    return Result<OJson>(OJson(c.state->cancel_task(project_id)));
  });
  add_typed(registry, "list_tasks",
            [](CommandContext& c, std::string project_id) { return reply(runner(c).list_tasks(project_id)); });
  add_typed(registry, "analyze_agent_task",
            [](CommandContext& c, std::string project_id, std::string prompt, std::vector<std::string> pinned,
               std::optional<std::string> continue_from, bool selection, bool hierarchy, bool source,
               std::optional<zelvador::intelligence::ModelRef> model_override,
               std::optional<std::vector<std::string>> excluded) -> Result<OJson> {
              auto request = collect_studio_context({std::move(project_id), std::move(prompt), std::move(pinned),
                                                     std::move(continue_from), selection, hierarchy, source,
                                                     std::move(model_override), std::move(excluded)});
              if (!request) return zelvador::fail(request.error());
              return reply(runner(c).analyze_agent_task(*request, known_secrets(core(c))));
            });
  add_typed(registry, "get_agent",
            [](CommandContext& c, std::string project_id) { return reply(runner(c).get_agent(project_id)); });
  add_typed(registry, "update_agent", [](CommandContext& c, std::string project_id, zelvador::agent::UpdateAgentInput input) {
    return reply(runner(c).update_agent(project_id, input));
  });

  // The work session.
  add_typed(registry, "save_pasted_image", [](CommandContext&, RawRequest raw) -> Result<OJson> {
    if (raw.body.empty()) return zelvador::fail(CoreError::invalid("no image"));
    std::error_code ec;
    const auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) return zelvador::fail(CoreError::io(ec));
    auto saved = agent::save_pasted_image(agent::pasted_images_folder(temp), raw.body);
    if (!saved) return zelvador::fail(saved.error());
    return OJson(*saved);
  });
}

}  // namespace quorvane
