// The AI team's commands: read, create and delete a project's team, and list
// the team roles. The team's other commands come with the coordinator and
// answer that their part is not built yet.
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "command_body.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "state.hpp"
#include "team/team.hpp"

namespace quorvane {

using zelvador::Result;

namespace codec = zelvador::codec;
namespace team = zelvador::team;

namespace {

struct CreateTeamArgs {
  std::string project_id;
  std::string name;
  team::TeamMode mode = team::TeamMode::Team;
};
constexpr auto codec_record(codec::Of<CreateTeamArgs>) {
  using namespace codec;
  using R = CreateTeamArgs;
  return record<R>("CreateTeamArgs", required<&R::project_id>("projectId"), required<&R::name>("name"),
                   required<&R::mode>("mode"));
}

zelvador::Service& core(CommandContext& c) { return *c.state->service(); }

// The view, or null for a project without a team (also one whose file is no team).
Result<OJson> team_state_or_null(zelvador::Service& service, const std::string& project_id) {
  auto view = service.get_team_state(project_id);
  if (view) return codec::to_value(*view);
  if (view.error().kind() == zelvador::ErrorKind::NotFound) return OJson(nullptr);
  return zelvador::fail(view.error());
}

}  // namespace

void register_team_commands(Registry& registry) {
  add_command(registry, "get_team_state",
              [](CommandContext& c, ProjectArgs a) { return team_state_or_null(core(c), a.project_id); });
  add_command(registry, "create_team", [](CommandContext& c, CreateTeamArgs a) {
    return core(c).create_team(a.project_id, a.name, a.mode);
  });
  add_command(registry, "delete_team",
              [](CommandContext& c, ProjectArgs a) { return core(c).delete_team(a.project_id); });
  add_command(registry, "team_roles", [](CommandContext&) {
    const auto roles = team::all_roles();
    return Result<std::vector<team::AgentRole>>(std::vector<team::AgentRole>(roles.begin(), roles.end()));
  });
}

}  // namespace quorvane
