// The project graph as the UI asks it (what a script requires and what
// requires it, the impact of a change), and the code-sync switch.
#include "bridge/bridge.hpp"
#include "commands/bridge.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "core_link.hpp"
#include "projects/projects.hpp"
#include "rojo/rojo.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::Result;

namespace {

// Registers three commands that work on the state's bridge: two read its graph and answer with
// JSON arrays, and one switches code sync. The switch goes in a fixed order: find the project,
// hold its folder, store the flag, hand the folder to the bridge, then stop Rojo. A failure in the
// first three steps returns before the bridge or Rojo is touched.
struct PathArgs {
  std::string path;
};
constexpr auto codec_record(zelvador::codec::Of<PathArgs>) {
  using namespace zelvador::codec;
  return record<PathArgs>("PathArgs", required<&PathArgs::path>("path"));
}

struct CodeSyncArgs {
  std::string project_id;
  bool enabled = false;
};
constexpr auto codec_record(zelvador::codec::Of<CodeSyncArgs>) {
  using namespace zelvador::codec;
  return record<CodeSyncArgs>("CodeSyncArgs", required<&CodeSyncArgs::project_id>("projectId"),
                              required<&CodeSyncArgs::enabled>("enabled"));
}

}  // namespace

void register_studio_graph_commands(Registry& registry) {
  add_command(registry, "get_studio_relations", [](CommandContext& c, PathArgs a) -> Result<OJson> {
    const auto graph = c.state->bridge().graph();
    // The two lists are told apart by position alone, relations first and dependents second, and
    // both come from the one graph taken above.
    return OJson::array({OJson(graph.relations(a.path)), OJson(graph.dependents(a.path))});
  });

  add_command(registry, "get_studio_impact", [](CommandContext& c, PathsArgs a) -> Result<OJson> {
    OJson pairs = OJson::array();
    // With no impact to report, the reply is an empty array.
    for (auto& [path, dependents] : c.state->bridge().impact_of(a.paths))
      pairs.push_back(OJson::array({OJson(path), OJson(dependents)}));
    return pairs;
  });

  add_command(registry, "set_studio_code_sync",
              [](CommandContext& c, CodeSyncArgs a) -> Result<zelvador::AppSettings> {
                auto& core = *c.state->service();
                auto project = zelvador::projects::get_project(core.store(), a.project_id);
                if (!project) return zelvador::fail(std::move(project).error());
                auto& b = c.state->bridge();
                // Code sync walks the project's own folder alone.
                std::shared_ptr<const zelvador::HeldRoot> folder;
                // A folder is needed only to start sync for the project the bridge serves now; in
                // the other cases the pointer stays null.
                if (a.enabled && b.project_id() == a.project_id) {
                  auto held = code_sync_folder(*project);
                  if (!held) return zelvador::fail(std::move(held).error());
                  folder = std::move(*held);
                }
                // One flag for the whole application.
                auto stored = core.settings().modify([&](zelvador::AppSettings& s) -> Result<void> {
                  s.studio_code_sync = a.enabled;
                  return {};
                });
                if (!stored) return zelvador::fail(std::move(stored).error());
                // Turning sync off hands the bridge a null folder. A project that is not being
                // served leaves the bridge as it is.
                if (b.project_id() == a.project_id) b.set_code_sync(std::move(folder));
                // Built-in code sync and Rojo's serve would both write the place.
                if (a.enabled) core.rojo().stop_locked(a.project_id);
                return stored;
              });
}

}  // namespace quorvane
