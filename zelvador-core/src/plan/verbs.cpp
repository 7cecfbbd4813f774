// Finding the lexicon's verbs in a text: whole-word matches, scored by how
// many distinct words of a verb occur.
#include <algorithm>

#include "plan/planning.hpp"
#include "plan/reading.hpp"
#include "text.hpp"

namespace zelvador::gameplan::verbs {

namespace {

bool word_char_at(std::string_view text, std::size_t i) {
  const Utf8Char c = decode_utf8(text, i);
  return c.valid && is_alphanumeric(c.value);
}

}  // namespace

bool contains_word(std::string_view text, std::string_view word) {
  if (word.empty()) return false;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t at = text.find(word, from);
    if (at == std::string_view::npos) return false;
    const std::size_t end = at + word.size();
    const bool before_ok = at == 0 || !word_char_at(text, previous_char_start(text, at));
    const bool after_ok = end == text.size() || !word_char_at(text, end);
    if (before_ok && after_ok) return true;
    from = at + decode_utf8(text, at).length;
  }
  return false;
}

std::vector<ScoredVerb> lookup(std::string_view text) { return reading::lookup_lowered(to_lower(text)); }

}  // namespace zelvador::gameplan::verbs

namespace zelvador::gameplan::reading {

std::vector<ScoredVerb> lookup_lowered(std::string_view lower) {
  std::vector<ScoredVerb> found;
  const auto& entries = lexicon();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::vector<std::string> words;
    for (std::string_view w : entries[i].words)
      if (verbs::contains_word(lower, w)) words.emplace_back(w);
    if (words.empty()) continue;
    std::ranges::sort(words);
    words.erase(std::unique(words.begin(), words.end()), words.end());
    const std::uint64_t score = words.size();
    found.push_back({Verb{static_cast<Verb::Kind>(i), {}}, score, std::move(words)});
  }
  std::ranges::stable_sort(found, std::ranges::greater{}, &ScoredVerb::score);
  return found;
}

}  // namespace zelvador::gameplan::reading
