#include "memory/search.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "memory/tables.hpp"
#include "text.hpp"

namespace zelvador::memory {

std::string_view category_label(MemoryCategory category) {
  return tables::category_labels[static_cast<std::size_t>(category)];
}

namespace search {

namespace {

using WordSet = std::unordered_set<std::string>;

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

bool kept(std::string_view folded) {
  if (folded.size() <= 2 && !listed(tables::short_words, folded)) return false;
  return !listed(tables::stop_words, folded);
}

void add_unique(std::vector<std::string>& list, std::string word) {
  if (!listed(list, word)) list.push_back(std::move(word));
}

void add_tokens(WordSet& set, std::string_view text) {
  for (auto& t : tokens(text)) set.insert(std::move(t));
}

bool belongs(std::span<const std::string_view> group, std::string_view term) {
  return std::any_of(group.begin(), group.end(),
                     [&](std::string_view w) { return w == term || stem(w) == term; });
}

// Highest score first, then the latest update; stable for the rest.
void rank(std::vector<MemorySearchResult>& results) {
  std::stable_sort(results.begin(), results.end(), [](const MemorySearchResult& a, const MemorySearchResult& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.entry.updated_at > b.entry.updated_at;
  });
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
  const auto take = [&](std::string_view piece) {
    if (piece.empty()) return;
    const std::string folded = intelligence::text::fold_accents(piece);
    if (kept(folded)) add_unique(out, stem(folded));
  };
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (!c.valid || !is_alphanumeric(c.value)) {
      take(text.substr(start, i - start));
      start = i + c.length;
    }
    i += c.length;
  }
  take(text.substr(start));
  return out;
}

std::string stem(std::string_view w) {
  if (w.size() >= 7 && w.ends_with("ing")) return std::string(w.substr(0, w.size() - 3));
  if (w.size() >= 6 && (w.ends_with("ed") || w.ends_with("es"))) return std::string(w.substr(0, w.size() - 2));
  if (w.size() >= 5 && w.ends_with('s')) return std::string(w.substr(0, w.size() - 1));
  return std::string(w);
}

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

Score score(const MemoryEntry& m, std::span<const std::string> terms) {
  Score out;
  if (terms.empty()) return out;
  WordSet title, tags, summary, category;
  add_tokens(title, m.title);
  for (const auto& t : m.tags) add_tokens(tags, t);
  add_tokens(summary, m.summary);
  if (m.details) add_tokens(summary, *m.details);
  add_tokens(category, category_label(m.category));
  const struct {
    std::string_view name;
    const WordSet& words;
    float weight;
  } fields[] = {{"title", title, kTitleWeight},
                {"tag", tags, kTagWeight},
                {"summary", summary, kSummaryWeight},
                {"category", category, kCategoryWeight}};
  for (const auto& f : fields) {
    std::string matched;
    std::size_t n = 0;
    for (const auto& t : terms) {
      if (!f.words.contains(t)) continue;
      if (n++ > 0) matched += ", ";
      matched += t;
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

std::vector<MemorySearchResult> search(std::span<const MemoryEntry> memories, const MemoryQuery& q) {
  const std::size_t limit = q.limit == 0 ? kDefaultLimit : static_cast<std::size_t>(q.limit);
  const auto words = tokens(q.text);
  const auto terms = expand_synonyms(words);
  std::vector<std::string> query_tags;
  for (const auto& t : q.tags)
    if (auto cleaned = trimmed_lower(t); !cleaned.empty()) query_tags.push_back(std::move(cleaned));

  std::vector<MemorySearchResult> results;
  for (const auto& m : memories) {
    if (!passes(m, q, query_tags)) continue;
    auto s = score(m, terms);
    if (s.score <= 0.0f && !terms.empty()) continue;
    float total = s.score + 0.3f * std::log(1.0f + static_cast<float>(m.use_count));
    if (m.user_pinned) total += kSearchPin;
    results.push_back({m, total, std::move(s.reason)});
  }
  rank(results);
  if (results.size() > limit) results.resize(limit);
  return results;
}

std::optional<MemorySearchResult> score_for_task(const MemoryEntry& m, std::span<const std::string> terms,
                                                 const intelligence::TaskProfile& profile) {
  auto s = score(m, terms);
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
  return MemorySearchResult{m, total, std::move(s.reason)};
}

std::vector<MemorySearchResult> relevant_for_task(std::span<const MemoryEntry> memories, std::string_view prompt,
                                                  const intelligence::TaskProfile& p, std::size_t limit) {
  auto words = tokens(prompt);
  const std::pair<bool, std::string_view> profile_words[] = {
      {p.touches_server, "server"}, {p.touches_client, "client"},     {p.touches_ui, "ui"},
      {p.touches_remotes, "remote"}, {p.touches_data, "datastore"}, {p.touches_monetization, "purchase"},
  };
  for (const auto& [on, word] : profile_words)
    if (on) add_unique(words, stem(word));
  const auto terms = expand_synonyms(words);

  std::vector<MemorySearchResult> results;
  for (const auto& m : memories) {
    if (m.archived || !m.eligible_for_ai_context) continue;
    if (auto r = score_for_task(m, terms, p)) results.push_back(std::move(*r));
  }
  rank(results);
  const std::size_t keep = std::max<std::size_t>(limit, 1);
  if (results.size() > keep) results.resize(keep);
  return results;
}

}  // namespace search
}  // namespace zelvador::memory
