// The bounded JSON reader: what it reads is what nlohmann reads, also for the
// texts its quick refusal looks at first (every case also goes through
// nlohmann alone, with the same depth rule, as the reference).
#include <gtest/gtest.h>

#include <string>

#include "json_limit.hpp"

namespace quorvane {
namespace {

struct JsonCase {
  std::string text;
  int depth;
  JsonRead read;
};

// nlohmann's own reading with the depth rule: the reference.
JsonRead nlohmann_read(const std::string& text, int depth, Json& out) {
  struct Sax : nlohmann::detail::json_sax_dom_parser<Json> {
    Sax(Json& j, int most) : json_sax_dom_parser(j, false), most_(most) {}
    bool start_object(std::size_t n) { return enter() && json_sax_dom_parser::start_object(n); }
    bool end_object() { return --depth_, json_sax_dom_parser::end_object(); }
    bool start_array(std::size_t n) { return enter() && json_sax_dom_parser::start_array(n); }
    bool end_array() { return --depth_, json_sax_dom_parser::end_array(); }
    bool enter() { return !(too_deep = ++depth_ > most_); }
    int most_, depth_ = 0;
    bool too_deep = false;
  } sax(out, depth);
  const bool ok = Json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true, false);
  if (sax.too_deep) return JsonRead::too_deep;
  return ok && !sax.is_errored() ? JsonRead::ok : JsonRead::invalid;
}

TEST(JsonLimit, ReadsWhatNlohmannReads) {
  using R = JsonRead;
  const std::string nul("1\0x", 3), nul_in_array("[1\0]", 4), nul_in_string("\"a\0\"", 4);
  const JsonCase cases[] = {
      // Read: every kind of value, and what the quick refusal must let through.
      {R"({"t":"invoke","id":7,"args":{"a":[1,-2.5e+3,0,true,false,null]}})", 127, R::ok},
      {" \t\r\n[ ] ", 127, R::ok},
      {"{}", 1, R::ok},
      {"\xEF\xBB\xBF{\"a\":1}", 127, R::ok},                 // a byte-order mark
      {nul, 127, R::ok},                                      // a NUL ends the text
      {R"(["\ud83d\ude00","\u00e9\/\b\f\n\r\t\"\\"])", 127, R::ok},
      {"\"\xC2\x80\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\x7F\"", 127, R::ok},
      {"18446744073709551616", 127, R::ok},                  // past 64 bits: a float
      {R"({"a":1,"a":2})", 127, R::ok},
      // Too deep, also when the text goes wrong after the limit.
      {"[[[1]]]", 2, R::too_deep},
      {R"({"id":3,"x":[[[)", 2, R::too_deep},
      {R"({"id":3,"x":{"y":{}}})", 2, R::too_deep},
      // Not JSON: each refused before nlohmann, or by it.
      {"", 127, R::invalid},
      {"   ", 127, R::invalid},
      {"\xEF\xBB{}", 127, R::invalid},
      {nul_in_array, 127, R::invalid},
      {nul_in_string, 127, R::invalid},
      {"[1,]", 127, R::invalid},
      {R"({"a":1,})", 127, R::invalid},
      {R"({"a" 1})", 127, R::invalid},
      {"{1:2}", 127, R::invalid},
      {"[1 2]", 127, R::invalid},
      {"01", 127, R::invalid},
      {"-", 127, R::invalid},
      {"1.", 127, R::invalid},
      {"1e+", 127, R::invalid},
      {".5", 127, R::invalid},
      {"tru", 127, R::invalid},
      {"nulll", 127, R::invalid},
      {"[1]]", 127, R::invalid},
      {"[1}", 127, R::invalid},
      {R"("\x")", 127, R::invalid},
      {R"("\u12g4")", 127, R::invalid},
      {R"("\ud800")", 127, R::invalid},                       // a lone surrogate: nlohmann's to refuse
      {"\"\x01\"", 127, R::invalid},
      {"\"\xC0\x80\"", 127, R::invalid},
      {"\"\xE0\x9F\xBF\"", 127, R::invalid},
      {"\"\xED\xA0\x80\"", 127, R::invalid},
      {"\"\xF4\x90\x80\x80\"", 127, R::invalid},
      {"\"\xF5\x80\x80\x80\"", 127, R::invalid},
      {"\"abc", 127, R::invalid},
      {"1e999", 127, R::invalid},                             // out of range: nlohmann's to refuse
      {"[[[1,]", 3, R::invalid},                              // wrong before the limit
      {"/* c */ 1", 127, R::invalid},
  };
  for (const auto& c : cases) {
    Json got, want;
    EXPECT_EQ(parse_json_bounded(c.text, got, c.depth), c.read) << c.text;
    EXPECT_EQ(nlohmann_read(c.text, c.depth, want), c.read) << c.text;
    if (c.read != JsonRead::invalid) {
      EXPECT_EQ(got, want) << c.text;
    }
  }
}

}  // namespace
}  // namespace quorvane
