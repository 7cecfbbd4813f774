// Readers of scalars, optional values, lists, tuples and maps, on both paths.
#include <cmath>

#include "codec/engine.hpp"

namespace zelvador::codec {

namespace {

using Number = TextReader::Number;

bool is_number_start(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// Reads a number where one is expected; anything else is an invalid type.
bool number_or_invalid(TextReader& r, Number& n, std::string_view word) {
  int c = r.peek_ws();
  // Tested first, because invalid_type would report the end of input as "expected value".
  if (c == -1) return r.fail_at_peek("EOF while parsing a value");
  if (!is_number_start(c)) return r.invalid_type(word);
  return r.parse_number(n);
}

// A finite double rounds to a finite float below this magnitude.
const double kF32Limit = std::ldexp(2.0 - std::ldexp(1.0, -24), 127);

bool to_f32(double d, float& out, std::string& err) {
  // The limit is halfway between the largest float and 2^128. A tie there rounds to infinity,
  // hence >= and not >. Tiny values pass and may round to 0.
  if (!std::isfinite(d) || std::fabs(d) >= kF32Limit) {
    err = text::invalid_value(text::found_float(d), "f32");
    return false;
  }
  out = static_cast<float>(d);
  return true;
}

}  // namespace

bool read_string_text(TextReader& r, std::string& out) {
  int c = r.peek_ws();
  if (c == -1) return r.fail_at_peek("EOF while parsing a value");
  if (c != '"') return r.invalid_type("a string");
  r.eat();
  std::string_view s;
  if (!r.parse_string(s)) return false;
  // Copies the text, since s may point into a buffer that the next string overwrites. out is not
  // touched on failure.
  out.assign(s);
  return true;
}

bool read_bool_text(TextReader& r, bool& out) {
  int c = r.peek_ws();
  if (c == -1) return r.fail_at_peek("EOF while parsing a value");
  if (c == 't') {
    r.eat();
    out = true;
    return r.parse_ident("rue");
  }
  if (c == 'f') {
    r.eat();
    out = false;
    return r.parse_ident("alse");
  }
  return r.invalid_type("a boolean");
}

// max sets the width. With max 255, 300 and -5 are invalid values, while 5.0 is an invalid type
// because a number written with a fraction or exponent is never taken as an integer.
bool read_unsigned_text(TextReader& r, std::uint64_t& out, std::uint64_t max, std::string_view word) {
  Number n{};
  if (!number_or_invalid(r, n, word)) return false;
  bool ok = false;
  switch (n.kind) {
    case Number::Unsigned:
      if (n.u <= max) {
        out = n.u;
        return true;
      }
      ok = r.fail(text::invalid_value(text::found_unsigned(n.u), word));
      break;
    case Number::Signed: ok = r.fail(text::invalid_value(text::found_integer(n.i), word)); break;
    case Number::Float: ok = r.fail(text::invalid_type(text::found_float(n.f), word)); break;
  }
  // Pins the error right after the number, before a caller can move the cursor.
  r.fix();
  return ok;
}

// max must not be negative, because it is cast to unsigned for the comparison below.
bool read_signed_text(TextReader& r, std::int64_t& out, std::int64_t min, std::int64_t max, std::string_view word) {
  Number n{};
  if (!number_or_invalid(r, n, word)) return false;
  switch (n.kind) {
    case Number::Unsigned:
      // Non-negative numbers arrive as unsigned and may exceed the int64 range, so they are
      // compared before the cast.
      if (n.u <= static_cast<std::uint64_t>(max)) {
        out = static_cast<std::int64_t>(n.u);
        return true;
      }
      r.fail(text::invalid_value(text::found_unsigned(n.u), word));
      break;
    case Number::Signed:
      if (n.i >= min && n.i <= max) {
        out = n.i;
        return true;
      }
      r.fail(text::invalid_value(text::found_integer(n.i), word));
      break;
    case Number::Float: r.fail(text::invalid_type(text::found_float(n.f), word)); break;
  }
  r.fix();
  return false;
}

// Integers beyond 2^53 may lose low digits here: 9007199254740993 becomes 9007199254740992.
static double as_double(const Number& n) {
  return n.kind == Number::Unsigned ? static_cast<double>(n.u)
         : n.kind == Number::Signed ? static_cast<double>(n.i)
                                    : n.f;
}

bool read_f64_text(TextReader& r, double& out) {
  Number n{};
  if (!number_or_invalid(r, n, "f64")) return false;
  out = as_double(n);
  return true;
}

bool read_f32_text(TextReader& r, float& out) {
  Number n{};
  if (!number_or_invalid(r, n, "f32")) return false;
  std::string err;
  if (to_f32(as_double(n), out, err)) return true;
  r.fail(std::move(err));
  r.fix();
  return false;
}

// Returning true means no failure, not that null was found; is_null tells that. When the next byte
// is not n, only whitespace is consumed and the caller reads the value itself. The end of input
// also returns true and is left for that read to report.
bool read_null_text(TextReader& r, bool& is_null) {
  is_null = false;
  if (r.peek_ws() != 'n') return true;
  r.eat();
  if (!r.parse_ident("ull")) return false;
  is_null = true;
  return true;
}

// elem must consume exactly one value and, before returning false, record a failure in the reader.
// ctx is handed through untouched.
bool read_seq_text(TextReader& r, std::string_view expecting, void* ctx, bool (*elem)(TextReader&, void*)) {
  int c = r.peek_ws();
  if (c == -1) return r.fail_at_peek("EOF while parsing a value");
  if (c != '[') return r.invalid_type(expecting);
  if (!r.enter()) return false;
  r.eat();
  bool first = true;
  bool ok = true;
  for (;;) {
    int more = r.next_element(first);
    if (more <= 0) {
      ok = more == 0;
      break;
    }
    if (!elem(r, ctx)) {
      ok = false;
      break;
    }
  }
  // Done on success and failure alike, to balance the enter above.
  r.leave();
  if (ok) return r.end_seq();
  // Recovery comes before fix, so an error that elem left without a position lands after the
  // closing bracket when that is next.
  r.end_seq_after_error();
  r.fix();
  return false;
}

bool read_tuple_text(TextReader& r, std::size_t n, std::string_view expecting, void* ctx,
                     bool (*elem)(TextReader&, void*, std::size_t)) {
  int c = r.peek_ws();
  if (c == -1) return r.fail_at_peek("EOF while parsing a value");
  if (c != '[') return r.invalid_type(expecting);
  if (!r.enter()) return false;
  r.eat();
  bool first = true;
  bool ok = true;
  // Asks for exactly n elements and never looks for more; a surplus one is refused by end_seq.
  for (std::size_t i = 0; i < n && ok; ++i) {
    int more = r.next_element(first);
    if (more < 0) ok = false;
    else if (more == 0) ok = r.fail(text::invalid_length(i, expecting));
    else ok = elem(r, ctx, i);
  }
  r.leave();
  if (ok) return r.end_seq();
  // For "[1]" with n 2, the second round finds the bracket and fails with length 1. This call
  // consumes the bracket, so the error is placed at column 3.
  r.end_seq_after_error();
  r.fix();
  return false;
}

// entry receives the key with the colon still unread, so it must consume the colon and the value
// itself. key may point into the reader's buffer: copy it or finish with it before parsing another
// string.
bool read_map_text(TextReader& r, void* ctx, bool (*entry)(TextReader&, void*, std::string_view)) {
  int c = r.peek_ws();
  if (c == -1) return r.fail_at_peek("EOF while parsing a value");
  if (c != '{') return r.invalid_type("a map");
  if (!r.enter()) return false;
  r.eat();
  bool first = true;
  bool ok = true;
  for (;;) {
    int more = r.next_key(first);
    if (more <= 0) {
      ok = more == 0;
      break;
    }
    r.eat();
    std::string_view key;
    if (!r.parse_string(key) || !entry(r, ctx, key)) {
      ok = false;
      break;
    }
  }
  r.leave();
  if (ok) return r.end_map();
  // An unpositioned failure from entry is pinned after the brace if that is next, otherwise where
  // entry stopped, past any whitespace.
  r.end_map_after_error();
  r.fix();
  return false;
}

// ---------------------------------------------------------------------------
// Value tree.

bool read_string_tree(const nlohmann::json& v, std::string& out, std::string& err) {
  // The tree readers have no text position, so they return a bare message in err and leave out
  // unchanged on failure.
  if (!v.is_string()) {
    err = text::invalid_type(text::found(v), "a string");
    return false;
  }
  out = v.get_ref<const std::string&>();
  return true;
}

bool read_bool_tree(const nlohmann::json& v, bool& out, std::string& err) {
  if (!v.is_boolean()) {
    err = text::invalid_type(text::found(v), "a boolean");
    return false;
  }
  out = v.get<bool>();
  return true;
}

bool read_unsigned_tree(const nlohmann::json& v, std::uint64_t& out, std::uint64_t max, std::string_view word,
                        std::string& err) {
  // A non-negative integer may be stored as signed in a tree built in memory, so both storage
  // kinds are accepted.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    std::uint64_t u = v.get<std::uint64_t>();
    if (u <= max) {
      out = u;
      return true;
    }
    err = text::invalid_value(text::found_unsigned(u), word);
  } else if (v.is_number_integer()) {
    // Only negative integers get here; they count as a bad value, not a bad type, as on the text
    // path.
    err = text::invalid_value(text::found_integer(v.get<std::int64_t>()), word);
  } else {
    err = text::invalid_type(text::found(v), word);
  }
  return false;
}

bool read_signed_tree(const nlohmann::json& v, std::int64_t& out, std::int64_t min, std::int64_t max,
                      std::string_view word, std::string& err) {
  // Must come before the is_number_integer test, which is also true for unsigned values: a number
  // above the int64 range would be read as negative there.
  if (v.is_number_unsigned()) {
    std::uint64_t u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(max)) {
      out = static_cast<std::int64_t>(u);
      return true;
    }
    err = text::invalid_value(text::found_unsigned(u), word);
  } else if (v.is_number_integer()) {
    std::int64_t i = v.get<std::int64_t>();
    if (i >= min && i <= max) {
      out = i;
      return true;
    }
    err = text::invalid_value(text::found_integer(i), word);
  } else {
    err = text::invalid_type(text::found(v), word);
  }
  return false;
}

bool read_f64_tree(const nlohmann::json& v, double& out, std::string& err) {
  if (!v.is_number()) {
    err = text::invalid_type(text::found(v), "f64");
    return false;
  }
  // Integers are accepted too and converted to double.
  double d = v.get<double>();
  // A tree built in memory can hold NaN or infinity, which JSON text cannot express.
  if (!std::isfinite(d)) {
    err = text::invalid_value(text::found_float(d), "f64");
    return false;
  }
  out = d;
  return true;
}

bool read_f32_tree(const nlohmann::json& v, float& out, std::string& err) {
  if (!v.is_number()) {
    err = text::invalid_type(text::found(v), "f32");
    return false;
  }
  return to_f32(v.get<double>(), out, err);
}

bool check_array_tree(const nlohmann::json& v, std::string_view expecting, std::string& err) {
  if (v.is_array()) return true;
  err = text::invalid_type(text::found(v), expecting);
  return false;
}

bool check_tuple_tree(const nlohmann::json& v, std::size_t n, std::string_view expecting, std::string& err) {
  // Checked before the size, because size() also gives a number for other kinds, such as 1 for a
  // string.
  if (!check_array_tree(v, expecting, err)) return false;
  if (v.size() == n) return true;
  // Too few elements name the expected shape; too many give, for 3 elements with n 2, "invalid
  // length 3, expected fewer elements in array". The text path reports a surplus as trailing
  // characters instead.
  err = text::invalid_length(v.size(), v.size() < n ? expecting : std::string_view("fewer elements in array"));
  return false;
}

}  // namespace zelvador::codec
