/*
 * Runs resolve_context_need over small temporary projects and compares its decision, flattened to
 * one line of text, with the expected one. The first test covers the rules for files, searches and
 * Studio contexts in a table. The second moves the project folder after the workspace is opened,
 * to show which folder is really read.
 */
#include <gtest/gtest.h>

#include "context/context.hpp"
#include "engine/engine.hpp"
#include "permissions/permissions.hpp"
#include "support/temp_dir.hpp"
#include "context/scopes.hpp"
#include "support/workspace_at.hpp"

namespace zelvador::context {
namespace {

using test_scopes::scope;

// Paths are joined in the order they came, so the comparison covers order as well as content. A
// grant without paths renders as "granted:".
std::string render(const NeedResolution& r) {
  if (!r.allowed) return "refused: " + r.note.value_or("?");
  std::string out = "granted:";
  for (const auto& p : r.resolved_paths) out += " " + p;
  return out;
}

TEST(ResolveContextNeed, GrantsOnlyWhatTheAgentMayRead) {
  test::TempDir dir;
  dir.write("src/Main.luau", "print('shop')\n");
  for (const char* p : {"src/a.lua", "src/b.lua", "src/c.lua", "src/d.lua", "src/e.lua"}) dir.write(p, "local coins\n");
  dir.write("docs/readme.md", "coins and gems\n");
  dir.write(".env", "KEY=1");
  const auto ws = test::workspace_at(dir.path(), engine::make_roblox_engine()->ignore_patterns()).value();
  // 204 characters as given but 200 once trimmed, so it passes the length check and simply finds
  // nothing, while 201 is too long.
  const std::string q200 = "  " + std::string(200, 'q') + "  ";
  struct Case {
    ContextNeedKind kind;
    std::string value;
    std::vector<std::string> scope;
    std::string want;
  };
  using K = ContextNeedKind;
  // The search for "main" matches by path and ignores case, as the file's text lacks the word.
  // Studio names must match exactly, so a capital or a trailing space is refused, and they need no
  // read scope.
  const Case cases[] = {
      {K::File, "src/Main.luau", {"**"}, "granted: src/Main.luau"},
      {K::File, "src\\Main.luau", {"src/**"}, "granted: src/Main.luau"},
      {K::File, ".env", {"**"}, "refused: access to this path is not allowed: .env (protected file)"},
      {K::File, "C:\\secret.txt", {"**"}, "refused: path is outside the project workspace: C:\\secret.txt"},
      {K::File, "docs/readme.md", {"src/**"}, "refused: docs/readme.md is outside the agent's read scope"},
      {K::File, "src", {"**"}, "refused: not found: src"},
      {K::File, "src/nope.lua", {"**"}, "refused: not found: src/nope.lua"},
      {K::File, "   ", {"**"}, "refused: empty path"},
      {K::Search, "coins", {"**"}, "granted: docs/readme.md src/a.lua src/b.lua"},
      {K::Search, "coins", {"src/**"}, "granted: src/a.lua src/b.lua src/c.lua"},
      {K::Search, "gems", {"src/**"}, "refused: no readable file matches this search"},
      {K::Search, "   ", {"**"}, "refused: no readable file matches this search"},
      {K::Search, std::string(201, 'q'), {"**"}, "refused: the search query is too long"},
      {K::Search, q200, {"**"}, "refused: no readable file matches this search"},
      {K::Search, "main", {"**"}, "granted: src/Main.luau"},
      {K::Studio, "related_scripts", {}, "granted:"},
      {K::Studio, "selection", {}, "granted:"},
      {K::Studio, "Selection", {}, "refused: unknown Roblox Studio context (use selection, hierarchy, source or related_scripts)"},
      {K::Studio, "selection ", {}, "refused: unknown Roblox Studio context (use selection, hierarchy, source or related_scripts)"},
  };
  for (const auto& c : cases) EXPECT_EQ(render(resolve_context_need(c.kind, c.value, ws, scope(c.scope))), c.want) << c.value;
}

// A file is granted by what the folder held holds, its links followed only
// inside it, never by what now stands at the project's path.
TEST(ResolveContextNeed, AFileIsLookedForBeneathTheFolderHeld) {
  test::TempDir dir;
  const std::filesystem::path game = dir.path() / "game";
  dir.write("game/src/Main.luau", "print('shop')\n");
  // The link target is relative, so it still resolves after the folder has been renamed.
  std::filesystem::create_symlink("Main.luau", game / "src" / "Alias.luau");
  const auto ws = test::workspace_at(game, {}).value();
  // From here the opened folder is at "moved", and the next write creates a new "game" at the old
  // path. Finding Theirs.luau would mean that the path had been looked up again.
  std::filesystem::rename(game, dir.path() / "moved");
  dir.write("game/src/Theirs.luau", "print('elsewhere')\n");
  const std::pair<std::string, std::string> cases[] = {
      {"src/Main.luau", "granted: src/Main.luau"},
      {"src/Alias.luau", "granted: src/Alias.luau"},
      {"src/Theirs.luau", "refused: not found: src/Theirs.luau"},
  };
  for (const auto& [path, want] : cases)
    EXPECT_EQ(render(resolve_context_need(ContextNeedKind::File, path, ws, scope({"**"}))), want) << path;
}

}  // namespace
}  // namespace zelvador::context
