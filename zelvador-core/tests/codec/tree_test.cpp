/*
 * Checks how values already parsed into a JSON tree are turned into records, and which message
 * each refusal gives. Most cases are tables of input and expected text, run through tree_error,
 * which parses first and reads the record second; the expected texts are compared whole. Later
 * tests cover the steps around that: the parsers, which differ in how they treat a repeated key,
 * the lookup of one named command argument, and the nesting limit for answers. Since the tree is
 * sorted by key, the error reported can depend on key order and not on the order in the text.
 */
#include <gtest/gtest.h>

#include "records.hpp"

namespace zelvador::codec_test {
namespace {

TEST(ValueTree, RecordShapesAndValueRules) {
  // Integer fields refuse a float even when it is whole (1.0), and a number out of range is an
  // invalid value, not an invalid type: 4294967296 is one more than a u32 holds. Names match by
  // exact case, so "Label" leaves `label` missing. In the last case the parser keeps 5, the later
  // value, and the earlier "a" is gone before the record is read.
  const Case cases[] = {
      {R"({"label":"a"})", "ok"},
      {R"("x")", "invalid type: string \"x\", expected struct Inner"},
      {"3", "invalid type: integer `3`, expected struct Inner"},
      {"-3", "invalid type: integer `-3`, expected struct Inner"},
      {"2.0", "invalid type: floating point `2.0`, expected struct Inner"},
      {"true", "invalid type: boolean `true`, expected struct Inner"},
      {"null", "invalid type: null, expected struct Inner"},
      {"[]", "invalid length 0, expected struct Inner with 2 elements"},
      {R"(["a"])", "ok"},
      {R"(["a",1,2])", "invalid length 3, expected fewer elements in array"},
      {R"({"label":"a","count":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"label":"a","count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"label":"a","count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"label":"a","count":null})", "invalid type: null, expected u32"},
      {R"({"label":"a\"q\\\n"})", "ok"},
      {R"({"label":["x"]})", "invalid type: sequence, expected a string"},
      {R"({"label":{}})", "invalid type: map, expected a string"},
      {R"({"count":"x\"\n"})", "invalid type: string \"x\\\"\\n\", expected u32"},
      {R"({"count":"x"})", "invalid type: string \"x\", expected u32"},
      {R"({"count":1})", "missing field `label`"},
      {R"({"Label":"a"})", "missing field `label`"},
      {R"({"zz":{"deep":[1,[2,{"q":null}]]},"label":"a"})", "ok"},
      {R"({"label":"a","label":5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree_error<Inner>(c.input), c.expected) << c.input;
}

TEST(ValueTree, ArrayFormCountsAndFieldClasses) {
  // The length reported for a short array is the index of the field that could not be filled, not
  // the number of elements given: two elements are reported as length 4. Null fits the slots of
  // `note` and `level`, whose types are optional, but not `marks`, which may be absent yet must be
  // a list when present.
  const Case cases[] = {
      {"[]", "invalid length 0, expected struct Classes with 5 elements"},
      {R"(["x"])", "invalid length 1, expected struct Classes with 5 elements"},
      {R"(["x",null])", "invalid length 4, expected struct Classes with 5 elements"},
      {R"(["x",null,null,[],"y"])", "ok"},
      {R"(["x",null,null,[],"y",1])", "invalid length 6, expected fewer elements in array"},
      {R"(["x",null,null,[1.5],"y"])", "invalid type: floating point `1.5`, expected i32"},
      {R"(["x",null,null,[2147483648],"y"])", "invalid value: integer `2147483648`, expected i32"},
      {R"({"id":"x","last":"y","marks":null})", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree_error<Classes>(c.input), c.expected) << c.input;
}

TEST(ValueTree, KeysAreVisitedInByteOrder) {
  // "B" sorts before "a": its error wins whatever the text's order.
  EXPECT_EQ(tree_error<Flags>(R"({"a":1,"B":2})"), "invalid type: integer `2`, expected a boolean");
  // A valid `a` changes nothing here, because "B" is visited before it and already fails.
  EXPECT_EQ(tree_error<Flags>(R"({"a":true,"B":2,"count":1})"), "invalid type: integer `2`, expected a boolean");
  // A bad value wins over a missing key.
  EXPECT_EQ(tree_error<Flags>(R"({"B":true,"count":"x"})"), "invalid type: string \"x\", expected usize");
  // Missing keys are looked for only after the present ones were read, so this message needs `B`
  // and `count` to be good.
  EXPECT_EQ(tree_error<Flags>(R"({"B":true,"count":1})"), "missing field `a`");
  // `count` may be absent but not null; `limit` on the next line is optional and takes null.
  EXPECT_EQ(tree_error<Flags>(R"({"a":true,"B":true,"count":null})"), "invalid type: null, expected usize");
  EXPECT_EQ(tree_error<Flags>(R"({"a":true,"B":true,"limit":null})"), "ok");
  EXPECT_EQ(tree_error<std::uint8_t>("256"), "invalid value: integer `256`, expected u8");
}

TEST(ValueTree, NumbersConvertForFloatingPointFields) {
  // The whole number 2 is accepted for a float field, though an integer field refuses 1.0. A
  // number inside a string is not converted.
  auto r = codec::read_value<Prefs>(nlohmann::json::parse(R"({"scale":2})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->scale, 2.0f);
  EXPECT_EQ(tree_error<Prefs>(R"({"scale":"2"})"), "invalid type: string \"2\", expected f32");
}

TEST(ValueTree, ArgumentsKeepTheLastOfARepeatedKey) {
  auto args = codec::parse_arguments(R"({"label":"first","label":"last"})");
  ASSERT_TRUE(args);
  auto r = codec::read_value<Inner>(*args);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->label, "last");
  // The strict parser refuses the text that parse_arguments accepted. Column 24 is the closing
  // quote of the second "label", so the repeat is reported as soon as the key is read, before its
  // value.
  EXPECT_EQ(codec::parse_json(R"({"label":"first","label":"last"})").error().message,
            "duplicate field `label` at line 1 column 24");
  EXPECT_EQ(codec::parse_json(R"({"a":{"b":1,"c":2},"d":[{"e":1,"e":1}]})").error().message,
            "duplicate field `e` at line 1 column 34");
  EXPECT_EQ(codec::parse_arguments("{\"a\":1}\n ").value(), nlohmann::json::parse(R"({"a":1})"));
  // "-0" becomes a float because an integer has no negative zero and would lose the sign; "-5"
  // stays a signed integer and "5" an unsigned one.
  EXPECT_EQ(codec::parse_arguments("-0").value().is_number_float(), true);
  EXPECT_EQ(codec::parse_arguments("-5").value().is_number_integer(), true);
  EXPECT_EQ(codec::parse_arguments("5").value().is_number_unsigned(), true);
  EXPECT_EQ(codec::parse_arguments("[1,]").error().message, "trailing comma at line 1 column 4");
}

}  // namespace
}  // namespace zelvador::codec_test

namespace zelvador::codec_test {
namespace {

TEST(CommandArguments, AbsentAndInvalidArgumentsAnswerWithText) {
  // One object serves all cases: `settings` holds a bad field, `mode` is null, `role` is an
  // unknown text, and "missing" and "absent" are not there. A bad value is reported with the
  // argument and command in front of the reader's own message, while an absent key has a separate
  // wording.
  const auto args = codec::parse_arguments(R"({"settings":{"visualCritic":"yes"},"mode":null,"role":"x"})").value();
  EXPECT_EQ(codec::read_argument<Prefs>(args, "update_settings", "settings").error(),
            "invalid args `settings` for command `update_settings`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(codec::read_argument<Pair>(args, "run", "missing").error(), "command run missing required key missing");
  EXPECT_EQ(codec::read_argument<Pair>(args, "run", "mode").error(),
            "invalid args `mode` for command `run`: invalid type: null, expected string or map");
  // Null and an absent key both mean no value here, but a value that is present and wrong is still
  // an error, as `role` shows.
  EXPECT_EQ(codec::read_optional_argument<Pair>(args, "run", "mode").value(), std::nullopt);
  EXPECT_EQ(codec::read_optional_argument<Pair>(args, "run", "absent").value(), std::nullopt);
  EXPECT_EQ(codec::read_optional_argument<Pair>(args, "run", "role").error(),
            "invalid args `role` for command `run`: unknown variant `x`, expected `active` or `restored`");
}

// Answers from outside are read as arguments are (the last of a repeated key
// kept) within the same nesting limit, deep objects as deep arrays; the
// ordered reader keeps the answer's key order.
TEST(OutsideAnswers, ReadWithinTheNestingLimitKeepingTheLastKey) {
  auto arrays = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  auto objects = [](std::size_t levels) {
    std::string s;
    for (std::size_t i = 0; i < levels; ++i) s += R"({"a":)";
    s += "1";
    s += std::string(levels, '}');
    return s;
  };
  // The limit is 127 levels, and the error points at the bracket that opens level 128. In nested
  // arrays that is column 128. Each object level takes five characters, {"a":, so its 128th brace
  // is at 127 * 5 + 1 = 636. The 100000-level inputs give the same columns, so reading stops
  // there.
  const std::string deep_refusal = "recursion limit exceeded at line 1 column 128";
  struct Case {
    std::string text;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {arrays(127), ""},
      {arrays(128), deep_refusal},
      {arrays(100000), deep_refusal},
      {objects(127), ""},
      {objects(128), "recursion limit exceeded at line 1 column 636"},
      {objects(100000), "recursion limit exceeded at line 1 column 636"},
      {"[" + arrays(127) + "]", deep_refusal},
      {"not json", "expected ident at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto sorted = codec::parse_answer(c.text);
    auto ordered = codec::parse_answer_ordered(c.text);
    // The label keeps only the first 12 characters and the size, since the longest inputs run to
    // hundreds of thousands of characters.
    const std::string label = c.text.substr(0, 12) + " (" + std::to_string(c.text.size()) + ")";
    if (c.error.empty()) {
      EXPECT_TRUE(sorted) << label << ": " << sorted.error().message;
      EXPECT_TRUE(ordered) << label;
      continue;
    }
    // Asserted, not just expected, because the lines below call error(), which needs a failed
    // result.
    ASSERT_FALSE(sorted) << label;
    ASSERT_FALSE(ordered) << label;
    EXPECT_EQ(sorted.error().message, c.error) << label;
    EXPECT_EQ(ordered.error().message, c.error) << label;
    EXPECT_EQ(codec::is_too_deep(sorted.error()), c.error.starts_with("recursion")) << label;
  }
  // Both parsers keep the last value of "b", which is 3. They differ in order: sorted keys put "a"
  // first, while the ordered result leaves "b" where it first appeared.
  EXPECT_EQ(codec::parse_answer(R"({"b":1,"a":2,"b":3})").value().dump(), R"({"a":2,"b":3})");
  EXPECT_EQ(codec::parse_answer_ordered(R"({"b":1,"a":2,"b":3})").value().dump(), R"({"b":3,"a":2})");
}

}  // namespace
}  // namespace zelvador::codec_test
