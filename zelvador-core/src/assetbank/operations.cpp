// The asset bank's folder and path rule, and the operations on assets
// already banked: versions, search, edits, flags, deletion, storage.
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "assetbank/bank.hpp"
#include "assetbank/create.hpp"
#include "assetbank/rules.hpp"
#include "assetbank/store.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::assetbank {

namespace fs = std::filesystem;

namespace {

// Whether `path` starts with every component of `base`.
bool starts_with_components(const fs::path& path, const fs::path& base) {
  // Compares whole path components, not characters, so a base of /data/asset-bank accepts
  // /data/asset-bank/x.png but not /data/asset-bank-old/x.png.
  auto at = path.begin();
  for (const auto& part : base) {
    if (part.empty()) continue;  // a trailing separator
    if (at == path.end() || *at != part) return false;
    ++at;
  }
  return true;
}

// Only such ids name a folder the deletion may remove.
bool is_folder_id(std::string_view id) {
  // An empty id would make the joined path the bank folder itself, and dots or separators could
  // lead out of it, so both are refused.
  return !id.empty() && std::ranges::all_of(id, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool is_approved_status(AssetStatus s) {
  // A version in one of these states is settled: add_version_to refuses another version under the
  // same version value.
  return s == AssetStatus::Approved || s == AssetStatus::Ready || s == AssetStatus::Exported;
}

std::uint64_t file_bytes(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(fs::path(path), ec);
  // On an error file_size gives the largest value of its type, so the error code decides, and a
  // missing file adds zero to the storage totals.
  return ec ? 0 : size;
}

}  // namespace

AssetBank::AssetBank(Store& store, const fs::path& data_dir, SessionLookup asset_session)
    : store_(store), dir_(data_dir / "asset-bank"),
      asset_session_(std::move(asset_session)) {}

bool AssetBank::is_in_asset_bank(std::string_view text) const {
  // Refuses two dots in a row anywhere in the text, so a harmless name such as a..b.png is turned
  // down too.
  if (text.find("..") != std::string_view::npos) return false;
  const fs::path path(text);
  // A cheap comparison of the path as written comes first; only a path that passes it is resolved
  // on disk.
  if (!path.is_absolute() || !starts_with_components(path, dir_)) return false;
  // A link inside the bank must not lead the reader to the user's other files.
  std::error_code ec;
  // weakly_canonical follows the links in the part of the path that exists and accepts a tail that
  // does not exist yet.
  const fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return false;
  // The bank folder is resolved as well, since the data directory may itself lie behind a link. If
  // /data links to /mnt/d, both sides become /mnt/d/asset-bank and still match.
  const fs::path bank = fs::weakly_canonical(dir_, ec);
  return !ec && starts_with_components(resolved, bank);
}

Result<AssetRecord> AssetBank::read(std::string_view asset_id) {
  // Two layers come back: a failed outer result is a store error, while an empty optional inside
  // means the id is unknown and becomes not_found.
  auto asset = get_asset(store_, asset_id);
  if (!asset) return fail(asset.error());
  if (!*asset) return fail(CoreError::not_found(fmt::format("asset {}", asset_id)));
  return std::move(**asset);
}

template <class Change>
Result<AssetRecord> AssetBank::change(std::string_view asset_id, Change&& change) {
  // The lock covers the read, the edit and the write, so two edits made through here cannot
  // overwrite each other's fields. The callback runs with the lock held and must not call a method
  // that takes it again.
  std::lock_guard lock(lock_);
  auto asset = read(asset_id);
  if (!asset) return asset;
  // The callback edits a copy in memory, so a refused change leaves the stored record and its
  // updated_at as they were.
  if (Result<void> changed = change(*asset); !changed) return fail(changed.error());
  asset->updated_at = util::now_rfc3339();
  if (auto stored = upsert_asset(store_, *asset, std::nullopt); !stored) return fail(stored.error());
  return asset;
}

Result<AssetRecord> AssetBank::asset_bank_add_version(std::string_view asset_id, BankVersion version) {
  std::lock_guard lock(lock_);
  // Takes the lock, then leaves the work to the variant for callers that already hold it.
  return add_version_locked(asset_id, std::move(version));
}

Result<AssetRecord> AssetBank::add_version_locked(std::string_view asset_id, BankVersion version) {
  // Expects the caller to hold lock_. It reads the current record, so the new version is applied
  // to what is stored now.
  auto asset = read(asset_id);
  if (!asset) return asset;
  return add_version_to(std::move(*asset), std::move(version));
}

Result<AssetRecord> AssetBank::add_version_to(AssetRecord asset, BankVersion version) {
  // Works on a record the caller has already obtained; nothing is written until the closing store
  // call, so each early return leaves the bank unchanged.
  auto versions = list_asset_versions(store_, asset.id);
  if (!versions) return fail(versions.error());
  // Only a settled version blocks its version value. One with the same value in any other status
  // does not stop the new one.
  for (const auto& v : *versions)
    if (v.version == version.version && is_approved_status(v.status))
      return fail(CoreError::conflict(
          fmt::format("version {} is already approved; add a new version instead", version.version)));
  // Overrides whatever asset id the caller put in the version.
  version.asset_id = asset.id;
  // A blank id is replaced before the next line copies it, otherwise the asset would point at a
  // version without an id.
  if (trim_white_space(version.id).empty()) version.id = util::new_uuid();
  asset.current_version_id = version.id;
  // The asset takes over the status of its newest version, so adding an unapproved version to an
  // approved asset makes the asset unapproved as well.
  asset.status = version.status;
  asset.updated_at = util::now_rfc3339();
  // A version without a preview keeps the asset's earlier one.
  if (version.preview_path) asset.preview_path = version.preview_path;
  if (auto stored = store_asset_with_version(store_, asset, version.content_hash, version); !stored)
    return fail(stored.error());
  return asset;
}

Result<std::vector<AssetSearchHit>> AssetBank::asset_bank_search(const AssetQuery& query) {
  // With a text, the store leaves out the records that cannot score: those
  // missing one of its words, unless their type's label holds the text.
  std::optional<std::vector<std::string>> words;
  // Types whose label holds the text are passed along because a record can score by its label
  // alone. The text "ui" matches "UI component" and "UI kit", even where no field of the record
  // contains it.
  std::vector<std::string> types;
  if (const std::string_view trimmed = query.text ? trim_white_space(*query.text) : std::string_view();
      !trimmed.empty()) {
    // Narrowing by single words loses no hit: apart from the type label, each scoring rule needs
    // the whole text or all of its words within the record.
    const std::string text = to_lower(trimmed);
    words.emplace();
    for (std::string_view w : split_white_space(text)) {
      // Only printable ASCII without a double quote or backslash is handed to the store as a word.
      const bool plain = std::ranges::all_of(w, [](char c) { return c >= ' ' && c <= '~' && c != '"' && c != '\\'; });
      if (!plain) {
        // One unsuitable word gives up the narrowing altogether. The full list is then scored,
        // which costs more but finds the same hits.
        words.reset();
        break;
      }
      words->emplace_back(w);
    }
    // Walks the enum by number, so Other has to remain its last value.
    for (std::uint8_t t = 0; t <= static_cast<std::uint8_t>(AssetType::Other); ++t)
      if (to_lower(type_label(AssetType(t))).find(text) != std::string::npos)
        types.emplace_back(codec::enum_text(AssetType(t)));
  }
  auto assets = words ? list_assets_holding(store_, query.include_archived, *words, types)
                      : list_assets(store_, query.include_archived);
  if (!assets) return fail(assets.error());
  // The list may still hold records that do not match; the filter has the final say. Moving it in
  // lets the filter take the records without copying.
  return asset_bank_filter(std::move(*assets), query);
}

namespace {

// The file an imported picture was made from, as its metadata names it.
std::optional<std::string> imported_picture(const NewAsset& input) {
  // Each test that fails gives nullopt, and asset_bank_create then stores the record without
  // touching a picture file.
  if (input.source_type != SourceType::Imported) return std::nullopt;
  if (input.asset_type != AssetType::Image && input.asset_type != AssetType::Icon) return std::nullopt;
  if (!input.metadata.is_object()) return std::nullopt;
  const auto from = input.metadata.find("importedFrom");
  if (from == input.metadata.end() || !from->is_string()) return std::nullopt;
  return from->get<std::string>();
}

}  // namespace

Result<AssetRecord> AssetBank::asset_bank_create(const NewAsset& input) {
  // The record is built first, so input it refuses reaches neither the picture step nor the store.
  auto asset = new_asset_record(input);
  if (!asset) return asset;
  if (const auto picture = imported_picture(input)) return bank_picture(std::move(*asset), *picture);
  if (auto stored = upsert_asset(store_, *asset, std::nullopt); !stored) return fail(stored.error());
  return asset;
}

Result<AssetRecord> AssetBank::asset_bank_create_variant(std::string_view base_id, std::string_view name,
                                                         const std::optional<std::string>& tag) {
  // The base is only read; the variant is stored as a record of its own.
  auto base = read(base_id);
  if (!base) return base;
  auto variant = make_variant(*base, name, tag);
  if (!variant) return variant;
  if (auto stored = upsert_asset(store_, *variant, std::nullopt); !stored) return fail(stored.error());
  return variant;
}

Result<std::vector<AssetRecord>> AssetBank::asset_bank_variants(std::string_view asset_id) {
  // Archived variants are listed too.
  auto assets = list_assets(store_, true);
  if (!assets) return assets;
  // A record without a base never equals the id and is dropped. An unknown id therefore gives an
  // empty list, not an error.
  std::erase_if(*assets, [&](const AssetRecord& a) { return a.base_asset_id != asset_id; });
  return assets;
}

Result<std::vector<std::string>> AssetBank::asset_bank_suggested_tags(std::string_view asset_id) {
  auto asset = read(asset_id);
  if (!asset) return fail(asset.error());
  return suggest_tags(*asset);
}

Result<AssetReuseAdvice> AssetBank::asset_bank_advise_reuse(std::string_view request,
                                                            std::optional<AssetType> asset_type,
                                                            const std::optional<std::string>& project_id) {
  // Archived assets are left out, so they are not suggested for reuse.
  auto assets = list_assets(store_, false);
  if (!assets) return fail(assets.error());
  return asset_reuse_advice(*assets, request, asset_type, project_id);
}

Result<ImportCheckReply> AssetBank::asset_bank_check_import(std::string_view path) {
  auto read = read_import(path);
  if (!read) return fail(read.error());
  // The bytes are dropped here. An unsafe file is still a successful reply with its problems
  // listed; an error means the file could not be read or the store failed.
  return std::move(read->first);
}

Result<std::pair<ImportCheckReply, std::string>> AssetBank::read_import(std::string_view path) {
  const fs::path file(path);
  const auto cannot_read = [&](const std::string& reason) {
    return fail(CoreError::invalid(fmt::format("could not read {}: {}", path, reason)));
  };
  std::error_code ec;
  // Sizes only regular files: a folder or a pipe is refused before any read.
  const std::uint64_t size = fs::file_size(file, ec);
  if (ec) return cannot_read(IoError::from(ec).message);
  const std::string inside = path_in_import(path);
  // The size is judged before the contents are loaded, so an oversized file is not read into
  // memory. No references are known yet, hence the empty list.
  std::pair<ImportCheckReply, std::string> out{{check_import_size(inside, size, {}), std::nullopt}, {}};
  ImportCheckReply& reply = out.first;
  if (!reply.first.safe) return out;
  auto bytes = util::read_file(file);
  if (!bytes) return cannot_read(bytes.error().message);
  // Checked again over what was read, should the file have changed since.
  reply.first = check_import_file(inside, *bytes, find_import_references(reply.first.extension, *bytes));
  // No hash means the second check found the file unsafe, so the reply goes back without bytes or
  // a duplicate search.
  if (!reply.first.content_hash) return out;
  auto rows = list_asset_hashes(store_);
  if (!rows) return fail(rows.error());
  reply.second = find_asset_by_hash(*reply.first.content_hash, *rows);
  // The bytes handed out are the ones that were checked and hashed, so a caller need not read the
  // file again. They are returned even when a duplicate was found.
  out.second = std::move(*bytes);
  return out;
}

Result<AssetRecord> AssetBank::asset_bank_update(std::string_view asset_id, const std::optional<std::string>& name,
                                                 const std::optional<std::string>& description,
                                                 const std::optional<std::vector<std::string>>& tags) {
  // An argument left out keeps its field.
  return change(asset_id, [&](AssetRecord& a) -> Result<void> {
    if (name) {
      // Trimmed before the test, so a name of spaces is refused, whereas a blank description below
      // clears the field.
      const std::string_view trimmed = trim_white_space(*name);
      if (trimmed.empty()) return fail(CoreError::invalid("an asset needs a name"));
      a.name = util::truncate_chars(trimmed, kAssetNameLimit);
    }
    if (description) a.description = util::truncate_chars(trim_white_space(*description), kAssetDescriptionLimit);
    // Replaces the whole tag list; nothing is merged with the old tags.
    if (tags) a.tags = normalize_tags(*tags);
    return {};
  });
}

Result<AssetRecord> AssetBank::asset_bank_promote(std::string_view asset_id) {
  std::lock_guard lock(lock_);
  return promote_locked(asset_id);
}

Result<AssetRecord> AssetBank::promote_locked(std::string_view asset_id) {
  auto asset = read(asset_id);
  // Passes on a read error, or returns an asset outside any project as it is, without a write or a
  // new updated_at.
  if (!asset || !asset->project_id) return asset;
  move_to_my_assets(*asset);
  if (auto stored = upsert_asset(store_, *asset, std::nullopt); !stored) return fail(stored.error());
  return asset;
}

void AssetBank::move_to_my_assets(AssetRecord& asset) {
  if (!asset.project_id) return;
  // Must run before the project id is cleared, or the origin would be lost. An origin already
  // recorded is kept.
  if (!asset.source_project_id) asset.source_project_id = asset.project_id;
  asset.project_id.reset();
  asset.updated_at = util::now_rfc3339();
}

Result<AssetRecord> AssetBank::asset_bank_set_archived(std::string_view asset_id, bool archived) {
  // Goes through change, so updated_at moves even when the flag already had this value.
  return change(asset_id, [&](AssetRecord& a) -> Result<void> {
    a.archived = archived;
    return {};
  });
}

Result<AssetRecord> AssetBank::asset_bank_set_favorite(std::string_view asset_id, bool favorite) {
  return change(asset_id, [&](AssetRecord& a) -> Result<void> {
    a.favorite = favorite;
    return {};
  });
}

Result<AssetDeleteImpact> AssetBank::asset_bank_delete_impact(std::string_view asset_id) {
  auto asset = read(asset_id);
  if (!asset) return fail(asset.error());
  // Only looks, deletes nothing and takes no lock, which lets asset_bank_delete call it while
  // holding lock_.
  auto usage = list_asset_usage(store_, asset_id);
  if (!usage) return fail(usage.error());
  AssetDeleteImpact impact;
  impact.asset_id = std::string(asset_id);
  impact.asset_name = asset->name;
  impact.safe = usage->empty();
  impact.message =
      impact.safe ? fmt::format("“{}” is not used by any project.", asset->name)
                  : fmt::format("“{}” is used by {} project{}. Their copies are kept; only the library entry is removed.",
                                asset->name, usage->size(), usage->size() == 1 ? "" : "s");
  // Moved last, because the message above still needs the number of uses.
  impact.used_by = std::move(*usage);
  return impact;
}

Result<AssetDeleteImpact> AssetBank::asset_bank_delete(std::string_view asset_id) {
  std::lock_guard lock(lock_);
  // Gathered before the deletion, since it reads the record about to go. Its safe flag is reported
  // but does not stop the deletion.
  auto impact = asset_bank_delete_impact(asset_id);
  if (!impact) return impact;
  // The store entry goes first: if that fails, the files are still in place. Errors while removing
  // the folder afterwards do not fail the call.
  if (auto deleted = delete_asset(store_, asset_id); !deleted) return fail(deleted.error());
  if (is_folder_id(asset_id)) {
    const fs::path folder = dir_ / std::string(asset_id);
    std::error_code ec;
    // A link is not followed: only the bank's own folder goes.
    if (fs::symlink_status(folder, ec).type() == fs::file_type::directory) fs::remove_all(folder, ec);
  }
  return impact;
}

Result<AssetBankStorage> AssetBank::asset_bank_storage() {
  auto assets = list_assets(store_, true);
  if (!assets) return fail(assets.error());
  AssetBankStorage s;
  // Counts archived assets as well; archived_count tells how many of them there are.
  s.asset_count = assets->size();
  for (const auto& a : *assets) {
    if (a.archived) ++s.archived_count;
    // One store query per asset, and a single failure ends the whole count instead of giving
    // partial totals.
    auto versions = list_asset_versions(store_, a.id);
    if (!versions) return fail(versions.error());
    s.version_count += versions->size();
    if (a.preview_path) s.preview_bytes += file_bytes(*a.preview_path);
    // A thumbnail that is the same file as the preview is counted once, under the preview.
    if (a.thumbnail_path && a.thumbnail_path != a.preview_path) s.thumbnail_bytes += file_bytes(*a.thumbnail_path);
  }
  return s;
}

}  // namespace zelvador::assetbank
