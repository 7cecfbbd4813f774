// The team's integration: the proposed change sets of the done tasks merged
// change by change into one plan, with the conflicts, stale proposals,
// failed gates and open reviews that block it, and the integration change
// sets a prepared plan becomes. Included through team.hpp.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/bridge.hpp"
#include "changeset/changeset.hpp"
#include "memory/memory.hpp"
#include "team/records.hpp"
#include "workspace/workspace.hpp"

namespace zelvador::team {

// Path to lower-case hexadecimal SHA-256 (files on disk) or to the hash text
// last captured from Studio; ordered by path.
using HashMap = std::map<std::string, std::string, std::less<>>;

// Each done task's proposed change sets in the order of its `changesetIds`,
// keyed by task id; tasks without any have no entry.
using ChangesetsByTask = std::map<std::string, std::vector<changeset::ChangeSet>, std::less<>>;

struct IntegrationInputs {
  ChangesetsByTask changesets_by_task;
  HashMap file_hashes;
  HashMap studio_hashes;
  std::span<const memory::ProtectedFeature> protected_features;
  const bridge::ProjectGraph* graph = nullptr;
};

// The current hash of every file a file change names, read through the same
// guard as the apply that would write it; a missing or refused file has none.
HashMap hash_changed_files(const Workspace& files, const ChangesetsByTask& changesets_by_task);

// What preparing the integration answers: the plan, and the integration
// change sets made from it in area order (none for a blocked plan).
struct IntegrationPreparation {
  IntegrationPlan plan;
  std::vector<changeset::ChangeSet> changesets;
  bool operator==(const IntegrationPreparation&) const = default;
};
constexpr auto codec_record(codec::Of<IntegrationPreparation>) {
  using namespace codec;
  using R = IntegrationPreparation;
  return record<R>("IntegrationPreparation", required<&R::plan>("plan"), required<&R::changesets>("changesets"));
}

// The three areas of an integration, each its own change set, in this order.
inline constexpr std::string_view kProjectFilesArea = "project files";
inline constexpr std::string_view kStudioScriptsArea = "Roblox Studio scripts";
inline constexpr std::string_view kGuiArea = "Roblox GUI";

// The agent credited with the integration: the team's Lead (its
// `leadAgentId`, else the first agent of role lead), or "team" three times.
struct IntegrationAgent {
  std::string id = "team";
  std::string provider_id = "team";
  std::string model = "team";
  bool operator==(const IntegrationAgent&) const = default;
};
IntegrationAgent integration_agent(const TeamCoordinator& team);

// What every integration change set of one merge shares.
struct IntegrationContext {
  std::string project_id;
  std::string task_id;  // the integration's agent task
  std::span<const testlab::AffectedFeature> affected;
  std::string summary;  // the plan's
  IntegrationAgent agent;
  std::string team_id;
};
// One area's proposed change set, credited to "AI Team", with one warning per
// affected protected feature; its GUI changes are the caller's to set.
changeset::ChangeSet integration_changeset(const IntegrationContext& context,
                                           std::vector<changeset::FileChange> changes,
                                           std::vector<changeset::StudioScriptChange> studio_changes,
                                           std::string_view area);

// "Integrated ChangeSet(s) ready for your review: {ids} ({n} task(s))".
std::string merge_notice(std::span<const std::string> changeset_ids, std::size_t task_count);

}  // namespace zelvador::team

namespace zelvador::team::quality {

// One finished task's proposed change set, as the merge reads it.
struct IntegrationContribution {
  std::string_view task_id;
  std::string_view title;
  std::span<const changeset::FileChange> changes;
  std::span<const changeset::StudioScriptChange> studio_changes;
  std::span<const changeset::UiChange> ui_changes;
};

// Merges the contributions in order through one claim table shared by GUI
// keys ("{path}#{property}" or "{path}#create"), file paths and Studio script
// paths: a claimed key is a conflict and drops the change, a proposal whose
// recorded hash differs from the current one is stale and dropped. Failed
// gate reports and an empty result block too. The plan's
// `sourceChangesetIds` is left empty. Pure.
IntegrationPlan integration_gate(std::span<const IntegrationContribution> contributions,
                                 std::span<const GateReport> gate_reports, testlab::RegressionMatrix regression,
                                 const HashMap& file_hashes, const HashMap& studio_hashes);

}  // namespace zelvador::team::quality
