// The words the selection looks for: prompt terms and required module names.
#include <unicode/uchar.h>

#include <algorithm>

#include "context/context.hpp"
#include "context/tables.hpp"
#include "intelligence/intelligence.hpp"
#include "text.hpp"

namespace zelvador::context {

namespace {

// Limits the terms taken from the prompt's own words; later words are left out.
constexpr std::size_t kTermCap = 24;
// Room on top of the terms already held, so a long prompt cannot crowd out the translations.
constexpr std::size_t kExpansionCap = 12;
// Characters of the stem, not of the word as typed: a longer word whose stem is shorter than this
// is dropped.
constexpr std::size_t kShortestTerm = 3;
constexpr std::size_t kRequireNames = 40;
// Characters read after the opening parenthesis. The closing one may be the 300th at the latest,
// so an argument has at most 299.
constexpr std::size_t kRequireSpan = 300;

// The code point at s[i], advancing i; a malformed byte reads as U+FFFD.
UChar32 next(std::string_view s, std::size_t& i) {
  const Utf8Char c = decode_utf8(s, i);
  i += c.length;
  // U+FFFD is neither alphabetic nor a number, so a malformed byte ends a word.
  return c.valid ? static_cast<UChar32>(c.value) : 0xFFFD;
}

// An underscore joins and other punctuation splits: "coin_shop" is one word, "coin-shop" is two.
bool is_word_char(UChar32 c) {
  if (c == '_') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

const Expansion* expansion_of(std::string_view stem) {
  for (const auto& e : kExpansions)
    if (e.key == stem) return &e;
  return nullptr;
}

// Start of the run of word characters that ends at `end`.
std::size_t word_run_start(std::string_view s, std::size_t end) {
  std::size_t start = end;
  while (start > 0) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the first byte of the character. For
    // a two-byte character C3 A9 it moves from A9 to C3, so that next() decodes the whole
    // character.
    std::size_t back = start - 1;
    while (back > 0 && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80) --back;
    std::size_t i = back;
    if (!is_word_char(next(s, i))) break;
    start = back;
  }
  return start;
}

// The argument of the call whose `(` is at s[open], or none when a line feed
// comes first or the closing parenthesis is not within reach.
std::optional<std::string_view> call_argument(std::string_view s, std::size_t open) {
  // Nested calls are kept whole: in (script:WaitForChild("Shop")) the depth runs 1, 2, 1, 0 and
  // the argument is script:WaitForChild("Shop").
  int depth = 0;
  std::size_t seen = 0;
  for (std::size_t i = open; i < s.size();) {
    const std::size_t at = i;
    const UChar32 c = next(s, i);
    if (c == '\n') return std::nullopt;
    if (c == '(') ++depth;
    if (c == ')' && --depth == 0) return s.substr(open + 1, at - open - 1);
    if (at > open && ++seen >= kRequireSpan) return std::nullopt;
  }
  return std::nullopt;
}

// The trailing identifier of a require argument ("script.Parent.Shop" -> "Shop").
std::string_view module_name(std::string_view arg) {
  // First drops what follows the last word character, then takes the word that ends there:
  // script:WaitForChild("Shop") loses its quote and parenthesis and gives Shop. An argument
  // without word characters gives an empty name. The result is a view into `arg`.
  std::size_t end = arg.size();
  while (end > 0) {
    std::size_t back = end - 1;
    while (back > 0 && (static_cast<unsigned char>(arg[back]) & 0xC0) == 0x80) --back;
    std::size_t i = back;
    if (is_word_char(next(arg, i))) break;
    end = back;
  }
  return arg.substr(word_run_start(arg, end), end - word_run_start(arg, end));
}

}  // namespace

// `cap` bounds the whole list, not the number added by one caller.
void add_term(std::vector<Term>& terms, std::string_view word, std::size_t cap) {
  if (terms.size() >= cap) return;
  if (std::any_of(terms.begin(), terms.end(), [&](const Term& t) { return t.text == word; })) return;
  terms.push_back(Term{std::string(word), listed(kGenericWords, word)});
}

std::vector<Term> prompt_terms(std::string_view prompt) {
  const std::string folded = intelligence::text::fold_accents(prompt);
  std::vector<Term> terms;
  // Views of the constant expansion table, so they stay valid after the word that led to them is
  // gone.
  std::vector<std::string_view> remembered;
  auto take = [&](std::string_view word) {
    const std::string stem = intelligence::text::stem(word);
    if (char_count(stem) < kShortestTerm) return;
    // Both forms are tested, so an inflected word missing from the list is still dropped when its
    // stem is there.
    if (listed(kStopWords, word) || listed(kStopWords, stem)) return;
    // When the cap is reached this adds nothing, yet the word's expansions are still remembered
    // below.
    add_term(terms, stem, kTermCap);
    if (const Expansion* e = expansion_of(stem))
      for (const auto add : e->adds)
        if (!add.empty()) remembered.push_back(add);
  };
  // Start of the current word in bytes, or npos between words.
  std::size_t run = std::string_view::npos;
  for (std::size_t i = 0; i < folded.size();) {
    const std::size_t at = i;
    if (is_word_char(next(folded, i))) {
      if (run == std::string_view::npos) run = at;
    } else if (run != std::string_view::npos) {
      take(std::string_view(folded).substr(run, at - run));
      run = std::string_view::npos;
    }
  }
  // A prompt that ends in a word has no separator to close it, so the last word is taken here.
  if (run != std::string_view::npos) take(std::string_view(folded).substr(run));
  // Read before the loop, because the list grows in it. With 5 terms held the cap is 17, with 24
  // it is 36.
  const std::size_t held = terms.size();
  for (const auto word : remembered) add_term(terms, word, held + kExpansionCap);
  return terms;
}

std::vector<std::string> required_modules(std::string_view text) {
  std::vector<std::string> names;
  constexpr std::string_view kWord = "require";
  for (std::size_t at = text.find(kWord); at != std::string_view::npos && names.size() < kRequireNames;
       at = text.find(kWord, at + kWord.size())) {
    std::size_t open = at + kWord.size();
    // Line feeds are accepted before the parenthesis, though call_argument refuses them inside it.
    while (open < text.size() && (text[open] == ' ' || text[open] == '\t' || text[open] == '\n' ||
                                  text[open] == '\r' || text[open] == '\v' || text[open] == '\f'))
      ++open;
    // Also passes over longer words such as "required" and calls written without parentheses.
    if (open >= text.size() || text[open] != '(') continue;
    const auto arg = call_argument(text, open);
    if (!arg) continue;
    const std::string_view name = module_name(*arg);
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) continue;
    names.emplace_back(name);
  }
  return names;
}

bool module_matches(const WorkspaceFile& file, std::string_view name) {
  // The same limit as for scored files, so a module too large to be scored is not pulled in
  // through a require either.
  if (file.size > 102'400) return false;
  std::string_view path = file.path;
  const auto slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  if (base.ends_with(".luau")) {
    base.remove_suffix(5);
  } else if (base.ends_with(".lua")) {
    base.remove_suffix(4);
  } else {
    return false;
  }
  // Both endings are seven characters long. "src/Shop.server.luau" becomes "Shop.server", then
  // "Shop".
  if (char_count(base) >= 7 && (base.ends_with(".server") || base.ends_with(".client"))) base.remove_suffix(7);
  // An init file stands for its folder, after the endings are gone: "src/Shop/init.server.luau"
  // answers to Shop. At the project root there is no folder to name it, so it matches nothing.
  if (base == "init") {
    if (folder.empty()) return false;
    const auto up = folder.rfind('/');
    base = up == std::string_view::npos ? folder : folder.substr(up + 1);
  }
  // Exact and case-sensitive: "shop" does not find Shop.luau.
  return base == name;
}

}  // namespace zelvador::context
