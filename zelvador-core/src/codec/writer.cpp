// The JSON writer: compact and pretty layouts, string escaping and number forms.
#include <charconv>
#include <cmath>
#include <cstring>

#include "codec/engine.hpp"
#include "codec/utf8.hpp"

namespace zelvador::codec {

namespace {

// Lays out the shortest digits of a finite value: plain decimal while the power of
// ten of the first digit lies in [lo, hi], otherwise d.ddde+X / d.ddde-X.
template <class F>
std::string layout(F v, int lo, int hi) {
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  std::size_t e_pos = sci.find('e');
  std::string digits;
  digits += sci[0];
  if (e_pos > 1) digits.append(sci.substr(2, e_pos - 2));
  int d = 0;
  std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), d);
  int len = static_cast<int>(digits.size());
  if (d >= lo && d <= hi) {
    if (d < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-d - 1), '0');
      out += digits;
    } else if (len <= d + 1) {
      out += digits;
      out.append(static_cast<std::size_t>(d + 1 - len), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<std::size_t>(d + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(d + 1));
    }
    return out;
  }
  out += digits[0];
  if (len > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += 'e';
  out += d < 0 ? '-' : '+';
  out += std::to_string(d < 0 ? -d : d);
  return out;
}

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::string format_f64(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return layout(v, -5, 15);
}

std::string format_f32(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return layout(v, -6, 12);
}

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;  // start of the pending unescaped run
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      std::size_t n = utf8_sequence(s, i);
      if (n != 0) {
        i += n;
        continue;
      }
      // Not UTF-8: written as U+FFFD so that the text stays readable.
      out.append(s.substr(run, i - run));
      out += "\xEF\xBF\xBD";
      run = ++i;
      continue;
    }
    out.append(s.substr(run, i - run));
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
    run = ++i;
  }
  out.append(s.substr(run));
  out += '"';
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
  out_ += layout(v, -5, 15);
}

void Writer::f32(float v) {
  if (!std::isfinite(v)) return null();
  out_ += layout(v, -6, 12);
}

void Writer::string(std::string_view v) { append_quoted(out_, v); }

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
  if (pretty_) {
    if (!first_) out_ += ',';
    newline_indent();
    append_quoted(out_, k);
    out_ += ": ";
  } else {
    if (!first_) out_ += ',';
    append_quoted(out_, k);
    out_ += ':';
  }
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
