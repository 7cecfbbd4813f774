// The gitignore pattern rules, as the workspace guard and the file walk read
// them: one matcher holds an ordered list of lines, the last matching line
// decides, and a negated line re-admits what an earlier line excluded.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zelvador::workspace {

enum class Verdict { None, Ignore, Whitelist };

class IgnoreMatcher {
 public:
  explicit IgnoreMatcher(bool case_insensitive) : icase_(case_insensitive) {}

  // Adds one gitignore line. Blank lines and comments add nothing. Fails with
  // a short reason when the line cannot be a pattern (a dangling backslash).
  std::expected<void, std::string> add_line(std::string_view line);
  // Adds every line of an ignore file's text; lines that fail are skipped.
  void add_file_text(std::string_view text);

  // The verdict of the last line that matches the path itself.
  Verdict matched(std::string_view rel, bool is_dir) const;
  // The path itself, then each parent folder from the nearest up: the first
  // verdict found decides.
  Verdict matched_path_or_parents(std::string_view rel, bool is_dir) const;

  std::size_t size() const { return patterns_.size(); }

 private:
  // Tail: `**/` and a literal path, matched against the path's end in
  // constant time per check, so that checking every parent stays linear.
  enum class Shape : std::uint8_t { Literal, Suffix, Prefix, Tail, Glob };
  struct Pattern {
    std::string text;  // without `!`, the anchoring slash and the folder slash
    Shape shape = Shape::Glob;
    std::string fixed;  // the literal part of the Literal, Suffix and Prefix shapes
    bool negated = false;
    bool dir_only = false;
    bool basename = false;  // no slash: matches a name at any depth
  };
  bool matches(const Pattern& p, std::string_view rel, std::string_view name) const;

  bool icase_;
  std::vector<Pattern> patterns_;
};

// Whole-text glob match of the gitignore dialect: `*` and `?` stop at `/`
// unless `slash_crossing` is set, `**` between slashes crosses folders.
bool wildmatch(std::string_view pattern, std::string_view text, bool icase, bool slash_crossing = false);

namespace detail {
// The same match by the set of text positions each pattern step reaches, in
// time the pattern's length times the text's; wildmatch falls back on it
// when its tries of star splits run long. Open for the fuzz target, which
// checks that the two agree.
bool wildmatch_by_sets(std::string_view pattern, std::string_view text, bool icase, bool slash_crossing);
}  // namespace detail

}  // namespace zelvador::workspace
