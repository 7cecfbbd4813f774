// The library's operations over the store and the test lab's records.
#include "library/systems.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "library/store.hpp"
#include "memory/memory.hpp"
#include "plan/plan.hpp"
#include "projects/projects.hpp"
#include "text.hpp"
#include "testlab/testlab.hpp"
#include "util.hpp"

namespace zelvador::library {

namespace {

// One text serves both refusals in save_reusable_system: the system's own status and the state of
// one of its templates.
constexpr std::string_view kNotProven =
    "a system becomes validated by passing its scenarios, not by being set to validated";

// A proven template must already be stored, with the same content, in that state.
bool templates_keep_proof(const ReusableSystem& next, const std::optional<ReusableSystem>& stored) {
  for (const auto& t : next.templates) {
    // Templates that claim no proof pass unchecked, so an edited template can be saved once its
    // state is lowered to an unproven one.
    if (!is_proven(t.validation_state)) continue;
    if (!stored) return false;
    // Id, content and state must all match one stored template. If the stored template t1 is
    // proven with content A, sending t1 with content B in the same state is refused, because the
    // proof belongs to content A.
    const bool same = std::ranges::any_of(stored->templates, [&](const SourceTemplate& s) {
      return s.id == t.id && s.content == t.content && s.validation_state == t.validation_state;
    });
    if (!same) return false;
  }
  // Only the templates in next are walked, so an empty list passes, and so does leaving out a
  // template that was stored as proven.
  return true;
}

}  // namespace

// Turns the store's empty answer into a not_found error, so callers need to test only the Result.
// The first star opens the Result and the second the optional. What comes back is the caller's own
// copy: a change to it lasts only once it is passed to upsert_reusable_system.
Result<ReusableSystem> Library::system(std::string_view id) {
  auto found = get_reusable_system(store_, id);
  if (!found) return fail(found.error());
  if (!*found) return fail(CoreError::not_found("that system is not in your library"));
  return std::move(**found);
}

// The counterpart of system() for callers that cannot go on without the feature.
// adopt_system_version asks the test lab directly instead, because there a missing feature is
// merely skipped.
Result<testlab::FeatureSpec> Library::feature(std::string_view id) {
  auto found = testlab::get_feature(store_, id);
  if (!found) return fail(found.error());
  if (!*found) return fail(CoreError::not_found("that feature does not exist"));
  return std::move(**found);
}

Result<ReusableSystem> Library::save_reusable_system(const ReusableSystem& next) {
  auto stored = get_reusable_system(store_, next.id);
  if (!stored) return fail(stored.error());
  // The optional is tested before it is opened, so a system that is not stored yet counts as
  // unproven. A first save with a proven status is therefore refused, while a system already
  // stored as proven may be saved with a proven status again.
  const bool stored_proven = *stored && is_proven((*stored)->status);
  if (is_proven(next.status) && !stored_proven) return fail(CoreError::invalid(std::string(kNotProven)));
  if (!templates_keep_proof(next, *stored)) return fail(CoreError::invalid(std::string(kNotProven)));
  if (auto put = upsert_reusable_system(store_, next); !put) return fail(put.error());
  return next;
}

// The store has no statement for a single field, so the whole record is read, changed and written
// back.
Result<ReusableSystem> Library::set_system_favorite(std::string_view id, bool favorite) {
  auto s = system(id);
  if (!s) return s;
  s->favorite = favorite;
  if (auto put = upsert_reusable_system(store_, *s); !put) return fail(put.error());
  return s;
}

// The query is not turned into SQL: the full list is loaded and catalogue applies the query to it
// in memory.
Result<SystemLibraryView> Library::system_library(const LibraryQuery& query) {
  auto all = list_reusable_systems(store_);
  if (!all) return fail(all.error());
  return catalogue(*all, query);
}

// An unknown id fails as not_found, which callers can tell apart from an empty optional in a
// successful result.
Result<std::optional<SystemUpdate>> Library::system_update(std::string_view id) {
  auto s = system(id);
  if (!s) return fail(s.error());
  auto all = list_reusable_systems(store_);
  if (!all) return fail(all.error());
  return find_update(*s, *all);
}

Result<ReusableSystem> Library::fork_system(std::string_view id, std::string_view new_name) {
  auto source = system(id);
  if (!source) return source;
  auto copy = fork(*source, new_name);
  if (!copy) return copy;
  // The upsert replaces a row that has the same id, so the source survives only because the copy
  // carries an id of its own; fork must keep to that.
  if (auto put = upsert_reusable_system(store_, *copy); !put) return fail(put.error());
  return copy;
}

Result<ReusableSystem> Library::deprecate_system(std::string_view id, const std::optional<std::string>& superseded_by) {
  auto s = system(id);
  if (!s) return s;
  // record_scenario_results lifts only drafts to validated, so a deprecated system stays
  // deprecated even when a project's scenarios for it pass later.
  s->status = SystemStatus::Deprecated;
  s->superseded_by = superseded_by;
  s->updated_at = util::now_rfc3339();
  if (auto put = upsert_reusable_system(store_, *s); !put) return fail(put.error());
  return s;
}

Result<std::vector<std::string>> Library::adopt_system_version(std::string_view project_id,
                                                               std::string_view system_id, std::uint32_t version) {
  auto s = system(system_id);
  if (!s) return fail(s.error());
  auto links = list_project_systems(store_, project_id);
  if (!links) return fail(links.error());
  // The library's version stands in when the project has no link to the system yet. With a link at
  // 2 and a request for 3, the reason below reads "moved to v3. What passed was v2."
  std::uint32_t previous = s->version;
  for (const auto& link : *links) {
    if (link.system_id != system_id) continue;
    // Adopting the version already pinned returns before any write, so the link keeps its state,
    // validated or not, and no feature goes stale.
    if (link.version == version) return std::vector<std::string>{};
    previous = link.version;
  }
  // Going back to IntegratedUnvalidated matters as much as the new version:
  // record_scenario_results looks only at links in that state, so this is what lets the system be
  // proven again.
  if (auto put = upsert_project_system(store_, project_id, system_id, version, IntegrationState::IntegratedUnvalidated);
      !put)
    return fail(put.error());
  auto scenarios = testlab::list_test_scenarios(store_, project_id);
  if (!scenarios) return fail(scenarios.error());
  // The separator is part of the prefix, so for a system named Shop the title "Shop — opens"
  // matches and "Shop Deluxe — opens" does not.
  const std::string prefix = s->name + " — ";
  const std::string reason = fmt::format("{} moved to v{}. What passed was v{}.", s->name, version, previous);
  std::vector<std::string> names;
  for (const auto& scenario : *scenarios) {
    if (!scenario.title.starts_with(prefix)) continue;
    auto f = testlab::get_feature(store_, scenario.feature_id);
    if (!f) return fail(f.error());
    if (!*f) continue;
    auto& feature = **f;
    // Only a passed result can go stale; a feature in another state has no pass to withdraw. The
    // feature is read afresh for each scenario, so the second scenario of one feature finds it
    // already Stale and does not add its name again.
    if (feature.state != testlab::ValidationState::Pass && feature.state != testlab::ValidationState::PassWithWarnings)
      continue;
    feature.state = testlab::ValidationState::Stale;
    feature.stale_reason = reason;
    feature.updated_at = util::now_rfc3339();
    if (auto put = testlab::upsert_feature(store_, feature); !put) return fail(put.error());
    names.push_back(feature.name);
  }
  // std::unique drops only neighbouring equals, so the names must be sorted first. Repeats can
  // still come from different features with one name: Shop, Door, Shop becomes Door, Shop.
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Result<PromotionDraft> Library::draft_promotion(std::string_view feature_id) {
  auto f = feature(feature_id);
  if (!f) return fail(f.error());
  // The second argument is worded for this caller; promote_feature runs the same check with a text
  // of its own.
  if (auto ok = check_promotable(*f, " — only a feature whose scenarios have passed is worth keeping"); !ok)
    return fail(ok.error());
  auto scenarios = testlab::list_test_scenarios(store_, f->project_id);
  if (!scenarios) return fail(scenarios.error());
  // Nothing is stored here. The draft is built from the feature and all the project's scenarios,
  // and promote_feature takes its input separately.
  return draft_for(*f, *scenarios);
}

Result<ReusableSystem> Library::promote_feature(std::string_view feature_id, const ReusableSystemInput& input) {
  auto f = feature(feature_id);
  if (!f) return fail(f.error());
  // The check is repeated because nothing is held since the draft: adopt_system_version, for one,
  // may have made the feature stale in between.
  if (auto ok = check_promotable(*f, " now — it is not something to keep"); !ok) return fail(ok.error());
  auto s = from_input(input);
  if (!s) return s;
  // The origin is taken from the stored feature and set after from_input.
  s->source_project_id = f->project_id;
  s->source_feature_id = f->id;
  s->updated_at = util::now_rfc3339();
  if (auto put = upsert_reusable_system(store_, *s); !put) return fail(put.error());
  return s;
}

Result<std::vector<testlab::TestScenario>> Library::integrate_system(std::string_view project_id,
                                                                     std::string_view system_id,
                                                                     std::string_view feature_id) {
  auto s = system(system_id);
  if (!s) return fail(s.error());
  auto f = feature(feature_id);
  if (!f) return fail(f.error());
  // Another project's feature is not one this project can prove a system on.
  if (f->project_id != project_id) return fail(CoreError::not_found("that feature does not exist"));
  // All the scenarios are built before the first write, which is why a refused validation item
  // leaves the store as it was.
  auto scenarios = scenarios_for(*s, *f);
  if (!scenarios) return scenarios;
  for (const auto& scenario : *scenarios)
    if (auto put = testlab::upsert_test_scenario(store_, project_id, scenario); !put) return fail(put.error());
  // The link follows the scenarios, so a failure while storing them leaves the project's link
  // untouched. Integrating a system again pins the library's current version and puts a validated
  // link back to unvalidated.
  if (auto put = upsert_project_system(store_, project_id, system_id, s->version,
                                       IntegrationState::IntegratedUnvalidated);
      !put)
    return fail(put.error());
  // record_use changes the copy read at the top, and the upsert after it stores the result. Coming
  // last, it counts no use for an integration that failed on the way.
  record_use(*s);
  if (auto put = upsert_reusable_system(store_, *s); !put) return fail(put.error());
  return scenarios;
}

Result<void> Library::record_scenario_results(std::string_view project_id) {
  auto all = list_reusable_systems(store_);
  if (!all) return fail(all.error());
  auto links = list_project_systems(store_, project_id);
  if (!links) return fail(links.error());
  auto scenarios = testlab::list_test_scenarios(store_, project_id);
  if (!scenarios) return fail(scenarios.error());
  // Gives an iterator into the loaded list, or its end when the library no longer has the system.
  // The list is not const, so the status change further down is made in place and later links in
  // the same run see it.
  const auto system_of = [&](const ProjectSystem& link) { return std::ranges::find(*all, link.system_id, &ReusableSystem::id); };
  for (const auto& link : *links) {
    // Links already validated are passed over, so a scenario that fails later does not take the
    // validation back here; a new integration or another adopted version does.
    if (link.state != IntegrationState::IntegratedUnvalidated) continue;
    auto it = system_of(link);
    if (it == all->end()) continue;
    // Scenarios name their system only by its name: with two linked systems
    // of one name, neither can be told proven by them.
    const bool name_shared = std::ranges::any_of(*links, [&](const ProjectSystem& other) {
      if (other.system_id == link.system_id) return false;
      // The other link counts whatever its state, but one whose system was deleted has no name
      // left to compare and is ignored.
      auto o = system_of(other);
      return o != all->end() && o->name == it->name;
    });
    if (name_shared) continue;
    const std::string prefix = scenario_prefix(*it);
    // Without this flag a system with no matching scenario would count as proven, since all_passed
    // starts true. No match leaves the link alone, two passes validate it, and one pass beside any
    // other status does not.
    bool any = false;
    bool all_passed = true;
    for (const auto& sc : *scenarios) {
      if (!sc.title.starts_with(prefix)) continue;
      any = true;
      all_passed = all_passed && sc.status == testlab::ScenarioStatus::Pass;
    }
    if (!any || !all_passed) continue;
    // The link's own version is written back, so validating never moves the project to another
    // version.
    if (auto put = upsert_project_system(store_, project_id, link.system_id, link.version, IntegrationState::Validated);
        !put)
      return fail(put.error());
    // Any other status is kept, so the link can become validated while a deprecated system stays
    // deprecated. The record goes straight to the upsert because this is the passing of scenarios
    // that save_reusable_system insists on.
    if (it->status == SystemStatus::Draft) {
      it->status = SystemStatus::Validated;
      it->updated_at = util::now_rfc3339();
      if (auto put = upsert_reusable_system(store_, *it); !put) return fail(put.error());
    }
  }
  return {};
}

Result<std::vector<ProjectSystemEntry>> Library::project_systems(std::string_view project_id) {
  auto all = list_reusable_systems(store_);
  if (!all) return fail(all.error());
  auto links = list_project_systems(store_, project_id);
  if (!links) return fail(links.error());
  std::vector<ProjectSystemEntry> out;
  for (const auto& link : *links) {
    auto it = std::ranges::find(*all, link.system_id, &ReusableSystem::id);
    // A link outlives its system, because delete_reusable_system leaves the project's rows in
    // place.
    if (it == all->end()) continue;
    // The entry pairs the library's current record with the version the project pinned, and the
    // two can differ: a link at 2 may stand beside a record at 3.
    out.push_back({*it, link.version, link.state, find_update(*it, *all)});
  }
  return out;
}

Result<SystemPackage> Library::system_package(std::string_view project_id, std::string_view system_id) {
  auto s = system(system_id);
  if (!s) return fail(s.error());
  return package_of(*s, project_id, candidates_);
}

Result<IntegrationFollowUp> Library::integration_follow_up(std::string_view project_id, std::string_view system_id,
                                                           std::string_view feature_id) {
  auto scenarios = integrate_system(project_id, system_id, feature_id);
  if (!scenarios) return fail(scenarios.error());
  // Read again after integrate_system, so that the record includes the use just counted.
  auto s = system(system_id);
  if (!s) return fail(s.error());
  auto contracts = reconcile_contracts(project_id, system_id);
  if (!contracts) return fail(contracts.error());
  auto package = system_package(project_id, system_id);
  if (!package) return fail(package.error());
  return follow_up_of(*s, std::move(*scenarios), std::move(*contracts), *package);
}

Result<ProjectSystemProfile> Library::project_system_profile(std::string_view project_id) {
  auto plan = gameplan::latest_game_plan(store_, project_id);
  if (!plan) return fail(plan.error());
  auto features = testlab::list_features(store_, project_id);
  if (!features) return fail(features.error());
  // The plan is passed on as an optional, so a project without a game plan still gets a profile;
  // bootstrap_plan refuses such a project instead.
  return profile_of(*plan, *features);
}

Result<ProjectSystemContext> Library::project_context(std::string_view project_id) {
  auto profile = project_system_profile(project_id);
  if (!profile) return fail(profile.error());
  auto project = projects::get_project(store_, project_id);
  if (!project) return fail(project.error());
  // The values are matched to the fields by position, so their order must follow the declaration
  // of ProjectSystemContext.
  return ProjectSystemContext{"roblox_studio",
                              std::string(target_name(project->target)),
                              std::move(profile->rules),
                              std::move(profile->contracts),
                              std::move(profile->scripts),
                              std::move(profile->system_types)};
}

Result<SystemReuseAdvice> Library::reuse_advice(std::string_view project_id, SystemType need) {
  auto all = list_reusable_systems(store_);
  if (!all) return fail(all.error());
  auto context = project_context(project_id);
  if (!context) return fail(context.error());
  return advice_for(need, *all, *context);
}

Result<AdaptationPlan> Library::adaptation_plan(std::string_view project_id, std::string_view system_id,
                                                std::span<const ConfigOverride> overrides) {
  auto s = system(system_id);
  if (!s) return fail(s.error());
  auto context = project_context(project_id);
  if (!context) return fail(context.error());
  // The project's context reaches the plan only through the adaptation text, while the overrides
  // are handed over as they came. Nothing is stored.
  return build_adaptation_plan(*s, project_id, system_adaptation_text(*s, *context), overrides);
}

Result<std::vector<ContractReconciliation>> Library::reconcile_contracts(std::string_view project_id,
                                                                         std::string_view system_id) {
  auto s = system(system_id);
  if (!s) return fail(s.error());
  auto profile = project_system_profile(project_id);
  if (!profile) return fail(profile.error());
  std::vector<ContractReconciliation> out;
  // Gives one result per contract, in the system's own order, so a system without contracts yields
  // an empty list and not an error.
  for (const auto& c : s->contracts) out.push_back(reconcile_contract(c, profile->contracts));
  return out;
}

Result<BootstrapPlan> Library::bootstrap_plan(std::string_view project_id, std::span<const std::string> place_paths) {
  auto plan = gameplan::latest_game_plan(store_, project_id);
  if (!plan) return fail(plan.error());
  // Checked before the library and the profile are loaded, because assemble needs an actual plan.
  if (!*plan) return fail(CoreError::not_found("this project has no game plan yet"));
  auto all = list_reusable_systems(store_);
  if (!all) return fail(all.error());
  auto profile = project_system_profile(project_id);
  if (!profile) return fail(profile.error());
  return bootstrap::assemble(project_id, **plan, *all, *profile, place_paths);
}

Result<std::optional<DuplicateWarning>> Library::duplicate_warning(std::string_view project_id, SystemType need,
                                                                   std::span<const std::string> place_paths) {
  auto features = testlab::list_features(store_, project_id);
  if (!features) return fail(features.error());
  // Only the project's features and the given paths are compared with the need; the library plays
  // no part.
  return duplicate_of(need, *features, place_paths);
}

Result<ReuseMetrics> Library::reuse_metrics(std::string_view project_id) {
  // Built on project_systems, so links to deleted systems are left out of the entries that are
  // measured.
  auto entries = project_systems(project_id);
  if (!entries) return fail(entries.error());
  auto all = list_reusable_systems(store_);
  if (!all) return fail(all.error());
  return metrics_of(*entries, *all);
}

Result<ContractLibrary> Library::contract_library() {
  auto all = list_reusable_systems(store_);
  if (!all) return fail(all.error());
  // The listing has no filter, so contracts of deprecated systems and drafts are handed over too.
  return ContractLibrary{aggregate_contracts(*all)};
}

Result<memory::MemoryEntry> Library::remember_adaptation(std::string_view project_id, std::string_view system_id,
                                                         std::string_view lesson) {
  auto s = system(system_id);
  if (!s) return fail(s.error());
  // The pointer may be null, as the constructor accepts one. An unknown system is reported first,
  // since the lookup comes before this test.
  if (!memories_) return fail(CoreError::invalid("memories are not open"));
  memory::MemoryInput in;
  in.scope = memory::MemoryScope::Project;
  in.project_id = std::string(project_id);
  in.category = memory::MemoryCategory::ArchitecturePattern;
  in.title = "Adapting " + s->name;
  // The lesson is limited to 400 characters and is not kept elsewhere in the entry, so the text
  // beyond that is dropped.
  in.summary = util::truncate_chars(lesson, 400);
  in.tags = {"reuse", to_lower(label(s->system_type))};
  // The id identifies the system even after a rename, which the title, built from the current
  // name, cannot do.
  in.source_reference = s->id;
  return memories_->save_memory(std::move(in));
}

}  // namespace zelvador::library
