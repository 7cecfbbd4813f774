// The game plan records: a versioned plan of a project's game, the intent it
// starts from, and the plan's art, UI, asset and architecture parts; the loop,
// system and content parts are in plan/parts.hpp, the concept model in
// plan/concept.hpp. A plan version is stored whole as JSON, one row per version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "plan/concept.hpp"
#include "plan/parts.hpp"
#include "plan/verb.hpp"

namespace zelvador::gameplan {

// Holds the data a plan version is made of, with a codec description beside each type that maps
// its members to JSON names. Small records nest into part plans, and GamePlan gathers those parts
// with the intent they grew from. A new member has to be added to both the struct and its
// description, or it will not be stored. The order inside a description matters as well, because a
// record can also be read from an array by position. Equality is defaulted throughout and compares
// members one by one, ids and times included.
enum class Genre : std::uint8_t { Rpg, Simulator, Tycoon, Adventure, Horror, Survival, Obby, Fighting, Strategy, Other };
// The texts name no enumerators and follow the declaration order, Rpg with "rpg" through Other
// with "other". Insert a new genre at the same place in both lists, or later values take a
// neighbour's text.
constexpr auto codec_enum(codec::Of<Genre>) {
  return codec::enum_texts("rpg", "simulator", "tycoon", "adventure", "horror", "survival", "obby", "fighting",
                           "strategy", "other");
}
// ThreeD is spelled out because a C++ name cannot begin with a digit; its stored text is
// "three_d".
enum class AssetKind : std::uint8_t { ThreeD, Ui, Icon, Sound, Music, Animation, Vfx };
constexpr auto codec_enum(codec::Of<AssetKind>) {
  return codec::enum_texts("three_d", "ui", "icon", "sound", "music", "animation", "vfx");
}
// How a plan was made, as stored text. GamePlan starts at Semantic, the first value.
enum class PlanningMode : std::uint8_t { Semantic, ModelAssisted, Basic };
constexpr auto codec_enum(codec::Of<PlanningMode>) { return codec::enum_texts("semantic", "model_assisted", "basic"); }

// What is known about the game before and while it is planned. Most fields are free text; genre
// and multiplayer are the closed choices, and both start at a value that claims nothing (Other,
// Unknown). The answers to the clarifying questions and a model's plan reply both change it later.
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
  // The multiplayer question can replace Unknown with Solo, Shared, Cooperative or Competitive;
  // none of its choices leads back to Unknown.
  MultiplayerType multiplayer = MultiplayerType::Unknown;
  std::string difficulty;
  std::string art_direction;
  // The one field the codec treats as optional: no value means nothing was said about it, which
  // differs from an empty text.
  std::optional<std::string> monetization;
  // Plain sentences, not flags. Code that looks for a certain constraint, such as kProgressKept,
  // depends on its exact wording.
  std::vector<std::string> constraints;
  std::vector<std::string> unknowns;
  bool inferred = false;
  std::string created_at;
  // The text fields trimmed and cut, the lists cleaned and capped at 12.
  static GameIntent sanitize(GameIntent intent);
  // Because id and created_at take part, two intents read from the same idea at different times
  // compare unequal.
  bool operator==(const GameIntent&) const = default;
};
constexpr auto codec_record(codec::Of<GameIntent>) {
  using namespace codec;
  using I = GameIntent;
  // The JSON names are camelCase while the members are snake_case, so short_pitch is stored as
  // "shortPitch". Renaming a member is harmless to stored plans; renaming the quoted text is not.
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

// The look of the game as eight free texts. When a model suggests a style, apply_reply writes it
// to visual_style and to the intent's art_direction; the other seven texts keep their values.
struct ProjectArtDirection {
  std::string visual_style, shape_language, color_mood, ui_style, environment_style, character_style,
      detail_density, animation_style;
  bool operator==(const ProjectArtDirection&) const = default;
};
constexpr auto codec_record(codec::Of<ProjectArtDirection>) {
  using namespace codec;
  using A = ProjectArtDirection;
  // Names the eight texts in the order they are declared, which keeps the array form in line with
  // the struct.
  return record<A>("ProjectArtDirection", required<&A::visual_style>("visualStyle"),
                   required<&A::shape_language>("shapeLanguage"), required<&A::color_mood>("colorMood"),
                   required<&A::ui_style>("uiStyle"), required<&A::environment_style>("environmentStyle"),
                   required<&A::character_style>("characterStyle"), required<&A::detail_density>("detailDensity"),
                   required<&A::animation_style>("animationStyle"));
}

// One screen of the game's interface; in_mvp is false unless the planner says otherwise.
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
  // Takes the texts by value and moves them in, so a caller may hand over temporaries without a
  // copy. Screens keep the order of the calls, and a name added twice gives two screens.
  void add_screen(std::string name, std::string purpose, bool in_mvp) {
    screens.push_back({std::move(name), std::move(purpose), in_mvp});
  }
  bool operator==(const ProjectUiPlan&) const = default;
};
constexpr auto codec_record(codec::Of<ProjectUiPlan>) {
  using namespace codec;
  return record<ProjectUiPlan>("ProjectUiPlan", required<&ProjectUiPlan::screens>("screens"));
}

// One asset the game needs. The two reuse fields are separate optionals, so the type itself does
// not force a note to come with an id; both are empty for an asset with nothing to reuse.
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
  // The kind is stored as its text, for example "three_d", and the reuse fields may be absent from
  // a stored asset.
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

// A place in the project's structure, what belongs there and some examples, all as text for
// reading rather than as references to systems of the plan.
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

// The fields to be saved plus one note on the whole. The note is a required text, so a model
// without fields still stores it.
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

// A request and its answer described in words, with the checks on the server kept as a list so
// that they can be shown one by one.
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

// Joins the locations, saved data, contracts and performance rules into the one part that GamePlan
// stores as "architecture".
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
  // The nested records are written through their own descriptions, so a change to ContractPlan,
  // for example, changes what is stored here too.
  return record<T>("TechnicalArchitecturePlan", required<&T::locations>("locations"),
                   required<&T::data_model>("dataModel"), required<&T::contracts>("contracts"),
                   required<&T::performance>("performance"));
}







// One version of a project's game plan: 20 required fields (1 to 18 and the two
// times), five optional records and ten with defaults. In the array form a
// short array gives the optional and defaulted positions their defaults; only
// the two times at its end are needed after `modelAssisted`.
struct GamePlan {
  std::string id;
  std::string project_id;
  // Counts from 1. A rebuild around a changed concept makes the next version, while apply_reply
  // edits a plan in place and leaves this number alone.
  std::uint32_t version = 1;
  GameIntent intent;
  // A model's reply can replace the steps' labels; the old details are then kept by position.
  CoreLoop core_loop;
  TimeToFun pacing;
  GameSystemPlan systems;
  MvpScope mvp;
  FirstPlayable first_playable;
  ProjectArtDirection art_direction;
  ProjectUiPlan ui_plan;
  ProjectAssetPlan asset_plan;
  TechnicalArchitecturePlan architecture;
  DevelopmentRoadmap roadmap;
  std::vector<std::string> project_intent;
  std::vector<std::string> project_rules;
  std::vector<DesignSuggestion> suggestions;
  // Set by apply_reply once a reply changed at least one field, and not cleared there when a later
  // reply brings nothing.
  bool model_assisted = false;
  // Named game_concept because `concept` is a C++ keyword; the stored name is still "concept".
  std::optional<GameConceptModel> game_concept;
  std::optional<LoopOptions> loop_options;
  std::optional<LoopValidation> loop_validation;
  // Not an optional, unlike the concept: a stored plan without dependencies reads the same as one
  // whose graph is empty. The other defaulted records that are not std::optional behave alike.
  GameSystemDependencyGraph dependencies;
  ResponsibilityMap responsibilities;
  std::vector<DataFlow> data_flows;
  ContentPlan content;
  std::optional<ScopeAssessment> scope_assessment;
  DesignConstraintSet constraints;
  std::optional<SessionModel> session;
  FirstMinutesPlan onboarding;
  RewardRhythm reward_rhythm;
  GameDesignCritique critique;
  PlanConfidence confidence;
  PlanningMode planning_mode = PlanningMode::Semantic;
  std::string created_at;
  // Moves when a reply is applied with effect, so a plan before and after such a call differs
  // under == even if the new texts equal the old.
  std::string updated_at;
  bool operator==(const GamePlan&) const = default;
};
// The optional records are declared with defaults (none) so that the array
// form may end before them; in an object, absent and null both give none.
constexpr auto codec_record(codec::Of<GamePlan>) {
  using namespace codec;
  using P = GamePlan;
  // Keep the order when adding a field. The fifteen defaulted entries sit between modelAssisted
  // and the two times, so an old array can leave them out and still end with its times; a new
  // entry placed before modelAssisted would shift the positions after it.
  return record<P>("GamePlan", required<&P::id>("id"), required<&P::project_id>("projectId"),
                   required<&P::version>("version"), required<&P::intent>("intent"),
                   required<&P::core_loop>("coreLoop"), required<&P::pacing>("pacing"),
                   required<&P::systems>("systems"), required<&P::mvp>("mvp"),
                   required<&P::first_playable>("firstPlayable"), required<&P::art_direction>("artDirection"),
                   required<&P::ui_plan>("uiPlan"), required<&P::asset_plan>("assetPlan"),
                   required<&P::architecture>("architecture"), required<&P::roadmap>("roadmap"),
                   required<&P::project_intent>("projectIntent"), required<&P::project_rules>("projectRules"),
                   required<&P::suggestions>("suggestions"), required<&P::model_assisted>("modelAssisted"),
                   defaulted<&P::game_concept>("concept"), defaulted<&P::loop_options>("loopOptions"),
                   defaulted<&P::loop_validation>("loopValidation"), defaulted<&P::dependencies>("dependencies"),
                   defaulted<&P::responsibilities>("responsibilities"), defaulted<&P::data_flows>("dataFlows"),
                   defaulted<&P::content>("content"), defaulted<&P::scope_assessment>("scopeAssessment"),
                   defaulted<&P::constraints>("constraints"), defaulted<&P::session>("session"),
                   defaulted<&P::onboarding>("onboarding"), defaulted<&P::reward_rhythm>("rewardRhythm"),
                   defaulted<&P::critique>("critique"), defaulted<&P::confidence>("confidence"),
                   defaulted<&P::planning_mode>("planningMode"), required<&P::created_at>("createdAt"),
                   required<&P::updated_at>("updatedAt"));
}

}  // namespace zelvador::gameplan
