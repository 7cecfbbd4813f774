// The rules that apply to a scan, and the health summary of a list of
// findings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "doctor/catalogue.hpp"
#include "doctor/records.hpp"
#include "settings/settings.hpp"

namespace zelvador::doctor {

using zelvador::ScanMode;

enum class HealthState : std::uint8_t { Healthy, NeedsAttention, HighRisk, IncompleteAnalysis };
constexpr auto codec_enum(codec::Of<HealthState>) {
  return codec::enum_texts("healthy", "needs_attention", "high_risk", "incomplete_analysis");
}

struct CategorySummary {
  Category category = Category::Architecture;
  std::string label;
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::uint64_t infos = 0;
  bool operator==(const CategorySummary&) const = default;
};
constexpr auto codec_record(codec::Of<CategorySummary>) {
  using namespace codec;
  using R = CategorySummary;
  return record<R>("CategorySummary", required<&R::category>("category"), required<&R::label>("label"),
                   required<&R::errors>("errors"), required<&R::warnings>("warnings"), required<&R::infos>("infos"));
}

struct DoctorHealth {
  std::string project_id;
  HealthState state = HealthState::Healthy;
  ScanMode mode = ScanMode::Quick;
  std::uint64_t errors = 0;
  std::uint64_t warnings = 0;
  std::uint64_t infos = 0;
  std::vector<CategorySummary> categories;
  std::uint64_t scripts_known = 0;
  std::uint64_t scripts_analyzed = 0;
  std::vector<std::string> coverage_gaps;
  std::string scanned_at;
  // Of the scripts analysed, those judged from the files code sync put in Studio.
  std::uint64_t scripts_from_sync = 0;
  bool operator==(const DoctorHealth&) const = default;
};
constexpr auto codec_record(codec::Of<DoctorHealth>) {
  using namespace codec;
  using R = DoctorHealth;
  return record<R>("DoctorHealth", required<&R::project_id>("projectId"), required<&R::state>("state"),
                   required<&R::mode>("mode"), required<&R::errors>("errors"), required<&R::warnings>("warnings"),
                   required<&R::infos>("infos"), required<&R::categories>("categories"),
                   required<&R::scripts_known>("scriptsKnown"), required<&R::scripts_analyzed>("scriptsAnalyzed"),
                   required<&R::coverage_gaps>("coverageGaps"), required<&R::scanned_at>("scannedAt"),
                   defaulted<&R::scripts_from_sync>("scriptsFromSync"));
}

// The findings a summary counts: open, and not about Quorvane's own view.
std::vector<const DoctorFinding*> counted_findings(std::span<const DoctorFinding> findings);

// Counts by severity and category, the verdict and the time now.
DoctorHealth summarize(std::string_view project_id, ScanMode mode, std::span<const DoctorFinding> findings,
                       std::uint64_t scripts_known, std::uint64_t scripts_analyzed,
                       std::vector<std::string> coverage_gaps);
// The same over the findings of several lists.
DoctorHealth summarize(std::string_view project_id, ScanMode mode,
                       std::span<const std::span<const DoctorFinding>> lists, std::uint64_t scripts_known,
                       std::uint64_t scripts_analyzed, std::vector<std::string> coverage_gaps);
// The same over the findings these point to.
DoctorHealth summarize(std::string_view project_id, ScanMode mode, std::span<const DoctorFinding* const> findings,
                       std::uint64_t scripts_known, std::uint64_t scripts_analyzed,
                       std::vector<std::string> coverage_gaps);

namespace scan {

// The catalogue entries of the requested categories (empty: all); a rule
// that reads script source only when sources are present and the mode is not
// quick. In catalogue order.
std::vector<const DoctorRule*> applicable_rules(std::span<const DoctorRule> catalogue,
                                                std::span<const Category> categories, bool sources_present,
                                                ScanMode mode);
// Their ids, less the suppressed ones, in catalogue order.
std::vector<std::string> active_rule_ids(std::span<const DoctorRule* const> applicable,
                                         std::span<const std::string> suppressed);

}  // namespace scan

}  // namespace zelvador::doctor
