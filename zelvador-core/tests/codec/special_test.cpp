// Records with rules of their own: a type with its own JSON form, a field with its
// own reader, and reply bodies that cannot be written.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "records.hpp"

namespace zelvador::codec_test {
namespace {

// Written as "major.minor"; anything else is an invalid value.
struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  bool operator==(const Version&) const = default;
};

bool parse_version(std::string_view s, Version& v) {
  // sscanf needs a terminated string, which a string_view does not promise, hence the copy. The
  // result counts converted numbers, so "x" gives 0 and "2.7" gives 2. On false, `v` may already
  // be partly filled: "2.x" sets `major` before it stops.
  return std::sscanf(std::string(s).c_str(), "%u.%u", &v.major, &v.minor) == 2;
}

// The four functions are matched by position: read from text, read from a tree, write text, build
// a value. The two readers must accept the same strings and the two writers give the same form, or
// a record would differ by the path it took.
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
        // read_string_tree has already filled `e` when it returns false: a version of 1 is
        // reported as "invalid type: integer `1`, expected a string", not as a bad version.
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
  static bool read_text(codec::TextReader& r, std::string& v) {
    nlohmann::json any;
    // The whole value is read before its kind is looked at, so leniency covers the type but not
    // the syntax: {"a":[1]} gives the empty text, while a broken array still fails the record.
    if (!codec::read_any_text(r, any, false)) return false;
    v = any.is_string() ? any.get<std::string>() : std::string();
    return true;
  }
  // Cannot fail, so the error argument stays unnamed: the tree was parsed beforehand and syntax
  // errors were met there.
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
constexpr auto codec_record(codec::Of<Profile>) {
  using namespace codec;
  // The lenient reader is attached to one field, not to std::string, so `email` keeps the normal
  // string rules. `version` needs no such call because its type brings its own codec.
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

  const Case cases[] = {
      {R"({"email":"e","displayName":42})", "ok"},
      {R"({"email":"e","displayName":null})", "ok"},
      {R"({"email":"e","displayName":{"a":[1]}})", "ok"},
      {R"({"email":"e","version":"x"})", "invalid value: string \"x\", expected a version"},
      {R"({"email":"e","version":1})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(tree_error<Profile>(c.input), c.expected) << c.input;
  // Column 31 is the closing brace: the key and colon end at 27, "[1," takes 28 to 30, and a value
  // is expected next.
  EXPECT_EQ(text_error<Profile>(R"({"email":"e","displayName":[1,})"), "expected value at line 1 column 31");
  EXPECT_EQ(text_error<Profile>(R"({"email":"e","version":"x"})"),
            "invalid value: string \"x\", expected a version at line 1 column 26");
  EXPECT_EQ(codec::read_json<Profile>(R"({"email":"e","displayName":7})")->display_name, "");
}

TEST(SpecialCases, ReplyBodyRefusesAPathThatIsNotUtf8) {
  // The byte 0xFF cannot occur in UTF-8, yet a POSIX path may hold it. Only `root` changes before
  // the second call, which shows that the path alone caused the refusal.
  Profile p{"e", "", {}, std::filesystem::path("/tmp/\xff")};
  EXPECT_EQ(codec::reply_body(p).error().message, "path contains invalid UTF-8 characters");
  p.root = "/tmp/ok";
  EXPECT_EQ(codec::reply_body(p).value(), R"({"email":"e","displayName":"","version":"0.0","root":"/tmp/ok"})");
}

}  // namespace
}  // namespace zelvador::codec_test
