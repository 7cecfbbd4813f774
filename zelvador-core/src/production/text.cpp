#include <cstdint>

#include "production/production.hpp"

namespace zelvador::production {

namespace {

// Decodes one UTF-8 scalar at s[i]; returns the code point and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]) & 0x3F; };
  if (c < 0x80) return {c, 1};
  if ((c >> 5) == 0x6 && i + 1 < s.size()) return {static_cast<char32_t>(((c & 0x1F) << 6) | byte(1)), 2};
  if ((c >> 4) == 0xE && i + 2 < s.size())
    return {static_cast<char32_t>(((c & 0x0F) << 12) | (byte(1) << 6) | byte(2)), 3};
  if ((c >> 3) == 0x1E && i + 3 < s.size())
    return {static_cast<char32_t>(((c & 0x07) << 18) | (byte(1) << 12) | (byte(2) << 6) | byte(3)), 4};
  return {0xFFFD, 1};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    auto [cp, n] = decode_at(s, begin);
    if (!is_white_space(cp)) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last scalar.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    auto [cp, n] = decode_at(s, start);
    if (!is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Used by the link check: any White_Space or control character refuses a URL.
bool contains_space_or_control(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto [cp, n] = decode_at(s, i);
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == '\\' || is_white_space(cp)) return true;
    i += n;
  }
  return false;
}

}  // namespace zelvador::production
