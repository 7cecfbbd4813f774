/*
 * Pins down which model the advisor proposes for a task, the verdict and wording it returns, and
 * the note on each candidate. Most calls go through one helper that turns a capability tier and a
 * provider/model pair into a recommend_model call, over the built-in catalogue or over a
 * hand-built one when exact costs matter. The cost check is also driven directly from a table, and
 * vision advice has its own entry point. Many messages are compared word for word, so rewording
 * one means updating its test.
 */
#include <gtest/gtest.h>

#include "intelligence/intelligence.hpp"

namespace zelvador::intelligence {
namespace {

using RK = RecommendationKind;

// The class number surfaces in the reasons, so the expected "Class 2 task" sentences depend on
// this default.
TaskProfile needing(CapabilityTier tier, std::uint8_t class_number = 2) {
  TaskProfile p;
  p.required_capability = tier;
  p.class_number = class_number;
  return p;
}

// An empty connected list still leaves the current provider's own models as candidates, and
// default settings carry a 50% cost limit.
ModelRecommendation advise(SmartModelSettings s, const char* provider, const char* model, CapabilityTier required,
                           std::vector<std::string> connected = {},
                           std::vector<ModelCapability> catalogue = models::known_models()) {
  return advisor::recommend_model(s, catalogue, needing(required), ModelRef::make(provider, model), connected);
}

TEST(RecommendModel, EarlyOutcomes) {
  // Off takes precedence over the model lookup: the made-up provider and model do not show up in
  // the reason.
  auto r = advise({.mode = SmartModelMode::Off}, "nowhere", "x", CapabilityTier::Basic);
  EXPECT_EQ(r.kind, RK::NoRecommendation);
  EXPECT_EQ(r.reason, "Smart Model is off.");
  EXPECT_TRUE(r.candidates.empty());

  // The id is quoted untrimmed, hence the two spaces before some/model and the one before the
  // comma.
  r = advise({}, "openrouter", " some/model ", CapabilityTier::Basic);
  EXPECT_EQ(r.reason, "Quorvane has no capability metadata for  some/model , so it makes no recommendation.");
  r = advise({}, "demo", "demo-echo", CapabilityTier::Basic);
  EXPECT_EQ(r.kind, RK::NoRecommendation);
  EXPECT_EQ(r.current_capability, CapabilityTier::Unknown);
}

TEST(RecommendModel, CheaperModelForAStandardTask) {
  // Sonnet has relative cost 3, so the 50% limit allows up to 4.5. The candidates at 5 and 8 fall
  // out, and Haiku is good enough and cheaper.
  const auto r = advise({}, "anthropic", "claude-sonnet-5", CapabilityTier::Standard);
  EXPECT_EQ(r.kind, RK::UseCheaper);
  EXPECT_EQ(r.suggested, ModelRef::make("anthropic", "claude-haiku-4-5"));
  EXPECT_EQ(r.suggested_display_name, "Claude Haiku 4.5");
  EXPECT_EQ(r.reason,
            "Class 2 task: standard capability is enough. Claude Sonnet 5 is advanced and costs more; Claude Haiku "
            "4.5 is sufficient and cheaper.");
  EXPECT_FALSE(r.overkill);
  // Must be an ASSERT: the loop below indexes four entries and would read past the end of a
  // shorter list.
  ASSERT_EQ(r.candidates.size(), 4u);
  const char* notes[] = {"Eligible.", "Current model.", "Over the cost limit (relative cost 5 vs 3 now).",
                         "Over the cost limit (relative cost 8 vs 3 now)."};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.candidates[i].note, notes[i]);
  EXPECT_TRUE(r.candidates[1].is_current);

  SmartModelSettings lowest{.optimization = OptimizationPreference::LowestCost};
  EXPECT_EQ(advise(lowest, "anthropic", "claude-sonnet-5", CapabilityTier::Standard).suggested, r.suggested);
}

TEST(RecommendModel, FrontierTaskOnHaiku) {
  // The kind and the underpowered flag are independent: the current model falls short, yet nothing
  // can be proposed within the limit.
  auto r = advise({}, "anthropic", "claude-haiku-4-5", CapabilityTier::Frontier);
  EXPECT_EQ(r.kind, RK::NoRecommendation);
  EXPECT_EQ(r.reason,
            "This task needs a frontier model but Claude Haiku 4.5 is standard; no stronger model fits the 50% cost "
            "limit.");
  EXPECT_TRUE(r.underpowered);
  EXPECT_EQ(r.candidates[0].note, "Current model, below the frontier capability this task needs.");
  EXPECT_EQ(r.candidates[1].note, "Below the frontier capability this task needs.");

  // Lifting the cost limit alone turns the same request into UseStronger, so cost was the only
  // obstacle.
  r = advise({.max_cost_increase = MaxCostIncrease::Unlimited}, "anthropic", "claude-haiku-4-5",
             CapabilityTier::Frontier);
  EXPECT_EQ(r.kind, RK::UseStronger);
  EXPECT_EQ(r.suggested_display_name, "Claude Opus 5");
  EXPECT_EQ(r.reason,
            "Class 2 task: frontier capability needed, Claude Haiku 4.5 is standard. Claude Opus 5 is stronger and "
            "within the Unlimited cost limit.");
}

ModelCapability entry(const char* provider, const char* id, CapabilityTier cap, CostTier cost, SpeedTier speed,
                      std::optional<std::uint32_t> index) {
  ModelCapability e;
  e.provider_id = provider;
  e.model_id = e.display_name = id;
  e.capability = cap;
  e.cost = cost;
  e.speed = speed;
  e.relative_cost_index = index;
  e.source = CapabilitySource::Builtin;
  return e;
}

TEST(Eligibility, CostLimitsAndUnknownCosts) {
  const auto current = entry("p", "cur", CapabilityTier::Standard, CostTier::Medium, SpeedTier::Medium, 3);
  struct Case {
    std::optional<std::uint32_t> index;
    CostTier cost;
    MaxCostIncrease limit;
    bool eligible;
  };
  // The ceiling is the current index 3 times the multiplier, and reaching it is allowed: at
  // Hundred it is 3 * 2.0 = 6, so 6 passes and 7 fails. Without an index the cost tiers are
  // compared instead: High against Medium fails even with Unlimited, while Medium and Low pass
  // even at Zero.
  const Case cases[] = {
      {5, CostTier::Medium, MaxCostIncrease::Zero, false},
      {3, CostTier::Medium, MaxCostIncrease::Zero, true},
      {6, CostTier::Medium, MaxCostIncrease::Hundred, true},
      {7, CostTier::Medium, MaxCostIncrease::Hundred, false},
      {99, CostTier::Medium, MaxCostIncrease::Unlimited, true},
      {std::nullopt, CostTier::High, MaxCostIncrease::Unlimited, false},
      {std::nullopt, CostTier::Medium, MaxCostIncrease::Zero, true},
      {std::nullopt, CostTier::Low, MaxCostIncrease::Zero, true},
  };
  // Indexed by the numeric value of MaxCostIncrease, so the entries must follow the enum's order.
  // The empty last entry means no ceiling.
  const std::optional<double> multipliers[] = {1.0, 1.25, 1.5, 2.0, std::nullopt};
  for (const auto& c : cases) {
    // Advanced exceeds the Standard tier required below, so capability rules nothing out and cost
    // alone decides.
    const auto cand = entry("p", "cand", CapabilityTier::Advanced, c.cost, SpeedTier::Fast, c.index);
    const auto v = advisor::eligibility(cand, current, CapabilityTier::Standard,
                                        multipliers[static_cast<int>(c.limit)], false);
    EXPECT_EQ(v.eligible, c.eligible) << (c.index ? *c.index : -1);
  }
  const auto unknown = entry("p", "u", CapabilityTier::Advanced, CostTier::High, SpeedTier::Fast, std::nullopt);
  EXPECT_EQ(advisor::eligibility(unknown, current, CapabilityTier::Basic, std::nullopt, false).note,
            "Cost unknown; only cheaper tiers are suggested.");
}

TEST(RecommendModel, TieKeepsTheCurrentModel) {
  // Both entries are equal in capability, cost and speed, and the twin comes first. Catalogue
  // position must not cause a switch that gains nothing.
  const std::vector<ModelCapability> catalogue = {
      entry("p", "a-twin", CapabilityTier::Standard, CostTier::Low, SpeedTier::Fast, 2),
      entry("p", "b-current", CapabilityTier::Standard, CostTier::Low, SpeedTier::Fast, 2),
  };
  const auto r = advise({}, "p", "b-current", CapabilityTier::Standard, {}, catalogue);
  EXPECT_EQ(r.kind, RK::KeepCurrent);
  EXPECT_EQ(r.suggested, std::nullopt);
  EXPECT_EQ(r.reason, "b-current matches a class 2 task (standard capability needed).");
  EXPECT_EQ(r.candidates[0].model.model_id, "a-twin");
}

TEST(RecommendModel, CrossProviderCandidatesOnlyInRecommendMode) {
  auto catalogue = models::known_models();
  catalogue.push_back(entry("other", "cheap", CapabilityTier::Advanced, CostTier::VeryLow, SpeedTier::Fast, 0));
  // The repeated "other" must not list its model twice: the later count is five, four from
  // Anthropic plus one.
  const std::vector<std::string> connected = {"anthropic", "other", "other"};

  // In Auto mode allow_cross_provider has no effect: the count stays at four although a cheaper
  // model is connected.
  auto r = advise({.mode = SmartModelMode::Auto, .allow_cross_provider = true}, "anthropic", "claude-sonnet-5",
                  CapabilityTier::Standard, connected, catalogue);
  EXPECT_EQ(r.candidates.size(), 4u);

  r = advise({.allow_cross_provider = true}, "anthropic", "claude-sonnet-5", CapabilityTier::Standard, connected,
             catalogue);
  ASSERT_EQ(r.candidates.size(), 5u);
  EXPECT_EQ(r.candidates[4].model, ModelRef::make("other", "cheap"));
  EXPECT_TRUE(r.candidates[4].provider_changes);
  EXPECT_EQ(r.suggested, ModelRef::make("other", "cheap"));
  EXPECT_TRUE(r.provider_changes);
  EXPECT_TRUE(r.reason.ends_with(
      ". PROVIDER WILL CHANGE: your prompt and context would be sent to a different provider."));
}

TEST(RecommendVisionModel, SuggestsASeeingModel) {
  const auto catalogue = models::known_models();
  const std::vector<std::string> anthropic = {"anthropic"};
  const auto none = [&](const char* p, const char* m) {
    return !advisor::recommend_vision_model(true, catalogue, ModelRef::make(p, m), anthropic).has_value();
  };
  EXPECT_TRUE(none("anthropic", "claude-sonnet-5"));
  EXPECT_TRUE(none("anthropic", "claude-opus-7"));
  EXPECT_TRUE(none("gemini", "gemini-3-flash"));

  // Provider changes are disallowed here, yet Haiku is still offered because my-model belongs to
  // the same provider.
  auto r = advisor::recommend_vision_model(false, catalogue, ModelRef::make("anthropic", "my-model"), anthropic);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->suggested_display_name, "Claude Haiku 4.5");

  // For the demo model the first argument decides: with true Haiku is suggested along with the
  // provider warning, with false the result is empty.
  r = advisor::recommend_vision_model(true, catalogue, ModelRef::make("demo", "demo-echo"), anthropic);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, RK::UseStronger);
  EXPECT_EQ(r->reason,
            "Vision-capable model recommended: Offline demo cannot see screenshots, Claude Haiku 4.5 can. PROVIDER "
            "WILL CHANGE: the screenshot and prompt would be sent to a different provider.");
  EXPECT_TRUE(r->underpowered && r->provider_changes);
  // No task profile is passed in, so this tier is set by the advisor itself.
  EXPECT_EQ(r->required_capability, CapabilityTier::Standard);
  EXPECT_FALSE(advisor::recommend_vision_model(false, catalogue, ModelRef::make("demo", "demo-echo"), anthropic));
}

}  // namespace
}  // namespace zelvador::intelligence
