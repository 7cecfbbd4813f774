/*
 * Checks how records are read from JSON text and from trees, and how they are written back. A
 * record can come as an object, matched by key, or as an array, matched by position, and the two
 * forms treat missing fields differently. Tables pair inputs with exact messages, so wording,
 * position and the order of checks are all fixed by these tests. Further cases cover string
 * scanning, number limits, nesting depth and the defaults of nested records.
 */
#include <gtest/gtest.h>

#include "records.hpp"

namespace zelvador::codec_test {
namespace {

// Every key of the record in its declared order, without spaces, since it is compared with the
// writer's output byte for byte. The empty optional is written as null, not left out.
const std::string kSample =
    R"({"name":"a","size":-3,"flag":true,"ratio":12.5,"tags":["x","y"],"inner":{"label":"in","count":2},)"
    R"("status":"applied","note":null,"limit":7})";

TEST(RecordCodec, RoundTripsOnEveryPath) {
  Sample s{"a", -3, true, 12.5, {"x", "y"}, {"in", 2}, Status::applied, std::nullopt, 7};
  EXPECT_EQ(codec::write_json(s), kSample);
  auto back = codec::read_json<Sample>(kSample);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
  auto tree = codec::read_value<Sample>(nlohmann::json::parse(kSample));
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ(*tree, s);
  // An ordered_json keeps insertion order, so comparing the dumps checks the order of keys as well
  // as the values.
  EXPECT_EQ(codec::to_value(s).dump(), nlohmann::ordered_json::parse(kSample).dump());
}

TEST(RecordCodec, MissingKeysFollowTheirFieldClass) {
  // Leaves out tags, note, limit and the inner count, none of which is required.
  auto r = codec::read_json<Sample>(R"({"name":"a","size":1,"flag":false,"ratio":1,"inner":{"label":"i"},)"
                                    R"("status":"failed"})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->tags.empty());
  EXPECT_EQ(r->inner.count, 0u);
  EXPECT_EQ(r->note, std::nullopt);
  EXPECT_EQ(r->limit, 4u);  // the member's initialiser is the default

  // Absent and null differ for level: the missing key keeps the default 9, while an explicit null
  // clears it.
  auto c = codec::read_json<Classes>(R"({"id":"x","last":"y"})");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (Classes{"x", std::nullopt, 9, {}, "y"}));
  auto n = codec::read_json<Classes>(R"({"id":"x","last":"y","level":null})");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->level, std::nullopt);
}

TEST(RecordCodec, ObjectFormRefusals) {
  const Case cases[] = {
      {R"({"label":"a","label":"a"})", "duplicate field `label` at line 1 column 20"},
      {R"({"label":"a", "label" :1})", "duplicate field `label` at line 1 column 22"},
      {R"({"zz":1,"label":"a","zz":[{"q":[]}]})", "ok"},
      {R"({"label":"a","zzz":[1,}})", "expected value at line 1 column 23"},
      {"{}", "missing field `label` at line 1 column 2"},
      {R"({"count":1})", "missing field `label` at line 1 column 11"},
      {"null", "invalid type: null, expected struct Inner at line 1 column 4"},
      {R"("x")", "invalid type: string \"x\", expected struct Inner at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct Inner at line 1 column 1"},
      {"-1.5", "invalid type: floating point `-1.5`, expected struct Inner at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct Inner at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {R"({"label":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"label":"a","count":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 23"},
      {R"({"label":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 31"},
      {R"({"label":"a","count":4294967295})", "ok"},
      {R"({"label":"a","count":1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 24"},
      {R"({"label":"a","count":1e2})", "invalid type: floating point `100.0`, expected u32 at line 1 column 24"},
      {R"({"label":"a","count":-0})", "invalid type: floating point `-0.0`, expected u32 at line 1 column 23"},
      {R"({"label":"a","count":01})", "invalid number at line 1 column 23"},
      {R"({"label":"a","count":null})", "invalid type: null, expected u32 at line 1 column 25"},
      {R"({"label":"a",})", "trailing comma at line 1 column 14"},
      {R"({"label":"a" "count":1})", "expected `,` or `}` at line 1 column 14"},
      {R"({label:"a"})", "key must be a string at line 1 column 2"},
      {R"({"label" "a"})", "expected `:` at line 1 column 10"},
      {R"({"label":"a")", "EOF while parsing an object at line 1 column 12"},
      {R"({"label":"a"} x)", "trailing characters at line 1 column 15"},
      {"{\n  \"label\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 12"},
      {R"({"Label":"a"})", "missing field `label` at line 1 column 13"},
      {R"({"label":"a\u00e9\n"})", "ok"},
      {"{\"label\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
      {R"({"label":"a\qb"})", "invalid escape at line 1 column 13"},
      {R"({"label":"\ud800"})", "unexpected end of hex escape at line 1 column 17"},
      {"{\"label\":\"\xff\"}", "invalid unicode code point at line 1 column 12"},
      {R"({"label":"abc)", "EOF while parsing a string at line 1 column 13"},
      {R"({"label":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 16"},
      {R"({"label":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 22"},
      {R"({"label":"\u12g4"})", "invalid escape at line 1 column 16"},
      {R"({"label":"\ud83d\ude00"})", "ok"},
      {R"({"label":"a","count":-})", "invalid number at line 1 column 23"},
      {R"({"label":"a","count":1.})", "invalid number at line 1 column 24"},
      {R"({"label":"a","count":1e})", "invalid number at line 1 column 24"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Inner>(c.input), c.expected) << c.input;
}

// Strings are scanned several bytes at a time: an escape, a control
// character, a byte above ASCII or the closing quote must be met at every
// offset, near the text's end as well.
TEST(RecordCodec, StringsReadAlikeWhereverTheirSpecialBytesFall) {
  const std::string letters = "abcdefghijklmnopqrstu";
  // The bound is inclusive, so the 21 letters give 22 offsets, from an empty prefix to the whole
  // alphabet piece.
  for (std::size_t k = 0; k <= letters.size(); ++k) {
    const std::string head = letters.substr(0, k);
    const auto read = [](const std::string& text) { return codec::read_json<Inner>(text); };
    // The JSON holds the two escapes \n and \", which must be decoded without ending the string
    // early. The count after it shows that reading resumes at the right place.
    auto escaped = read("{\"label\":\"" + head + "\\n\\\"x\",\"count\":3}");
    ASSERT_TRUE(escaped) << k << ": " << escaped.error().message;
    EXPECT_EQ(escaped->label, head + "\n\"x") << k;
    // The two bytes of U+00E9 have plain letters on both sides, so scanning has to continue
    // correctly after them.
    auto accented = read("{\"count\":3,\"label\":\"" + head + "\xc3\xa9" + head + "\"}");
    ASSERT_TRUE(accented) << k << ": " << accented.error().message;
    EXPECT_EQ(*accented, (Inner{head + "\xc3\xa9" + head, 3})) << k;
    // The control character is reported at its own column: the opening quote is column 10, so with
    // no prefix the tab is at 11.
    EXPECT_EQ(text_error<Inner>("{\"label\":\"" + head + "\tb\"}"),
              "control character (\\u0000-\\u001F) found while parsing a string at line 1 column " +
                  std::to_string(11 + k))
        << k;
    // Bad UTF-8 is reported at the closing quote, not at the bad byte. With no prefix the byte is
    // at column 11, 21 letters follow, and the quote is at 33, which is 12 + 0 + 21.
    EXPECT_EQ(text_error<Inner>("{\"label\":\"" + head + "\xff" + letters + "\"}"),
              "invalid unicode code point at line 1 column " + std::to_string(12 + k + letters.size()))
        << k;
    // The text ends right after the prefix, so the column is that of the last byte present.
    EXPECT_EQ(text_error<Inner>("{\"label\":\"" + head),
              "EOF while parsing a string at line 1 column " + std::to_string(10 + k))
        << k;
  }
}

TEST(RecordCodec, FirstFailureInTextOrderWins) {
  // Stored text is read in its own key order; the value tree in ascending key order.
  const std::string text = R"({"a":1,"B":2})";
  // Key "a" comes first in the text, so its value 1 is the one refused.
  EXPECT_EQ(text_error<Flags>(text), "invalid type: integer `1`, expected a boolean at line 1 column 6");
  // The parsed tree sorts keys by byte, and "B" comes before "a", so the value 2 is met first.
  EXPECT_EQ(tree_error<Flags>(text), "invalid type: integer `2`, expected a boolean");
}

TEST(RecordCodec, ArrayFormCountsFieldsAndDefaults) {
  // The length in the message counts the fields filled before the first one that cannot be left
  // out, not the elements given. ["x",null] has two elements, the third and fourth fields take
  // their defaults, and the required last one fails with length 4. ["x"] fails at the second
  // field, although the object form accepts its absence.
  const Case cases[] = {
      {"[]", "invalid length 0, expected struct Classes with 5 elements at line 1 column 2"},
      {R"(["x"])", "invalid length 1, expected struct Classes with 5 elements at line 1 column 5"},
      {R"(["x",null])", "invalid length 4, expected struct Classes with 5 elements at line 1 column 10"},
      {R"(["x",null,null,[],"y"])", "ok"},
      {R"(["x","n",3,[1,2],"y",true])", "trailing characters at line 1 column 22"},
      {R"(["x","n",3,[1,2],"y",])", "trailing comma at line 1 column 22"},
      {R"(["x","n",3,[1,2],"y")", "EOF while parsing a list at line 1 column 20"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Classes>(c.input), c.expected) << c.input;
  // The noun is singular for a record of one field.
  EXPECT_EQ(text_error<One>("[]"), "invalid length 0, expected struct One with 1 element at line 1 column 2");

  auto full = codec::read_json<Classes>(R"(["x","n",3,[1,2],"y"])");
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (Classes{"x", "n", 3, {1, 2}, "y"}));
}

TEST(RecordCodec, WholeRecordDefaults) {
  // With a default for every field, an empty object or array and a short array are all accepted.
  // The unknown key is skipped along with its nested value.
  for (std::string_view text : {"{}", "[]", R"([true])", R"({"unknown":[1,{"x":null}]})"}) {
    auto r = codec::read_json<Prefs>(text);
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    EXPECT_EQ(*r, Prefs{}) << text;
    auto t = codec::read_value<Prefs>(nlohmann::json::parse(text));
    ASSERT_TRUE(t) << text;
    EXPECT_EQ(*t, Prefs{}) << text;
  }
  // A default stands in for a missing key, not for null: a plain boolean still refuses it.
  EXPECT_EQ(text_error<Prefs>(R"({"visualCritic":null})"),
            "invalid type: null, expected a boolean at line 1 column 20");
  EXPECT_EQ(tree_error<Prefs>(R"({"visualCritic":null})"), "invalid type: null, expected a boolean");
  EXPECT_EQ(tree_error<Prefs>(R"("x")"), "invalid type: string \"x\", expected struct Prefs");
  // Null is accepted for an optional field, and an explicit zero is kept as given.
  auto m = codec::read_json<Prefs>(R"({"mode":null,"retries":0})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->mode, std::nullopt);
  EXPECT_EQ(m->retries, 0);
}

TEST(RecordCodec, UnknownKeysAreRefusedOnlyWhereDeclared) {
  // The unknown key is refused at its closing quote, column 12, before its value is read. The
  // message lists the known names as for enum variants.
  EXPECT_EQ(text_error<Strict>(R"({"a":"1","c":2})"), "unknown field `c`, expected `a` or `b` at line 1 column 12");
  EXPECT_EQ(tree_error<Strict>(R"({"a":"1","b":"2","c":2})"), "unknown field `c`, expected `a` or `b`");
  EXPECT_EQ(text_error<Strict>(R"({"a":"1","b":"2"})"), "ok");
}

TEST(RecordCodec, OptionalReaderToken) {
  // The prefix is 28 bytes long, so the value under test starts at column 29.
  const std::string head = R"({"id":"x","last":"y","note":)";
  EXPECT_EQ(text_error<Classes>(head + "null}"), "ok");
  // A leading "n" commits the optional reader to null, so the brace at column 32 is a syntax
  // error, not a wrong type.
  EXPECT_EQ(text_error<Classes>(head + "nul}"), "expected ident at line 1 column 32");
  EXPECT_EQ(text_error<Classes>(head + "nul"), "EOF while parsing a value at line 1 column 31");
  EXPECT_EQ(text_error<Classes>(head + "5}"), "invalid type: integer `5`, expected a string at line 1 column 29");
  // Null is accepted because of the optional around the record; the record itself refuses it.
  EXPECT_EQ(text_error<std::optional<Inner>>("null"), "ok");
  EXPECT_EQ(text_error<Inner>("null"), "invalid type: null, expected struct Inner at line 1 column 4");
}

TEST(RecordCodec, FloatsThatDoNotFitAreRefused) {
  // 1e39 fits a double but exceeds the largest f32, about 3.4028235e38, so it is refused instead
  // of becoming infinity.
  EXPECT_EQ(text_error<Prefs>(R"({"scale":1e39})"), "invalid value: floating point `1e+39`, expected f32 at line 1 column 13");
  EXPECT_EQ(text_error<Prefs>(R"({"scale":3.4028235e38})"), "ok");
  // 1e400 exceeds even a double, so it fails as a number and not as a value of the field.
  EXPECT_EQ(text_error<Sample>(R"({"ratio":1e400})"), "number out of range at line 1 column 14");
  EXPECT_EQ(tree_error<Prefs>(R"({"scale":1e39})"), "invalid value: floating point `1e+39`, expected f32");
  // Too small is not an error: the value underflows to zero.
  auto tiny = codec::read_json<double>("1e-400");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(*tiny, 0.0);
  // The smallest positive double must survive unrounded.
  EXPECT_EQ(codec::read_json<double>("5e-324").value(), 5e-324);
  // This is 2 to the 64th, one more than the largest unsigned 64-bit integer, so it has to be read
  // as floating point.
  EXPECT_EQ(codec::read_json<double>("18446744073709551616").value(), 18446744073709551616.0);
  EXPECT_EQ(codec::read_json<float>("1").value(), 1.0f);
}

TEST(RecordCodec, NestingStopsAtTheHundredAndTwentyEighthLevel) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(codec::parse_json(nested(127)));
  // The error comes at the bracket that opens level 128, before any closing bracket is seen.
  EXPECT_EQ(codec::parse_json(nested(128)).error().message, "recursion limit exceeded at line 1 column 128");
  // A skipped value counts against the same limit: the record itself is one level.
  EXPECT_EQ(text_error<Inner>(R"({"label":"a","x":)" + nested(126) + "}"), "ok");
  // The prefix takes 17 columns and the record one level, so the 127th bracket opens level 128 at
  // column 144.
  EXPECT_EQ(text_error<Inner>(R"({"label":"a","x":)" + nested(127) + "}"),
            "recursion limit exceeded at line 1 column 144");
  // Each node adds its object and its list: 63 nested nodes use 127 levels.
  auto tree = [](int nodes) {
    std::string s;
    for (int i = 0; i < nodes; ++i) s += R"({"children":[)";
    for (int i = 0; i < nodes; ++i) s += "]}";
    return s;
  };
  EXPECT_EQ(text_error<Node>(tree(63)), "ok");
  // Each node opens two levels with 13 characters, so the 64th list opens level 128 at column 64 *
  // 13 = 832.
  EXPECT_EQ(text_error<Node>(tree(64)), "recursion limit exceeded at line 1 column 832");
  // The enum reader refuses the first bracket outright, so depth plays no part.
  EXPECT_EQ(text_error<Status>(std::string(127, '[')), "expected value at line 1 column 1");
}

TEST(RecordCodec, ListsOfRecordsFailWhole) {
  // The two good records do not save the list; column 40 is the closing brace of the third.
  EXPECT_EQ(text_error<std::vector<Inner>>(R"([{"label":"a"},{"label":"b"},{"count":1}])"),
            "missing field `label` at line 1 column 40");
  EXPECT_EQ(text_error<std::vector<Inner>>("[,]"), "expected value at line 1 column 2");
}

}  // namespace
}  // namespace zelvador::codec_test

namespace zelvador::codec_test {
namespace {

struct Outer {
  // A preset unlike Inner's own defaults, so that a value left over from it would show in the
  // results.
  Inner inner{"preset", 5};
};
constexpr auto codec_record(codec::Of<Outer>) {
  using namespace codec;
  return record<Outer>("Outer", required<&Outer::inner>("inner"));
}

TEST(RecordCodec, NestedRecordsTakeTheirOwnDefaults) {
  // The input has no count, and the result is 0, not the preset 5: a nested record that is present
  // starts from its own type's defaults, not from what the outer member held.
  EXPECT_EQ(codec::read_json<Outer>(R"({"inner":{"label":"x"}})")->inner, (Inner{"x", 0}));
  // The array form follows the same rule: one element fills the label and the count falls back to
  // 0.
  EXPECT_EQ(codec::read_value<Outer>(nlohmann::json::parse(R"({"inner":["x"]})"))->inner, (Inner{"x", 0}));
}

}  // namespace
}  // namespace zelvador::codec_test
