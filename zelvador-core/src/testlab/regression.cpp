// The impact walk and the stale marking.
#include "testlab/regression.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "testlab/features.hpp"
#include "text.hpp"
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

namespace zelvador::testlab {

namespace {

constexpr std::size_t kHeadlineNames = 4;
constexpr std::size_t kGapsKept = 6;

std::string_view plural(std::size_t n) { return n == 1 ? "" : "s"; }

bool ran(ScenarioStatus s) {
  return s == ScenarioStatus::Pass || s == ScenarioStatus::Fail || s == ScenarioStatus::Blocked ||
         s == ScenarioStatus::Skipped;
}

}  // namespace

ScenarioSelection select_scenarios(const RegressionImpact& impact, std::span<const TestScenario> scenarios,
                                   std::span<const FeatureSpec> features) {
  std::set<std::string, std::less<>> affected;
  for (const auto& f : impact.features) affected.insert(f.feature_id);
  ScenarioSelection out;
  std::set<std::string, std::less<>> chosen;
  for (const auto& s : scenarios) {
    std::string because;
    if (affected.contains(s.feature_id))
      because = s.priority == ScenarioPriority::Critical ? "critical, and its feature is affected by this change"
                                                         : "its feature is affected by this change";
    else if (s.status == ScenarioStatus::Fail)
      because = "it was already failing, so it has to be rechecked either way";
    else
      continue;
    if (!chosen.insert(s.id).second) continue;
    out.selected.push_back({s.id, s.title, s.feature_name, s.priority, std::move(because)});
  }
  // Priorities are declared from critical to low.
  std::ranges::stable_sort(out.selected, [](const SelectedScenario& a, const SelectedScenario& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.feature_name < b.feature_name;
  });
  for (const auto& f : features) {
    if (affected.contains(f.id)) continue;
    if (std::ranges::find(scenarios, f.id, &TestScenario::feature_id) != scenarios.end()) out.skipped.push_back(f.name);
  }
  if (out.selected.empty()) {
    out.rationale = "Nothing already validated depends on what changed, so there is nothing to re-run.";
  } else {
    const auto n = out.selected.size();
    const auto m = impact.features.size();
    const auto k = out.skipped.size();
    out.rationale = fmt::format("{} scenario{} across {} feature{}. {} untouched feature{} skipped.", n, plural(n), m,
                                plural(m), k, plural(k));
  }
  return out;
}

std::string impact_headline(const RegressionImpact& impact) {
  if (impact.features.empty()) return "Nothing already validated depends on what this changes.";
  std::string names;
  const auto shown = std::min(impact.features.size(), kHeadlineNames);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) names += ", ";
    names += impact.features[i].feature_name;
  }
  if (impact.features.size() > kHeadlineNames) names += fmt::format(" and {} more", impact.features.size() - shown);
  return "This change may affect " + names + ".";
}

RegressionPreview regression_preview(std::span<const FeatureSpec> features, std::span<const TestScenario> scenarios,
                                     std::span<const std::string> changed, const DependencyGraph* graph) {
  RegressionPreview p;
  p.impact = impact(features, changed, graph);
  p.selection = select_scenarios(p.impact, scenarios, features);
  p.headline = impact_headline(p.impact);
  if (!p.impact.features.empty()) {
    const auto n = p.selection.selected.size();
    p.headline += fmt::format(" Recommended: {} test{}.", n, plural(n));
  }
  return p;
}

std::vector<TestGap> test_gaps(std::span<const FeatureSpec> features, std::span<const TestScenario> scenarios,
                               std::string_view target) {
  using T = FeatureType;
  std::vector<TestGap> gaps;
  for (const auto& f : features) {
    std::vector<const TestScenario*> own;
    for (const auto& s : scenarios)
      if (s.feature_id == f.id) own.push_back(&s);
    if (own.empty()) {
      gaps.push_back({f.importance == Importance::Critical ? GapSeverity::Critical : GapSeverity::Important,
                      fmt::format("Nothing currently tests {}.", f.name), f.name,
                      "Generate a test plan for it — the ordinary case is enough to start."});
      continue;
    }
    const auto lower = to_lower(f.name);
    const auto has_kind = [&](ScenarioKind k) {
      return std::ranges::any_of(own, [&](const TestScenario* s) { return s->kind == k; });
    };
    const auto type_in = [&](std::initializer_list<T> types) { return std::ranges::find(types, f.feature_type) != types.end(); };
    if (type_in({T::Inventory, T::Economy, T::Progression, T::Persistence}) && !has_kind(ScenarioKind::Persistence))
      gaps.push_back({GapSeverity::Critical,
                      fmt::format("No test currently validates that {} survives leaving and rejoining.", lower), f.name,
                      "Add a leave-and-rejoin scenario. Use a test place, not real player data."});
    if (type_in({T::Combat, T::Inventory, T::Economy, T::Progression, T::Persistence, T::Monetization}) &&
        !has_kind(ScenarioKind::Authority))
      gaps.push_back({GapSeverity::Important,
                      fmt::format("Nothing checks that the server, rather than the client, decides {}.", lower), f.name,
                      "Add a scenario that triggers the action when the conditions are not met."});
    if (f.importance == Importance::Critical) {
      std::size_t run = 0;
      bool only_user = true;
      for (const auto* s : own) {
        if (!ran(s->status)) continue;
        ++run;
        if (s->results.empty()) only_user = false;
        for (const auto& r : s->results)
          if (r.decided_by != DecidedBy::User) only_user = false;
      }
      if (run > 0 && only_user)
        gaps.push_back({GapSeverity::Note,
                        fmt::format("Every result for {} is your word rather than something Quorvane observed.", f.name),
                        f.name, "Add an observation point so the critical values can be read from Studio."});
    }
    if (target == "mobile" && (f.feature_type == T::Ui || !f.affected_ui.empty()) && !has_kind(ScenarioKind::UiFlow))
      gaps.push_back({GapSeverity::Important, fmt::format("Nothing checks {} on a phone.", lower), f.name,
                      "Add an interface flow scenario with a touch step."});
  }
  std::ranges::stable_sort(gaps, std::greater<>{}, &TestGap::severity);
  if (gaps.size() > kGapsKept) gaps.resize(kGapsKept);
  return gaps;
}

}  // namespace zelvador::testlab
