// The glob matcher behind the ignore rules. Text is UTF-8: `?` and bracket
// classes take one character, literals compare bytes (ASCII case folded when
// asked). An unclosed `[` stands for itself.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "text.hpp"
#include "workspace/gitignore.hpp"

namespace zelvador::workspace {

namespace {

unsigned char fold(unsigned char c, bool icase) { return icase && c >= 'A' && c <= 'Z' ? c + 32 : c; }

// The character at t[j]; invalid bytes stand for themselves. Returned by
// value: a length written through a pointer made every frame of the
// backtracking match take a guarded stack slot.
Utf8Char decode(std::string_view t, std::size_t j) { return decode_utf8(t, j); }

bool in_named_class(std::string_view name, std::uint32_t c) {
  if (c > 0x7F) return false;
  const int ch = static_cast<int>(c);
  if (name == "alnum") return std::isalnum(ch);
  if (name == "alpha") return std::isalpha(ch);
  if (name == "blank") return ch == ' ' || ch == '\t';
  if (name == "cntrl") return std::iscntrl(ch);
  if (name == "digit") return std::isdigit(ch);
  if (name == "graph") return std::isgraph(ch);
  if (name == "lower") return std::islower(ch);
  if (name == "print") return std::isprint(ch);
  if (name == "punct") return std::ispunct(ch);
  if (name == "space") return std::isspace(ch);
  if (name == "upper") return std::isupper(ch);
  if (name == "xdigit") return std::isxdigit(ch);
  return false;
}

// The index just past the `]` that closes the class opened at p[i], or none.
std::optional<std::size_t> class_end(std::string_view p, std::size_t i) {
  std::size_t j = i + 1;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) ++j;
  bool first = true;
  while (j < p.size()) {
    const char c = p[j];
    if (c == ']' && !first) return j + 1;
    first = false;
    if (c == '\\') {
      j += 2;
    } else if (c == '[' && j + 1 < p.size() && p[j + 1] == ':') {
      const auto close = p.find(":]", j + 2);
      if (close == std::string_view::npos) {
        ++j;
      } else {
        j = close + 2;
      }
    } else {
      ++j;
    }
  }
  return std::nullopt;
}

std::uint32_t lower(std::uint32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
std::uint32_t upper(std::uint32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Whether character c is in the class p[i, end) (p[i] is the `[`).
bool class_matches(std::string_view p, std::size_t i, std::size_t end, std::uint32_t c, bool icase) {
  std::size_t j = i + 1;
  bool negate = false;
  if (p[j] == '!' || p[j] == '^') {
    negate = true;
    ++j;
  }
  const std::size_t stop = end - 1;  // the closing `]`
  bool hit = false;
  auto same = [&](std::uint32_t a) { return a == c || (icase && (lower(a) == lower(c))); };
  while (j < stop) {
    if (p[j] == '[' && j + 1 < stop && p[j + 1] == ':') {
      const auto close = p.find(":]", j + 2);
      if (close != std::string_view::npos && close + 2 <= stop) {
        const auto name = p.substr(j + 2, close - j - 2);
        if (in_named_class(name, c) || (icase && (in_named_class(name, lower(c)) || in_named_class(name, upper(c)))))
          hit = true;
        j = close + 2;
        continue;
      }
    }
    if (p[j] == '\\' && j + 1 < stop) ++j;
    const Utf8Char first = decode(p, j);
    const std::uint32_t lo = first.value;
    j += first.length;
    if (j + 1 < stop && p[j] == '-') {
      std::size_t k = j + 1;
      if (p[k] == '\\' && k + 1 < stop) ++k;
      const Utf8Char last = decode(p, k);
      const std::uint32_t hi = last.value;
      j = k + last.length;
      if (lo <= c && c <= hi) hit = true;
      if (icase && ((lo <= lower(c) && lower(c) <= hi) || (lo <= upper(c) && upper(c) <= hi))) hit = true;
    } else if (same(lo)) {
      hit = true;
    }
  }
  return hit != negate;
}

struct Matcher {
  std::string_view p;
  bool icase;
  bool cross;  // `*` and `?` may match `/`
  // Each star tries every split of the text, so that stars one after the
  // other take time exponential in their number ("**/**/**/…/x" hung the
  // walk). After this many tries the match gives up here and is made again
  // by `by_sets`, whose time is the pattern's length times the text's.
  static constexpr std::size_t kMostTries = 32;
  mutable std::size_t tries = 0;

  bool gave_up() const { return tries > kMostTries; }
  bool try_at(std::size_t i, std::string_view t, std::size_t j) const {
    if (++tries > kMostTries) return false;
    return run(i, t, j);
  }

  // The same match over the set of text positions the pattern so far can
  // reach: each pattern step turns one set into the next.
  bool by_sets(std::string_view t) const {
    const std::size_t n = t.size();
    std::vector<char> at(n + 1, 0), next(n + 1, 0);
    at[0] = 1;
    std::size_t i = 0;
    auto any = [&] { return std::find(at.begin(), at.end(), 1) != at.end(); };
    while (i < p.size()) {
      std::fill(next.begin(), next.end(), 0);
      const char c = p[i];
      if (c == '*') {
        std::size_t stars = i;
        while (stars < p.size() && p[stars] == '*') ++stars;
        const bool double_star = stars - i >= 2 && (i == 0 || p[i - 1] == '/') &&
                                 (stars == p.size() || p[stars] == '/');
        if ((double_star || cross) && stars == p.size()) return any();
        if (double_star) {
          // No folder at all, or any number of whole folders.
          bool seen = false;
          for (std::size_t k = 0; k <= n; ++k) {
            if (k > 0 && seen && t[k - 1] == '/') next[k] = 1;
            if (at[k]) next[k] = 1, seen = true;
          }
          i = stars + 1;
        } else if (cross) {
          bool seen = false;
          for (std::size_t k = 0; k <= n; ++k) next[k] = seen = seen || at[k];
          i = stars;
        } else {
          if (stars == p.size()) {
            for (std::size_t k = 0; k <= n; ++k)
              if (at[k] && t.find('/', k) == std::string_view::npos) return true;
            return false;
          }
          // Up to the next slash, which the next step may match.
          bool open = false;
          for (std::size_t k = 0; k <= n; ++k) {
            open = open || at[k];
            if (open) next[k] = 1;
            if (k < n && t[k] == '/') open = false;
          }
          i = stars;
        }
      } else {
        std::optional<std::size_t> class_stop;
        if (c == '[') class_stop = class_end(p, i);
        std::size_t lit = i;
        if (!class_stop && c == '\\' && i + 1 < p.size()) lit = i + 1;
        for (std::size_t k = 0; k < n; ++k) {
          if (!at[k]) continue;
          std::size_t len = 1;
          if (c == '?' || class_stop) {
            if (t[k] == '/' && !cross) continue;
            const Utf8Char ch = decode(t, k);
            len = ch.length;
            if (class_stop && !class_matches(p, i, *class_stop, ch.value, icase)) continue;
          } else if (fold(static_cast<unsigned char>(p[lit]), icase) != fold(static_cast<unsigned char>(t[k]), icase)) {
            continue;
          }
          next[k + len] = 1;
        }
        i = c == '?' ? i + 1 : class_stop ? *class_stop : lit + 1;
      }
      std::swap(at, next);
      // No position left: the rest cannot match (most lines stop here early).
      if (std::find(at.begin(), at.end(), 1) == at.end()) return false;
    }
    return at[n] != 0;
  }

  bool run(std::size_t i, std::string_view t, std::size_t j) const {
    while (i < p.size()) {
      const char c = p[i];
      if (c == '*') {
        std::size_t stars = i;
        while (stars < p.size() && p[stars] == '*') ++stars;
        const bool double_star = stars - i >= 2 && (i == 0 || p[i - 1] == '/') &&
                                 (stars == p.size() || p[stars] == '/');
        if (double_star || cross) {
          if (stars == p.size()) return true;
          if (double_star) {
            // `**/` also matches no folder at all.
            const std::size_t rest = stars + 1;
            for (std::size_t k = j; k <= t.size(); ++k) {
              if ((k == j || t[k - 1] == '/') && try_at(rest, t, k)) return true;
            }
            return false;
          }
          for (std::size_t k = j; k <= t.size(); ++k)
            if (try_at(stars, t, k)) return true;
          return false;
        }
        if (stars == p.size()) return t.find('/', j) == std::string_view::npos;
        for (std::size_t k = j; k <= t.size(); ++k) {
          if (try_at(stars, t, k)) return true;
          if (k < t.size() && t[k] == '/') break;
        }
        return false;
      }
      if (j >= t.size()) return false;
      if (c == '?') {
        if (t[j] == '/' && !cross) return false;
        j += decode(t, j).length;
        ++i;
        continue;
      }
      if (c == '[') {
        if (auto end = class_end(p, i)) {
          if (t[j] == '/' && !cross) return false;
          const Utf8Char ch = decode(t, j);
          if (!class_matches(p, i, *end, ch.value, icase)) return false;
          j += ch.length;
          i = *end;
          continue;
        }
        // Unclosed: a literal `[`.
      }
      std::size_t at = i;
      if (c == '\\' && i + 1 < p.size()) at = i + 1;
      if (fold(static_cast<unsigned char>(p[at]), icase) != fold(static_cast<unsigned char>(t[j]), icase)) return false;
      i = at + 1;
      ++j;
    }
    return j == t.size();
  }
};

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool icase, bool slash_crossing) {
  const Matcher m{pattern, icase, slash_crossing};
  // A match found is a match even when other tries gave up.
  return m.run(0, text, 0) || (m.gave_up() && m.by_sets(text));
}

namespace detail {
bool wildmatch_by_sets(std::string_view pattern, std::string_view text, bool icase, bool slash_crossing) {
  return Matcher{pattern, icase, slash_crossing}.by_sets(text);
}
}  // namespace detail

}  // namespace zelvador::workspace
