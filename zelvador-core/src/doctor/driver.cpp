// The scan driver, the merge by fingerprint and the listings.
#include "doctor/driver.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "assetbank/assetbank.hpp"
#include "doctor/store.hpp"
#include "memory/memory.hpp"
#include "projects/projects.hpp"
#include "store/store.hpp"

namespace zelvador::doctor {

namespace {

bool has(std::span<const std::string> list, std::string_view value) {
  return std::ranges::find(list, value) != list.end();
}

std::vector<std::string> suppressed_ids(std::span<const DoctorSuppression> rows) {
  std::vector<std::string> ids;
  for (const auto& s : rows) ids.push_back(s.rule_id);
  return ids;
}

// The scripts read from Studio, then each file code sync put there whose
// script was not read, which the graph then knows as read too: the place's
// scripts are counted and their requires followed.
std::vector<ScanScript> scan_scripts(const std::optional<std::vector<bridge::ScriptSource>>& sources,
                                     std::vector<bridge::ScriptSource>& synced,
                                     std::optional<bridge::ProjectGraph>& graph) {
  std::vector<ScanScript> out;
  std::unordered_set<std::string> read;
  if (sources)
    for (const auto& s : *sources) {
      out.push_back(ScanScript{s.path.empty() ? s.name : s.path, s.class_name, s.source});
      read.insert(out.back().path);
    }
  bool added = false;
  for (auto& s : synced) {
    if (read.contains(s.path)) continue;
    if (graph) graph->update_script(s.path, s.name, s.class_name, s.sha256, s.source);
    out.push_back(ScanScript{std::move(s.path), std::move(s.class_name), std::move(s.source), true});
    added = true;
  }
  if (graph && added) graph->mark_remote_references();
  return out;
}

Result<std::vector<assetbank::AssetRecord>> project_assets(Store& store, std::string_view project_id) {
  auto usage = assetbank::list_project_asset_usage(store, project_id);
  if (!usage) return fail(usage.error());
  auto assets = assetbank::list_assets(store, false);
  if (!assets) return fail(assets.error());
  std::vector<assetbank::AssetRecord> out;
  for (auto& a : *assets) {
    const bool used = std::ranges::any_of(*usage, [&](const assetbank::AssetUsage& u) { return u.asset_id == a.id; });
    if (a.project_id == project_id || used) out.push_back(std::move(a));
  }
  return out;
}

}  // namespace

ScanScope ScanScope::of(const DoctorScanInput& input) {
  ScanScope scope;
  auto applicable = scan::applicable_rules(RULES, input.categories, !input.scripts.empty(), input.mode);
  scope.active_rule_ids = scan::active_rule_ids(applicable, input.suppressed_rule_ids);
  for (const auto& s : input.scripts) scope.script_paths.push_back(s.path);
  scope.graph = input.graph.has_value();
  scope.gui = input.gui.has_value();
  scope.blueprint = input.blueprint.has_value();
  return scope;
}

bool ScanScope::covers(const DoctorFinding& f) const {
  if (!has(active_rule_ids, f.rule_id)) return false;
  const DoctorRule* r = rule(f.rule_id);
  if (r == nullptr) return false;
  if (f.rule_id == "ROBLOX_REMOTE_004") return graph && !script_paths.empty();
  if (f.rule_id == "ROBLOX_INTENT_001") return blueprint && gui;
  if (f.rule_id == "ROBLOX_RULES_001" && !blueprint) return false;
  switch (r->input) {
    case RuleInput::ScriptSource:
      return std::ranges::all_of(f.affected_resources, [&](std::string_view p) { return has(script_paths, p); });
    case RuleInput::Hierarchy: return graph;
    case RuleInput::GuiTree: return gui;
    case RuleInput::Assets: return true;
  }
  return false;
}

std::vector<DoctorFinding> merge_findings(std::vector<DoctorFinding> stored, std::vector<DoctorFinding> fresh,
                                          std::span<const std::string> suppressed_rule_ids, const ScanScope& scope) {
  std::vector<DoctorFinding> out;
  out.reserve(stored.size() + fresh.size());
  // The first fresh finding of each fingerprint, found by hashing: a full
  // scan of a large project has tens of thousands on both sides.
  std::unordered_map<std::string_view, DoctorFinding*> first_fresh;
  first_fresh.reserve(fresh.size());
  for (auto& n : fresh) first_fresh.try_emplace(n.fingerprint, &n);
  for (auto& s : stored) {
    const auto found = first_fresh.find(s.fingerprint);
    DoctorFinding* n = found == first_fresh.end() ? nullptr : found->second;
    if (n == nullptr) {
      if (s.status == FindingStatus::Open && scope.covers(s)) s.resolve();
      out.push_back(std::move(s));
      continue;
    }
    if (n->rule_version != s.rule_version) {
      DoctorFinding replaced = *n;
      replaced.id = s.id;
      replaced.created_at = s.created_at;
      out.push_back(std::move(replaced));
      continue;
    }
    s.evidence = n->evidence;
    s.severity = n->severity;
    s.summary = n->summary;
    s.suggested_action = n->suggested_action;
    if (s.status == FindingStatus::Resolved) s.reopen(n->evidence);
    if (has(suppressed_rule_ids, s.rule_id)) s.status = FindingStatus::Suppressed;
    out.push_back(std::move(s));
  }
  // A text's characters stay where they are when its finding moves.
  std::unordered_set<std::string_view> listed;
  listed.reserve(out.size() + fresh.size());
  for (const auto& f : out) listed.insert(f.fingerprint);
  for (auto& n : fresh) {
    if (!listed.insert(n.fingerprint).second) continue;
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<DoctorFinding> display_order(std::vector<DoctorFinding> findings) {
  std::erase_if(findings, [](const DoctorFinding& f) { return f.status == FindingStatus::Suppressed; });
  std::ranges::stable_sort(findings, [](const DoctorFinding& a, const DoctorFinding& b) {
    const bool a_open = a.status == FindingStatus::Open;
    const bool b_open = b.status == FindingStatus::Open;
    if (a_open != b_open) return a_open;
    if (a.severity != b.severity) return a.severity > b.severity;
    if (a.rule_id != b.rule_id) return a.rule_id < b.rule_id;
    return a.title < b.title;
  });
  return findings;
}

std::vector<std::string> context_coverage_note(std::span<const DoctorFinding> findings) {
  for (const auto& f : findings)
    if (f.status == FindingStatus::Open && f.rule_id == "QUORVANE_CTX_001") return {f.title.str()};
  return {};
}

Doctor::Doctor(Store& store, std::filesystem::path data_dir) : store_(store), data_dir_(std::move(data_dir)) {}

std::unique_lock<std::mutex> Doctor::lock_project(std::string_view project_id) {
  std::mutex* m = nullptr;
  {
    std::lock_guard guard(locks_mutex_);
    auto it = locks_.find(project_id);
    if (it == locks_.end()) it = locks_.emplace(std::string(project_id), std::make_unique<std::mutex>()).first;
    m = it->second.get();
  }
  return std::unique_lock(*m);
}

Result<DoctorScanInput> Doctor::gather(std::string_view project_id, ScanMode mode, std::vector<Category> categories,
                                       StudioSnapshots snapshots) {
  auto project = projects::get_project(store_, project_id);
  if (!project) return fail(project.error());
  auto assets = project_assets(store_, project_id);
  if (!assets) return fail(assets.error());
  // An unreadable blueprint only means its rules find nothing.
  std::optional<memory::Blueprint> blueprint;
  if (auto b = memory::get_blueprint(store_, project_id)) blueprint = std::move(*b);
  auto suppressed = list_doctor_suppressions(store_, project_id);
  if (!suppressed) return fail(suppressed.error());

  DoctorScanInput input;
  input.project_id = std::string(project_id);
  input.mode = mode;
  input.categories = std::move(categories);
  input.target = project->target;
  input.scripts = scan_scripts(snapshots.sources, snapshots.synced, snapshots.graph);
  input.graph = std::move(snapshots.graph);
  input.gui = std::move(snapshots.gui);
  input.blueprint = std::move(blueprint);
  input.assets = std::move(*assets);
  input.suppressed_rule_ids = suppressed_ids(*suppressed);
  return input;
}

Result<DoctorScanResult> Doctor::scan(std::string_view project_id, ScanMode mode, std::vector<Category> categories,
                                      StudioSnapshots snapshots) {
  auto input = gather(project_id, mode, std::move(categories), std::move(snapshots));
  if (!input) return fail(input.error());
  ScanOutput output = scan::run(*input);

  std::vector<DoctorFinding> merged;
  {
    auto hold = lock_project(project_id);
    auto stored = list_doctor_findings(store_, project_id);
    if (!stored) return fail(stored.error());
    merged = merge_findings(std::move(*stored), std::move(output.findings), input->suppressed_rule_ids,
                            ScanScope::of(*input));
    if (auto saved = upsert_doctor_findings(store_, merged); !saved) return fail(saved.error());
  }

  DoctorScanResult result;
  result.health = summarize(project_id, mode, merged, output.health.scripts_known, output.health.scripts_analyzed,
                            std::move(output.health.coverage_gaps));
  result.health.scripts_from_sync = output.health.scripts_from_sync;
  result.findings = display_order(std::move(merged));
  result.remotes = std::move(output.remotes);
  auto suppressions = this->suppressions(project_id);
  if (!suppressions) return fail(suppressions.error());
  result.suppressions = std::move(*suppressions);
  return result;
}

Result<std::vector<DoctorFinding>> Doctor::findings(std::string_view project_id) {
  auto stored = list_doctor_findings(store_, project_id);
  if (!stored) return fail(stored.error());
  return display_order(std::move(*stored));
}

Result<std::vector<DoctorRuleInfo>> Doctor::rules(std::string_view project_id) {
  auto rows = list_doctor_suppressions(store_, project_id);
  if (!rows) return fail(rows.error());
  const auto ids = suppressed_ids(*rows);
  std::vector<DoctorRuleInfo> out;
  for (const auto& r : RULES) out.push_back(rule_info(r, ids));
  return out;
}

Result<std::vector<DoctorSuppression>> Doctor::suppressions(std::string_view project_id) {
  return list_doctor_suppressions(store_, project_id);
}

}  // namespace zelvador::doctor
