/*
 * Turns an instruction into stored edits by searching its lowercased text for fixed words.
 * interpret_edit first looks for a whole-asset edit, then for one targeted edit: targeted_class
 * picks the class and value, resolve_parts picks the parts, and colour_from_text supplies a colour
 * if one is named. When the parts stay unclear it records an ambiguity instead, which no_edit_text
 * can put to the user as a question. All functions work on their arguments alone and keep nothing
 * between calls.
 */
#include "asset3d/edit.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "text.hpp"

namespace zelvador::asset3d {

namespace {

// Matches anywhere in the text, not at word borders, so a stem such as "simplif" covers "simplify"
// and "simplified". The text must already be lowercase.
bool any_of_words(std::string_view lower, std::initializer_list<std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return lower.contains(w); });
}

// Explicit ranges keep the test independent of the locale and defined for negative char values,
// which std::isalnum does not accept.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Includes the rig bones, which shape_parts leaves out.
std::vector<std::string> every_part(const std::vector<AssetPart>& parts) {
  std::vector<std::string> ids;
  for (const auto& p : parts) ids.push_back(p.qv_object_id);
  return ids;
}

// The parts a colour or surface can go on: the rig is no shape and takes no material.
std::vector<std::string> shape_parts(const std::vector<AssetPart>& parts) {
  std::vector<std::string> ids;
  for (const auto& p : parts)
    if (!p.rig_bone) ids.push_back(p.qv_object_id);
  return ids;
}

// The value is a factor on the present size, where 1 means unchanged; it is empty for classes that
// need no number.
struct Targeted {
  ModificationClass cls;
  std::optional<float> value;
};

// The targeted row of the instruction, with its value.
std::optional<Targeted> targeted_class(std::string_view lower) {
  // The rows are tried in order and the first match decides, so an instruction gives at most one
  // targeted edit. A percentage always arrives as growth: "20% smaller" comes in as 1.2, and the
  // shrinking row takes its distance from 1 to get 1 - 0.2 = 0.8. Without a percentage the row's
  // own default applies.
  const auto f = percentage_factor(lower);
  std::optional<Targeted> t;
  if (any_of_words(lower, {"bigger", "larger", "enlarge"}))
    t = Targeted{ModificationClass::ScalePart, f.value_or(1.2f)};
  else if (any_of_words(lower, {"smaller", "shrink", "shorter", "reduce"}))
    t = Targeted{ModificationClass::ScalePart,
                 f ? std::max(kMinShrinkFactor, 1.0f - std::abs(*f - 1.0f)) : 0.8f};
  else if (lower.contains("longer"))
    t = Targeted{ModificationClass::ScalePart, f.value_or(1.3f)};
  else if (any_of_words(lower, {"thicker", "wider"}))
    t = Targeted{ModificationClass::ChangeProportion, f.value_or(1.25f)};
  else if (any_of_words(lower, {"thinner", "narrower"}))
    t = Targeted{ModificationClass::ChangeProportion, 0.8f};
  else if (any_of_words(lower, {"remove", "delete", "no "}))
    t = Targeted{ModificationClass::RemovePart, std::nullopt};
  else if (any_of_words(lower, {"add ", "give it"}))
    t = Targeted{ModificationClass::AddPart, std::nullopt};
  else if (any_of_words(lower, {"color", "colour"}))
    t = Targeted{ModificationClass::ChangeColor, std::nullopt};
  else if (any_of_words(lower, {"material", "texture", "surface"}))
    t = Targeted{ModificationClass::ChangeSurfaceStyle, std::nullopt};
  if (t && any_of_words(lower, {"shorten", "shorter"})) t->value = 0.75f;
  return t;
}

}  // namespace

// Needed where a plain substring search would misfire: "smaller" contains "all", but must not
// count as the word "all".
bool has_word(std::string_view lower, std::string_view word) {
  std::size_t i = 0;
  while (i < lower.size()) {
    while (i < lower.size() && !is_ascii_alnum(lower[i])) ++i;
    std::size_t j = i;
    while (j < lower.size() && is_ascii_alnum(lower[j])) ++j;
    // The piece is empty only at the end of the text, where the outer loop stops.
    if (j > i && lower.substr(i, j - i) == word) return true;
    i = j;
  }
  return false;
}

std::optional<float> percentage_factor(std::string_view lower) {
  const auto pct = lower.find('%');
  if (pct == std::string_view::npos) return std::nullopt;
  // The decimal number that ends at the sign: digits, with one point between digits.
  std::size_t start = pct;
  while (start > 0 && is_digit(lower[start - 1])) --start;
  // The digits must touch the sign. "20 % bigger" gives no factor, so the caller falls back to its
  // default of 1.2.
  if (start == pct) return std::nullopt;
  // Requiring two characters before the digits keeps the look at start - 2 inside the text.
  if (start >= 2 && lower[start - 1] == '.' && is_digit(lower[start - 2])) {
    start -= 1;
    while (start > 0 && is_digit(lower[start - 1])) --start;
  }
  const std::string number(lower.substr(start, pct - start));
  const double n = std::strtod(number.c_str(), nullptr);
  return static_cast<float>(n / 100.0 + 1.0);
}

std::optional<std::string> colour_from_text(std::string_view lower) {
  static constexpr std::pair<std::string_view, std::string_view> colours[] = {
      {"red", "#E5484D"},   {"blue", "#4C8DFF"},  {"green", "#46A758"}, {"purple", "#8B7BFF"},
      {"black", "#1A1A22"}, {"white", "#F2F4FA"}, {"gold", "#F2B138"},  {"yellow", "#F5D90A"}};
  for (const auto& [word, colour] : colours)
    if (lower.contains(word)) return std::string(colour);
  // Colour words come first, so a hex value is used only when none of them occurs. Fewer than six
  // characters after the sign, as in "#abc", give no colour.
  const auto hash = lower.find('#');
  if (hash != std::string_view::npos && lower.size() - hash - 1 >= 6) return std::string(lower.substr(hash, 7));
  return std::nullopt;
}

EditInterpretation interpret_edit(std::string_view instruction, const std::vector<AssetPart>& parts) {
  const std::string lower = to_lower(instruction);
  // Taken from the instruction as typed, not from the lowercase copy, because it is stored with
  // the edit.
  const std::string note(first_chars(instruction, 80));
  EditInterpretation out;
  const auto add = [&](ModificationClass cls, std::vector<std::string> targets, std::optional<float> value,
                       std::optional<std::string> text) {
    out.modifications.push_back(Modification{.modification_class = cls,
                                             .targets = std::move(targets),
                                             .value = value,
                                             .text_value = std::move(text),
                                             .note = note});
  };
  // At most one whole-asset edit is added. It does not end the reading, so "low poly with a bigger
  // head" gives two modifications.
  if (any_of_words(lower, {"less realistic", "more low", "low-poly", "low poly", "simplif"}))
    add(ModificationClass::SimplifyGeometry, every_part(parts), 0.6f, std::nullopt);
  else if (any_of_words(lower, {"more detail", "increase detail", "more realistic"}))
    add(ModificationClass::IncreaseDetail, every_part(parts), std::nullopt, std::nullopt);
  else if (any_of_words(lower, {"different style", "change the style", "restyle", "completely"}))
    add(ModificationClass::ChangeGlobalStyle, {}, std::nullopt, std::nullopt);

  const auto targeted = targeted_class(lower);
  // Any whole-asset edit found above is still returned.
  if (!targeted) return out;
  const auto colour = colour_from_text(lower);
  const auto ambiguous = [&](std::vector<std::string> candidates) {
    out.ambiguities.push_back(EditAmbiguity{std::string(first_chars(instruction, 60)), std::move(candidates)});
  };
  auto resolved = resolve_parts(parts, instruction);
  switch (resolved.match) {
    case PartMatch::One:
    case PartMatch::Many: {
      // A copy, because the loop below walks resolved.ids while it appends to targets.
      auto targets = resolved.ids;
      // Brings in the other side when the match covered only one, for example because a side word
      // narrowed it. Partners already among the targets are not added twice.
      if (has_word(lower, "both") || has_word(lower, "all"))
        for (const auto& id : resolved.ids) {
          const auto mirror = mirror_part_id(parts, id);
          // mirror_part_id returns a stored symmetry partner without looking for it in parts, so
          // its presence is checked here.
          const bool in_graph =
              mirror && std::ranges::any_of(parts, [&](const AssetPart& p) { return p.qv_object_id == *mirror; });
          if (in_graph && std::ranges::find(targets, *mirror) == targets.end()) targets.push_back(*mirror);
        }
      add(targeted->cls, std::move(targets), targeted->value, colour);
      break;
    }
    case PartMatch::Ambiguous: ambiguous(std::move(resolved.ids)); break;
    case PartMatch::None:
      switch (targeted->cls) {
        // With no part named, a colour or surface edit covers the whole asset: "color it blue"
        // puts "#4C8DFF" on every part that is not a rig bone.
        case ModificationClass::ChangeColor:
        case ModificationClass::ChangeSurfaceStyle:
          add(targeted->cls, shape_parts(parts), targeted->value, colour);
          break;
        case ModificationClass::AddPart: {
          std::string what = "detail";
          // "horns" stands before "horn" because the first hit wins and the plural contains the
          // singular. "add horns" on an asset without horns stores "horns", later shown as "horns
          // added".
          for (std::string_view w : {"horns", "horn", "spikes", "wings", "tail", "crest", "fins"})
            if (lower.contains(w)) {
              what = w;
              break;
            }
          add(targeted->cls, {}, targeted->value, std::move(what));
          break;
        }
        // A removal is never widened to the whole asset; the empty candidate list makes
        // no_edit_text ask which part was meant.
        case ModificationClass::RemovePart: ambiguous({}); break;
        // A size or proportion edit without a part adds nothing, not even an ambiguity.
        default: break;
      }
      break;
  }
  return out;
}

std::string no_edit_text(const EditInterpretation& interpretation) {
  if (interpretation.ambiguities.empty())
    return "I could not turn that into a change. Try e.g. \"make the head 20% larger\" or \"remove the horns\".";
  // Only the first ambiguity is asked about. Candidates wing_left and wing_right give "did you
  // mean wing_left or wing_right?".
  const auto& a = interpretation.ambiguities.front();
  std::string choice = "which part did you mean?";
  if (!a.candidates.empty()) {
    choice = "did you mean ";
    for (std::size_t i = 0; i < a.candidates.size(); ++i) choice += (i ? " or " : "") + a.candidates[i];
    choice += "?";
  }
  return "\"" + a.phrase + "\" is ambiguous \u2014 " + choice + " Please name the part.";
}

}  // namespace zelvador::asset3d
