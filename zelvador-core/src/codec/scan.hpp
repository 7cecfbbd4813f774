// Eight bytes of a JSON string at a time: whether any of them needs a closer
// look, so that plain runs are skipped in one step.
#pragma once

#include <cstdint>
#include <cstring>

namespace zelvador::codec {

inline constexpr std::uint64_t kEveryByte = 0x0101010101010101u;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// The eight bytes at `p`, in memory order.
inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Non-zero when one of the bytes of `v` is a quote, a backslash or a control
// character (below 0x20); a byte above ASCII alone does not count.
inline std::uint64_t string_stops(std::uint64_t v) {
  const std::uint64_t quote = v ^ (kEveryByte * '"'), slash = v ^ (kEveryByte * '\\');
  return (((quote - kEveryByte) & ~quote) | ((slash - kEveryByte) & ~slash) | ((v - kEveryByte * 0x20) & ~v)) &
         kHighBits;
}

}  // namespace zelvador::codec
