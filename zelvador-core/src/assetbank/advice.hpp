// Whether the bank already holds what is about to be made: the reuse advice
// given before anything new is generated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assetbank/query.hpp"
#include "assetbank/records.hpp"
#include "codec/codec.hpp"

namespace zelvador::assetbank {

enum class ReuseVerdict : std::uint8_t { ExactMatch, GoodMatch, PossibleVariant, NoMatch };
constexpr auto codec_enum(codec::Of<ReuseVerdict>) {
  return codec::enum_texts("exact_match", "good_match", "possible_variant", "no_match");
}

struct AssetReuseAdvice {
  ReuseVerdict verdict = ReuseVerdict::NoMatch;
  std::vector<AssetSearchHit> candidates;  // best first; empty for no_match
  std::string reason;
  bool deterministic = true;  // false only for a possible variant
  bool operator==(const AssetReuseAdvice&) const = default;
};
constexpr auto codec_record(codec::Of<AssetReuseAdvice>) {
  using namespace codec;
  using A = AssetReuseAdvice;
  return record<A>("AssetReuseAdvice", required<&A::verdict>("verdict"), required<&A::candidates>("candidates"),
                   required<&A::reason>("reason"), required<&A::deterministic>("deterministic"));
}

// The advice for `request` over `assets` (the bank without its archived
// assets): the five best reusable matches of that type, for that project,
// judged by the best one's text score.
AssetReuseAdvice asset_reuse_advice(const std::vector<AssetRecord>& assets, std::string_view request,
                                    std::optional<AssetType> asset_type,
                                    const std::optional<std::string>& project_id);

}  // namespace zelvador::assetbank
