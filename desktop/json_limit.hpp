// Reading JSON that arrives from outside the process (page messages, the
// headless driver's arguments) without letting its nesting reach the stack:
// every later step (copies, conversions, dumps) recurses once per level.
#pragma once

#include <string_view>

#include "dispatcher.hpp"

namespace quorvane {

// The nesting the codec reads: 127 levels of arrays and objects; a 128th fails.
inline constexpr int kMaxJsonDepth = 127;

enum class JsonRead { ok, invalid, too_deep };

// Parses `text` into `out` without recursion, stopping at the first array or
// object past `max_depth` levels (the top-level value is level 1). On
// `too_deep`, `out` holds what was read before the stop (never deeper than
// the limit); on `invalid`, it is unspecified.
JsonRead parse_json_bounded(std::string_view text, Json& out, int max_depth = kMaxJsonDepth);

}  // namespace quorvane
