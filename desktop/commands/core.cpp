// Commands served by the core service (settings, projects). Filled in as the
// core service's operations land.
#include "core_link.hpp"
#include "dispatcher.hpp"
#include "state.hpp"

namespace quorvane {

zelvador::Result<std::shared_ptr<zelvador::Service>> open_core(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return zelvador::fail(zelvador::CoreError::io(ec));
  return std::shared_ptr<zelvador::Service>();
}

bool studio_auto_connect(AppState&) { return true; }
void reconcile_projects(AppState&, const std::vector<std::filesystem::path>&) {}
void startup_housekeeping(AppState&) {}
void end_session(AppState&) {}

void register_core_commands(Registry&) {}

}  // namespace quorvane
