// The impact walk and the stale marking.
#include "testlab/regression.hpp"

#include <algorithm>
#include <set>

#include "testlab/features.hpp"
#include "util.hpp"

namespace zelvador::testlab {

namespace {

constexpr std::size_t kDepthLimit = 2;
constexpr std::size_t kStaleReasonChars = 300;

bool validated(ValidationState s) { return s == ValidationState::Pass || s == ValidationState::PassWithWarnings; }

// Breadth first from `changed` over dependents, at most two hops; the first
// node found among the resources ends the walk, so the path is the shortest.
std::optional<std::vector<std::string>> walk(const DependencyGraph& graph, const std::string& changed,
                                             const std::set<std::string, std::less<>>& resources) {
  std::set<std::string, std::less<>> visited{changed};
  std::vector<std::vector<std::string>> frontier{{changed}};
  for (std::size_t hop = 0; hop < kDepthLimit; ++hop) {
    std::vector<std::vector<std::string>> next;
    for (const auto& path : frontier) {
      const auto found = graph.dependents.find(path.back());
      if (found == graph.dependents.end()) continue;
      for (const auto& node : found->second) {
        if (resources.contains(node)) {
          auto done = path;
          done.push_back(node);
          return done;
        }
        if (visited.insert(node).second) {
          auto longer = path;
          longer.push_back(node);
          next.push_back(std::move(longer));
        }
      }
    }
    if (next.empty()) return std::nullopt;
    frontier = std::move(next);
  }
  return std::nullopt;
}

}  // namespace

void DependencyGraph::add_dependency(std::string_view dependent, std::string_view target) {
  auto& list = dependents[std::string(target)];
  if (list.empty() || list.back() != dependent) list.emplace_back(dependent);
}

RegressionImpact impact(std::span<const FeatureSpec> features, std::span<const std::string> changed,
                        const DependencyGraph* graph) {
  RegressionImpact out;
  out.changed.assign(changed.begin(), changed.end());
  out.depth_limit = kDepthLimit;
  for (const auto& feature : features) {
    const auto listed = feature_resources(feature);
    const std::set<std::string, std::less<>> resources(listed.begin(), listed.end());
    ImpactedFeature hit{feature.id, feature.name, feature.importance, feature.state, {}, validated(feature.state)};
    for (const auto& c : changed) {
      if (resources.contains(c)) {
        hit.reasons.push_back({c, {c}, true});
        continue;
      }
      if (!graph) continue;
      if (auto path = walk(*graph, c, resources)) hit.reasons.push_back({c, std::move(*path), false});
    }
    if (!hit.reasons.empty()) out.features.push_back(std::move(hit));
  }
  std::ranges::stable_sort(out.features, [](const ImpactedFeature& a, const ImpactedFeature& b) {
    if (a.importance != b.importance) return a.importance > b.importance;
    if (a.goes_stale != b.goes_stale) return a.goes_stale;
    return a.feature_name < b.feature_name;
  });
  for (const auto& f : out.features)
    if (f.goes_stale) out.going_stale.push_back(f.feature_name);
  return out;
}

std::string stale_reason(const ImpactReason& reason) {
  if (reason.direct) return reason.changed + " changed";
  std::string joined;
  for (const auto& step : reason.path) {
    if (!joined.empty()) joined += " → ";
    joined += step;
  }
  return reason.changed + " changed (" + joined + ")";
}

bool mark_feature_stale(FeatureSpec& feature, std::string_view reason) {
  if (!validated(feature.state)) return false;
  feature.state = ValidationState::Stale;
  feature.stale_reason = clean_text(reason, kStaleReasonChars);
  feature.updated_at = util::now_rfc3339();
  return true;
}

}  // namespace zelvador::testlab

namespace zelvador::testlab {

std::vector<FeatureRegression> feature_regressions(std::span<const FeatureSpec> features,
                                                   std::span<const TestScenario> scenarios) {
  std::vector<FeatureRegression> out;
  for (const auto& f : features) {
    if (!f.last_validated_at || f.state != ValidationState::Fail) continue;
    std::vector<std::string> failing;
    for (const auto& s : scenarios)
      if (s.feature_id == f.id && s.status == ScenarioStatus::Fail) failing.push_back(s.title);
    if (failing.empty()) continue;
    out.push_back({f.id, f.name, f.last_validated_at, f.last_validated_changeset, std::nullopt, {}, std::move(failing)});
  }
  return out;
}

}  // namespace zelvador::testlab
