// Commands around the UI session and the first-run guide: the start and end
// of a session with its crash recovery, the unsent prompts, the guide's
// stored state and the state of the Studio plugin setup shown in it.
#include <string_view>

#include "args.hpp"
#include "codec/codec.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::Result;

namespace {

zelvador::Service& core(CommandContext& c) { return *c.state->service(); }

// What the guide needs to know of the Studio bridge.
struct BridgeView {
  bool connected = false;
  bool studio_reported = false;  // the plugin has sent its place, game and version
};

// A live connection wins over the flags the UI gives; "plugin_installed" is
// never answered here.
std::string_view plugin_setup_state(const BridgeView& bridge, bool plugin_installed, bool studio_running) {
  if (bridge.connected) return bridge.studio_reported ? "ready" : "connected";
  if (!plugin_installed) return "plugin_missing";
  return studio_running ? "waiting_for_studio" : "studio_not_running";
}

// The Studio bridge is not part of this build, so it is never connected.
BridgeView bridge_view(CommandContext&) { return {}; }

}  // namespace

void register_session_commands(Registry& registry) {
  add_typed(registry, "begin_session", [](CommandContext& c) { return reply(core(c).session().begin_session()); });
  add_typed(registry, "end_session", [](CommandContext& c) { return reply(core(c).session().end_session()); });
  add_typed(registry, "save_composer_draft", [](CommandContext& c, std::string project_id, std::string text) {
    return reply(core(c).session().save_composer_draft(project_id, text));
  });
  add_typed(registry, "clear_composer_draft", [](CommandContext& c, std::string project_id) {
    return reply(core(c).session().clear_composer_draft(project_id));
  });
  add_typed(registry, "onboarding_state", [](CommandContext& c) {
    return reply(Result<zelvador::OnboardingState>(core(c).session().onboarding_state()));
  });
  add_typed(registry, "save_onboarding_state", [](CommandContext& c, zelvador::OnboardingState onboarding) {
    return reply(core(c).session().save_onboarding_state(onboarding));
  });
  add_typed(registry, "plugin_setup_state", [](CommandContext& c, bool plugin_installed, bool studio_running) {
    return Result<OJson>(OJson(std::string(plugin_setup_state(bridge_view(c), plugin_installed, studio_running))));
  });
}

}  // namespace quorvane
