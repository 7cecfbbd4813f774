// Commands served by the core service: the application settings and the
// projects with their files. The other commands of the core's part answer
// that they are not built yet until their operations land.
#include "args.hpp"
#include "codec/codec.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::Result;
using zelvador::Service;

namespace {

Service& core(CommandContext& c) { return *c.state->service(); }

}  // namespace

void register_core_commands(Registry& registry) {
  add_typed(registry, "get_settings", [](CommandContext& c) { return reply(core(c).settings()); });
  add_typed(registry, "update_settings", [](CommandContext& c, zelvador::AppSettings settings) {
    return reply(core(c).update_settings(settings));
  });
  add_typed(registry, "create_project", [](CommandContext& c, zelvador::CreateProjectInput input) {
    return reply(core(c).create_project(input));
  });
  add_typed(registry, "open_project",
            [](CommandContext& c, std::string project_id) { return reply(core(c).open_project(project_id)); });
  add_typed(registry, "open_project_folder",
            [](CommandContext& c, std::string root_path) { return reply(core(c).open_project_folder(root_path)); });
  add_typed(registry, "list_recent_projects", [](CommandContext& c) { return reply(core(c).list_recent_projects()); });
  add_typed(registry, "forget_project",
            [](CommandContext& c, std::string project_id) { return reply(core(c).forget_project(project_id)); });
  add_typed(registry, "set_open_project", [](CommandContext& c, std::optional<std::string> project_id) {
    return reply(core(c).set_open_project(std::move(project_id)));
  });
  add_typed(registry, "list_project_files",
            [](CommandContext& c, std::string project_id) { return reply(core(c).list_project_files(project_id)); });
  add_typed(registry, "search_project_files", [](CommandContext& c, std::string project_id, std::string query) {
    return reply(core(c).search_project_files(project_id, query));
  });
  add_typed(registry, "read_project_file", [](CommandContext& c, std::string project_id, std::string path) {
    return reply(core(c).read_project_file(project_id, path));
  });
}

}  // namespace quorvane
