// What other commands ask of the bridge's life beyond its own commands.
#pragma once

namespace quorvane {

class AppState;

// Starts the bridge again for the project it serves, with the stored
// auto-connect flag (on when the settings cannot be read); does nothing while
// it serves no project. Its outcome is left in the bridge's status.
void restart_served_bridge(AppState& state);

}  // namespace quorvane
