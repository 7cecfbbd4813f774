// Game planning: reading an idea into an intent and its clarifying questions,
// finding the player's verbs, the concept model, and the systems, owners,
// data flows and architecture a loop needs. Pure functions over the plan
// records: no storage, no AI call; only idea reading reads the clock and the
// id source.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"
#include "plan/records.hpp"

namespace zelvador::gameplan {

namespace tables {
struct LoopTemplate;
}  // namespace tables

// How much the planner asks when it reads an idea; quick asks nothing.
enum class CreationMode : std::uint8_t { Quick, Guided, Advanced };
constexpr auto codec_enum(codec::Of<CreationMode>) { return codec::enum_texts("quick", "guided", "advanced"); }

// What an answer decides; also the order questions are asked in.
enum class QuestionImpact : std::uint8_t { Architecture, Scope, Feel };
constexpr auto codec_enum(codec::Of<QuestionImpact>) { return codec::enum_texts("architecture", "scope", "feel"); }

struct PlanQuestionOption {
  std::string id;
  std::string label;
  bool operator==(const PlanQuestionOption&) const = default;
};
constexpr auto codec_record(codec::Of<PlanQuestionOption>) {
  using namespace codec;
  using R = PlanQuestionOption;
  return record<R>("PlanQuestionOption", required<&R::id>("id"), required<&R::label>("label"));
}

struct PlanQuestion {
  std::string id;
  std::string question;
  std::vector<PlanQuestionOption> options;
  QuestionImpact impact = QuestionImpact::Architecture;
  std::string because;
  bool operator==(const PlanQuestion&) const = default;
};
constexpr auto codec_record(codec::Of<PlanQuestion>) {
  using namespace codec;
  using R = PlanQuestion;
  return record<R>("PlanQuestion", required<&R::id>("id"), required<&R::question>("question"),
                   required<&R::options>("options"), required<&R::impact>("impact"), required<&R::because>("because"));
}

// An idea read: its sanitised intent, the questions still worth asking, the mode asked for.
struct PlanClarification {
  GameIntent intent;
  std::vector<PlanQuestion> questions;
  CreationMode mode = CreationMode::Guided;
  bool operator==(const PlanClarification&) const = default;
};
constexpr auto codec_record(codec::Of<PlanClarification>) {
  using namespace codec;
  using R = PlanClarification;
  return record<R>("PlanClarification", required<&R::intent>("intent"), required<&R::questions>("questions"),
                   required<&R::mode>("mode"));
}

// ---- idea reading --------------------------------------------------------------

inline constexpr std::string_view kIdeaTooShort =
    "describe the game in a sentence or two so Quorvane has something to work from";
// The constraint the idea or the persistence answer adds when progress must be kept.
inline constexpr std::string_view kProgressKept = "Progress must survive leaving and rejoining";
// Whether the intent says progress must survive leaving and rejoining.
bool keeps_progress(const GameIntent& intent);

// The first intent of an idea, by fixed keyword rules; not yet sanitised.
// Invalid when the trimmed idea has fewer than 12 characters.
Result<GameIntent> read_idea(std::string_view idea, std::string_view target_platform);
// The genre's display name ("RPG", "Other").
std::string_view display_name(Genre genre);

// The questions the idea leaves open, at most three: multiplayer, persistence, combat.
std::vector<PlanQuestion> questions(const GameIntent& intent, const GameSystemPlan& systems);
// Applies one answer; an unknown question or option (compared exactly) changes nothing.
void apply_answer(GameIntent& intent, std::string_view question_id, std::string_view option_id);

// Reads an idea and, unless quick, the questions it leaves open.
Result<PlanClarification> clarify_idea(std::string_view idea, std::string_view target_platform, CreationMode mode);

// ---- the verb lexicon ----------------------------------------------------------

namespace verbs {
// Whether `word` occurs in `text` with no letter or digit directly around it.
bool contains_word(std::string_view text, std::string_view word);
// The lexicon verbs whose words occur in the text: most distinct words first,
// then lexicon order.
std::vector<ScoredVerb> lookup(std::string_view text);
}  // namespace verbs

// ---- the concept model ---------------------------------------------------------

// (`concept` is a C++ keyword, hence the longer name.)
namespace concept_model {
GameConceptModel build(std::string_view idea, MultiplayerType multiplayer);
GameplayVerbGraph verb_graph(const std::vector<Verb>& verbs);
// The "in a haunted mine" phrase of a lower-cased text, if it has one.
std::optional<std::string> setting_phrase(std::string_view lowered);
// The first character in full upper case (it may become several).
std::string capitalize_first(std::string_view text);
}  // namespace concept_model

// ---- systems and architecture --------------------------------------------------

std::string_view label(SystemKind kind);
// "Client", "Server", "Client asks, server decides".
std::string_view label(Authority authority);
// The label's letters and digits with "Controller" or "Service" appended.
std::string owner_name(SystemKind kind);

namespace loopgen {
// The usual loop of the idea's kind; "mine", "mining" or "ore" anywhere picks mining.
CoreLoop loop_templates(std::string_view idea, Genre genre);
CoreLoop template_loop(const tables::LoopTemplate& row);

GameSystemPlan planned_systems(std::string_view idea, Genre genre, MultiplayerType multiplayer,
                               const CoreLoop& loop);
GameSystemDependencyGraph dependency_graph(const GameSystemPlan& plan);
// Every kind `kind` depends on, directly or not.
std::set<SystemKind> dependency_closure(const GameSystemDependencyGraph& graph, SystemKind kind);
ResponsibilityMap responsibilities(const GameSystemPlan& plan, const GameSystemDependencyGraph& graph);
std::vector<DataFlow> data_flows(const GameSystemPlan& plan, const ResponsibilityMap& map);
TechnicalArchitecturePlan architecture(const GameSystemPlan& plan, const CoreLoop& loop,
                                       std::string_view target_platform);
DataModelPlan data_model(const GameSystemPlan& plan);
std::vector<ContractPlan> contracts(const GameSystemPlan& plan, const CoreLoop& loop);
PerformanceContract performance_contract(std::string_view target_platform);

// ---- loops ---------------------------------------------------------------------

LoopOptions loop_options(const GameConceptModel& concept_model, const CoreLoop& template_loop);
// Nothing when fewer than three distinct verbs are given.
std::optional<LoopCandidate> candidate_from_verbs(const std::vector<Verb>& verbs, const GameplayVerbGraph& graph,
                                                  std::string name, const GameConceptModel& concept_model);
LoopValidation validate_loop(const CoreLoop& loop, const GameplayVerbGraph& graph);

// ---- the rest of the plan --------------------------------------------------------

GameSystemPlan concept_systems(const GameConceptModel& concept_model);
DesignConstraintSet constraints(const GameConceptModel& concept_model, std::string_view idea,
                                std::string_view target_platform);
SessionModel session_model(const GameConceptModel& concept_model);
ProjectUiPlan ui_plan(const GameSystemPlan& systems, const CoreLoop& loop);
MvpScope mvp_scope(const CoreLoop& loop, const GameSystemPlan& systems, std::string_view idea);
std::vector<SystemKind> build_order(const GameSystemDependencyGraph& graph, const GameSystemPlan& systems);
// Plans saving as core, for an intent that keeps progress.
void keep_progress(GameSystemPlan& systems);
// With `progress_kept`, saving stays among the five systems of a crowded first playable.
FirstPlayable first_playable(const CoreLoop& loop, const GameSystemPlan& systems,
                             const GameSystemDependencyGraph& graph, bool progress_kept = false);
ProjectArtDirection art_direction(const GameIntent& intent);
ProjectAssetPlan asset_plan(const GameSystemPlan& systems, const CoreLoop& loop, const ProjectUiPlan& ui);
ContentPlan content_plan(const GameConceptModel& concept_model, const GameSystemPlan& systems);
ScopeAssessment scope(const GameConceptModel& concept_model, const GameSystemPlan& systems, const ContentPlan& content,
                      std::size_t dependency_depth, std::size_t screens);
DevelopmentRoadmap roadmap(const FirstPlayable& first, const GameSystemPlan& systems, const MvpScope& mvp);
RewardRhythm reward_rhythm(const GameConceptModel& concept_model);
FirstMinutesPlan first_minutes(const CoreLoop& loop, const GameConceptModel& concept_model);
std::vector<DesignSuggestion> suggestions(const GameIntent& intent, const CoreLoop& loop, const GameSystemPlan& systems,
                                          const MvpScope& mvp, const FirstPlayable& first, const TimeToFun& pacing);

struct CritiqueInputs {
  const GameConceptModel& concept_model;
  const GameSystemPlan& systems;
  const GameSystemDependencyGraph& dependencies;
  const ResponsibilityMap& responsibilities;
  const LoopValidation& validation;
  const RewardRhythm& rhythm;
  const FirstMinutesPlan& first_minutes;
  const ScopeAssessment& scope;
  const DesignConstraintSet& constraints;
  // The idea as the user wrote it, so that praise never contradicts it.
  std::string_view idea = {};
};
struct ControlNote {
  std::string evidence;
  std::string suggestion;
  DesignConstraint constraint;
  SystemKind kind;
};
GameDesignCritique critique_loop(const CritiqueInputs& in);
std::vector<ControlNote> control_notes(const std::vector<HeldConstraint>& held, const GameSystemPlan& systems);

// A complete first version of a plan; its id and times from the id source and the clock.
GamePlan generate(std::string project_id, GameIntent intent, GameConceptModel concept_model);
// The next version of a plan around a changed concept.
GamePlan rebuild_loops(const GamePlan& plan, GameConceptModel concept_model);
}  // namespace loopgen

// The user-facing name of a kind ("Getting stronger over time").
std::string_view plain_label(SystemKind kind);

}  // namespace zelvador::gameplan
