// The planner's keyword rules: the value of the first word, in the table's
// order, that occurs in the lower-cased text; the fallback when none does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "text.hpp"

namespace zelvador::asset3d {

template <class T, std::size_t N>
T first_keyword(std::string_view text, const std::pair<std::string_view, T> (&words)[N], T fallback) {
  const std::string lower = to_lower(text);
  for (const auto& [word, value] : words)
    if (lower.contains(word)) return value;
  return fallback;
}

}  // namespace zelvador::asset3d
