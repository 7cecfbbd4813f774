#include "memory/search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "memory/tables.hpp"
#include "text.hpp"

namespace zelvador::memory {

std::string_view category_label(MemoryCategory category) {
  return tables::category_labels[static_cast<std::size_t>(category)];
}

namespace search {

namespace {

constexpr std::size_t kDefaultLimit = 50;
constexpr float kTitleWeight = 3.0f;
constexpr float kTagWeight = 2.0f;
constexpr float kSummaryWeight = 1.0f;
constexpr float kCategoryWeight = 1.0f;
constexpr float kSearchPin = 2.0f;
constexpr float kTaskPin = 1.0f;
constexpr float kTaskFloor = 3.0f;
constexpr std::string_view kReasonSeparator = " · ";

template <class List>
bool listed(const List& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// The stop words in byte order, for a binary search.
constexpr auto kSortedStopWords = [] {
  auto words = tables::stop_words;
  std::sort(words.begin(), words.end());
  return words;
}();

bool kept(std::string_view folded) {
  if (folded.size() <= 2 && !listed(tables::short_words, folded)) return false;
  return !std::binary_search(kSortedStopWords.begin(), kSortedStopWords.end(), folded);
}

// Bytes the stem of `w` keeps (the suffix rules of stem).
std::size_t stem_length(std::string_view w) {
  if (w.size() >= 7 && w.ends_with("ing")) return w.size() - 3;
  if (w.size() >= 6 && (w.ends_with("ed") || w.ends_with("es"))) return w.size() - 2;
  if (w.size() >= 5 && w.ends_with('s')) return w.size() - 1;
  return w.size();
}

bool ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Hands `word` each kept, folded and stemmed word of `text` in order,
// repeats included. A piece of plain ASCII folds to its lower case alone,
// so it skips the general fold and its allocation.
template <class F>
void each_word(std::string_view text, F&& word) {
  std::string folded;
  const auto take = [&](std::string_view piece) {
    if (piece.empty()) return;
    if (ascii(piece)) {
      folded.assign(piece);
      for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    } else {
      folded = intelligence::text::fold_accents(piece);
    }
    if (kept(folded)) word(std::string_view(folded).substr(0, stem_length(folded)));
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (!((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'))) {
        take(text.substr(start, i - start));
        start = i + 1;
      }
      ++i;
      continue;
    }
    const Utf8Char c = decode_utf8(text, i);
    if (!c.valid || !is_alphanumeric(c.value)) {
      take(text.substr(start, i - start));
      start = i + c.length;
    }
    i += c.length;
  }
  take(text.substr(start));
}

// The terms by position, for marking which fields hold each one.
class TermIndex {
 public:
  explicit TermIndex(std::span<const std::string> terms) : terms_(terms) {
    for (std::size_t i = 0; i < terms.size(); ++i) index_.emplace(terms[i], i);
  }
  std::span<const std::string> terms() const { return terms_; }
  // The position of `word` among the terms, or npos.
  std::size_t find(std::string_view word) const {
    const auto it = index_.find(word);
    return it == index_.end() ? std::string_view::npos : it->second;
  }

 private:
  std::span<const std::string> terms_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

void add_unique(std::vector<std::string>& list, std::string word) {
  if (!listed(list, word)) list.push_back(std::move(word));
}

bool belongs(std::span<const std::string_view> group, std::string_view term) {
  return std::any_of(group.begin(), group.end(),
                     [&](std::string_view w) { return w == term || stem(w) == term; });
}

// Highest score first, then the latest update; stable for the rest.
// A memory that goes on, before its copy is made for the result.
struct Scored {
  const MemoryEntry* entry;
  float score;
  std::string reason;
};

// Highest score first, then the latest update; stable for the rest. Only
// the first `keep` are copied into results.
std::vector<MemorySearchResult> ranked(std::vector<Scored> scored, std::size_t keep) {
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.entry->updated_at > b.entry->updated_at;
  });
  if (scored.size() > keep) scored.resize(keep);
  std::vector<MemorySearchResult> out;
  out.reserve(scored.size());
  for (auto& s : scored) out.push_back({*s.entry, s.score, std::move(s.reason)});
  return out;
}

std::string trimmed_lower(std::string_view s) { return to_lower(trim_white_space(s)); }

bool passes(const MemoryEntry& m, const MemoryQuery& q, std::span<const std::string> query_tags) {
  if (!q.include_archived && m.archived) return false;
  if (q.scope && *q.scope != m.scope) return false;
  if (q.category && *q.category != m.category) return false;
  if (q.pinned_only && !m.user_pinned) return false;
  if (q.project_id && m.project_id != q.project_id && m.scope != MemoryScope::User) return false;
  if (!query_tags.empty()) {
    if (m.tags.empty()) return false;
    for (const auto& t : query_tags)
      if (!listed(m.tags, t)) return false;
  }
  return true;
}

// The bonus a memory's category earns for the task, or 0.
float category_bonus(MemoryCategory c, const intelligence::TaskProfile& p) {
  using TC = intelligence::TaskCategory;
  const TC t = p.category;
  const bool building = t == TC::Feature || t == TC::Refactor || t == TC::Architecture;
  switch (c) {
    case MemoryCategory::SuccessfulPattern:
    case MemoryCategory::ArchitecturePattern: return building ? 1.0f : 0.0f;
    case MemoryCategory::FailedPattern:
    case MemoryCategory::LessonLearned:
    case MemoryCategory::OptimizationLesson: return building || t == TC::Fix ? 1.5f : 0.0f;
    case MemoryCategory::UiPattern: return p.touches_ui ? 1.0f : 0.0f;
    case MemoryCategory::KnownIssue: return t == TC::Fix ? 1.5f : 0.0f;
    case MemoryCategory::ProjectRule: return 1.0f;
    case MemoryCategory::UiStylePattern:
    case MemoryCategory::UiComponentPattern:
    case MemoryCategory::UiLayoutPattern: return p.ui.is_ui_task ? 3.0f : 0.0f;
    default: return 0.0f;
  }
}

}  // namespace

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  each_word(text, [&](std::string_view w) {
    if (!listed(out, w)) out.emplace_back(w);
  });
  return out;
}

std::string stem(std::string_view w) { return std::string(w.substr(0, stem_length(w))); }

std::vector<std::string> expand_synonyms(std::span<const std::string> terms) {
  std::vector<std::string> out(terms.begin(), terms.end());
  for (const auto& term : terms) {
    for (const auto group : tables::synonym_groups) {
      if (!belongs(group, term)) continue;
      for (const auto w : group) add_unique(out, stem(w));
    }
  }
  return out;
}

namespace {

// The score of marked terms: each field's matched terms in term order.
Score from_marks(std::span<const std::string> terms, std::span<const std::uint8_t> marks) {
  Score out;
  const struct {
    std::string_view name;
    std::uint8_t bit;
    float weight;
  } fields[] = {{"title", 1, kTitleWeight},
                {"tag", 2, kTagWeight},
                {"summary", 4, kSummaryWeight},
                {"category", 8, kCategoryWeight}};
  for (const auto& f : fields) {
    std::string matched;
    std::size_t n = 0;
    for (std::size_t i = 0; i < terms.size(); ++i) {
      if (!(marks[i] & f.bit)) continue;
      if (n++ > 0) matched += ", ";
      matched += terms[i];
    }
    if (n == 0) continue;
    out.score += static_cast<float>(n) * f.weight;
    if (!out.reason.empty()) out.reason += kReasonSeparator;
    out.reason += f.name;
    out.reason += ": ";
    out.reason += matched;
  }
  return out;
}

// The score of one memory against indexed terms. Each field's words mark
// the terms they hold; the matched terms are then read in term order, so a
// word counts once per field however often it stands there.
Score score_with(const MemoryEntry& m, const TermIndex& index, std::vector<std::uint8_t>& marks) {
  const auto terms = index.terms();
  if (terms.empty()) return {};
  marks.assign(terms.size(), 0);
  const auto mark = [&](std::string_view text, std::uint8_t bit) {
    each_word(text, [&](std::string_view w) {
      if (const std::size_t at = index.find(w); at != std::string_view::npos) marks[at] |= bit;
    });
  };
  mark(m.title, 1);
  for (const auto& t : m.tags) mark(t, 2);
  mark(m.summary, 4);
  if (m.details) mark(*m.details, 4);
  mark(category_label(m.category), 8);
  return from_marks(terms, marks);
}

// The terms of a query over a list's kept words: each dictionary word's
// position among the terms plus one (0: no term), the first of repeats.
class KeptIndex {
 public:
  KeptIndex(const MemoryTerms& kept, std::span<const std::string> terms)
      : kept_(kept), terms_(terms), slots_(terms.empty() ? 0 : kept.words(), 0) {
    for (std::size_t i = 0; i < terms.size(); ++i)
      if (const std::size_t id = kept.find(terms[i]); id != std::string_view::npos && slots_[id] == 0)
        slots_[id] = static_cast<std::uint32_t>(i + 1);
  }
  // As score_with, for the memory at `index` of the list.
  Score score(std::size_t index, std::vector<std::uint8_t>& marks) const {
    if (terms_.empty()) return {};
    marks.assign(terms_.size(), 0);
    bool any = false;
    for (const auto& w : kept_.of(index))
      if (const std::uint32_t slot = slots_[w.id]; slot != 0) {
        marks[slot - 1] |= w.fields;
        any = true;
      }
    if (!any) return {};
    return from_marks(terms_, marks);
  }

 private:
  const MemoryTerms& kept_;
  std::span<const std::string> terms_;
  std::vector<std::uint32_t> slots_;
};

// The task score of `m` from its plain score `s`.
std::optional<Scored> for_task(const MemoryEntry& m, Score s, const intelligence::TaskProfile& profile) {
  if (s.score <= 0.0f) return std::nullopt;
  float total = s.score;
  if (const float bonus = category_bonus(m.category, profile); bonus > 0.0f) {
    total += bonus;
    s.reason += kReasonSeparator;
    s.reason += category_label(m.category);
    s.reason += " for a ";
    s.reason += tables::task_category_texts[static_cast<std::size_t>(profile.category)];
    s.reason += " task";
  }
  if (m.user_pinned) total += kTaskPin;
  if (total < kTaskFloor) return std::nullopt;
  return Scored{&m, total, std::move(s.reason)};
}

// The memories that pass the query and match its terms, ranked; `score_of`
// scores the memory at an index of the list.
template <class ScoreOf>
std::vector<MemorySearchResult> search_with(std::span<const MemoryEntry> memories, const MemoryQuery& q,
                                            std::span<const std::string> terms, ScoreOf&& score_of) {
  const std::size_t limit = q.limit == 0 ? kDefaultLimit : static_cast<std::size_t>(q.limit);
  std::vector<std::string> query_tags;
  for (const auto& t : q.tags)
    if (auto cleaned = trimmed_lower(t); !cleaned.empty()) query_tags.push_back(std::move(cleaned));
  std::vector<Scored> scored;
  for (std::size_t i = 0; i < memories.size(); ++i) {
    const MemoryEntry& m = memories[i];
    if (!passes(m, q, query_tags)) continue;
    auto s = score_of(i);
    if (s.score <= 0.0f && !terms.empty()) continue;
    float total = s.score + 0.3f * std::log(1.0f + static_cast<float>(m.use_count));
    if (m.user_pinned) total += kSearchPin;
    scored.push_back({&m, total, std::move(s.reason)});
  }
  return ranked(std::move(scored), limit);
}

// The prompt's words with the profile's, and their synonyms.
std::vector<std::string> task_terms(std::string_view prompt, const intelligence::TaskProfile& p) {
  auto words = tokens(prompt);
  const std::pair<bool, std::string_view> profile_words[] = {
      {p.touches_server, "server"}, {p.touches_client, "client"},     {p.touches_ui, "ui"},
      {p.touches_remotes, "remote"}, {p.touches_data, "datastore"}, {p.touches_monetization, "purchase"},
  };
  for (const auto& [on, word] : profile_words)
    if (on) add_unique(words, stem(word));
  return expand_synonyms(words);
}

// The memories that fit the task, ranked; `score_of` as for search_with.
template <class ScoreOf>
std::vector<MemorySearchResult> relevant_with(std::span<const MemoryEntry> memories,
                                              const intelligence::TaskProfile& p, std::size_t limit,
                                              ScoreOf&& score_of) {
  std::vector<Scored> scored;
  for (std::size_t i = 0; i < memories.size(); ++i) {
    const MemoryEntry& m = memories[i];
    if (m.archived || !m.eligible_for_ai_context) continue;
    if (auto r = for_task(m, score_of(i), p)) scored.push_back(std::move(*r));
  }
  return ranked(std::move(scored), std::max<std::size_t>(limit, 1));
}

}  // namespace

MemoryTerms::MemoryTerms(std::span<const MemoryEntry> memories) {
  starts_.reserve(memories.size() + 1);
  // Where the current memory holds each word in words_; older entries
  // belong to earlier memories.
  std::vector<std::uint32_t> at;
  std::size_t start = 0;
  const auto add = [&](std::string_view text, std::uint8_t bit) {
    each_word(text, [&](std::string_view w) {
      auto it = ids_.find(w);
      if (it == ids_.end()) {
        it = ids_.emplace(std::string(w), static_cast<std::uint32_t>(ids_.size())).first;
        at.push_back(0);
      }
      const std::uint32_t id = it->second;
      if (at[id] >= start && at[id] < words_.size() && words_[at[id]].id == id) {
        words_[at[id]].fields |= bit;
        return;
      }
      at[id] = static_cast<std::uint32_t>(words_.size());
      words_.push_back({id, bit});
    });
  };
  for (const auto& m : memories) {
    start = words_.size();
    add(m.title, 1);
    for (const auto& t : m.tags) add(t, 2);
    add(m.summary, 4);
    if (m.details) add(*m.details, 4);
    add(category_label(m.category), 8);
    starts_.push_back(static_cast<std::uint32_t>(words_.size()));
  }
}

std::size_t MemoryTerms::find(std::string_view word) const {
  const auto it = ids_.find(word);
  return it == ids_.end() ? std::string_view::npos : it->second;
}

Score score(const MemoryEntry& m, std::span<const std::string> terms) {
  std::vector<std::uint8_t> marks;
  return score_with(m, TermIndex(terms), marks);
}

std::vector<MemorySearchResult> search(std::span<const MemoryEntry> memories, const MemoryQuery& q) {
  // Read once, the memories' words need no dictionary.
  const auto terms = expand_synonyms(tokens(q.text));
  const TermIndex index(terms);
  std::vector<std::uint8_t> marks;
  return search_with(memories, q, terms, [&](std::size_t i) { return score_with(memories[i], index, marks); });
}

std::vector<MemorySearchResult> search(std::span<const MemoryEntry> memories, const MemoryTerms& kept,
                                       const MemoryQuery& q) {
  const auto terms = expand_synonyms(tokens(q.text));
  const KeptIndex index(kept, terms);
  std::vector<std::uint8_t> marks;
  return search_with(memories, q, terms, [&](std::size_t i) { return index.score(i, marks); });
}

std::optional<MemorySearchResult> score_for_task(const MemoryEntry& m, std::span<const std::string> terms,
                                                 const intelligence::TaskProfile& profile) {
  std::vector<std::uint8_t> marks;
  auto s = for_task(m, score_with(m, TermIndex(terms), marks), profile);
  if (!s) return std::nullopt;
  return MemorySearchResult{m, s->score, std::move(s->reason)};
}

std::vector<MemorySearchResult> relevant_for_task(std::span<const MemoryEntry> memories, std::string_view prompt,
                                                  const intelligence::TaskProfile& p, std::size_t limit) {
  const auto terms = task_terms(prompt, p);
  const TermIndex index(terms);
  std::vector<std::uint8_t> marks;
  return relevant_with(memories, p, limit, [&](std::size_t i) { return score_with(memories[i], index, marks); });
}

std::vector<MemorySearchResult> relevant_for_task(std::span<const MemoryEntry> memories, const MemoryTerms& kept,
                                                  std::string_view prompt, const intelligence::TaskProfile& p,
                                                  std::size_t limit) {
  const auto terms = task_terms(prompt, p);
  const KeptIndex index(kept, terms);
  std::vector<std::uint8_t> marks;
  return relevant_with(memories, p, limit, [&](std::size_t i) { return index.score(i, marks); });
}

}  // namespace search
}  // namespace zelvador::memory
