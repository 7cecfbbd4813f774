// Generic values: read from JSON text under the codec's rules, written with its
// writing rules; and the error object of a failed command.
#include <charconv>
#include <cmath>

#include "codec/codec.hpp"

namespace zelvador::codec {

namespace {

// One generic value into either kind of tree (sorted keys, or the text's order).
template <class Json>
bool read_any(TextReader& r, Json& out, bool keep_last_key) {
  // The first non-blank byte picks the case and stays unread until its branch calls eat. out may
  // be left partly filled on failure, so its content counts only when true is returned.
  int c = r.peek_ws();
  bool ok = true;
  switch (c) {
    case -1: return r.fail_at_peek("EOF while parsing a value");
    case 'n':
      r.eat();
      out = nullptr;
      return r.parse_ident("ull");
    case 't':
      r.eat();
      out = true;
      return r.parse_ident("rue");
    case 'f':
      r.eat();
      out = false;
      return r.parse_ident("alse");
    case '"': {
      r.eat();
      std::string_view s;
      if (!r.parse_string(s)) return false;
      // s may point into the reader's buffer, so the tree needs its own copy.
      out = std::string(s);
      return true;
    }
    case '[': {
      // Runs before the bracket is consumed, so a nesting error is reported at the bracket itself.
      if (!r.enter()) return false;
      r.eat();
      out = Json::array();
      bool first = true;
      for (;;) {
        int more = r.next_element(first);
        if (more <= 0) {
          ok = more == 0;
          break;
        }
        // The child is read straight into the new array slot. The reference stays valid because
        // nothing is added to this array until the child is done.
        if (!read_any(r, out.emplace_back(), keep_last_key)) {
          ok = false;
          break;
        }
      }
      r.leave();
      if (ok) return r.end_seq();
      // Moves past the closing bracket, if it is next, before fix below pins an error that has no
      // position yet.
      r.end_seq_after_error();
      break;
    }
    case '{': {
      if (!r.enter()) return false;
      r.eat();
      out = Json::object();
      bool first = true;
      for (;;) {
        int more = r.next_key(first);
        if (more <= 0) {
          ok = more == 0;
          break;
        }
        r.eat();
        std::string_view k;
        if (!r.parse_string(k)) {
          ok = false;
          break;
        }
        // Reading the value may reuse the buffer behind k, so the key is copied first.
        std::string key(k);
        // Checked before the colon is read. In {"a":1,"a":2} the cursor is just after the second
        // key, so the error is at column 10.
        if (!keep_last_key && out.contains(key)) {
          ok = r.fail(text::duplicate_field(key));
          break;
        }
        // With keep_last_key a repeated key finds its existing slot and overwrites it, so
        // {"a":1,"a":2} yields 2. In an ordered tree the key keeps its first place.
        if (!r.object_colon() || !read_any(r, out[key], keep_last_key)) {
          ok = false;
          break;
        }
      }
      r.leave();
      if (ok) return r.end_map();
      r.end_map_after_error();
      break;
    }
    default: {
      if (c != '-' && (c < '0' || c > '9')) return r.fail_at_peek("expected value");
      TextReader::Number n{};
      if (!r.parse_number(n)) return false;
      // Keeps the integer kind in the tree, where the tree readers later tell signed, unsigned and
      // float apart.
      if (n.kind == TextReader::Number::Unsigned) out = n.u;
      else if (n.kind == TextReader::Number::Signed) out = n.i;
      else out = n.f;
      return true;
    }
  }
  r.fix();
  return false;
}

// Succeeds only if the text holds one value and nothing but whitespace after it; the partly built
// tree is dropped on failure.
template <class Json>
std::expected<Json, JsonError> parse(std::string_view text, bool keep_last) {
  TextReader r(text);
  Json v;
  if (!read_any(r, v, keep_last) || !r.end_document()) return std::unexpected(r.error());
  return v;
}

}  // namespace

bool read_any_text(TextReader& r, nlohmann::json& out, bool keep_last_key) { return read_any(r, out, keep_last_key); }

// The strict variant: a key repeated within one object is an error, while the other parse
// functions here let the last one win.
std::expected<nlohmann::json, JsonError> parse_json(std::string_view text) { return parse<nlohmann::json>(text, false); }
std::expected<nlohmann::json, JsonError> parse_arguments(std::string_view text) {
  return parse<nlohmann::json>(text, true);
}
std::expected<nlohmann::json, JsonError> parse_answer(std::string_view text) {
  return parse<nlohmann::json>(text, true);
}
// Keeps object keys in the order of the text, where nlohmann::json would sort them.
std::expected<nlohmann::ordered_json, JsonError> parse_answer_ordered(std::string_view text) {
  return parse<nlohmann::ordered_json>(text, true);
}
// Compares only the start, since error() appends the line and column to the message.
bool is_too_deep(const JsonError& e) { return e.message.starts_with(kRecursionLimit); }

std::string write_value(const nlohmann::json& v) {
  std::string out;
  Writer w(out, false);
  w.value(v);
  return out;
}

std::string write_value(const nlohmann::ordered_json& v) {
  std::string out;
  Writer w(out, false);
  w.value(v);
  return out;
}

std::expected<std::string, JsonError> reply_value(const nlohmann::ordered_json& v) {
  std::string out;
  out.reserve(128);
  Writer w(out, false, true);
  w.value(v);
  // The writer reports trouble only through this flag, so check it before using out. Line and
  // column are 0 because no input text is involved.
  if (w.failed()) return std::unexpected(JsonError{w.error(), 0, 0});
  return out;
}

namespace tree {

void set_null(nlohmann::ordered_json& out) { out = nullptr; }
void set_bool(nlohmann::ordered_json& out, bool v) { out = v; }
void set_signed(nlohmann::ordered_json& out, std::int64_t v) { out = v; }
void set_unsigned(nlohmann::ordered_json& out, std::uint64_t v) { out = v; }
void set_double(nlohmann::ordered_json& out, double v) { out = v; }
void set_float(nlohmann::ordered_json& out, float v) {
  if (!std::isfinite(v)) {
    out = static_cast<double>(v);
    return;
  }
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, res.ptr, d);
  out = d;
}
void set_string(nlohmann::ordered_json& out, std::string_view v) { out = std::string(v); }
// The source already holds its object keys sorted, so the ordered copy has them in sorted order.
void set_value(nlohmann::ordered_json& out, const nlohmann::json& v) { out = nlohmann::ordered_json(v); }
void make_array(nlohmann::ordered_json& out) { out = nlohmann::ordered_json::array(); }
void make_object(nlohmann::ordered_json& out) { out = nlohmann::ordered_json::object(); }
// Adds a null element and returns it for filling. The reference is valid only until the array
// grows again.
nlohmann::ordered_json& append(nlohmann::ordered_json& array) { return array.emplace_back(); }
// Creates the key as null if it is absent. Adding another key can move the members, so finish with
// the reference first.
nlohmann::ordered_json& member(nlohmann::ordered_json& object, std::string_view key) {
  return object[std::string(key)];
}
std::size_t size(const nlohmann::json& v) { return v.size(); }
const nlohmann::json& at(const nlohmann::json& array, std::size_t i) { return array[i]; }
void copy(nlohmann::json& out, const nlohmann::json& v) { out = v; }

// Returns nullptr for a non-object as well as for an absent key. A key whose value is JSON null
// yields a valid pointer, so callers can tell the two apart.
const nlohmann::json* find(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Visits members in sorted key order and stops at the first callback that returns false, passing
// that result on.
bool each_member(const nlohmann::json& object, void* ctx,
                 bool (*f)(void*, const std::string& key, const nlohmann::json& value)) {
  for (const auto& [k, x] : object.items())
    if (!f(ctx, k, x)) return false;
  return true;
}

}  // namespace tree

nlohmann::ordered_json error_value(const CoreError& e) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = std::string(e.kind_name());
  out["message"] = e.message();
  return out;
}

}  // namespace zelvador::codec
