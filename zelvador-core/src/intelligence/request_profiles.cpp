// The UI and 3D sub-profiles of a request: plain substring tests on a padded,
// folded text, some of them at a word start.
#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "intelligence/intelligence.hpp"
#include "intelligence/request_profile_tables.hpp"
#include "intelligence/unicode.hpp"
#include "text.hpp"

namespace zelvador::intelligence {
namespace {

bool contains(std::string_view text, std::string_view term) { return text.find(term) != std::string_view::npos; }

// Only a space counts as the border before a word, so a term at index 0 is not a hit; callers pad
// the text to make the first word count. The end of the word is not checked, which lets "quest"
// find "quests".
bool at_word_start(std::string_view text, std::string_view term) {
  std::size_t from = 0;
  while ((from = text.find(term, from)) != std::string_view::npos) {
    if (from > 0 && text[from - 1] == ' ') return true;
    // Goes on one byte after a hit inside a word, since a later one may still start a word: in
    // "xshop shop" the hit at 1 follows an "x", the one at 6 follows a space. It also keeps the
    // loop from finding the same place again.
    ++from;
  }
  return false;
}

// The terms are compared unfolded, so a table passed here must already be spelled as folding
// leaves the text. Tables with accents or apostrophes need each entry folded first, as profile_ui
// does for gameplay_words.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& terms) {
  return std::any_of(terms.begin(), terms.end(), [&](std::string_view t) { return contains(text, t); });
}

// Counts the terms that occur, not how often they do: with complexity_words, "a button, a button
// and a list" gives 2.
template <std::size_t N>
int count_contained(std::string_view text, const std::array<std::string_view, N>& terms) {
  return static_cast<int>(std::count_if(terms.begin(), terms.end(), [&](std::string_view t) { return contains(text, t); }));
}

// The text with one space on each side, so that word starts need no special case.
std::string padded(std::string folded) {
  std::string out;
  out.reserve(folded.size() + 2);
  out.push_back(' ');
  out += folded;
  out.push_back(' ');
  return out;
}

// Keeps the order of first recording, which is the order of the table. Without the check one "ui"
// in a request could be recorded again through its spelling with a comma, and profile_ui would
// take the list for two separate signs of an interface.
void record_once(std::vector<std::string>& list, std::string term) {
  if (std::find(list.begin(), list.end(), term) == list.end()) list.push_back(std::move(term));
}

RequirementLevel requirement_level(int n) {
  if (n <= 0) return RequirementLevel::None;
  if (n == 1) return RequirementLevel::Low;
  if (n == 2) return RequirementLevel::Medium;
  return RequirementLevel::High;
}

}  // namespace

// Works in three steps: collect the UI terms, settle on a screen type, then grade the request by
// counting words. A default-built profile is returned before any grading when no screen is named
// and the terms are too few.
UiProfile profile_ui(std::string_view request, bool mobile_target) {
  const std::string haystack = padded(fold_without_apostrophes(request));

  std::vector<std::string> matched;
  for (const auto term : tables::ui_profile_terms) {
    const std::string folded = fold_without_apostrophes(term);
    // A term with a leading space brings its own word border and is searched as it is;
    // at_word_start would ask for a second space before it. The others may start a longer word, so
    // "menu" also finds "menus".
    const bool hit = folded.starts_with(' ') ? contains(haystack, folded) : at_word_start(haystack, folded);
    if (!hit) continue;
    // Brings the spellings of a term together, so that " ui," is recorded as "ui" and can equal an
    // entry of ui_generic_terms.
    std::string recorded(trim_white_space(folded));
    while (!recorded.empty() && (recorded.back() == '.' || recorded.back() == ',')) recorded.pop_back();
    record_once(matched, std::move(recorded));
  }

  std::optional<ScreenType> screen;
  for (const auto& st : tables::screen_terms) {
    if (at_word_start(haystack, fold_without_apostrophes(st.term))) {
      screen = st.type;
      break;
    }
  }
  // Asks whether a screen term was found, not which type it gave. "a menu" has the type Generic
  // but still counts as specific and gets a Medium UI requirement, where "a gui" gets Low. A
  // specific request may have no matched terms at all: "backpack" is a screen term only.
  const bool specific = screen.has_value();
  if (!specific) {
    if (matched.empty()) return UiProfile{};
    const bool generic_named = std::any_of(matched.begin(), matched.end(), [](const std::string& m) {
      return std::find(tables::ui_generic_terms.begin(), tables::ui_generic_terms.end(), m) !=
             tables::ui_generic_terms.end();
    });
    // A single ordinary word is too weak: "a red button" records just "button" and gives no
    // profile, while "a button and a panel" records two terms and gives a Generic screen.
    if (!generic_named && matched.size() < 2) return UiProfile{};
    screen = ScreenType::Generic;
  }

  const int visual = count_contained(haystack, tables::visual_words);
  const int interaction = count_contained(haystack, tables::interaction_words);
  const int animation = count_contained(haystack, tables::animation_words);
  const int complexity = count_contained(haystack, tables::complexity_words);

  UiProfile p;
  p.is_ui_task = true;
  p.screen_type = screen;
  p.ui_requirement = specific ? (complexity >= 2 ? RequirementLevel::High : RequirementLevel::Medium)
                              : RequirementLevel::Low;
  // A named screen counts as one visual sign, so it reaches Medium with one visual word ("a modern
  // shop"), where an unnamed one needs two.
  const int n = specific ? visual + 1 : visual;
  p.visual_requirement = n <= 1 ? RequirementLevel::Low : n == 2 ? RequirementLevel::Medium : RequirementLevel::High;
  // The caller's mobile target has the same weight as a mobile word, and both come before the
  // desktop words, which can't lower the requirement then.
  if (mobile_target || contains_any(haystack, tables::mobile_words)) {
    p.responsive_requirement = RequirementLevel::High;
  } else if (contains_any(haystack, tables::desktop_words)) {
    p.responsive_requirement = RequirementLevel::Low;
  } else {
    p.responsive_requirement = RequirementLevel::Medium;
  }
  if (interaction >= 3) {
    p.interaction_requirement = RequirementLevel::High;
  } else if (interaction == 2 || specific) {
    p.interaction_requirement = RequirementLevel::Medium;
  } else {
    p.interaction_requirement = RequirementLevel::Low;
  }
  p.animation_requirement = requirement_level(animation);
  // For "inventory grid with tabs, drag and drop" the complexity is 2 ("grid", "tab"), a specific
  // screen with at least 2 adds 1, and the three interactions "drag", "drop" and "tab" add 1,
  // which makes 4.
  int score = complexity + (complexity >= 2 && specific ? 1 : 0) +
              (p.interaction_requirement == RequirementLevel::High ? 1 : 0);
  // The cap comes before the narrowing cast, so the stored value stays in 0 to 4 however many
  // words are found.
  p.ui_complexity = static_cast<std::uint8_t>(std::min(score, 4));
  p.mixed_with_gameplay = std::any_of(tables::gameplay_words.begin(), tables::gameplay_words.end(),
                                      [&](std::string_view w) { return contains(haystack, fold_without_apostrophes(w)); });
  p.matched_terms = std::move(matched);
  return p;
}

// Compares whole terms, so it expects the trimmed and folded ones of a matched list, not words
// taken straight from a request: "models" is no kind, "model" is.
bool is_asset_kind_term(std::span<const std::string> matched_terms) {
  return std::any_of(matched_terms.begin(), matched_terms.end(), [](const std::string& m) {
    return std::find(tables::asset_kind_words.begin(), tables::asset_kind_words.end(), m) !=
           tables::asset_kind_words.end();
  });
}

namespace {

std::vector<std::string> matched_three_d_terms(std::string_view haystack) {
  std::vector<std::string> matched;
  for (const auto term : tables::three_d_terms) {
    const bool spaced = term.starts_with(' ') || term.ends_with(' ');
    // The padding of the text lets "car " match when "car" is the last word of the request.
    // Trimming then makes the recorded term comparable with asset_kind_words.
    if (spaced ? contains(haystack, term) : at_word_start(haystack, term)) record_once(matched, std::string(trim_white_space(term)));
  }
  return matched;
}

// The chat's rule: a strong 3D term, or an asset named with a creation verb and no UI word.
bool asks_for_3d(std::string_view haystack, std::span<const std::string> matched) {
  // Searched in the text itself and not in the matched list, which may therefore be empty when
  // this holds: "remesh" contains "mesh", but not at a word start.
  const bool strong = contains_any(haystack, tables::strong_three_d_terms);
  const bool asks_asset = !contains_any(haystack, tables::three_d_ui_words) &&
                          contains_any(haystack, tables::three_d_action_verbs) && is_asset_kind_term(matched);
  return strong || asks_asset;
}

// Marks the profile as 3D without any test, so callers must have decided that before. Each trait
// is read from the same padded text and has a default for when no word speaks of it.
ThreeDProfile three_d_traits(std::string_view haystack, std::vector<std::string> matched, bool mobile_target) {
  ThreeDProfile p;
  p.requires3d = true;
  p.asset_type = asset3d::AssetType::Model;
  for (const auto& group : tables::asset_groups) {
    const bool hit = std::any_of(group.substrings.begin(), group.substrings.end(),
                                 [&](std::string_view s) { return !s.empty() && contains(haystack, s); });
    if (hit) {
      p.asset_type = group.type;
      break;
    }
  }
  const bool detailed = contains_any(haystack, tables::detailed_words);
  const bool simple = contains_any(haystack, tables::simple_words);
  p.visual_complexity = detailed ? RequirementLevel::High : RequirementLevel::Medium;
  p.geometry_complexity = detailed ? RequirementLevel::High : simple ? RequirementLevel::Low : RequirementLevel::Medium;
  using asset3d::AssetType;
  // The type alone can demand a rig: "a dragon" gets High without a word about bones.
  const bool rigged_kind = p.asset_type == AssetType::Character || p.asset_type == AssetType::Creature ||
                           p.asset_type == AssetType::Rig;
  p.rig_requirement = rigged_kind || contains_any(haystack, tables::rig_words) ? RequirementLevel::High
                                                                             : RequirementLevel::None;
  p.animation_requirement = p.asset_type == AssetType::Animation || contains_any(haystack, tables::animation_3d_words)
                                ? RequirementLevel::High
                                : RequirementLevel::None;
  p.texture_requirement = contains_any(haystack, tables::texture_words) ? RequirementLevel::Medium : RequirementLevel::Low;
  p.engine_target = "roblox";
  // The caller's target is only the starting value. Words in the request override it, and "mobile"
  // is tried first, so a request that names both mobile and desktop ends as "mobile".
  std::string_view target = mobile_target ? "mobile" : "cross";
  if (contains(haystack, "mobile")) {
    target = "mobile";
  } else if (contains(haystack, "desktop") || contains(haystack, "pc")) {
    target = "pc";
  }
  p.performance_target = std::string(target);
  p.matched_terms = std::move(matched);
  return p;
}

}  // namespace

// The strict entry: without a strong term, or a verb with an asset kind and no UI word, the result
// is a default-built profile. The matched terms are moved on only after asks_for_3d has read them.
ThreeDProfile profile_three_d(std::string_view request, bool mobile_target) {
  const std::string haystack = padded(text::fold_accents(request));
  auto matched = matched_three_d_terms(haystack);
  if (!asks_for_3d(haystack, matched)) return ThreeDProfile{};
  return three_d_traits(haystack, std::move(matched), mobile_target);
}

namespace {

// Reads whole code points, as uni::next moves `i` past each one. An empty text, or one of digits
// and punctuation only, gives false, which keeps profile_asset_request from taking "123" for a
// description.
bool holds_letter(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (uni::is_alphabetic(uni::next(text, i))) return true;
  }
  return false;
}

// A word of a request as it stands there (its bytes, `begin` to `end`) and
// folded; a mark that ends a phrase is a word with nothing folded.
struct Word {
  std::string folded;
  // Byte offsets into the request, not into the folded text, whose length may differ. They let
  // asked_thing cut the name out with its accents intact.
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Other marks only separate words: the hyphen in "low-poly" gives "low" and "poly" within one
// phrase.
bool ends_phrase(char32_t c) {
  return c == ',' || c == ';' || c == ':' || c == '.' || c == '!' || c == '?' || c == '(' || c == ')' || c == '\n';
}

// The words of a request in order: its runs of letters and digits, each
// folded, with a word of nothing for each mark that ends a phrase.
std::vector<Word> studio_words(std::string_view request) {
  std::vector<Word> words;
  std::size_t start = std::string_view::npos;
  // Closes the open word, if there is one, at byte `at`. Resetting `start` to npos means no word
  // is open, so a run of separators adds nothing.
  const auto end_word = [&](std::size_t at) {
    if (start != std::string_view::npos)
      words.push_back({text::fold_accents(request.substr(start, at - start)), start, at});
    start = std::string_view::npos;
  };
  for (std::size_t i = 0; i < request.size();) {
    const std::size_t at = i;
    const char32_t c = uni::next(request, i);
    if (uni::is_alnum(c)) {
      if (start == std::string_view::npos) start = at;
      continue;
    }
    // The word goes in before the mark that follows it, or the phrase would end one word early. "a
    // red chest, please" gives "a", "red", "chest", an empty word and "please".
    end_word(at);
    if (ends_phrase(c)) words.push_back({{}, at, i});
  }
  // A word that runs to the end of the request has no separator to close it and would be lost
  // without this call.
  end_word(request.size());
  return words;
}

// Also takes a word with one "s" added, so "buttons" is found as "button". Both sides must be
// folded already.
template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view w) {
    return word == w || (word.size() == w.size() + 1 && word.starts_with(w) && word.back() == 's');
  });
}

bool breaks_phrase(const Word& w) { return w.folded.empty() || is_one_of(w.folded, tables::studio_phrase_breaks); }

// The span points into the vector the phrase was cut from, so that vector must outlive the phrase
// and stay unchanged.
struct Phrase {
  std::span<const Word> words;
  bool introduced = false;  // by a word such as "with" or "for"
  std::size_t next = 0;     // where the next phrase starts
};

// Skips the breaks at `from`, then takes words up to the next break. In "a chest with gold" the
// first phrase is "a chest" and `next` points at "with"; the call from there returns "gold" as
// introduced. An empty `words` means the request has no further phrase.
Phrase phrase_at(const std::vector<Word>& words, std::size_t from) {
  Phrase p;
  // A punctuation mark is skipped without marking the phrase as introduced; only a break word does
  // that.
  for (; from < words.size() && breaks_phrase(words[from]); ++from)
    p.introduced = p.introduced || !words[from].folded.empty();
  const std::size_t first = from;
  while (from < words.size() && !breaks_phrase(words[from])) ++from;
  p.words = std::span(words).subspan(first, from - first);
  p.next = from;
  return p;
}

// The first phrase no word such as "for" introduces ("For the lobby: a
// main menu" makes a menu), else the first phrase.
Phrase made_phrase(const std::vector<Word>& words) {
  const Phrase first = phrase_at(words, 0);
  // Ends at the empty phrase past the last word. If every phrase is introduced, as in "for the
  // lobby", the first one is returned after all.
  for (Phrase p = first; !p.words.empty(); p = phrase_at(words, p.next))
    if (!p.introduced) return p;
  return first;
}

bool holds_any(std::span<const Word> phrase, auto is_kind) {
  return std::any_of(phrase.begin(), phrase.end(), [&](const Word& w) { return is_kind(w.folded); });
}

bool names_interface(const std::string& w) { return is_one_of(w, tables::studio_interface_words); }
bool names_ui_or_thing(const std::string& w) { return is_one_of(w, tables::studio_ui_or_thing_words); }

bool qualifies_as_interface(std::span<const Word> phrase) {
  // The space around each word makes a plain search match whole words, also for qualifiers of two
  // words such as "game over". "map" is then found in " the map button " but not in " the maple
  // button ".
  std::string joined = " ";
  for (const auto& w : phrase) joined += w.folded + " ";
  return std::any_of(tables::studio_interface_qualifiers.begin(), tables::studio_interface_qualifiers.end(),
                     [&](std::string_view q) {
                       const std::string word = " " + std::string(q);
                       return contains(joined, word + " ") || contains(joined, word + "s ");
                     });
}

// Whether what the request asks to make is a screen, a menu or a HUD: its
// first phrase names an interface, or a screen or button in it is one of an
// interface ("the inventory screen", "a play button") or holds or sits on
// one ("a screen with three buttons", "a button for the main menu"). A UI
// word anywhere else names where the thing goes or a part of it ("an arcade
// cabinet with a screen").
bool asks_for_interface(const std::vector<Word>& words) {
  const Phrase made = made_phrase(words);
  if (holds_any(made.words, names_interface)) return true;
  // Without a screen or button in the phrase the following words are not looked at, which is what
  // keeps the arcade cabinet from counting as an interface.
  if (!holds_any(made.words, names_ui_or_thing)) return false;
  if (qualifies_as_interface(made.words)) return true;
  // Only the one phrase after the made one is read. For "a screen with three buttons" that is
  // "three buttons", and the plural still matches "button".
  const auto following = phrase_at(words, made.next).words;
  return holds_any(following, names_interface) || holds_any(following, names_ui_or_thing);
}

}  // namespace

// Wider than profile_three_d: any request that holds a letter and does not ask for an interface
// gets a profile. "a wooden chest" has no 3D term and still comes back as a Model with no matched
// terms. The 3D rule also outranks the interface reading, so "a low-poly menu board" is accepted.
ThreeDProfile profile_asset_request(std::string_view request, bool mobile_target) {
  const std::string haystack = padded(text::fold_accents(request));
  auto matched = matched_three_d_terms(haystack);
  const bool described = holds_letter(request) && !asks_for_interface(studio_words(request));
  if (!asks_for_3d(haystack, matched) && !described) return ThreeDProfile{};
  return three_d_traits(haystack, std::move(matched), mobile_target);
}

// Drops the lead words from the made phrase and returns the rest as written: "fais une épée, stp"
// gives "épée". The result is empty when no phrase from there on keeps a word, as for "please".
std::string asked_thing(std::string_view request) {
  const auto words = studio_words(request);
  for (Phrase p = made_phrase(words); !p.words.empty(); p = phrase_at(words, p.next)) {
    auto named = p.words;
    while (!named.empty() && is_one_of(named.front().folded, tables::studio_thing_lead_words)) named = named.subspan(1);
    // A phrase of lead words only names nothing, so the next is tried: "can you make this: a
    // wooden chest" gives "wooden chest". The check must come before front() and back(), which
    // need a word.
    if (named.empty()) continue;
    // Cuts from the first kept word to the last in one piece, so what stands between them, such as
    // the hyphen of "low-poly chest", is kept.
    const auto asked = request.substr(named.front().begin, named.back().end - named.front().begin);
    return without_invisibles(text::collapse_white_space(asked));
  }
  return {};
}

}  // namespace zelvador::intelligence
