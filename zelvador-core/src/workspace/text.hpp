// Small text helpers of the workspace: Unicode white space and lower-casing.
#pragma once

#include <string>
#include <string_view>

namespace zelvador::workspace {

// The text without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view s);
// Full Unicode lower-casing (ASCII text takes a fast path).
std::string to_lower(std::string_view s);

}  // namespace zelvador::workspace
