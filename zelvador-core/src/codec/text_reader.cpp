// The JSON text tokenizer: whitespace, strings, numbers, literals, separators,
// nesting depth, and error positions counted as line and byte column.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "codec/engine.hpp"
#include "codec/scan.hpp"
#include "text.hpp"

namespace zelvador::codec {

// Walks a cursor over the input and leaves the first failure in the reader's error fields. Value
// readers look at the next byte with peek_ws, then call the matching parse method; containers go
// through enter, then next_element or next_key until it returns 0, then leave, then end_seq or
// end_map. Failing methods return false or -1, so callers can stop at once. A failure may be
// recorded without a position, which fix supplies once the cursor has reached the place to report.
int TextReader::peek_ws() {
  while (i_ < s_.size()) {
    char c = s_[i_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++i_;
  }
  return peek();
}

// Overwrites whatever failure was recorded before, so callers must stop after a failure and not
// start another parse. Returning false lets them write "return fail_at(...)".
bool TextReader::fail_at(std::size_t offset, std::string message) {
  failed_ = true;
  positioned_ = true;
  error_offset_ = offset;
  message_ = std::move(message);
  return false;
}

// Counts the unread byte at i_ as part of the error: a bad byte at offset 0 is reported as column
// 1. At the end of input the offset is capped at the text size.
bool TextReader::fail_at_peek(std::string message) { return fail_at(std::min(s_.size(), i_ + 1), std::move(message)); }
bool TextReader::fail_here(std::string message) { return fail_at(i_, std::move(message)); }

// Leaves the position open. The caller may still move i_ past a closing bracket before fix pins
// the error there.
bool TextReader::fail(std::string message) {
  failed_ = true;
  positioned_ = false;
  message_ = std::move(message);
  return false;
}

// Does nothing once a position is set, so every enclosing container can call it while unwinding
// and the innermost one decides.
void TextReader::fix() {
  if (failed_ && !positioned_) {
    positioned_ = true;
    error_offset_ = i_;
  }
}

JsonError TextReader::error() const {
  // An error that was never pinned is placed at the current cursor.
  std::size_t end = positioned_ ? error_offset_ : i_;
  std::size_t line = 1, column = 0;
  for (std::size_t k = 0; k < end && k < s_.size(); ++k) {
    if (s_[k] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return JsonError{fmt::format("{} at line {} column {}", message_, line, column), line, column};
}

bool TextReader::enter() {
  // A starting depth of N allows N - 1 containers open at once. The failed step is undone here, so
  // a caller whose enter failed must not call leave.
  if (--depth_ == 0) {
    ++depth_;
    return fail_at_peek(std::string(kRecursionLimit));
  }
  return true;
}

// The caller has already consumed the first letter, so rest is "ull" for null. What follows the
// word is not looked at: in "nullx" the x is left for the next structural check.
bool TextReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
    // The byte is consumed before the comparison, so a mismatch is reported just after it: "nulx"
    // fails at column 4.
    char c = s_[i_++];
    if (c != expected) return fail_here("expected ident");
  }
  return true;
}

bool TextReader::hex4(std::uint16_t& out) {
  if (s_.size() - i_ < 4) {
    // Jumps to the end so that the error points at the end of the text and not at the start of the
    // short group.
    i_ = s_.size();
    return fail_here("EOF while parsing a string");
  }
  std::uint16_t v = 0;
  // A bad digit does not end the loop. All four bytes are consumed first, so the position is the
  // same whichever digit was wrong. For "00e9" v goes 0, 0, 14, 233.
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    char c = s_[i_ + k];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) ok = false;
    v = static_cast<std::uint16_t>(v * 16 + (d < 0 ? 0 : d));
  }
  i_ += 4;
  if (!ok) return fail_here("invalid escape");
  out = v;
  return true;
}

// Expects the backslash to be consumed already and appends the decoded character to scratch_.
bool TextReader::parse_escape() {
  if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
  char c = s_[i_++];
  switch (c) {
    case '"': scratch_ += '"'; return true;
    case '\\': scratch_ += '\\'; return true;
    case '/': scratch_ += '/'; return true;
    case 'b': scratch_ += '\b'; return true;
    case 'f': scratch_ += '\f'; return true;
    case 'n': scratch_ += '\n'; return true;
    case 'r': scratch_ += '\r'; return true;
    case 't': scratch_ += '\t'; return true;
    case 'u': break;
    default: return fail_here("invalid escape");
  }
  std::uint16_t n1 = 0;
  if (!hex4(n1)) return false;
  std::uint32_t cp = n1;
  // A low surrogate cannot start a pair, so it is refused before the high-surrogate case.
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
  if (n1 >= 0xD800 && n1 <= 0xDBFF) {
    for (char want : {'\\', 'u'}) {
      if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
      bool match = s_[i_] == want;
      ++i_;
      if (!match) return fail_here("unexpected end of hex escape");
    }
    std::uint16_t n2 = 0;
    if (!hex4(n2)) return false;
    if (n2 < 0xDC00 || n2 > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    cp = 0x10000 + ((static_cast<std::uint32_t>(n1) - 0xD800) << 10) + (n2 - 0xDC00);
  }
  append_utf8(scratch_, cp);
  return true;
}

// Expects the opening quote to be consumed and stops after the closing one. Without escapes, out
// is a view into the input; with escapes, it is a view into scratch_, which the next parse_string
// call clears. Callers must therefore copy or finish using the result before reading another
// string.
bool TextReader::parse_string(std::string_view& out) {
  std::size_t start = i_;
  bool copied = false;
  unsigned char high = 0;  // any byte above ASCII seen: check UTF-8 at the end
  scratch_.clear();
  for (;;) {
    // Fast scan to the next quote, backslash or control character: eight
    // bytes at a time while none of them is one, then byte by byte.
    while (s_.size() - i_ >= 8) {
      const std::uint64_t v = load8(s_.data() + i_);
      // Some byte in this block ends the run; the byte loop below finds which one.
      if (string_stops(v)) break;
      high |= static_cast<unsigned char>((v & kHighBits) ? 0x80 : 0);
      i_ += 8;
    }
    while (i_ < s_.size()) {
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      high |= c;
      ++i_;
    }
    if (i_ >= s_.size()) return fail_here("EOF while parsing a string");
    char c = s_[i_];
    if (c == '"') {
      // Holds the bytes since the opening quote or, after an escape, only those since the last
      // escape.
      std::string_view raw = s_.substr(start, i_ - start);
      ++i_;
      if (copied) {
        scratch_.append(raw);
        out = scratch_;
      } else {
        out = raw;
      }
      // Pure ASCII input skips the check. The closing quote is already consumed, so the error is
      // placed after the whole string and not at the bad byte.
      if ((high & 0x80) && !valid_utf8(out)) return fail_here("invalid unicode code point");
      return true;
    }
    if (c == '\\') {
      // Saves the plain run before the escape, because parse_escape appends to the same buffer and
      // the order must hold.
      scratch_.append(s_.substr(start, i_ - start));
      copied = true;
      ++i_;
      if (!parse_escape()) return false;
      // The next plain run starts after the escape; without this the escape's own text would be
      // copied too.
      start = i_;
      continue;
    }
    // Steps over the control character so that the reported column includes it.
    ++i_;
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

namespace {

// Takes an int so that the -1 from peek at the end of input is simply not a digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Decimal exponent of the first significant digit of a number text; used only to
// tell an overflow from an underflow when the conversion is out of range.
long leading_exponent(std::string_view t) {
  // For "123e2" the integer part gives 2 and the exponent adds 2, so the result is 4. For
  // "0.001e400" two leading fraction zeros give -3, and the result is 397.
  std::size_t k = 0;
  if (k < t.size() && t[k] == '-') ++k;
  long int_digits = 0;
  long lead_zeros_frac = 0;
  bool seen_nonzero = false;
  for (; k < t.size() && is_digit(t[k]); ++k) {
    if (t[k] != '0' || seen_nonzero) {
      seen_nonzero = true;
      ++int_digits;
    }
  }
  long e = int_digits - 1;
  if (k < t.size() && t[k] == '.') {
    ++k;
    for (; k < t.size() && is_digit(t[k]); ++k) {
      if (!seen_nonzero) {
        if (t[k] == '0') {
          ++lead_zeros_frac;
        } else {
          seen_nonzero = true;
          e = -(lead_zeros_frac + 1);
        }
      }
    }
  }
  // All digits are zero, so there is no leading digit; the lowest value keeps this from looking
  // like an overflow.
  if (!seen_nonzero) return std::numeric_limits<long>::min();
  if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
    ++k;
    bool neg = false;
    if (k < t.size() && (t[k] == '+' || t[k] == '-')) neg = t[k++] == '-';
    long x = 0;
    // The cap keeps x from overflowing on a very long exponent and is still far beyond the range
    // of a double.
    for (; k < t.size() && is_digit(t[k]); ++k) x = std::min(x * 10 + (t[k] - '0'), 100000L);
    e += neg ? -x : x;
  }
  return e;
}

}  // namespace

// Grammar: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?. Integers that fit are
// kept whole (non-negative as unsigned, negative as signed); "-0" and everything else
// is a double. A double too large for 64 bits is "number out of range".
bool TextReader::parse_number(Number& out) {
  std::size_t start = i_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++i_;
  }
  if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
  char first = s_[i_++];
  if (!is_digit(first)) return fail_here("invalid number");
  std::uint64_t sig = static_cast<std::uint64_t>(first - '0');
  bool overflow = false;
  if (first == '0') {
    // A leading zero must stand alone, so "01" is an error at the 1.
    if (is_digit(peek())) return fail_at_peek("invalid number");
  } else {
    while (is_digit(peek())) {
      unsigned d = static_cast<unsigned>(s_[i_] - '0');
      // Tests before multiplying, since sig * 10 + d could wrap. With sig 1844674407370955161 a
      // next digit of 5 still fits, giving the 64-bit maximum, while 6 sets overflow.
      if (!overflow && (sig > (std::numeric_limits<std::uint64_t>::max() - d) / 10)) overflow = true;
      if (!overflow) sig = sig * 10 + d;
      ++i_;
    }
  }
  // An integer too long for 64 bits is still valid and goes on as a double. Its remaining digits
  // were consumed above without being added to sig.
  bool is_float = overflow;
  if (peek() == '.') {
    is_float = true;
    ++i_;
    if (!is_digit(peek())) {
      // The same missing digit has two messages: "1.x" is an invalid number, while "1." at the end
      // of the text is an early end.
      if (i_ < s_.size()) return fail_at_peek("invalid number");
      return fail_at_peek("EOF while parsing a value");
    }
    while (is_digit(peek())) ++i_;
  }
  if (peek() == 'e' || peek() == 'E') {
    is_float = true;
    ++i_;
    if (peek() == '+' || peek() == '-') ++i_;
    if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
    if (!is_digit(s_[i_++])) return fail_here("invalid number");
    while (is_digit(peek())) ++i_;
  }
  if (!is_float) {
    if (!negative) {
      out = Number{Number::Unsigned, sig, 0, 0};
      return true;
    }
    // sig 0 is left out so that "-0" falls through to the double path and keeps its sign. The
    // limit 2^63 admits the lowest int64: 0 - sig wraps to exactly its bit pattern. Lower values
    // become doubles.
    if (sig != 0 && sig <= (std::uint64_t{1} << 63)) {
      out = Number{Number::Signed, 0, static_cast<std::int64_t>(0 - sig), 0};
      return true;
    }
  }
  std::string_view t = s_.substr(start, i_ - start);
  double v = 0;
  // Converts the digits without the minus; the sign is put back when the result is stored, which
  // also yields -0.0 for "-0".
  const char* b = t.data() + (negative ? 1 : 0);
  auto res = std::from_chars(b, t.data() + t.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars uses the same error code for too large and too small. The leading exponent
    // separates them: 1e400 fails, while 1e-400 becomes 0.
    if (leading_exponent(t) > 0) return fail_here("number out of range");
    v = 0;
  } else if (std::isinf(v)) {
    return fail_here("number out of range");
  }
  out = Number{Number::Float, 0, 0, negative ? -v : v};
  return true;
}

// Follows the same grammar as parse_number but has no range check, so 1e400 passes in a skipped
// value although parse_number refuses it.
bool TextReader::skip_number() {
  Number n{};
  // Skipped numbers are checked for syntax only, never converted.
  std::size_t start = i_;
  if (peek() == '-') ++i_;
  if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
  char first = s_[i_++];
  if (!is_digit(first)) return fail_here("invalid number");
  if (first == '0') {
    if (is_digit(peek())) return fail_at_peek("invalid number");
  } else {
    while (is_digit(peek())) ++i_;
  }
  if (peek() == '.') {
    ++i_;
    if (!is_digit(peek())) {
      if (i_ < s_.size()) return fail_at_peek("invalid number");
      return fail_at_peek("EOF while parsing a value");
    }
    while (is_digit(peek())) ++i_;
  }
  if (peek() == 'e' || peek() == 'E') {
    ++i_;
    if (peek() == '+' || peek() == '-') ++i_;
    if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
    if (!is_digit(s_[i_++])) return fail_here("invalid number");
    while (is_digit(peek())) ++i_;
  }
  (void)n;
  (void)start;
  return true;
}

// Always returns false. Scalars are parsed first, so a malformed one reports its own syntax error,
// and a sound one puts the mismatch after its last byte: 42 read as a boolean fails at column 2.
// Whitespace must already be skipped, because this uses peek.
bool TextReader::invalid_type(std::string_view expecting) {
  int c = peek();
  std::string found;
  switch (c) {
    case 'n':
      ++i_;
      if (!parse_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      ++i_;
      if (!parse_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++i_;
      if (!parse_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      ++i_;
      std::string_view s;
      if (!parse_string(s)) return false;
      found = text::found_string(s);
      break;
    }
    // The bracket is not consumed, so for containers the error sits just before it and the
    // contents are never checked.
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        Number n{};
        if (!parse_number(n)) return false;
        found = n.kind == Number::Unsigned ? text::found_unsigned(n.u)
                : n.kind == Number::Signed ? text::found_integer(n.i)
                                           : text::found_float(n.f);
        break;
      }
      return fail_at_peek("expected value");
  }
  fail(text::invalid_type(found, expecting));
  fix();
  return false;
}

// Skipped input is still checked for syntax, nesting depth, escapes and UTF-8. Recursion is
// bounded because each container passes through enter.
bool TextReader::skip_value() {
  int c = peek_ws();
  switch (c) {
    case -1: return fail_at_peek("EOF while parsing a value");
    case 'n': ++i_; return parse_ident("ull");
    case 't': ++i_; return parse_ident("rue");
    case 'f': ++i_; return parse_ident("alse");
    case '"': {
      ++i_;
      std::string_view s;
      return parse_string(s);
    }
    case '[': {
      if (!enter()) return false;
      ++i_;
      bool first = true;
      int more;
      while ((more = next_element(first)) == 1)
        if (!skip_value()) return false;
      leave();
      return more == 0 && end_seq();
    }
    case '{': {
      if (!enter()) return false;
      ++i_;
      bool first = true;
      int more;
      while ((more = next_key(first)) == 1) {
        // next_key stops on the opening quote, while parse_string expects to start after it.
        ++i_;
        std::string_view k;
        if (!parse_string(k) || !object_colon() || !skip_value()) return false;
      }
      leave();
      return more == 0 && end_map();
    }
    default:
      if (c == '-' || is_digit(c)) return skip_number();
      return fail_at_peek("expected value");
  }
}

// Returns 1 when an element starts at the cursor, 0 when the closing bracket is next, and -1 when
// a failure is recorded. The bracket stays unread for end_seq. Start each list with first set to
// true; it is cleared here so that later calls require a comma.
int TextReader::next_element(bool& first) {
  int c = peek_ws();
  if (c == -1) return fail_at_peek("EOF while parsing a list"), -1;
  if (c == ']') return 0;
  if (first) {
    first = false;
    return 1;
  }
  if (c != ',') return fail_at_peek("expected `,` or `]`"), -1;
  ++i_;
  c = peek_ws();
  // Checked here because the comma is already consumed; returning 0 instead would accept "[1,]".
  if (c == ']') return fail_at_peek("trailing comma"), -1;
  if (c == -1) return fail_at_peek("EOF while parsing a value"), -1;
  return 1;
}

// Uses the same 1, 0 and -1 results as next_element. On 1 the cursor is on the key's opening
// quote, and on 0 it is on the unread brace.
int TextReader::next_key(bool& first) {
  int c = peek_ws();
  if (c == -1) return fail_at_peek("EOF while parsing an object"), -1;
  if (c == '}') return 0;
  if (first) {
    first = false;
    if (c == '"') return 1;
    return fail_at_peek("key must be a string"), -1;
  }
  if (c != ',') return fail_at_peek("expected `,` or `}`"), -1;
  ++i_;
  c = peek_ws();
  if (c == '"') return 1;
  if (c == '}') return fail_at_peek("trailing comma"), -1;
  if (c == -1) return fail_at_peek("EOF while parsing a value"), -1;
  return fail_at_peek("key must be a string"), -1;
}

bool TextReader::object_colon() {
  int c = peek_ws();
  if (c == ':') {
    ++i_;
    return true;
  }
  if (c == -1) return fail_at_peek("EOF while parsing an object");
  return fail_at_peek("expected `:`");
}

// Also meets input that next_element has not looked at: a fixed-length reader stops after its last
// element, so a surplus one shows up here as a comma.
bool TextReader::end_seq() {
  int c = peek_ws();
  if (c == ']') {
    ++i_;
    return true;
  }
  if (c == ',') {
    ++i_;
    // Looks past the comma, so "[1,2,3]" read as two elements fails with trailing characters at
    // the 3, column 6.
    if (peek_ws() == ']') return fail_at_peek("trailing comma");
    return fail_at_peek("trailing characters");
  }
  if (c == -1) return fail_at_peek("EOF while parsing a list");
  return fail_at_peek("trailing characters");
}

bool TextReader::end_map() {
  int c = peek_ws();
  if (c == '}') {
    ++i_;
    return true;
  }
  if (c == ',') return fail_at_peek("trailing comma");
  if (c == -1) return fail_at_peek("EOF while parsing an object");
  return fail_at_peek("trailing characters");
}

// Moves the cursor only and records nothing, so the original failure survives. Call it before fix:
// where it stops is where an unpositioned error is reported.
void TextReader::end_seq_after_error() {
  int c = peek_ws();
  if (c == ']') {
    ++i_;
  } else if (c == ',') {
    ++i_;
    peek_ws();
  }
}

// Unlike the list version, it leaves a comma unread, so the error stays in front of it.
void TextReader::end_map_after_error() {
  if (peek_ws() == '}') ++i_;
}

// Allows only whitespace after the value; without this call "1 2" would pass as 1.
bool TextReader::end_document() {
  if (peek_ws() != -1) return fail_at_peek("trailing characters");
  return true;
}

}  // namespace zelvador::codec
