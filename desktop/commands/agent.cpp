// Commands of agent runs: one prompt run as an agent task with its events on
// the page's channel, its cancellation, the project's tasks, the analysis of
// a request while it is typed, and the work session's drafts and pasted
// pictures.
#include <algorithm>
#include <filesystem>
#include <set>

#include "agent/agent.hpp"
#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::CoreError;
using zelvador::Result;
using zelvador::Service;
namespace agent = zelvador::agent;
namespace codec = zelvador::codec;
namespace bridge = zelvador::bridge;

namespace {

agent::Runner& runner(CommandContext& c) { return core(c).runner(); }

// A prompt typed in the agent chat, as analyze_agent_task takes it.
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

// The same prompt as run_agent_task takes it, with the channel of its events.
struct RunArgs {
  std::string project_id;
  std::string prompt;
  std::vector<std::string> pinned_paths;
  std::optional<std::string> continue_from_task_id;
  bool share_selection = false;
  bool share_hierarchy = false;
  bool share_source = false;
  std::optional<zelvador::intelligence::ModelRef> model_override;
  std::optional<std::vector<std::string>> excluded_memory_ids;
  Channel on_event;
};

// The keys of a prompt, shared by both records; `more` follow them.
template <class R, class... More>
constexpr auto request_record(std::string_view name, More... more) {
  using namespace codec;
  return record<R>(name, required<&R::project_id>("projectId"), required<&R::prompt>("prompt"),
                   required<&R::pinned_paths>("pinnedPaths"), optional<&R::continue_from_task_id>("continueFromTaskId"),
                   required<&R::share_selection>("shareStudioSelection"),
                   required<&R::share_hierarchy>("shareStudioHierarchy"),
                   required<&R::share_source>("shareStudioSource"), optional<&R::model_override>("modelOverride"),
                   optional<&R::excluded_memory_ids>("excludedMemoryIds"), more...);
}
constexpr auto codec_record(codec::Of<RequestArgs>) { return request_record<RequestArgs>("RequestArgs"); }
constexpr auto codec_record(codec::Of<RunArgs>) {
  return request_record<RunArgs>("RunArgs", codec::required<&RunArgs::on_event>("onEvent"));
}

struct UpdateAgentArgs {
  std::string project_id;
  agent::UpdateAgentInput input;
};
constexpr auto codec_record(codec::Of<UpdateAgentArgs>) {
  using namespace codec;
  using R = UpdateAgentArgs;
  return record<R>("UpdateAgentArgs", required<&R::project_id>("projectId"), required<&R::input>("input"));
}

agent::StudioContextKind context_kind(bridge::StudioContextKind kind) {
  switch (kind) {
    case bridge::StudioContextKind::hierarchy: return agent::StudioContextKind::Hierarchy;
    case bridge::StudioContextKind::source: return agent::StudioContextKind::Source;
    default: return agent::StudioContextKind::Selection;
  }
}

// The request of a prompt typed in the agent chat, its fields moved out of
// `a`, with what the share flags allow of Studio: the context blocks, the
// shared sources and what the project graph ties to them. Each question to
// the bridge takes its lock by itself.
template <class A>
Result<agent::AgentTaskRequest> collect_studio_context(bridge::Bridge& b, A& a) {
  auto blocks = b.studio_context(a.share_selection, a.share_hierarchy, a.share_source);
  if (!blocks) return zelvador::fail(CoreError::invalid(blocks.error()));
  agent::AgentTaskRequest r;
  r.studio_connected = b.status().state == bridge::BridgeConnectionState::connected;
  if (a.share_source)
    if (auto snapshot = b.script_sources())
      for (auto& s : snapshot->scripts)
        r.studio_sources.push_back({std::move(s.name), std::move(s.class_name), std::move(s.path),
                                    std::move(s.source), std::move(s.sha256), s.truncated});
  std::vector<std::string> paths;
  for (const auto& s : r.studio_sources) paths.push_back(s.path);
  if (!paths.empty()) {
    std::set<std::string> related;
    for (const auto& [path, dependents] : b.impact_of(paths))
      for (const auto& d : dependents)
        if (std::find(paths.begin(), paths.end(), d) == paths.end()) related.insert(d);
    r.impact_count = related.size();
    r.related_scripts = b.related_scripts(paths);
  }
  for (auto& block : *blocks) {
    const std::uint64_t bytes = block.text.size();
    r.studio_items.push_back({context_kind(block.kind), std::move(block.label), std::move(block.text), bytes});
  }
  r.origin = agent::TaskOrigin::User;
  r.project_id = std::move(a.project_id);
  r.prompt = std::move(a.prompt);
  r.pinned_paths = std::move(a.pinned_paths);
  r.continue_from_task_id = std::move(a.continue_from_task_id);
  r.model_override = std::move(a.model_override);
  r.excluded_memory_ids = a.excluded_memory_ids.value_or(std::vector<std::string>{});
  return r;
}

// The values a prompt preview must never show: the stored provider keys and the
// bridge's pairing code.
std::vector<std::string> known_secrets(Service& service, zelvador::bridge::Bridge& bridge) {
  std::vector<std::string> out;
  if (auto token = bridge.status().pairing_token; token && !token->empty()) out.push_back(std::move(*token));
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
  add_command(registry, "run_agent_task", [](CommandContext& c, RunArgs a) -> Result<OJson> {
    const std::string project_id = a.project_id;
    auto request = collect_studio_context(c.state->bridge(), a);
    if (!request) return zelvador::fail(request.error());
    auto registered = c.state->begin_task(project_id);
    if (!registered) return zelvador::fail(registered.error());
    TaskRegistration hold{*c.state, project_id};
    auto sink = [on_event = a.on_event](const agent::AgentEvent& e) { (void)on_event.send(agent::ipc_body(e)); };
    return reply(runner(c).start_agent_task(std::move(*request), std::move(registered->first), sink,
                                            registered->second));
  });
  add_command(registry, "cancel_agent_task", [](CommandContext& c, ProjectArgs a) {
    return Result<OJson>(OJson(c.state->cancel_task(a.project_id)));
  });
  add_command(registry, "list_tasks",
              [](CommandContext& c, ProjectArgs a) { return reply(runner(c).list_tasks(a.project_id)); });
  add_command(registry, "analyze_agent_task", [](CommandContext& c, RequestArgs a) -> Result<OJson> {
    auto request = collect_studio_context(c.state->bridge(), a);
    if (!request) return zelvador::fail(request.error());
    return reply(runner(c).analyze_agent_task(*request, known_secrets(core(c), c.state->bridge())));
  });
  add_command(registry, "get_agent",
              [](CommandContext& c, ProjectArgs a) { return reply(runner(c).get_agent(a.project_id)); });
  add_command(registry, "update_agent", [](CommandContext& c, UpdateAgentArgs a) {
    return reply(runner(c).update_agent(a.project_id, a.input));
  });

  // The work session.
  add_command(registry, "save_pasted_image", [](CommandContext&, RawRequest raw) -> Result<OJson> {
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
