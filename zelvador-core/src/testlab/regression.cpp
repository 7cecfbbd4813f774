// The impact walk and the stale marking.
#include "testlab/regression.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "testlab/features.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::testlab {

namespace {

// Counts dependency steps from the changed path. If B depends on A, C on B and D on C, a change to
// A reaches B and C but not D. impact also copies the number into its result, so a reader can tell
// how far it looked.
constexpr std::size_t kDepthLimit = 2;
constexpr std::size_t kStaleReasonChars = 300;

// The one test of what counts as validated, shared by the impact, the stale marking, the coverage
// and the snapshot. Widening it changes all four.
bool validated(ValidationState s) { return s == ValidationState::Pass || s == ValidationState::PassWithWarnings; }

// Breadth first from one changed path over dependents, at most two hops:
// every node in the order it is first met, with the node it was met from.
// A feature's walk would stop at the first of its resources met, and it meets
// nodes in this same order, so that resource and its path are the ones a
// walk of its own would give, found once for all features.
struct Reached {
  // The largest size_t, which no index into met can equal. It marks the start of the walk, and
  // path_to stops when it comes upon it.
  static constexpr std::size_t kFromChanged = static_cast<std::size_t>(-1);
  // The nodes are views of strings owned by the graph, so the graph must stay unchanged while this
  // is in use. Each second value is a smaller index or kFromChanged, so following them back always
  // ends.
  std::vector<std::pair<std::string_view, std::size_t>> met;  // node, index of the node met before
  std::unordered_set<std::string_view> seen;
};

Reached walk_from(const DependencyGraph& graph, std::string_view changed) {
  Reached r;
  std::vector<std::size_t> frontier{Reached::kFromChanged};
  // Each round handles one hop. It ends early when a round finds nothing new.
  for (std::size_t hop = 0; hop < kDepthLimit && !frontier.empty(); ++hop) {
    std::vector<std::size_t> next;
    for (const auto at : frontier) {
      const auto node = at == Reached::kFromChanged ? changed : r.met[at].first;
      const auto found = graph.dependents.find(node);
      if (found == graph.dependents.end()) continue;
      for (const auto& dependent : found->second) {
        // In a dependency cycle the changed path comes up as its own dependent. Without this check
        // it would be reported as reached by itself.
        if (dependent == changed) continue;
        // Met before: already walked on from where it was first met.
        if (!r.seen.insert(dependent).second) continue;
        // The size before the append is the index the new node is about to get, so these two lines
        // must stay in this order.
        next.push_back(r.met.size());
        r.met.emplace_back(dependent, at);
      }
    }
    frontier = std::move(next);
  }
  return r;
}

// The path from the changed path to the node met at `at`.
std::vector<std::string> path_to(const Reached& r, std::size_t at, std::string_view changed) {
  std::vector<std::string> path;
  // Follows the links backwards, which gives the path in reverse. With A changed and met holding B
  // from A and C from B, starting at C collects C, B, then A, and the reversal makes it A, B, C.
  for (; at != Reached::kFromChanged; at = r.met[at].second) path.emplace_back(r.met[at].first);
  path.emplace_back(changed);
  std::ranges::reverse(path);
  return path;
}

}  // namespace

// Stores the edge backwards, from the target to those that depend on it, because the walk goes
// from a changed path to whatever relies on it.
void DependencyGraph::add_dependency(std::string_view dependent, std::string_view target) {
  auto& list = dependents[std::string(target)];
  // Drops a repeat only when it directly follows its twin, as happens when one file names a target
  // twice in a row. Other repeats stay in the list and are skipped by the walk's seen set.
  if (list.empty() || list.back() != dependent) list.emplace_back(dependent);
}

// Builds an index from resource path to features once, then gives each changed path a direct
// look-up and a walk through the graph. The features are only read: going stale is predicted here
// and carried out by mark_feature_stale.
RegressionImpact impact(std::span<const FeatureSpec> features, std::span<const std::string> changed,
                        const DependencyGraph* graph) {
  RegressionImpact out;
  out.changed.assign(changed.begin(), changed.end());
  out.depth_limit = kDepthLimit;
  // For each resource path, the features that name it, each once, in order.
  std::unordered_map<std::string_view, std::vector<std::size_t>> naming;
  // The factor only sizes the table to save rehashing; the result does not depend on it.
  naming.reserve(features.size() * 4);
  for (std::size_t i = 0; i < features.size(); ++i)
    for (const auto* list : resource_lists(features[i]))
      for (const auto& path : *list)
        if (auto& named = naming[path]; named.empty() || named.back() != i) named.push_back(i);
  // Runs parallel to features, so several changed paths hitting one feature end up as several
  // reasons in a single entry.
  std::vector<std::vector<ImpactReason>> reasons(features.size());
  // The changed path each feature last got a reason for: one reason per change.
  std::vector<std::size_t> reasoned(features.size(), changed.size());
  // No ci can equal changed.size(), the starting value in reasoned, so that value means no reason
  // yet.
  for (std::size_t ci = 0; ci < changed.size(); ++ci) {
    const auto& c = changed[ci];
    // Direct hits come before the walk on purpose: a feature that names the changed path itself
    // gets the direct reason, even if the walk would also reach another of its resources.
    if (const auto it = naming.find(c); it != naming.end())
      for (const auto i : it->second) {
        reasons[i].push_back({c, {c}, true});
        reasoned[i] = ci;
      }
    // Without a graph only the direct hits are known.
    if (!graph) continue;
    // In the order the walk meets them, so each feature gets its first resource met.
    const auto r = walk_from(*graph, c);
    for (std::size_t at = 0; at < r.met.size(); ++at) {
      const auto it = naming.find(r.met[at].first);
      if (it == naming.end()) continue;
      for (const auto i : it->second) {
        // If a feature names both B and C, and both depend on the changed A, only the one met
        // first gives a reason for A. Another changed path can still add its own.
        if (reasoned[i] == ci) continue;
        reasons[i].push_back({c, path_to(r, at, c), false});
        reasoned[i] = ci;
      }
    }
  }
  for (std::size_t i = 0; i < features.size(); ++i) {
    if (reasons[i].empty()) continue;
    const auto& f = features[i];
    out.features.push_back({f.id, f.name, f.importance, f.state, std::move(reasons[i]), validated(f.state)});
  }
  // Critical features first, then those about to lose their validation, then by name. A stale
  // critical feature therefore still comes before a passing normal one. Features equal in all
  // three keep their input order.
  std::ranges::stable_sort(out.features, [](const ImpactedFeature& a, const ImpactedFeature& b) {
    if (a.importance != b.importance) return a.importance > b.importance;
    if (a.goes_stale != b.goes_stale) return a.goes_stale;
    return a.feature_name < b.feature_name;
  });
  // Filled after the sort, so the names come in the same order as the features.
  for (const auto& f : out.features)
    if (f.goes_stale) out.going_stale.push_back(f.feature_name);
  return out;
}

// Turns one reason into a sentence. If A changed and C was reached through B, the text is "A
// changed (A → B → C)"; a direct hit gives just "A changed".
std::string stale_reason(const ImpactReason& reason) {
  if (reason.direct) return reason.changed + " changed";
  std::string joined;
  for (const auto& step : reason.path) {
    if (!joined.empty()) joined += " → ";
    joined += step;
  }
  return reason.changed + " changed (" + joined + ")";
}

// Returns whether anything changed. A feature that is unvalidated, partial, failing or already
// stale is left untouched, so the first stale reason is not overwritten by a later change.
bool mark_feature_stale(FeatureSpec& feature, std::string_view reason) {
  if (!validated(feature.state)) return false;
  feature.state = ValidationState::Stale;
  feature.stale_reason = clean_text(reason, kStaleReasonChars);
  feature.updated_at = util::now_rfc3339();
  return true;
}

}  // namespace zelvador::testlab

namespace zelvador::testlab {

// A regression needs three things at once: an earlier validation, state Fail now, and at least one
// failing scenario to name as proof.
std::vector<FeatureRegression> feature_regressions(std::span<const FeatureSpec> features,
                                                   std::span<const TestScenario> scenarios) {
  std::vector<FeatureRegression> out;
  for (const auto& f : features) {
    // A stale feature is not reported: it needs checking again, but nothing has shown it to be
    // broken.
    if (!f.last_validated_at || f.state != ValidationState::Fail) continue;
    std::vector<std::string> failing;
    for (const auto& s : scenarios)
      if (s.feature_id == f.id && s.status == ScenarioStatus::Fail) failing.push_back(s.title);
    if (failing.empty()) continue;
    // The values are matched to members by position, so reordering the members of
    // FeatureRegression means changing this line too.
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

// Blocked and Skipped count as run because someone dealt with the scenario; NotRun and Running do
// not.
bool ran(ScenarioStatus s) {
  return s == ScenarioStatus::Pass || s == ScenarioStatus::Fail || s == ScenarioStatus::Blocked ||
         s == ScenarioStatus::Skipped;
}

}  // namespace

// Picks every scenario of an affected feature, and any failing one wherever it belongs, each with
// the reason shown to the user.
ScenarioSelection select_scenarios(const RegressionImpact& impact, std::span<const TestScenario> scenarios,
                                   std::span<const FeatureSpec> features) {
  std::set<std::string, std::less<>> affected;
  for (const auto& f : impact.features) affected.insert(f.feature_id);
  ScenarioSelection out;
  std::set<std::string, std::less<>> chosen;
  for (const auto& s : scenarios) {
    std::string because;
    // Being affected is tested first, so a failing scenario of an affected feature gets the change
    // as its reason, not the old failure.
    if (affected.contains(s.feature_id))
      because = s.priority == ScenarioPriority::Critical ? "critical, and its feature is affected by this change"
                                                         : "its feature is affected by this change";
    else if (s.status == ScenarioStatus::Fail)
      because = "it was already failing, so it has to be rechecked either way";
    else
      continue;
    // If two scenarios share an id, the first one is kept.
    if (!chosen.insert(s.id).second) continue;
    out.selected.push_back({s.id, s.title, s.feature_name, s.priority, std::move(because)});
  }
  // Priorities are declared from critical to low.
  std::ranges::stable_sort(out.selected, [](const SelectedScenario& a, const SelectedScenario& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    return a.feature_name < b.feature_name;
  });
  std::unordered_set<std::string_view> tested;
  tested.reserve(scenarios.size());
  for (const auto& s : scenarios) tested.insert(s.feature_id);
  for (const auto& f : features) {
    if (affected.contains(f.id)) continue;
    // Untouched features without a scenario are left out, since there is nothing of theirs to
    // skip.
    if (tested.contains(f.id)) out.skipped.push_back(f.name);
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

// Names at most four features and counts the rest: six affected features give four names " and 2
// more". It takes them in the order impact sorted them, so the critical ones are named first.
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

// The impact must come first, as both the selection and the headline are made from it.
RegressionPreview regression_preview(std::span<const FeatureSpec> features, std::span<const TestScenario> scenarios,
                                     std::span<const std::string> changed, const DependencyGraph* graph) {
  RegressionPreview p;
  p.impact = impact(features, changed, graph);
  p.selection = select_scenarios(p.impact, scenarios, features);
  p.headline = impact_headline(p.impact);
  // If no feature is affected, the headline stands alone, even when a failing scenario was
  // selected for another check.
  if (!p.impact.features.empty()) {
    const auto n = p.selection.selected.size();
    p.headline += fmt::format(" Recommended: {} test{}.", n, plural(n));
  }
  return p;
}

// Looks at each feature alone, gathers its gaps in order of the checks, then sorts and cuts the
// whole list.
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
      // Without any scenario every later check for a missing kind would fire too; one gap says it
      // all.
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
    // A wider list than the one above, with Combat and Monetization added. An Inventory feature
    // with only a happy path scenario thus gets two gaps, a critical one for persistence and an
    // important one here.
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
        // A run without step results does not say who decided it, so it cannot be called the
        // user's word.
        if (s->results.empty()) only_user = false;
        for (const auto& r : s->results)
          if (r.decided_by != DecidedBy::User) only_user = false;
      }
      // only_user starts true and stays so when nothing has run, hence the need for at least one
      // run.
      if (run > 0 && only_user)
        gaps.push_back({GapSeverity::Note,
                        fmt::format("Every result for {} is your word rather than something Quorvane observed.", f.name),
                        f.name, "Add an observation point so the critical values can be read from Studio."});
    }
    if (target == "mobile" && (f.feature_type == T::Ui || !f.affected_ui.empty()) && !has_kind(ScenarioKind::UiFlow))
      gaps.push_back({GapSeverity::Important, fmt::format("Nothing checks {} on a phone.", lower), f.name,
                      "Add an interface flow scenario with a touch step."});
  }
  // Highest severity first; gaps of equal severity stay in feature order.
  std::ranges::stable_sort(gaps, std::greater<>{}, &TestGap::severity);
  // Must follow the sort, so that what is cut off is the least severe.
  if (gaps.size() > kGapsKept) gaps.resize(kGapsKept);
  return gaps;
}

}  // namespace zelvador::testlab

namespace zelvador::testlab {

namespace {

constexpr std::size_t kOutstandingDoneItems = 5;

// The parts need not add up to the total. Five scenarios with three passed, one not run and one
// blocked give "5 scenarios · 3 passed · 1 not run".
std::string coverage_line(const FeatureCoverage& c) {
  if (c.total == 0) return "No scenarios yet";
  std::string line = fmt::format("{} scenario{}", c.total, plural(c.total));
  const auto part = [&](std::uint64_t n, std::string_view what) {
    if (n > 0) line += fmt::format(" · {} {}", n, what);
  };
  part(c.passed, "passed");
  part(c.failed, "failing");
  part(c.not_run, "not run");
  return line;
}

// ASCII letters without regard to case, every other character exactly.
bool same_name(std::string_view a, std::string_view b) { return util::ascii_lower(a) == util::ascii_lower(b); }

}  // namespace

TestCoverage coverage(std::span<const FeatureSpec> features, std::span<const TestScenario> scenarios,
                      std::span<const std::string> first_playable) {
  TestCoverage out;
  for (const auto& f : features) {
    FeatureCoverage c{f.id, f.name, f.state};
    for (const auto& s : scenarios) {
      if (s.feature_id != f.id) continue;
      ++c.total;
      if (s.status == ScenarioStatus::Pass) ++c.passed;
      if (s.status == ScenarioStatus::Fail) ++c.failed;
      // Running counts as not run, since it has no outcome yet.
      if (s.status == ScenarioStatus::NotRun || s.status == ScenarioStatus::Running) ++c.not_run;
    }
    for (const auto& item : f.definition_of_done.items) {
      if (c.outstanding_done_items.size() == kOutstandingDoneItems) break;
      if (!item.satisfied) c.outstanding_done_items.push_back(item.statement);
    }
    // Made last, because it reads the counts filled in above.
    c.line = coverage_line(c);
    out.features.push_back(std::move(c));
  }
  out.mvp_features.assign(first_playable.begin(), first_playable.end());
  const auto matches = [&](const FeatureSpec& f) {
    return std::ranges::any_of(first_playable, [&](const std::string& name) { return same_name(f.name, name); });
  };
  for (const auto& f : features)
    if (validated(f.state) && matches(f)) out.mvp_validated.push_back(f.name);
  // Returns before the count below, which would otherwise read "0 of 0".
  if (first_playable.empty()) {
    out.mvp_line = "No first-playable features are marked.";
    return out;
  }
  // Counted by first-playable name, so two features matching one name never
  // make more validated than there are.
  const auto v = std::ranges::count_if(first_playable, [&](const std::string& name) {
    return std::ranges::any_of(features,
                               [&](const FeatureSpec& f) { return validated(f.state) && same_name(f.name, name); });
  });
  const auto n = first_playable.size();
  out.mvp_line = fmt::format("{} of {} first-playable feature{} validated", v, n, plural(n));
  return out;
}

// Records how the critical features stood at one moment. Only they decide the verdict; the
// scenario counts cover all features.
ValidationSnapshot validation_snapshot(std::span<const FeatureSpec> features, std::span<const TestScenario> scenarios) {
  ValidationSnapshot out;
  out.at = util::now_rfc3339();
  // Keyed by name, so critical features with the same name share one entry, holding the state of
  // the last.
  for (const auto& f : features)
    if (f.importance == Importance::Critical) out.critical_features[f.name] = f.state;
  for (const auto& s : scenarios) {
    if (s.status == ScenarioStatus::Pass) ++out.scenarios_passed;
    if (s.status == ScenarioStatus::Fail) ++out.scenarios_failed;
  }
  std::string failing;
  for (const auto& [name, state] : out.critical_features) {
    // Everything not validated is listed, so a stale or partial feature holds the verdict back
    // just as a failing one does.
    if (validated(state)) continue;
    if (!failing.empty()) failing += ", ";
    failing += name;
  }
  // With no critical features the failing list is empty too; the first condition keeps that from
  // counting as all passing.
  out.all_critical_passing = !out.critical_features.empty() && failing.empty();
  // The empty case has to be asked first: all_critical_passing is false there as well, and the
  // last branch would then print a list with no names.
  if (out.critical_features.empty())
    out.summary = "No critical features are marked, so there is nothing to hold a release to.";
  else if (out.all_critical_passing)
    out.summary =
        fmt::format("Every critical feature was passing as of {} ({} scenarios).", out.at, out.scenarios_passed);
  else
    out.summary = fmt::format("Not all critical features were passing: {}.", failing);
  return out;
}

}  // namespace zelvador::testlab
