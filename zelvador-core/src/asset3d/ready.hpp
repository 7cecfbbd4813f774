// Whether a built version can go into a Roblox game as it is, and the
// catalogue entry that keeps the project's list in step with the session.
#pragma once

#include <cstddef>

#include "asset3d/records.hpp"

namespace zelvador::asset3d {

// The same for every asset: up +Z, forward -Y, on the floor, scale normalised.
OrientationSpec roblox_orientation();

struct ReadyInputs {
  const AssetVersion& version;
  const AssetSpec& spec;
  const RobloxAssetProfile& profile;
  const AssetGateReport& gate;
  AssetProfileKind kind = AssetProfileKind::StaticModel;
  OrientationSpec orientation;
  bool rig_found = false;
  std::size_t expected_animations = 0;
  bool structural_problem = false;
};
RobloxReadyReport roblox_ready_report(const ReadyInputs& in);

// The session's current version as a catalogue entry (`existing` gives the
// id and the variant link to keep); none without a current version.
std::optional<CatalogEntry> catalog_entry_for(const Asset3dSession& session, const CatalogEntry* existing);
// Replaces the entry of the same id, keeping its creation time, or appends it.
void upsert_entry(AssetCatalog& catalog, CatalogEntry entry);

}  // namespace zelvador::asset3d
