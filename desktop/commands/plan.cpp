// The game plan commands that need no planner: the latest plan, every
// version, and saving an edited plan.
#include <string>

#include "codec/codec.hpp"
#include "command_body.hpp"
#include "core_link.hpp"
#include "plan/plan.hpp"
#include "projects/projects.hpp"
#include "service.hpp"
#include "state.hpp"
#include "util.hpp"

namespace quorvane {

namespace codec = zelvador::codec;
namespace gameplan = zelvador::gameplan;

namespace {

struct SaveGamePlanArgs {
  gameplan::GamePlan plan;
  bool as_new_version = false;
};
constexpr auto codec_record(codec::Of<SaveGamePlanArgs>) {
  using namespace codec;
  using R = SaveGamePlanArgs;
  return record<R>("SaveGamePlanArgs", required<&R::plan>("plan"), required<&R::as_new_version>("asNewVersion"));
}

zelvador::Store& store(CommandContext& c) { return c.state->service()->store(); }

// A plan is saved only into a registered project's history.
zelvador::Result<gameplan::GamePlan> save_game_plan(zelvador::Store& store, SaveGamePlanArgs a) {
  if (auto project = zelvador::projects::get_project(store, a.plan.project_id); !project)
    return zelvador::fail(project.error());
  return gameplan::save_game_plan(store, std::move(a.plan), a.as_new_version, zelvador::util::now_rfc3339(),
                                  [] { return zelvador::util::new_uuid(); });
}

}  // namespace

void register_plan_commands(Registry& registry) {
  add_command(registry, "game_plan",
              [](CommandContext& c, ProjectArgs a) { return gameplan::latest_game_plan(store(c), a.project_id); });
  add_command(registry, "game_plan_versions",
              [](CommandContext& c, ProjectArgs a) { return gameplan::list_game_plans(store(c), a.project_id); });
  add_command(registry, "save_game_plan",
              [](CommandContext& c, SaveGamePlanArgs a) { return save_game_plan(store(c), std::move(a)); });
}

}  // namespace quorvane
