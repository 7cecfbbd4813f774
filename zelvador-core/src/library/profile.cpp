// The project's profile from its latest plan and its features.
#include "library/profile.hpp"

#include <algorithm>

#include "library/promotion.hpp"
#include "util.hpp"

namespace zelvador::library {

// Collects the rules, contracts, scripts and system kinds of a project into one profile. The plan
// is read before the features because the first spelling of a contract is the one kept. Without a
// plan, rules stay empty and the features supply the rest.
ProjectSystemProfile profile_of(const std::optional<gameplan::GamePlan>& plan,
                                std::span<const testlab::FeatureSpec> features) {
  ProjectSystemProfile p;
  if (plan) {
    p.rules = plan->project_rules;
    for (const auto& c : plan->architecture.contracts) p.contracts.push_back(c.name);
  }
  for (const auto& f : features) {
    for (const auto& c : f.contracts) {
      const std::string key = util::ascii_lower(c);
      // Checked against the growing list, so features are also compared with each other:
      // "ShopContract" followed by "shopcontract" keeps the first.
      if (std::ranges::none_of(p.contracts, [&](const std::string& have) { return util::ascii_lower(have) == key; }))
        p.contracts.push_back(c);
    }
  }
  for (const auto& f : features) p.scripts.insert(p.scripts.end(), f.affected_scripts.begin(), f.affected_scripts.end());
  for (const auto& f : features)
    if (const auto t = system_type_for_feature(f); t != SystemType::Other) p.system_types.push_back(t);
  return p;
}

}  // namespace zelvador::library
