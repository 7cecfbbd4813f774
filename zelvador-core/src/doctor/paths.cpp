/*
 * Character classes and lower-casing come from ICU, while script sides and short paths are worked
 * out from plain text; no function keeps state between calls. Lower-casing converts UTF-8 to
 * UTF-16, maps it and converts back, and a failure at any step returns the input unchanged.
 */
#include "doctor/paths.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

#include "text.hpp"

namespace zelvador::doctor {

bool is_unicode_alnum(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string lower_case(std::string_view text) {
  // One UTF-16 unit per byte is enough, since no UTF-8 sequence yields more units than it has
  // bytes; the extra unit leaves room for a terminator.
  std::vector<UChar> wide(text.size() + 1);
  int32_t wide_len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  std::vector<UChar> lower(static_cast<std::size_t>(wide_len) * 3 + 1);
  status = U_ZERO_ERROR;
  int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_len, "",
                                   &status);
  if (U_FAILURE(status)) return std::string(text);
  // A UTF-16 unit needs at most three bytes of UTF-8; a surrogate pair takes four for its two
  // units.
  std::string out(static_cast<std::size_t>(lower_len) * 3 + 1, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), lower_len, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

namespace scan {

ScriptSide script_side(std::string_view class_name, std::string_view path) {
  if (class_name == "LocalScript") return ScriptSide::Client;
  if (class_name == "Script") {
    for (std::string_view start : {"StarterPlayer", "StarterGui", "StarterPack"})
      if (path.starts_with(start)) return ScriptSide::Client;
    return ScriptSide::Server;
  }
  return ScriptSide::Either;
}

std::string short_path(std::string_view path) {
  std::size_t last = path.rfind('.');
  if (last == std::string_view::npos) return std::string(path);
  // Without the test for 0, last - 1 would wrap and the search would find the same dot again. For
  // "A.B.C" last is 3 and before is 1, which gives "B.C".
  std::size_t before = last == 0 ? std::string_view::npos : path.rfind('.', last - 1);
  return std::string(before == std::string_view::npos ? path : path.substr(before + 1));
}

}  // namespace scan

}  // namespace zelvador::doctor
