// Finding the parts an instruction names.
#include <algorithm>

#include "asset3d/edit.hpp"
#include "text.hpp"

namespace zelvador::asset3d {

namespace {

bool has_part(const std::vector<AssetPart>& parts, std::string_view id) {
  return std::ranges::any_of(parts, [&](const AssetPart& p) { return p.qv_object_id == id; });
}

// Expects lowercase text. The underscore counts as part of a word, so "wing" is not a whole word
// inside "wing_left".
bool is_word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// Whether the lower text holds the phrase as whole words.
bool has_phrase(std::string_view lower, std::string_view phrase) {
  // A hit inside a longer word does not end the search: in "legs and leg" the first "leg" is
  // followed by "s", and the second one matches.
  for (auto at = lower.find(phrase); at != std::string_view::npos; at = lower.find(phrase, at + 1)) {
    const auto end = at + phrase.size();
    if ((at == 0 || !is_word_char(lower[at - 1])) && (end == lower.size() || !is_word_char(lower[end]))) return true;
  }
  return false;
}

}  // namespace

// Tries the strictest reading first: the instruction is exactly one id, then it contains an id of
// several words, then its body words and side select parts. The default result, None, means that
// nothing matched.
PartResolution resolve_parts(const std::vector<AssetPart>& parts, std::string_view instruction) {
  const std::string lower = to_lower(instruction);
  for (const auto& p : parts) {
    std::string spaced = p.qv_object_id;
    std::ranges::replace(spaced, '_', ' ');
    if (lower == p.qv_object_id || lower == spaced) return {PartMatch::One, {p.qv_object_id}};
  }
  // A part named in full, as the part outliner writes it into the refine box
  // ("make the leg front left "): the side words alone cannot tell two left legs apart.
  for (const auto& p : parts) {
    std::string spaced = p.qv_object_id;
    std::ranges::replace(spaced, '_', ' ');
    // One-word ids such as "head" are left to the word search below, where sides and plurals are
    // weighed as well.
    if (spaced.contains(' ') && (has_phrase(lower, spaced) || has_phrase(lower, p.qv_object_id)))
      return {PartMatch::One, {p.qv_object_id}};
  }
  std::string_view side;
  if (lower.contains("left") || lower.contains(" l "))
    side = "left";
  else if (lower.contains("right"))
    side = "right";
  static constexpr std::string_view words[] = {"wing", "arm",   "leg",  "head", "jaw", "eye",  "horn", "tail",
                                               "body", "spine", "foot", "hand", "ear", "fin",  "claw"};
  std::vector<std::string_view> mentioned;
  for (std::string_view w : words)
    if (lower.contains(w)) mentioned.push_back(w);
  if (mentioned.empty()) return {};
  std::vector<std::string> ids;
  for (const auto& p : parts) {
    const std::string type = to_lower(p.semantic_type);
    const std::string_view id = p.qv_object_id;
    // The word may stand in the id or in the semantic type, so a part whose id does not show its
    // kind can still be found.
    const bool named = std::ranges::any_of(mentioned, [&](std::string_view w) { return id.contains(w) || type.contains(w); });
    // Without a side word each named part passes. With "left", both "arm_left" and "arm_l" do.
    const bool sided = side.empty() || id.contains(side) || (side == "left" && id.ends_with("_l")) ||
                       (side == "right" && id.ends_with("_r"));
    if (named && sided) ids.push_back(p.qv_object_id);
  }
  // std::unique drops only neighbouring duplicates, so the ids are sorted first; this also fixes
  // the order in which candidates are listed.
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (ids.empty()) return {};
  if (ids.size() == 1) return {PartMatch::One, std::move(ids)};
  // A side points at one part, so several hits are a question. "left leg" with leg_back_left and
  // leg_front_left is ambiguous.
  if (!side.empty()) return {PartMatch::Ambiguous, std::move(ids)};
  // With two wings present, "wings" or "both" selects the pair, while "make the wing bigger" falls
  // through to Ambiguous.
  const bool plural = std::ranges::any_of(mentioned, [&](std::string_view w) { return lower.contains(std::string(w) + "s"); });
  if (has_word(lower, "both") || has_word(lower, "all") || plural) return {PartMatch::Many, std::move(ids)};
  return {PartMatch::Ambiguous, std::move(ids)};
}

std::optional<std::string> mirror_part_id(const std::vector<AssetPart>& parts, std::string_view id) {
  const auto part = std::ranges::find(parts, id, &AssetPart::qv_object_id);
  // A stored partner takes precedence over the naming pattern and is returned without a check that
  // it is in parts.
  if (part != parts.end() && part->symmetry_partner) return part->symmetry_partner;
  static constexpr std::pair<std::string_view, std::string_view> suffixes[] = {
      {"_left", "_right"}, {"_right", "_left"}, {"_l", "_r"}, {"_r", "_l"}};
  for (const auto& [from, to] : suffixes) {
    if (id.size() <= 4 && from.size() > 2) continue;
    if (!id.ends_with(from)) continue;
    // For "wing_left" the suffix is cut to leave "wing", and "_right" is added.
    std::string mirrored = std::string(id.substr(0, id.size() - from.size())) + std::string(to);
    if (has_part(parts, mirrored)) return mirrored;
    // An id can end in only one of these suffixes, so the search can stop here.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace zelvador::asset3d
