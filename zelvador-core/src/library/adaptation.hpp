// Whether a library system fits a project, what would have to change for it
// to fit, and how its contracts meet the project's.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "library/records.hpp"

namespace zelvador::library {

// What a system is compared against; built by the caller for one call.
struct ProjectSystemContext {
  std::string engine;
  std::string target;
  std::vector<std::string> rules;
  std::vector<std::string> contracts;
  std::vector<std::string> scripts;
  std::vector<SystemType> system_types;
};

enum class IssueKind : std::uint8_t { Adaptation, Conflict, Unknown };
constexpr auto codec_enum(codec::Of<IssueKind>) { return codec::enum_texts("adaptation", "conflict", "unknown"); }

enum class CompatibilityResult : std::uint8_t { Compatible, CompatibleWithChanges, Conflict, Unknown };
constexpr auto codec_enum(codec::Of<CompatibilityResult>) {
  return codec::enum_texts("compatible", "compatible_with_changes", "conflict", "unknown");
}

struct AdaptationIssue {
  IssueKind kind = IssueKind::Adaptation;
  std::string area;
  std::string detail;
  std::string resolution;
  bool operator==(const AdaptationIssue&) const = default;
};
constexpr auto codec_record(codec::Of<AdaptationIssue>) {
  using namespace codec;
  using I = AdaptationIssue;
  return record<I>("AdaptationIssue", required<&I::kind>("kind"), required<&I::area>("area"),
                   required<&I::detail>("detail"), required<&I::resolution>("resolution"));
}

struct SystemAdaptation {
  std::string system_id;
  std::string system_name;
  CompatibilityResult result = CompatibilityResult::Compatible;
  std::vector<AdaptationIssue> issues;
  std::string summary;
  bool needs_semantic_check = false;
  bool operator==(const SystemAdaptation&) const = default;
};
constexpr auto codec_record(codec::Of<SystemAdaptation>) {
  using namespace codec;
  using A = SystemAdaptation;
  return record<A>("SystemAdaptation", required<&A::system_id>("systemId"), required<&A::system_name>("systemName"),
                   required<&A::result>("result"), required<&A::issues>("issues"), required<&A::summary>("summary"),
                   required<&A::needs_semantic_check>("needsSemanticCheck"));
}

struct ConfigOverride {
  std::string key;
  std::string value;
  std::string reason;
  bool operator==(const ConfigOverride&) const = default;
};
constexpr auto codec_record(codec::Of<ConfigOverride>) {
  using namespace codec;
  using O = ConfigOverride;
  return record<O>("ConfigOverride", required<&O::key>("key"), required<&O::value>("value"),
                   required<&O::reason>("reason"));
}

// Also the order a plan's changes are sorted in.
enum class ChangeLayer : std::uint8_t { Configuration, Binding, Naming, Contract, Source, Ui };
constexpr auto codec_enum(codec::Of<ChangeLayer>) {
  return codec::enum_texts("configuration", "binding", "naming", "contract", "source", "ui");
}

struct AdaptationChange {
  ChangeLayer layer = ChangeLayer::Configuration;
  std::string target;
  std::optional<std::string> value;
  std::string reason;
  bool operator==(const AdaptationChange&) const = default;
};
constexpr auto codec_record(codec::Of<AdaptationChange>) {
  using namespace codec;
  using C = AdaptationChange;
  return record<C>("AdaptationChange", required<&C::layer>("layer"), required<&C::target>("target"),
                   optional<&C::value>("value"), required<&C::reason>("reason"));
}

struct AdaptationPlan {
  std::string system_id;
  std::string system_name;
  std::string project_id;
  std::vector<AdaptationChange> changes;
  ValidationRecipe validation;
  std::string risk;
  std::string summary;
  bool config_only = false;
  bool needs_provider = false;
};
constexpr auto codec_record(codec::Of<AdaptationPlan>) {
  using namespace codec;
  using P = AdaptationPlan;
  return record<P>("AdaptationPlan", required<&P::system_id>("systemId"), required<&P::system_name>("systemName"),
                   required<&P::project_id>("projectId"), required<&P::changes>("changes"),
                   required<&P::validation>("validation"), required<&P::risk>("risk"),
                   required<&P::summary>("summary"), required<&P::config_only>("configOnly"),
                   required<&P::needs_provider>("needsProvider"));
}

enum class ReconcileResult : std::uint8_t { Existing, New, NearDuplicate };
constexpr auto codec_enum(codec::Of<ReconcileResult>) { return codec::enum_texts("existing", "new", "near_duplicate"); }

struct ContractReconciliation {
  std::string wanted;
  ReconcileResult result = ReconcileResult::New;
  std::optional<std::string> existing;
  std::string advice;
  bool operator==(const ContractReconciliation&) const = default;
};
constexpr auto codec_record(codec::Of<ContractReconciliation>) {
  using namespace codec;
  using R = ContractReconciliation;
  return record<R>("ContractReconciliation", required<&R::wanted>("wanted"), required<&R::result>("result"),
                   optional<&R::existing>("existing"), required<&R::advice>("advice"));
}

// One of its capabilities is "server_authoritative", in any ASCII case.
bool is_server_authoritative(const ReusableSystem& system);
// The checklist of `system` against the project, in the order the checks
// run, with the overall result.
SystemAdaptation system_adaptation_text(const ReusableSystem& system, const ProjectSystemContext& context);
// The changes by layer from the overrides and the checklist. A checklist
// that conflicts or cannot judge is never reported as a plan with nothing to
// change at low risk.
AdaptationPlan build_adaptation_plan(const ReusableSystem& system, std::string_view project_id,
                                     const SystemAdaptation& adaptation, std::span<const ConfigOverride> overrides);
// One of the system's contract names against the project's.
ContractReconciliation reconcile_contract(const std::string& wanted, std::span<const std::string> project_contracts);

}  // namespace zelvador::library
