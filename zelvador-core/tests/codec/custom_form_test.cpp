// Records with rules of their own: a type with its own JSON form, a field with its
// own reader, and reply bodies that cannot be written.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "records.hpp"

namespace zelvador::codec_test {
namespace {

// Written as "major.minor"; anything else is an invalid value.
struct Version {
  // Both numbers start at zero, so a version left unset is written as "0.0", as the reply body
  // case below shows.
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  bool operator==(const Version&) const = default;
};

// Both conversions must succeed: "2.7" gives 2 and returns true, "x" converts nothing and returns
// false. The view is copied into a string because sscanf needs a terminating null, which a
// string_view does not promise.
bool parse_version(std::string_view s, Version& v) {
  return std::sscanf(std::string(s).c_str(), "%u.%u", &v.major, &v.minor) == 2;
}

// The four functions are matched by position: read from text, read from a tree, write as text,
// write as a tree. Both readers take the string first, so the number 1 fails as a wrong type and
// "x" as a wrong value.
constexpr codec::CustomCodec<Version> codec_custom(codec::Of<Version>) {
  return {
      [](codec::TextReader& r, Version& v) {
        std::string s;
        if (!codec::read_string_text(r, s)) return false;
        if (parse_version(s, v)) return true;
        r.fail(codec::text::invalid_value(codec::text::found_string(s), "a version"));
        r.fix();
        return false;
      },
      [](const nlohmann::json& j, Version& v, std::string& e) {
        std::string s;
        if (!codec::read_string_tree(j, s, e)) return false;
        if (parse_version(s, v)) return true;
        e = codec::text::invalid_value(codec::text::found_string(s), "a version");
        return false;
      },
      [](codec::Writer& w, const Version& v) { w.string(fmt::format("{}.{}", v.major, v.minor)); },
      [](const Version& v, nlohmann::ordered_json& out) { out = fmt::format("{}.{}", v.major, v.minor); },
  };
}

// A display name read leniently: any value that is not a string gives the empty text.
struct LenientText {
  // The whole value is read into a tree before its type is looked at, so 7 or {"a":[1]} gives the
  // empty text and the reader moves on past it. Malformed JSON still fails here.
  static bool read_text(codec::TextReader& r, std::string& v) {
    nlohmann::json any;
    if (!codec::read_any_text(r, any, false)) return false;
    v = any.is_string() ? any.get<std::string>() : std::string();
    return true;
  }
  // The tree is already parsed, so no input can fail and the error string stays untouched.
  static bool read_tree(const nlohmann::json& j, std::string& v, std::string&) {
    v = j.is_string() ? j.get<std::string>() : std::string();
    return true;
  }
  static void write(codec::Writer& w, const std::string& v) { w.string(v); }
  static void to_value(const std::string& v, nlohmann::ordered_json& out) { out = v; }
};

struct Profile {
  std::string email;
  std::string display_name;
  Version version;
  std::filesystem::path root;
  bool operator==(const Profile&) const = default;
};
// Keys are written in the order declared here, and the exact string comparisons below depend on
// it. Just the email must be present. The with<LenientText> part replaces the reader and writer of
// that one field, not of other strings.
constexpr auto codec_record(codec::Of<Profile>) {
  using namespace codec;
  return record<Profile>("Profile",
                         required<&Profile::email>("email"),
                         defaulted<&Profile::display_name>("displayName").with<LenientText>(),
                         defaulted<&Profile::version>("version"),
                         defaulted<&Profile::root>("root"));
}

TEST(SpecialCases, OwnFormsOnBothPaths) {
  const std::string text = R"({"email":"e","displayName":"D","version":"2.7","root":"/tmp/p"})";
  Profile p{"e", "D", {2, 7}, "/tmp/p"};
  EXPECT_EQ(codec::write_json(p), text);
  EXPECT_EQ(codec::read_json<Profile>(text).value(), p);
  EXPECT_EQ(codec::read_value<Profile>(nlohmann::json::parse(text)).value(), p);

  // Only the lenient field takes a number, null or object; the version shows its two distinct
  // refusals.
  const Case cases[] = {
      {R"({"email":"e","displayName":42})", "ok"},
      {R"({"email":"e","displayName":null})", "ok"},
      {R"({"email":"e","displayName":{"a":[1]}})", "ok"},
      {R"({"email":"e","version":"x"})", "invalid value: string \"x\", expected a version"},
      {R"({"email":"e","version":1})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree_error<Profile>(c.input), c.expected) << c.input;
  // Leniency covers the type of a value, not its syntax: column 31 is the brace found where the
  // list needs another element.
  EXPECT_EQ(text_error<Profile>(R"({"email":"e","displayName":[1,})"), "expected value at line 1 column 31");
  // The same refusal as from the tree, with a position added: column 26 is the closing quote of
  // "x".
  EXPECT_EQ(text_error<Profile>(R"({"email":"e","version":"x"})"),
            "invalid value: string \"x\", expected a version at line 1 column 26");
  EXPECT_EQ(codec::read_json<Profile>(R"({"email":"e","displayName":7})")->display_name, "");
}

TEST(SpecialCases, ReplyBodyRefusesAPathThatIsNotUtf8) {
  // The byte 0xFF occurs in no UTF-8 sequence, so this path cannot become a JSON string.
  Profile p{"e", "", {}, std::filesystem::path("/tmp/\xff")};
  EXPECT_EQ(codec::reply_body(p).error().message, "path contains invalid UTF-8 characters");
  p.root = "/tmp/ok";
  // Fields holding their defaults are still written: an empty displayName and version "0.0".
  EXPECT_EQ(codec::reply_body(p).value(), R"({"email":"e","displayName":"","version":"0.0","root":"/tmp/ok"})");
  // Any other text that is not UTF-8 is refused too, where the writers that
  // cannot fail write U+FFFD.
  p.email = "e\xff";
  EXPECT_EQ(codec::reply_body(p).error().message, "text contains invalid UTF-8 characters");
  // The bytes EF BF BD are U+FFFD, put in place of the bad byte, so write_json still gives a
  // result for the record that reply_body refuses.
  EXPECT_NE(codec::write_json(p).find("\"email\":\"e\xEF\xBF\xBD\""), std::string::npos);
  // Folds success and failure into one string so that both can be compared directly.
  const auto tree = [](const nlohmann::ordered_json& v) {
    auto body = codec::reply_value(v);
    return body ? *body : "error: " + body.error().message;
  };
  // A U+FFFD already present in the input is valid text and must pass, so its presence alone
  // cannot be taken as a sign of bad input.
  EXPECT_EQ(tree({{"a", "\xEF\xBF\xBD \xC3\xA9"}}), "{\"a\":\"\xEF\xBF\xBD \xC3\xA9\"}");
  // C3 opens a two-byte sequence that never ends; it is found inside a nested list as well.
  EXPECT_EQ(tree({{"a", {"ok", "\xC3"}}}), "error: text contains invalid UTF-8 characters");
  // ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids. Keys are checked like values.
  EXPECT_EQ(tree({{"\xED\xA0\x80", 1}}), "error: text contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace zelvador::codec_test

namespace zelvador::codec_test {
namespace {

// An enum whose last variant carries a text, read as {"custom": "..."}.
struct Move {
  // The values index kMoveTexts and are cast back from its positions, so both must keep the same
  // order.
  enum Kind : std::uint8_t { explore, build, custom } kind = explore;
  // Written just for custom, yet the defaulted comparison looks at it for every kind.
  std::string text;
  bool operator==(const Move&) const = default;
};
constexpr std::array<std::string_view, 3> kMoveTexts{"explore", "build", "custom"};

// Called with the Move being read as ctx and the variant's index in kMoveTexts. A false value
// means the bare string form, which has no room for a text, so "custom" alone is refused. Other
// variants go to the shared check that accepts null.
bool move_text(codec::TextReader& r, void* ctx, std::size_t ordinal, bool value) {
  if (ordinal != Move::custom) return codec::unit_payload_text(r, ctx, ordinal, value);
  if (!value) return r.fail("invalid type: unit variant, expected newtype variant");
  return codec::read_string_text(r, static_cast<Move*>(ctx)->text);
}

// The tree counterpart of move_text: a null pointer, not a JSON null, marks the bare string form.
// A JSON null arrives as a real value and fails as a non-string.
bool move_tree(const nlohmann::json* value, void* ctx, std::size_t ordinal, std::string& err) {
  if (ordinal != Move::custom) return codec::unit_payload_tree(value, ctx, ordinal, err);
  if (!value) {
    err = "invalid type: unit variant, expected newtype variant";
    return false;
  }
  return codec::read_string_tree(*value, static_cast<Move*>(ctx)->text, err);
}

// The kind is assigned after the variant reader succeeds, while the payload function has already
// stored the text through ctx. The tree writer parses the output of write_json, so the two written
// forms cannot drift apart.
constexpr codec::CustomCodec<Move> codec_custom(codec::Of<Move>) {
  return {
      [](codec::TextReader& r, Move& m) {
        std::size_t k = 0;
        if (!codec::read_variant_text(r, kMoveTexts, k, &m, &move_text)) return false;
        m.kind = static_cast<Move::Kind>(k);
        return true;
      },
      [](const nlohmann::json& j, Move& m, std::string& e) {
        std::size_t k = 0;
        if (!codec::read_variant_tree(j, kMoveTexts, k, &m, &move_tree, e)) return false;
        m.kind = static_cast<Move::Kind>(k);
        return true;
      },
      [](codec::Writer& w, const Move& m) {
        // Variants without a payload are written as a bare string; custom needs the object around
        // its text.
        if (m.kind != Move::custom) return w.string(kMoveTexts[m.kind]);
        w.begin_object();
        w.key("custom");
        w.string(m.text);
        w.end_object();
      },
      [](const Move& m, nlohmann::ordered_json& out) { out = nlohmann::ordered_json::parse(codec::write_json(m)); },
  };
}

TEST(SpecialCases, VariantCarryingAText) {
  EXPECT_EQ(codec::read_json<Move>(R"({"custom":"ride the rapids"})").value(), (Move{Move::custom, "ride the rapids"}));
  // An empty text is a valid payload, distinct from a missing one.
  EXPECT_EQ(codec::read_value<Move>(nlohmann::json::parse(R"({"custom":""})")).value(), (Move{Move::custom, ""}));
  EXPECT_EQ(codec::read_json<Move>(R"({"explore":null})").value(), Move{});
  EXPECT_EQ(codec::write_json(std::vector<Move>{{Move::build, ""}, {Move::custom, "x"}}), R"(["build",{"custom":"x"}])");
  // In the last case column 13 is the end of "a": a second key is refused before its comma is
  // consumed.
  const Case text_cases[] = {
      {R"("custom")", "invalid type: unit variant, expected newtype variant at line 1 column 8"},
      {R"({"custom":null})", "invalid type: null, expected a string at line 1 column 14"},
      {R"({"build":1})", "invalid type: integer `1`, expected unit at line 1 column 10"},
      {R"({"custom":"a","b":1})", "expected value at line 1 column 13"},
  };
  for (const auto& c : text_cases) EXPECT_EQ(text_error<Move>(c.input), c.expected) << c.input;
  // The unknown name is reported although its payload 5 would be wrong too, so names are checked
  // first.
  const Case tree_cases[] = {
      {R"("custom")", "invalid type: unit variant, expected newtype variant"},
      {R"({"custom":null})", "invalid type: null, expected a string"},
      {R"({"bogus":5})", "unknown variant `bogus`, expected one of `explore`, `build`, `custom`"},
  };
  for (const auto& c : tree_cases) EXPECT_EQ(tree_error<Move>(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace zelvador::codec_test
