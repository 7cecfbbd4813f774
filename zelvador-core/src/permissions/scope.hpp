// Scope patterns: the glob dialect that bounds which project paths an agent
// may read and propose to write. Patterns match whole project-relative paths
// with "/" separators, case-sensitively; '*' and '?' cross folders.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace zelvador::permissions {

namespace scope {

// One compiled pattern. Copies share the compiled form.
class Glob {
 public:
  // Compiles a pattern as given (not trimmed); fails with the reason text
  // when a '**' is not a whole path component, a class or an alternative
  // group is unclosed, alternatives are nested or a range runs backwards.
  static std::expected<Glob, std::string> compile(std::string_view pattern);
  // Whether the whole path matches.
  bool matches(std::string_view path) const;

 private:
  struct Impl;
  explicit Glob(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// A list of patterns compiled once, for testing many paths. Patterns are
// trimmed; one that does not compile matches nothing.
class PatternSet {
 public:
  explicit PatternSet(std::span<const std::string> patterns);
  bool matches(std::string_view path) const;

 private:
  std::vector<Glob> globs_;
};

// Whether the path matches one of the patterns (each trimmed first). A
// pattern that does not compile is passed over; an empty list matches nothing.
bool matches_any(std::span<const std::string> patterns, std::string_view path);

}  // namespace scope

// The patterns trimmed, blank ones dropped, order kept. Fails with Invalid
// "invalid path pattern {pattern}: {reason}" for the first one that does not
// compile. An empty list is valid.
Result<std::vector<std::string>> validate_scope_patterns(std::span<const std::string> patterns);

}  // namespace zelvador::permissions
