// The records that carry request intelligence: task profiles, model
// capabilities, Smart Model settings and advice, and a compiled request's
// verdict. Plain values, built once and copied freely. Included through
// intelligence.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvador {

namespace asset3d {
// Also types the 3D asset records.
enum class AssetType {
  Model, Prop, Character, Creature, Environment, Weapon, Vehicle, Building, Rig, Animation,
  Material, Variant, Optimization, Export, Generic,
};
}  // namespace asset3d

// Also types the screen of a UI specification.
enum class ScreenType {
  Hud, Inventory, Shop, Settings, QuestLog, DailyRewards, Leaderboard, CharacterScreen, Equipment,
  BattlePass, Modal, Notification, GameOver, LoadingScreen, Generic,
};

namespace intelligence {

// Every enum compares by its declaration position.
enum class TaskClass : std::uint8_t { Trivial, Simple, Moderate, Complex, Critical };
enum class TaskCategory : std::uint8_t { Question, Fix, Edit, Feature, Refactor, Architecture };
enum class RiskLevel : std::uint8_t { Low, Medium, High };
enum class CapabilityTier : std::uint8_t { Unknown, Basic, Standard, Advanced, Frontier };
enum class RequirementLevel : std::uint8_t { None, Low, Medium, High };
enum class CostTier : std::uint8_t { Unknown, VeryLow, Low, Medium, High, VeryHigh };
enum class SpeedTier : std::uint8_t { Unknown, Slow, Medium, Fast };
enum class CapabilitySource : std::uint8_t { Builtin, Heuristic, Unknown };
enum class RecommendationKind : std::uint8_t { KeepCurrent, UseCheaper, UseFaster, UseStronger, NoRecommendation };
enum class ModelSelection : std::uint8_t { Default, Temporary, Auto };
enum class SmartModelMode : std::uint8_t { Off, Recommend, Auto };
enum class OptimizationPreference : std::uint8_t { Fastest, Balanced, BestQuality, LowestCost };
enum class MaxCostIncrease : std::uint8_t { Zero, TwentyFive, Fifty, Hundred, Unlimited };

struct UiProfile {
  bool is_ui_task = false;
  std::optional<ScreenType> screen_type;
  RequirementLevel ui_requirement = RequirementLevel::None;
  std::uint8_t ui_complexity = 0;
  RequirementLevel visual_requirement = RequirementLevel::None;
  RequirementLevel responsive_requirement = RequirementLevel::None;
  RequirementLevel interaction_requirement = RequirementLevel::None;
  RequirementLevel animation_requirement = RequirementLevel::None;
  std::vector<std::string> matched_terms;
  bool mixed_with_gameplay = false;
  bool operator==(const UiProfile&) const = default;
};

// The default is what profiling gives a request that needs no 3D asset.
struct ThreeDProfile {
  bool requires3d = false;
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

struct TaskProfile {
  TaskClass task_class = TaskClass::Trivial;  // JSON key "class"
  std::uint8_t class_number = 0;
  std::string class_label;
  TaskCategory category = TaskCategory::Edit;
  RiskLevel risk = RiskLevel::Low;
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

struct ModelRef {
  std::string provider_id;
  std::string model_id;
  static ModelRef make(std::string provider_id, std::string model_id) {
    return ModelRef{std::move(provider_id), std::move(model_id)};
  }
  bool operator==(const ModelRef&) const = default;
};

struct SmartModelSettings {
  SmartModelMode mode = SmartModelMode::Recommend;
  OptimizationPreference optimization = OptimizationPreference::Balanced;
  MaxCostIncrease max_cost_increase = MaxCostIncrease::Fifty;
  bool allow_cross_provider = false;
  bool show_cost_tiers = true;
  bool operator==(const SmartModelSettings&) const = default;
};

// Only ever written, never read back.
struct ModelCapability {
  std::string provider_id;
  std::string model_id;
  std::string display_name;
  CapabilityTier capability = CapabilityTier::Unknown;
  CostTier cost = CostTier::Unknown;
  SpeedTier speed = SpeedTier::Unknown;
  std::optional<std::uint32_t> relative_cost_index;
  std::optional<std::uint32_t> context_window_tokens;
  CapabilitySource source = CapabilitySource::Unknown;
  std::string note;
  bool vision = false;
  bool operator==(const ModelCapability&) const = default;
};

struct ModelCandidate {
  ModelRef model;
  std::string display_name;
  CapabilityTier capability = CapabilityTier::Unknown;
  CostTier cost = CostTier::Unknown;
  SpeedTier speed = SpeedTier::Unknown;
  std::optional<std::uint32_t> relative_cost_index;
  bool is_current = false;
  bool eligible = false;
  bool provider_changes = false;
  std::string note;
  bool operator==(const ModelCandidate&) const = default;
};

struct ModelRecommendation {
  RecommendationKind kind = RecommendationKind::NoRecommendation;
  ModelRef current;
  CapabilityTier current_capability = CapabilityTier::Unknown;
  CapabilityTier required_capability = CapabilityTier::Unknown;
  std::optional<ModelRef> suggested;
  std::optional<std::string> suggested_display_name;
  bool provider_changes = false;
  bool overkill = false;
  bool underpowered = false;
  std::string reason;
  std::vector<ModelCandidate> candidates;
  bool operator==(const ModelRecommendation&) const = default;
};

struct ContextBudget {
  std::uint64_t files = 0;
  std::uint64_t studio_scripts = 0;
  std::uint64_t context_chars = 0;
  std::uint64_t overhead_chars = 0;
  std::uint64_t approx_context_tokens = 0;
  std::uint64_t approx_overhead_tokens = 0;
  std::uint64_t approx_total_tokens = 0;
  std::optional<std::uint32_t> model_context_window;
  std::optional<std::uint32_t> window_usage_percent;
  bool large = false;
  std::vector<std::string> deduplicated;
  std::optional<std::string> warning;
  bool operator==(const ContextBudget&) const = default;
};

// A memory put into a prompt; its scope and category are the snake_case
// texts of the memory records.
struct MemoryUseRef {
  std::string id;
  std::string title;
  std::string scope;
  std::string category;
  std::string reason;
  bool operator==(const MemoryUseRef&) const = default;
};

struct TaskIntelligence {
  TaskProfile profile;
  RecommendationKind recommendation_kind = RecommendationKind::NoRecommendation;
  std::optional<ModelRef> recommended_model;
  std::string recommendation_reason;
  ModelSelection selection = ModelSelection::Default;
  ModelRef configured_model;
  ModelRef requested_model;
  ContextBudget budget;
  std::vector<MemoryUseRef> memories_used;
  std::vector<std::string> intent_used;
  std::vector<std::string> rules_used;
  bool operator==(const TaskIntelligence&) const = default;
};

}  // namespace intelligence
}  // namespace zelvador
