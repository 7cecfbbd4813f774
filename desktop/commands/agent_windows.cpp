// Commands of the agent terminal windows: opening a coding agent in a
// terminal with its output on the page's channel, typing into it, resizing
// and closing it, and the tool list with its updates. The windows that are
// open are kept in session.json so that a start after a crash reopens them.
#include <string>
#include <variant>

#include "agent_window/agent_window.hpp"
#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/agent_windows.hpp"
#include "core_link.hpp"
#include "engine/engine.hpp"
#include "projects/projects.hpp"
#include "service.hpp"
#include "settings/settings.hpp"
#include "state.hpp"
#include "util.hpp"

namespace quorvane {

using zelvador::CoreError;
using zelvador::Result;
namespace aw = zelvador::agent_window;
namespace codec = zelvador::codec;

void send_window_event(const Channel& channel, aw::AgentWindowEvent event) {
  if (auto* output = std::get_if<aw::AgentWindowEvent::Output>(&event.value)) {
    // Room for a terminal's escapes too (\u001b is six bytes for one).
    const std::size_t room = output->data.size() + output->data.size() / 4 + 64;
    (void)channel.send_text(aw::append_output_ipc_body, std::move(output->data), room);
    return;
  }
  (void)channel.send_written([&](std::string& out) { aw::append_ipc_body(out, event); }, 64);
}

namespace {

struct OpenArgs {
  std::string project_id;
  std::string tool_id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  bool resume = false;
  std::optional<std::string> first_message;
  std::optional<std::string> session_id;
  // The user agreed, for this project, that the agents' own settings may
  // list its folder as trusted.
  std::optional<bool> trust_project;
  Channel on_event;
};
constexpr auto codec_record(codec::Of<OpenArgs>) {
  using namespace codec;
  using R = OpenArgs;
  return record<R>("OpenAgentWindowArgs", required<&R::project_id>("projectId"), required<&R::tool_id>("toolId"),
                   required<&R::cols>("cols"), required<&R::rows>("rows"), required<&R::resume>("resume"),
                   optional<&R::first_message>("firstMessage"), optional<&R::session_id>("sessionId"),
                   optional<&R::trust_project>("trustProject"), required<&R::on_event>("onEvent"));
}

struct WriteArgs {
  std::string window_id;
  std::string data;
};
constexpr auto codec_record(codec::Of<WriteArgs>) {
  using namespace codec;
  return record<WriteArgs>("WriteAgentWindowArgs", required<&WriteArgs::window_id>("windowId"),
                           required<&WriteArgs::data>("data"));
}

struct ResizeArgs {
  std::string window_id;
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
};
constexpr auto codec_record(codec::Of<ResizeArgs>) {
  using namespace codec;
  using R = ResizeArgs;
  return record<R>("ResizeAgentWindowArgs", required<&R::window_id>("windowId"), required<&R::cols>("cols"),
                   required<&R::rows>("rows"));
}

struct WindowArgs {
  std::string window_id;
};
constexpr auto codec_record(codec::Of<WindowArgs>) {
  using namespace codec;
  return record<WindowArgs>("AgentWindowArgs", required<&WindowArgs::window_id>("windowId"));
}

// The window id once open has answered, and whether the agent ended before
// that; both under one lock with the session file's updates, so a window
// that ends at once is never left in session.json.
struct WindowSlot {
  std::mutex mutex;
  std::optional<std::string> id;
  bool ended = false;
};

Result<std::string> open_agent_window(CommandContext& c, OpenArgs a) {
  auto& service = *c.state->service();
  auto project = zelvador::projects::get_project(service.store(), a.project_id);
  if (!project) return zelvador::fail(std::move(project).error());
  auto settings = service.settings().read();
  if (!settings) return zelvador::fail(std::move(settings).error());
  if (!settings->ai_notice_accepted)
    return zelvador::fail(CoreError::invalid("Read and accept the notice about AI windows first."));
  // The guide files go into the project's own folder alone, and the tool
  // starts in it: held open until the window's process has entered it.
  auto folder = zelvador::projects::project_folder(*project);
  if (!folder) return zelvador::fail(std::move(folder).error());
  const std::filesystem::path root(project->root_path);
  zelvador::engine::engine_guide::write_managed_block(*folder, project->engine);
  auto mcp = zelvador::bridge::bridge_mcp_url(c.state->bridge());
  std::optional<std::string> session_id = a.session_id;
  if (!session_id && a.tool_id == "claude-code") session_id = zelvador::util::new_uuid();

  auto slot = std::make_shared<WindowSlot>();
  std::weak_ptr<zelvador::Service> weak_service = c.state->service();
  aw::OpenRequest r;
  r.tool_id = a.tool_id;
  r.project_id = a.project_id;
  r.project_root = root;
  r.working_folder = folder->fd();
  r.mcp_base_url = std::move(mcp);
  r.resume = a.resume;
  r.session_id = session_id;
  r.first_message = a.first_message;
  r.autonomous = settings->ai_autonomous;
  r.pre_trust = a.trust_project.value_or(false);
  r.cols = a.cols;
  r.rows = a.rows;
  r.on_output = [channel = a.on_event](std::string text) {
    send_window_event(channel, {aw::AgentWindowEvent::Output{std::move(text)}});
  };
  r.on_exit = [channel = a.on_event, slot, weak_service](std::optional<std::uint32_t> code) {
    {
      std::lock_guard lock(slot->mutex);
      if (!slot->id) slot->ended = true;
      else if (auto s = weak_service.lock()) (void)s->session().close_agent_window(*slot->id);
    }
    send_window_event(channel, {aw::AgentWindowEvent::Exit{code}});
  };
  auto id = aw::open(c.state->agent_windows(), std::move(r));
  if (!id) return id;
  {
    std::lock_guard lock(slot->mutex);
    slot->id = *id;
    if (!slot->ended)
      (void)service.session().remember_agent_window({*id, a.project_id, a.tool_id, session_id});
  }
  return id;
}

// What opening an agent window would write in the project's folder now, so
// that the page can say it before anything is written.
Result<std::vector<zelvador::engine::engine_guide::GuideFileChange>> agent_guide_changes(CommandContext& c,
                                                                                          const ProjectArgs& a) {
  namespace guide = zelvador::engine::engine_guide;
  auto project = zelvador::projects::get_project(c.state->service()->store(), a.project_id);
  if (!project) return zelvador::fail(std::move(project).error());
  auto folder = zelvador::projects::project_folder(*project);
  if (!folder) return zelvador::fail(std::move(folder).error());
  auto changes = guide::planned_changes(*folder, project->engine);
  guide::mark_tracked(*folder, changes);
  return changes;
}

}  // namespace

void register_agent_window_commands(Registry& registry) {
  add_command(registry, "agent_guide_changes",
              [](CommandContext& c, ProjectArgs a) { return agent_guide_changes(c, a); });
  add_command(registry, "open_agent_window", [](CommandContext& c, OpenArgs a) { return open_agent_window(c, std::move(a)); });
  add_command(registry, "write_agent_window", [](CommandContext& c, WriteArgs a) {
    return aw::write(*c.state->agent_windows(), a.window_id, a.data);
  });
  add_command(registry, "resize_agent_window", [](CommandContext& c, ResizeArgs a) {
    return aw::resize(*c.state->agent_windows(), a.window_id, a.cols, a.rows);
  });
  add_command(registry, "close_agent_window", [](CommandContext& c, WindowArgs a) -> Result<void> {
    aw::close(*c.state->agent_windows(), a.window_id);
    (void)c.state->service()->session().close_agent_window(a.window_id);
    return {};
  });
  add_command(registry, "close_project_agent_windows", [](CommandContext& c, ProjectArgs a) -> Result<void> {
    aw::close_project(*c.state->agent_windows(), a.project_id);
    (void)c.state->service()->session().close_project_agent_windows(a.project_id);
    return {};
  });
  add_command(registry, "list_agent_tools", [](CommandContext&) {
    return Result<std::vector<aw::AgentTool>>(aw::list_agent_tools());
  });
  add_command(registry, "update_agent_tools", [](CommandContext&) {
    return Result<std::vector<aw::AgentToolUpdate>>(aw::update_agent_tools());
  });
}

}  // namespace quorvane
