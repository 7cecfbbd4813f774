// A session's built versions: the new record of a job, what the worker's
// reply fills in, the history cap, the quality gate run after every build,
// and the summary of the current version.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "asset3d/records.hpp"

namespace zelvador::asset3d {

inline constexpr std::size_t kKeptVersions = 20;

AssetVersion new_asset_version(std::string asset_id, std::uint32_t version, std::string spec_hash,
                               std::optional<std::string> source_task);
void apply_worker_result(AssetVersion& version, const WorkerResult& result, AssetVersionStatus status);
// Keeps the 20 newest versions, the pinned and approved ones, the current
// one and the one last judged Roblox-ready.
void prune_versions(Asset3dSession& session);
// One more than the highest kept version; 1 for none.
std::uint32_t next_version_number(const Asset3dSession& session);

bool export_file_present(const std::string& path);
// The gate's verdict on a version; opens the export files only when asked.
AssetGateReport verify_export(const AssetVersion& version, const AssetSpec& spec, const RobloxAssetProfile& profile,
                              bool open_files);

// The current version's summary; none without a current version in the list.
std::optional<ExportSummary> export_summary(const Asset3dSession& session);

}  // namespace zelvador::asset3d
