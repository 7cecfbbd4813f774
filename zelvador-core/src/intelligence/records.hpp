// The records that carry request intelligence: task profiles, model
// capabilities, Smart Model settings and advice, and a compiled request's
// verdict. Plain values, built once and copied freely. Included through
// intelligence.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"

namespace zelvador {

namespace asset3d {
// Also types the 3D asset records.
enum class AssetType {
  // Positions are shared with the codec texts below and with asset_labels in the profiling tables,
  // so a new enumerator needs an entry at the same place in both. Model and Generic have the same
  // label there, "Model", so a label cannot be turned back into a type, while the codec texts stay
  // distinct.
  Model, Prop, Character, Creature, Environment, Weapon, Vehicle, Building, Rig, Animation,
  Material, Variant, Optimization, Export, Generic,
};
// The list names no enumerators, so each text belongs to the one at its position: Prop has value 1
// and takes "prop". The function lives in the namespace of its enum, where argument-dependent
// lookup can find it through the template argument of codec::Of.
constexpr auto codec_enum(codec::Of<AssetType>) {
  return codec::enum_texts("model", "prop", "character", "creature", "environment", "weapon", "vehicle", "building",
                           "rig", "animation", "material", "variant", "optimization", "export", "generic");
}
}  // namespace asset3d

// Also types the screen of a UI design.
enum class ScreenType {
  // Here too a position ties three lists together: the enumerator, its codec text and its entry in
  // screen_labels. QuestLog at 4 goes with "quest_log" and "Quest Log".
  Hud, Inventory, Shop, Settings, QuestLog, DailyRewards, Leaderboard, CharacterScreen, Equipment,
  BattlePass, Modal, Notification, GameOver, LoadingScreen, Generic,
};
constexpr auto codec_enum(codec::Of<ScreenType>) {
  return codec::enum_texts("hud", "inventory", "shop", "settings", "quest_log", "daily_rewards", "leaderboard",
                           "character_screen", "equipment", "battle_pass", "modal", "notification", "game_over",
                           "loading_screen", "generic");
}

namespace intelligence {

// Every enum compares by its declaration position.
enum class TaskClass : std::uint8_t { Trivial, Simple, Moderate, Complex, Critical };
// The order follows the label table and the codec texts; it is no scale of effort or importance,
// unlike that of TaskClass.
enum class TaskCategory : std::uint8_t { Question, Fix, Edit, Feature, Refactor, Architecture };
enum class RiskLevel : std::uint8_t { Low, Medium, High };
// Unknown is the lowest value, so a model of unknown tier fails a test such as capability >= Basic
// without a special case.
enum class CapabilityTier : std::uint8_t { Unknown, Basic, Standard, Advanced, Frontier };
enum class RequirementLevel : std::uint8_t { None, Low, Medium, High };
// Unknown sorts below VeryLow, so a plain "costs less" comparison would rank a model of unknown
// cost as the cheapest. Code that compares costs has to single out Unknown first.
enum class CostTier : std::uint8_t { Unknown, VeryLow, Low, Medium, High, VeryHigh };
enum class SpeedTier : std::uint8_t { Unknown, Slow, Medium, Fast };
// Unknown comes last here, unlike in the tier enums, so a value-initialized source is Builtin.
// That is why ModelCapability names Unknown as its default explicitly.
enum class CapabilitySource : std::uint8_t { Builtin, Heuristic, Unknown };
// The zero value is KeepCurrent, not the absence of advice; records that hold a kind therefore
// start it at NoRecommendation by name.
enum class RecommendationKind : std::uint8_t { KeepCurrent, UseCheaper, UseFaster, UseStronger, NoRecommendation };
enum class ModelSelection : std::uint8_t { Default, Temporary, Auto };
enum class SmartModelMode : std::uint8_t { Off, Recommend, Auto };
enum class OptimizationPreference : std::uint8_t { Fastest, Balanced, BestQuality, LowestCost };
// The enumerators are names, not amounts: TwentyFive has the value 1 and Hundred the value 3.
// Turning one into a percentage takes a mapping, and a cast would give the wrong figure.
enum class MaxCostIncrease : std::uint8_t { Zero, TwentyFive, Fifty, Hundred, Unlimited };

// The return type is deduced, so this function must be defined before anything calls it. The same
// holds for each codec_enum and codec_record below.
constexpr auto codec_enum(codec::Of<TaskClass>) {
  return codec::enum_texts("trivial", "simple", "moderate", "complex", "critical");
}
constexpr auto codec_enum(codec::Of<TaskCategory>) {
  return codec::enum_texts("question", "fix", "edit", "feature", "refactor", "architecture");
}
constexpr auto codec_enum(codec::Of<RiskLevel>) { return codec::enum_texts("low", "medium", "high"); }
constexpr auto codec_enum(codec::Of<CapabilityTier>) {
  return codec::enum_texts("unknown", "basic", "standard", "advanced", "frontier");
}
constexpr auto codec_enum(codec::Of<RequirementLevel>) { return codec::enum_texts("none", "low", "medium", "high"); }
constexpr auto codec_enum(codec::Of<CostTier>) {
  return codec::enum_texts("unknown", "very_low", "low", "medium", "high", "very_high");
}
constexpr auto codec_enum(codec::Of<SpeedTier>) { return codec::enum_texts("unknown", "slow", "medium", "fast"); }
constexpr auto codec_enum(codec::Of<CapabilitySource>) { return codec::enum_texts("builtin", "heuristic", "unknown"); }
constexpr auto codec_enum(codec::Of<RecommendationKind>) {
  return codec::enum_texts("keep_current", "use_cheaper", "use_faster", "use_stronger", "no_recommendation");
}
constexpr auto codec_enum(codec::Of<ModelSelection>) { return codec::enum_texts("default", "temporary", "auto"); }
constexpr auto codec_enum(codec::Of<SmartModelMode>) { return codec::enum_texts("off", "recommend", "auto"); }
constexpr auto codec_enum(codec::Of<OptimizationPreference>) {
  return codec::enum_texts("fastest", "balanced", "best_quality", "lowest_cost");
}
constexpr auto codec_enum(codec::Of<MaxCostIncrease>) {
  return codec::enum_texts("zero", "twenty_five", "fifty", "hundred", "unlimited");
}

// A default-constructed profile describes a request with no UI work: flag off, no screen, each
// requirement at None. The flag and the requirement fields are independent, and nothing here keeps
// them in step.
struct UiProfile {
  bool is_ui_task = false;
  // Empty means that no screen was named, which differs from ScreenType::Generic, a value in its
  // own right.
  std::optional<ScreenType> screen_type;
  RequirementLevel ui_requirement = RequirementLevel::None;
  std::uint8_t ui_complexity = 0;
  RequirementLevel visual_requirement = RequirementLevel::None;
  RequirementLevel responsive_requirement = RequirementLevel::None;
  RequirementLevel interaction_requirement = RequirementLevel::None;
  RequirementLevel animation_requirement = RequirementLevel::None;
  std::vector<std::string> matched_terms;
  bool mixed_with_gameplay = false;
  // Compares member by member, including the order of matched_terms, so two profiles with the same
  // terms in another order are unequal.
  bool operator==(const UiProfile&) const = default;
};
// Keys are written out in camelCase beside each member pointer, so renaming a C++ member leaves
// the stored key alone, while editing the string changes the format. Each key is declared
// defaulted, screenType included, although its member is an optional.
constexpr auto codec_record(codec::Of<UiProfile>) {
  using namespace codec;
  using R = UiProfile;
  return record<R>("UiProfile", defaulted<&R::is_ui_task>("isUiTask"), defaulted<&R::screen_type>("screenType"),
                   defaulted<&R::ui_requirement>("uiRequirement"), defaulted<&R::ui_complexity>("uiComplexity"),
                   defaulted<&R::visual_requirement>("visualRequirement"),
                   defaulted<&R::responsive_requirement>("responsiveRequirement"),
                   defaulted<&R::interaction_requirement>("interactionRequirement"),
                   defaulted<&R::animation_requirement>("animationRequirement"),
                   defaulted<&R::matched_terms>("matchedTerms"),
                   defaulted<&R::mixed_with_gameplay>("mixedWithGameplay"))
      .defaults_whole();
}

// The default is what profiling gives a request that needs no 3D asset.
struct ThreeDProfile {
  bool requires3d = false;
  // Generic is also a possible type for a real asset, so requires3d, not this field, tells whether
  // a 3D asset is needed.
  asset3d::AssetType asset_type = asset3d::AssetType::Generic;
  RequirementLevel visual_complexity = RequirementLevel::None;
  RequirementLevel geometry_complexity = RequirementLevel::None;
  RequirementLevel rig_requirement = RequirementLevel::None;
  RequirementLevel animation_requirement = RequirementLevel::None;
  RequirementLevel texture_requirement = RequirementLevel::None;
  std::string engine_target;
  std::string performance_target;
  std::vector<std::string> matched_terms;
  bool operator==(const ThreeDProfile&) const = default;
};
// Unlike UiProfile, each key inside this object is declared required; the only defaulted
// declaration is on the object as a whole, as "threeD" in TaskProfile.
constexpr auto codec_record(codec::Of<ThreeDProfile>) {
  using namespace codec;
  using R = ThreeDProfile;
  return record<R>("ThreeDProfile", required<&R::requires3d>("requires3d"), required<&R::asset_type>("assetType"),
                   required<&R::visual_complexity>("visualComplexity"),
                   required<&R::geometry_complexity>("geometryComplexity"),
                   required<&R::rig_requirement>("rigRequirement"),
                   required<&R::animation_requirement>("animationRequirement"),
                   required<&R::texture_requirement>("textureRequirement"),
                   required<&R::engine_target>("engineTarget"), required<&R::performance_target>("performanceTarget"),
                   required<&R::matched_terms>("matchedTerms"));
}

struct TaskProfile {
  TaskClass task_class = TaskClass::Trivial;  // JSON key "class"
  // Number and label restate task_class but are not derived from it. A default-constructed profile
  // has Trivial with number 0 and an empty label, so code that sets the class must set all three
  // together.
  std::uint8_t class_number = 0;
  std::string class_label;
  // Edit is chosen by name, since a value-initialized category would be Question. The default
  // expects_changes is nevertheless false, so the category alone does not settle that flag.
  TaskCategory category = TaskCategory::Edit;
  RiskLevel risk = RiskLevel::Low;
  // Starts at Basic, one step above Unknown, so a model of unknown tier falls short of even an
  // unfilled profile.
  CapabilityTier required_capability = CapabilityTier::Basic;
  std::string explanation;
  std::vector<std::string> evidence;
  std::string intent;
  bool touches_server = false;
  bool touches_client = false;
  bool touches_ui = false;
  bool touches_remotes = false;
  bool touches_data = false;
  bool touches_monetization = false;
  bool expects_changes = false;
  UiProfile ui;
  ThreeDProfile three_d;
  bool operator==(const TaskProfile&) const = default;
};
constexpr auto codec_record(codec::Of<TaskProfile>) {
  using namespace codec;
  using R = TaskProfile;
  // The word "class" is a C++ keyword, so the member cannot share its key's name. The two nested
  // profiles at the end are declared defaulted, the other keys required.
  return record<R>("TaskProfile", required<&R::task_class>("class"), required<&R::class_number>("classNumber"),
                   required<&R::class_label>("classLabel"), required<&R::category>("category"),
                   required<&R::risk>("risk"), required<&R::required_capability>("requiredCapability"),
                   required<&R::explanation>("explanation"), required<&R::evidence>("evidence"),
                   required<&R::intent>("intent"), required<&R::touches_server>("touchesServer"),
                   required<&R::touches_client>("touchesClient"), required<&R::touches_ui>("touchesUi"),
                   required<&R::touches_remotes>("touchesRemotes"), required<&R::touches_data>("touchesData"),
                   required<&R::touches_monetization>("touchesMonetization"),
                   required<&R::expects_changes>("expectsChanges"), defaulted<&R::ui>("ui"),
                   defaulted<&R::three_d>("threeD"));
}

// A model is identified by both texts: the same model_id under two providers compares unequal. The
// comparison is exact, including letter case.
struct ModelRef {
  std::string provider_id;
  std::string model_id;
  // Both parameters are strings, so swapped arguments compile and yield a reference that matches
  // nothing intended; the provider comes first. They are taken by value and moved, so a caller
  // passing temporaries pays for no copy of the text.
  static ModelRef make(std::string provider_id, std::string model_id) {
    return ModelRef{std::move(provider_id), std::move(model_id)};
  }
  bool operator==(const ModelRef&) const = default;
};
constexpr auto codec_record(codec::Of<ModelRef>) {
  using namespace codec;
  return record<ModelRef>("ModelRef", required<&ModelRef::provider_id>("providerId"),
                          required<&ModelRef::model_id>("modelId"));
}

// These initializers are the settings in force until something is chosen: advice without automatic
// switching as the mode, a cost limit of Fifty and no change of provider.
struct SmartModelSettings {
  SmartModelMode mode = SmartModelMode::Recommend;
  OptimizationPreference optimization = OptimizationPreference::Balanced;
  MaxCostIncrease max_cost_increase = MaxCostIncrease::Fifty;
  bool allow_cross_provider = false;
  bool show_cost_tiers = true;
  bool operator==(const SmartModelSettings&) const = default;
};
constexpr auto codec_record(codec::Of<SmartModelSettings>) {
  using namespace codec;
  using R = SmartModelSettings;
  return record<R>("SmartModelSettings", defaulted<&R::mode>("mode"), defaulted<&R::optimization>("optimization"),
                   defaulted<&R::max_cost_increase>("maxCostIncrease"),
                   defaulted<&R::allow_cross_provider>("allowCrossProvider"),
                   defaulted<&R::show_cost_tiers>("showCostTiers"))
      .defaults_whole();
}

// Only ever written, never read back.
struct ModelCapability {
  std::string provider_id;
  std::string model_id;
  std::string display_name;
  CapabilityTier capability = CapabilityTier::Unknown;
  CostTier cost = CostTier::Unknown;
  SpeedTier speed = SpeedTier::Unknown;
  // Empty means not known, which keeps a real index of 0 distinct from a missing one. Test the
  // optional before using the number.
  std::optional<std::uint32_t> relative_cost_index;
  std::optional<std::uint32_t> context_window_tokens;
  CapabilitySource source = CapabilitySource::Unknown;
  std::string note;
  bool vision = false;
  bool operator==(const ModelCapability&) const = default;
};
constexpr auto codec_record(codec::Of<ModelCapability>) {
  using namespace codec;
  using R = ModelCapability;
  return record<R>("ModelCapability", required<&R::provider_id>("providerId"), required<&R::model_id>("modelId"),
                   required<&R::display_name>("displayName"), required<&R::capability>("capability"),
                   required<&R::cost>("cost"), required<&R::speed>("speed"),
                   optional<&R::relative_cost_index>("relativeCostIndex"),
                   optional<&R::context_window_tokens>("contextWindowTokens"), required<&R::source>("source"),
                   required<&R::note>("note"), required<&R::vision>("vision"));
}

// Holds copies of a model's tiers rather than a pointer to its ModelCapability, so it stays valid
// on its own but does not follow later changes to that record.
struct ModelCandidate {
  ModelRef model;
  std::string display_name;
  CapabilityTier capability = CapabilityTier::Unknown;
  CostTier cost = CostTier::Unknown;
  SpeedTier speed = SpeedTier::Unknown;
  std::optional<std::uint32_t> relative_cost_index;
  // The three flags are stored independently: the current model need not be eligible, and eligible
  // says nothing about whether the provider changes.
  bool is_current = false;
  bool eligible = false;
  bool provider_changes = false;
  std::string note;
  bool operator==(const ModelCandidate&) const = default;
};
constexpr auto codec_record(codec::Of<ModelCandidate>) {
  using namespace codec;
  using R = ModelCandidate;
  return record<R>("ModelCandidate", required<&R::model>("model"), required<&R::display_name>("displayName"),
                   required<&R::capability>("capability"), required<&R::cost>("cost"), required<&R::speed>("speed"),
                   optional<&R::relative_cost_index>("relativeCostIndex"), required<&R::is_current>("isCurrent"),
                   required<&R::eligible>("eligible"), required<&R::provider_changes>("providerChanges"),
                   required<&R::note>("note"));
}

// The default state is no advice: NoRecommendation, no suggested model and no candidates.
struct ModelRecommendation {
  RecommendationKind kind = RecommendationKind::NoRecommendation;
  ModelRef current;
  CapabilityTier current_capability = CapabilityTier::Unknown;
  CapabilityTier required_capability = CapabilityTier::Unknown;
  // The suggested reference and its display name are separate optionals, so a reader must check
  // each one; code that sets or clears the model has to do the same with the name.
  std::optional<ModelRef> suggested;
  std::optional<std::string> suggested_display_name;
  bool provider_changes = false;
  // Two flags allow a third state, both false, for a model that fits or has not been judged.
  bool overkill = false;
  bool underpowered = false;
  std::string reason;
  std::vector<ModelCandidate> candidates;
  bool operator==(const ModelRecommendation&) const = default;
};
constexpr auto codec_record(codec::Of<ModelRecommendation>) {
  using namespace codec;
  using R = ModelRecommendation;
  return record<R>("ModelRecommendation", required<&R::kind>("kind"), required<&R::current>("current"),
                   required<&R::current_capability>("currentCapability"),
                   required<&R::required_capability>("requiredCapability"), optional<&R::suggested>("suggested"),
                   optional<&R::suggested_display_name>("suggestedDisplayName"),
                   required<&R::provider_changes>("providerChanges"), required<&R::overkill>("overkill"),
                   required<&R::underpowered>("underpowered"), required<&R::reason>("reason"),
                   required<&R::candidates>("candidates"));
}

// The figures are stored, not computed, so a change to one part does not update the totals. The
// counts are unsigned: subtracting a larger one from a smaller one wraps to a huge number instead
// of going negative.
struct ContextBudget {
  std::uint64_t files = 0;
  std::uint64_t studio_scripts = 0;
  std::uint64_t context_chars = 0;
  std::uint64_t overhead_chars = 0;
  std::uint64_t approx_context_tokens = 0;
  std::uint64_t approx_overhead_tokens = 0;
  std::uint64_t approx_total_tokens = 0;
  // The window and the percentage are each optional, so an unknown window can be told apart from a
  // usage of 0 percent.
  std::optional<std::uint32_t> model_context_window;
  std::optional<std::uint32_t> window_usage_percent;
  bool large = false;
  std::vector<std::string> deduplicated;
  std::optional<std::string> warning;
  bool operator==(const ContextBudget&) const = default;
};
constexpr auto codec_record(codec::Of<ContextBudget>) {
  using namespace codec;
  using R = ContextBudget;
  return record<R>("ContextBudget", required<&R::files>("files"), required<&R::studio_scripts>("studioScripts"),
                   required<&R::context_chars>("contextChars"), required<&R::overhead_chars>("overheadChars"),
                   required<&R::approx_context_tokens>("approxContextTokens"),
                   required<&R::approx_overhead_tokens>("approxOverheadTokens"),
                   required<&R::approx_total_tokens>("approxTotalTokens"),
                   optional<&R::model_context_window>("modelContextWindow"),
                   optional<&R::window_usage_percent>("windowUsagePercent"), required<&R::large>("large"),
                   required<&R::deduplicated>("deduplicated"), optional<&R::warning>("warning"));
}

// A memory put into a prompt; its scope and category are the snake_case
// texts of the memory records.
struct MemoryUseRef {
  std::string id;
  std::string title;
  // Plain strings, not enums, so the type does not restrict them to known values and a misspelled
  // scope is stored as it is.
  std::string scope;
  std::string category;
  std::string reason;
  bool operator==(const MemoryUseRef&) const = default;
};
constexpr auto codec_record(codec::Of<MemoryUseRef>) {
  using namespace codec;
  using R = MemoryUseRef;
  return record<R>("MemoryUseRef", required<&R::id>("id"), required<&R::title>("title"), required<&R::scope>("scope"),
                   required<&R::category>("category"), required<&R::reason>("reason"));
}

struct TaskIntelligence {
  TaskProfile profile;
  // The kind, model and reason here correspond to kind, suggested and reason in
  // ModelRecommendation; the candidate list and the overkill and underpowered flags have no place
  // in this record.
  RecommendationKind recommendation_kind = RecommendationKind::NoRecommendation;
  std::optional<ModelRef> recommended_model;
  std::string recommendation_reason;
  ModelSelection selection = ModelSelection::Default;
  // The configured and requested references are kept side by side, so comparing them shows whether
  // the request departed from the configuration; selection is stored separately.
  ModelRef configured_model;
  ModelRef requested_model;
  ContextBudget budget;
  std::vector<MemoryUseRef> memories_used;
  std::vector<std::string> intent_used;
  std::vector<std::string> rules_used;
  bool operator==(const TaskIntelligence&) const = default;
};
// The three lists of what was used are declared defaulted, while the profile, the budget and both
// model references are declared required. The records nested here must have their codec_record
// defined above.
constexpr auto codec_record(codec::Of<TaskIntelligence>) {
  using namespace codec;
  using R = TaskIntelligence;
  return record<R>("TaskIntelligence", required<&R::profile>("profile"),
                   required<&R::recommendation_kind>("recommendationKind"),
                   optional<&R::recommended_model>("recommendedModel"),
                   required<&R::recommendation_reason>("recommendationReason"), required<&R::selection>("selection"),
                   required<&R::configured_model>("configuredModel"), required<&R::requested_model>("requestedModel"),
                   required<&R::budget>("budget"), defaulted<&R::memories_used>("memoriesUsed"),
                   defaulted<&R::intent_used>("intentUsed"), defaulted<&R::rules_used>("rulesUsed"));
}

}  // namespace intelligence
}  // namespace zelvador
