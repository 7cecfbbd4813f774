// The system library's records: reusable gameplay systems, machine-wide so
// that a system built for one game is there for the next, and the state of
// a system's integration into a project.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"

namespace zelvador::library {

// Defines the data the library's other code passes around and, beside the types that are encoded,
// the field names they are encoded under. A ReusableSystem holds its recipe, templates and
// validation items by value, so copying one copies all of it. A ProjectSystem points to a system
// by id and version number instead. Kind and status drive decisions elsewhere: kind selects
// candidates for reuse, status tells whether a system counts as proven. A field added to a struct
// has to be added to its codec record by hand.
enum class SystemType : std::uint8_t {
  // The order matters beyond the encoded texts: a feature's name is searched for labels from
  // Inventory up to, but not including, Other. A new kind therefore belongs before Other, at a
  // place that suits its priority in that search.
  Inventory, Saving, Quests, Shop, Combat, NpcAi, Interaction, Movement, Sprint, Crafting, Equipment, Dialogue,
  Rewards, DailyReward, Leaderboard, MatchSystem, RoundSystem, PlayerData, Notifications, UiFramework, Other
};
constexpr auto codec_enum(codec::Of<SystemType>) {
  // The texts stand in the order of the enumerators, 21 of each, so a new kind needs its text at
  // the same position.
  return codec::enum_texts("inventory", "saving", "quests", "shop", "combat", "npc_ai", "interaction", "movement",
                           "sprint", "crafting", "equipment", "dialogue", "rewards", "daily_reward", "leaderboard",
                           "match_system", "round_system", "player_data", "notifications", "ui_framework", "other");
}
// Serves both a system's status and a template's validation state.
enum class SystemStatus : std::uint8_t { Draft, Validated, Recommended, Deprecated, Broken };
// As a template's state, just "validated" and "recommended" let it travel in a package.
constexpr auto codec_enum(codec::Of<SystemStatus>) {
  return codec::enum_texts("draft", "validated", "recommended", "deprecated", "broken");
}
// IntegratedUnvalidated separates a system that is in the project from one that has also been
// proven there.
enum class IntegrationState : std::uint8_t { NotIntegrated, IntegratedUnvalidated, Validated };
constexpr auto codec_enum(codec::Of<IntegrationState>) {
  return codec::enum_texts("not_integrated", "integrated_unvalidated", "validated");
}

// Something a system needs, by name, with the reason. Drafting a system from a feature makes one
// for each affected script.
struct Requirement {
  std::string name;
  std::string purpose;
  // Separate from the recipe's two lists: putting an entry in the `required` list does not set
  // this flag, so whoever fills the list sets both.
  bool required = false;
  bool operator==(const Requirement&) const = default;
};
constexpr auto codec_record(codec::Of<Requirement>) {
  using namespace codec;
  using R = Requirement;
  return record<R>("Requirement", required<&R::name>("name"), required<&R::purpose>("purpose"),
                   required<&R::required>("required"));
}

struct ConfigField {
  std::string key;
  std::string label;
  std::string kind;
  // Encoded as "default", a C++ keyword that cannot name a member.
  std::string default_value;
  std::string note;
  bool operator==(const ConfigField&) const = default;
};
constexpr auto codec_record(codec::Of<ConfigField>) {
  using namespace codec;
  using C = ConfigField;
  return record<C>("ConfigField", required<&C::key>("key"), required<&C::label>("label"),
                   required<&C::kind>("kind"), required<&C::default_value>("default"), required<&C::note>("note"));
}

// The description of how a system is built and what it needs around it, in text rather than code.
struct SystemRecipe {
  std::vector<std::string> responsibilities;
  // "Server" in a draft whose feature kind is server-run, otherwise empty until someone fills it
  // in.
  std::string authority;
  // The names in this list become the required context of the system's test scenarios.
  std::vector<Requirement> required;
  std::vector<Requirement> optional;
  std::vector<std::string> integration_points;
  std::vector<ConfigField> configuration;
  std::vector<std::string> known_limitations;
  std::vector<std::string> performance_notes;
  // Each entry becomes a UI need in the package, with no component chosen for it.
  std::vector<std::string> ui_requirements;
  std::vector<std::string> supported_targets;
  bool operator==(const SystemRecipe&) const = default;
};
constexpr auto codec_record(codec::Of<SystemRecipe>) {
  using namespace codec;
  using R = SystemRecipe;
  // The codec's `required` and the recipe's own `required` and `optional` lists are unrelated:
  // both lists are encoded as required fields, even when empty.
  return record<R>("SystemRecipe", required<&R::responsibilities>("responsibilities"),
                   required<&R::authority>("authority"), required<&R::required>("required"),
                   required<&R::optional>("optional"), required<&R::integration_points>("integrationPoints"),
                   required<&R::configuration>("configuration"), required<&R::known_limitations>("knownLimitations"),
                   required<&R::performance_notes>("performanceNotes"),
                   required<&R::ui_requirements>("uiRequirements"),
                   required<&R::supported_targets>("supportedTargets"));
}

// A piece of source kept with a system, judged apart from the system's own status, so a validated
// system can still hold templates that are withheld.
struct SourceTemplate {
  std::string id;
  std::string language;
  std::string role;
  std::string content;
  std::vector<std::string> parameters;
  std::vector<std::string> required_contracts;
  std::vector<std::string> known_dependencies;
  // Starts as Draft, so a template stays out of packages until its state is raised.
  SystemStatus validation_state = SystemStatus::Draft;
  bool operator==(const SourceTemplate&) const = default;
};
constexpr auto codec_record(codec::Of<SourceTemplate>) {
  using namespace codec;
  using T = SourceTemplate;
  return record<T>("SourceTemplate", required<&T::id>("id"), required<&T::language>("language"),
                   required<&T::role>("role"), required<&T::content>("content"),
                   required<&T::parameters>("parameters"), required<&T::required_contracts>("requiredContracts"),
                   required<&T::known_dependencies>("knownDependencies"),
                   required<&T::validation_state>("validationState"));
}

struct ValidationRecipeItem {
  std::string title;
  std::string expected;
  // Decides whether the scenario made from this item gets Critical or Normal priority.
  bool critical = false;
  bool operator==(const ValidationRecipeItem&) const = default;
};
constexpr auto codec_record(codec::Of<ValidationRecipeItem>) {
  using namespace codec;
  using I = ValidationRecipeItem;
  return record<I>("ValidationRecipeItem", required<&I::title>("title"), required<&I::expected>("expected"),
                   required<&I::critical>("critical"));
}

struct ValidationRecipe {
  std::vector<ValidationRecipeItem> items;
  bool operator==(const ValidationRecipe&) const = default;
};
constexpr auto codec_record(codec::Of<ValidationRecipe>) {
  using namespace codec;
  return record<ValidationRecipe>("ValidationRecipe", required<&ValidationRecipe::items>("items"));
}

// One version of a system as the library stores it, including the counters and times of its use.
struct ReusableSystem {
  std::string id;
  std::string name;
  std::string description;
  std::string engine;
  // Reuse advice compares this for equality, so a system left at Other is not suggested when a
  // specific kind is needed.
  SystemType system_type = SystemType::Other;
  std::optional<std::string> source_project_id;
  std::optional<std::string> source_feature_id;
  // Starts at 1, whereas a project's pinned version starts at 0, below any freshly made system.
  std::uint32_t version = 1;
  // Being set at all is what makes the reuse metrics count the system as adapted.
  std::optional<std::string> forked_from;
  SystemStatus status = SystemStatus::Draft;
  std::vector<std::string> tags;
  std::vector<std::string> capabilities;
  // Kinds, not system ids: a dependency names the sort of system needed and leaves open which one.
  std::vector<SystemType> dependencies;
  std::vector<std::string> contracts;
  // Descriptions of needs, not asset ids; packaging searches candidates for each and reports a gap
  // where none turns up.
  std::vector<std::string> required_assets;
  // Any entry here adds the networking scan to the follow-up after integration.
  std::vector<std::string> required_remotes;
  SystemRecipe recipe;
  std::vector<SourceTemplate> templates;
  ValidationRecipe validation;
  bool favorite = false;
  std::optional<std::string> superseded_by;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_used_at;
  // Summed over the whole library for the reuse metrics, in a wider type.
  std::uint32_t usage_count = 0;
  // Compares every field, usage count and times included, so the same system read before and after
  // a use can compare unequal. Compare `id` to ask whether two records mean the same system.
  bool operator==(const ReusableSystem&) const = default;
};
constexpr auto codec_record(codec::Of<ReusableSystem>) {
  using namespace codec;
  using S = ReusableSystem;
  // The five std::optional members use the codec's `optional`, the others `required`; a new member
  // should follow the same split.
  return record<S>("ReusableSystem", required<&S::id>("id"), required<&S::name>("name"),
                   required<&S::description>("description"), required<&S::engine>("engine"),
                   required<&S::system_type>("systemType"), optional<&S::source_project_id>("sourceProjectId"),
                   optional<&S::source_feature_id>("sourceFeatureId"), required<&S::version>("version"),
                   optional<&S::forked_from>("forkedFrom"), required<&S::status>("status"),
                   required<&S::tags>("tags"), required<&S::capabilities>("capabilities"),
                   required<&S::dependencies>("dependencies"), required<&S::contracts>("contracts"),
                   required<&S::required_assets>("requiredAssets"), required<&S::required_remotes>("requiredRemotes"),
                   required<&S::recipe>("recipe"), required<&S::templates>("templates"),
                   required<&S::validation>("validation"), required<&S::favorite>("favorite"),
                   optional<&S::superseded_by>("supersededBy"), required<&S::created_at>("createdAt"),
                   required<&S::updated_at>("updatedAt"), optional<&S::last_used_at>("lastUsedAt"),
                   required<&S::usage_count>("usageCount"));
}

// A library system as one project uses it: which version it is pinned to and
// how far its integration went.
struct ProjectSystem {
  std::string system_id;
  // Kept apart from the system's own version, so a project's pin can differ from the version the
  // library holds.
  std::uint32_t version = 0;
  IntegrationState state = IntegrationState::NotIntegrated;
  bool operator==(const ProjectSystem&) const = default;
};

}  // namespace zelvador::library
