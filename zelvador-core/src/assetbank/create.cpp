// Variants of banked assets and tag suggestions.
#include "assetbank/create.hpp"

#include <algorithm>

#include "assetbank/rules.hpp"
#include "codec/codec.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::assetbank {

namespace {

bool is_tag_char(char c) {
  // `char` may be signed: without the cast a byte such as 0xC3 would be negative and fail the 0x80
  // test below.
  const auto u = static_cast<unsigned char>(c);
  // Bytes of other scripts are kept whole: they belong to letters.
  return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Trims the two ends only: "(low-poly)," becomes "low-poly", while a sign in the middle of a word
// stays. A word without any tag character comes back empty. The result is a view into the caller's
// text.
std::string_view strip_to_tag(std::string_view word) {
  while (!word.empty() && !is_tag_char(word.front())) word.remove_prefix(1);
  while (!word.empty() && !is_tag_char(word.back())) word.remove_suffix(1);
  return word;
}

}  // namespace

Result<AssetRecord> make_variant(const AssetRecord& base, std::string_view name, const std::optional<std::string>& tag) {
  const std::string_view trimmed = trim_white_space(name);
  if (trimmed.empty()) return fail(CoreError::invalid("a variant needs a name"));
  std::vector<std::string> tags = base.tags;
  if (tag) {
    const std::string_view extra = trim_white_space(*tag);
    // Both sides are lowered for the comparison, so "Sword" adds nothing to a base already tagged
    // "sword" or "SWORD".
    const std::string extra_lower = util::ascii_lower(extra);
    if (!extra.empty() &&
        std::ranges::none_of(tags, [&](const std::string& t) { return util::ascii_lower(t) == extra_lower; }))
      tags.push_back(to_lower(extra));
  }
  AssetRecord v;
  v.id = util::new_uuid();
  v.name = util::truncate_chars(trimmed, kAssetNameLimit);
  v.created_at = util::now_rfc3339();
  // Copied rather than read from the clock again, so a new variant's two times are equal.
  v.updated_at = v.created_at;
  v.base_asset_id = base.id;
  // Keeps which version of the base the variant started from. The variant's own
  // `current_version_id` is not set here, although the preview paths are taken over from the base.
  v.base_version_id = base.current_version_id;
  v.asset_type = base.asset_type;
  v.project_id = base.project_id;
  v.source_project_id = base.source_project_id;
  v.description = base.description;
  v.thumbnail_path = base.thumbnail_path;
  v.preview_path = base.preview_path;
  v.metadata = base.metadata;
  v.engine_targets = base.engine_targets;
  v.license = base.license;
  v.tags = normalize_tags(tags);
  // Visibility, source and status are fixed instead of copied: a variant of a ready asset still
  // begins as a private draft.
  v.visibility = AssetVisibility::PrivateLocal;
  v.source_type = SourceType::Variant;
  v.status = AssetStatus::Draft;
  return v;
}

std::vector<std::string> suggest_tags(const AssetRecord& asset) {
  std::vector<std::string> out;
  const auto add = [&](std::string_view candidate) {
    // Duplicates are compared after lowering, and the first occurrence keeps its place. Empty
    // candidates are dropped here, which lets the callers below pass what they have.
    std::string lowered = to_lower(candidate);
    if (!lowered.empty() && std::ranges::find(out, lowered) == out.end()) out.push_back(std::move(lowered));
  };
  std::string type(codec::enum_text(asset.asset_type));
  // Enum texts separate words with "_", which `is_tag_char` does not count as a tag character;
  // "a_b" becomes "a-b".
  std::ranges::replace(type, '_', '-');
  add(type);
  const auto targets = [&](EngineTarget t) {
    return std::ranges::find(asset.engine_targets, t) != asset.engine_targets.end();
  };
  for (const EngineTarget t : asset.engine_targets) {
    if (t == EngineTarget::Roblox) add("roblox");
    if (t == EngineTarget::Generic) add("generic");
  }
  if (asset.status == AssetStatus::Ready && targets(EngineTarget::Roblox)) add("roblox-ready");
  const nlohmann::json& meta = asset.metadata;
  if (meta.is_object()) {
    // `contains` has to come first: reading a missing key with `[]` from a const JSON object is
    // not allowed. The comparison with `true` also rejects other types, such as the string "true".
    if (meta.contains("rigged") && meta["rigged"] == true) add("rigged");
    if (meta.contains("animations") && meta["animations"].is_array() && !meta["animations"].empty()) add("animated");
    if (meta.contains("style") && meta["style"].is_string()) {
      const auto& style = meta["style"].get_ref<const std::string&>();
      const auto words = split_white_space(style);
      // Short words use up a place although they are not added, and the length is in bytes. "a
      // low-poly sci-fi castle" gives "low-poly" and "sci-fi": "a" is too short and "castle" is
      // the fourth word.
      for (std::size_t i = 0; i < words.size() && i < 3; ++i)
        if (const std::string_view w = strip_to_tag(words[i]); w.size() > 2) add(w);
    }
    // Unlike the style, the target is offered whole, as one candidate.
    if (meta.contains("target") && meta["target"].is_string()) add(meta["target"].get_ref<const std::string&>());
  }
  return normalize_tags(out);
}

}  // namespace zelvador::assetbank
