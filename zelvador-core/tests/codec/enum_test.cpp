/*
 * Checks how enums are read from JSON text and from parsed trees, and how they are written back. A
 * variant may come as a bare string or as an object with one key and a null payload, and both must
 * give the same value. Most cases sit in tables that pair an input with the exact message, or "ok"
 * for success. Text refusals end in a line and column, tree refusals do not, and the two readers
 * word some failures differently.
 */
#include <gtest/gtest.h>

#include "records.hpp"

namespace zelvador::codec_test {
namespace {

// The shared tail of the unknown-variant message, listing the ten names in order. It carries no
// position, so the text and tree tables can both use it.
const std::string kStatusList =
    "expected one of `retrieving_context`, `generating`, `awaiting_approval`, `applied`, `rejected`, "
    "`no_changes`, `needs_context`, `context_provided`, `failed`, `cancelled`";

TEST(EnumText, BothFormsReadTheSameVariant) {
  for (std::string_view text : {R"("applied")", R"({"applied":null})", R"( { "applied" : null } )",
                                "{\n  \"applied\":\n    null\n}", R"("\u0061pplied")"}) {
    auto r = codec::read_json<Status>(text);
    // A failed ASSERT leaves the test, so the result is not dereferenced when it holds an error.
    ASSERT_TRUE(r) << text << ": " << r.error().message;
    EXPECT_EQ(*r, Status::applied) << text;
  }
}

TEST(EnumText, RefusalsNameTheCauseAndPosition) {
  const Case cases[] = {
      {R"("Applied")", "unknown variant `Applied`, " + kStatusList + " at line 1 column 9"},
      {R"({"Applied":null})", "unknown variant `Applied`, " + kStatusList + " at line 1 column 10"},
      {R"( "applied ")", "unknown variant `applied `, " + kStatusList + " at line 1 column 11"},
      {R"({"applied":null,"x":1})", "expected value at line 1 column 15"},
      {"{}", "expected value at line 1 column 2"},
      {"{5:null}", "key must be a string at line 1 column 2"},
      {R"({"applied"})", "expected `:` at line 1 column 11"},
      {R"({"bogus"})", "unknown variant `bogus`, " + kStatusList + " at line 1 column 8"},
      {R"({"applied":5})", "invalid type: integer `5`, expected unit at line 1 column 12"},
      {R"({"applied":"x"})", "invalid type: string \"x\", expected unit at line 1 column 14"},
      {R"({"applied":true})", "invalid type: boolean `true`, expected unit at line 1 column 15"},
      {R"({"applied":[1]})", "invalid type: sequence, expected unit at line 1 column 11"},
      {R"({"applied":nul})", "expected ident at line 1 column 15"},
      {R"({"applied":null)", "EOF while parsing an object at line 1 column 15"},
      {R"({"applied":)", "EOF while parsing a value at line 1 column 11"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"5", "expected value at line 1 column 1"},
      {"[]", "expected value at line 1 column 1"},
      {"true", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"("applied" x)", "trailing characters at line 1 column 11"},
      {"{\n\"Applied\"\n:null}", "unknown variant `Applied`, " + kStatusList + " at line 2 column 9"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Status>(c.input), c.expected) << c.input;
}

TEST(EnumText, ExpectedListDependsOnTheVariantCount) {
  // One known name is listed alone, two are joined by "or", and longer lists use the "one of" form
  // seen with Status.
  EXPECT_EQ(text_error<Single>(R"("x")"), "unknown variant `x`, expected `plan` at line 1 column 3");
  EXPECT_EQ(text_error<Pair>(R"("x")"), "unknown variant `x`, expected `active` or `restored` at line 1 column 3");
  EXPECT_EQ(tree_error<Pair>(R"("x")"), "unknown variant `x`, expected `active` or `restored`");
}

TEST(EnumTree, SingleKeyObjectsAndTheirRefusals) {
  // The tree gives the number of keys at once, so an empty object and one with two keys share a
  // message. With one key the name is checked before the payload: {"bogus": 5} is an unknown
  // variant, not a bad type.
  const Case cases[] = {
      {R"("applied")", "ok"},
      {R"({"applied": null})", "ok"},
      {R"({"applied": {}})", "invalid type: map, expected unit"},
      {R"({"applied": false})", "invalid type: boolean `false`, expected unit"},
      {R"({"applied": 0})", "invalid type: integer `0`, expected unit"},
      {R"({"applied": []})", "invalid type: sequence, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"applied": null, "failed": null})", "invalid value: map, expected map with a single key"},
      {R"({"Applied": null})", "unknown variant `Applied`, " + kStatusList},
      {R"({"bogus": 5})", "unknown variant `bogus`, " + kStatusList},
      {R"("Applied")", "unknown variant `Applied`, " + kStatusList},
      {"2", "invalid type: integer `2`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree_error<Status>(c.input), c.expected) << c.input;
}

TEST(EnumTree, OptionalAndListedEnums) {
  // Null means an absent value for the optional; anything else goes to the enum's own reader, so
  // {} gets the enum's message.
  EXPECT_EQ(tree_error<std::optional<Pair>>("null"), "ok");
  EXPECT_EQ(tree_error<std::optional<Pair>>("{}"), "invalid value: map, expected map with a single key");
  // Elements of one list may mix the two forms.
  auto list = codec::read_value<std::vector<Verdict>>(nlohmann::json::parse(R"(["pass", {"fail": null}])"));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<Verdict>{Verdict::pass, Verdict::fail}));
  // One bad element fails the whole list, even after two good ones.
  EXPECT_EQ(tree_error<std::vector<Verdict>>(R"(["pass", "fail", 3])"),
            "invalid type: integer `3`, expected string or map");
}

TEST(EnumStandalone, TextsParsingAndDebugNames) {
  EXPECT_EQ(codec::enum_text(Status::awaiting_approval), "awaiting_approval");
  EXPECT_EQ(codec::parse_enum<Pair>("restored").value(), Pair::restored);
  // Matching is by exact case here too, and the message has no position since a bare name is
  // parsed, not a document.
  EXPECT_EQ(codec::parse_enum<Pair>("Restored").error().message,
            "unknown variant `Restored`, expected `active` or `restored`");
  // The debug name drops the underscores and capitalises each word.
  EXPECT_EQ(codec::enum_debug(Verdict::pass_with_warnings), "PassWithWarnings");
  EXPECT_EQ(codec::enum_debug(Single::plan), "Plan");
  // Writing uses the bare string, not the object form.
  EXPECT_EQ(codec::write_json(Status::no_changes), R"("no_changes")");
}

}  // namespace
}  // namespace zelvador::codec_test
