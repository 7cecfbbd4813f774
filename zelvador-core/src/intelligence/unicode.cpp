/*
 * Steps through UTF-8 text one character at a time and answers questions about single characters.
 * Decoding comes from the base text module; properties and lower-casing beyond ASCII come from
 * ICU, while ASCII is settled inline without a library call. No state is kept: the position
 * belongs to the caller, who gets it back moved past the character.
 */
#include "intelligence/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include "text.hpp"

namespace zelvador::intelligence::uni {

char32_t next(std::string_view s, std::size_t& i) {
  const Utf8Char c = decode_utf8(s, i);
  i += c.length;
  return c.valid ? c.value : 0xFFFD;
}

char32_t prev(std::string_view s, std::size_t end) {
  if (end == 0) return 0;
  std::size_t i = previous_char_start(s, end);
  return next(s, i);
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  const auto t = u_charType(static_cast<UChar32>(c));
  // Wider than decimal digits: ² and Ⅷ count as well, so "x²" is one word.
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return;
  }
  // One character at a time, without context, as a per-character mapping does.
  UChar src[2];
  int32_t src_len = 0;
  // A character above U+FFFF takes both units of `src`.
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(c));
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
  if (U_FAILURE(status)) {
    append_utf8(out, c);
    return;
  }
  // One character may lower to several, so the whole result is walked.
  for (int32_t k = 0; k < n;) {
    UChar32 cp;
    U16_NEXT(dst, k, n, cp);
    append_utf8(out, static_cast<char32_t>(cp));
  }
}

}  // namespace zelvador::intelligence::uni
