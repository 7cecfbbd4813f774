// Text tests shared by the planner's readers: plain substring tests, whole
// word tests, and a lower-cased copy of a text that can point back into it.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "plan/planning.hpp"

namespace zelvador::gameplan::reading {

inline bool has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

template <class Words>
bool has_any(std::string_view text, const Words& words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return has(text, w); });
}
inline bool has_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return has(text, w); });
}

// Whole-word tests on an already lower-cased text.
inline bool says_any(std::string_view lower, std::initializer_list<std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return verbs::contains_word(lower, w); });
}

// A text in full lower case, with where each of its characters came from in
// the text as written (lower-casing may change a character's length).
class Lowered {
 public:
  explicit Lowered(std::string_view original);
  const std::string& text() const { return lower_; }
  // The position in the original of the character at `lower_pos`, or of the
  // next whole character when `lower_pos` falls inside one's lower-case form.
  std::size_t original_at(std::size_t lower_pos) const;

 private:
  std::string lower_;
  std::size_t original_size_ = 0;
  std::vector<std::size_t> lower_starts_, original_starts_;  // empty when lengths are kept
};

// Who decides a kind's state when the planner adds it.
Authority default_authority(SystemKind kind);

// Whether the plan has a system of the kind.
inline bool planned(const GameSystemPlan& plan, SystemKind kind) {
  return std::ranges::any_of(plan.systems, [&](const PlannedSystem& s) { return s.kind == kind; });
}

// `verbs::lookup` on a text that is already lower-cased.
std::vector<ScoredVerb> lookup_lowered(std::string_view lower);

}  // namespace zelvador::gameplan::reading
