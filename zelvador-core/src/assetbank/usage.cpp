// The projects' use of bank assets: recording which version a project took,
// whether an asset suits a project, and the Roblox parts of a bank model.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "assetbank/bank.hpp"
#include "assetbank/rules.hpp"
#include "assetbank/store.hpp"
#include "codec/codec.hpp"
#include "projects/projects.hpp"
#include "util.hpp"

namespace zelvador::assetbank {

namespace {

// Given both when the asset has no version and when its newest version lists no roblox.json.
constexpr std::string_view kNoRobloxParts = "This asset has no Roblox parts: it cannot be added to Studio from here.";

}  // namespace

// What can refuse the use (a missing asset or project, a blocker, an unconfirmed switch) is
// checked before the first write. The usage row is then written before the asset with its new
// count.
Result<AssetUsage> AssetBank::asset_bank_use_in_project(std::string_view asset_id, std::string_view project_id,
                                                        const std::optional<std::string>& project_path,
                                                        bool replace_existing) {
  // The counter is read and written under the lock: two uses count twice.
  std::lock_guard lock(lock_);
  auto asset = read(asset_id);
  if (!asset) return fail(asset.error());
  auto project = projects::get_project(store_, project_id);
  if (!project) return fail(project.error());
  if (const auto fit = asset_compatibility(*asset, project->engine); !fit.blockers.empty())
    return fail(CoreError::invalid(fmt::format("{}", fmt::join(fit.blockers, " "))));
  auto versions = list_asset_versions(store_, asset_id);
  if (!versions) return fail(versions.error());
  // The list is ascending, so the last entry has the highest number: versions 1, 2 and 5 give 5.
  // An asset without versions counts as version 1.
  const std::uint32_t version = versions->empty() ? 1 : versions->back().version;
  auto usage = list_asset_usage(store_, asset_id);
  if (!usage) return fail(usage.error());
  const auto mine = std::ranges::find(*usage, project_id, &AssetUsage::project_id);
  // Only a change of version needs `replace_existing`. With v2 recorded and v3 the newest, the
  // call fails without it; with v3 already recorded it goes on and refreshes the row.
  if (mine != usage->end() && mine->version != version && !replace_existing)
    return fail(CoreError::conflict(fmt::format("{} already uses v{} of this asset. Confirm to switch it to v{}.",
                                                project->name, mine->version, version)));
  AssetUsage row{asset->id, std::string(project_id), version, util::now_rfc3339(), project_path};
  if (auto stored = upsert_asset_usage(store_, row); !stored) return fail(stored.error());
  // Counts uses, not projects: a repeat by the same project adds one too. At the top of its range
  // the counter stays put instead of wrapping to zero.
  if (asset->usage_count < UINT32_MAX) ++asset->usage_count;
  // Row and asset share one time, and the new updated_at also moves the asset up in list_assets.
  asset->last_used_at = row.used_at;
  asset->updated_at = row.used_at;
  // A use brings no new content, so no hash is given and the stored one stays.
  if (auto stored = upsert_asset(store_, *asset, std::nullopt); !stored) return fail(stored.error());
  return row;
}

// Makes the same check as asset_bank_use_in_project, but hands the blockers back in the answer
// instead of failing on them, and writes nothing.
Result<AssetCompatibility> AssetBank::asset_bank_compatibility(std::string_view asset_id,
                                                               std::string_view project_id) {
  auto asset = read(asset_id);
  if (!asset) return fail(asset.error());
  auto project = projects::get_project(store_, project_id);
  if (!project) return fail(project.error());
  return asset_compatibility(*asset, project->engine);
}

Result<nlohmann::json> AssetBank::asset_bank_roblox_parts(std::string_view asset_id) {
  auto versions = list_asset_versions(store_, asset_id);
  if (!versions) return fail(versions.error());
  if (versions->empty()) return fail(CoreError::invalid(std::string(kNoRobloxParts)));
  const auto& files = versions->back().files;
  // Only the end of the path is compared, so the file may lie in any folder; the first match is
  // taken.
  const auto file = std::ranges::find_if(files, [](const std::string& f) { return f.ends_with("roblox.json"); });
  if (file == files.end()) return fail(CoreError::invalid(std::string(kNoRobloxParts)));
  auto text = util::read_file(*file);
  if (!text) return fail(CoreError::io(text.error()));
  auto parsed = codec::read_json<nlohmann::json>(*text);
  if (!parsed) return fail(CoreError::invalid(parsed.error().message));
  return std::move(*parsed);
}

}  // namespace zelvador::assetbank
