// The reuse advice: a fixed search over the reusable assets, and a verdict
// from the best hit's score.
#include "assetbank/advice.hpp"

#include <fmt/format.h>

namespace zelvador::assetbank {

// The verdict rests on the first hit alone, so this relies on `asset_bank_filter` returning the
// best hit first. The other hits only travel along as candidates.
AssetReuseAdvice asset_reuse_advice(const std::vector<AssetRecord>& assets, std::string_view request,
                                    std::optional<AssetType> asset_type,
                                    const std::optional<std::string>& project_id) {
  AssetQuery query;
  query.text = std::string(request);
  if (asset_type) query.asset_types = {*asset_type};
  query.project_id = project_id;
  query.reusable_only = true;
  query.limit = 5;
  AssetReuseAdvice advice;
  auto hits = asset_bank_filter(assets, query);
  if (hits.empty()) {
    advice.reason = "Nothing in the Asset Bank matches this request.";
    return advice;
  }
  const std::uint32_t best = hits.front().score;
  // A reference into `hits`, so each reason that quotes the name is built before the hits are
  // moved into the advice.
  const std::string& name = hits.front().asset.name;
  // The thresholds are tested from the top down: a score of 70 fails 100, passes 50 and becomes a
  // good match, while 15 to 49 is a possible variant.
  if (best >= 100) {
    advice.verdict = ReuseVerdict::ExactMatch;
    advice.reason = fmt::format("“{}” already exists and is ready to reuse.", name);
  } else if (best >= 50) {
    advice.verdict = ReuseVerdict::GoodMatch;
    advice.reason = fmt::format("“{}” looks like what you are asking for.", name);
  } else if (best >= 15) {
    advice.verdict = ReuseVerdict::PossibleVariant;
    advice.reason = fmt::format("“{}” is related — a variant of it may be cheaper than starting over.", name);
    advice.deterministic = false;
  } else {
    // Also a blank request: every reusable asset scores 0.
    advice.reason = "Nothing close enough to reuse.";
    // Leaves before the candidates are filled in, so weak hits are not offered and the verdict
    // stays at its default, `NoMatch`.
    return advice;
  }
  advice.candidates = std::move(hits);
  return advice;
}

}  // namespace zelvador::assetbank
