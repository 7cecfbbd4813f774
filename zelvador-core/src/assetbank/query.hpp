// Searching the asset bank: which banked assets a query keeps, how well each
// matches its text, and in which order they come back. Pure functions over
// the listed records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assetbank/records.hpp"
#include "codec/codec.hpp"

namespace zelvador::assetbank {

enum class AssetScope : std::uint8_t { All, Project, MyAssets };
constexpr auto codec_enum(codec::Of<AssetScope>) { return codec::enum_texts("all", "project", "my_assets"); }

enum class AssetSort : std::uint8_t { Newest, Oldest, RecentlyUsed, MostUsed, Alphabetical, Favorites };
constexpr auto codec_enum(codec::Of<AssetSort>) {
  return codec::enum_texts("newest", "oldest", "recently_used", "most_used", "alphabetical", "favorites");
}

// Every key may be left out.
struct AssetQuery {
  std::optional<std::string> text;
  AssetScope scope = AssetScope::All;
  std::optional<std::string> project_id;
  std::vector<AssetType> asset_types;
  std::vector<std::string> tags;
  std::optional<EngineTarget> engine;
  std::optional<AssetStatus> status;
  std::optional<bool> favorite;
  std::optional<bool> rigged;
  std::optional<bool> animated;
  std::optional<bool> roblox_ready;
  bool include_archived = false;
  bool reusable_only = false;
  AssetSort sort = AssetSort::Newest;
  std::optional<std::uint64_t> limit;
  bool operator==(const AssetQuery&) const = default;
};
constexpr auto codec_record(codec::Of<AssetQuery>) {
  using namespace codec;
  using Q = AssetQuery;
  return record<Q>("AssetQuery", optional<&Q::text>("text"), defaulted<&Q::scope>("scope"),
                   optional<&Q::project_id>("projectId"), defaulted<&Q::asset_types>("assetTypes"),
                   defaulted<&Q::tags>("tags"), optional<&Q::engine>("engine"), optional<&Q::status>("status"),
                   optional<&Q::favorite>("favorite"), optional<&Q::rigged>("rigged"),
                   optional<&Q::animated>("animated"), optional<&Q::roblox_ready>("robloxReady"),
                   defaulted<&Q::include_archived>("includeArchived"), defaulted<&Q::reusable_only>("reusableOnly"),
                   defaulted<&Q::sort>("sort"), optional<&Q::limit>("limit").usize());
}

struct AssetSearchHit {
  AssetRecord asset;
  std::uint32_t score = 0;
  std::vector<std::string> matched;  // "name", "tag", "description", "type", "style"
  bool operator==(const AssetSearchHit&) const = default;
};
constexpr auto codec_record(codec::Of<AssetSearchHit>) {
  using namespace codec;
  using H = AssetSearchHit;
  return record<H>("AssetSearchHit", required<&H::asset>("asset"), required<&H::score>("score"),
                   required<&H::matched>("matched"));
}

// How an asset type is named to people ("3D model", "UI component").
std::string_view type_label(AssetType t);
// The records the query keeps, scored against its text, in its order.
std::vector<AssetSearchHit> asset_bank_filter(const std::vector<AssetRecord>& assets, const AssetQuery& query);
// The same, taking the kept records out of `assets` instead of copying them.
std::vector<AssetSearchHit> asset_bank_filter(std::vector<AssetRecord>&& assets, const AssetQuery& query);

// False for the short English words that say nothing about what is asked
// for ("the", "of", "can"...), in any letter case; true for every other word.
bool is_content_word(std::string_view word);

}  // namespace zelvador::assetbank
