// Memory search: ranks memories already loaded from the store against words,
// for a user's query and for the prompt of an agent run. Everything runs over
// the list in memory; a list searched again can keep its words beside it
// (MemoryTerms), so a search no longer reads every memory's texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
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

// The normalised words of each memory of a list, each once with the fields
// that hold it (title, tags, summary and details, category label), made in
// one reading of the list. It stands for that list as it was: a list that
// changes needs new terms, which can be made from the words kept of each
// memory that did not change (words_of) and a shared dictionary.
class MemoryTerms {
 public:
  struct Word {
    std::uint32_t id;     // the word's number in the dictionary
    std::uint8_t fields;  // the field bits of score()
  };

  // The numbers of words, shared by term sets made one after another: it
  // only grows, and may be read by a search while a new set numbers more.
  class Dictionary {
   public:
    std::size_t size() const;

   private:
    friend class MemoryTerms;
    struct Hash {
      using is_transparent = void;
      std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::uint32_t, Hash, std::equal_to<>> ids_;
  };

  // The words of each of `memories`, numbered in `dictionary`.
  static std::vector<std::vector<Word>> words_of(std::span<const MemoryEntry* const> memories,
                                                 Dictionary& dictionary);

  // Of a list read once, with a dictionary of its own.
  explicit MemoryTerms(std::span<const MemoryEntry> memories);
  // Of a list whose memories' words are `words`, in list order, all numbered
  // in `dictionary`; the words are not copied, and must outlive the set.
  MemoryTerms(std::shared_ptr<Dictionary> dictionary, std::vector<std::span<const Word>> words);
  MemoryTerms(MemoryTerms&&) = default;
  MemoryTerms& operator=(MemoryTerms&&) = default;
  MemoryTerms(const MemoryTerms&) = delete;
  MemoryTerms& operator=(const MemoryTerms&) = delete;

  std::size_t size() const { return each_.size(); }
  // The words of the memory at `index`, in no particular order.
  std::span<const Word> of(std::size_t index) const { return each_[index]; }
  // The number of `word`, or npos when no memory of this list holds it.
  std::size_t find(std::string_view word) const;
  // Every word number of this list is below this.
  std::size_t words() const { return known_; }

 private:
  std::shared_ptr<Dictionary> dictionary_;
  std::size_t known_ = 0;
  std::vector<std::vector<Word>> owned_;  // the words, when the set read its list itself
  std::vector<std::span<const Word>> each_;
};

// The memories that pass the query's filters and match its words, best
// first, at most its limit (0: 50).
std::vector<MemorySearchResult> search(std::span<const MemoryEntry> memories, const MemoryQuery& query);
// The same over `terms`, made from `memories` as they are now.
std::vector<MemorySearchResult> search(std::span<const MemoryEntry> memories, const MemoryTerms& terms,
                                       const MemoryQuery& query);
std::vector<MemorySearchResult> search(std::span<const MemoryEntry* const> memories, const MemoryTerms& terms,
                                       const MemoryQuery& query);

// The memory's score for a task, with its category bonus and pin, when it
// reaches 3.0.
std::optional<MemorySearchResult> score_for_task(const MemoryEntry& entry, std::span<const std::string> terms,
                                                 const intelligence::TaskProfile& profile);
// The memories that fit the prompt of a task, best first, at most
// max(limit, 1). Archived memories and those kept out of AI context never.
std::vector<MemorySearchResult> relevant_for_task(std::span<const MemoryEntry> memories, std::string_view prompt,
                                                  const intelligence::TaskProfile& profile, std::size_t limit);
// The same over `terms`, made from `memories` as they are now.
std::vector<MemorySearchResult> relevant_for_task(std::span<const MemoryEntry> memories, const MemoryTerms& terms,
                                                  std::string_view prompt, const intelligence::TaskProfile& profile,
                                                  std::size_t limit);

}  // namespace search
}  // namespace zelvador::memory
