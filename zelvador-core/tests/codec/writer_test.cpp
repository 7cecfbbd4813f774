/*
 * Pins down the text that codec::write_json, write_json_pretty and write_value produce, from
 * single numbers and strings up to nested records. Number and record cases compare with text
 * spelled out in the test, while the exhaustive string cases take their expected text from
 * nlohmann's dump. Some tests also read the output back, as text or as a value tree, to show that
 * the value survives the trip. The tests share no state.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "records.hpp"

namespace zelvador::codec_test {
namespace {

// The switch to an exponent is part of the format: 1e15 is written out in full and 1e16 is not,
// 0.00001 stays fixed and 0.000001 becomes 1e-6. Whole values keep ".0" so they still read as
// floating point, negative zero keeps its sign, and NaN and the infinities become null because
// JSON has no number for them.
TEST(Writer, DoublesInShortestForm) {
  const std::pair<double, std::string_view> cases[] = {
      {100, "100.0"},          {1, "1.0"},
      {0.00001, "0.00001"},    {0.000001, "1e-6"},
      {1e16, "1e+16"},         {1e15, "1000000000000000.0"},
      {1.5e-7, "1.5e-7"},      {12.5, "12.5"},
      {0.1, "0.1"},            {0.0, "0.0"},
      {-0.0, "-0.0"},          {-2.25, "-2.25"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {5e-324, "5e-324"},      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::nan(""), "null"},  {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(codec::write_json(v), text) << text;
}

// The limits differ from those for double: 0.000001f stays fixed where the double turns into 1e-6,
// and 1e13f already takes an exponent where the double 1e15 does not.
TEST(Writer, FloatsInShortestForm) {
  const std::pair<float, std::string_view> cases[] = {
      {0.000001f, "0.000001"}, {1e13f, "1e+13"},  {1e12f, "1000000000000.0"},
      {0.1f, "0.1"},           {1.5f, "1.5"},     {0.0000001f, "1e-7"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(codec::write_json(v), text) << text;
}

// A float reaches the value tree (command replies) and the text writer alike in its
// own shortest form, and reads back to the same float.
TEST(Writer, FloatsKeepTheirOwnWidthInTreesAndText) {
  const std::pair<float, std::string_view> cases[] = {
      {0.6f, "0.6"},   {0.1f, "0.1"},       {1.5f, "1.5"},     {3.4028235e38f, "3.4028235e+38"},
      {1e-7f, "1e-7"}, {-0.35f, "-0.35"},   {16777216.0f, "16777216.0"},
  };
  for (const auto& [v, text] : cases) {
    EXPECT_EQ(codec::write_json(v), text);
    const auto tree = codec::to_value(v);
    // A float widened to double on its way into the tree would show here: 0.6f would come out as
    // 0.6000000238418579.
    EXPECT_EQ(codec::write_value(nlohmann::json(tree)), text) << text;
    EXPECT_EQ(tree.get<float>(), v) << text;
  }
  // The same must hold for a float that is a member of a record, not just for a bare one.
  Prefs p;
  p.scale = 0.6f;
  EXPECT_EQ(codec::to_value(p)["scale"].dump(), "0.6");
}

// Slash, 0x7f and valid UTF-8 pass through unescaped, and a byte that is not UTF-8 becomes U+FFFD,
// the bytes ef bf bd. The case with a NUL gives its length, since a view made from the bare
// literal would end at "nul".
TEST(Writer, StringEscapes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"tab\there\nx\x01", R"("tab\there\nx\u0001")"},
      {"\x1f", R"("\u001f")"},
      {"\b\f\r", R"("\b\f\r")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"a/b caf\xc3\xa9 \x7f", "\"a/b caf\xc3\xa9 \x7f\""},
      {std::string_view("nul\0!", 5), R"("nul\u0000!")"},
      {"bad \xff byte", "\"bad \xef\xbf\xbd byte\""},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(codec::write_json(std::string(v)), text) << text;
}

// Plain runs are skipped eight bytes at a time: every byte that needs a look
// is found wherever it falls in a run, as the byte-by-byte writer found it.
TEST(Writer, StringsWriteAlikeWhereverTheirSpecialBytesFall) {
  const std::string letters = "abcdefghijklmnopqrstu";
  // Covers bytes that need an escape, 0x7f which does not, whole characters of two, three and four
  // bytes, a byte that can't occur in UTF-8, and a lead byte without its continuation.
  const std::string_view specials[] = {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xe2\x9c\x93",
                                       "\xf0\x9f\x98\x80", "\xff", "\xc3", std::string_view("\0", 1)};
  for (const std::string_view special : specials)
    for (std::size_t k = 0; k <= letters.size(); ++k) {
      // With 21 letters, k runs from 0 to 21, so the special visits each offset of an eight-byte
      // word more than once. At k = 21 it ends the text, which leaves the lone 0xc3 with nothing
      // after it.
      const std::string text = letters.substr(0, k) + std::string(special) + letters.substr(k);
      EXPECT_EQ(codec::write_json(text), nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
          << k;
    }
  // A long text is written a block at a time: the same where a special byte
  // or character falls across a block's end, and with specials side by side.
  const std::string plain(600, 'x');
  // The arguments ask for compact output with UTF-8 left as it is; the replace handler matters
  // because the default one throws on invalid bytes.
  const auto as_nlohmann_writes = [](const std::string& t) {
    return nlohmann::json(t).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  for (const std::string_view special : specials) {
    // Positions crowd around multiples of 8 and 256. A four-byte character put at 253 covers bytes
    // 253 to 256 and so lies across the 256 mark.
    for (std::size_t k : {0, 1, 7, 8, 9, 248, 250, 252, 253, 254, 255, 256, 257, 258, 263, 264, 510, 511, 512, 513}) {
      const std::string text = plain.substr(0, k) + std::string(special) + plain.substr(k);
      EXPECT_EQ(codec::write_json(text), as_nlohmann_writes(text)) << k;
    }
    std::string dense;
    for (int n = 0; n < 200; ++n) dense += special;
    EXPECT_EQ(codec::write_json(dense), as_nlohmann_writes(dense));
  }
}

// In a word with a byte to look at, the plain bytes before it go at once and
// the rest of the word is looked at again: a second special byte or
// character in the same word, at any distance, is still found.
TEST(Writer, SpecialBytesSharingAWordAreAllFound) {
  // Space is the lowest byte that needs no escape, right above 0x1f, so an off-by-one in the
  // control range would show.
  const std::string_view specials[] = {"\"", "\n", "\x01", "\x1f", " ", "\x7f", "\xc3\xa9", "\xe2\x9c\x93",
                                       "\xf0\x9f\x98\x80", "\xff", "\xc3", std::string_view("\0", 1)};
  const auto as_nlohmann_writes = [](const std::string& t) {
    return nlohmann::json(t).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  for (const std::string_view first : specials)
    for (const std::string_view second : specials)
      for (std::size_t at = 0; at < 8; ++at)
        for (std::size_t gap = 0; gap < 8; ++gap) {
          // The offset and the gap each run from 0 to 7, which puts the pair both inside one word
          // and across two. The 16 trailing letters make sure that plain bytes follow the second
          // special.
          const std::string text = std::string(at, 'a') + std::string(first) + std::string(gap, 'b') +
                                   std::string(second) + std::string(16, 'c');
          ASSERT_EQ(codec::write_json(text), as_nlohmann_writes(text)) << at << " " << gap;
        }
}

TEST(Writer, CompactAndPrettyForms) {
  // Members are set by position, and the keys are expected in this same order.
  Sample s{"a", 2, false, 0.5, {}, {"in", 0}, Status::rejected, "n", 4};
  EXPECT_EQ(codec::write_json(s),
            R"({"name":"a","size":2,"flag":false,"ratio":0.5,"tags":[],"inner":{"label":"in","count":0},)"
            R"("status":"rejected","note":"n","limit":4})");
  EXPECT_EQ(codec::write_json_pretty(s),
            "{\n"
            "  \"name\": \"a\",\n"
            "  \"size\": 2,\n"
            "  \"flag\": false,\n"
            "  \"ratio\": 0.5,\n"
            "  \"tags\": [],\n"
            "  \"inner\": {\n"
            "    \"label\": \"in\",\n"
            "    \"count\": 0\n"
            "  },\n"
            "  \"status\": \"rejected\",\n"
            "  \"note\": \"n\",\n"
            "  \"limit\": 4\n"
            "}");
  // The tree is root with children a and b, and c under b, so indentation is checked through
  // nested lists. An empty list stays "[]" on one line even in the pretty form.
  Node n{"root", {{"a", {}}, {"b", {{"c", {}}}}}};
  EXPECT_EQ(codec::write_json_pretty(n),
            "{\n"
            "  \"name\": \"root\",\n"
            "  \"children\": [\n"
            "    {\n"
            "      \"name\": \"a\",\n"
            "      \"children\": []\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"b\",\n"
            "      \"children\": [\n"
            "        {\n"
            "          \"name\": \"c\",\n"
            "          \"children\": []\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
  auto back = codec::read_json<Node>(codec::write_json_pretty(n));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, n);
}

TEST(Writer, OutputRulesAndOtherKinds) {
  // A default Shapes leaves out hint and extra entirely, yet still writes extraData as null; once
  // set, both appear ahead of counts.
  Shapes empty;
  EXPECT_EQ(codec::write_json(empty),
            R"({"counts":{},"size":[0,0],"position":[0.0,0.0,0.0],"checks":[],"verdicts":[],"extraData":null})");
  EXPECT_EQ(codec::write_json_pretty(Shapes{}),
            "{\n  \"counts\": {},\n  \"size\": [\n    0,\n    0\n  ],\n  \"position\": [\n    0.0,\n    0.0,\n"
            "    0.0\n  ],\n  \"checks\": [],\n  \"verdicts\": [],\n  \"extraData\": null\n}");
  Shapes s;
  s.hint = "h";
  s.extra = {"e"};
  s.counts = {{"b", 2}, {"a", 1}};
  s.size = {3, -4};
  s.position = {1, 2.5, -0.25};
  s.checks = {{"a", true, "b"}};
  s.verdicts = {Verdict::pass_with_warnings};
  s.extra_data = nlohmann::json::parse(R"({"z":1,"a":[1.0,"x",null]})");
  const std::string text = codec::write_json(s);
  EXPECT_EQ(text,
            R"({"hint":"h","extra":["e"],"counts":{"a":1,"b":2},"size":[3,-4],"position":[1.0,2.5,-0.25],)"
            R"("checks":[["a",true,"b"]],"verdicts":["pass_with_warnings"],"extraData":{"a":[1.0,"x",null],"z":1}})");
  auto back = codec::read_json<Shapes>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, s);
  auto tree = codec::read_value<Shapes>(nlohmann::json::parse(text));
  ASSERT_TRUE(tree) << tree.error().message;
  EXPECT_EQ(*tree, s);
  // Parsing into ordered_json keeps the key order of the text, so this also checks that to_value
  // emits keys in the order write_json does.
  EXPECT_EQ(codec::to_value(s).dump(), nlohmann::ordered_json::parse(text).dump());
}

TEST(Writer, GenericValuesUseTheSameRules) {
  // 18446744073709551615 is the largest unsigned 64-bit integer; passing through a double would
  // change its digits. The keys come out sorted because nlohmann::json stores objects by key.
  auto v = nlohmann::json::parse(R"({"b":[1e16,0.1,-1,18446744073709551615],"a":"\u0001"})");
  EXPECT_EQ(codec::write_value(v), R"({"a":"\u0001","b":[1e+16,0.1,-1,18446744073709551615]})");
  EXPECT_EQ(codec::write_json(std::map<std::string, Pair>{}), "{}");
}

}  // namespace
}  // namespace zelvador::codec_test
