// Whether a built version can go into a Roblox game as it is, and the
// catalogue entry that keeps the project's list in step with the session.
#pragma once

#include <cstddef>

#include "asset3d/records.hpp"
#include "error.hpp"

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
// Stamps the entry and replaces the first of the same asset in place,
// keeping its id and creation time, or appends it.
void upsert_entry(AssetCatalog& catalog, CatalogEntry entry);

// The catalogue's search: every key that is present must hold.
struct CatalogQuery {
  std::optional<std::string> text;
  std::optional<AssetKind> kind;
  std::optional<AssetType> asset_type;
  std::optional<CatalogStatus> status;
  std::optional<bool> rigged;
  std::optional<bool> animated;
  std::optional<std::string> tag;
  bool matches(const CatalogEntry& entry) const;
};
// Every filter defaults: an array of any length up to seven reads.
constexpr auto codec_record(codec::Of<CatalogQuery>) {
  using namespace codec;
  using R = CatalogQuery;
  return record<R>("CatalogQuery", defaulted<&R::text>("text"), defaulted<&R::kind>("kind"),
                   defaulted<&R::asset_type>("assetType"), defaulted<&R::status>("status"),
                   defaulted<&R::rigged>("rigged"), defaulted<&R::animated>("animated"), defaulted<&R::tag>("tag"));
}
// The matching entries, newest `updatedAt` first (equal ones in catalogue order).
std::vector<CatalogEntry> search_catalog(const AssetCatalog& catalog, const CatalogQuery& query);
std::vector<CatalogEntry> catalog_variants(const AssetCatalog& catalog, std::string_view base_asset_id);
// A draft copy of the base under a new name and tag, appended; `NotFound`
// "base asset not in catalog".
Result<CatalogEntry> add_variant(AssetCatalog& catalog, std::string_view base_asset_id, std::string_view name,
                                 std::string_view tag);

}  // namespace zelvador::asset3d
