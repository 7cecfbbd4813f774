/*
 * Checks the readers for lists, fixed-size tuples and string-keyed maps, mostly through tables of
 * inputs and exact messages. Text input is checked for syntax and types in one pass, so its
 * messages carry the position where reading stopped. Trees are already parsed, which leaves types,
 * ranges and lengths to refuse.
 */
#include <gtest/gtest.h>

#include "records.hpp"

namespace zelvador::codec_test {
namespace {

using Strings = std::vector<std::string>;
using Counts = std::vector<std::uint32_t>;
using Pairs = std::vector<std::pair<std::string, std::string>>;
using Triples = std::vector<std::tuple<std::string, bool, std::string>>;

TEST(ListReader, ArraySyntax) {
  // A wrong scalar is reported at its last byte, but a wrong container at the column before its
  // bracket, hence column 0 for {}. Input ending after a comma lacks a value, while input ending
  // after the bracket lacks the rest of the list.
  const Case cases[] = {
      {"[]", "ok"},
      {"[ \n ]", "ok"},
      {R"(["a","a"])", "ok"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"("s")", "invalid type: string \"s\", expected a sequence at line 1 column 3"},
      {R"(["a",])", "trailing comma at line 1 column 6"},
      {R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
      {R"(["a",)", "EOF while parsing a value at line 1 column 5"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[,]", "expected value at line 1 column 2"},
      {"[1]", "invalid type: integer `1`, expected a string at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Strings>(c.input), c.expected) << c.input;
  EXPECT_EQ(codec::read_json<Strings>(R"(["a","a"])").value(), (Strings{"a", "a"}));
}

TEST(ListReader, UnsignedElements) {
  // The largest u32 is 4294967295. Whole numbers outside the range are invalid values; a fraction
  // or a string is an invalid type.
  const Case cases[] = {
      {"[0,4294967295]", "ok"},
      {"[1.5]", "invalid type: floating point `1.5`, expected u32 at line 1 column 4"},
      {"[-1]", "invalid value: integer `-1`, expected u32 at line 1 column 3"},
      {"[4294967296]", "invalid value: integer `4294967296`, expected u32 at line 1 column 11"},
      {R"(["1"])", "invalid type: string \"1\", expected u32 at line 1 column 4"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Counts>(c.input), c.expected) << c.input;
}

TEST(ListReader, PairsAndTriples) {
  // A short tuple is noticed at its closing bracket, column 6. A long one is noticed at the first
  // byte after the comma, column 11, before the third element is read.
  const Case pairs[] = {
      {R"([["a","b"]])", "ok"},
      {R"([["a"]])", "invalid length 1, expected a tuple of size 2 at line 1 column 6"},
      {R"([["a","b","c"]])", "trailing characters at line 1 column 11"},
      {R"([["a","b",]])", "trailing comma at line 1 column 11"},
      {R"([["a","b")", "EOF while parsing a list at line 1 column 9"},
      {R"(["a"])", "invalid type: string \"a\", expected a tuple of size 2 at line 1 column 4"},
  };
  for (const auto& c : pairs) EXPECT_EQ(text_error<Pairs>(c.input), c.expected) << c.input;
  EXPECT_EQ(text_error<Triples>(R"([["a",true,"b"]])"), "ok");
  EXPECT_EQ(text_error<Triples>(R"([["a","x","b"]])"),
            "invalid type: string \"x\", expected a boolean at line 1 column 9");
  EXPECT_EQ(tree_error<Pairs>(R"([["a"]])"), "invalid length 1, expected a tuple of size 2");
  // The tree reader knows the array's size, so it names the length 3 where the text reader speaks
  // of trailing characters.
  EXPECT_EQ(tree_error<Pairs>(R"([["a","b","c"]])"), "invalid length 3, expected fewer elements in array");
}

TEST(MapReader, KeysAndValues) {
  using Map = std::map<std::string, std::uint32_t>;
  // The order of keys in the input does not affect the result.
  EXPECT_EQ(codec::read_json<Map>(R"({"b":2,"a":1})").value(), (Map{{"a", 1}, {"b", 2}}));
  // A repeated key is refused even with an equal value, at the closing quote of the second "a". A
  // parsed tree holds one value per key, so this can be caught just while reading text.
  EXPECT_EQ(text_error<Map>(R"({"a":1,"a":1})"), "duplicate field `a` at line 1 column 10");
  EXPECT_EQ(text_error<Map>("[]"), "invalid type: sequence, expected a map at line 1 column 0");
  EXPECT_EQ(tree_error<Map>("[]"), "invalid type: sequence, expected a map");
  EXPECT_EQ(tree_error<Map>(R"({"a":-1})"), "invalid value: integer `-1`, expected u32");
}

}  // namespace
}  // namespace zelvador::codec_test
