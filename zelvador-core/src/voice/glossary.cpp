// Spoken development terms back to the spellings a Roblox developer types,
// and the merge of a dictation into the prompt text.
#include <algorithm>
#include <array>

#include "text.hpp"
#include "voice/dictation_text.hpp"

namespace zelvador::voice {

namespace {

constexpr std::size_t kProjectGlossaryMax = 40;
// Counted in bytes over the whole name, dotted path included, so an accented letter uses up more
// than one.
constexpr std::size_t kProjectNameMaxBytes = 40;

bool is_word_char(char32_t c) { return c == U'_' || is_alphanumeric(c); }

bool is_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return is_alphanumeric(c) && !is_alphabetic(c);
}

bool separates_words(char32_t c) {
  return c == U' ' || c == U'-' || c == U'.' || c == U'_' || (c >= 9 && c <= 13) || is_white_space(c);
}

struct LoweredChar {
  std::size_t at = 0;   // byte offset in the text
  std::size_t len = 0;  // byte length in the text
  char32_t value = 0;
  std::string lower;
};

// Keeps each character's place in the original next to its lower-case form, because lower-casing
// can change the byte length; replace_phrase compares the one and copies the other.
std::vector<LoweredChar> lowered_chars(std::string_view text) {
  std::vector<LoweredChar> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = next_char(text, i);
    out.push_back({at, i - at, c, lower_char(c)});
  }
  return out;
}

// Entries ordered by `key`'s byte length, longest first, stable.
template <class Key>
std::vector<GlossaryEntry> longest_first(std::vector<GlossaryEntry> entries, Key key) {
  // Ties keep their incoming order. The list is taken by value, so the caller's own order is
  // untouched.
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const GlossaryEntry& a, const GlossaryEntry& b) { return key(a).size() > key(b).size(); });
  return entries;
}

// Compared whole with a lower-cased first word, so entries must be lower-case. The array size must
// equal the number of words: a larger one leaves empty entries, which a dictation that opens with
// a punctuation mark would match.
constexpr std::array<std::string_view, 17> kConnectors = {"or",   "so",   "et",   "ou",   "and",  "but",
                                                          "then", "with", "also", "plus", "mais", "puis",
                                                          "avec", "donc", "pour", "aussi", "ensuite"};

}  // namespace

std::string normalize_spaces(std::string_view text) {
  std::string out;
  for (auto w : split_white_space(text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

namespace {

bool all_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool ascii_word_char(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The same pass for ASCII text, which is most dictation: lower-casing keeps
// every byte in place, so the lowered text is searched directly.
std::string replace_ascii_phrase(std::string_view text, std::string_view lower_phrase, std::string_view replacement) {
  std::string lower_text(text);
  for (auto& c : lower_text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::size_t at = lower_text.find(lower_phrase);
  if (at == std::string::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + replacement.size());
  std::size_t copied = 0;
  // For "gui" in "guide gui", the hit at 0 is refused because "d" follows, and the one at 6 is
  // taken: "guide " is copied, then the replacement, and both positions move to 9. Borders are
  // read from the original text, so a replacement already written does not affect them.
  for (; at != std::string::npos; at = lower_text.find(lower_phrase, at)) {
    const std::size_t end = at + lower_phrase.size();
    if ((at > 0 && ascii_word_char(text[at - 1])) || (end < text.size() && ascii_word_char(text[end]))) {
      // The search moves on by one byte, not by the phrase's length, as a valid hit may overlap
      // the refused one. The bytes passed over are appended later, from `copied` on.
      ++at;
      continue;
    }
    out.append(text, copied, at - copied);
    out += replacement;
    copied = at = end;
  }
  out.append(text, copied);
  return out;
}

}  // namespace

std::string replace_phrase(std::string_view text, std::string_view phrase, std::string_view replacement) {
  const std::string lower_phrase = to_lower(phrase);
  // An empty phrase has to leave here: the search in replace_ascii_phrase would find it again and
  // again without moving forward.
  if (lower_phrase.empty()) return std::string(text);
  if (all_ascii(text) && all_ascii(lower_phrase)) return replace_ascii_phrase(text, lower_phrase, replacement);
  const auto chars = lowered_chars(text);
  std::string lower_text;
  lower_text.reserve(text.size());
  for (const auto& c : chars) lower_text += c.lower;
  if (lower_text.find(lower_phrase) == std::string::npos) return std::string(text);

  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < chars.size();) {
    std::size_t j = i, m = 0;
    bool matched = false;
    if (i == 0 || !is_word_char(chars[i - 1].value)) {
      // Consumes whole characters until the phrase is used up, so a match cannot end inside the
      // lower-case form of one character.
      while (j < chars.size() && m < lower_phrase.size() &&
             lower_phrase.compare(m, chars[j].lower.size(), chars[j].lower) == 0 && !chars[j].lower.empty()) {
        m += chars[j].lower.size();
        ++j;
      }
      matched = m == lower_phrase.size() && j > i && (j == chars.size() || !is_word_char(chars[j].value));
    }
    if (matched) {
      out += replacement;
      i = j;
    } else {
      out += text.substr(chars[i].at, chars[i].len);
      ++i;
    }
  }
  return out;
}

const std::vector<GlossaryEntry>& builtin_glossary() {
  // Some terms appear twice, for the spaced and the joined spelling. The joined one restores the
  // capitals: "tweenservice" becomes "TweenService".
  static const std::vector<GlossaryEntry> pairs = {
      {"Roblox", "roblox"},
      {"Luau", "luau"},
      {"TweenService", "tween service"},
      {"TweenService", "tweenservice"},
      {"ScreenGui", "screen gui"},
      {"ScreenGui", "screengui"},
      {"RemoteEvent", "remote event"},
      {"RemoteEvent", "remoteevent"},
      {"RemoteFunction", "remote function"},
      {"ModuleScript", "module script"},
      {"ModuleScript", "modulescript"},
      {"LocalScript", "local script"},
      {"LocalScript", "localscript"},
      {"Humanoid", "humanoid"},
      {"DataStore", "data store"},
      {"DataStore", "datastore"},
      {"Blender", "blender"},
      {"Unity", "unity"},
      {"Unreal", "unreal"},
      {"GUI", "gui"},
      {"HUD", "hud"},
      {"NPC", "npc"},
      {"NPCs", "npcs"},
      {"UI", "ui"},
      {"UX", "ux"},
      {"ReplicatedStorage", "replicated storage"},
      {"ServerScriptService", "server script service"},
      {"StarterGui", "starter gui"},
      {"Workspace", "workspace"},
      {"Rojo", "rojo"},
  };
  return pairs;
}

std::string apply_glossary(std::string_view text) {
  // Sorted once, on first use. Each entry then works on the previous one's output; a finished
  // "ScreenGui" is not touched by the later "gui" pass, because "gui" there follows a word
  // character.
  static const std::vector<GlossaryEntry> ordered =
      longest_first(builtin_glossary(), [](const GlossaryEntry& e) -> const std::string& { return e.spoken; });
  std::string out(text);
  for (const auto& e : ordered) out = replace_phrase(out, e.spoken, e.term);
  return out;
}

// "HTTPServer2Go" gives "http server2 go": S starts a word because a lower-case letter follows the
// run of capitals, G because a digit precedes it, while the 2 stays with the letters before it.
std::string spoken_form(std::string_view identifier) {
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < identifier.size();) chars.push_back(next_char(identifier, i));
  std::vector<std::string> words;
  std::string word;
  const auto end_word = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (separates_words(c)) {
      end_word();
      continue;
    }
    if (is_uppercase(c)) {
      if (i > 0) {
        const char32_t prev = chars[i - 1];
        const bool next_lower = i + 1 < chars.size() && is_lowercase(chars[i + 1]);
        if (is_lowercase(prev) || is_digit(prev) || (is_uppercase(prev) && next_lower)) end_word();
      }
      // Capitals beyond ASCII are kept as they are; matching still works because replace_phrase
      // lower-cases the phrase itself.
      if (c < 0x80) word += static_cast<char>(c - 'A' + 'a');
      else append_utf8(word, c);
      continue;
    }
    append_utf8(word, c);
  }
  end_word();
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::vector<GlossaryEntry> build_project_glossary(const std::vector<std::string>& vocabulary) {
  std::vector<GlossaryEntry> out;
  for (const auto& raw : vocabulary) {
    const std::string_view name = trim_white_space(raw);
    if (name.empty() || name.size() > kProjectNameMaxBytes) continue;
    bool control = false;
    for (std::size_t i = 0; i < name.size() && !control;) control = is_control_char(next_char(name, i));
    if (control) continue;
    // Keeps what follows the last dot: "Shared.CombatService" gives the term "CombatService" and
    // the spoken form "combat service". A name ending in a dot gives an empty term, which drops
    // out at the test for a space.
    const std::size_t dot = name.rfind('.');
    const std::string term(dot == std::string_view::npos ? name : name.substr(dot + 1));
    std::string spoken = spoken_form(term);
    // One-word names are left out; otherwise a script called "Door" would put a capital on each
    // dictated "door".
    if (spoken.find(' ') == std::string::npos) continue;
    if (std::any_of(out.begin(), out.end(), [&](const GlossaryEntry& e) { return e.term == term; })) continue;
    out.push_back({term, std::move(spoken)});
  }
  // Cut after duplicates and one-word names are gone, so the limit counts usable entries, in
  // vocabulary order.
  if (out.size() > kProjectGlossaryMax) out.resize(kProjectGlossaryMax);
  return out;
}

std::string apply_project_glossary(std::string_view text, const std::vector<GlossaryEntry>& glossary) {
  std::string out(text);
  // The order matters here: with "combat service" ahead of "combat service manager", the text
  // would become "CombatService manager" and the longer phrase would no longer be found.
  for (const auto& e : longest_first(glossary, [](const GlossaryEntry& g) -> const std::string& { return g.spoken; }))
    out = replace_phrase(out, e.spoken, e.term);
  return out;
}

std::string merge_dictation(std::string_view existing, std::string_view dictated, bool replace) {
  const std::string_view d = trim_white_space(dictated);
  // With nothing to join to, the dictation stands alone. Past this line `existing` has a visible
  // character, which e.back() relies on.
  if (replace || trim_white_space(existing).empty()) return capitalize_first(d);
  const std::string_view e = trim_white_space_end(existing);
  std::size_t i = 0;
  while (i < d.size()) {
    std::size_t next = i;
    if (!is_alphanumeric(next_char(d, next))) break;
    i = next;
  }
  const std::string w = to_lower(d.substr(0, i));
  std::string out(e);
  const char last = e.back();
  // Tested before the connectors: after "Add a door." the dictation "and a window" becomes "And a
  // window", whereas after "Add a door" it goes on as "and a window".
  if (last == '.' || last == '!' || last == '?' || last == ':' || last == ';') return out + " " + capitalize_first(d);
  if (std::find(kConnectors.begin(), kConnectors.end(), w) != kConnectors.end()) return out + " " + lowercase_first(d);
  if (last == ',') return out + " " + capitalize_first(d);
  return out + ". " + capitalize_first(d);
}

std::uint64_t word_count(std::string_view text) { return split_white_space(text).size(); }

}  // namespace zelvador::voice
