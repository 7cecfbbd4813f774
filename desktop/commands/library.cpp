// The system library commands: one system, the catalogue, favourites,
// saving and deleting, versions, forks, deprecation, adopting a version,
// promotion of a tested feature, integration into a project, reuse advice,
// adaptation and the foundation of a new game.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "library/library.hpp"
#include "memory/memory.hpp"
#include "plan/plan.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

namespace codec = zelvador::codec;
namespace library = zelvador::library;

namespace {

// Gives the handlers below the service's library by reference. The service pointer is followed
// directly, so the service has to exist before a library command runs.
zelvador::library::Library& systems(CommandContext& c) { return c.state->service()->library(); }

// Shared by reusable_system, delete_reusable_system and system_update, so a field added here
// changes the input of all three.
struct SystemIdArgs {
  std::string id;
};
constexpr auto codec_record(codec::Of<SystemIdArgs>) {
  using namespace codec;
  return record<SystemIdArgs>("SystemIdArgs", required<&SystemIdArgs::id>("id"));
}

struct LibraryQueryArgs {
  library::LibraryQuery query;
};
constexpr auto codec_record(codec::Of<LibraryQueryArgs>) {
  using namespace codec;
  return record<LibraryQueryArgs>("LibraryQueryArgs", required<&LibraryQueryArgs::query>("query"));
}

// Carries the wanted value and not a toggle: sending true twice asks for the same state twice.
struct SystemFavoriteArgs {
  std::string id;
  bool favorite = false;
};
constexpr auto codec_record(codec::Of<SystemFavoriteArgs>) {
  using namespace codec;
  using R = SystemFavoriteArgs;
  // The key is declared required, so the false initializer in the struct is not meant as an answer
  // for a caller that leaves favorite out.
  return record<R>("SystemFavoriteArgs", required<&R::id>("id"), required<&R::favorite>("favorite"));
}

struct SaveSystemArgs {
  library::ReusableSystem system;
};
constexpr auto codec_record(codec::Of<SaveSystemArgs>) {
  using namespace codec;
  return record<SaveSystemArgs>("SaveSystemArgs", required<&SaveSystemArgs::system>("system"));
}

struct ForkSystemArgs {
  std::string id;
  std::string new_name;
};
constexpr auto codec_record(codec::Of<ForkSystemArgs>) {
  using namespace codec;
  using R = ForkSystemArgs;
  // The quoted names are the keys on the wire and are camelCase, while the members are snake_case:
  // newName fills new_name. Renaming the member is a local change; renaming the string changes
  // what callers must send.
  return record<R>("ForkSystemArgs", required<&R::id>("id"), required<&R::new_name>("newName"));
}

struct DeprecateSystemArgs {
  std::string id;
  // Left out when the system is retired without a successor; the empty optional is handed on to
  // deprecate_system as it is.
  std::optional<std::string> superseded_by;
};
constexpr auto codec_record(codec::Of<DeprecateSystemArgs>) {
  using namespace codec;
  using R = DeprecateSystemArgs;
  return record<R>("DeprecateSystemArgs", required<&R::id>("id"), optional<&R::superseded_by>("supersededBy"));
}

// Names one exact version to adopt for one project. The version is a required key, so the zero
// initializer only keeps the member from being indeterminate before decoding.
struct AdoptVersionArgs {
  std::string project_id;
  std::string system_id;
  std::uint32_t version = 0;
};
constexpr auto codec_record(codec::Of<AdoptVersionArgs>) {
  using namespace codec;
  using R = AdoptVersionArgs;
  return record<R>("AdoptVersionArgs", required<&R::project_id>("projectId"), required<&R::system_id>("systemId"),
                   required<&R::version>("version"));
}

struct FeatureIdArgs {
  std::string feature_id;
};
constexpr auto codec_record(codec::Of<FeatureIdArgs>) {
  using namespace codec;
  return record<FeatureIdArgs>("FeatureIdArgs", required<&FeatureIdArgs::feature_id>("featureId"));
}

// Unlike draft_promotion, which needs the feature id alone, promotion also takes the full
// description of the system from the caller.
struct PromoteArgs {
  std::string feature_id;
  library::ReusableSystemInput input;
};
constexpr auto codec_record(codec::Of<PromoteArgs>) {
  using namespace codec;
  using R = PromoteArgs;
  return record<R>("PromoteArgs", required<&R::feature_id>("featureId"), required<&R::input>("input"));
}

// Shared by integrate_system and integration_follow_up, so both are addressed by the same three
// ids: project, system and feature.
struct IntegrateArgs {
  std::string project_id;
  std::string system_id;
  std::string feature_id;
};
constexpr auto codec_record(codec::Of<IntegrateArgs>) {
  using namespace codec;
  using R = IntegrateArgs;
  return record<R>("IntegrateArgs", required<&R::project_id>("projectId"), required<&R::system_id>("systemId"),
                   required<&R::feature_id>("featureId"));
}

// Shared by system_package and reconcile_contracts, which both work on one system as seen from one
// project.
struct ProjectSystemArgs {
  std::string project_id;
  std::string system_id;
};
constexpr auto codec_record(codec::Of<ProjectSystemArgs>) {
  using namespace codec;
  using R = ProjectSystemArgs;
  return record<R>("ProjectSystemArgs", required<&R::project_id>("projectId"), required<&R::system_id>("systemId"));
}

// Shared by duplicate_warning and reuse_advice. Only the first of them also looks at the scripts
// of the open place.
struct NeedArgs {
  std::string project_id;
  library::SystemType need = library::SystemType::Other;
};
constexpr auto codec_record(codec::Of<NeedArgs>) {
  using namespace codec;
  using R = NeedArgs;
  return record<R>("NeedArgs", required<&R::project_id>("projectId"), required<&R::need>("need"));
}

// The script paths of the place Studio has open, only while that place is
// this project's: another game's scripts say nothing about this one.
std::vector<std::string> own_place_paths(CommandContext& c, const std::string& project_id) {
  std::vector<std::string> paths;
  auto& bridge = c.state->bridge();
  // The session is compared before the graph is read. On a mismatch the caller gets an empty list
  // and no error, which looks the same as a matching place whose graph has no nodes.
  if (!bridge.session_matches(project_id)) return paths;
  // Only the keys of the graph are copied out, so the returned list stays valid when the bridge
  // later changes its graph.
  for (const auto& [path, node] : bridge.graph().nodes) paths.push_back(path);
  return paths;
}

struct LessonArgs {
  std::string project_id;
  std::string system_id;
  std::string lesson;
};
constexpr auto codec_record(codec::Of<LessonArgs>) {
  using namespace codec;
  using R = LessonArgs;
  return record<R>("LessonArgs", required<&R::project_id>("projectId"), required<&R::system_id>("systemId"),
                   required<&R::lesson>("lesson"));
}

// The overrides key is required even when there is nothing to override; the caller then sends an
// empty list.
struct AdaptationArgs {
  std::string project_id;
  std::string system_id;
  std::vector<library::ConfigOverride> overrides;
};
constexpr auto codec_record(codec::Of<AdaptationArgs>) {
  using namespace codec;
  using R = AdaptationArgs;
  return record<R>("AdaptationArgs", required<&R::project_id>("projectId"), required<&R::system_id>("systemId"),
                   required<&R::overrides>("overrides"));
}

// One decision on a bootstrap plan: which kind of system it concerns and what is to be done with
// it. The initializers give both enums a defined value before decoding; the two keys are required.
struct OverrideArgs {
  std::string project_id;
  zelvador::gameplan::SystemKind kind = {};
  library::Disposition disposition = library::Disposition::Defer;
};
constexpr auto codec_record(codec::Of<OverrideArgs>) {
  using namespace codec;
  using R = OverrideArgs;
  return record<R>("OverrideArgs", required<&R::project_id>("projectId"), required<&R::kind>("kind"),
                   required<&R::disposition>("disposition"));
}

}  // namespace

void register_library_commands(Registry& registry) {
  // Reading and deleting a single system go through free functions on the store, while the other
  // commands here go through the Library object that systems() returns.
  add_command(registry, "reusable_system",
              [](CommandContext& c, SystemIdArgs a) { return library::get_reusable_system(store(c), a.id); });
  add_command(registry, "system_library",
              [](CommandContext& c, LibraryQueryArgs a) { return systems(c).system_library(a.query); });
  add_command(registry, "set_system_favorite", [](CommandContext& c, SystemFavoriteArgs a) {
    return systems(c).set_system_favorite(a.id, a.favorite);
  });
  add_command(registry, "delete_reusable_system",
              [](CommandContext& c, SystemIdArgs a) { return library::delete_reusable_system(store(c), a.id); });
  add_command(registry, "save_reusable_system",
              [](CommandContext& c, SaveSystemArgs a) { return systems(c).save_reusable_system(a.system); });
  add_command(registry, "system_update",
              [](CommandContext& c, SystemIdArgs a) { return systems(c).system_update(a.id); });
  add_command(registry, "fork_system",
              [](CommandContext& c, ForkSystemArgs a) { return systems(c).fork_system(a.id, a.new_name); });
  // Passes the optional successor through unchanged, so the library, not this handler, decides
  // what a missing one means.
  add_command(registry, "deprecate_system", [](CommandContext& c, DeprecateSystemArgs a) {
    return systems(c).deprecate_system(a.id, a.superseded_by);
  });
  add_command(registry, "adopt_system_version", [](CommandContext& c, AdoptVersionArgs a) {
    return systems(c).adopt_system_version(a.project_id, a.system_id, a.version);
  });
  add_command(registry, "draft_promotion",
              [](CommandContext& c, FeatureIdArgs a) { return systems(c).draft_promotion(a.feature_id); });
  add_command(registry, "promote_feature", [](CommandContext& c, PromoteArgs a) {
    return systems(c).promote_feature(a.feature_id, a.input);
  });
  add_command(registry, "integrate_system", [](CommandContext& c, IntegrateArgs a) {
    return systems(c).integrate_system(a.project_id, a.system_id, a.feature_id);
  });
  add_command(registry, "project_systems",
              [](CommandContext& c, ProjectArgs a) { return systems(c).project_systems(a.project_id); });
  add_command(registry, "system_package", [](CommandContext& c, ProjectSystemArgs a) {
    return systems(c).system_package(a.project_id, a.system_id);
  });
  // The open place's script paths are gathered at call time, so the answer can differ for the same
  // project and need when Studio has another place open: with no matching session the library is
  // given no paths at all.
  add_command(registry, "duplicate_warning", [](CommandContext& c, NeedArgs a) {
    return systems(c).duplicate_warning(a.project_id, a.need, own_place_paths(c, a.project_id));
  });
  add_command(registry, "remember_adaptation", [](CommandContext& c, LessonArgs a) {
    return systems(c).remember_adaptation(a.project_id, a.system_id, a.lesson);
  });
  add_command(registry, "contract_library", [](CommandContext& c) { return systems(c).contract_library(); });
  add_command(registry, "integration_follow_up", [](CommandContext& c, IntegrateArgs a) {
    return systems(c).integration_follow_up(a.project_id, a.system_id, a.feature_id);
  });
  add_command(registry, "reuse_advice",
              [](CommandContext& c, NeedArgs a) { return systems(c).reuse_advice(a.project_id, a.need); });
  add_command(registry, "adaptation_plan", [](CommandContext& c, AdaptationArgs a) {
    return systems(c).adaptation_plan(a.project_id, a.system_id, a.overrides);
  });
  add_command(registry, "reconcile_contracts", [](CommandContext& c, ProjectSystemArgs a) {
    return systems(c).reconcile_contracts(a.project_id, a.system_id);
  });
  // Uses the same path lookup as duplicate_warning. Without a matching session the plan is still
  // requested, only with an empty path list.
  add_command(registry, "bootstrap_plan", [](CommandContext& c, ProjectArgs a) {
    return systems(c).bootstrap_plan(a.project_id, own_place_paths(c, a.project_id));
  });
  add_command(registry, "override_bootstrap", [](CommandContext& c, OverrideArgs a) {
    // The plan is requested anew with the same inputs bootstrap_plan uses, so the override is
    // applied to a current plan and the caller does not have to send one back.
    auto plan = systems(c).bootstrap_plan(a.project_id, own_place_paths(c, a.project_id));
    // The override touches the plan only when there is one; a failed result skips this step and is
    // returned with its error. This handler changes the plan it is about to return and does not
    // itself save the choice, so two calls for different kinds each start again from what
    // bootstrap_plan returns.
    if (plan) library::bootstrap::apply_override(*plan, a.kind, a.disposition);
    return plan;
  });
  add_command(registry, "reuse_metrics",
              [](CommandContext& c, ProjectArgs a) { return systems(c).reuse_metrics(a.project_id); });
}

}  // namespace quorvane
