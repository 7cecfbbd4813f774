// Drafting a library system from a feature that passed.
#include "library/promotion.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

#include "testlab/testlab.hpp"
#include "text.hpp"

namespace zelvador::library {

namespace {

using testlab::FeatureType;
using testlab::ValidationState;

// Maps a tested feature to the library's terms and drafts a system from it. One table row per
// feature type gives the system kind and the server and network flags, and the kind, the
// capabilities and the draft's authority all come from it. The draft does not check the feature's
// state itself, so callers should run the promotion check first. What the feature leaves
// unrecorded becomes a gap in the draft rather than an error.
struct KindRule {
  std::optional<SystemType> type;  // none: from the name
  bool server = false;
  bool networked = false;
};
// In the order of FeatureType.
constexpr std::array<KindRule, 12> kKindRules{{
    {SystemType::Movement, false, false},    {SystemType::Interaction, false, false},
    {SystemType::Combat, true, true},        {SystemType::Inventory, true, false},
    {SystemType::Shop, true, true},          {std::nullopt, true, false},
    {SystemType::Saving, true, false},       {SystemType::UiFramework, false, false},
    {SystemType::NpcAi, false, false},       {SystemType::RoundSystem, false, true},
    {SystemType::Shop, true, true},          {std::nullopt, false, false},
}};

// The enum's number is the row index, so the table must grow and be reordered together with
// FeatureType.
const KindRule& rule_for(FeatureType type) { return kKindRules[static_cast<std::size_t>(type)]; }

std::string_view state_label(ValidationState state) {
  switch (state) {
    case ValidationState::Unvalidated: return "Not checked";
    case ValidationState::Partial: return "Partly checked";
    case ValidationState::Pass: return "Working";
    case ValidationState::PassWithWarnings: return "Working, with warnings";
    case ValidationState::Fail: return "Failing";
    case ValidationState::Stale: return "Needs rechecking";
  }
  return "";
}

}  // namespace

// A kind set in the table wins whatever the feature is called; the name is searched just for rows
// without one.
SystemType system_type_for_feature(const testlab::FeatureSpec& feature) {
  if (const auto& r = rule_for(feature.feature_type); r.type) return *r.type;
  const std::string name = to_lower(feature.name);
  // Needs Inventory to stay the first enumerator and Other the last, as they bound the search.
  // When a name holds several labels the earlier enumerator wins: Shop, at 3, comes before
  // DailyReward, at 13.
  for (auto t = static_cast<std::size_t>(SystemType::Inventory); t < static_cast<std::size_t>(SystemType::Other); ++t)
    if (name.find(to_lower(label(static_cast<SystemType>(t)))) != std::string::npos) return static_cast<SystemType>(t);
  return SystemType::Other;
}

std::vector<std::string> capabilities_for_feature(const testlab::FeatureSpec& feature) {
  std::vector<std::string> out;
  const auto& r = rule_for(feature.feature_type);
  if (r.server) out.emplace_back("server_authoritative");
  if (r.networked) out.emplace_back("networked");
  // A pass with warnings can be promoted but does not earn this capability.
  if (feature.state == ValidationState::Pass) out.emplace_back("validated_in_source_project");
  return out;
}

// `tail` follows the state directly, so it has to bring its own leading space or punctuation.
Result<void> check_promotable(const testlab::FeatureSpec& feature, std::string_view tail) {
  if (feature.state == ValidationState::Pass || feature.state == ValidationState::PassWithWarnings) return {};
  return fail(CoreError::invalid(fmt::format("{} is {}{}", feature.name, to_lower(state_label(feature.state)), tail)));
}

// Expects the scenarios of the whole project and picks out the feature's by id.
PromotionDraft draft_for(const testlab::FeatureSpec& feature, std::span<const testlab::TestScenario> scenarios) {
  PromotionDraft d;
  auto& in = d.input;
  std::size_t passed = 0;
  for (const auto& s : scenarios) {
    if (s.feature_id != feature.id) continue;
    // Every scenario of the feature becomes a validation item, whether it passed or not, since the
    // recipe says what to test in the next project. With 5 scenarios and 3 passes the draft holds
    // 5 items and the rationale says 3.
    in.validation.items.push_back({testlab::clean_text(s.title, 120), testlab::clean_text(s.expected_result, 300),
                                   s.priority == testlab::ScenarioPriority::Critical});
    // Only what passed speaks for the feature.
    if (s.status == testlab::ScenarioStatus::Pass) ++passed;
  }
  in.name = feature.name;
  in.description = feature.description;
  in.system_type = system_type_for_feature(feature);
  in.source_project_id = feature.project_id;
  in.source_feature_id = feature.id;
  in.capabilities = capabilities_for_feature(feature);
  in.contracts = feature.contracts;
  // The trimmed copy serves just to detect blank text; what is stored is the original, untrimmed.
  if (!trim_white_space(feature.expected_behavior).empty()) in.recipe.responsibilities.push_back(feature.expected_behavior);
  // For the other kinds the authority stays empty and is not listed as a gap.
  if (rule_for(feature.feature_type).server) in.recipe.authority = "Server";
  for (const auto& script : feature.affected_scripts)
    in.recipe.required.push_back({testlab::clean_text(script, 120), "Part of the feature as it was built", true});
  in.recipe.ui_requirements = feature.affected_ui;

  if (feature.contracts.empty()) d.gaps.emplace_back("Which contracts it speaks — nothing was recorded on the feature.");
  if (feature.affected_scripts.empty()) d.gaps.emplace_back("Which scripts it is made of.");
  // Other means neither the table nor the name gave a kind, so the user is asked to settle it.
  if (in.system_type == SystemType::Other)
    d.gaps.emplace_back(
        "What kind of system this is — Quorvane could not tell, and the kind is what decides where it gets offered.");
  d.rationale = fmt::format(
      "{} passed {} scenario(s) in this project. Saving it means the next project starts from something that worked.",
      feature.name, passed);
  return d;
}

}  // namespace zelvador::library
