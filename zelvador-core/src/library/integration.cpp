// Scenarios from a system's validation recipe and the package of a system.
#include "library/integration.hpp"

#include <fmt/format.h>

#include "testlab/testlab.hpp"
#include "util.hpp"

namespace zelvador::library {

std::string scenario_prefix(const ReusableSystem& system) { return system.name + " — "; }

Result<std::vector<testlab::TestScenario>> scenarios_for(const ReusableSystem& system,
                                                        const testlab::FeatureSpec& feature) {
  std::vector<std::string> context;
  for (const auto& r : system.recipe.required) context.push_back(r.name);
  std::vector<testlab::TestScenario> out;
  for (const auto& item : system.validation.items) {
    auto step = testlab::new_step(item.title, item.expected);
    if (!step) return fail(step.error());
    std::vector<testlab::TestStep> steps{std::move(*step)};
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

}  // namespace zelvador::library
