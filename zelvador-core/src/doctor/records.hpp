// The Doctor's records: a finding about a project, with its evidence, and
// the enums it carries. A finding is identified by its fingerprint (rule and
// resources), so the same problem found again keeps the user's judgement.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "doctor/shared_text.hpp"

namespace zelvador::doctor {

enum class Category : std::uint8_t {
  Architecture, Security, Networking, Performance, Memory, UiUx, Mobile, DataPersistence, Dependencies,
  Duplication, Assets, Animations, RemoteUsage, StudioStructure, ProjectRules, Regression, PublishReadiness,
  ContextHealth
};
constexpr auto codec_enum(codec::Of<Category>) {
  return codec::enum_texts("architecture", "security", "networking", "performance", "memory", "ui_ux", "mobile",
                           "data_persistence", "dependencies", "duplication", "assets", "animations",
                           "remote_usage", "studio_structure", "project_rules", "regression",
                           "publish_readiness", "context_health");
}

enum class DoctorSeverity : std::uint8_t { Info, Warning, Error, Critical };
constexpr auto codec_enum(codec::Of<DoctorSeverity>) {
  return codec::enum_texts("info", "warning", "error", "critical");
}

enum class FindingStatus : std::uint8_t { Open, Ignored, Resolved, Suppressed };
constexpr auto codec_enum(codec::Of<FindingStatus>) {
  return codec::enum_texts("open", "ignored", "resolved", "suppressed");
}

enum class FindingSource : std::uint8_t { Rule, Model, Playtest };
constexpr auto codec_enum(codec::Of<FindingSource>) { return codec::enum_texts("rule", "model", "playtest"); }

struct Evidence {
  SharedText resource;
  SharedText detail;
  std::optional<std::uint64_t> line;
  bool operator==(const Evidence&) const = default;

  // An entry without a line; the detail trimmed and cut to 400 characters
  // (shared, not copied, when it needs neither).
  static Evidence make(SharedText resource, SharedText detail);
  // The same with a line.
  static Evidence make(SharedText resource, SharedText detail, std::uint64_t line);
};
constexpr auto codec_record(codec::Of<Evidence>) {
  using namespace codec;
  return record<Evidence>("Evidence", required<&Evidence::resource>("resource"),
                          required<&Evidence::detail>("detail"), optional<&Evidence::line>("line"));
}

// A list a finding holds (see ListAllocator).
template <class T>
using FindingList = std::vector<T, ListAllocator<T>>;

struct DoctorFinding {
  SharedText id;
  SharedText project_id;
  SharedText rule_id;
  std::uint32_t rule_version = 0;
  Category category = Category::Architecture;
  DoctorSeverity severity = DoctorSeverity::Info;
  SharedText title;
  SharedText summary;
  SharedText why_it_matters;
  FindingList<Evidence> evidence;
  FindingList<SharedText> affected_resources;
  float confidence = 0.0f;
  bool deterministic = false;
  SharedText suggested_action;
  bool auto_fix_available = false;
  bool requires_user_approval = false;
  FindingSource source = FindingSource::Rule;
  FindingStatus status = FindingStatus::Open;
  std::optional<std::string> note;
  SharedText fingerprint;
  SharedText created_at;
  SharedText updated_at;
  std::optional<std::string> resolved_at;
  bool operator==(const DoctorFinding&) const = default;

  // Ignored, with the note trimmed and cut to 300 characters (none clears
  // it); resolvedAt stays.
  void ignore(const std::optional<std::string>& note);
  // A resolved finding opens again; any other status stays. A non-empty
  // evidence list replaces the old one. updatedAt is now in every case.
  void reopen(FindingList<Evidence> evidence);
  // Resolved now.
  void resolve();
};
constexpr auto codec_record(codec::Of<DoctorFinding>) {
  using namespace codec;
  using F = DoctorFinding;
  return record<F>("DoctorFinding", required<&F::id>("id"), required<&F::project_id>("projectId"),
                   required<&F::rule_id>("ruleId"), required<&F::rule_version>("ruleVersion"),
                   required<&F::category>("category"), required<&F::severity>("severity"),
                   required<&F::title>("title"), required<&F::summary>("summary"),
                   required<&F::why_it_matters>("whyItMatters"), required<&F::evidence>("evidence"),
                   required<&F::affected_resources>("affectedResources"), required<&F::confidence>("confidence"),
                   required<&F::deterministic>("deterministic"), required<&F::suggested_action>("suggestedAction"),
                   required<&F::auto_fix_available>("autoFixAvailable"),
                   required<&F::requires_user_approval>("requiresUserApproval"), required<&F::source>("source"),
                   required<&F::status>("status"), optional<&F::note>("note"),
                   required<&F::fingerprint>("fingerprint"), required<&F::created_at>("createdAt"),
                   required<&F::updated_at>("updatedAt"), optional<&F::resolved_at>("resolvedAt"));
}

// What a rule hands to the builder; not serialised.
struct FindingDraft {
  SharedText rule_id;
  SharedText title;
  SharedText summary;
  SharedText why_it_matters;
  FindingList<Evidence> evidence;
  FindingList<SharedText> affected_resources;
  SharedText suggested_action;
  std::uint32_t rule_version = 0;
  float confidence = 0.0f;
  bool deterministic = true;
  bool auto_fix_available = false;
  FindingSource source = FindingSource::Rule;
  DoctorSeverity severity = DoctorSeverity::Info;
  Category category = Category::Architecture;
};

// A rule the user switched off for a project, with the reason given.
struct Suppression {
  std::string rule_id;
  std::optional<std::string> reason;
  bool operator==(const Suppression&) const = default;
};
constexpr auto codec_record(codec::Of<Suppression>) {
  using namespace codec;
  return record<Suppression>("DoctorSuppression", required<&Suppression::rule_id>("ruleId"),
                             optional<&Suppression::reason>("reason"));
}
using DoctorSuppression = Suppression;

}  // namespace zelvador::doctor
