// The checklist of a system against a project, the adaptation plan built
// from it and the reconciliation of contract names.
#include "library/adaptation.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "library/catalogue.hpp"
#include "library/contracts.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::library {

namespace {

bool contains(std::span<const std::string> list, std::string_view text) {
  return std::ranges::find(list, text) != list.end();
}

std::string lower_label(SystemType t) { return to_lower(label(t)); }


// Looks for fixed phrases, so the wording of a rule matters: "The Server owns all state" is
// recognised, "state lives on the server" is not.
bool requires_server(std::span<const std::string> rules) {
  return std::ranges::any_of(rules, [](const std::string& rule) {
    const std::string r = to_lower(rule);
    return r.find("server owns") != std::string::npos || r.find("server-authoritative") != std::string::npos ||
           r.find("server authoritative") != std::string::npos;
  });
}

// The capability flag settles the question before the recipe text is judged. After that, text that
// names the client without the server is a conflict and blank text an unknown; other wording, such
// as "client predicts, server decides", raises nothing.
void check_authority(const ReusableSystem& s, std::vector<AdaptationIssue>& issues) {
  const std::string a = to_lower(s.recipe.authority);
  if (is_server_authoritative(s)) return;
  if (a.find("client") != std::string::npos && a.find("server") == std::string::npos)
    issues.push_back({IssueKind::Conflict, "Project rules",
                      fmt::format("This system is {} and the project requires the server to own gameplay state.", a),
                      ""});
  else if (trim_white_space(a).empty())
    issues.push_back({IssueKind::Unknown, "Project rules",
                      "This system does not say who owns its state, and the project requires the server to.",
                      "Record its authority before reusing it here."});
}

}  // namespace

bool is_server_authoritative(const ReusableSystem& s) {
  return std::ranges::any_of(s.capabilities,
                             [](const std::string& c) { return util::ascii_lower(c) == "server_authoritative"; });
}

// A conflict does not stop the later checks; the verdict is drawn from the full list afterwards.
// For a conflict or an unknown the summary quotes the first issue of that kind, so moving a check
// can change the summary when several apply.
SystemAdaptation system_adaptation_text(const ReusableSystem& s, const ProjectSystemContext& ctx) {
  std::vector<AdaptationIssue> issues;
  if (s.engine != ctx.engine)
    issues.push_back({IssueKind::Conflict, "Engine",
                      fmt::format("This system was built for {} and the project is {}.", s.engine, ctx.engine), ""});
  const auto& targets = s.recipe.supported_targets;
  // An empty list means the system names no targets, and that raises no issue.
  if (!targets.empty() && !contains(targets, ctx.target))
    issues.push_back({IssueKind::Adaptation, "Target",
                      fmt::format("Supports {} and the project targets {}.", fmt::join(targets, ", "), ctx.target),
                      "Check the controls and the interface work on the project's target before relying on it."});
  if (requires_server(ctx.rules)) check_authority(s, issues);
  for (const auto& c : s.contracts)
    if (contains(ctx.contracts, c))
      issues.push_back({IssueKind::Adaptation, "Contracts",
                        fmt::format("The project already has a contract called {}.", c),
                        fmt::format("Compare the two before integrating. If they differ, {} has to be reconciled "
                                    "rather than replaced.",
                                    c)});
  // Names from the three lists are put together without removing duplicates, so one that is both a
  // contract and a remote is reported twice. A contract name found among both the project's
  // contracts and its scripts gives a Contracts issue and a Naming issue.
  std::vector<std::string> incoming;
  for (const auto& r : s.recipe.required) incoming.push_back(r.name);
  incoming.insert(incoming.end(), s.contracts.begin(), s.contracts.end());
  incoming.insert(incoming.end(), s.required_remotes.begin(), s.required_remotes.end());
  for (const auto& n : incoming)
    if (contains(ctx.scripts, n))
      issues.push_back({IssueKind::Adaptation, "Naming", fmt::format("The project already has something called {}.", n),
                        fmt::format("Rename the incoming {}, or use the project's existing one.", n)});
  // Only core kinds clash here; for another kind, a second system of the same type raises no
  // issue.
  if (is_core_kind(s.system_type) && std::ranges::find(ctx.system_types, s.system_type) != ctx.system_types.end())
    issues.push_back({IssueKind::Conflict, "Duplicate system",
                      fmt::format("The project already has {} of its own. Two of these is worse than either.",
                                  lower_label(s.system_type)),
                      ""});
  for (const auto d : s.dependencies)
    if (std::ranges::find(ctx.system_types, d) == ctx.system_types.end())
      issues.push_back({IssueKind::Adaptation, "Dependencies",
                        fmt::format("Needs {}, which the project does not have yet.", lower_label(d)),
                        fmt::format("Bring in {} first, or build it.", lower_label(d))});
  if (s.recipe.responsibilities.empty() && s.recipe.required.empty())
    issues.push_back({IssueKind::Unknown, "Recipe",
                      "This system has no recipe, so there is nothing to compare against the project.",
                      "Open it and describe what it is responsible for."});

  SystemAdaptation out;
  out.system_id = s.id;
  out.system_name = s.name;
  // Returns an iterator into `issues`, so the list may be moved into the result only after the
  // last use of it.
  const auto first_of = [&](IssueKind k) {
    return std::ranges::find(issues, k, &AdaptationIssue::kind);
  };
  // Conflict outranks Unknown, and Unknown outranks Adaptation, whatever their order in the list.
  // A target to check followed by a duplicate system gives Conflict with the duplicate's text.
  if (auto c = first_of(IssueKind::Conflict); c != issues.end()) {
    out.result = CompatibilityResult::Conflict;
    out.summary = c->detail;
  } else if (auto u = first_of(IssueKind::Unknown); u != issues.end()) {
    out.result = CompatibilityResult::Unknown;
    out.summary = u->detail;
    // Set only when an unknown decides the verdict; with a conflict beside it the flag stays
    // false.
    out.needs_semantic_check = true;
  } else if (issues.empty()) {
    out.result = CompatibilityResult::Compatible;
    out.summary = "Fits this project as it is.";
  } else {
    std::vector<std::string> areas;
    for (const auto& i : issues) areas.push_back(i.area);
    // Sorting comes first because unique drops only neighbours that are equal: Target, Naming,
    // Naming ends as "Naming, Target".
    std::ranges::sort(areas);
    areas.erase(std::unique(areas.begin(), areas.end()), areas.end());
    out.result = CompatibilityResult::CompatibleWithChanges;
    out.summary = fmt::format("Fits once these are settled: {}.", fmt::join(areas, ", "));
  }
  out.issues = std::move(issues);
  return out;
}

// Turns the overrides and then the Adaptation issues into changes, and reads summary, risk and
// flags off the sorted list. `adaptation` has to be the checklist of the same system, since
// nothing here compares the two ids.
AdaptationPlan build_adaptation_plan(const ReusableSystem& s, std::string_view project_id,
                                     const SystemAdaptation& adaptation, std::span<const ConfigOverride> overrides) {
  AdaptationPlan p;
  p.system_id = s.id;
  p.system_name = s.name;
  p.project_id = std::string(project_id);
  for (const auto& o : overrides) {
    AdaptationChange c;
    c.target = util::truncate_chars(o.key, 120);
    c.value = util::truncate_chars(o.value, 160);
    // Looks up the full key, not the cut copy in `target`, so a key over 120 characters can still
    // be found.
    if (std::ranges::find(s.recipe.configuration, o.key, &ConfigField::key) != s.recipe.configuration.end()) {
      c.layer = ChangeLayer::Configuration;
      c.reason = util::truncate_chars(o.reason, 200);
    } else {
      c.layer = ChangeLayer::Source;
      c.reason = fmt::format("{} — this system has no setting for that, so it would have to change.",
                             util::truncate_chars(o.reason, 160));
    }
    p.changes.push_back(std::move(c));
  }
  for (const auto& i : adaptation.issues) {
    if (i.kind != IssueKind::Adaptation) continue;
    // Matches the area texts written by system_adaptation_text. An area renamed there, or a new
    // one, falls through to Binding, which is where Dependencies goes.
    const ChangeLayer layer = i.area == "Naming"      ? ChangeLayer::Naming
                              : i.area == "Target"    ? ChangeLayer::Ui
                              : i.area == "Contracts" ? ChangeLayer::Contract
                                                      : ChangeLayer::Binding;
    p.changes.push_back({layer, i.area, std::nullopt, util::truncate_chars(i.resolution, 200)});
  }
  // Stable, so changes of one layer keep their order, with overrides as the caller gave them. Enum
  // order puts Ui last, after Source.
  std::ranges::stable_sort(p.changes, {}, &AdaptationChange::layer);

  const auto has = [&](ChangeLayer l) { return std::ranges::find(p.changes, l, &AdaptationChange::layer) != p.changes.end(); };
  // all_of is true for an empty list, so without the first test a plan with no changes would count
  // as config only.
  const bool all_config = !p.changes.empty() && std::ranges::all_of(p.changes, [](const AdaptationChange& c) {
    return c.layer == ChangeLayer::Configuration;
  });
  if (p.changes.empty())
    p.summary = "Nothing to change — it fits as it is.";
  else if (all_config)
    p.summary = fmt::format("{} setting(s) to change. The architecture is untouched.", p.changes.size());
  else if (has(ChangeLayer::Source))
    p.summary =
        "Some of this cannot be configured, so the system's own code would change — which is the point at which it "
        "stops being the thing that was validated.";
  else
    p.summary = fmt::format("{} change(s), none of them to the system's own code.", p.changes.size());
  // The heaviest layer decides: one Source change makes the risk high however many settings stand
  // beside it.
  p.risk = has(ChangeLayer::Source) ? "high" : has(ChangeLayer::Contract) ? "medium" : "low";
  // Conflicts and unknowns give no change, yet the system does not fit as it is.
  if (p.changes.empty() && (adaptation.result == CompatibilityResult::Conflict ||
                            adaptation.result == CompatibilityResult::Unknown)) {
    // An engine mismatch alone, for example, leaves no changes; the plan then carries the mismatch
    // text and high risk instead of "Nothing to change" and low.
    p.summary = adaptation.summary;
    p.risk = adaptation.result == CompatibilityResult::Conflict ? "high" : "medium";
  }
  p.config_only = all_config;
  p.needs_provider = has(ChangeLayer::Source) || has(ChangeLayer::Contract);
  p.validation = s.validation;
  return p;
}

ContractReconciliation reconcile_contract(const std::string& wanted, std::span<const std::string> project_contracts) {
  const std::string key = util::ascii_lower(wanted);
  // The match by name goes through the whole list before stems are compared, so the same name late
  // in the list wins over a near duplicate early in it. ASCII case is ignored.
  for (const auto& p : project_contracts)
    if (util::ascii_lower(p) == key)
      return {wanted, ReconcileResult::Existing, p,
              fmt::format("This project already has {}. Compare the two shapes before integrating — do not add a "
                          "second one.",
                          p)};
  const std::string stem = contract_stem(wanted);
  // Without this test, two names whose stems are both empty would pass as near duplicates.
  if (!stem.empty())
    for (const auto& p : project_contracts)
      if (contract_stem(p) == stem)
        return {wanted, ReconcileResult::NearDuplicate, p,
                fmt::format("{} already covers this ground under a different name. Reuse it rather than adding {} "
                            "beside it.",
                            p, wanted)};
  return {wanted, ReconcileResult::New, std::nullopt,
          fmt::format("{} is new to this project and comes in with the system.", wanted)};
}

}  // namespace zelvador::library
