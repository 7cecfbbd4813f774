// The JSON writer: compact and pretty layouts, string escaping and number forms.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "codec/engine.hpp"
#include "codec/scan.hpp"
#include "text.hpp"

namespace zelvador::codec {

namespace {

// Lays out the shortest digits of a finite value: plain decimal while the power of
// ten of the first digit lies in [lo, hi], otherwise d.ddde+X / d.ddde-X. Writes into
// `out` (at least 48 bytes) and returns the length.
template <class F>
std::size_t layout(F v, int lo, int hi, char* out) {
  char* o = out;
  if (std::signbit(v)) *o++ = '-';
  if (v == 0) {
    std::memcpy(o, "0.0", 3);
    return static_cast<std::size_t>(o + 3 - out);
  }
  char sci[40];
  auto res = std::to_chars(sci, sci + sizeof sci, v < 0 ? -v : v, std::chars_format::scientific);
  // sci is "D[.DDDD]e(+|-)XX"
  char digits[24];
  int len = 0;
  const char* p = sci;
  digits[len++] = *p++;
  if (*p == '.')
    for (++p; *p != 'e'; ++p) digits[len++] = *p;
  ++p;  // 'e'
  bool neg_exp = *p++ == '-';
  int d = 0;
  std::from_chars(p, res.ptr, d);
  if (neg_exp) d = -d;
  if (d >= lo && d <= hi) {
    if (d < 0) {
      *o++ = '0';
      *o++ = '.';
      for (int k = 0; k < -d - 1; ++k) *o++ = '0';
      std::memcpy(o, digits, static_cast<std::size_t>(len));
      o += len;
    } else if (len <= d + 1) {
      std::memcpy(o, digits, static_cast<std::size_t>(len));
      o += len;
      for (int k = len; k < d + 1; ++k) *o++ = '0';
      *o++ = '.';
      *o++ = '0';
    } else {
      std::memcpy(o, digits, static_cast<std::size_t>(d + 1));
      o += d + 1;
      *o++ = '.';
      std::memcpy(o, digits + d + 1, static_cast<std::size_t>(len - d - 1));
      o += len - d - 1;
    }
    return static_cast<std::size_t>(o - out);
  }
  *o++ = digits[0];
  if (len > 1) {
    *o++ = '.';
    std::memcpy(o, digits + 1, static_cast<std::size_t>(len - 1));
    o += len - 1;
  }
  *o++ = 'e';
  *o++ = d < 0 ? '-' : '+';
  o = std::to_chars(o, out + 48, d < 0 ? -d : d).ptr;
  return static_cast<std::size_t>(o - out);
}

template <class F>
std::string layout_string(F v, int lo, int hi) {
  char buf[48];
  return std::string(buf, layout(v, lo, hi, buf));
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::string format_f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return layout_string(v, -5, 15);
}

std::string format_f32(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return layout_string(v, -6, 12);
}

bool append_quoted(std::string& out, std::string_view s) {
  bool whole = true;
  // Written through a pointer a block at a time: room for the worst case
  // (six bytes for one) is made for one block only, so that a long text
  // never asks for six times its size, and a terminal's chunk with an
  // escape every few bytes pays no append per escape.
  constexpr std::size_t kBlock = 256;
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t stop = std::min(s.size(), i + kBlock);
    const std::size_t base = out.size();
    // A step begun before `stop` may end past it: up to 7 plain bytes, then
    // one more character or escape (six bytes at most), and its eight-byte
    // copy writes ahead of what it keeps. Begun at least a byte (six bytes
    // of room) before `stop`, it still fits with the 8 spare.
    out.resize_and_overwrite(base + (stop - i) * 6 + 8, [&](char* p, std::size_t) {
      char* w = p + base;
      while (i < stop) {
        // Plain ASCII eight bytes at a time (a terminal's output is mostly
        // that); in a word with a byte to look at, the bytes before it go
        // at once.
        if (s.size() - i >= 8) {
          const std::uint64_t v = load8(s.data() + i);
          const std::uint64_t marks = string_stops(v) | (v & kHighBits);
          std::memcpy(w, s.data() + i, 8);
          if (marks == 0) {
            w += 8;
            i += 8;
            continue;
          }
          const std::size_t plain = plain_before(marks);
          w += plain;
          i += plain;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
          *w++ = static_cast<char>(c);
          ++i;
          continue;
        }
        if (c >= 0x80) {
          if (const std::size_t n = utf8_char_length(s.data() + i, s.size() - i); n > 0) {
            std::memcpy(w, s.data() + i, n);
            w += n;
            i += n;
          } else {
            // Not UTF-8: written as U+FFFD so that the text stays readable.
            std::memcpy(w, "\xEF\xBF\xBD", 3);
            w += 3;
            ++i;
            whole = false;
          }
          continue;
        }
        *w++ = '\\';
        switch (c) {
          case '"': *w++ = '"'; break;
          case '\\': *w++ = '\\'; break;
          case '\b': *w++ = 'b'; break;
          case '\t': *w++ = 't'; break;
          case '\n': *w++ = 'n'; break;
          case '\f': *w++ = 'f'; break;
          case '\r': *w++ = 'r'; break;
          default:
            std::memcpy(w, "u00", 3);
            w[3] = kHex[c >> 4];
            w[4] = kHex[c & 0xF];
            w += 5;
        }
        ++i;
      }
      return static_cast<std::size_t>(w - p);
    });
  }
  out += '"';
  return whole;
}

std::string write_text(const TypeOps& ops, const void* v, bool pretty) {
  // Large bodies are built in a buffer kept per thread, so that growing it does not
  // cost fresh pages on every write; the result is one exact-size copy.
  // A custom writer that itself calls write_json gets a buffer of its own.
  thread_local std::string buffer;
  thread_local bool in_use = false;
  if (in_use) {
    std::string out;
    Writer w(out, pretty);
    ops.write(w, v);
    return out;
  }
  in_use = true;
  buffer.clear();
  Writer w(buffer, pretty);
  ops.write(w, v);
  std::string out(buffer);
  if (buffer.capacity() > (std::size_t{4} << 20)) std::string().swap(buffer);
  in_use = false;
  return out;
}

std::expected<std::string, JsonError> write_text_checked(const TypeOps& ops, const void* v, bool pretty) {
  std::string out;
  out.reserve(128);
  Writer w(out, pretty, true);
  ops.write(w, v);
  if (w.failed()) return std::unexpected(JsonError{w.error(), 0, 0});
  return out;
}

void Writer::fail(std::string message) {
  if (error_.empty()) error_ = std::move(message);
}

void Writer::path(const std::filesystem::path& p) {
  const std::string& s = p.native();
  if (!valid_utf8(s)) fail("path contains invalid UTF-8 characters");
  string(s);
}

void Writer::integer(std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::unsigned_integer(std::uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void Writer::f64(double v) {
  if (!std::isfinite(v)) return null();
  char buf[48];
  out_.append(buf, layout(v, -5, 15, buf));
}

void Writer::f32(float v) {
  if (!std::isfinite(v)) return null();
  char buf[48];
  out_.append(buf, layout(v, -6, 12, buf));
}

namespace {
constexpr const char* kNotUtf8 = "text contains invalid UTF-8 characters";
}  // namespace

void Writer::string(std::string_view v) {
  if (!append_quoted(out_, v) && strict_) fail(kNotUtf8);
}

void Writer::newline_indent() {
  out_ += '\n';
  out_.append(static_cast<std::size_t>(level_) * 2, ' ');
}

void Writer::begin_object() {
  out_ += '{';
  ++level_;
  first_ = true;
}

void Writer::key(std::string_view k) {
  if (!first_) out_ += ',';
  if (pretty_) newline_indent();
  string(k);
  if (pretty_) out_ += ": ";
  else out_ += ':';
  first_ = false;
}

void Writer::end_object() {
  --level_;
  if (pretty_ && !first_) newline_indent();
  out_ += '}';
  first_ = false;
}

void Writer::begin_array() {
  out_ += '[';
  ++level_;
  first_ = true;
}

void Writer::element() {
  if (!first_) out_ += ',';
  if (pretty_) newline_indent();
  first_ = false;
}

void Writer::end_array() {
  --level_;
  if (pretty_ && !first_) newline_indent();
  out_ += ']';
  first_ = false;
}

namespace {

template <class J>
void write_tree(Writer& w, const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: w.null(); break;
    case nlohmann::json::value_t::boolean: w.boolean(v.template get<bool>()); break;
    case nlohmann::json::value_t::number_integer: w.integer(v.template get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: w.unsigned_integer(v.template get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_float: w.f64(v.template get<double>()); break;
    case nlohmann::json::value_t::string: w.string(v.template get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::array:
      w.begin_array();
      for (const auto& x : v) {
        w.element();
        write_tree(w, x);
      }
      w.end_array();
      break;
    case nlohmann::json::value_t::object:
      w.begin_object();
      for (const auto& [k, x] : v.items()) {
        w.key(k);
        write_tree(w, x);
      }
      w.end_object();
      break;
    case nlohmann::json::value_t::binary: w.null(); break;
  }
}

}  // namespace

void Writer::value(const nlohmann::json& v) { write_tree(*this, v); }
void Writer::value(const nlohmann::ordered_json& v) { write_tree(*this, v); }

}  // namespace zelvador::codec
