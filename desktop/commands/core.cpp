// Commands served by the core service: the application settings and the
// projects with their files. The other commands of the core's part answer
// that they are not built yet until their operations land.
#include <filesystem>

#include "args.hpp"
#include "codec/codec.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::Result;
using zelvador::Service;

zelvador::Result<std::shared_ptr<Service>> open_core(const std::filesystem::path& data_dir) {
  // The OS credential store is not part of this build yet; the core reaches
  // no secret without it.
  return Service::open(data_dir, nullptr);
}

bool studio_auto_connect(AppState& state) {
  if (!state.service()) return true;
  auto settings = state.service()->settings().read();
  return settings ? settings->studio_auto_connect : true;
}

void reconcile_projects(AppState& state, const std::vector<std::filesystem::path>& extra_roots) {
  if (state.service()) (void)state.service()->projects().reconcile(extra_roots);
}

void startup_housekeeping(AppState& state) {
  if (!state.service()) return;
  (void)state.service()->projects().backup_database();
  recover_interrupted_applies(state);
}

void end_session(AppState& state) {
  if (state.service()) (void)state.service()->session().end_session();
}

namespace {


Service& core(CommandContext& c) { return *c.state->service(); }

}  // namespace

void register_core_commands(Registry& registry) {
  add_typed(registry, "get_settings", [](CommandContext& c) { return reply(core(c).settings().read()); });
  add_typed(registry, "update_settings", [](CommandContext& c, zelvador::AppSettings settings) {
    return reply(core(c).settings().update(settings));
  });
  add_typed(registry, "create_project", [](CommandContext& c, zelvador::CreateProjectInput input) {
    return reply(core(c).projects().create(input));
  });
  add_typed(registry, "open_project",
            [](CommandContext& c, std::string project_id) { return reply(core(c).projects().open(project_id)); });
  add_typed(registry, "open_project_folder",
            [](CommandContext& c, std::string root_path) { return reply(core(c).projects().open_folder(root_path)); });
  add_typed(registry, "list_recent_projects",
            [](CommandContext& c) { return reply(core(c).projects().list_recent()); });
  add_typed(registry, "forget_project",
            [](CommandContext& c, std::string project_id) { return reply(core(c).projects().forget(project_id)); });
  add_typed(registry, "set_open_project", [](CommandContext& c, std::optional<std::string> project_id) {
    return reply(core(c).session().set_open_project(std::move(project_id)));
  });
  add_typed(registry, "list_project_files",
            [](CommandContext& c, std::string project_id) { return reply(core(c).projects().list_files(project_id)); });
  add_typed(registry, "search_project_files", [](CommandContext& c, std::string project_id, std::string query) {
    return reply(core(c).projects().search_files(project_id, query));
  });
  add_typed(registry, "read_project_file", [](CommandContext& c, std::string project_id, std::string path) {
    return reply(core(c).projects().read_file(project_id, path));
  });
}

}  // namespace quorvane
