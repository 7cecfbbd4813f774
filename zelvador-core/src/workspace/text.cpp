/*
 * Trims and lower-cases UTF-8 text held as plain bytes. The trim moves inwards from both ends,
 * decoding one code point at a time and testing it for white space; at the tail it must first step
 * back to where the code point starts. Its result is a view into the caller's bytes, which must
 * outlive it, while lower-casing returns a new string.
 */
#include "workspace/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>

namespace zelvador::workspace {

namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point starting at s[i] and its length; a bad byte counts as one.
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  // The lead byte's high bits give the length: 0xE3 >> 4 is 14, so E3 80 80 takes three bytes and
  // decodes to U+3000.
  const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  len = 1;
  if (n == 1 || i + n > s.size()) return c;
  std::uint32_t cp = n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return c;
    cp = (cp << 6) | (b & 0x3F);
  }
  len = n;
  return cp;
}

// Start of the code point that ends just before s[end].
std::size_t previous_start(std::string_view s, std::size_t end) {
  // Needs end > 0; steps back over at most three continuation bytes, as a code point has four
  // bytes at most.
  std::size_t i = end - 1;
  while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 1;
    if (!is_white_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const std::size_t start = previous_start(s, end);
    std::size_t len = 1;
    const std::uint32_t c = decode_at(s, start, len);
    // The decoded length must reach `end` exactly: for 'A' followed by a stray 0x80 it covers only
    // 'A', so trimming stops.
    if (start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (const char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The byte length can change here, so offsets in the result need not fit the input.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace zelvador::workspace
