// The Roblox Open Cloud key commands: its status, linking a pasted key,
// unlinking it, and the Creator Dashboard page where keys are made.
#include "agent_window/agent_window.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "platform/platform.hpp"
#include "projects/projects.hpp"
#include "roblox_cloud/roblox_cloud.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

namespace rc = zelvador::roblox_cloud;
namespace codec = zelvador::codec;
using zelvador::Result;

namespace {

constexpr std::string_view kKeyLinkedNote =
    "[Quorvane] The user linked a Roblox API key to this project: roblox_cloud_request works now, go on.";

struct LinkKeyArgs {
  std::string project_id;
  std::string key;
  std::optional<std::string> window_id;
};
constexpr auto codec_record(codec::Of<LinkKeyArgs>) {
  using namespace codec;
  using R = LinkKeyArgs;
  return record<R>("LinkKeyArgs", required<&R::project_id>("projectId"), required<&R::key>("key"),
                   defaulted<&R::window_id>("windowId"));
}

zelvador::platform::SecretStore& secrets(CommandContext& c) { return *core(c).secret_store(); }

}  // namespace

void register_roblox_cloud_commands(Registry& registry) {
  add_command(registry, "roblox_key_status", [](CommandContext& c, ProjectArgs a) {
    auto status = rc::key_status(secrets(c), a.project_id);
    status.put_off = !status.linked && rc::key_put_off(store(c), a.project_id);
    return Result<rc::RobloxKeyStatus>(std::move(status));
  });
  // "Later": the dialog no longer opens by itself for the project until a key is linked.
  add_command(registry, "put_off_roblox_key", [](CommandContext& c, ProjectArgs a) -> Result<void> {
    if (auto project = zelvador::projects::get_project(store(c), a.project_id); !project)
      return zelvador::fail(project.error());
    return rc::set_key_put_off(store(c), a.project_id, true);
  });
  add_command(registry, "unlink_roblox_key",
              [](CommandContext& c, ProjectArgs a) { return rc::unlink_key(secrets(c), a.project_id); });
  add_command(registry, "open_roblox_key_page", [](CommandContext&) {
    desktop_launcher()->open_url(rc::key_page_url());
    return Result<void>();
  });
  add_command(registry, "link_roblox_key", [](CommandContext& c, LinkKeyArgs a) -> Result<rc::RobloxKeyStatus> {
    if (auto project = zelvador::projects::get_project(store(c), a.project_id); !project)
      return zelvador::fail(project.error());
    auto status = rc::link_key(secrets(c), a.project_id, a.key);
    if (!status) return status;
    // A later unlinking asks again as the project opens.
    (void)rc::set_key_put_off(store(c), a.project_id, false);
    // Only a window of this very project hears that its key is there.
    if (a.window_id) {
      auto& windows = *c.state->agent_windows();
      if (zelvador::agent_window::project_of(windows, *a.window_id) == a.project_id)
        (void)zelvador::agent_window::post_note(windows, *a.window_id, kKeyLinkedNote);
    }
    return status;
  });
}

}  // namespace quorvane
