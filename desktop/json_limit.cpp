#include "json_limit.hpp"

namespace quorvane {

namespace {

// nlohmann's own tree builder, with a depth count in front of it: the parser
// stops as soon as a start event answers false.
class BoundedSax {
 public:
  BoundedSax(Json& out, int max_depth) : dom_(out, false), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
    return dom_.parse_error(at, token, e);
  }

  bool too_deep() const { return too_deep_; }
  bool errored() const { return dom_.is_errored(); }

 private:
  bool enter() {
    if (++depth_ > max_depth_) too_deep_ = true;
    return !too_deep_;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int max_depth_;
  int depth_ = 0;
  bool too_deep_ = false;
};

// A text nlohmann refuses costs it two dozen allocations to build the error
// it reports (which nobody here reads), and what arrives from outside is
// often not JSON: this scan refuses such text first. It only refuses what
// nlohmann refuses too, and before any array or object past `max_depth`
// starts, where nlohmann would stop with `too_deep` instead; where it is
// unsure (surrogate pairs, numbers out of range), nlohmann decides.
class QuickCheck {
 public:
  QuickCheck(std::string_view text, int max_depth) : s_(text), max_depth_(max_depth) {}

  // Whether the text is certainly not JSON.
  bool refuses() {
    if (max_depth_ > kMostOpen) return false;
    if (s_.starts_with("\xEF\xBB\xBF")) i_ = 3;  // nlohmann skips a byte-order mark
    for (;;) {
      // A value.
      blanks();
      if (i_ >= s_.size()) return true;
      const char c = s_[i_];
      if (c == '{' || c == '[') {
        if (depth_ + 1 > max_depth_) return false;
        open_[depth_++] = c;
        ++i_;
        blanks();
        if (i_ < s_.size() && s_[i_] == (c == '{' ? '}' : ']')) {
          ++i_;
          --depth_;
        } else if (c == '{' && !member_key()) {
          return true;
        } else {
          continue;
        }
      } else if (!(c == '"' ? string() : c == '-' || (c >= '0' && c <= '9') ? number() : literal())) {
        return true;
      }
      // After a value: a comma, the end of its container, or the end of the text.
      for (;;) {
        blanks();
        // nlohmann reads a NUL byte as the end of the text.
        if (depth_ == 0) return i_ != s_.size() && s_[i_] != '\0';
        if (i_ >= s_.size()) return true;
        const char open = open_[depth_ - 1];
        if (s_[i_] == (open == '{' ? '}' : ']')) {
          ++i_;
          --depth_;
          continue;
        }
        if (s_[i_] != ',') return true;
        ++i_;
        if (open == '{' && !member_key()) return true;
        break;
      }
    }
  }

 private:
  static constexpr int kMostOpen = 256;

  void blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }
  // A key and its colon.
  bool member_key() {
    blanks();
    if (!at('"') || !string()) return false;
    blanks();
    if (!at(':')) return false;
    ++i_;
    return true;
  }
  bool literal() {
    for (std::string_view word : {"true", "false", "null"})
      if (s_.substr(i_).starts_with(word)) {
        i_ += word.size();
        return true;
      }
    return false;
  }
  bool number() {
    if (at('-')) ++i_;
    if (at('0')) {
      ++i_;
    } else {
      if (!digit()) return false;
      while (digit()) ++i_;
    }
    if (at('.')) {
      ++i_;
      if (!digit()) return false;
      while (digit()) ++i_;
    }
    if (at('e') || at('E')) {
      ++i_;
      if (at('+') || at('-')) ++i_;
      if (!digit()) return false;
      while (digit()) ++i_;
    }
    return true;
  }
  // A byte in [lo, hi] next.
  bool next_in(unsigned char lo, unsigned char hi) {
    if (i_ >= s_.size()) return false;
    const auto c = static_cast<unsigned char>(s_[i_++]);
    return c >= lo && c <= hi;
  }
  bool hex() {
    if (i_ >= s_.size()) return false;
    const char c = s_[i_++];
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  }
  // A string from its opening quote: the escapes and the UTF-8 nlohmann reads.
  bool string() {
    ++i_;
    for (;;) {
      if (i_ >= s_.size()) return false;
      const auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (i_ >= s_.size()) return false;
        switch (s_[i_++]) {
          case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
          case 'u':
            if (!hex() || !hex() || !hex() || !hex()) return false;
            break;
          default: return false;
        }
      } else if (c >= 0x80) {
        bool ok;
        if (c >= 0xC2 && c <= 0xDF) ok = next_in(0x80, 0xBF);
        else if (c == 0xE0) ok = next_in(0xA0, 0xBF) && next_in(0x80, 0xBF);
        else if (c == 0xED) ok = next_in(0x80, 0x9F) && next_in(0x80, 0xBF);
        else if (c >= 0xE1 && c <= 0xEF) ok = next_in(0x80, 0xBF) && next_in(0x80, 0xBF);
        else if (c == 0xF0) ok = next_in(0x90, 0xBF) && next_in(0x80, 0xBF) && next_in(0x80, 0xBF);
        else if (c >= 0xF1 && c <= 0xF3) ok = next_in(0x80, 0xBF) && next_in(0x80, 0xBF) && next_in(0x80, 0xBF);
        else if (c == 0xF4) ok = next_in(0x80, 0x8F) && next_in(0x80, 0xBF) && next_in(0x80, 0xBF);
        else ok = false;
        if (!ok) return false;
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  int max_depth_;
  int depth_ = 0;
  char open_[kMostOpen] = {};
};

}  // namespace

JsonRead parse_json_bounded(std::string_view text, Json& out, int max_depth) {
  out = Json();
  if (QuickCheck(text, max_depth).refuses()) return JsonRead::invalid;
  BoundedSax sax(out, max_depth);
  const bool ok = Json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true, false);
  if (sax.too_deep()) return JsonRead::too_deep;
  if (!ok || sax.errored()) return JsonRead::invalid;
  return JsonRead::ok;
}

}  // namespace quorvane
