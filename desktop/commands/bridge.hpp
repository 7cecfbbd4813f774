// What other commands ask of the bridge's life beyond its own commands.
#pragma once

#include <memory>

#include "error.hpp"
#include "projects/projects.hpp"

namespace quorvane {

class AppState;

// The project's own folder, held for code sync to walk (project_folder's
// refusals when it is not).
zelvador::Result<std::shared_ptr<const zelvador::HeldRoot>> code_sync_folder(const zelvador::Project& project);

// Starts the bridge again for the project it serves, with the stored
// auto-connect flag (on when the settings cannot be read); does nothing while
// it serves no project. Its outcome is left in the bridge's status.
void restart_served_bridge(AppState& state);

}  // namespace quorvane
