// Keyword matching regardless of case, accents and plurals.
#include <cstring>

#include "intelligence/intelligence.hpp"
#include "intelligence/unicode.hpp"
#include "text.hpp"

namespace zelvador::intelligence {
namespace {

// The fold of one character, or nullptr when it is not in the fold table.
const char* fold_of(char32_t c) {
  // Capital and small letters share a fold, so É (0xC9, index 9) and é (0xE9, index 41) both give
  // "e". A nullptr entry, as for ß or ø, leaves the character to plain lower-casing in
  // fold_accents.
  if (c >= 0xC0 && c <= 0xFF) {
    static constexpr const char* latin1[64] = {
        "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",  // C0-CF
        nullptr, "n", "o", "o", "o", "o", "o", nullptr, nullptr, "u", "u", "u", "u", nullptr, nullptr, nullptr,
        "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",  // E0-EF
        nullptr, "n", "o", "o", "o", "o", "o", nullptr, nullptr, "u", "u", "u", "u", nullptr, nullptr, "y",
    };
    return latin1[c - 0xC0];
  }
  switch (c) {
    case 0x152:
    case 0x153:
      return "oe";
    case 0xB4:
    case 0x2BC:
    case 0x2018:
    case 0x2019:
    case 0x60:
      return "'";
    default:
      return nullptr;
  }
}

bool is_word_char(char32_t c) { return uni::is_alnum(c); }

}  // namespace

namespace text {

std::string fold_accents(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // A backtick is ASCII but has to reach fold_of, which turns it into an apostrophe, so it is
    // kept out of this shortcut.
    if (b < 0x80 && b != 0x60) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++i;
      continue;
    }
    const char32_t c = uni::next(s, i);
    if (const char* f = fold_of(c)) {
      out += f;
    } else {
      uni::append_lower(out, c);
    }
  }
  return out;
}

// Only `term` is folded here; `text` is searched as given, so the caller has to pass it already
// folded. A leading or trailing asterisk lifts the word boundary on that side: "cat" is found in
// "cats" but not in "catalog", while "cat*" is found in both.
bool contains_term(std::string_view text, std::string_view term) {
  const bool lead = !term.empty() && term.front() == '*';
  const bool trail = !term.empty() && term.back() == '*';
  std::size_t b = 0;
  std::size_t e = term.size();
  while (b < e && term[b] == '*') ++b;
  while (e > b && term[e - 1] == '*') --e;
  const std::string folded = fold_accents(term.substr(b, e - b));
  const std::string_view needle = trim_white_space(folded);
  // A term of nothing but asterisks or blanks ends here; an empty needle would be found at every
  // position.
  if (needle.empty()) return false;

  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t at = text.find(needle, from);
    if (at == std::string_view::npos) return false;
    const bool left_open = at == 0 || lead || !is_word_char(uni::prev(text, at));
    bool right_open = trail;
    const std::size_t end = at + needle.size();
    if (!right_open) {
      if (end >= text.size()) {
        right_open = true;
      } else {
        std::size_t i = end;
        const char32_t after = uni::next(text, i);
        if (!is_word_char(after)) {
          right_open = true;
        } else if (after == 's') {
          // A plural s counts only when the word stops right after it: "cat" matches "cats" but
          // not "catsup".
          right_open = i >= text.size() || [&] {
            std::size_t j = i;
            return !is_word_char(uni::next(text, j));
          }();
        }
      }
    }
    if (left_open && right_open) return true;
    // Moves on by one character rather than by the needle, so that overlapping hits are tried.
    // With "a a" in "xa a a", the hit at 1 fails on the x and the one at 3 matches.
    std::size_t step = at;
    uni::next(text, step);
    from = step;
  }
  return false;
}

// Cutting one byte is enough because s and x are ASCII. "joueurs" gives "joueur" and "bateaux"
// gives "bateau"; "class" and words under four characters such as "bus" stay whole.
std::string stem(std::string_view word) {
  const std::size_t n = char_count(word);
  if (n < 4) return std::string(word);
  if (n >= 5 && (word.ends_with("aux") || word.ends_with("eux"))) return std::string(word.substr(0, word.size() - 1));
  if (word.ends_with('s') && !word.ends_with("ss")) return std::string(word.substr(0, word.size() - 1));
  return std::string(word);
}

std::vector<std::string> tokens(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  std::size_t run = std::string_view::npos;
  auto flush = [&](std::size_t end) {
    if (run == std::string_view::npos) return;
    out.push_back(stem(fold_accents(s.substr(run, end - run))));
    run = std::string_view::npos;
  };
  while (i < s.size()) {
    const std::size_t at = i;
    const char32_t c = uni::next(s, i);
    if (uni::is_alnum(c)) {
      if (run == std::string_view::npos) run = at;
    } else {
      flush(at);
    }
  }
  flush(s.size());
  return out;
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  for (const auto word : split_white_space(s)) {
    if (!out.empty()) out.push_back(' ');
    out += word;
  }
  return out;
}

}  // namespace text

// Folding comes first because it turns curly apostrophes and backticks into the plain one that the
// loop replaces: "l’Arme" becomes "l arme".
std::string fold_without_apostrophes(std::string_view s) {
  std::string out = text::fold_accents(s);
  for (char& ch : out) {
    if (ch == '\'') ch = ' ';
  }
  return out;
}

PromptForms prompt_forms(std::string_view prompt) {
  std::string split;
  split.reserve(prompt.size() + 8);
  std::size_t i = 0;
  char32_t before = 0;
  while (i < prompt.size()) {
    const char32_t c = uni::next(prompt, i);
    if (c == '_') {
      split.push_back(' ');
    } else {
      // The split needs the original case, so it runs before folding. "DataStore" ends as "data
      // store" and "v2UI" as "v2 ui", but "HTTPServer" stays one word because each later capital
      // follows another capital.
      if (uni::is_uppercase(c) && before != 0 && (uni::is_lowercase(before) || (before >= '0' && before <= '9'))) {
        split.push_back(' ');
      }
      append_utf8(split, c);
    }
    before = c;
  }
  return PromptForms{text::fold_accents(prompt), text::fold_accents(split)};
}

}  // namespace zelvador::intelligence
