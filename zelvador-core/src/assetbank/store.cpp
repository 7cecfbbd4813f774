// The asset bank tables (assets, asset_versions and asset_usage), through
// the store's lock and its statement helpers.
#include "assetbank/store.hpp"

#include <algorithm>

#include "store/statement.hpp"
#include "store/store.hpp"

namespace zelvador::assetbank {

using store::Db;
using store::read_data;
using store::Row;

namespace {

// A call without a hash keeps the stored one (COALESCE), so only callers
// that store a new version change it.
constexpr std::string_view kUpsertAsset =
    "INSERT INTO assets (id, name, asset_type, project_id, source_project_id, status, archived, favorite, "
    "usage_count, created_at, updated_at, last_used_at, base_asset_id, content_hash, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)\n"
    "                 ON CONFLICT(id) DO UPDATE SET\n"
    "                 name = excluded.name, asset_type = excluded.asset_type, project_id = excluded.project_id,\n"
    "                 source_project_id = excluded.source_project_id, status = excluded.status, archived = "
    "excluded.archived,\n"
    "                 favorite = excluded.favorite, usage_count = excluded.usage_count, updated_at = "
    "excluded.updated_at,\n"
    "                 last_used_at = excluded.last_used_at, base_asset_id = excluded.base_asset_id,\n"
    "                 content_hash = COALESCE(excluded.content_hash, assets.content_hash), data = excluded.data";
// The conflict is on id alone, so a number already taken by another version of the asset is still
// an error. On an update asset_id, version and created_at keep their first values. The hash is
// replaced outright: a version given without one loses the stored hash, unlike an asset.
constexpr std::string_view kUpsertVersion =
    "INSERT INTO asset_versions (id, asset_id, version, status, created_at, content_hash, data)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
    "                 ON CONFLICT(id) DO UPDATE SET status = excluded.status, content_hash = "
    "excluded.content_hash, data = excluded.data";
// Asset and project together are the key, so a project has one row per asset. A new use overwrites
// version, time and path, even with a NULL path, and keeps no trace of the version used before.
constexpr std::string_view kUpsertUsage =
    "INSERT INTO asset_usage (asset_id, project_id, version, used_at, project_path)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5)\n"
    "                 ON CONFLICT(asset_id, project_id) DO UPDATE SET version = excluded.version, used_at = "
    "excluded.used_at, project_path = excluded.project_path";
// Records selected with their id after the data.
constexpr store::Listing kAssetListing{"the Asset Bank", 1};
// A use is named by its asset.
constexpr store::Listing kUsageListing{"the Asset Bank's uses", 0};
// read_usage takes the columns by position, so this statement and the next must select the same
// five in the same order.
constexpr std::string_view kAssetUsage =
    "SELECT asset_id, project_id, version, used_at, project_path FROM asset_usage WHERE asset_id = ?1";
// The times are text and are compared as text, which is time order only while they share one
// format and offset.
constexpr std::string_view kProjectUsage =
    "SELECT asset_id, project_id, version, used_at, project_path FROM asset_usage WHERE project_id = ?1 ORDER BY "
    "used_at DESC";

// Only the path is read as optional. The first column that does not read ends the row with its
// error, and the listing decides what becomes of the row.
Result<AssetUsage> read_usage(const Row& row) {
  auto asset_id = row.text(0);
  if (!asset_id) return fail(asset_id.error());
  auto project_id = row.text(1);
  if (!project_id) return fail(project_id.error());
  auto version = row.u32(2);
  if (!version) return fail(version.error());
  auto used_at = row.text(3);
  if (!used_at) return fail(used_at.error());
  auto path = row.optional_text(4);
  if (!path) return fail(path.error());
  return AssetUsage{std::move(*asset_id), std::move(*project_id), *version, std::move(*used_at), std::move(*path)};
}

// list_asset_hashes selects only rows with a hash, so the empty text for a NULL is a fallback its
// query does not reach.
Result<AssetHash> read_hash(const Row& row) {
  auto id = row.text(0);
  if (!id) return fail(id.error());
  auto name = row.text(1);
  if (!name) return fail(name.error());
  auto hash = row.optional_text(2);
  if (!hash) return fail(hash.error());
  return AssetHash{std::move(*id), std::move(*name), std::move(hash->value_or(std::string()))};
}

// Takes the Db instead of the Store so that it can run inside a lock or transaction the caller
// already holds. The whole record goes into data as JSON, which is what the readers give back; the
// other columns serve filters, sorting and keys. A change written to one side alone would make the
// two disagree. The values must follow the order of ?1 to ?15.
Result<void> put_asset(Db& db, const AssetRecord& a, const std::optional<std::string>& content_hash) {
  const std::string json = codec::write_json(a);
  return store::execute(
      db, kUpsertAsset,
      {a.id, a.name, codec::enum_text(a.asset_type), store::optional_text(a.project_id),
       store::optional_text(a.source_project_id), codec::enum_text(a.status), store::flag(a.archived),
       store::flag(a.favorite), store::number(a.usage_count), a.created_at, a.updated_at,
       store::optional_text(a.last_used_at), store::optional_text(a.base_asset_id),
       store::optional_text(content_hash), json});
}

// On an update the new JSON is stored whole while the asset, number and creation time columns
// stay, so the two agree only when `v` repeats the values first stored.
Result<void> put_version(Db& db, const BankVersion& v) {
  const std::string json = codec::write_json(v);
  return store::execute(db, kUpsertVersion,
                        {v.id, v.asset_id, store::number(v.version), codec::enum_text(v.status), v.created_at,
                         store::optional_text(v.content_hash), json});
}

}  // namespace

Result<void> upsert_asset(Store& store, const AssetRecord& a, const std::optional<std::string>& content_hash) {
  return store.locked([&](Db& db) { return put_asset(db, a, content_hash); });
}

Result<void> store_asset_with_version(Store& store, const AssetRecord& asset,
                                      const std::optional<std::string>& content_hash, const BankVersion& version) {
  // Both helpers get the Db of this one hold, so no other user of the store's lock sees the asset
  // without its version.
  return store.locked([&](Db& db) {
    return store::transaction(db, [&]() -> Result<void> {
      // The asset goes first because a version needs its asset's row to exist; for a new asset the
      // reverse order would fail. If this step fails, the version is not tried.
      if (auto stored = put_asset(db, asset, content_hash); !stored) return stored;
      return put_version(db, version);
    });
  });
}

Result<std::optional<AssetRecord>> get_asset(Store& store, std::string_view id) {
  return store.locked([&](Db& db) {
    // The record is rebuilt from its JSON alone; the other columns play no part in the answer.
    return store::query_one(db, "SELECT data FROM assets WHERE id = ?1", {id}, read_data<AssetRecord>);
  });
}

Result<std::vector<AssetRecord>> list_assets(Store& store, bool include_archived) {
  return store.locked([&](Db& db) {
    return store::query_listing(db, kAssetListing,
                                include_archived
                                    ? "SELECT data, id FROM assets ORDER BY updated_at DESC"
                                    : "SELECT data, id FROM assets WHERE archived = 0 ORDER BY updated_at DESC",
                                {}, read_data<AssetRecord>);
  });
}

Result<std::vector<AssetRecord>> list_assets_holding(Store& store, bool include_archived,
                                                     const std::vector<std::string>& words,
                                                     const std::vector<std::string>& types) {
  // LIKE folds ASCII case alone. Of all other characters only the Kelvin sign
  // ("k") and the dotted capital I ("i" and a combining dot) lower-case to
  // ASCII: while a word holds that letter, a record holding one is always
  // read, so nothing a full reading keeps is lost. The words sit in fixed
  // slots (an unused one is NULL) so that one kept statement serves every
  // text; a text of more words is narrowed by its first ones alone, which
  // still keeps every record that holds them all.
  static constexpr std::string_view kHolding =
      "SELECT data, id FROM assets WHERE (?1 OR archived = 0) AND ("
      "((?4 IS NULL OR data LIKE ?4 ESCAPE '!') AND (?5 IS NULL OR data LIKE ?5 ESCAPE '!') AND "
      "(?6 IS NULL OR data LIKE ?6 ESCAPE '!') AND (?7 IS NULL OR data LIKE ?7 ESCAPE '!')) OR "
      "asset_type IN (SELECT value FROM json_each(?2)) OR "
      "(?3 & 1 AND instr(data, '\xe2\x84\xaa') > 0) OR (?3 & 2 AND instr(data, '\xc4\xb0') > 0)) "
      "ORDER BY updated_at DESC";
  // Must match the LIKE slots ?4 to ?7 in kHolding and the slot calls in the parameter list below.
  constexpr std::size_t kSlots = 4;
  // slot hands out views of these strings, so they must live until the query has run.
  std::string patterns[kSlots];
  // Bit 1 is set by a word with "k" and lets in records holding the Kelvin sign; bit 2 is set by a
  // word with "i" and does the same for the dotted capital I. kHolding tests both through ?3.
  std::int64_t foldable = 0;
  // The loop runs over the words past the last slot too, because they can still set a bit.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i].find('k') != std::string::npos) foldable |= 1;
    if (words[i].find('i') != std::string::npos) foldable |= 2;
    if (i >= kSlots) continue;
    std::string& pattern = patterns[i];
    pattern = "%";
    // Characters with a meaning in the pattern get the escape '!' before them, so they match only
    // themselves: 50%_a! becomes %50!%!_a!!%.
    for (char c : words[i]) {
      if (c == '!' || c == '%' || c == '_') pattern += '!';
      pattern += c;
    }
    pattern += '%';
  }
  // A NULL slot passes its test. With no words all four are NULL, so every asset passes (archived
  // ones only when asked for) and `types` narrows nothing.
  const auto slot = [&](std::size_t i) {
    return i < words.size() ? store::Param(std::string_view(patterns[i])) : store::Param(nullptr);
  };
  // The types travel as one JSON array that json_each unpacks, so the statement's text does not
  // depend on how many there are. An empty list is [] and adds no asset.
  const std::string type_list = nlohmann::json(types).dump();
  return store.locked([&](Db& db) -> Result<std::vector<AssetRecord>> {
    // Room for every asset, made once: reserved but untouched room costs
    // nothing, growing the answer moves each record several times.
    auto count = store::query_one(db, "SELECT count(*) FROM assets", {}, [](const Row& r) { return r.integer(0); });
    if (!count) return fail(count.error());
    // The count takes in archived and non-matching assets too, so it is an upper bound for the
    // answer. It is clamped at zero before the cast, since a negative number would turn into a
    // huge size.
    const auto room = static_cast<std::size_t>(std::max<std::int64_t>(count->value_or(0), 0));
    return store::query_listing(
        db, kAssetListing, kHolding,
        {store::flag(include_archived), type_list, foldable, slot(0), slot(1), slot(2), slot(3)},
        read_data<AssetRecord>, room);
  });
}

Result<std::vector<AssetHash>> list_asset_hashes(Store& store) {
  return store.locked([&](Db& db) {
    // The id is the first column here, so kAssetListing, which looks for it in column 1, would not
    // fit.
    return store::query_listing(db, {"the Asset Bank", 0},
                                "SELECT id, name, content_hash FROM assets WHERE content_hash IS NOT NULL", {},
                                read_hash);
  });
}

Result<void> delete_asset(Store& store, std::string_view id) {
  return store.locked([&](Db& db) { return store::execute(db, "DELETE FROM assets WHERE id = ?1", {id}); });
}

Result<void> upsert_asset_version(Store& store, const BankVersion& v) {
  return store.locked([&](Db& db) { return put_version(db, v); });
}

Result<std::vector<BankVersion>> list_asset_versions(Store& store, std::string_view asset_id) {
  return store.locked([&](Db& db) {
    // The ascending order is relied on: asset_bank_use_in_project takes the last entry as the
    // newest version. An unreadable row has to fail the listing, since leaving it out could make
    // an older version look like the newest.
    return store::query_listing(db, {"the asset's versions", 1, store::Unreadable::Fail},
                                "SELECT data, id FROM asset_versions WHERE asset_id = ?1 ORDER BY version ASC",
                                {asset_id}, read_data<BankVersion>);
  });
}

Result<void> upsert_asset_usage(Store& store, const AssetUsage& u) {
  return store.locked([&](Db& db) {
    return store::execute(db, kUpsertUsage,
                          {u.asset_id, u.project_id, store::number(u.version), u.used_at,
                           store::optional_text(u.project_path)});
  });
}

Result<std::vector<AssetUsage>> list_asset_usage(Store& store, std::string_view asset_id) {
  return store.locked([&](Db& db) { return store::query_listing(db, kUsageListing, kAssetUsage, {asset_id}, read_usage); });
}

Result<std::vector<AssetUsage>> list_project_asset_usage(Store& store, std::string_view project_id) {
  return store.locked(
      [&](Db& db) { return store::query_listing(db, kUsageListing, kProjectUsage, {project_id}, read_usage); });
}

}  // namespace zelvador::assetbank
