// UTF-8 walking and the few Unicode properties the matching rules name.
// Inner header of the intelligence area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelvador::intelligence::uni {

// Decodes the scalar value at `i` and advances `i`; a malformed byte reads
// as U+FFFD and advances by one.
char32_t next(std::string_view s, std::size_t& i);
// The scalar value ending just before `end` (U+FFFD when malformed), or 0 at the start.
char32_t prev(std::string_view s, std::size_t end);
void append(std::string& out, char32_t c);

bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);
// Letters and digits in the Unicode sense (ASCII included).
inline bool is_alnum(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

// The full lower-case mapping of one character, appended to `out`.
void append_lower(std::string& out, char32_t c);

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view s);
// Number of scalar values.
std::size_t char_count(std::string_view s);
// The first `n` scalar values.
std::string_view first_chars(std::string_view s, std::size_t n);
// Words separated by Unicode white space.
std::vector<std::string_view> split_white(std::string_view s);
bool starts_with(std::string_view s, std::string_view p);
bool ends_with(std::string_view s, std::string_view p);

}  // namespace zelvador::intelligence::uni
