// What a project already has, gathered afresh for each judgement of a
// library system against it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "library/records.hpp"
#include "plan/plan.hpp"
#include "testlab/testlab.hpp"

namespace zelvador::library {

struct ProjectSystemProfile {
  std::vector<std::string> rules;
  std::vector<std::string> contracts;
  std::vector<std::string> scripts;
  std::vector<SystemType> system_types;
  bool operator==(const ProjectSystemProfile&) const = default;
};

// The plan's rules and contract names first (the plan's spelling wins over a
// feature's, ignoring ASCII case), then the features' scripts and kinds.
ProjectSystemProfile profile_of(const std::optional<gameplan::GamePlan>& plan,
                                std::span<const testlab::FeatureSpec> features);

}  // namespace zelvador::library
