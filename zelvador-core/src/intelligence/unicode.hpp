// UTF-8 walking for the matching rules (a malformed byte reads as U+FFFD)
// and the few Unicode properties they name beyond White_Space, which the
// base text module has. Inner header of the intelligence area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelvador::intelligence::uni {

// Decodes the scalar value at `i` and advances `i`; a malformed byte reads
// as U+FFFD and advances by one.
char32_t next(std::string_view s, std::size_t& i);
// The scalar value ending just before `end` (U+FFFD when malformed), or 0 at the start.
char32_t prev(std::string_view s, std::size_t end);

bool is_alphabetic(char32_t c);
bool is_numeric(char32_t c);
bool is_uppercase(char32_t c);
bool is_lowercase(char32_t c);
// Letters and digits in the Unicode sense (ASCII included).
inline bool is_alnum(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

// The full lower-case mapping of one character, appended to `out`.
void append_lower(std::string& out, char32_t c);

}  // namespace zelvador::intelligence::uni
