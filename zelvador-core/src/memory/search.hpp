// Memory search: ranks memories already loaded from the store against words,
// for a user's query and for the prompt of an agent run. Everything runs over
// the list in memory; nothing is indexed or cached between calls.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "intelligence/intelligence.hpp"
#include "memory/records.hpp"

namespace zelvador::memory {

// The display label of a category ("Lesson learned").
std::string_view category_label(MemoryCategory category);

namespace search {

// The normalised words of a text: split at every character that is not a
// letter or digit, folded, short and stop words dropped, stemmed, each once,
// in order of first appearance.
std::vector<std::string> tokens(std::string_view text);
// The word without one English suffix, by its length in bytes.
std::string stem(std::string_view word);
// The terms followed by the stems of the other words of every synonym group
// a term belongs to.
std::vector<std::string> expand_synonyms(std::span<const std::string> terms);

struct Score {
  float score = 0.0f;
  std::string reason;  // "title: npc, combat · tag: npc"; empty without terms
};
// How well the memory's title, tags, summary and details, and category label
// match the terms.
Score score(const MemoryEntry& entry, std::span<const std::string> terms);

// The memories that pass the query's filters and match its words, best
// first, at most its limit (0: 50).
std::vector<MemorySearchResult> search(std::span<const MemoryEntry> memories, const MemoryQuery& query);

// The memory's score for a task, with its category bonus and pin, when it
// reaches 3.0.
std::optional<MemorySearchResult> score_for_task(const MemoryEntry& entry, std::span<const std::string> terms,
                                                 const intelligence::TaskProfile& profile);
// The memories that fit the prompt of a task, best first, at most
// max(limit, 1). Archived memories and those kept out of AI context never.
std::vector<MemorySearchResult> relevant_for_task(std::span<const MemoryEntry> memories, std::string_view prompt,
                                                  const intelligence::TaskProfile& profile, std::size_t limit);

}  // namespace search
}  // namespace zelvador::memory
