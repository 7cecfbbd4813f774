// The system library as the core offers it: saving, favourites, the
// catalogue, versions, forks, deprecation, adopting another version,
// promotion of a tested feature, reuse advice, adaptation, integration and
// the foundation of a new game. Every step is its own store operation;
// nothing is held from one to the next.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"
#include "library/adaptation.hpp"
#include "library/bootstrap.hpp"
#include "library/catalogue.hpp"
#include "library/contracts.hpp"
#include "library/integration.hpp"
#include "library/matching.hpp"
#include "library/profile.hpp"
#include "library/promotion.hpp"
#include "library/records.hpp"
#include "library/versions.hpp"

namespace zelvador {
class Store;
namespace memory {
class Memories;
struct MemoryEntry;
}  // namespace memory
}  // namespace zelvador

namespace zelvador::library {

class Library {
 public:
  // `candidates` finds the bank assets a system's asset needs may use.
  // `memories` keeps the lessons learnt while adapting a system.
  Library(Store& store, memory::Memories* memories, AssetCandidates candidates = {})
      : store_(store), memories_(memories), candidates_(std::move(candidates)) {}

  // Stores the record as given, but never makes a system or one of its
  // templates proven: that takes passing its scenarios.
  Result<ReusableSystem> save_reusable_system(const ReusableSystem& system);
  // Keeps `updatedAt`.
  Result<ReusableSystem> set_system_favorite(std::string_view id, bool favorite);
  Result<SystemLibraryView> system_library(const LibraryQuery& query);

  Result<std::optional<SystemUpdate>> system_update(std::string_view id);
  Result<ReusableSystem> fork_system(std::string_view id, std::string_view new_name);
  // None clears an earlier successor.
  Result<ReusableSystem> deprecate_system(std::string_view id, const std::optional<std::string>& superseded_by);
  // Pins the project to `version` and puts the features that passed the
  // system's scenarios back to stale; their names, sorted, once each.
  Result<std::vector<std::string>> adopt_system_version(std::string_view project_id, std::string_view system_id,
                                                        std::uint32_t version);

  Result<PromotionDraft> draft_promotion(std::string_view feature_id);
  Result<ReusableSystem> promote_feature(std::string_view feature_id, const ReusableSystemInput& input);

  // A scenario per validation item for the project's feature, the link at
  // the system's version and one more use; nothing is stored when an item
  // is refused.
  Result<std::vector<testlab::TestScenario>> integrate_system(std::string_view project_id, std::string_view system_id,
                                                              std::string_view feature_id);
  // The project's systems in integration order, without deleted ones, each
  // link as stored. Reads only.
  Result<std::vector<ProjectSystemEntry>> project_systems(std::string_view project_id);
  // After a test session of the project has written its scenarios back: a
  // link whose scenarios have all passed becomes validated, and so does its
  // library system while it is a draft. A link that shares its system's name
  // with another link of the project is left, its scenarios being theirs too.
  Result<void> record_scenario_results(std::string_view project_id);
  Result<SystemPackage> system_package(std::string_view project_id, std::string_view system_id);
  // Integrates, then says what is left to prove: the integration stays
  // when a later step fails.
  Result<IntegrationFollowUp> integration_follow_up(std::string_view project_id, std::string_view system_id,
                                                    std::string_view feature_id);

  Result<ProjectSystemProfile> project_system_profile(std::string_view project_id);
  Result<SystemReuseAdvice> reuse_advice(std::string_view project_id, SystemType need);
  Result<AdaptationPlan> adaptation_plan(std::string_view project_id, std::string_view system_id,
                                         std::span<const ConfigOverride> overrides);
  Result<std::vector<ContractReconciliation>> reconcile_contracts(std::string_view project_id,
                                                                  std::string_view system_id);
  // `place_paths`: as for `duplicate_warning`.
  Result<BootstrapPlan> bootstrap_plan(std::string_view project_id, std::span<const std::string> place_paths);

  // `place_paths`: the graph of the project's own place, empty when Studio
  // serves no place of this project.
  Result<std::optional<DuplicateWarning>> duplicate_warning(std::string_view project_id, SystemType need,
                                                            std::span<const std::string> place_paths);
  Result<ReuseMetrics> reuse_metrics(std::string_view project_id);
  Result<ContractLibrary> contract_library();
  // The lesson as a project memory about adapting the system.
  Result<memory::MemoryEntry> remember_adaptation(std::string_view project_id, std::string_view system_id,
                                                  std::string_view lesson);

 private:
  Result<ReusableSystem> system(std::string_view id);
  Result<testlab::FeatureSpec> feature(std::string_view id);
  // The project's profile as a context for the checklist, its target from
  // the project row.
  Result<ProjectSystemContext> project_context(std::string_view project_id);

  Store& store_;
  memory::Memories* memories_;
  AssetCandidates candidates_;
};

}  // namespace zelvador::library
