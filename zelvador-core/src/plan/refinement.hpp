// After the plan: what a model's answer may change in a stored plan (the
// concept pass and the pitch-and-loop refinement), the verdict on a change of
// scope, and the tagged plan context a prompt carries. Pure functions; a
// model's answer is never a failure, only refused lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/codec.hpp"
#include "plan/concept.hpp"
#include "plan/records.hpp"

namespace zelvador::gameplan {

// ---- the concept pass ------------------------------------------------------------

// What a model's <game_concept> block gave, and one sentence per refused line.
struct ConceptReply {
  std::optional<std::string> player_role;
  std::optional<std::string> core_fantasy;
  std::vector<Verb> verbs;
  std::optional<std::string> novelty;
  std::vector<std::string> rejected;
  bool operator==(const ConceptReply&) const = default;
};
constexpr auto codec_record(codec::Of<ConceptReply>) {
  using namespace codec;
  using R = ConceptReply;
  return record<R>("ConceptReply", required<&R::player_role>("playerRole"),
                   required<&R::core_fantasy>("coreFantasy"), required<&R::verbs>("verbs"),
                   required<&R::novelty>("novelty"), required<&R::rejected>("rejected"));
}

// The tagged summary of an intent a prompt carries, marked as data.
struct PlanContext {
  std::string block;
  std::uint64_t approx_tokens = 0;
  bool used_memory = false;
  bool used_asset_reuse = false;
  bool operator==(const PlanContext&) const = default;
};
constexpr auto codec_record(codec::Of<PlanContext>) {
  using namespace codec;
  using R = PlanContext;
  return record<R>("PlanContext", required<&R::block>("block"), required<&R::approx_tokens>("approxTokens"),
                   required<&R::used_memory>("usedMemory"), required<&R::used_asset_reuse>("usedAssetReuse"));
}

// The concept pass to hand a model: the fixed prompt, the plan context and why.
struct ConceptRequest {
  std::string addendum;
  PlanContext context;
  std::uint64_t approx_tokens = 0;
  std::string why;
  bool operator==(const ConceptRequest&) const = default;
};
constexpr auto codec_record(codec::Of<ConceptRequest>) {
  using namespace codec;
  using R = ConceptRequest;
  return record<R>("ConceptRequest", required<&R::addendum>("addendum"), required<&R::context>("context"),
                   required<&R::approx_tokens>("approxTokens"), required<&R::why>("why"));
}

// The prompt of the concept pass (946 characters, starting with a line feed).
extern const std::string_view kConceptPrompt;
extern const std::string_view kConceptWhy;
// The prompt of the pitch-and-loop pass, asking for the six keys of a <game_plan> block.
extern const std::string_view kPlanPrompt;

namespace concept_model {
// Whether a model may read the idea better than the keywords did: no primary
// verb, a single one, or any custom one.
bool worth_a_model_pass(const GameConceptModel& concept_model);
// Reads the <game_concept> block of an answer; never fails.
ConceptReply parse_reply(std::string_view answer);
// Applies the reply to the model and answers how many of its four parts it applied.
std::size_t merge_reply(GameConceptModel& concept_model, const ConceptReply& reply);
}  // namespace concept_model

// The request of a concept pass for a plan's concept, or none when the keyword
// reading is good enough.
std::optional<ConceptRequest> concept_request(const GameConceptModel& concept_model, PlanContext context);

// ---- refinement ----------------------------------------------------------------

// What a model's <game_plan> block gave, and one sentence per refused line.
struct GamePlanReply {
  std::optional<std::string> name;
  std::optional<std::string> pitch;
  std::optional<std::string> fantasy;
  std::optional<std::string> long_term_goal;
  std::optional<std::string> style;
  std::optional<std::vector<std::string>> loop_labels;
  std::vector<std::string> rejected;
  bool operator==(const GamePlanReply&) const = default;
};
constexpr auto codec_record(codec::Of<GamePlanReply>) {
  using namespace codec;
  using R = GamePlanReply;
  return record<R>("GamePlanReply", required<&R::name>("name"), required<&R::pitch>("pitch"),
                   required<&R::fantasy>("fantasy"), required<&R::long_term_goal>("longTermGoal"),
                   required<&R::style>("style"), required<&R::loop_labels>("loopLabels"),
                   required<&R::rejected>("rejected"));
}

// The replies of the two refinement commands: the plan, then what the answer gave.
using GamePlanRefinement = std::pair<GamePlan, GamePlanReply>;
using GameConceptRefinement = std::pair<GamePlan, ConceptReply>;

// Reads the <game_plan> block of an answer; never fails.
GamePlanReply parse_plan_reply(std::string_view answer);
// Writes the reply's values into the plan and answers how many fields changed;
// when any did, the plan becomes model-assisted and `updatedAt` is `now`.
std::size_t apply_reply(GamePlan& plan, const GamePlanReply& reply, std::string_view now);

// ---- scope changes ---------------------------------------------------------------

struct ScopeChangeAssessment {
  std::string request;
  bool is_major = false;
  std::vector<std::string> affects;
  std::string recommendation;
  std::string reason;
  bool operator==(const ScopeChangeAssessment&) const = default;
};
constexpr auto codec_record(codec::Of<ScopeChangeAssessment>) {
  using namespace codec;
  using R = ScopeChangeAssessment;
  return record<R>("ScopeChangeAssessment", required<&R::request>("request"), required<&R::is_major>("isMajor"),
                   required<&R::affects>("affects"), required<&R::recommendation>("recommendation"),
                   required<&R::reason>("reason"));
}

// Judges a requested change against the plan by its keyword rules.
ScopeChangeAssessment assess_change(const GamePlan& plan, std::string_view request);

// ---- the plan context block ------------------------------------------------------

// The <game_plan_context> block of an intent, the user's style notes and the
// things already made; every text escaped so that none can leave the block.
PlanContext plan_context_block(const GameIntent& intent, const std::vector<std::string>& style_notes,
                               const std::vector<std::string>& already_made);
// Whether a memory's title and summary speak of style ("style", "ui", "art", "visual").
bool is_style_note(std::string_view title, std::string_view summary);

}  // namespace zelvador::gameplan
