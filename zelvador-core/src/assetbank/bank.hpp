// The asset bank's operations: its folder, the assets' edits, flags,
// versions and deletion, the storage report, saving workshop models and
// approved 3D versions, and the projects' use of bank assets.
//
// Every read-change-write of an asset (edits, flags, promote, adding a
// version, a save from finding its asset to adding the version, a use and
// its counter) runs under the bank's one lock, so that two changes to one
// asset at the same moment both land instead of the later record replacing
// the earlier one whole. The lock is never held while Studio or the network
// is waited for.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "asset3d/records.hpp"
#include "assetbank/advice.hpp"
#include "assetbank/import_check.hpp"
#include "assetbank/query.hpp"
#include "assetbank/records.hpp"
#include "error.hpp"
#include "model_workshop/model_workshop.hpp"

namespace zelvador {
class Store;
}  // namespace zelvador

namespace zelvador::assetbank {

class AssetBank {
 public:
  // The project's 3D session, none when it has none.
  using SessionLookup = std::function<Result<std::optional<asset3d::Asset3dSession>>(std::string_view project_id)>;

  // Works on the asset tables of `store`; the bank folder is `asset-bank` in
  // `data_dir`.
  AssetBank(Store& store, const std::filesystem::path& data_dir, SessionLookup asset_session);

  // The bank folder (the data folder's display path joined with `asset-bank`).
  const std::filesystem::path& asset_bank_dir() const { return dir_; }
  // Whether `path` may be read as a bank file: absolute, without "..", and,
  // once links are followed, inside the bank folder.
  bool is_in_asset_bank(std::string_view path) const;

  // Adds `version` to the asset (a blank id gets a fresh one) and makes it
  // the asset's current version, status and preview; the updated asset.
  // NotFound "asset {id}"; Conflict when its number is already approved,
  // ready or exported.
  Result<AssetRecord> asset_bank_add_version(std::string_view asset_id, BankVersion version);
  // The bank's assets (archived ones only when the query asks) as the query
  // keeps, scores and orders them.
  Result<std::vector<AssetSearchHit>> asset_bank_search(const AssetQuery& query);
  // Builds a new asset and stores it; `Invalid` for a blank name. An
  // imported picture (an image or icon whose metadata names the file it was
  // `importedFrom`) is checked again as its import was and kept in the bank
  // as the asset's first version, which is its thumbnail and preview:
  // `Invalid` when that check fails, Io when it cannot be read or written.
  Result<AssetRecord> asset_bank_create(const NewAsset& input);
  // Stores a new draft variant of the asset `base_id`; NotFound "asset
  // {id}", `Invalid` for a blank name.
  Result<AssetRecord> asset_bank_create_variant(std::string_view base_id, std::string_view name,
                                                const std::optional<std::string>& tag);
  // The assets made as variants of `asset_id`, archived ones included,
  // newest update first; none when no asset has that id.
  Result<std::vector<AssetRecord>> asset_bank_variants(std::string_view asset_id);
  // The tags the asset suggests; NotFound "asset {id}".
  Result<std::vector<std::string>> asset_bank_suggested_tags(std::string_view asset_id);
  // Whether anything unarchived in the bank could serve `request` instead of
  // making something new.
  Result<AssetReuseAdvice> asset_bank_advise_reuse(std::string_view request, std::optional<AssetType> asset_type,
                                                   const std::optional<std::string>& project_id);
  // Checks the file the user chose to import, and finds a banked asset with
  // the same contents when it is safe. The size comes from the file system:
  // a file the check refuses is never read. Invalid "could not read {path}:
  // {reason}" when it is not a readable file.
  Result<ImportCheckReply> asset_bank_check_import(std::string_view path);
  // Each given part replaced (name and description trimmed and cut, tags
  // normalised); `Invalid` "an asset needs a name" stores nothing.
  Result<AssetRecord> asset_bank_update(std::string_view asset_id, const std::optional<std::string>& name,
                                        const std::optional<std::string>& description,
                                        const std::optional<std::vector<std::string>>& tags);
  // Moves the asset to "My Assets", keeping where it came from; an asset
  // already there is given back as read, without a write.
  Result<AssetRecord> asset_bank_promote(std::string_view asset_id);
  Result<AssetRecord> asset_bank_set_archived(std::string_view asset_id, bool archived);
  Result<AssetRecord> asset_bank_set_favorite(std::string_view asset_id, bool favorite);
  // Which projects use the asset, and the sentence that tells the user.
  Result<AssetDeleteImpact> asset_bank_delete_impact(std::string_view asset_id);
  // Deletes the asset, its versions and its folder (only for an id of ASCII
  // letters, digits, "-" and "_" that names a real folder); the projects'
  // usage rows stay. The impact as it was just before.
  Result<AssetDeleteImpact> asset_bank_delete(std::string_view asset_id);
  // Counts of assets and versions and the bytes of their preview and
  // thumbnail files (a file that cannot be measured counts 0).
  Result<AssetBankStorage> asset_bank_storage();

  // Banks an accepted workshop model as a new version of the system's asset
  // of that name and project (made when there is none). A `model.glb`
  // byte-identical to one of that asset's versions is not banked again: the
  // asset comes back untouched. Io when `model.glb` cannot be read or the
  // version folder cannot be written.
  Result<AssetRecord> asset_bank_save_model(const model_workshop::ModelPackage& package);
  // Banks the project's newest approved, Roblox-ready or exported 3D version
  // under its own number; with `promote`, the asset ends in "My Assets".
  // NotFound without a 3D session; Invalid without such a version; Conflict
  // when that version is already banked.
  Result<AssetRecord> asset_bank_save_3d(std::string_view project_id, bool promote);
  // For a start, before any save: the version folders a kill left staged
  // (".v{n}.zelvador-{uuid}.tmp" in an asset's folder) are put in place when
  // their version was stored, and removed otherwise, with an asset folder
  // they leave empty of an asset that was never stored. How many were
  // handled; never fails.
  std::size_t finish_interrupted_saves();

  // Records that the project uses the asset's newest version (1 without
  // versions) and counts the use. Invalid with the compatibility blockers;
  // Conflict while the project uses another version and `replace_existing`
  // is false.
  Result<AssetUsage> asset_bank_use_in_project(std::string_view asset_id, std::string_view project_id,
                                               const std::optional<std::string>& project_path,
                                               bool replace_existing);
  Result<AssetCompatibility> asset_bank_compatibility(std::string_view asset_id, std::string_view project_id);
  // The parsed `roblox.json` of the asset's newest version. Invalid when
  // that version has none; Io when it cannot be read; Invalid with the
  // reader's text when it is not JSON.
  Result<nlohmann::json> asset_bank_roblox_parts(std::string_view asset_id);

 private:
  Result<AssetRecord> read(std::string_view asset_id);
  Result<AssetRecord> add_version_locked(std::string_view asset_id, BankVersion version);
  // `version` added to `asset` (as stored, or new and not stored yet): the
  // asset with its new current version, status and preview and the version
  // are stored in one transaction.
  Result<AssetRecord> add_version_to(AssetRecord asset, BankVersion version);
  Result<AssetRecord> promote_locked(std::string_view asset_id);
  // The file's import check and, when it is safe, the bytes it was made from.
  Result<std::pair<ImportCheckReply, std::string>> read_import(std::string_view path);
  // The new asset stored with the picture at `path` as its first version.
  Result<AssetRecord> bank_picture(AssetRecord asset, std::string_view path);
  // The asset as "My Assets" holds it, keeping where it came from; not stored.
  static void move_to_my_assets(AssetRecord& asset);
  // The system's own asset of that name for the project, archived and
  // promoted ones included; none when there is none.
  Result<std::optional<AssetRecord>> find_saved_asset(const std::string& name, std::string_view project_id);
  template <class Change>
  Result<AssetRecord> change(std::string_view asset_id, Change&& change);

  Store& store_;
  std::filesystem::path dir_;
  SessionLookup asset_session_;
  std::mutex lock_;
};

}  // namespace zelvador::assetbank
