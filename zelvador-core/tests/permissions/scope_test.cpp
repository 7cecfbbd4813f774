#include "permissions/scope.hpp"

#include <gtest/gtest.h>

#include "permissions/records.hpp"

namespace zelvador::permissions {
namespace {

struct MatchCase {
  const char* pattern;
  const char* path;
  bool matches;
};

TEST(ScopeMatches, Dialect) {
  const MatchCase cases[] = {
      {"**", "a.lua", true},
      {"**", "src/deep/a.lua", true},
      {"Scripts/*", "Scripts/a/b.lua", true},  // '*' crosses folders
      {"*.lua", "src/a.lua", true},
      {"*.lua", "src/a.luau", false},
      {"scripts/**", "Scripts/a.lua", false},  // case-sensitive
      {"src/**", "src/a/b/c.lua", true},
      {"src/**", "src", false},
      {"src/**", "srcx/a.lua", false},
      {"**/x.lua", "x.lua", true},
      {"**/x.lua", "a/b/x.lua", true},
      {"**/x.lua", "a/bx.lua", false},
      {"a/**/b", "a/b", true},
      {"a/**/b", "a/x/y/b", true},
      {"a/**/b", "ab", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", true},  // '?' crosses folders too
      {"a?c", "ac", false},
      {"a?c", "aéc", true},  // one character, not one byte
      {"[ab].lua", "b.lua", true},
      {"[ab].lua", "c.lua", false},
      {"[!ab].lua", "c.lua", true},
      {"[^ab].lua", "a.lua", false},
      {"[a-c]x", "bx", true},
      {"[]]x", "]x", true},
      {"[a-]x", "-x", true},
      {"{src,lib}/*.lua", "lib/a.lua", true},
      {"{src,lib}/*.lua", "test/a.lua", false},
      {"a{,b}c", "ac", true},
      {"{**/a,b}", "x/y/a", true},
      {"a\\b", "a\\b", true},  // backslash is an ordinary character
      {"a\\*", "a\\xyz", true},
      {"a.b", "axb", false},   // regex characters are literals
      {"a+(b)|$", "a+(b)|$", true},
      {"src", "src/a.lua", false},  // the whole path, not a prefix
      {"a,b", "a,b", true},
      {"a}b", "a}b", true},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> patterns{c.pattern};
    EXPECT_EQ(scope::matches_any(patterns, c.path), c.matches) << c.pattern << " vs " << c.path;
  }
}

TEST(ScopeMatches, TrimsAndSkipsInvalidPatterns) {
  const std::vector<std::string> patterns{"src/{a", "  lib/**  ", "[x"};
  EXPECT_TRUE(scope::matches_any(patterns, "lib/a.lua"));
  EXPECT_FALSE(scope::matches_any(patterns, "src/a"));
  EXPECT_FALSE(scope::matches_any(std::vector<std::string>{}, "a"));
  const scope::PatternSet set(patterns);
  EXPECT_TRUE(set.matches("lib/a.lua"));
  EXPECT_FALSE(set.matches("src/{a"));
}

TEST(ScopeCompile, InvalidPatterns) {
  const std::pair<const char*, const char*> cases[] = {
      {"a**", "invalid use of **; must be one path component"},
      {"**a", "invalid use of **; must be one path component"},
      {"a/***", "invalid use of **; must be one path component"},
      {"src/[ab", "unclosed character class; missing ']'"},
      {"[]", "unclosed character class; missing ']'"},
      {"{a,b", "unclosed alternate group; missing '}'"},
      {"{a,{b}}", "nested alternate groups are not allowed"},
      {"[z-a]", "invalid character range"},
  };
  for (const auto& [pattern, reason] : cases) {
    auto g = scope::Glob::compile(pattern);
    ASSERT_FALSE(g) << pattern;
    EXPECT_EQ(g.error(), reason) << pattern;
  }
}

TEST(ValidateScopePatterns, CleansInOrderAndNamesTheFirstBadPattern) {
  auto ok = validate_scope_patterns(std::vector<std::string>{" src/** ", "", "   ", "\tlib/*.lua\n"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::string>{"src/**", "lib/*.lua"}));
  EXPECT_EQ(validate_scope_patterns(std::vector<std::string>{})->size(), 0u);

  auto bad = validate_scope_patterns(std::vector<std::string>{"ok/**", " src/{a ", "[b"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Invalid);
  EXPECT_EQ(bad.error().payload(), "invalid path pattern src/{a: unclosed alternate group; missing '}'");
}

TEST(PermissionSummary, AllowedAndRefusedActions) {
  struct Case {
    AgentPermissions permissions;
    const char* text;
  };
  const Case cases[] = {
      {AgentPermissions::defaults(),
       "- You may propose to: create files, modify files.\n- Readable paths: **\n- Writable paths: **\n"
       "- You must NOT propose to: delete files."},
      {{{"src/**", "lib/*"}, {}, true, true, true},
       "- You may propose to: create files, modify files, delete files.\n- Readable paths: src/**, lib/*\n"
       "- Writable paths: "},
      {{{}, {"a"}, false, false, false},
       "- You may propose to: nothing.\n- Readable paths: \n- Writable paths: a\n"
       "- You must NOT propose to: create files, modify files, delete files."},
  };
  for (const auto& c : cases) EXPECT_EQ(permission_summary(c.permissions), c.text);
}

}  // namespace
}  // namespace zelvador::permissions
