// Graph rules: modules in require cycles, several owners of one system and
// modules no script requires; then what Quorvane has not read or has read
// an old version of.
#include <array>
#include <map>
#include <unordered_set>

#include <fmt/format.h>

#include "doctor/rules.hpp"

namespace zelvador::doctor::scan {

namespace {

constexpr std::string_view kCycleTitle = "Modules require each other in a cycle";
constexpr std::string_view kCycleDetail = "Cycle: {}";
constexpr std::string_view kCycleAction = "Break the cycle by moving the shared part into a module both sides can require.";
constexpr std::string_view kArrow = " → ";

constexpr std::string_view kOwnersTitle = "Possible duplicate {} responsibility";
constexpr std::string_view kOwnersSummary = "{} scripts are named as though they each own {}.";
constexpr std::string_view kOwnersDetail = "Named as an owner of {}";
constexpr std::string_view kOwnersAction = "Check which of these actually owns {} state, and let the others ask it.";
constexpr std::array<std::string_view, 8> kRoleSuffixes = {"Controller", "Manager", "Handler", "Service",
                                                           "System",     "Helper",  "Util",    "Utils"};
// Counted in bytes after the role suffix is removed: "UIManager" leaves "UI", which is too short
// to tell one system from another, while "ShopManager" leaves "Shop" and is kept.
constexpr std::size_t kMinStem = 3;

constexpr std::string_view kUnusedTitle = "{} is possibly unused";
constexpr std::string_view kUnusedSummary = "No script Quorvane has read requires this module.";
constexpr std::string_view kUnusedDetail = "No `require` of this module was found in the scripts that have been read.";
constexpr std::string_view kUnusedAction = "Confirm nothing requires it dynamically before removing it.";

constexpr std::string_view kUnreadTitle = "{} script(s) have not been read";
constexpr std::string_view kUnreadSummary = "Rules that need source could not run on these.";
constexpr std::string_view kUnreadDetail = "Known from the hierarchy; source not read";
// Says how a script gets read: the bridge reads the scripts selected in Studio.
constexpr std::string_view kUnreadAction =
    "Select them in Roblox Studio so Quorvane can read their source, then run a Full scan.";
constexpr std::string_view kStaleTitle = "{} script(s) changed since Quorvane read them";
constexpr std::string_view kStaleSummary = "Findings about these describe the version Quorvane read.";
constexpr std::string_view kStaleDetail = "Changed in Studio after it was last read";
constexpr std::string_view kStaleAction = "Re-read these scripts to refresh what Quorvane knows.";
constexpr std::size_t kContextEvidence = 8;

// Puts the separator between parts only, so one part comes out bare and an empty list gives an
// empty text. The short form passes each part through short_path.
std::string join(const std::vector<std::string>& parts, std::string_view sep, bool short_form) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += short_form ? short_path(parts[i]) : parts[i];
  }
  return out;
}

bool is_script(const bridge::GraphNode& n) {
  return n.class_name == "ModuleScript" || n.class_name == "LocalScript" || n.class_name == "Script";
}

// Finds the system a script's name claims: "InventoryManager" and "InventoryService" both give
// "Inventory". The match is case-sensitive. No suffix in the table ends with another one, so at
// most one can fit and their order does not matter.
std::optional<std::string_view> stem_of(std::string_view name) {
  for (auto suffix : kRoleSuffixes) {
    if (!name.ends_with(suffix)) continue;
    std::string_view stem = name.substr(0, name.size() - suffix.size());
    if (stem.size() < kMinStem) return std::nullopt;
    return stem;
  }
  return std::nullopt;
}

void cycles(ScanContext& ctx, std::span<const std::vector<std::string>> found) {
  if (!ctx.active("ROBLOX_ARCH_003")) return;
  for (const auto& cycle : found) {
    FindingDraft d = ctx.draft("ROBLOX_ARCH_003", 1.0f);
    d.title = constant(kCycleTitle);
    d.summary = join(cycle, kArrow, true);
    // The summary shows short names for reading, while the evidence spells out full paths, since
    // two modules may share a short name. Taking the front relies on the coverage never listing an
    // empty cycle.
    d.evidence = evidence_list(Evidence::make(cycle.front(), ctx.text(kCycleDetail, join(cycle, kArrow, false))));
    d.affected_resources.assign(cycle.begin(), cycle.end());
    d.suggested_action = constant(kCycleAction);
    ctx.push(std::move(d));
  }
}

void owners(ScanContext& ctx, const bridge::ProjectGraph& graph) {
  if (!ctx.active("ROBLOX_ARCH_001")) return;
  // An ordered map, so the findings come out by stem in the same order on each scan, whatever
  // order the graph's nodes are walked in.
  std::map<std::string, std::vector<std::string>> by_stem;
  for (const auto& [path, node] : graph.nodes) {
    if (!is_script(node)) continue;
    if (auto stem = stem_of(node.name)) by_stem[std::string(*stem)].push_back(path);
  }
  for (auto& [stem, paths] : by_stem) {
    // A stem needs two scripts. They may differ in suffix or carry the same name at different
    // paths, and either way they count as possible owners. The evidence is a name alone, hence the
    // confidence of 0.5.
    if (paths.size() < 2) continue;
    std::ranges::sort(paths);
    FindingDraft d = ctx.draft("ROBLOX_ARCH_001", 0.5f);
    d.title = ctx.text(kOwnersTitle, stem);
    d.summary = ctx.text(kOwnersSummary, paths.size(), stem);
    for (const auto& p : paths) d.evidence.push_back(Evidence::make(p, ctx.text(kOwnersDetail, stem)));
    d.affected_resources.assign(paths.begin(), paths.end());
    d.suggested_action = ctx.text(kOwnersAction, stem);
    ctx.push(std::move(d));
  }
}

// What the graph's scripts require: modules by their paths, and the
// folders loaders require the children or the descendants of. Made once
// per scan, so that judging every module costs one lookup per ancestor.
struct Required {
  // These sets hold views of the graph's own strings, so the graph must outlive this object and
  // stay unchanged while it is used.
  std::unordered_set<std::string_view> modules;
  std::unordered_set<std::string_view> children_of;
  std::unordered_set<std::string_view> descendants_of;

  explicit Required(const bridge::ProjectGraph& graph) {
    for (const auto& [path, node] : graph.nodes)
      for (const auto& r : node.references) {
        // A dependency may name a target, a loop over a folder, or both, and each is recorded on
        // its own. References of other kinds do not make a module required.
        if (r.kind != bridge::GraphReferenceKind::Dependency) continue;
        if (r.target) modules.insert(*r.target);
        if (r.loop)
          (r.loop->each == bridge::RequiresEach::Child ? children_of : descendants_of).insert(r.loop->folder);
      }
  }

  // Tells whether some script's require reaches the module at this path, directly or through a
  // folder. For "A.B.C" it looks up the module itself, then "A.B" among the folders whose children
  // are required, then "A.B" and "A" among those whose descendants are.
  bool holds(std::string_view path) const {
    if (modules.contains(path)) return true;
    const auto last = path.rfind('.');
    // A path with no dot has no parent folder, so only a direct require could have reached it.
    if (last == std::string_view::npos) return false;
    if (children_of.contains(path.substr(0, last))) return true;
    // Each turn cuts the path at the next dot to the left. The test for dot 0 ends the walk there;
    // without it, dot - 1 would wrap to the largest size, the search would begin again from the
    // end, and the loop would never finish.
    for (auto dot = last; dot != std::string_view::npos; dot = dot == 0 ? std::string_view::npos : path.rfind('.', dot - 1))
      if (descendants_of.contains(path.substr(0, dot))) return true;
    return false;
  }
};

void unused_modules(ScanContext& ctx, const bridge::ProjectGraph& graph) {
  if (!ctx.active("ROBLOX_ARCH_002")) return;
  // Built before the loop and used for every module, so the references of the graph are walked
  // once rather than once per module.
  const Required required(graph);
  for (const auto& [path, node] : graph.nodes) {
    // Modules whose source has not been loaded are left out. A require made in an unread script or
    // built at run time can still be missed, which is why the confidence is only 0.4.
    if (node.class_name != "ModuleScript" || !node.source_loaded || required.holds(path)) continue;
    FindingDraft d = ctx.draft("ROBLOX_ARCH_002", 0.4f);
    d.title = ctx.text(kUnusedTitle, node.name);
    d.summary = constant(kUnusedSummary);
    d.evidence = evidence_list(Evidence::make(path, kUnusedDetail));
    d.affected_resources = one_resource(path);
    d.suggested_action = constant(kUnusedAction);
    ctx.push(std::move(d));
  }
}

// A finding over a list of paths: the first eight as evidence, all as resources.
void path_list_finding(ScanContext& ctx, std::string_view rule_id, SharedText title, std::string_view summary,
                       std::string_view detail, std::string_view action, const std::vector<std::string>& paths) {
  FindingDraft d = ctx.draft(rule_id, 1.0f);
  d.title = std::move(title);
  d.summary = std::string(summary);
  // With 20 paths the finding shows 8 evidence entries but still lists 20 resources; with fewer
  // than 8, each path gets an entry.
  for (std::size_t i = 0; i < paths.size() && i < kContextEvidence; ++i)
    d.evidence.push_back(Evidence::make(paths[i], detail));
  d.affected_resources.assign(paths.begin(), paths.end());
  d.suggested_action = std::string(action);
  ctx.push(std::move(d));
}

}  // namespace

void architecture_rules(ScanContext& ctx, const bridge::ProjectGraph& graph, const bridge::GraphCoverage& coverage) {
  // The three rules do not read one another's findings, so their order decides only the order in
  // which findings are pushed.
  cycles(ctx, coverage.cycles);
  owners(ctx, graph);
  unused_modules(ctx, graph);
}

void context_rules(ScanContext& ctx, const bridge::ProjectGraph& graph, const bridge::GraphCoverage& coverage) {
  // The comparison also keeps the subtraction in the title above zero: 12 known and 9 analyzed
  // gives "3 script(s) have not been read". The number comes from the coverage and the paths from
  // the graph, so both must describe the same state of the project.
  if (ctx.active("QUORVANE_CTX_001") && coverage.scripts_known > coverage.scripts_analyzed)
    path_list_finding(ctx, "QUORVANE_CTX_001", ctx.text(kUnreadTitle, coverage.scripts_known - coverage.scripts_analyzed),
                      kUnreadSummary, kUnreadDetail, kUnreadAction, unread_scripts(graph));
  // Here the count in the title and the paths come from the same list, so they always agree.
  if (ctx.active("QUORVANE_CTX_002") && !coverage.stale_scripts.empty())
    path_list_finding(ctx, "QUORVANE_CTX_002", ctx.text(kStaleTitle, coverage.stale_scripts.size()), kStaleSummary,
                      kStaleDetail, kStaleAction, coverage.stale_scripts);
}

}  // namespace zelvador::doctor::scan
