/*
 * Decodes, checks, trims, splits, counts, filters and changes the case of UTF-8 text. The
 * character loops rest on decode_utf8, which reports a length of at least one even for a bad byte,
 * so they move forward on any input and treat such a byte as one character. ASCII is mostly
 * handled directly, and ICU answers for the rest. Trimming, splitting and first_chars return views
 * into the caller's text, which must outlive them; case mapping and filtering return new strings.
 * Nothing is shared between calls.
 */
#include "text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>
#include <algorithm>

namespace zelvador {

namespace {

// True for 0x80 to 0xBF, the bytes whose top two bits are 10.
bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// Needs i < text.size(). For the bytes C3 A9 the lead gives 0xC3 & 0x1F = 3, and the second byte
// makes it (3 << 6) | 0x29 = 0xE9, with length 2.
Utf8Char decode_utf8(std::string_view text, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char c = b(0);
  // A bad byte comes back as its own value with length 1, so callers must look at valid before
  // they trust value.
  const Utf8Char invalid{c, 1, false};
  if (c < 0x80) return {c, 1, true};
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t value;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    value = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    value = c & 0x0Fu;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogate
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    value = c & 0x07u;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    // Reached by a stray continuation byte, by C0 and C1, which could just encode ASCII in two
    // bytes, and by F5 and above, which lie past the last code point.
    return invalid;
  }
  // The length test comes first, because b(1) would otherwise read past the end. E2 82 at the end
  // of the text has 2 bytes where 3 are needed and is invalid.
  if (text.size() - i < n || b(1) < lo || b(1) > hi) return invalid;
  for (std::size_t k = 1; k < n; ++k) {
    if (!continuation(b(k))) return invalid;
    value = (value << 6) | (b(k) & 0x3Fu);
  }
  return {value, n, true};
}

// Drops the valid flag: a lone byte E9 looks like U+00E9 here. Use it where the text is known to
// be well formed or the difference does not matter.
char32_t next_char(std::string_view text, std::size_t& i) {
  const Utf8Char c = decode_utf8(text, i);
  i += c.length;
  return c.value;
}

// Needs end > 0. Steps back over at most three continuation bytes, then accepts the lead if its
// character ends exactly at end. For 'a' followed by a stray A9 it reaches 'a', whose length 1
// does not reach end 2, so it returns 1, the stray byte itself.
std::size_t previous_char_start(std::string_view text, std::size_t end) {
  std::size_t lead = end - 1;
  while (lead > 0 && end - lead < 4 && continuation(static_cast<unsigned char>(text[lead]))) --lead;
  const Utf8Char c = decode_utf8(text, lead);
  return c.valid && lead + c.length == end ? lead : end - 1;
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Skip ASCII a block at a time; most text is ASCII.
    if (text.size() - i >= 16) {
      unsigned char any = 0;
      // The OR has its top bit set if one of the 16 bytes has it. A mixed block is not skipped:
      // one character is decoded and the block test starts again after it.
      for (std::size_t k = 0; k < 16; ++k) any |= static_cast<unsigned char>(text[i + k]);
      if (any < 0x80) {
        i += 16;
        continue;
      }
    }
    const Utf8Char c = decode_utf8(text, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

// The caller must pass a Unicode scalar value: a surrogate would be written as three bytes that
// decode_utf8 rejects. U+20AC takes the third branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t text_detail::non_ascii_white_space_len(std::string_view text, std::size_t i) {
  const Utf8Char c = decode_utf8(text, i);
  // The valid test is needed because a bad byte 85 or A0 carries a value that is_white_space
  // accepts.
  return c.valid && is_white_space(c.value) ? c.length : 0;
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // An ASCII byte is a character of its own: no need to find its start.
    if (const auto last = static_cast<unsigned char>(text[end - 1]); last < 0x80) {
      if (last != 0x20 && (last < 0x09 || last > 0x0D)) break;
      --end;
      continue;
    }
    const std::size_t start = previous_char_start(text, end);
    // A bad byte has white space length 0, which differs from end - start, so trimming stops there
    // and keeps it.
    if (white_space_len(text, start) != end - start) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (const std::size_t n = white_space_len(text, begin)) begin += n;
  return trim_white_space_end(text.substr(begin));
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  each_white_space_word(text, [&](std::string_view word) { out.push_back(word); });
  return out;
}

// Counts code points, with each bad byte as one, so a letter followed by a combining accent counts
// as two.
std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) i += decode_utf8(text, i).length;
  return count;
}

std::string_view first_chars(std::string_view text, std::size_t max_chars) {
  // A character takes at least one byte.
  if (text.size() <= max_chars) return text;
  std::size_t i = 0;
  // The cut falls between characters. For é, € and a with max_chars 2, the first two take 2 + 3
  // bytes and the view is 5 bytes long.
  for (std::size_t count = 0; i < text.size() && count < max_chars; ++count) i += decode_utf8(text, i).length;
  return text.substr(0, i);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  // The number categories below add what is not alphabetic, such as the superscript two, U+00B2.
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

namespace {

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII has no context rules: its mapping is the plain one, without ICU's
// round trip through UTF-16.
void append_lower_ascii(std::string& out, std::string_view run) {
  for (const char c : run) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Maps one well-formed run through ICU, whose whole-string mapping applies
// the context rules a per-character mapping cannot.
void append_mapped_run(std::string& out, std::string_view run, bool upper) {
  if (run.empty()) return;
  if (is_ascii(run)) {
    if (!upper) {
      append_lower_ascii(out, run);
      return;
    }
    for (char c : run) out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    return;
  }
  std::vector<UChar> src;
  src.reserve(run.size());
  for (std::size_t i = 0; i < run.size();) {
    const char32_t c = next_char(run, i);
    UChar units[2];
    int32_t n = 0;
    // Writes one unit below U+10000 and a surrogate pair above it, hence the room for two. The
    // macro does not check its input, so the run must be well formed, which map_text ensures.
    U16_APPEND_UNSAFE(units, n, static_cast<UChar32>(c));
    src.insert(src.end(), units, units + n);
  }
  auto map = [&](UChar* dst, int32_t capacity, UErrorCode* status) {
    return upper ? u_strToUpper(dst, capacity, src.data(), static_cast<int32_t>(src.size()), "", status)
                 : u_strToLower(dst, capacity, src.data(), static_cast<int32_t>(src.size()), "", status);
  };
  // Mapping can lengthen text. Three units for each source unit is a first size; if it falls
  // short, ICU reports the length it needs.
  std::vector<UChar> dst(src.size() * 3 + 4);
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = map(dst.data(), static_cast<int32_t>(dst.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dst.resize(static_cast<std::size_t>(len));
    // ICU functions return at once when they are given a failed status, so the second call needs a
    // fresh one.
    status = U_ZERO_ERROR;
    len = map(dst.data(), len, &status);
  }
  // A buffer filled exactly leaves a warning about the missing terminator, which U_FAILURE does
  // not count; the length is used, not a terminator. On a real failure the run is kept unmapped.
  if (U_FAILURE(status)) {
    out += run;
    return;
  }
  for (int32_t k = 0; k < len;) {
    UChar32 cp;
    U16_NEXT(dst.data(), k, len, cp);
    append_utf8(out, static_cast<char32_t>(cp));
  }
}

// The whole text mapped run by run; a byte that is not well-formed UTF-8 stays.
std::string map_text(std::string_view text, bool upper) {
  std::string out;
  out.reserve(text.size());
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (c.valid) {
      i += c.length;
      continue;
    }
    // Flushes the good run, then copies the bad byte as it is. Lowercasing AB, FF, CD gives ab,
    // FF, cd; the context rules do not reach across the bad byte.
    append_mapped_run(out, text.substr(run, i - run), upper);
    out += text[i];
    run = ++i;
  }
  append_mapped_run(out, text.substr(run), upper);
  return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string out;
    out.reserve(text.size());
    append_lower_ascii(out, text);
    return out;
  }
  // Whole runs matter here: a capital sigma at the end of a Greek word becomes the final form,
  // which depends on the letters around it.
  return map_text(text, false);
}

// The result can have more characters than the text: ß becomes SS.
std::string to_upper(std::string_view text) { return map_text(text, true); }

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

namespace {

// One character through ICU's full string mapping (`upper` or lower).
std::string map_char(char32_t c, bool upper) {
  if (c < 0x80) {
    const char a = static_cast<char>(c);
    if (upper && a >= 'a' && a <= 'z') return std::string(1, static_cast<char>(a - 'a' + 'A'));
    if (!upper && a >= 'A' && a <= 'Z') return std::string(1, static_cast<char>(a - 'A' + 'a'));
    return std::string(1, a);
  }
  UChar src[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(c));
  // Room enough for one character, whose full case mapping is at most three code points.
  UChar dst[16];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = upper ? u_strToUpper(dst, 16, src, n, "", &status) : u_strToLower(dst, 16, src, n, "", &status);
  std::string out;
  if (U_FAILURE(status)) {
    append_utf8(out, c);
    return out;
  }
  for (int32_t k = 0; k < len;) {
    UChar32 cp;
    U16_NEXT(dst, k, len, cp);
    append_utf8(out, static_cast<char32_t>(cp));
  }
  return out;
}

// Only the first character changes and the rest is copied untouched. A bad first byte is kept as
// it is, since its value is not a character to map.
std::string map_first(std::string_view text, bool upper) {
  if (text.empty()) return {};
  const Utf8Char first = decode_utf8(text, 0);
  std::string out = first.valid ? map_char(first.value, upper) : std::string(text.substr(0, 1));
  out += text.substr(first.length);
  return out;
}

}  // namespace

std::string upper_char(char32_t c) { return map_char(c, true); }
std::string lower_char(char32_t c) { return map_char(c, false); }
std::string capitalize_first(std::string_view text) { return map_first(text, true); }
std::string lowercase_first(std::string_view text) { return map_first(text, false); }

bool is_control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The limit counts kept characters, so removed controls do not use it up: a, tab, b, c with
// max_chars 2 gives ab. Tabs and line breaks are controls and go too.
std::string without_controls(std::string_view text, std::size_t max_chars) {
  std::string out;
  out.reserve(std::min(text.size(), max_chars));
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < max_chars;) {
    const Utf8Char c = decode_utf8(text, i);
    // A bad byte such as a lone 85 has a value in the control range; the valid test keeps it in
    // the text.
    if (!c.valid || !is_control_char(c.value)) {
      out.append(text, i, c.length);
      ++kept;
    }
    i += c.length;
  }
  return out;
}

bool is_invisible_or_control(char32_t c) {
  if (c < 0x80) return c < 0x20 || c == 0x7F;
  const auto cp = static_cast<UChar32>(c);
  const auto type = u_charType(cp);
  // The property adds characters that the categories miss: U+200B is a format character, while
  // U+3164 is a letter by category and is caught as default ignorable.
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR ||
         type == U_PARAGRAPH_SEPARATOR || u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

std::string without_invisibles(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    if (!c.valid || !is_invisible_or_control(c.value)) out.append(text, i, c.length);
    i += c.length;
  }
  return out;
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// Takes off spaces and tabs but leaves line breaks, which trim_ascii would remove.
std::string_view trim_ows(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace zelvador
