// Eight bytes of a JSON string at a time: whether any of them needs a closer
// look, so that plain runs are skipped in one step.
#pragma once

#include <bit>
#include <cstddef>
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

// Of eight bytes loaded by `load8`, how many come before the first one
// marked in `marks` (its high bit set; `marks` not zero). A byte can be
// marked falsely only past a true mark or, on big-endian, before one: the
// bytes it skips are never marked, and the byte it names is looked at again.
inline std::size_t plain_before(std::uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
  else return static_cast<std::size_t>(std::countl_zero(marks)) / 8;
}

// The length of the well-formed UTF-8 character at `p` (a lead byte above
// ASCII) with `left` bytes there, or 0 when it is not one or is cut short.
inline std::size_t utf8_char_length(const char* p, std::size_t left) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(p[k]); };
  const auto cont = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
  const unsigned char b = at(0);
  if (b >= 0xC2 && b <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (left < 3) return 0;
    const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return at(1) >= lo && at(1) <= hi && cont(2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (left < 4) return 0;
    const unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return at(1) >= lo && at(1) <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace zelvador::codec
