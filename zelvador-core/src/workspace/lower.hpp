// Lower-casing of the workspace's search: full Unicode, ASCII text on a fast path.
#pragma once

#include <string>
#include <string_view>

namespace zelvador::workspace {

// Full Unicode lower-casing (ASCII text takes a fast path).
std::string to_lower(std::string_view s);

}  // namespace zelvador::workspace
