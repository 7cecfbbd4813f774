// The AI team's integration command: the done tasks' change sets merged for
// review, checked against the Studio scripts as last captured and, while
// Studio is connected, the place's script graph.
#include <optional>

#include "bridge/bridge.hpp"
#include "command_body.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "state.hpp"
#include "team/team.hpp"

namespace quorvane {

void register_team_integration_commands(Registry& registry) {
  add_command(registry, "prepare_team_integration", [](CommandContext& c, ProjectArgs a) {
    auto& bridge = c.state->bridge();
    zelvador::team::HashMap studio_hashes;
    if (auto sources = bridge.script_sources())
      for (const auto& script : sources->scripts) studio_hashes.insert_or_assign(script.path, script.sha256);
    std::optional<zelvador::bridge::ProjectGraph> graph;
    if (bridge.status().state == zelvador::bridge::BridgeConnectionState::connected) graph = bridge.graph();
    return c.state->service()->teams().prepare_team_integration(a.project_id, studio_hashes, std::move(graph));
  });
}

}  // namespace quorvane
