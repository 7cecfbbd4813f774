// Text steps the core's operations share: trimming Unicode white space and
// cutting a text to a number of characters without a mark.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvador {

// `text` without leading and trailing characters of the Unicode White_Space
// property. Invalid UTF-8 is left as it is.
std::string_view trim_white_space(std::string_view text);

// The first `max_chars` Unicode scalar values of `text` (all of it when shorter).
std::string first_chars(std::string_view text, std::size_t max_chars);

// Number of Unicode scalar values in `text` (an invalid byte counts as one).
std::size_t char_count(std::string_view text);

}  // namespace zelvador
