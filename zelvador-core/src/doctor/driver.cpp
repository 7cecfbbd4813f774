// The scan driver, the merge by fingerprint and the listings.
#include "doctor/driver.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <atomic>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "assetbank/assetbank.hpp"
#include "doctor/rules.hpp"
#include "doctor/store.hpp"
#include "memory/memory.hpp"
#include "projects/projects.hpp"
#include "runtime/runtime.hpp"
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
                                     std::optional<bridge::ProjectGraph>& graph, std::string_view project_id,
                                     ReferenceMemo& memo) {
  std::vector<ScanScript> out;
  std::unordered_set<std::string> read;
  if (sources)
    for (const auto& s : *sources) {
      out.push_back(ScanScript{s.path.empty() ? s.name : s.path, s.class_name, s.source});
      read.insert(out.back().path);
    }
  std::vector<bridge::ScriptSource*> added;
  for (auto& s : synced)
    if (!read.contains(s.path)) added.push_back(&s);
  if (graph && !added.empty()) {
    // What each script refers to is read from its source on several threads,
    // unless the last scan of the project read the same text at that path,
    // then recorded in the graph in order. Such a script's entry stays as
    // it is in the memo; the graph takes a copy.
    std::vector<std::vector<bridge::Reference>> references(added.size());
    std::vector<const ReferenceMemo::Read*> known(added.size(), nullptr);
    std::unique_lock hold(memo.mutex);
    if (memo.project_id != project_id) {
      memo.by_path.clear();
      memo.project_id = std::string(project_id);
    }
    const std::uint64_t this_scan = ++memo.scans;
    for (std::size_t i = 0; i < added.size(); ++i)
      if (const auto it = memo.by_path.find(added[i]->path);
          it != memo.by_path.end() && !added[i]->sha256.empty() && it->second.sha256 == added[i]->sha256)
        known[i] = &it->second;
    std::atomic<std::size_t> next{0};
    const auto scan = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < added.size();)
        references[i] =
            known[i] ? known[i]->references : bridge::graph::scan_references(added[i]->path, added[i]->source);
    };
    runtime::share_work(scan::helpers_for(scan::scan_threads(added.size()), added.size()), scan);
    // The memo keeps the scripts of this scan, no others; of a path given
    // twice, what the first gave.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < added.size(); ++i) {
      if (!added[i]->sha256.empty()) {
        auto [it, made] = memo.by_path.try_emplace(added[i]->path);
        if (made || it->second.scan != this_scan) {
          ++kept;
          if (known[i]) it->second.scan = this_scan;
          else it->second = {added[i]->sha256, references[i], this_scan};
        }
      }
      graph->update_script(added[i]->path, added[i]->name, added[i]->class_name, added[i]->sha256,
                           std::move(references[i]));
    }
    if (memo.by_path.size() != kept)
      std::erase_if(memo.by_path, [&](const auto& e) { return e.second.scan != this_scan; });
    hold.unlock();
    graph->mark_remote_references();
  }
  for (bridge::ScriptSource* s : added)
    out.push_back(ScanScript{std::move(s->path), std::move(s->class_name), std::move(s->source), true, std::move(s->sha256)});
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

namespace {

// The first finding of each fingerprint that a scan kept from its memo, by
// open addressing: a large project has tens of thousands, and the table
// makes no allocation for each.
class KeptFindings {
 public:
  KeptFindings() = default;
  explicit KeptFindings(std::size_t count) : slots_(std::bit_ceil(std::max<std::size_t>(16, 2 * count))) {}
  // A fingerprint already held is not held twice.
  void add(const DoctorFinding* f) {
    const std::size_t hash = std::hash<std::string_view>{}(f->fingerprint);
    for (std::size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      Slot& slot = slots_[at];
      if (slot.finding == nullptr) {
        slot = {hash, f};
        ++size_;
        return;
      }
      if (slot.hash == hash && slot.finding->fingerprint == f->fingerprint) return;
    }
  }
  const DoctorFinding* find(std::string_view fingerprint) const {
    if (size_ == 0) return nullptr;
    const std::size_t hash = std::hash<std::string_view>{}(fingerprint);
    for (std::size_t at = hash & (slots_.size() - 1);; at = (at + 1) & (slots_.size() - 1)) {
      const Slot& slot = slots_[at];
      if (slot.finding == nullptr) return nullptr;
      if (slot.hash == hash && slot.finding->fingerprint == fingerprint) return slot.finding;
    }
  }
  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::size_t hash = 0;
    const DoctorFinding* finding = nullptr;
  };
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

// The merge, the memo's findings beside the fresh ones: nothing, with
// nothing changed, when a kept finding shares its fingerprint with a fresh
// one or has no stored finding (then it would be new, and take its place
// among the fresh ones). A stored finding stays where it is unless it
// changes; then the merge holds a copy of it.
std::optional<MergedFindings> merge(std::span<const DoctorFinding* const> stored, std::vector<DoctorFinding> fresh,
                                    const KeptFindings& kept, const SharedText& now,
                                    std::span<const std::string> suppressed_rule_ids, const ScanScope& scope,
                                    std::vector<std::size_t>* changed) {
  const auto mark = [&](std::size_t at) {
    if (changed != nullptr) changed->push_back(at);
  };
  // The first fresh finding of each fingerprint, found by hashing: a full
  // scan of a large project has tens of thousands on both sides. A fresh
  // finding is new when it is the first of its fingerprint and no stored
  // finding has that fingerprint.
  std::unordered_map<std::string_view, std::size_t> first_fresh;
  first_fresh.reserve(fresh.size());
  std::vector<char> first(fresh.size(), 0), stored_too(fresh.size(), 0);
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    first[i] = first_fresh.try_emplace(fresh[i].fingerprint, i).second;
    if (first[i] && kept.find(fresh[i].fingerprint) != nullptr) return std::nullopt;
  }
  // Each stored finding is matched on some thread, in ranges, then, once
  // every kept finding is known to be stored, refreshed; what reads the
  // clock (a resolve, a reopen) is left for the pass in order.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  enum class Found : char { None, Replaced, Same, Differs };
  std::vector<std::size_t> match(stored.size(), kNone);  // the fresh finding's place
  std::vector<const DoctorFinding*> found_as(stored.size(), nullptr);
  std::vector<Found> found(stored.size(), Found::None);
  MergedFindings out;
  out.copies.resize(stored.size());
  const unsigned threads = scan::scan_threads(stored.size());
  const std::size_t per = (stored.size() + threads - 1) / threads;
  const auto in_ranges = [&](const auto& each) {
    std::atomic<std::size_t> next_range{0};
    runtime::share_work(scan::helpers_for(threads, threads), [&] {
      for (std::size_t r; (r = next_range.fetch_add(1)) < threads;)
        for (std::size_t i = r * per; i < std::min(stored.size(), (r + 1) * per); ++i) each(i);
    });
  };
  std::atomic<std::size_t> kept_found{0};
  in_ranges([&](std::size_t i) {
    const std::string_view fp = stored[i]->fingerprint;
    if (const auto at = first_fresh.find(fp); at != first_fresh.end()) {
      match[i] = at->second;
      found_as[i] = &fresh[at->second];
    } else if (const DoctorFinding* k = kept.find(fp)) {
      found_as[i] = k;
      kept_found.fetch_add(1, std::memory_order_relaxed);
    }
  });
  if (kept_found.load() != kept.size()) return std::nullopt;
  in_ranges([&](std::size_t i) {
    if (found_as[i] == nullptr) return;
    const DoctorFinding& s = *stored[i];
    const DoctorFinding& n = *found_as[i];
    if (n.rule_version != s.rule_version) {
      auto replaced = std::make_unique<DoctorFinding>(n);
      replaced->id = s.id;
      replaced->created_at = s.created_at;
      // A kept finding has no time of its own: it takes this scan's.
      if (match[i] == kNone) replaced->updated_at = now;
      out.copies[i] = std::move(replaced);
      found[i] = Found::Replaced;
      return;
    }
    // A finding found again as it was stored is not written again.
    const bool differs = !(s.evidence == n.evidence) || s.severity != n.severity || !(s.summary == n.summary) ||
                         !(s.suggested_action == n.suggested_action);
    if (differs) {
      auto refreshed = std::make_unique<DoctorFinding>(s);
      refreshed->evidence = n.evidence;
      refreshed->severity = n.severity;
      refreshed->summary = n.summary;
      refreshed->suggested_action = n.suggested_action;
      out.copies[i] = std::move(refreshed);
    }
    found[i] = differs ? Found::Differs : Found::Same;
  });
  // The finding at stored place i as merged so far, and the same to change.
  const auto now_at = [&](std::size_t i) -> const DoctorFinding& { return out.copies[i] ? *out.copies[i] : *stored[i]; };
  const auto to_change = [&](std::size_t i) -> DoctorFinding& {
    if (!out.copies[i]) out.copies[i] = std::make_unique<DoctorFinding>(*stored[i]);
    return *out.copies[i];
  };
  // The stored findings keep their order: a scan that finds nothing new moves none of them.
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (found_as[i] == nullptr) {
      if (now_at(i).status == FindingStatus::Open && scope.covers(now_at(i))) {
        to_change(i).resolve();
        mark(i);
      }
      continue;
    }
    if (match[i] != kNone) stored_too[match[i]] = 1;
    if (found[i] == Found::Replaced) {
      mark(i);
      continue;
    }
    bool differs = found[i] == Found::Differs;
    if (now_at(i).status == FindingStatus::Resolved) {
      to_change(i).reopen(found_as[i]->evidence);
      differs = true;
    }
    if (has(suppressed_rule_ids, now_at(i).rule_id) && now_at(i).status != FindingStatus::Suppressed) {
      to_change(i).status = FindingStatus::Suppressed;
      differs = true;
    }
    if (differs) mark(i);
  }
  out.list.reserve(stored.size() + fresh.size());
  for (std::size_t i = 0; i < stored.size(); ++i) out.list.push_back(&now_at(i));
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    if (!first[i] || stored_too[i]) continue;
    mark(out.list.size());
    out.added.push_back(i);
    out.list.push_back(&fresh[i]);
  }
  // The fresh findings found again are let go on several threads.
  std::atomic<std::size_t> next_free{0};
  const unsigned free_threads = scan::scan_threads(fresh.size());
  const std::size_t per_free = (fresh.size() + free_threads - 1) / free_threads;
  runtime::share_work(scan::helpers_for(free_threads, free_threads), [&] {
    for (std::size_t r; (r = next_free.fetch_add(1)) < free_threads;)
      for (std::size_t i = r * per_free; i < std::min(fresh.size(), (r + 1) * per_free); ++i)
        if (!first[i] || stored_too[i]) fresh[i] = DoctorFinding();
  });
  out.fresh = std::move(fresh);
  return out;
}

}  // namespace

std::vector<DoctorFinding> merge_findings(std::vector<DoctorFinding> stored, std::vector<DoctorFinding> fresh,
                                          std::span<const std::string> suppressed_rule_ids, const ScanScope& scope,
                                          std::vector<std::size_t>* changed) {
  std::vector<const DoctorFinding*> at;
  at.reserve(stored.size());
  for (const auto& s : stored) at.push_back(&s);
  MergedFindings merged = *merge(at, std::move(fresh), {}, {}, suppressed_rule_ids, scope, changed);
  std::vector<DoctorFinding> out;
  out.reserve(merged.list.size());
  for (std::size_t i = 0; i < stored.size(); ++i)
    out.push_back(merged.copies[i] ? std::move(*merged.copies[i]) : std::move(stored[i]));
  for (const std::size_t i : merged.added) out.push_back(std::move(merged.fresh[i]));
  return out;
}

std::optional<MergedFindings> merge_findings(std::span<const DoctorFinding* const> stored,
                                             std::vector<DoctorFinding> fresh,
                                             std::span<const std::shared_ptr<const ScriptMemo::Judged>> kept,
                                             const SharedText& now, std::span<const std::string> suppressed_rule_ids,
                                             const ScanScope& scope, std::vector<std::size_t>* changed) {
  std::size_t count = 0;
  for (const auto& script : kept) count += script->firsts.size();
  KeptFindings by_fingerprint(count);
  for (const auto& script : kept)
    for (const DoctorFinding* f : script->firsts) by_fingerprint.add(f);
  return merge(stored, std::move(fresh), by_fingerprint, now, suppressed_rule_ids, scope, changed);
}

namespace {

// Whether `a` is shown before `b`: open first, then severity (highest first),
// rule id and title.
bool shown_before(const DoctorFinding& a, const DoctorFinding& b) {
  const bool a_open = a.status == FindingStatus::Open;
  const bool b_open = b.status == FindingStatus::Open;
  if (a_open != b_open) return a_open;
  if (a.severity != b.severity) return a.severity > b.severity;
  if (a.rule_id != b.rule_id) return a.rule_id < b.rule_id;
  return a.title < b.title;
}

// The finding of a list of findings, or of one that points to them.
const DoctorFinding& finding_of(const DoctorFinding& f) { return f; }
const DoctorFinding& finding_of(const DoctorFinding* f) { return *f; }

// The positions of the findings that are shown, in display order (ties in
// list order), the first `count` of them; a finding is moved only once.
template <class F>
std::vector<std::uint32_t> shown_order(std::span<const F> findings, std::size_t count) {
  std::vector<std::uint32_t> order;
  order.reserve(findings.size());
  for (std::uint32_t i = 0; i < findings.size(); ++i)
    if (finding_of(findings[i]).status != FindingStatus::Suppressed) order.push_back(i);
  const auto before = [&](std::uint32_t a, std::uint32_t b) {
    const DoctorFinding& fa = finding_of(findings[a]);
    const DoctorFinding& fb = finding_of(findings[b]);
    if (shown_before(fa, fb)) return true;
    if (shown_before(fb, fa)) return false;
    return a < b;
  };
  if (count < order.size()) {
    std::ranges::partial_sort(order, order.begin() + static_cast<std::ptrdiff_t>(count), before);
    order.resize(count);
  } else {
    std::ranges::sort(order, before);
  }
  return order;
}

template <class F>
ListedFindings listed_of(std::span<const F> findings) {
  ListedFindings l;
  std::array<std::uint64_t, 32> by_category{};
  for (const auto& entry : findings) {
    const DoctorFinding& f = finding_of(entry);
    if (f.status == FindingStatus::Suppressed) continue;
    ++l.total;
    ++by_category.at(static_cast<std::size_t>(f.category));
    if (f.status != FindingStatus::Open) continue;
    if (f.severity == DoctorSeverity::Error || f.severity == DoctorSeverity::Critical) ++l.open_errors;
    else if (f.severity == DoctorSeverity::Warning) ++l.open_warnings;
    else ++l.open_infos;
  }
  for (std::size_t c = 0; c < by_category.size(); ++c)
    if (by_category[c] > 0) l.categories.push_back({static_cast<Category>(c), by_category[c]});
  return l;
}

std::vector<DoctorFinding> take_in_order(std::vector<DoctorFinding>& findings, std::span<const std::uint32_t> order) {
  std::vector<DoctorFinding> out;
  out.reserve(order.size());
  for (const std::uint32_t i : order) out.push_back(std::move(findings[i]));
  return out;
}

}  // namespace

std::vector<DoctorFinding> display_order(std::vector<DoctorFinding> findings) {
  const auto order = shown_order(std::span<const DoctorFinding>(findings), findings.size());
  return take_in_order(findings, order);
}

ListedFindings listed_findings(std::span<const DoctorFinding> findings) { return listed_of(findings); }

ListedFindings listed_findings(std::span<const DoctorFinding* const> findings) { return listed_of(findings); }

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
  input.scripts = scan_scripts(snapshots.sources, snapshots.synced, snapshots.graph, project_id, references_);
  input.graph = std::move(snapshots.graph);
  input.gui = std::move(snapshots.gui);
  input.blueprint = std::move(blueprint);
  input.assets = std::move(*assets);
  input.suppressed_rule_ids = suppressed_ids(*suppressed);
  return input;
}

Result<DoctorScanResult> Doctor::scan(std::string_view project_id, ScanMode mode, std::vector<Category> categories,
                                      StudioSnapshots snapshots) {
  // An unknown project is refused before anything else is read.
  if (auto project = projects::get_project(store_, project_id); !project) return fail(project.error());
  // The stored findings are read while the scan runs, under the project's
  // lock from before that read until the merged findings are saved.
  auto hold = lock_project(project_id);
  std::optional<Result<FindingListing::Rows>> stored;
  std::optional<Result<DoctorScanInput>> input;
  ScanOutput output;
  // The stored findings are read on another thread, when one is free.
  std::atomic<int> next_step{0};
  runtime::share_work(1, [&] {
    for (int step; (step = next_step.fetch_add(1)) < 2;) {
      if (step == 1) {
        stored = listing_.rows(store_, project_id);
        continue;
      }
      input = gather(project_id, mode, std::move(categories), std::move(snapshots));
      if (*input) output = scan::run(**input, judged_, scan::MemoFindings::Apart);
    }
  });
  if (!*input) return fail(input->error());
  if (!*stored) return fail(stored->error());

  // The stored findings stay as the listing keeps them: the merge copies
  // only those it changes.
  std::vector<const DoctorFinding*> at;
  at.reserve((*stored)->size());
  for (const auto& row : **stored) at.push_back(&row->finding);
  std::vector<std::size_t> changed;
  const ScanScope scope = ScanScope::of(**input);
  const auto& suppressed = (*input)->suppressed_rule_ids;
  std::optional<MergedFindings> merged =
      merge_findings(at, std::move(output.findings), output.kept, output.now, suppressed, scope, &changed);
  output.kept.clear();
  // A kept finding whose row is gone (or does not read) is new again: then
  // every script is judged again and the whole scan merged.
  if (!merged) {
    changed.clear();
    merged = merge_findings(at, scan::run(**input).findings, {}, output.now, suppressed, scope, &changed);
  }
  if (auto saved = listing_.save(store_, project_id, merged->list, changed); !saved) return fail(saved.error());
  hold.unlock();

  // The answer holds the first page of the display list and of the remote
  // sites, and says what the whole lists hold.
  DoctorScanResult result;
  std::vector<RemoteSite> sites = std::move(output.remotes.sites);
  result.remotes = std::move(output.remotes);
  result.sites_total = sites.size();
  result.remotes.sites.assign(sites.begin(), sites.begin() + std::min(sites.size(), kScanAnswerPage));
  // What the scan read and its sites are let go on another thread, when one
  // is free, while the answer is made; both are done before it returns.
  std::optional<Result<std::vector<DoctorSuppression>>> suppressions;
  std::atomic<int> next_part{0};
  runtime::share_work(1, [&] {
    for (int part; (part = next_part.fetch_add(1)) < 2;) {
      if (part == 1) {
        input.reset();
        std::vector<RemoteSite>().swap(sites);
        continue;
      }
      result.health = summarize(project_id, mode, merged->list, output.health.scripts_known,
                                output.health.scripts_analyzed, std::move(output.health.coverage_gaps));
      result.health.scripts_from_sync = output.health.scripts_from_sync;
      result.listed = listed_findings(merged->list);
      for (const std::uint32_t i : shown_order(std::span<const DoctorFinding* const>(merged->list), kScanAnswerPage))
        result.findings.push_back(*merged->list[i]);
      suppressions = this->suppressions(project_id);
    }
  });
  if (!*suppressions) return fail(suppressions->error());
  result.suppressions = std::move(**suppressions);
  return result;
}

Result<std::vector<DoctorFinding>> Doctor::findings(std::string_view project_id) {
  auto stored = listing_.list(store_, project_id);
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
