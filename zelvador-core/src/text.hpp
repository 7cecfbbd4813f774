// The one Unicode text module of the core: reading UTF-8 a character at a
// time, the White_Space property, trimming, counting and cutting by
// characters. Formats that define white space as ASCII get their own,
// plainly named trims here too, so no area keeps a private copy.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelvador {

// One character read from UTF-8. A byte that starts no well-formed sequence
// (stray continuation, cut short, overlong, surrogate, past U+10FFFF) reads
// as `valid == false`, one byte long, with the byte itself as its value.
struct Utf8Char {
  char32_t value = 0;
  std::size_t length = 1;
  bool valid = true;
};

// The character starting at text[i]; `i` must be inside `text`.
Utf8Char decode_utf8(std::string_view text, std::size_t i);
// The character at text[i], advancing `i` past it (an invalid byte by one,
// coming out as its own value so that literals still compare byte for byte).
char32_t next_char(std::string_view text, std::size_t& i);
// Where the character that ends just before `end` starts (0 < end <= size):
// the lead byte of a well-formed sequence ending there, else end - 1.
std::size_t previous_char_start(std::string_view text, std::size_t end);
// Whether `text` is well-formed UTF-8.
bool valid_utf8(std::string_view text);
// Appends the UTF-8 form of `c` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t c);

// Whether `c` has the Unicode White_Space property (U+200B has not).
bool is_white_space(char32_t c);
namespace text_detail {
std::size_t non_ascii_white_space_len(std::string_view text, std::size_t i);
}  // namespace text_detail
// Byte length of the White_Space character at text[i], or 0 (past the end
// too). Inline for its ASCII answer: scans ask at every byte.
inline std::size_t white_space_len(std::string_view text, std::size_t i) {
  if (i >= text.size()) return 0;
  if (const auto b = static_cast<unsigned char>(text[i]); b < 0x80) return b == ' ' || (b >= 0x09 && b <= 0x0D) ? 1 : 0;
  return text_detail::non_ascii_white_space_len(text, i);
}
// `text` without White_Space characters at both ends / at the end only.
// Invalid bytes are not white space and stay.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);
// Calls `on_word` with each piece between runs of White_Space, in order; no
// empty pieces.
template <class F>
void each_white_space_word(std::string_view text, F&& on_word) {
  std::size_t i = 0, start = 0;
  while (i < text.size()) {
    if (const std::size_t n = white_space_len(text, i)) {
      if (i > start) on_word(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) on_word(text.substr(start));
}
// The pieces between runs of White_Space; no empty pieces.
std::vector<std::string_view> split_white_space(std::string_view text);

// Number of characters in `text` (an invalid byte counts as one).
std::size_t char_count(std::string_view text);
// The first `max_chars` characters of `text` (all of it when shorter).
std::string_view first_chars(std::string_view text, std::size_t max_chars);

// Whether `c` is a letter of any script or a digit (the Alphabetic property,
// or a decimal, letter or other number).
bool is_alphanumeric(char32_t c);
// The full Unicode lower-case mapping of the whole text, with its context
// rules (a capital sigma ending a word becomes the final sigma). A byte that
// is not well-formed UTF-8 is kept as it is.
std::string to_lower(std::string_view text);
// The full Unicode upper-case mapping of the whole text ("ß" gives "SS");
// invalid bytes are kept as they are.
std::string to_upper(std::string_view text);
// Unicode character classes: the Alphabetic property, and the Lowercase and
// Uppercase properties (ASCII letters included).
bool is_alphabetic(char32_t c);
bool is_lowercase(char32_t c);
bool is_uppercase(char32_t c);
// The full upper- / lower-case mapping of one character, which may be more
// than one character ("ß" upper-cases to "SS").
std::string upper_char(char32_t c);
std::string lower_char(char32_t c);
// `text` with its first character upper- / lower-cased by the full mapping,
// the rest unchanged; empty text stays empty.
std::string capitalize_first(std::string_view text);
std::string lowercase_first(std::string_view text);
// Whether `c` is a control character: C0 (below U+0020), DEL or C1 (U+0080
// to U+009F).
bool is_control_char(char32_t c);
// `text` without its control characters, cut to the first `max_chars` of the
// characters that remain, without a mark. Invalid bytes are kept as characters.
std::string without_controls(std::string_view text, std::size_t max_chars);
// Whether `c` acts on a terminal or a reader without being seen: a control
// (Cc), a format character (Cf: direction controls, zero widths), a line or
// paragraph separator, or a default-ignorable code point. The page's typed
// text leaves out the same class.
bool is_invisible_or_control(char32_t c);
// `text` without those characters. Invalid bytes are kept.
std::string without_invisibles(std::string_view text);

// `text` without ASCII white space (space, \t, \n, \v, \f, \r) at both ends,
// for peers and stored formats that define their white space as ASCII.
std::string_view trim_ascii(std::string_view text);
// `text` without spaces and tabs at both ends: HTTP's optional white space.
std::string_view trim_ows(std::string_view text);

}  // namespace zelvador
