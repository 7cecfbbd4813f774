// The game plan records: a versioned plan of a project's game, the intent it
// starts from, and the plan's own parts (art direction, UI, assets,
// architecture, first playable, MVP, roadmap, confidence). A plan version is
// stored whole as JSON, one row per version.
//
// The parts that game planning's concept, loop, system, content and critique
// families own are kept as the JSON values they were read as until those
// families are declared; their defaults are the empty forms those families
// write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"

namespace zelvador::gameplan {

enum class Genre : std::uint8_t { Rpg, Simulator, Tycoon, Adventure, Horror, Survival, Obby, Fighting, Strategy, Other };
constexpr auto codec_enum(codec::Of<Genre>) {
  return codec::enum_texts("rpg", "simulator", "tycoon", "adventure", "horror", "survival", "obby", "fighting",
                           "strategy", "other");
}
enum class MultiplayerType : std::uint8_t { Solo, Shared, Cooperative, Competitive, Unknown };
constexpr auto codec_enum(codec::Of<MultiplayerType>) {
  return codec::enum_texts("solo", "shared", "cooperative", "competitive", "unknown");
}
enum class AssetKind : std::uint8_t { ThreeD, Ui, Icon, Sound, Music, Animation, Vfx };
constexpr auto codec_enum(codec::Of<AssetKind>) {
  return codec::enum_texts("three_d", "ui", "icon", "sound", "music", "animation", "vfx");
}
enum class PlanningMode : std::uint8_t { Semantic, ModelAssisted, Basic };
constexpr auto codec_enum(codec::Of<PlanningMode>) { return codec::enum_texts("semantic", "model_assisted", "basic"); }
enum class Complexity : std::uint8_t { Small, Medium, Large };
constexpr auto codec_enum(codec::Of<Complexity>) { return codec::enum_texts("small", "medium", "large"); }
enum class Confidence : std::uint8_t { High, Medium, Low };
constexpr auto codec_enum(codec::Of<Confidence>) { return codec::enum_texts("high", "medium", "low"); }
enum class SystemKind : std::uint8_t {
  PlayerMovement, Interaction, Combat, Inventory, Equipment, Progression, Currency, Saving, Quests, NpcAi, Enemies,
  Bosses, Ui, Shop, Crafting, Matchmaking, World, Rewards, Monetization, Tutorial, CoreMechanic, Navigation,
  WorldEvents, Objectives, Stealth, Building, Trading, Pets, Rebirth, Feedback
};
constexpr auto codec_enum(codec::Of<SystemKind>) {
  return codec::enum_texts("player_movement", "interaction", "combat", "inventory", "equipment", "progression",
                           "currency", "saving", "quests", "npc_ai", "enemies", "bosses", "ui", "shop", "crafting",
                           "matchmaking", "world", "rewards", "monetization", "tutorial", "core_mechanic",
                           "navigation", "world_events", "objectives", "stealth", "building", "trading", "pets",
                           "rebirth", "feedback");
}

struct GameIntent {
  std::string id;
  std::string idea;
  std::string project_name;
  std::string short_pitch;
  Genre genre = Genre::Other;
  std::string core_fantasy;
  std::string target_audience;
  std::string target_platform;
  std::string session_length;
  std::string camera_style;
  MultiplayerType multiplayer = MultiplayerType::Unknown;
  std::string difficulty;
  std::string art_direction;
  std::optional<std::string> monetization;
  std::vector<std::string> constraints;
  std::vector<std::string> unknowns;
  bool inferred = false;
  std::string created_at;
  bool operator==(const GameIntent&) const = default;
};
constexpr auto codec_record(codec::Of<GameIntent>) {
  using namespace codec;
  using I = GameIntent;
  return record<I>("GameIntent", required<&I::id>("id"), required<&I::idea>("idea"),
                   required<&I::project_name>("projectName"), required<&I::short_pitch>("shortPitch"),
                   required<&I::genre>("genre"), required<&I::core_fantasy>("coreFantasy"),
                   required<&I::target_audience>("targetAudience"), required<&I::target_platform>("targetPlatform"),
                   required<&I::session_length>("sessionLength"), required<&I::camera_style>("cameraStyle"),
                   required<&I::multiplayer>("multiplayer"), required<&I::difficulty>("difficulty"),
                   required<&I::art_direction>("artDirection"), optional<&I::monetization>("monetization"),
                   required<&I::constraints>("constraints"), required<&I::unknowns>("unknowns"),
                   required<&I::inferred>("inferred"), required<&I::created_at>("createdAt"));
}

struct ProjectArtDirection {
  std::string visual_style, shape_language, color_mood, ui_style, environment_style, character_style,
      detail_density, animation_style;
  bool operator==(const ProjectArtDirection&) const = default;
};
constexpr auto codec_record(codec::Of<ProjectArtDirection>) {
  using namespace codec;
  using A = ProjectArtDirection;
  return record<A>("ProjectArtDirection", required<&A::visual_style>("visualStyle"),
                   required<&A::shape_language>("shapeLanguage"), required<&A::color_mood>("colorMood"),
                   required<&A::ui_style>("uiStyle"), required<&A::environment_style>("environmentStyle"),
                   required<&A::character_style>("characterStyle"), required<&A::detail_density>("detailDensity"),
                   required<&A::animation_style>("animationStyle"));
}

struct PlannedScreen {
  std::string name;
  std::string purpose;
  bool in_mvp = false;
  bool operator==(const PlannedScreen&) const = default;
};
constexpr auto codec_record(codec::Of<PlannedScreen>) {
  using namespace codec;
  using S = PlannedScreen;
  return record<S>("PlannedScreen", required<&S::name>("name"), required<&S::purpose>("purpose"),
                   required<&S::in_mvp>("inMvp"));
}

struct ProjectUiPlan {
  std::vector<PlannedScreen> screens;
  bool operator==(const ProjectUiPlan&) const = default;
};
constexpr auto codec_record(codec::Of<ProjectUiPlan>) {
  using namespace codec;
  return record<ProjectUiPlan>("ProjectUiPlan", required<&ProjectUiPlan::screens>("screens"));
}

struct PlannedAsset {
  AssetKind kind = AssetKind::ThreeD;
  std::string name;
  bool in_mvp = false;
  std::optional<std::string> reuse_asset_id;
  std::optional<std::string> reuse_note;
  bool operator==(const PlannedAsset&) const = default;
};
constexpr auto codec_record(codec::Of<PlannedAsset>) {
  using namespace codec;
  using A = PlannedAsset;
  return record<A>("PlannedAsset", required<&A::kind>("kind"), required<&A::name>("name"),
                   required<&A::in_mvp>("inMvp"), optional<&A::reuse_asset_id>("reuseAssetId"),
                   optional<&A::reuse_note>("reuseNote"));
}

struct ProjectAssetPlan {
  std::vector<PlannedAsset> items;
  bool operator==(const ProjectAssetPlan&) const = default;
};
constexpr auto codec_record(codec::Of<ProjectAssetPlan>) {
  using namespace codec;
  return record<ProjectAssetPlan>("ProjectAssetPlan", required<&ProjectAssetPlan::items>("items"));
}

struct ArchitectureLocation {
  std::string container;
  std::string holds;
  std::vector<std::string> examples;
  bool operator==(const ArchitectureLocation&) const = default;
};
constexpr auto codec_record(codec::Of<ArchitectureLocation>) {
  using namespace codec;
  using L = ArchitectureLocation;
  return record<L>("ArchitectureLocation", required<&L::container>("container"), required<&L::holds>("holds"),
                   required<&L::examples>("examples"));
}

struct DataField {
  std::string name;
  std::string description;
  bool operator==(const DataField&) const = default;
};
constexpr auto codec_record(codec::Of<DataField>) {
  using namespace codec;
  return record<DataField>("DataField", required<&DataField::name>("name"),
                           required<&DataField::description>("description"));
}

struct DataModelPlan {
  std::vector<DataField> fields;
  std::string note;
  bool operator==(const DataModelPlan&) const = default;
};
constexpr auto codec_record(codec::Of<DataModelPlan>) {
  using namespace codec;
  return record<DataModelPlan>("DataModelPlan", required<&DataModelPlan::fields>("fields"),
                               required<&DataModelPlan::note>("note"));
}

struct ContractPlan {
  std::string name;
  std::string request;
  std::vector<std::string> server_validates;
  std::string returns;
  bool operator==(const ContractPlan&) const = default;
};
constexpr auto codec_record(codec::Of<ContractPlan>) {
  using namespace codec;
  using C = ContractPlan;
  return record<C>("ContractPlan", required<&C::name>("name"), required<&C::request>("request"),
                   required<&C::server_validates>("serverValidates"), required<&C::returns>("returns"));
}

struct PerformanceContract {
  std::string target;
  std::vector<std::string> rules;
  bool operator==(const PerformanceContract&) const = default;
};
constexpr auto codec_record(codec::Of<PerformanceContract>) {
  using namespace codec;
  return record<PerformanceContract>("PerformanceContract", required<&PerformanceContract::target>("target"),
                                     required<&PerformanceContract::rules>("rules"));
}

struct TechnicalArchitecturePlan {
  std::vector<ArchitectureLocation> locations;
  DataModelPlan data_model;
  std::vector<ContractPlan> contracts;
  PerformanceContract performance;
  bool operator==(const TechnicalArchitecturePlan&) const = default;
};
constexpr auto codec_record(codec::Of<TechnicalArchitecturePlan>) {
  using namespace codec;
  using T = TechnicalArchitecturePlan;
  return record<T>("TechnicalArchitecturePlan", required<&T::locations>("locations"),
                   required<&T::data_model>("dataModel"), required<&T::contracts>("contracts"),
                   required<&T::performance>("performance"));
}

struct FirstPlayable {
  std::string summary;
  std::vector<std::string> steps;
  std::vector<SystemKind> systems;
  std::vector<std::string> ui;
  std::vector<std::string> assets;
  Complexity complexity = Complexity::Small;
  std::vector<std::string> definition_of_done;
  std::vector<std::string> playtest_features;
  bool operator==(const FirstPlayable&) const = default;
};
constexpr auto codec_record(codec::Of<FirstPlayable>) {
  using namespace codec;
  using F = FirstPlayable;
  return record<F>("FirstPlayable", required<&F::summary>("summary"), required<&F::steps>("steps"),
                   required<&F::systems>("systems"), required<&F::ui>("ui"), required<&F::assets>("assets"),
                   required<&F::complexity>("complexity"), required<&F::definition_of_done>("definitionOfDone"),
                   required<&F::playtest_features>("playtestFeatures"));
}

struct MvpScope {
  std::vector<std::string> included;
  std::vector<std::string> later;
  Complexity complexity = Complexity::Small;
  std::string rationale;
  bool operator==(const MvpScope&) const = default;
};
constexpr auto codec_record(codec::Of<MvpScope>) {
  using namespace codec;
  using M = MvpScope;
  return record<M>("MvpScope", required<&M::included>("included"), required<&M::later>("later"),
                   required<&M::complexity>("complexity"), required<&M::rationale>("rationale"));
}

struct Milestone {
  std::string id;
  std::string title;
  std::string goal;
  std::vector<std::string> systems;
  std::vector<std::string> assets;
  std::vector<std::string> ui;
  std::vector<std::string> definition_of_done;
  std::vector<std::string> dependencies;
  bool operator==(const Milestone&) const = default;
};
constexpr auto codec_record(codec::Of<Milestone>) {
  using namespace codec;
  using M = Milestone;
  return record<M>("Milestone", required<&M::id>("id"), required<&M::title>("title"), required<&M::goal>("goal"),
                   required<&M::systems>("systems"), required<&M::assets>("assets"), required<&M::ui>("ui"),
                   required<&M::definition_of_done>("definitionOfDone"), required<&M::dependencies>("dependencies"));
}

struct DevelopmentRoadmap {
  std::vector<Milestone> milestones;
  bool operator==(const DevelopmentRoadmap&) const = default;
};
constexpr auto codec_record(codec::Of<DevelopmentRoadmap>) {
  using namespace codec;
  return record<DevelopmentRoadmap>("DevelopmentRoadmap", required<&DevelopmentRoadmap::milestones>("milestones"));
}

struct ConfidenceNote {
  std::string area;
  Confidence level = Confidence::Medium;
  std::string why;
  bool architectural = false;
  bool operator==(const ConfidenceNote&) const = default;
};
constexpr auto codec_record(codec::Of<ConfidenceNote>) {
  using namespace codec;
  using N = ConfidenceNote;
  return record<N>("ConfidenceNote", required<&N::area>("area"), required<&N::level>("level"),
                   required<&N::why>("why"), required<&N::architectural>("architectural"));
}

struct PlanConfidence {
  std::vector<ConfidenceNote> notes;
  bool operator==(const PlanConfidence&) const = default;
};
constexpr auto codec_record(codec::Of<PlanConfidence>) {
  using namespace codec;
  return record<PlanConfidence>("PlanConfidence", required<&PlanConfidence::notes>("notes"));
}

struct GamePlan {
  using Json = nlohmann::json;
  std::string id;
  std::string project_id;
  std::uint32_t version = 1;
  GameIntent intent;
  Json core_loop;
  Json pacing;
  Json systems;
  MvpScope mvp;
  FirstPlayable first_playable;
  ProjectArtDirection art_direction;
  ProjectUiPlan ui_plan;
  ProjectAssetPlan asset_plan;
  TechnicalArchitecturePlan architecture;
  DevelopmentRoadmap roadmap;
  std::vector<std::string> project_intent;
  std::vector<std::string> project_rules;
  std::vector<Json> suggestions;
  bool model_assisted = false;
  std::optional<Json> game_concept;
  std::optional<Json> loop_options;
  std::optional<Json> loop_validation;
  Json dependencies = {{"edges", Json::array()}};
  Json responsibilities = {{"entries", Json::array()}, {"warnings", Json::array()}};
  std::vector<Json> data_flows;
  Json content = {{"lines", Json::array()}, {"systems", Json::array()}, {"totalBurden", "low"}, {"note", ""}};
  std::optional<Json> scope_assessment;
  Json constraints = {{"held", Json::array()}};
  std::optional<Json> session;
  Json onboarding = {{"beats", Json::array()}, {"note", ""}};
  Json reward_rhythm = {{"micro", nullptr}, {"small", nullptr}, {"medium", nullptr}, {"major", nullptr}, {"note", ""}};
  Json critique = {{"notes", Json::array()}, {"strengths", Json::array()}, {"disclaimer", ""}};
  PlanConfidence confidence;
  PlanningMode planning_mode = PlanningMode::Semantic;
  std::string created_at;
  std::string updated_at;
  bool operator==(const GamePlan&) const = default;
};
constexpr auto codec_record(codec::Of<GamePlan>) {
  using namespace codec;
  using P = GamePlan;
  return record<P>("GamePlan", required<&P::id>("id"), required<&P::project_id>("projectId"),
                   required<&P::version>("version"), required<&P::intent>("intent"),
                   required<&P::core_loop>("coreLoop"), required<&P::pacing>("pacing"),
                   required<&P::systems>("systems"), required<&P::mvp>("mvp"),
                   required<&P::first_playable>("firstPlayable"), required<&P::art_direction>("artDirection"),
                   required<&P::ui_plan>("uiPlan"), required<&P::asset_plan>("assetPlan"),
                   required<&P::architecture>("architecture"), required<&P::roadmap>("roadmap"),
                   required<&P::project_intent>("projectIntent"), required<&P::project_rules>("projectRules"),
                   required<&P::suggestions>("suggestions"), required<&P::model_assisted>("modelAssisted"),
                   optional<&P::game_concept>("concept"), optional<&P::loop_options>("loopOptions"),
                   optional<&P::loop_validation>("loopValidation"), defaulted<&P::dependencies>("dependencies"),
                   defaulted<&P::responsibilities>("responsibilities"), defaulted<&P::data_flows>("dataFlows"),
                   defaulted<&P::content>("content"), optional<&P::scope_assessment>("scopeAssessment"),
                   defaulted<&P::constraints>("constraints"), optional<&P::session>("session"),
                   defaulted<&P::onboarding>("onboarding"), defaulted<&P::reward_rhythm>("rewardRhythm"),
                   defaulted<&P::critique>("critique"), defaulted<&P::confidence>("confidence"),
                   defaulted<&P::planning_mode>("planningMode"), required<&P::created_at>("createdAt"),
                   required<&P::updated_at>("updatedAt"));
}

}  // namespace zelvador::gameplan
