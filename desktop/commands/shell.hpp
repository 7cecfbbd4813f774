// Commands served by the shell itself.
#pragma once

#include <string>

#include "error.hpp"

namespace quorvane {

class AppState;
class Registry;

// Creates the project's folder under "place-backups" and opens it; Invalid
// "Unknown project." for an id that is not 1 to 80 of [A-Za-z0-9_-], Io when
// the folder cannot be created. The id is checked for its form only.
zelvador::Result<void> open_place_backups_folder(AppState& state, const std::string& project_id);

void register_shell_commands(Registry& registry);

}  // namespace quorvane
