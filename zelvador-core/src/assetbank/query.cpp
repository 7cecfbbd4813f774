// The asset bank's filters, text score and sort orders.
#include "assetbank/query.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "text.hpp"

namespace zelvador::assetbank {

namespace {

// An empty part is found in every text, so callers must rule out blank search text beforehand.
bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }


bool passes(const AssetRecord& a, const AssetQuery& q) {
  if (a.archived && !q.include_archived) return false;
  // Shuts out archived records even when the query includes them.
  if (q.reusable_only && (a.archived || !(a.status == AssetStatus::Approved || a.status == AssetStatus::Ready ||
                                          a.status == AssetStatus::Exported)))
    return false;
  switch (q.scope) {
    case AssetScope::All:
      // Keeps records that belong to no project plus those of the query's project. Without a
      // project in the query, every record tied to one is dropped.
      if (a.project_id && a.project_id != q.project_id) return false;
      break;
    case AssetScope::Project:
      // A record with a project must match the query's. One without passes only if the query names
      // no project either.
      if (a.project_id ? a.project_id != q.project_id : q.project_id.has_value()) return false;
      break;
    case AssetScope::MyAssets:
      if (a.project_id) return false;
      break;
  }
  // An empty list means any type; otherwise one match is enough.
  if (!q.asset_types.empty() && std::ranges::find(q.asset_types, a.asset_type) == q.asset_types.end()) return false;
  if (q.status && a.status != *q.status) return false;
  const auto targets = [&](EngineTarget t) { return std::ranges::find(a.engine_targets, t) != a.engine_targets.end(); };
  if (q.engine && !targets(*q.engine)) return false;
  // Only true filters. A false acts like a key left out and does not ask for the records that are
  // not favorites; the same goes for the flags below.
  if (q.favorite == true && !a.favorite) return false;
  if (q.roblox_ready == true && !(a.status == AssetStatus::Ready && targets(EngineTarget::Roblox))) return false;
  // The key is looked for before it is read, because operator[] on a const JSON object must not be
  // given a missing key. Only a JSON true counts, not the text "true".
  if (q.rigged == true &&
      !(a.metadata.is_object() && a.metadata.contains("rigged") && a.metadata["rigged"] == true))
    return false;
  if (q.animated == true && !(a.metadata.is_object() && a.metadata.contains("animations") &&
                              a.metadata["animations"].is_array() && !a.metadata["animations"].empty()))
    return false;
  // Every tag asked for must be present as a whole tag, while blank ones are ignored.
  for (const std::string& tag : q.tags) {
    const std::string t = to_lower(trim_white_space(tag));
    if (t.empty()) continue;
    if (std::ranges::find(a.tags, t) == a.tags.end()) return false;
  }
  return true;
}

// The query's lowered text, read once for every record it scores.
struct SearchText {
  std::string text;
  // Views into text above, so the object has to stay where it was built: a copy or move could
  // leave them pointing at the old string. filter_assets therefore constructs it in place.
  std::vector<std::string_view> words;
  // One flag per asset type, sized from Other, which must stay the last value of the enum.
  std::array<bool, static_cast<std::size_t>(AssetType::Other) + 1> in_type_label{};

  explicit SearchText(std::string lowered) : text(std::move(lowered)) {
    // Split from the member, not from the constructor's argument, which has been moved from by
    // now.
    words = split_white_space(text);
    for (std::size_t t = 0; t < in_type_label.size(); ++t)
      in_type_label[t] = has(to_lower(type_label(AssetType(t))), text);
  }
};

std::uint32_t score(const AssetRecord& a, const SearchText& q, std::vector<std::string>& matched) {
  const std::string& text = q.text;
  std::uint32_t s = 0;
  const std::string name = to_lower(a.name);
  std::uint32_t by_name = 0;
  // Only the best name rule counts. For "red car", the name "Red Car" gives 100, "Red Car Blue"
  // 70, "Old Red Car" 50 and "Car in red" 40, as its words match in any order.
  if (name == text) by_name = 100;
  else if (name.starts_with(text)) by_name = 70;
  else if (has(name, text)) by_name = 50;
  else if (q.words.size() >= 2 && std::ranges::all_of(q.words, [&](std::string_view w) { return has(name, w); }))
    by_name = 40;
  if (by_name) {
    s += by_name;
    matched.emplace_back("name");
  }
  // A whole tag earns 30 and a part of one 15, never both, so "tag" is listed at most once. Tags
  // are compared as stored, unlike the name and description, which are lowered first.
  if (std::ranges::find(a.tags, text) != a.tags.end()) {
    s += 30;
    matched.emplace_back("tag");
  } else if (std::ranges::any_of(a.tags, [&](const std::string& t) { return has(t, text); })) {
    s += 15;
    matched.emplace_back("tag");
  }
  if (has(to_lower(a.description), text)) {
    s += 10;
    matched.emplace_back("description");
  }
  // Uses the flags worked out once per query, so labels are not lowered again for each record.
  if (q.in_type_label[static_cast<std::size_t>(a.asset_type)]) {
    s += 8;
    matched.emplace_back("type");
  }
  if (a.metadata.is_object()) {
    const auto style = a.metadata.find("style");
    // A style that is missing or not a string adds nothing; the type is tested before get_ref,
    // which requires a string.
    if (style != a.metadata.end() && style->is_string() && has(to_lower(style->get_ref<const std::string&>()), text)) {
      s += 8;
      matched.emplace_back("style");
    }
  }
  return s;
}

// Whether `a` goes before `b` by the query's sort key alone.
bool sorts_before(const AssetRecord& a, const AssetRecord& b, AssetSort sort) {
  switch (sort) {
    case AssetSort::Newest: return a.created_at > b.created_at;
    case AssetSort::Oldest: return a.created_at < b.created_at;
    case AssetSort::RecentlyUsed:
      // Used records go before unused ones. Two unused ones compare as equal, which leaves them in
      // listed order.
      if (a.last_used_at && b.last_used_at) return *a.last_used_at > *b.last_used_at;
      return a.last_used_at.has_value() && !b.last_used_at.has_value();
    case AssetSort::MostUsed: return a.usage_count > b.usage_count;
    case AssetSort::Alphabetical: return to_lower(a.name) < to_lower(b.name);
    case AssetSort::Favorites:
      // Favorites come first, and within each group the newest leads.
      if (a.favorite != b.favorite) return a.favorite;
      return a.created_at > b.created_at;
  }
  return false;
}

}  // namespace

namespace {

// Keeps, scores and orders `assets`, taking each kept record with `take`.
template <class Take>
std::vector<AssetSearchHit> filter_assets(std::span<const AssetRecord> assets, const AssetQuery& query, Take take) {
  std::optional<SearchText> text;
  if (query.text) {
    const std::string_view trimmed = trim_white_space(*query.text);
    // Blank text counts as no text: records are then neither scored nor dropped for a score of
    // zero.
    if (!trimmed.empty()) text.emplace(to_lower(trimmed));
  }
  // Scored first and ordered by index, so that only the kept records are
  // taken, each once, in their final place.
  struct Kept {
    std::size_t index;
    std::uint32_t score;
    std::vector<std::string> matched;
  };
  std::vector<Kept> kept;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const AssetRecord& a = assets[i];
    if (!passes(a, query)) continue;
    Kept k{i, 0, {}};
    if (text) {
      k.score = score(a, *text, k.matched);
      // With a text, a record that matches nowhere is left out, however well it fits the other
      // filters.
      if (k.score == 0) continue;
    }
    kept.push_back(std::move(k));
  }
  // The score leads and the sort key settles ties: 70 goes before 50 whatever their dates, and two
  // records at 70 follow the query's sort. A stable sort keeps the listed order for what is still
  // equal.
  std::ranges::stable_sort(kept, [&](const Kept& a, const Kept& b) {
    if (text && a.score != b.score) return a.score > b.score;
    return sorts_before(assets[a.index], assets[b.index], query.sort);
  });
  // Cut only after sorting, so the best hits remain; a limit of 0 returns none.
  if (query.limit && kept.size() > *query.limit) kept.resize(*query.limit);
  std::vector<AssetSearchHit> hits;
  hits.reserve(kept.size());
  for (Kept& k : kept) hits.push_back(AssetSearchHit{take(k.index), k.score, std::move(k.matched)});
  return hits;
}

}  // namespace

std::vector<AssetSearchHit> asset_bank_filter(const std::vector<AssetRecord>& assets, const AssetQuery& query) {
  return filter_assets(assets, query, [&](std::size_t i) { return assets[i]; });
}

std::vector<AssetSearchHit> asset_bank_filter(std::vector<AssetRecord>&& assets, const AssetQuery& query) {
  // Moving is sound because filter_assets has finished sorting, which reads the records, before it
  // takes the first one, and takes each index once.
  return filter_assets(assets, query, [&](std::size_t i) { return std::move(assets[i]); });
}

std::string_view type_label(AssetType t) {
  // Indexed by the enum's number, so the labels must keep the order of AssetType, and a new type
  // needs its label at the same position.
  static constexpr std::string_view labels[] = {"3D model", "Rig",     "Animation",    "Material", "Texture",
                                                "Image",    "Icon",    "UI component", "UI kit",   "Sound",
                                                "Music",    "Template", "Game system", "Other"};
  return labels[static_cast<std::size_t>(t)];
}

bool is_content_word(std::string_view word) {
  static constexpr std::string_view stop[] = {"a",   "is",  "be",  "an",  "to",   "or",   "of",
                                              "in",  "on",  "as",  "are", "was",  "the",  "get",
                                              "who", "can", "and", "that", "will", "must", "which"};
  const std::string lowered = to_lower(word);
  // Compares whole words: "The" is lowered and found, giving false, while "there" gives true.
  return std::ranges::find(stop, lowered) == std::end(stop);
}

}  // namespace zelvador::assetbank
