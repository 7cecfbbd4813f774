// Makes a transcript read as if typed: hesitations, stutters and spoken
// self-corrections go, names heard slightly wrong come back.
#include <algorithm>
#include <array>
#include <optional>

#include "text.hpp"
#include "voice/dictation_text.hpp"

namespace zelvador::voice {

namespace {

constexpr std::array<std::string_view, 14> kFillers = {"um",  "uh",  "er",  "uhm",  "erm",  "hum", "hmm",
                                                       "hmmm", "euh", "heu", "euhh", "euhm", "bah", "ben"};

// Recognised only between ", " and ", ".
constexpr std::array<std::string_view, 9> kMarkers = {"non", "pardon",  "enfin", "plutôt",  "je veux dire",
                                                      "no",  "sorry",   "i mean", "actually"};

constexpr std::size_t kCorrectionPasses = 4;
constexpr std::size_t kNearNameMin = 7;

// `word` without leading and trailing characters that are not alphanumeric.
std::string_view word_core(std::string_view word) {
  std::size_t begin = 0;
  while (begin < word.size()) {
    std::size_t i = begin;
    if (is_alphanumeric(next_char(word, i))) break;
    begin = i;
  }
  std::size_t end = word.size();
  while (end > begin) {
    const std::size_t start = previous_char_start(word, end);
    std::size_t i = start;
    if (is_alphanumeric(next_char(word, i))) break;
    end = start;
  }
  return word.substr(begin, end - begin);
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> out;
  for (auto w : split_white_space(text)) out.emplace_back(w);
  return out;
}

std::string join_words(const std::vector<std::string>& words, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count && i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

std::string join_words(const std::vector<std::string>& words) { return join_words(words, words.size()); }

bool stray_first_letter(std::string_view first) {
  if (first.empty() || (first.back() != ',' && first.back() != '.')) return false;
  std::string_view rest = first;
  while (!rest.empty() && (rest.back() == '.' || rest.back() == ',')) rest.remove_suffix(1);
  if (rest.empty() || char_count(rest) != 1) return false;
  std::size_t i = 0;
  const char32_t c = next_char(rest, i);
  return is_alphabetic(c) && c != U'A' && c != U'à';
}

std::vector<std::string> without_stutters(const std::vector<std::string>& words) {
  std::vector<std::string> kept;
  std::string last_form;
  for (const auto& w : words) {
    std::string form = normalized_word(w);
    if (!kept.empty() && !form.empty() && form == last_form) {
      const char end = kept.back().back();
      if (end != ',' && end != '.' && end != '!' && end != '?') continue;
    }
    kept.push_back(w);
    last_form = std::move(form);
  }
  return kept;
}

// Length of `marker` matched case-insensitively at text[at], or none.
std::optional<std::size_t> marker_at(std::string_view text, std::size_t at, std::string_view marker) {
  std::size_t i = at, m = 0;
  while (m < marker.size()) {
    if (i >= text.size()) return std::nullopt;
    const std::string lower = lower_char(next_char(text, i));
    if (marker.substr(m, lower.size()) != lower) return std::nullopt;
    m += lower.size();
  }
  return i - at;
}

struct Occurrence {
  std::size_t start = 0;  // of the ", " before the marker
  std::size_t end = 0;    // just after the ", " that closes it
};

std::optional<Occurrence> first_marker(std::string_view text) {
  for (std::size_t p = 0; p + 1 < text.size(); ++p) {
    if (text[p] != ',' || text[p + 1] != ' ') continue;
    for (auto marker : kMarkers) {
      const auto len = marker_at(text, p + 2, marker);
      if (!len) continue;
      const std::size_t after = p + 2 + *len;
      if (after + 1 < text.size() && text[after] == ',' && text[after + 1] == ' ') return Occurrence{p, after + 2};
    }
  }
  return std::nullopt;
}

// One self-correction pass; none when the passes stop.
std::optional<std::string> correct_once(const std::string& text) {
  const auto occ = first_marker(text);
  if (!occ) return std::nullopt;
  const std::string_view before = std::string_view(text).substr(0, occ->start);
  const std::string_view rest = std::string_view(text).substr(occ->end);
  const std::size_t stop = rest.find_first_of(";?!.");
  std::string_view correction = trim_white_space(rest.substr(0, stop));
  while (!correction.empty() && correction.back() == ',') correction.remove_suffix(1);
  const std::string_view tail = stop == std::string_view::npos ? std::string_view() : rest.substr(stop);
  const auto said = split_white_space(correction);
  if (said.empty()) return std::nullopt;
  const std::string key = normalized_word(said.front());
  const auto earlier = words_of(before);
  std::size_t keep = 0;
  std::size_t k = earlier.size();
  while (k > 0 && normalized_word(earlier[k - 1]) != key) --k;
  if (k > 0) keep = k - 1;
  else if (said.size() == 1) keep = earlier.empty() ? 0 : earlier.size() - 1;
  else return std::nullopt;
  std::string out = join_words(earlier, keep);
  if (!out.empty()) out += ' ';
  out += correction;
  out += tail;
  return out;
}

// Every occurrence of `from` replaced by `to`, left to right, once over the text.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out += text.substr(pos, hit - pos);
    out += to;
  }
  out += text.substr(pos);
  return out;
}

std::size_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::u32string chars_of(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) out += next_char(text, i);
  return out;
}

}  // namespace

std::string normalized_word(std::string_view word) { return to_lower(word_core(word)); }

std::vector<std::string> drop_fillers(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  for (const auto& w : words) {
    const std::string form = normalized_word(w);
    if (std::find(kFillers.begin(), kFillers.end(), form) == kFillers.end()) out.push_back(w);
  }
  return out;
}

std::string clean_transcript(std::string_view text) {
  auto words = words_of(text);
  if (!words.empty() && stray_first_letter(words.front())) words.erase(words.begin());
  words = drop_fillers(words);
  std::string current = join_words(without_stutters(words_of(join_words(words))));
  for (std::size_t pass = 0; pass < kCorrectionPasses; ++pass) {
    auto next = correct_once(current);
    if (!next) break;
    current = std::move(*next);
  }
  current = replace_all(replace_all(current, " ,", ","), ",,", ",");
  current = join_words(words_of(current));
  const std::size_t lead = current.find_first_not_of(", ");
  current.erase(0, lead == std::string::npos ? current.size() : lead);
  return capitalize_first(current);
}

namespace {

// Both lower-cased, as characters; the candidate long enough.
bool lowered_near(const std::u32string& a, const std::u32string& b) {
  if (a.size() < 3 || b.size() < 3 || a.compare(0, 3, b, 0, 3) != 0) return false;
  // The distance is at least the difference in length.
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > 2) return false;
  return edit_distance(a, b) <= 2;
}

}  // namespace

bool is_near_name(std::string_view core, std::string_view candidate) {
  if (char_count(candidate) < kNearNameMin) return false;
  return lowered_near(chars_of(to_lower(core)), chars_of(to_lower(candidate)));
}

std::string fix_near_names(std::string_view text, const std::vector<std::string>& candidates) {
  // Each candidate lowered once for the whole text; too short ones never match.
  std::vector<std::pair<const std::string*, std::u32string>> lowered;
  for (const auto& c : candidates)
    if (char_count(c) >= kNearNameMin) lowered.emplace_back(&c, chars_of(to_lower(c)));
  std::string out;
  std::size_t pos = 0;
  for (bool first = true;; first = false) {
    const std::size_t space = text.find(' ', pos);
    std::string piece(text.substr(pos, space == std::string_view::npos ? std::string_view::npos : space - pos));
    const std::string_view core = word_core(piece);
    if (char_count(core) >= kNearNameMin && std::find(candidates.begin(), candidates.end(), core) == candidates.end()) {
      const std::u32string word = chars_of(to_lower(core));
      const std::string* only = nullptr;
      std::size_t near = 0;
      for (const auto& [c, form] : lowered)
        if (lowered_near(word, form)) {
          ++near;
          only = c;
        }
      if (near == 1) {
        const std::size_t at = piece.find(core);
        piece.replace(at, core.size(), *only);
      }
    }
    if (!first) out += ' ';
    out += piece;
    if (space == std::string_view::npos) break;
    pos = space + 1;
  }
  return out;
}

const std::vector<std::string>& roblox_names() {
  static const std::vector<std::string> names = {
      "ServerScriptService", "ReplicatedStorage",       "ReplicatedFirst",  "ServerStorage",
      "StarterGui",          "StarterPlayer",           "StarterPlayerScripts", "StarterCharacterScripts",
      "StarterPack",         "Workspace",               "Lighting",         "SoundService",
      "TweenService",        "UserInputService",        "RunService",       "DataStoreService",
      "MarketplaceService",  "PathfindingService",      "CollectionService", "ProximityPrompt",
      "RemoteEvent",         "RemoteFunction",          "ModuleScript",     "LocalScript",
      "HumanoidRootPart"};
  return names;
}

std::vector<std::string> near_name_candidates(const std::vector<GlossaryEntry>& project_glossary,
                                              const std::vector<std::string>& personal_words) {
  std::vector<std::string> out;
  for (const auto& e : builtin_glossary()) out.push_back(e.term);
  for (const auto& e : project_glossary) out.push_back(e.term);
  out.insert(out.end(), personal_words.begin(), personal_words.end());
  out.insert(out.end(), roblox_names().begin(), roblox_names().end());
  return out;
}

}  // namespace zelvador::voice
