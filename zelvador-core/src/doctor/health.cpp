// Rule selection and the health summary.
#include "doctor/health.hpp"

#include <algorithm>

#include "doctor/findings.hpp"
#include "util.hpp"

namespace zelvador::doctor {

namespace {

// Chooses which rules a scan runs and boils its findings down to one health summary. The summarize
// overloads differ only in how they hold the findings: each wraps its list in a visitor, and
// summarize_each does the counting, orders the categories and asks for a verdict last, once the
// counts and coverage are in place. Findings that are not open, or that belong to ContextHealth,
// affect neither counts nor verdict.
bool is_error(DoctorSeverity s) { return s == DoctorSeverity::Error || s == DoctorSeverity::Critical; }

// A template so that the overall summary and each category's row are counted by the same rule,
// which keeps the totals equal to the sum of the rows.
template <class Counts>
void count(Counts& c, DoctorSeverity s) {
  if (is_error(s))
    ++c.errors;
  else if (s == DoctorSeverity::Warning)
    ++c.warnings;
  else
    ++c.infos;
}

HealthState verdict(const DoctorHealth& h) {
  // Comes before the error check: with 12 scripts known, none analyzed and 3 errors, the answer is
  // IncompleteAnalysis, not HighRisk. A project with no known scripts passes on.
  if (h.scripts_known > 0 && h.scripts_analyzed == 0) return HealthState::IncompleteAnalysis;
  // Gaps decide only when there is no error or warning; infos do not count. One gap with one
  // warning gives NeedsAttention, one gap with five infos gives IncompleteAnalysis.
  if (h.errors == 0 && h.warnings == 0 && !h.coverage_gaps.empty()) return HealthState::IncompleteAnalysis;
  if (h.errors > 0) return HealthState::HighRisk;
  if (h.warnings > 0) return HealthState::NeedsAttention;
  return HealthState::Healthy;
}

}  // namespace

// The pointers refer into the given findings, which must outlive the result and not move. The
// filter must match the one in summarize_each, or this list and the summary's counts would
// disagree.
std::vector<const DoctorFinding*> counted_findings(std::span<const DoctorFinding> findings) {
  std::vector<const DoctorFinding*> out;
  for (const auto& f : findings)
    if (f.status == FindingStatus::Open && f.category != Category::ContextHealth) out.push_back(&f);
  return out;
}

DoctorHealth summarize(std::string_view project_id, ScanMode mode, std::span<const DoctorFinding> findings,
                       std::uint64_t scripts_known, std::uint64_t scripts_analyzed,
                       std::vector<std::string> coverage_gaps) {
  const std::span<const DoctorFinding> lists[] = {findings};
  return summarize(project_id, mode, lists, scripts_known, scripts_analyzed, std::move(coverage_gaps));
}

namespace {

// The summary of the findings `each` visits.
template <class Each>
DoctorHealth summarize_each(std::string_view project_id, ScanMode mode, const Each& each,
                            std::uint64_t scripts_known, std::uint64_t scripts_analyzed,
                            std::vector<std::string> coverage_gaps) {
  DoctorHealth h;
  h.project_id = std::string(project_id);
  h.mode = mode;
  each([&](const DoctorFinding& f) {
    // Returning before the category lookup means a category with no counted finding gets no row.
    if (f.status != FindingStatus::Open || f.category == Category::ContextHealth) return;
    count(h, f.severity);
    auto it = std::ranges::find(h.categories, f.category, &CategorySummary::category);
    if (it == h.categories.end()) {
      h.categories.push_back(CategorySummary{f.category, std::string(category_label(f.category)), 0, 0, 0});
      // push_back may reallocate and invalidate the iterator, so it is set again to the new row.
      it = h.categories.end() - 1;
    }
    count(*it, f.severity);
  });
  // Rows were added in the order their categories were first met; sorting makes the output
  // independent of the findings' order.
  std::ranges::sort(h.categories, {}, &CategorySummary::category);
  h.scripts_known = scripts_known;
  h.scripts_analyzed = scripts_analyzed;
  h.coverage_gaps = std::move(coverage_gaps);
  // Reads the counts, script numbers and gaps from h, so it must follow all of those assignments.
  h.state = verdict(h);
  h.scanned_at = util::now_rfc3339();
  return h;
}

}  // namespace

DoctorHealth summarize(std::string_view project_id, ScanMode mode,
                       std::span<const std::span<const DoctorFinding>> lists, std::uint64_t scripts_known,
                       std::uint64_t scripts_analyzed, std::vector<std::string> coverage_gaps) {
  const auto each = [&](const auto& visit) {
    for (const auto list : lists)
      for (const DoctorFinding& f : list) visit(f);
  };
  return summarize_each(project_id, mode, each, scripts_known, scripts_analyzed, std::move(coverage_gaps));
}

DoctorHealth summarize(std::string_view project_id, ScanMode mode, std::span<const DoctorFinding* const> findings,
                       std::uint64_t scripts_known, std::uint64_t scripts_analyzed,
                       std::vector<std::string> coverage_gaps) {
  const auto each = [&](const auto& visit) {
    for (const DoctorFinding* f : findings) visit(*f);
  };
  return summarize_each(project_id, mode, each, scripts_known, scripts_analyzed, std::move(coverage_gaps));
}

namespace scan {

std::vector<const DoctorRule*> applicable_rules(std::span<const DoctorRule> catalogue,
                                                std::span<const Category> categories, bool sources_present,
                                                ScanMode mode) {
  std::vector<const DoctorRule*> out;
  for (const auto& r : catalogue) {
    // An empty category list means no filter, not no rules.
    if (!categories.empty() && std::ranges::find(categories, r.category) == categories.end()) continue;
    // Source rules need both the script texts and a mode other than Quick; rules with other inputs
    // are kept without a check that their input is there.
    if (r.input == RuleInput::ScriptSource && (!sources_present || mode == ScanMode::Quick)) continue;
    out.push_back(&r);
  }
  return out;
}

// Keeps the order of the applicable rules and compares ids exactly; a suppressed id matching none
// of them has no effect.
std::vector<std::string> active_rule_ids(std::span<const DoctorRule* const> applicable,
                                         std::span<const std::string> suppressed) {
  std::vector<std::string> out;
  for (const DoctorRule* r : applicable)
    if (std::ranges::find(suppressed, r->id) == suppressed.end()) out.emplace_back(r->id);
  return out;
}

}  // namespace scan

}  // namespace zelvador::doctor
