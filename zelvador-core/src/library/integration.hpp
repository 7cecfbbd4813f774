// Integration of library systems into projects: the records the project's
// list and a system's package answer with, and the scenarios made from a
// validation recipe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"
#include "library/adaptation.hpp"
#include "library/records.hpp"
#include "library/versions.hpp"
#include "testlab/testlab.hpp"

namespace zelvador::library {

struct ProjectSystemEntry {
  ReusableSystem system;
  std::uint32_t pinned_version = 0;
  IntegrationState state = IntegrationState::NotIntegrated;
  std::optional<SystemUpdate> update;
};
constexpr auto codec_record(codec::Of<ProjectSystemEntry>) {
  using namespace codec;
  using E = ProjectSystemEntry;
  return record<E>("ProjectSystemEntry", required<&E::system>("system"),
                   required<&E::pinned_version>("pinnedVersion"), required<&E::state>("state"),
                   optional<&E::update>("update"));
}

struct AssetNeed {
  std::string need;
  std::optional<std::string> asset_type;
  std::vector<std::string> candidates;
  bool required = true;
};
constexpr auto codec_record(codec::Of<AssetNeed>) {
  using namespace codec;
  using N = AssetNeed;
  return record<N>("AssetNeed", required<&N::need>("need"), optional<&N::asset_type>("assetType"),
                   required<&N::candidates>("candidates"), required<&N::required>("required"));
}

struct UiNeed {
  std::string role;
  std::optional<std::string> component_id;
};
constexpr auto codec_record(codec::Of<UiNeed>) {
  using namespace codec;
  return record<UiNeed>("UiNeed", required<&UiNeed::role>("role"), optional<&UiNeed::component_id>("componentId"));
}

struct SystemPackage {
  std::string system_id;
  std::string system_name;
  std::uint32_t version = 0;
  SystemStatus status = SystemStatus::Draft;
  std::vector<std::string> contracts;
  std::vector<SourceTemplate> templates;
  std::vector<std::string> withheld_templates;
  std::vector<ConfigField> configuration;
  std::vector<std::string> validation_titles;
  std::vector<AssetNeed> assets;
  std::vector<UiNeed> ui;
  std::string ui_note;
  bool has_gaps = false;
};
constexpr auto codec_record(codec::Of<SystemPackage>) {
  using namespace codec;
  using P = SystemPackage;
  return record<P>("SystemPackage", required<&P::system_id>("systemId"), required<&P::system_name>("systemName"),
                   required<&P::version>("version"), required<&P::status>("status"),
                   required<&P::contracts>("contracts"), required<&P::templates>("templates"),
                   required<&P::withheld_templates>("withheldTemplates"),
                   required<&P::configuration>("configuration"),
                   required<&P::validation_titles>("validationTitles"), required<&P::assets>("assets"),
                   required<&P::ui>("ui"), required<&P::ui_note>("uiNote"), required<&P::has_gaps>("hasGaps"));
}

struct IntegrationFollowUp {
  std::string system_id;
  std::string system_name;
  std::vector<testlab::TestScenario> scenarios;
  std::vector<std::string> doctor_categories;
  std::string doctor_reason;
  std::vector<ContractReconciliation> contracts;
  std::vector<std::string> asset_gaps;
  std::string headline;
};
constexpr auto codec_record(codec::Of<IntegrationFollowUp>) {
  using namespace codec;
  using F = IntegrationFollowUp;
  return record<F>("IntegrationFollowUp", required<&F::system_id>("systemId"),
                   required<&F::system_name>("systemName"), required<&F::scenarios>("scenarios"),
                   required<&F::doctor_categories>("doctorCategories"), required<&F::doctor_reason>("doctorReason"),
                   required<&F::contracts>("contracts"), required<&F::asset_gaps>("assetGaps"),
                   required<&F::headline>("headline"));
}

// The ids of the bank assets that may serve a need, best first; a failed
// search answers none.
using AssetCandidates = std::function<std::vector<std::string>(std::string_view need, std::string_view project_id)>;

// What a system's scenarios are titled by in a project: "{name} — ".
std::string scenario_prefix(const ReusableSystem& system);
// One scenario per validation item for the feature, every one built before
// any is kept: the first refusal of the test lab's checks is the answer.
Result<std::vector<testlab::TestScenario>> scenarios_for(const ReusableSystem& system,
                                                        const testlab::FeatureSpec& feature);
// Proven templates travel; the others are named and held back.
SystemPackage package_of(const ReusableSystem& system, std::string_view project_id, const AssetCandidates& candidates);
// What to do after integrating: the Doctor's categories worth a scan, the
// asset gaps of the package and the headline counting the scenarios made
// and the contracts that meet the project's.
IntegrationFollowUp follow_up_of(const ReusableSystem& system, std::vector<testlab::TestScenario> scenarios,
                                 std::vector<ContractReconciliation> contracts, const SystemPackage& package);

}  // namespace zelvador::library
