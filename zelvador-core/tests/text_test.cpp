/*
 * Runs the UTF-8 text helpers over tables of literal inputs: trimming, counting, cutting,
 * decoding, splitting, case mapping and character classes. One rule ties the groups together: a
 * byte that is not part of valid UTF-8 counts as one character of its own and survives trimming,
 * case mapping and filtering. Limits given to first_chars and without_controls are in characters,
 * while the offsets and lengths of decode_utf8, previous_char_start and white_space_len are in
 * bytes. Each table feeds one loop, so a new row is held against every check in that loop.
 */
#include "text.hpp"

#include <gtest/gtest.h>

namespace zelvador {
namespace {

// The views are built from plain literals, so their length ends at the first NUL; a row with an
// embedded NUL would be cut short without notice.
struct TextCase {
  const char* what;
  std::string_view in;
  std::string_view trimmed;      // trim_white_space
  std::string_view trimmed_end;  // trim_white_space_end
  std::size_t chars;             // char_count
  std::string_view first_two;    // first_chars(in, 2)
  bool valid;                    // valid_utf8
};

// In the row with only white space, eight code points take 14 bytes, and chars is 8. Broken
// sequences fall apart into bytes: "a \xE3\x80" counts a, the space, E3 and 80, which makes 4.
const TextCase kTextCases[] = {
    {"empty text", "", "", "", 0, "", true},
    {"only white space", " \t\r\n\u00A0\u3000\u0085\u2028", "", "", 8, " \t", true},
    {"next line U+0085", "\u0085x\u0085", "x", "\u0085x", 3, "\u0085x", true},
    {"ideographic space U+3000", "\u3000\u6F22\u5B57\u3000", "\u6F22\u5B57", "\u3000\u6F22\u5B57", 4, "\u3000\u6F22", true},
    {"no-break space U+00A0", "\u00A0a b\u00A0", "a b", "\u00A0a b", 5, "\u00A0a", true},
    {"line and paragraph separators", "\u2028x\u2029", "x", "\u2028x", 3, "\u2028x", true},
    {"zero-width space U+200B is not white space", "\u200Bx\u200B ", "\u200Bx\u200B", "\u200Bx\u200B", 4,
     "\u200Bx", true},
    {"multi-byte text", "\u00E9\u6F22\U0001F600!", "\u00E9\u6F22\U0001F600!", "\u00E9\u6F22\U0001F600!", 4,
     "\u00E9\u6F22", true},
    {"invalid bytes stay and count one each", " \xFF x \xFE ", "\xFF x \xFE", " \xFF x \xFE", 7, " \xFF", false},
    {"stray continuation byte", " \x80 ", "\x80", " \x80", 3, " \x80", false},
    {"cut-short ideographic space is not white space", "a \xE3\x80", "a \xE3\x80", "a \xE3\x80", 4, "a ", false},
    {"overlong space is not white space", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", 5,
     "\xC0\xA0", false},
    {"encoded surrogate", "\xED\xA0\x80", "\xED\xA0\x80", "\xED\xA0\x80", 3, "\xED\xA0", false},
};

TEST(Text, TrimsCountsAndCutsByUnicodeCharacters) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(trim_white_space(c.in), c.trimmed);
    EXPECT_EQ(trim_white_space_end(c.in), c.trimmed_end);
    EXPECT_EQ(char_count(c.in), c.chars);
    EXPECT_EQ(first_chars(c.in, 2), c.first_two);
    // Ties the two functions to the same idea of a character: cutting at the full count must give
    // back the whole input, broken bytes included.
    EXPECT_EQ(first_chars(c.in, c.chars), c.in);
    EXPECT_EQ(valid_utf8(c.in), c.valid);
  }
}

TEST(Text, DecodesOneCharacterAtATimeAndEncodesItBack) {
  struct Case {
    std::string_view in;
    char32_t value;
    std::size_t length;
    bool valid;
  };
  // On failure the value is the lead byte and the length is 1, whatever follows, so a caller can
  // step on by one byte. For C3 followed by "a" the next read then starts at the a.
  const Case cases[] = {
      {"a", U'a', 1, true},           {"\u00E9", 0xE9, 2, true},      {"\u3000", 0x3000, 3, true},
      {"\U0001F600", 0x1F600, 4, true}, {"\xFF", 0xFF, 1, false},       {"\xC3", 0xC3, 1, false},
      {"\xC3" "a", 0xC3, 1, false},   {"\xE0\x80\x80", 0xE0, 1, false}, {"\xF4\x90\x80\x80", 0xF4, 1, false},
  };
  for (const Case& c : cases) {
    const Utf8Char got = decode_utf8(c.in, 0);
    EXPECT_EQ(got.value, c.value) << c.in;
    EXPECT_EQ(got.length, c.length) << c.in;
    EXPECT_EQ(got.valid, c.valid) << c.in;
    // A failed read can't make the round trip: its value 0xFF, encoded as a code point, would give
    // the two bytes C3 BF.
    if (c.valid) {
      std::string back;
      append_utf8(back, got.value);
      EXPECT_EQ(back, c.in);
    }
  }
  // Byte layout: a at 0, U+00E9 at 1 and 2, FF at 3, U+1F600 from 4 to 7, so the size is 8.
  const std::string_view mixed = "a\u00E9\xFF\U0001F600";
  EXPECT_EQ(previous_char_start(mixed, mixed.size()), 4u);
  EXPECT_EQ(previous_char_start(mixed, 4), 3u);  // the invalid byte alone
  EXPECT_EQ(previous_char_start(mixed, 3), 1u);
}

TEST(Text, SplitsAtWhiteSpaceRuns) {
  EXPECT_EQ(split_white_space("  a\u3000\u00A0b\u200Bc \u0085"), (std::vector<std::string_view>{"a", "b\u200Bc"}));
  EXPECT_TRUE(split_white_space(" \u2028 ").empty());
  EXPECT_EQ(white_space_len("x\u3000", 1), 3u);
  EXPECT_EQ(white_space_len("x\u3000", 0), 0u);
  EXPECT_EQ(white_space_len("x", 1), 0u);
}

TEST(Text, AsciiTrimsLeaveOtherWhiteSpace) {
  EXPECT_EQ(trim_ascii(" \t\n\v\f\rkey\r\n"), "key");
  EXPECT_EQ(trim_ascii("\u00A0key\u3000"), "\u00A0key\u3000");
  EXPECT_EQ(trim_ascii(" \t "), "");
  EXPECT_EQ(trim_ows(" \tutf-8\t "), "utf-8");
  EXPECT_EQ(trim_ows("\nutf-8\r"), "\nutf-8\r");
}

TEST(Text, LowerCasesWithTheFullMappingAndItsContext) {
  // The stray byte is joined to "B" at run time because a hex escape takes in every hex digit
  // after it, and B is one.
  struct Case {
    std::string text, lower;
  } cases[] = {
      {"ÉTÉ", "été"},
      {"ΟΔΟΣ ΣΑ", "οδος σα"},  // final sigma only where a word ends
      {"İ", "i\u0307"},       // one capital, two small characters
      {"ǅ", "ǆ"},
      {std::string("A\xff") + "B", std::string("a\xff") + "b"},  // a stray byte stays
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.text), c.lower) << c.text;
}

TEST(Text, UpperCasesWithTheFullMapping) {
  struct Case {
    std::string text, upper;
  } cases[] = {
      {"Paramètres", "PARAMÈTRES"},
      {"straße", "STRASSE"},  // one small letter, two capitals
      {"ǆ", "Ǆ"},
      {"ŉ", "ʼN"},
      {std::string("a\xff") + "é", std::string("A\xff") + "É"},  // a stray byte stays
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
}

TEST(Text, AlphanumericInAnyScript) {
  for (char32_t c : {U'a', U'Z', U'7', U'é', U'Ж', U'中', U'٣', U'Ⅻ'}) EXPECT_TRUE(is_alphanumeric(c)) << int(c);
  for (char32_t c : {U'_', U'-', U' ', U'\'', U'€', U'\u00a0', U'·'}) EXPECT_FALSE(is_alphanumeric(c)) << int(c);
}

TEST(Text, WithoutControlsDropsC0DelAndC1ThenCountsWhatRemains) {
  EXPECT_EQ(without_controls("a\tb\nc\x7F" "d\u0085e\u00A0f", 100), "abcde\u00A0f");
  EXPECT_EQ(without_controls("\t\t\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");  // removed ones are not counted
  EXPECT_EQ(without_controls("ab\xFF" "cd", 4), "ab\xFF" "c");               // an invalid byte stays, as one
  EXPECT_TRUE(is_control_char(U'\u009F'));
  EXPECT_FALSE(is_control_char(U'\u00A0'));
  EXPECT_FALSE(is_control_char(U'\u200B'));
}

// The class the page leaves out of typed text: controls, format characters,
// separators and default-ignorable code points; marks, letters of every
// plane and the no-break space stay.
TEST(Text, WithoutInvisiblesDropsWhatActsUnseen) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the literal's full length; without it the row that begins with \x00 would
  // become an empty view.
  struct Case {
    std::string_view text;
    std::string_view kept;
  };
  // Characters are judged one by one, not as terminal sequences: the escape byte goes, but the
  // "[31m" after it stays.
  const Case cases[] = {
      {"\x00\x1f \x7e\x7f\u0080\u009f\u00a0caf\u00e9 \u65e5\u672c \U0001F3AE"sv,
       " \x7e\u00a0caf\u00e9 \u65e5\u672c \U0001F3AE"sv},
      {"a\u2028b\u2029c\u202Ad\u202Ee\u2066f\u2069g\u200Eh\u200Fi\u061Cj\u200Dk\u05D0"sv, "abcdefghijk\u05D0"sv},
      {"e\u0301 \U0001D49C \U00020BB7\U000E0041"sv, "e\u0301 \U0001D49C \U00020BB7"sv},
      {"Ob\x07" "by\x1b[31m\u200b\n"sv, "Obby[31m"sv},
      {"\u00ad\u034f\u180e\u3164\ufe0f\ufeff\ufff9\U0001BCA0|"sv, "|"sv},
      {"ab\xFF" "cd"sv, "ab\xFF" "cd"sv},
  };
  for (const auto& c : cases) EXPECT_EQ(without_invisibles(c.text), c.kept) << c.text;
  EXPECT_FALSE(is_invisible_or_control(U'\u00A0'));
  EXPECT_FALSE(is_invisible_or_control(U' '));
}

}  // namespace
}  // namespace zelvador
