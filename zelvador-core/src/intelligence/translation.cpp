// Language detection from marker words, and the pure steps of prompt
// translation: cleaning the translator's reply and the result record.
#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "intelligence/intelligence.hpp"
#include "intelligence/translation_tables.hpp"
#include "intelligence/unicode.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::intelligence {
namespace {

// Compares exactly, so `w` has to be folded already, like the table entries.
template <std::size_t N>
bool in(const std::array<std::string_view, N>& list, std::string_view w) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

// The letter table holds small letters only, so a capital É does not count. The ranges cover
// Cyrillic, Arabic, Japanese kana and Chinese characters.
bool is_marker_char(char32_t c) {
  if (std::find(tables::marker_letters.begin(), tables::marker_letters.end(), c) != tables::marker_letters.end()) {
    return true;
  }
  return (c >= 0x400 && c <= 0x4FF) || (c >= 0x600 && c <= 0x6FF) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0x4E00 && c <= 0x9FFF);
}

// Each backtick flips the state, so a fence of three opens and closes just as a single one does,
// and text after an unclosed backtick is dropped.
std::string without_code(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool skipping = false;
  for (const char ch : text) {
    if (ch == '`') {
      skipping = !skipping;
    } else if (!skipping) {
      out.push_back(ch);
    }
  }
  return out;
}

// Runs of characters for which `word` holds.
template <class Pred>
std::vector<std::string_view> runs(std::string_view s, Pred word) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < s.size()) {
    const std::size_t at = i;
    const char32_t c = uni::next(s, i);
    if (word(c)) {
      if (start == std::string_view::npos) start = at;
    } else if (start != std::string_view::npos) {
      out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

}  // namespace

namespace text {

DetectedLanguage detect_language(std::string_view original) {
  const std::string code_free = without_code(original);

  std::unordered_set<std::string> identifiers;
  for (const auto run : runs(code_free, [](char32_t c) { return uni::is_alnum(c) || c == '_'; })) {
    int upper = 0;
    for (std::size_t i = 0; i < run.size();) upper += uni::is_uppercase(uni::next(run, i)) ? 1 : 0;
    // Names such as "DataStore" are remembered folded, as "datastore", so that the word loop below
    // can skip them. The capitals have to be counted here, since folding loses them.
    if (upper >= 2) identifiers.insert(fold_accents(run));
  }

  const std::string folded = fold_accents(code_free);
  // Views into `folded`, which therefore has to outlive them.
  std::vector<std::string_view> words;
  int elisions = 0;
  for (auto run : runs(folded, [](char32_t c) { return uni::is_alnum(c) || c == '_' || c == '\''; })) {
    while (!run.empty() && run.front() == '\'') run.remove_prefix(1);
    while (!run.empty() && run.back() == '\'') run.remove_suffix(1);
    if (run.empty()) continue;
    // "l'arme" counts as an elision and goes on as "arme"; "don't" stays whole because "don" is no
    // known prefix, and so still meets its entry among the English markers.
    if (const auto q = run.find('\''); q != std::string_view::npos) {
      const auto after = run.substr(q + 1);
      if (in(tables::elision_prefixes, run.substr(0, q)) && char_count(after) >= 2) {
        ++elisions;
        run = after;
      }
    }
    const bool code_like = std::any_of(run.begin(), run.end(), [](char ch) {
      return (ch >= '0' && ch <= '9') || ch == '_';
    });
    if (code_like || identifiers.contains(std::string(run))) continue;
    words.push_back(run);
  }
  if (words.size() < 3) return DetectedLanguage::Undetermined;

  int english = 0;
  int other = 2 * elisions;
  for (const auto w : words) {
    if (in(tables::english_markers, w)) english += 2;
    if (in(tables::english_verbs, w)) english += 1;
    if (in(tables::other_markers, w)) other += 2;
    if (in(tables::weak_other_words, w)) other += 1;
  }
  bool marker = false;
  for (std::size_t i = 0; i < original.size() && !marker;) marker = is_marker_char(uni::next(original, i));

  // With no marker word on either side the scores tie at 0 and the letters decide: three Cyrillic
  // words are NonEnglish. The letters are read from the unfolded text, because folding would have
  // removed the accents.
  if (other > english || (other == english && marker)) return DetectedLanguage::NonEnglish;
  if (english == 0) return DetectedLanguage::Undetermined;
  return DetectedLanguage::English;
}

}  // namespace text

namespace translation {

std::string_view system_prompt() { return tables::translator_system_prompt; }

std::string clean_reply(std::string_view reply) {
  std::string_view s = trim_white_space(reply);
  // One pass in table order: "Translation: English: Hi" loses both labels, "English: Translation:
  // Hi" only the first.
  for (const auto prefix : tables::reply_prefixes) {
    if (s.starts_with(prefix)) s = trim_white_space(s.substr(prefix.size()));
  }
  // The size check keeps a lone quote from serving as both ends. A further quote inside leaves the
  // reply as it is, since in "a" and "b" the outer two are not a pair.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"' &&
      s.substr(1, s.size() - 2).find('"') == std::string_view::npos) {
    s = s.substr(1, s.size() - 2);
  }
  return std::string(trim_white_space(s));
}

TranslationResult untranslated(std::string_view prompt) {
  return TranslationResult{std::string(prompt), std::string(prompt), false, text::detect_language(prompt)};
}

TranslationResult with_reply(std::string_view prompt, std::string_view reply) {
  std::string cleaned = clean_reply(reply);
  // The prompt is trimmed for the comparison because the cleaned reply is. An echo of the prompt
  // counts as no translation.
  if (cleaned.empty() || cleaned == trim_white_space(prompt)) return untranslated(prompt);
  return TranslationResult{std::string(prompt), std::move(cleaned), true, text::DetectedLanguage::NonEnglish};
}

std::string attached_notice(std::string_view original) {
  return fmt::format(fmt::runtime(tables::notice_attached), util::truncate_chars(original, 80));
}

std::string empty_notice() { return std::string(tables::notice_empty); }

std::string failed_notice(std::string_view error_message) {
  return fmt::format(fmt::runtime(tables::notice_failed), util::truncate_chars(error_message, 160));
}

// Undetermined text is passed on untranslated just like English, without a call to `complete`.
// When the call returns an error or an empty reply, the caller still gets a result that holds the
// prompt.
TranslationResult translate_prompt(std::string_view prompt, bool active, const Completer& complete,
                                   const Notify& notify) {
  if (!active || text::detect_language(prompt) != text::DetectedLanguage::NonEnglish) return untranslated(prompt);
  const auto reply = complete(system_prompt(), prompt);
  if (!reply) {
    // A cancelled call falls back without a notice.
    if (reply.error().kind() != ErrorKind::Cancelled) notify(failed_notice(reply.error().message()));
    return untranslated(prompt);
  }
  // Checked before with_reply, which treats an empty reply and an echoed one alike; only the empty
  // one gets a notice.
  if (clean_reply(*reply).empty()) {
    notify(empty_notice());
    return untranslated(prompt);
  }
  auto result = with_reply(prompt, *reply);
  if (result.translated) notify(attached_notice(prompt));
  return result;
}

}  // namespace translation
}  // namespace zelvador::intelligence
