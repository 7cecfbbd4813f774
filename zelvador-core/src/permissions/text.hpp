// Small text helpers of the scope checks (and of the agent record's checks):
// UTF-8 scalars and Unicode white space. They are only trims and counts; the
// core has several such copies, to be merged into one Unicode module.
#pragma once

#include <cstddef>
#include <string_view>

namespace zelvador::permissions {

// Decodes one UTF-8 scalar at `i`, advancing `i`; an invalid byte comes out
// as itself so that literals still compare byte for byte.
char32_t next_scalar(std::string_view s, std::size_t& i);
// The text without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view s);
// Number of Unicode scalar values (invalid bytes count one each).
std::size_t count_scalars(std::string_view s);

}  // namespace zelvador::permissions
