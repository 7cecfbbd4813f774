/*
 * ORs all bytes together, so a result below 0x80 proves the text ASCII and letters shift by 32;
 * other text goes through ICU under the root locale, independent of the user's language.
 */
#include "workspace/lower.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace zelvador::workspace {

std::string to_lower(std::string_view s) {
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  if (any < 0x80) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace zelvador::workspace
