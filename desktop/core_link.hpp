// What the shell takes from the core service: opening it on the data folder,
// the few reads the start-up and the exit need, and the commands it serves.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "error.hpp"

namespace zelvador {
class Service;
}

namespace zelvador::platform {
class DesktopLauncher;
}

namespace quorvane {

class AppState;
class Registry;

// Opens the core on the data folder with the OS credential store. Null (and
// no error) in a build without the core service.
zelvador::Result<std::shared_ptr<zelvador::Service>> open_core(const std::filesystem::path& data_dir);

// `studioAutoConnect` of the settings; true when they cannot be read.
bool studio_auto_connect(AppState& state);
// The safekeeping scan with the given extra roots; answer and errors dropped.
void reconcile_projects(AppState& state, const std::vector<std::filesystem::path>& extra_roots);
// The start-up housekeeping that exists in this build (the database backup).
void startup_housekeeping(AppState& state);
// Marks the session as ended cleanly; a failure is dropped.
void end_session(AppState& state);

// The command bodies of the core service.
void register_core_commands(Registry& registry);
// Agent runs, their tasks and the work session's drafts and pasted images.
void register_agent_commands(Registry& registry);
// Provider connections, About, the data folder and the link commands.
void register_info_commands(Registry& registry);
// Where outside links and key pages are opened (tests record them).
void set_desktop_launcher(std::shared_ptr<zelvador::platform::DesktopLauncher> launcher);

}  // namespace quorvane
