/*
 * Turns gitignore lines into patterns and asks them, last line first, whether a path is ignored,
 * re-admitted or unmentioned. Adding a line strips its markers into flags and picks the cheapest
 * shape that decides the same match, so that the general glob matcher runs only for patterns no
 * fixed-text comparison can settle. Lines must be added in file order, since a later match
 * overrides an earlier one.
 */
#include "workspace/gitignore.hpp"

#include <algorithm>

namespace zelvador::workspace {

namespace {

bool has_meta(std::string_view s) { return s.find_first_of("*?[\\") != std::string_view::npos; }

// Folds ASCII letters only; other bytes, such as those of accented UTF-8 letters, must be equal.
bool equal_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto f = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return f(x) == f(y);
         });
}

bool same(std::string_view a, std::string_view b, bool icase) { return icase ? equal_ci(a, b) : a == b; }

// Drops trailing spaces that no backslash protects, as git does.
std::string_view trim_trailing_spaces(std::string_view s) {
  std::size_t keep = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      ++i;
      keep = i + 1;
    } else if (s[i] != ' ') {
      keep = i + 1;
    }
  }
  return s.substr(0, keep);
}

// An odd run of backslashes at the end leaves the last one with nothing to escape; an even run is
// all escaped pairs.
bool dangling_backslash(std::string_view s) {
  std::size_t run = 0;
  for (auto it = s.rbegin(); it != s.rend() && *it == '\\'; ++it) ++run;
  return run % 2 == 1;
}

}  // namespace

std::expected<void, std::string> IgnoreMatcher::add_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return {};
  line = trim_trailing_spaces(line);
  if (line.empty()) return {};
  Pattern p;
  if (line.front() == '!') {
    p.negated = true;
    line.remove_prefix(1);
  }
  if (dangling_backslash(line)) return std::unexpected("pattern ends with a lone backslash");
  if (!line.empty() && line.back() == '/') {
    p.dir_only = true;
    line.remove_suffix(1);
  }
  // Decided after the folder slash is gone but before the anchoring one is: "build/" matches a
  // name at any depth, while "/build" matches only at the top.
  p.basename = line.find('/') == std::string_view::npos;
  if (!line.empty() && line.front() == '/') line.remove_prefix(1);
  if (line.empty()) return {};  // "/" or "!" alone names nothing
  p.text = std::string(line);
  // A backslash counts as meta, so escaped text stays a Glob and its escapes are left to
  // wildmatch.
  if (!has_meta(line)) {
    p.shape = Shape::Literal;
    p.fixed = p.text;
  } else if (p.basename && line.size() > 1 && line.front() == '*' && !has_meta(line.substr(1))) {
    p.shape = Shape::Suffix;
    p.fixed = std::string(line.substr(1));
  } else if (!p.basename && line.size() > 3 && line.starts_with("**/") && !has_meta(line.substr(3))) {
    p.shape = Shape::Tail;
    p.fixed = std::string(line.substr(3));
  } else if (p.basename && line.size() > 1 && line.back() == '*' && !has_meta(line.substr(0, line.size() - 1))) {
    p.shape = Shape::Prefix;
    p.fixed = std::string(line.substr(0, line.size() - 1));
  }
  patterns_.push_back(std::move(p));
  return {};
}

void IgnoreMatcher::add_file_text(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    const auto nl = text.find('\n');
    (void)add_line(text.substr(0, nl));
    // A last line without a newline has just been added; stopping here also keeps npos + 1 from
    // wrapping to 0 and looping forever.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

bool IgnoreMatcher::matches(const Pattern& p, std::string_view rel, std::string_view name) const {
  const std::string_view target = p.basename ? name : rel;
  switch (p.shape) {
    case Shape::Literal: return same(p.fixed, target, icase_);
    case Shape::Suffix:
      return target.size() >= p.fixed.size() && same(target.substr(target.size() - p.fixed.size()), p.fixed, icase_);
    case Shape::Prefix:
      return target.size() >= p.fixed.size() && same(target.substr(0, p.fixed.size()), p.fixed, icase_);
    case Shape::Tail:
      if (target.size() == p.fixed.size()) return same(target, p.fixed, icase_);
      return target.size() > p.fixed.size() && target[target.size() - p.fixed.size() - 1] == '/' &&
             same(target.substr(target.size() - p.fixed.size()), p.fixed, icase_);
    case Shape::Glob: return wildmatch(p.text, target, icase_);
  }
  return false;
}

Verdict IgnoreMatcher::matched(std::string_view rel, bool is_dir) const {
  const auto slash = rel.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? rel : rel.substr(slash + 1);
  for (auto it = patterns_.rbegin(); it != patterns_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (matches(*it, rel, name)) return it->negated ? Verdict::Whitelist : Verdict::Ignore;
  }
  return Verdict::None;
}

Verdict IgnoreMatcher::matched_path_or_parents(std::string_view rel, bool is_dir) const {
  if (auto v = matched(rel, is_dir); v != Verdict::None) return v;
  // Every prefix cut here is a folder, hence the true below: with "build/", the file "build/x.o"
  // has no verdict itself, then "build" gives Ignore.
  for (auto slash = rel.rfind('/'); slash != std::string_view::npos; slash = rel.rfind('/')) {
    rel = rel.substr(0, slash);
    if (auto v = matched(rel, true); v != Verdict::None) return v;
  }
  return Verdict::None;
}

}  // namespace zelvador::workspace
