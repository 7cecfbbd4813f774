// The scope dialect is translated to an RE2 expression: RE2 matches in linear
// time, so a hostile pattern cannot stall a scope check.
#include "permissions/scope.hpp"

#include "text.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

namespace zelvador::permissions {

namespace {

bool is_regex_meta(char32_t c) { return c < 0x80 && std::string_view("\\.+*?()|[]{}^$-").find(static_cast<char>(c)) != std::string_view::npos; }

void append_literal(std::string& out, char32_t c) {
  if (is_regex_meta(c)) out += '\\';
  append_utf8(out, c);
}

// Translates a pattern to an RE2 expression, or gives the reason it is invalid.
class Translator {
 public:
  explicit Translator(std::string_view pattern) : p_(pattern) {}

  std::expected<std::string, std::string> run() {
    while (i_ < p_.size()) {
      const char c = p_[i_];
      if (c == '*') {
        if (auto bad = star(); !bad.empty()) return std::unexpected(bad);
      } else if (c == '?') {
        ++i_;
        out_ += '.';
        prev_ = '?';
      } else if (c == '[') {
        if (auto bad = char_class(); !bad.empty()) return std::unexpected(bad);
      } else if (c == '{') {
        if (in_alt_) return std::unexpected(std::string("nested alternate groups are not allowed"));
        ++i_;
        in_alt_ = true;
        out_ += "(?:";
        prev_ = '{';
      } else if (c == ',' && in_alt_) {
        ++i_;
        out_ += '|';
        prev_ = ',';
      } else if (c == '}' && in_alt_) {
        ++i_;
        in_alt_ = false;
        out_ += ')';
        prev_ = '}';
      } else {
        const char32_t ch = next_char(p_, i_);
        append_literal(out_, ch);
        prev_ = ch;
      }
    }
    if (in_alt_) return std::unexpected(std::string("unclosed alternate group; missing '}'"));
    return out_;
  }

 private:
  static constexpr char32_t kStart = 0xFFFFFFFF;
  // After a recursive form that took its trailing '/': a boundary, but there
  // is no '/' in the output to take back.
  static constexpr char32_t kAfterRecursive = 0xFFFFFFFE;

  bool boundary_after(std::size_t at) const {
    if (at >= p_.size()) return true;
    return p_[at] == '/' || (in_alt_ && (p_[at] == ',' || p_[at] == '}'));
  }

  // '*' crosses folders; '**' stands for any number of whole components.
  std::string star() {
    std::size_t n = 0;
    while (i_ + n < p_.size() && p_[i_ + n] == '*') ++n;
    if (n == 1) {
      ++i_;
      out_ += ".*";
      prev_ = '*';
      return {};
    }
    const bool at_start = prev_ == kStart || prev_ == kAfterRecursive || (in_alt_ && (prev_ == '{' || prev_ == ','));
    const bool after_slash = prev_ == '/';
    if (n > 2 || !(at_start || after_slash) || !boundary_after(i_ + 2)) {
      return "invalid use of **; must be one path component";
    }
    i_ += 2;
    const bool slash_next = i_ < p_.size() && p_[i_] == '/';
    if (after_slash) {
      out_.pop_back();  // the '/' already written belongs to the recursive form
      if (slash_next) {
        ++i_;
        out_ += "(?:/|/.*/)";
        prev_ = kAfterRecursive;
      } else {
        out_ += "/.*";
        prev_ = '*';
      }
    } else if (slash_next) {
      ++i_;
      out_ += "(?:/?|.*/)";
      prev_ = kAfterRecursive;
    } else {
      out_ += ".*";
      prev_ = '*';
    }
    return {};
  }

  // '[...]', negated by a leading '!' or '^'; a leading ']' and a '-' at
  // either end are members.
  std::string char_class() {
    ++i_;
    std::string cls = "[";
    if (i_ < p_.size() && (p_[i_] == '!' || p_[i_] == '^')) {
      cls += '^';
      ++i_;
    }
    bool first = true;
    while (true) {
      if (i_ >= p_.size()) return "unclosed character class; missing ']'";
      if (p_[i_] == ']' && !first) break;
      first = false;
      const char32_t lo = next_char(p_, i_);
      if (i_ + 1 < p_.size() && p_[i_] == '-' && p_[i_ + 1] != ']') {
        ++i_;
        const char32_t hi = next_char(p_, i_);
        if (hi < lo) return "invalid character range";
        append_literal(cls, lo);
        cls += '-';
        append_literal(cls, hi);
      } else {
        append_literal(cls, lo);
      }
    }
    ++i_;
    out_ += cls + "]";
    prev_ = ']';
    return {};
  }

  std::string_view p_;
  std::size_t i_ = 0;
  std::string out_;
  bool in_alt_ = false;
  char32_t prev_ = kStart;
};

}  // namespace

namespace scope {

struct Glob::Impl {
  explicit Impl(const std::string& expr, const RE2::Options& options) : re(expr, options) {}
  RE2 re;
};

std::expected<Glob, std::string> Glob::compile(std::string_view pattern) {
  auto expr = Translator(pattern).run();
  if (!expr) return std::unexpected(expr.error());
  RE2::Options options;
  options.set_dot_nl(true);
  options.set_never_capture(true);
  options.set_log_errors(false);
  options.set_max_mem(64 << 20);
  auto impl = std::make_shared<const Impl>(*expr, options);
  if (!impl->re.ok()) return std::unexpected(impl->re.error());
  return Glob(std::move(impl));
}

bool Glob::matches(std::string_view path) const { return RE2::FullMatch(path, impl_->re); }

PatternSet::PatternSet(std::span<const std::string> patterns) {
  for (const auto& p : patterns) {
    if (auto g = Glob::compile(trim_white_space(p))) globs_.push_back(std::move(*g));
  }
}

bool PatternSet::matches(std::string_view path) const {
  for (const auto& g : globs_) {
    if (g.matches(path)) return true;
  }
  return false;
}

bool matches_any(std::span<const std::string> patterns, std::string_view path) {
  for (const auto& p : patterns) {
    auto g = Glob::compile(trim_white_space(p));
    if (g && g->matches(path)) return true;
  }
  return false;
}

}  // namespace scope

Result<std::vector<std::string>> validate_scope_patterns(std::span<const std::string> patterns) {
  std::vector<std::string> cleaned;
  for (const auto& p : patterns) {
    const auto t = trim_white_space(p);
    if (!t.empty()) cleaned.emplace_back(t);
  }
  for (const auto& p : cleaned) {
    if (auto g = scope::Glob::compile(p); !g) {
      return fail(CoreError::invalid(fmt::format("invalid path pattern {}: {}", p, g.error())));
    }
  }
  return cleaned;
}

}  // namespace zelvador::permissions
