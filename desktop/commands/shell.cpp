// Commands of the shell itself.
#include "commands/shell.hpp"

#include <algorithm>
#include <filesystem>

#include "command_body.hpp"
#include "platform/platform.hpp"
#include "state.hpp"

namespace quorvane {

namespace {

bool project_id_ok(std::string_view id) {
  return !id.empty() && id.size() <= 80 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace

zelvador::Result<void> open_place_backups_folder(AppState& state, const std::string& project_id) {
  if (!project_id_ok(project_id)) return zelvador::fail(zelvador::CoreError::invalid("Unknown project."));
  const auto folder = state.data_dir() / "place-backups" / project_id;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return zelvador::fail(zelvador::CoreError::io(ec));
  desktop_launcher()->open_url(folder.string());
  return {};
}

void register_shell_commands(Registry& registry) {
  add_command(registry, "open_place_backups_folder", [](CommandContext& c, ProjectArgs a) {
    return open_place_backups_folder(*c.state, a.project_id);
  });
}

}  // namespace quorvane
