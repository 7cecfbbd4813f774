// The asset bank's table operations: assets, asset_versions and
// asset_usage. Assets have no foreign key to projects and outlive them;
// usage rows outlive their asset. Each operation is one hold of the store's
// lock. The listings of assets and uses leave out a row that does not read
// (named in the event log); an asset's versions, which number the next one
// and finish interrupted saves, fail whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assetbank/records.hpp"
#include "error.hpp"

namespace zelvador {
class Store;
}  // namespace zelvador

namespace zelvador::assetbank {

// Inserts the asset, or updates every column but its creation time. The
// row keeps the last `content_hash` given: a call without one keeps it.
Result<void> upsert_asset(Store& store, const AssetRecord& asset, const std::optional<std::string>& content_hash);
// The asset of `id`, or nothing when there is none.
Result<std::optional<AssetRecord>> get_asset(Store& store, std::string_view id);
// Every asset (without the archived ones unless `include_archived`),
// newest update first.
Result<std::vector<AssetRecord>> list_assets(Store& store, bool include_archived);
// The same, but only the assets whose stored record holds every one of
// `words` (lower-case printable ASCII) without regard to ASCII case, those
// of the `types` (their enum texts), and those holding a character whose
// lower case is ASCII, which only a full reading can judge.
Result<std::vector<AssetRecord>> list_assets_holding(Store& store, bool include_archived,
                                                     const std::vector<std::string>& words,
                                                     const std::vector<std::string>& types);
// Id, name and content hash of every asset that has a hash, in no order.
Result<std::vector<AssetHash>> list_asset_hashes(Store& store);
// Removes the asset and, by cascade, its versions; not its usage rows.
Result<void> delete_asset(Store& store, std::string_view id);

// Inserts the version, or updates its status, hash and data; its asset
// and number stay those of the first store. `Db` when another version of
// the asset has the number, or the asset does not exist.
Result<void> upsert_asset_version(Store& store, const BankVersion& version);
// The asset as it stands with `version` added (inserted when new, `content_hash`
// as upsert_asset keeps it) and the version, in one transaction: a kill
// leaves both or neither.
Result<void> store_asset_with_version(Store& store, const AssetRecord& asset,
                                      const std::optional<std::string>& content_hash, const BankVersion& version);
// The asset's versions, lowest number first.
Result<std::vector<BankVersion>> list_asset_versions(Store& store, std::string_view asset_id);

// Records one project's use of an asset, replacing the pair's earlier row.
Result<void> upsert_asset_usage(Store& store, const AssetUsage& usage);
// The asset's usage rows, in no order.
Result<std::vector<AssetUsage>> list_asset_usage(Store& store, std::string_view asset_id);
// The project's usage rows, latest use first.
Result<std::vector<AssetUsage>> list_project_asset_usage(Store& store, std::string_view project_id);

}  // namespace zelvador::assetbank
