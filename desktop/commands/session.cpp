// Commands around the UI session and the first-run guide: the start and end
// of a session with its crash recovery, the unsent prompts, the guide's
// stored state and the state of the Studio plugin setup shown in it.
#include <string_view>

#include "agent_window/agent_window.hpp"
#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/bridge.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "rojo/rojo.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::Result;

namespace codec = zelvador::codec;

namespace {

struct DraftArgs {
  std::string project_id;
  std::string text;
};
constexpr auto codec_record(codec::Of<DraftArgs>) {
  using namespace codec;
  using R = DraftArgs;
  return record<R>("DraftArgs", required<&R::project_id>("projectId"), required<&R::text>("text"));
}

struct OnboardingArgs {
  zelvador::OnboardingState onboarding;
};
constexpr auto codec_record(codec::Of<OnboardingArgs>) {
  using namespace codec;
  using R = OnboardingArgs;
  return record<R>("OnboardingArgs", required<&R::onboarding>("onboarding"));
}

struct PluginSetupArgs {
  bool plugin_installed = false;
  bool studio_running = false;
};
constexpr auto codec_record(codec::Of<PluginSetupArgs>) {
  using namespace codec;
  using R = PluginSetupArgs;
  return record<R>("PluginSetupArgs", required<&R::plugin_installed>("pluginInstalled"),
                   required<&R::studio_running>("studioRunning"));
}

// What the guide needs to know of the Studio bridge.
struct BridgeView {
  bool connected = false;
  bool studio_reported = false;  // the plugin has sent its place, game and version
  zelvador::bridge::StudioAsk studio_asks = zelvador::bridge::StudioAsk::nothing;  // what Studio asks the user
};

// A live connection wins over the flags the UI gives, and a plugin asking
// over whether one is installed: the plugin this desktop installed asks the
// user to accept the link, one without its install key for the pairing code.
// A plugin from before, whose hello does not say, is taken for the one in
// Studio's plugins folder when there is one. "plugin_installed" is never
// answered here.
std::string_view plugin_setup_state(const BridgeView& bridge, bool plugin_installed, bool studio_running) {
  using zelvador::bridge::StudioAsk;
  if (bridge.connected) return bridge.studio_reported ? "ready" : "connected";
  switch (bridge.studio_asks) {
    case StudioAsk::accept: return "waiting_for_accept";
    case StudioAsk::code: return "waiting_for_code";
    case StudioAsk::unsaid: return plugin_installed ? "waiting_for_accept" : "waiting_for_code";
    case StudioAsk::refused: return "studio_refused";
    case StudioAsk::nothing: break;
  }
  if (!plugin_installed) return "plugin_missing";
  return studio_running ? "waiting_for_studio" : "studio_not_running";
}

// Connected when the bridge has a live session whose Studio still answers;
// the plugin has reported its place once the status carries Studio's
// information.
BridgeView bridge_view(CommandContext& c) {
  const auto status = c.state->bridge().status();
  return {status.state == zelvador::bridge::BridgeConnectionState::connected && !status.studio_gone,
          status.studio.has_value(), c.state->bridge().studio_asking()};
}

// The system's plugin in Studio's plugins folder counts as installed, as the
// page's own memory of an install does not outlive a reload.
bool plugin_on_disk(CommandContext& c) {
  zelvador::rojo::RojoStatus plugins;
  core(c).rojo().plugin_state(plugins);
  return plugins.quorvane_plugin_installed;
}

// The page a call came from: its connection's channel sink.
std::shared_ptr<void> page_of(CommandContext& c) { return c.call.channels; }

// A page that reloads ends its session from its old connection and begins the
// next from a new one, in either order; the program itself stayed up, so
// neither order may read as a crash. Only the holding page's end counts; an
// end from a page that no longer holds the session succeeds without effect.
Result<zelvador::SessionRecovery> begin_ui_session(CommandContext& c) {
  Result<zelvador::SessionRecovery> out = zelvador::fail(zelvador::CoreError::invalid("no session"));
  c.state->begin_ui_session(page_of(c), [&](bool previous_page_left) {
    if (previous_page_left) (void)core(c).session().end_session();
    out = core(c).session().begin_session();
  });
  return out;
}

Result<void> end_ui_session(CommandContext& c) {
  Result<void> out;
  (void)c.state->end_ui_session(page_of(c), [&] { out = core(c).session().end_session(); });
  return out;
}

}  // namespace

void register_session_commands(Registry& registry) {
  add_command(registry, "begin_session", [](CommandContext& c) {
    // A new work session starts without the last one's Rojo serve process
    // and agent windows, with the bridge back for the project it serves.
    core(c).rojo().stop();
    zelvador::agent_window::close_all(*c.state->agent_windows());
    restart_served_bridge(*c.state);
    // What the page must hear of this run (a day's backup not made), said to it again.
    c.state->repeat_notices();
    return reply(begin_ui_session(c));
  });
  add_command(registry, "end_session", [](CommandContext& c) { return reply(end_ui_session(c)); });
  add_command(registry, "save_composer_draft", [](CommandContext& c, DraftArgs a) {
    return reply(core(c).session().save_composer_draft(a.project_id, a.text));
  });
  add_command(registry, "clear_composer_draft", [](CommandContext& c, ProjectArgs a) {
    return reply(core(c).session().clear_composer_draft(a.project_id));
  });
  add_command(registry, "onboarding_state", [](CommandContext& c) {
    return reply(Result<zelvador::OnboardingState>(core(c).session().onboarding_state()));
  });
  add_command(registry, "save_onboarding_state", [](CommandContext& c, OnboardingArgs a) {
    return reply(core(c).session().save_onboarding_state(a.onboarding));
  });
  add_command(registry, "plugin_setup_state", [](CommandContext& c, PluginSetupArgs a) {
    const bool installed = a.plugin_installed || plugin_on_disk(c);
    return Result<OJson>(OJson(std::string(plugin_setup_state(bridge_view(c), installed, a.studio_running))));
  });
}

}  // namespace quorvane
