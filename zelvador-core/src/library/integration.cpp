// Scenarios from a system's validation recipe and the package of a system.
#include "library/integration.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "library/catalogue.hpp"
#include "testlab/testlab.hpp"
#include "util.hpp"

namespace zelvador::library {

// Turns a library system's record into what a project needs on taking it in: test scenarios, a
// package and a follow-up. The prefix opens every scenario title built here, so a title tells
// which system it came from. A package must be built before the follow-up, which reads the unmet
// asset needs from it. The functions share no state, and the search for assets is left to the
// caller's callback.
std::string scenario_prefix(const ReusableSystem& system) { return system.name + " — "; }

// An empty validation recipe gives an empty list, not an error. A refusal part way through returns
// the error and drops the scenarios already built, so a caller gets the full set or none.
Result<std::vector<testlab::TestScenario>> scenarios_for(const ReusableSystem& system,
                                                        const testlab::FeatureSpec& feature) {
  std::vector<std::string> context;
  // Names from the recipe's required list alone become context, shared by all the scenarios; the
  // optional list is left out.
  for (const auto& r : system.recipe.required) context.push_back(r.name);
  std::vector<testlab::TestScenario> out;
  for (const auto& item : system.validation.items) {
    auto step = testlab::new_step(item.title, item.expected);
    if (!step) return fail(step.error());
    std::vector<testlab::TestStep> steps{std::move(*step)};
    // The item's title and expected result serve twice, for the single step and for the scenario
    // around it.
    auto s = testlab::new_scenario(feature.id, feature.name, scenario_prefix(system) + item.title,
                                   testlab::ScenarioKind::HappyPath, std::move(steps), item.expected);
    if (!s) return fail(s.error());
    s->priority = item.critical ? testlab::ScenarioPriority::Critical : testlab::ScenarioPriority::Normal;
    out.push_back(testlab::with_required_context(std::move(*s), context));
  }
  return out;
}

SystemPackage package_of(const ReusableSystem& s, std::string_view project_id, const AssetCandidates& candidates) {
  SystemPackage p;
  p.system_id = s.id;
  p.system_name = s.name;
  p.version = s.version;
  p.status = s.status;
  p.contracts = s.contracts;
  for (const auto& t : s.templates) {
    // Draft, Deprecated and Broken templates fall to the else branch, where just the role and id
    // are passed on, never the content.
    if (t.validation_state == SystemStatus::Validated || t.validation_state == SystemStatus::Recommended)
      p.templates.push_back(t);
    else
      p.withheld_templates.push_back(fmt::format("{} ({}) — not validated where it came from, so it does not travel.",
                                                 util::truncate_chars(t.role, 80), t.id));
  }
  p.configuration = s.recipe.configuration;
  for (const auto& item : s.validation.items) p.validation_titles.push_back(item.title);
  for (const auto& need : s.required_assets) {
    AssetNeed n;
    n.need = util::truncate_chars(need, 160);
    // The search gets the full need, while the stored text is cut to 160 characters. With no
    // callback the candidates stay empty, so any need at all then marks the package as having
    // gaps.
    if (candidates) n.candidates = candidates(need, project_id);
    if (n.candidates.size() > 4) n.candidates.resize(4);
    if (n.candidates.empty()) p.has_gaps = true;
    p.assets.push_back(std::move(n));
  }
  for (const auto& role : s.recipe.ui_requirements) p.ui.push_back({util::truncate_chars(role, 160), std::nullopt});
  p.ui_note =
      "The architecture is reused; the look is this project's. Screens are rebuilt to this project's visual identity "
      "rather than carried across.";
  return p;
}

IntegrationFollowUp follow_up_of(const ReusableSystem& s, std::vector<testlab::TestScenario> scenarios,
                                 std::vector<ContractReconciliation> contracts, const SystemPackage& package) {
  IntegrationFollowUp f;
  f.system_id = s.id;
  f.system_name = s.name;
  f.doctor_categories.emplace_back("architecture");
  if (is_core_kind(s.system_type)) f.doctor_categories.emplace_back("security");
  if (!s.required_remotes.empty()) f.doctor_categories.emplace_back("networking");
  if (s.system_type == SystemType::Saving || s.system_type == SystemType::PlayerData)
    f.doctor_categories.emplace_back("data");
  f.doctor_reason = fmt::format(
      "{} was written for another project. A targeted scan catches what its recipe could not know about this one.",
      s.name);
  // package_of leaves `required` at its default of true, so for its packages these gaps are
  // exactly the needs without a candidate.
  for (const auto& need : package.assets)
    if (need.required && need.candidates.empty()) f.asset_gaps.push_back(need.need);
  // Contracts new to the project have nothing to be reconciled with and are not counted: results
  // of New, New and one other give 1.
  const auto meeting = std::ranges::count_if(
      contracts, [](const ContractReconciliation& c) { return c.result != ReconcileResult::New; });
  // Must come before the moves below, since it reads the number of scenarios.
  f.headline = fmt::format("{} is in this project but not yet proven here. {} scenario(s) to run{}.", s.name,
                           scenarios.size(),
                           meeting > 0 ? fmt::format(", and {} contract(s) to reconcile", meeting) : std::string());
  f.scenarios = std::move(scenarios);
  f.contracts = std::move(contracts);
  return f;
}

}  // namespace zelvador::library
