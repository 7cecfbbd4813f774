#include "memory/search.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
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

// A list's memory at `i`, whether the list holds the memories or points at them.
const MemoryEntry& entry_at(std::span<const MemoryEntry> list, std::size_t i) { return list[i]; }
const MemoryEntry& entry_at(std::span<const MemoryEntry* const> list, std::size_t i) { return *list[i]; }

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

// A memory that goes on, by its place in the list: its reason is written
// only once it is among those kept.
struct Scored {
  const MemoryEntry* entry;
  std::size_t index;
  float score;
};

// Highest score first, then the latest update, then the list's order, as a
// stable sort would leave them; only the first `keep` are put in order and
// copied into results, each with its reason_of(index).
template <class ReasonOf>
std::vector<MemorySearchResult> ranked(std::vector<Scored> scored, std::size_t keep, ReasonOf&& reason_of) {
  const auto before = [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    if (const int c = a.entry->updated_at.compare(b.entry->updated_at); c != 0) return c > 0;
    return a.index < b.index;
  };
  const std::size_t n = std::min(keep, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(n), scored.end(), before);
  std::vector<MemorySearchResult> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back({*scored[i].entry, scored[i].score, reason_of(scored[i].index)});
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

struct Field {
  std::string_view name;
  std::uint8_t bit;
  float weight;
};
constexpr Field kFields[] = {{"title", 1, kTitleWeight},
                             {"tag", 2, kTagWeight},
                             {"summary", 4, kSummaryWeight},
                             {"category", 8, kCategoryWeight}};

// The points of marked terms: each field's weight for each term it holds.
float points_of(std::span<const std::uint8_t> marks) {
  float points = 0.0f;
  for (const auto& f : kFields) {
    std::size_t n = 0;
    for (const std::uint8_t m : marks) n += (m & f.bit) != 0;
    if (n > 0) points += static_cast<float>(n) * f.weight;
  }
  return points;
}

// The score of marked terms: each field's matched terms in term order.
Score from_marks(std::span<const std::string> terms, std::span<const std::uint8_t> marks) {
  Score out;
  out.score = points_of(marks);
  for (const auto& f : kFields) {
    std::string matched;
    std::size_t n = 0;
    for (std::size_t i = 0; i < terms.size(); ++i) {
      if (!(marks[i] & f.bit)) continue;
      if (n++ > 0) matched += ", ";
      matched += terms[i];
    }
    if (n == 0) continue;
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
    if (!mark(index, marks)) return {};
    return from_marks(terms_, marks);
  }
  // Its score alone, with no reason written.
  float points(std::size_t index, std::vector<std::uint8_t>& marks) const {
    if (!mark(index, marks)) return 0.0f;
    return points_of(marks);
  }

 private:
  // Marks the terms the memory holds; false when it holds none.
  bool mark(std::size_t index, std::vector<std::uint8_t>& marks) const {
    if (terms_.empty()) return false;
    marks.assign(terms_.size(), 0);
    bool any = false;
    for (const auto& w : kept_.of(index))
      if (const std::uint32_t slot = slots_[w.id]; slot != 0) {
        marks[slot - 1] |= w.fields;
        any = true;
      }
    return any;
  }

  const MemoryTerms& kept_;
  std::span<const std::string> terms_;
  std::vector<std::uint32_t> slots_;
};

// The task score of `m` from its plain score, with its category bonus and
// pin; none below the floor.
std::optional<float> task_total(const MemoryEntry& m, float points, const intelligence::TaskProfile& profile) {
  if (points <= 0.0f) return std::nullopt;
  float total = points;
  if (const float bonus = category_bonus(m.category, profile); bonus > 0.0f) total += bonus;
  if (m.user_pinned) total += kTaskPin;
  if (total < kTaskFloor) return std::nullopt;
  return total;
}

// The plain reason with the category bonus named.
std::string task_reason(const MemoryEntry& m, std::string reason, const intelligence::TaskProfile& profile) {
  if (category_bonus(m.category, profile) > 0.0f) {
    reason += kReasonSeparator;
    reason += category_label(m.category);
    reason += " for a ";
    reason += tables::task_category_texts[static_cast<std::size_t>(profile.category)];
    reason += " task";
  }
  return reason;
}

// The memories that pass the query and match its terms, ranked;
// points_of(i) scores the memory at index i of the list, reason_of(i) gives
// its reason.
template <class List, class PointsOf, class ReasonOf>
std::vector<MemorySearchResult> search_with(List memories, const MemoryQuery& q, std::span<const std::string> terms,
                                            PointsOf&& points_of, ReasonOf&& reason_of) {
  const std::size_t limit = q.limit == 0 ? kDefaultLimit : static_cast<std::size_t>(q.limit);
  std::vector<std::string> query_tags;
  for (const auto& t : q.tags)
    if (auto cleaned = trimmed_lower(t); !cleaned.empty()) query_tags.push_back(std::move(cleaned));
  std::vector<Scored> scored;
  for (std::size_t i = 0; i < memories.size(); ++i) {
    const MemoryEntry& m = entry_at(memories, i);
    if (!passes(m, q, query_tags)) continue;
    const float points = points_of(i);
    if (points <= 0.0f && !terms.empty()) continue;
    float total = points + 0.3f * std::log(1.0f + static_cast<float>(m.use_count));
    if (m.user_pinned) total += kSearchPin;
    scored.push_back({&m, i, total});
  }
  return ranked(std::move(scored), limit, reason_of);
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

// The memories that fit the task, ranked; points_of and reason_of as for
// search_with, of the plain score.
template <class PointsOf, class ReasonOf>
std::vector<MemorySearchResult> relevant_with(std::span<const MemoryEntry> memories,
                                              const intelligence::TaskProfile& p, std::size_t limit,
                                              PointsOf&& points_of, ReasonOf&& reason_of) {
  std::vector<Scored> scored;
  for (std::size_t i = 0; i < memories.size(); ++i) {
    const MemoryEntry& m = memories[i];
    if (m.archived || !m.eligible_for_ai_context) continue;
    if (const auto total = task_total(m, points_of(i), p)) scored.push_back({&m, i, *total});
  }
  return ranked(std::move(scored), std::max<std::size_t>(limit, 1),
                [&](std::size_t i) { return task_reason(memories[i], reason_of(i), p); });
}

}  // namespace

std::size_t MemoryTerms::Dictionary::size() const {
  const std::scoped_lock lock(mutex_);
  return ids_.size();
}

std::vector<std::vector<MemoryTerms::Word>> MemoryTerms::words_of(std::span<const MemoryEntry* const> memories,
                                                                  Dictionary& dictionary) {
  std::vector<std::vector<Word>> out(memories.size());
  // Where the current memory holds each word in its list; older entries
  // belong to earlier memories.
  std::vector<std::uint32_t> at;
  const std::scoped_lock lock(dictionary.mutex_);
  auto& ids = dictionary.ids_;
  at.resize(ids.size(), std::numeric_limits<std::uint32_t>::max());
  for (std::size_t i = 0; i < memories.size(); ++i) {
    std::vector<Word>& words = out[i];
    const auto add = [&](std::string_view text, std::uint8_t bit) {
      each_word(text, [&](std::string_view w) {
        auto it = ids.find(w);
        if (it == ids.end()) {
          it = ids.emplace(std::string(w), static_cast<std::uint32_t>(ids.size())).first;
          at.push_back(std::numeric_limits<std::uint32_t>::max());
        }
        const std::uint32_t id = it->second;
        if (at[id] < words.size() && words[at[id]].id == id) {
          words[at[id]].fields |= bit;
          return;
        }
        at[id] = static_cast<std::uint32_t>(words.size());
        words.push_back({id, bit});
      });
    };
    const MemoryEntry& m = *memories[i];
    add(m.title, 1);
    for (const auto& t : m.tags) add(t, 2);
    add(m.summary, 4);
    if (m.details) add(*m.details, 4);
    add(category_label(m.category), 8);
    for (const auto& w : words) at[w.id] = std::numeric_limits<std::uint32_t>::max();
  }
  return out;
}

MemoryTerms::MemoryTerms(std::span<const MemoryEntry> memories) : dictionary_(std::make_shared<Dictionary>()) {
  std::vector<const MemoryEntry*> list;
  list.reserve(memories.size());
  for (const auto& m : memories) list.push_back(&m);
  owned_ = words_of(list, *dictionary_);
  known_ = dictionary_->size();
  each_.assign(owned_.begin(), owned_.end());
}

MemoryTerms::MemoryTerms(std::shared_ptr<Dictionary> dictionary, std::vector<std::span<const Word>> words)
    : dictionary_(std::move(dictionary)), known_(dictionary_->size()), each_(std::move(words)) {}

std::size_t MemoryTerms::find(std::string_view word) const {
  const std::scoped_lock lock(dictionary_->mutex_);
  const auto it = dictionary_->ids_.find(word);
  // A word numbered after this set was made is in none of its memories.
  return it == dictionary_->ids_.end() || it->second >= known_ ? std::string_view::npos : it->second;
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
  return search_with(
      memories, q, terms, [&](std::size_t i) { return score_with(memories[i], index, marks).score; },
      [&](std::size_t i) { return score_with(memories[i], index, marks).reason; });
}

namespace {

template <class List>
std::vector<MemorySearchResult> search_kept(List memories, const MemoryTerms& kept, const MemoryQuery& q) {
  const auto terms = expand_synonyms(tokens(q.text));
  const KeptIndex index(kept, terms);
  std::vector<std::uint8_t> marks;
  return search_with(
      memories, q, terms, [&](std::size_t i) { return index.points(i, marks); },
      [&](std::size_t i) { return index.score(i, marks).reason; });
}

}  // namespace

std::vector<MemorySearchResult> search(std::span<const MemoryEntry> memories, const MemoryTerms& kept,
                                       const MemoryQuery& q) {
  return search_kept(memories, kept, q);
}

std::vector<MemorySearchResult> search(std::span<const MemoryEntry* const> memories, const MemoryTerms& kept,
                                       const MemoryQuery& q) {
  return search_kept(memories, kept, q);
}

std::optional<MemorySearchResult> score_for_task(const MemoryEntry& m, std::span<const std::string> terms,
                                                 const intelligence::TaskProfile& profile) {
  std::vector<std::uint8_t> marks;
  auto s = score_with(m, TermIndex(terms), marks);
  const auto total = task_total(m, s.score, profile);
  if (!total) return std::nullopt;
  return MemorySearchResult{m, *total, task_reason(m, std::move(s.reason), profile)};
}

std::vector<MemorySearchResult> relevant_for_task(std::span<const MemoryEntry> memories, std::string_view prompt,
                                                  const intelligence::TaskProfile& p, std::size_t limit) {
  const auto terms = task_terms(prompt, p);
  const TermIndex index(terms);
  std::vector<std::uint8_t> marks;
  return relevant_with(
      memories, p, limit, [&](std::size_t i) { return score_with(memories[i], index, marks).score; },
      [&](std::size_t i) { return score_with(memories[i], index, marks).reason; });
}

std::vector<MemorySearchResult> relevant_for_task(std::span<const MemoryEntry> memories, const MemoryTerms& kept,
                                                  std::string_view prompt, const intelligence::TaskProfile& p,
                                                  std::size_t limit) {
  const auto terms = task_terms(prompt, p);
  const KeptIndex index(kept, terms);
  std::vector<std::uint8_t> marks;
  return relevant_with(
      memories, p, limit, [&](std::size_t i) { return index.points(i, marks); },
      [&](std::size_t i) { return index.score(i, marks).reason; });
}

}  // namespace search
}  // namespace zelvador::memory
