// The concept model: the planner's reading of what the player does in an idea
// (the verbs and their evidence, how they feed each other, where rewards, risks
// and progression come from, the world and session shapes) and how sure it is.
// Every field is required.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/codec.hpp"
#include "plan/parts.hpp"
#include "plan/verb.hpp"

namespace zelvador::gameplan {

enum class MultiplayerType : std::uint8_t { Solo, Shared, Cooperative, Competitive, Unknown };
constexpr auto codec_enum(codec::Of<MultiplayerType>) {
  return codec::enum_texts("solo", "shared", "cooperative", "competitive", "unknown");
}

enum class WorldStructure : std::uint8_t { SinglePlace, Layered, Zoned, Generated, PlayerOwned, Unknown };
constexpr auto codec_enum(codec::Of<WorldStructure>) {
  return codec::enum_texts("single_place", "layered", "zoned", "generated", "player_owned", "unknown");
}

enum class Confidence : std::uint8_t { High, Medium, Low };
constexpr auto codec_enum(codec::Of<Confidence>) { return codec::enum_texts("high", "medium", "low"); }

struct ScoredVerb {
  Verb verb = {};
  std::uint64_t score = {};
  std::vector<std::string> evidence;
  bool operator==(const ScoredVerb&) const = default;
};
constexpr auto codec_record(codec::Of<ScoredVerb>) {
  using namespace codec;
  using R = ScoredVerb;
  return record<R>("ScoredVerb", required<&R::verb>("verb"), required<&R::score>("score"),
                   required<&R::evidence>("evidence"));
}

// `from` and `to` are verb names as text.
struct VerbEdge {
  std::string from;
  std::string to;
  Effect effect = {};
  std::string explanation;
  bool operator==(const VerbEdge&) const = default;
};
constexpr auto codec_record(codec::Of<VerbEdge>) {
  using namespace codec;
  using R = VerbEdge;
  return record<R>("VerbEdge", required<&R::from>("from"), required<&R::to>("to"), required<&R::effect>("effect"),
                   required<&R::explanation>("explanation"));
}

struct GameplayVerbGraph {
  std::vector<Verb> verbs;
  std::vector<VerbEdge> edges;
  std::vector<Effect> unused_outputs;
  bool operator==(const GameplayVerbGraph&) const = default;
};
constexpr auto codec_record(codec::Of<GameplayVerbGraph>) {
  using namespace codec;
  using R = GameplayVerbGraph;
  return record<R>("GameplayVerbGraph", required<&R::verbs>("verbs"), required<&R::edges>("edges"),
                   required<&R::unused_outputs>("unusedOutputs"));
}

struct DifferentiationPoints {
  std::vector<std::string> points;
  std::vector<std::string> implications;
  bool operator==(const DifferentiationPoints&) const = default;
};
constexpr auto codec_record(codec::Of<DifferentiationPoints>) {
  using namespace codec;
  using R = DifferentiationPoints;
  return record<R>("DifferentiationPoints", required<&R::points>("points"), required<&R::implications>("implications"));
}

struct ConfidenceNote {
  std::string area;
  Confidence level = Confidence::Medium;
  std::string why;
  bool architectural = {};
  bool operator==(const ConfidenceNote&) const = default;
};
constexpr auto codec_record(codec::Of<ConfidenceNote>) {
  using namespace codec;
  using R = ConfidenceNote;
  return record<R>("ConfidenceNote", required<&R::area>("area"), required<&R::level>("level"), required<&R::why>("why"),
                   required<&R::architectural>("architectural"));
}

struct PlanConfidence {
  std::vector<ConfidenceNote> notes;
  bool operator==(const PlanConfidence&) const = default;
};
constexpr auto codec_record(codec::Of<PlanConfidence>) {
  using namespace codec;
  using R = PlanConfidence;
  return record<R>("PlanConfidence", required<&R::notes>("notes"));
}

struct GameConceptModel {
  std::string core_fantasy;
  std::string player_role;
  std::vector<Verb> primary_verbs;
  std::vector<Verb> secondary_verbs;
  std::vector<ScoredVerb> verb_evidence;
  GameplayVerbGraph verb_graph = {};
  std::vector<std::string> reward_sources;
  std::vector<std::string> risk_sources;
  std::vector<std::string> progression_sources;
  WorldStructure world_structure = WorldStructure::Unknown;
  SessionShape session_structure = SessionShape::Unknown;
  std::vector<std::string> failure_states;
  std::vector<std::string> success_states;
  MultiplayerType social_structure = MultiplayerType::Unknown;
  std::vector<std::string> content_structure;
  DifferentiationPoints novelty = {};
  std::vector<std::string> unknowns;
  PlanConfidence confidence = {};
  bool model_assisted = {};
  // The primary verbs, then the secondary ones.
  std::vector<Verb> all_verbs() const;
  // Whether two acting primary verbs yield different effects.
  bool has_two_activities() const;
  // The texts trimmed and cut, the text lists cleaned and capped at 12.
  static GameConceptModel sanitize(GameConceptModel concept_model);
  bool operator==(const GameConceptModel&) const = default;
};
constexpr auto codec_record(codec::Of<GameConceptModel>) {
  using namespace codec;
  using R = GameConceptModel;
  return record<R>("GameConceptModel", required<&R::core_fantasy>("coreFantasy"),
                   required<&R::player_role>("playerRole"), required<&R::primary_verbs>("primaryVerbs"),
                   required<&R::secondary_verbs>("secondaryVerbs"), required<&R::verb_evidence>("verbEvidence"),
                   required<&R::verb_graph>("verbGraph"), required<&R::reward_sources>("rewardSources"),
                   required<&R::risk_sources>("riskSources"), required<&R::progression_sources>("progressionSources"),
                   required<&R::world_structure>("worldStructure"), required<&R::session_structure>("sessionStructure"),
                   required<&R::failure_states>("failureStates"), required<&R::success_states>("successStates"),
                   required<&R::social_structure>("socialStructure"),
                   required<&R::content_structure>("contentStructure"), required<&R::novelty>("novelty"),
                   required<&R::unknowns>("unknowns"), required<&R::confidence>("confidence"),
                   required<&R::model_assisted>("modelAssisted"));
}

}  // namespace zelvador::gameplan
