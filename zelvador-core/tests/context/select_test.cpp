/*
 * Builds small workspaces in temporary directories and checks how a prompt becomes a list of files
 * to share, with a reason for each. The early tests cover the text steps alone: turning a prompt
 * into search terms, reading module names out of Luau source, and matching a name to a file. The
 * later ones run select_files over real files and compare path, reason and order together, since
 * the order decides which files win when the byte budget or file limit runs out. Notes are checked
 * too, because they tell the user why a pinned file was left out.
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

namespace fs = std::filesystem;

// The Roblox adapter's weights, as the service passes them in.
std::uint64_t roblox_importance(std::string_view path) {
  // Built on the first call and kept, since this function is passed to select_files as the weight
  // callback and may run once per file.
  static const auto adapter = engine::make_roblox_engine();
  return adapter->file_weight(path);
}

// Writes terms as one line so that order, text and the generic flag are compared at once: a
// generic "player" after "coin" reads "coin player*". An empty list gives an empty string.
std::string terms_text(const std::vector<Term>& terms) {
  std::string out;
  for (const auto& t : terms) out += (out.empty() ? "" : " ") + t.text + (t.generic ? "*" : "");
  return out;
}

TEST(PromptTerms, StemsDropsStopWordsAndExpandsFrench) {
  // Stems from the prompt come first and expansions follow them all, so "boutique ... pieces"
  // gives "boutique piece" and then "shop store coin". Repeated words count once. A plural x or s
  // goes, yet "class" and "bus" keep theirs. In the accented case the literal is split before "es"
  // because a hex escape would otherwise take the "e" as another digit.
  const std::pair<std::string, std::string> cases[] = {
      {"fix the bug in it", ""},
      {"ajoute une boutique avec des pieces", "boutique piece shop store coin"},
      {"Add coins for players", "coin player*"},
      {"\xC3\x89p\xC3\xA9""es du joueur", "epee joueur* sword player*"},
      {"make the shop_ui work\nmake the boutique work", "shop_ui boutique shop store"},
      {"chevaux animaux class bus", "chevau animau class bus"},
  };
  for (const auto& [prompt, want] : cases) EXPECT_EQ(terms_text(prompt_terms(prompt)), want) << prompt;

  // 32 distinct words go in and the list of prompt terms stops at 24, word0 to word23. "boutique"
  // and "argent" fall past that limit but are still expanded, into two and three words, which
  // gives the 5 on top.
  std::string many;
  for (int i = 0; i < 30; ++i) many += fmt::format("word{} ", i);
  many += "boutique argent";
  const auto terms = prompt_terms(many);
  ASSERT_EQ(terms.size(), 24u + 5u);  // the expansions still come on top of a full list
  EXPECT_EQ(terms[23].text, "word23");
  EXPECT_EQ(terms_text({terms.begin() + 24, terms.end()}), "shop store cash money coin");
}

TEST(RequiredModules, TakesTheTrailingNameOfEachCall) {
  // The scan works on text and does not parse Luau: a call inside a comment counts, and so does
  // one at the end of a longer word. A name appears once, in the order of its first call. An
  // argument that starts on the next line, or one of 400 characters, yields nothing.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"local Shop = require(script.Parent.Shop)", {"Shop"}},
      {"local U = require(game:GetService(\"ReplicatedStorage\"):WaitForChild(\"Util\"))", {"Util"}},
      {"local D = require (script.Data)\nlocal E = require(script.Data)", {"Data"}},
      {"local m = myrequire(x)", {"x"}},  // inside a longer word, still a call
      {"local required = 5\nrequired(x)", {}},
      {"require(\nscript.Shop)", {}},
      {"require(" + std::string(400, 'a') + ")", {}},
      {"-- require(Old)\nrequire(a.New)", {"Old", "New"}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(required_modules(text), want) << text;
}

TEST(ModuleMatches, NamesByFileOrFolder) {
  // An init file answers to its folder's name, so a root init.luau, which has no folder, matches
  // nothing. Case matters and the whole name must match. 102'401 is one byte over 100 KiB, which
  // puts the file past the size limit.
  const std::pair<WorkspaceFile, bool> cases[] = {
      {{"src/Shop.luau", 10}, true},          {{"src/Shop.server.luau", 10}, true},
      {{"src/Shop.client.lua", 10}, true},    {{"lib/Shop/init.luau", 10}, true},
      {{"init.luau", 10}, false},             {{"src/shop.luau", 10}, false},
      {{"src/Shop.txt", 10}, false},          {{"src/Shop.luau", 102'401}, false},
      {{"Shop/init.server.luau", 10}, true},  {{"src/ShopUI.luau", 10}, false},
  };
  for (const auto& [file, want] : cases) EXPECT_EQ(module_matches(file, "Shop"), want) << file.path;
}

// A small Roblox project.
struct Project {
  test::TempDir dir;
  // The word "shop" is spread on purpose: in the name of Shop.luau but not its content, in the
  // content of Hud and Main but not their names, and in node_modules, which must never be chosen.
  // Changing a text here can move files between reasons in several tests.
  Project() {
    dir.write("default.project.json", R"({"name": "Game"})");
    dir.write("src/server/Main.server.luau", "local Shop = require(script.Parent.Shop)\nprint('start')\n");
    dir.write("src/server/Shop.luau", "return { price = 10 }\n");
    dir.write("src/client/Hud.client.luau", "-- the shop button\n");
    dir.write("src/shared/Config.luau", "return {}\n");
    dir.write("docs/notes.md", "nothing\n");
    dir.write("node_modules/x.js", "shop");
  }
  // Scans the directory again on each call, so files a test writes after building the project are
  // seen by its next select.
  Workspace workspace() const { return test::workspace_at(dir.path(), engine::make_roblox_engine()->ignore_patterns()).value(); }
  ContextSelection select(ContextOptions options, const ReadScope& readable = scope({"**"})) const {
    auto r = select_files(workspace(), roblox_importance, readable, options);
    EXPECT_TRUE(r);
    return std::move(*r);
  }
};

// Keeps the order of the selection, so comparing against a list also checks the ranking.
std::vector<std::string> chosen(const ContextSelection& s) {
  std::vector<std::string> out;
  for (const auto& f : s.files) out.push_back(f.path + " | " + f.reason);
  return out;
}

// The defaults, 64 KiB and 8 files, are roomy enough for the small project, so a test meets a
// limit just where it sets one. The last field stays false, which leaves the file tree out.
ContextOptions options(std::string prompt, std::vector<std::string> pinned = {}, std::uint64_t budget = 64 * 1024,
                       std::uint64_t max_files = 8) {
  return ContextOptions{std::move(prompt), std::move(pinned), budget, max_files, false};
}

TEST(SelectFiles, ScoresOrderAndRequiredModules) {
  Project p;
  // This prompt consists of stop words and yields no terms, so what remains is the file chosen for
  // its weight alone.
  EXPECT_EQ(chosen(p.select(options("fix the bug in it"))),
            std::vector<std::string>{"default.project.json | key project file"});

  const auto shop = p.select(options("the shop"));
  // A name match ranks above a content match. Hud and Main tie on content and fall back to path
  // order, src/client before src/server.
  EXPECT_EQ(chosen(shop), (std::vector<std::string>{
                              "default.project.json | key project file",
                              "src/server/Shop.luau | name matches the prompt",
                              "src/client/Hud.client.luau | content matches the prompt",
                              "src/server/Main.server.luau | content matches the prompt",
                          }));
  EXPECT_EQ(shop.files[1].content, "return { price = 10 }\n");
  std::uint64_t bytes = 0;
  for (const auto& f : shop.files) bytes += f.content.size();
  EXPECT_EQ(shop.total_bytes, bytes);
  EXPECT_TRUE(shop.notes.empty());
  EXPECT_FALSE(shop.tree);

  // Main is chosen by its content; the module it requires follows it.
  EXPECT_EQ(chosen(p.select(options("start"))),
            (std::vector<std::string>{"default.project.json | key project file",
                                      "src/server/Main.server.luau | content matches the prompt",
                                      "src/server/Shop.luau | required by src/server/Main.server.luau"}));
  // The file limit counts required files too.
  EXPECT_EQ(p.select(options("start", {}, 64 * 1024, 2)).files.size(), 2u);
  // Two modules named Shop: neither is added.
  p.dir.write("lib/Shop/init.luau", "return {}\n");
  EXPECT_EQ(chosen(p.select(options("start"))),
            (std::vector<std::string>{"default.project.json | key project file",
                                      "src/server/Main.server.luau | content matches the prompt"}));
}

TEST(SelectFiles, PinnedFilesComeFirstOrGetANote) {
  Project p;
  // The length is given because the first byte is zero; built from a plain C string, the content
  // would be empty.
  p.dir.write("assets/icon.lua", std::string("\0\1", 2));
  p.dir.write("big/pinned.lua", std::string(9 * 1024, 'x'));
  p.dir.write("small/shop.lua", std::string(2 * 1024, 'y'));
  // The budget is 8 KiB and big/pinned.lua alone has 9 KiB, so it is passed over while smaller
  // files after it still fit. The backslash path is there to show that it is read as
  // assets/icon.lua.
  const auto s = p.select(options("shop", {"big/pinned.lua", "assets\\icon.lua", "../x", "node_modules/x.js", ".env",
                                           "src/missing.lua", "src/shared/Config.luau"},
                                  8 * 1024));
  EXPECT_EQ(chosen(s), (std::vector<std::string>{"src/shared/Config.luau | pinned by you",
                                                 "default.project.json | key project file",
                                                 "small/shop.lua | name matches the prompt",
                                                 "src/server/Shop.luau | name matches the prompt",
                                                 "src/client/Hud.client.luau | content matches the prompt",
                                                 "src/server/Main.server.luau | content matches the prompt"}));
  // Pins that cannot be read are noted first, in the order given. The binary and oversized ones
  // follow in path order, assets before big, although they were pinned the other way round. "../x"
  // produces no note.
  EXPECT_EQ(s.notes, (std::vector<std::string>{
                         "node_modules/x.js: pinned but not readable by the agent",
                         ".env: pinned but not readable by the agent",
                         "src/missing.lua: pinned but not readable by the agent",
                         "assets/icon.lua: assets/icon.lua is a binary file",
                         "big/pinned.lua: does not fit in the context budget",
                     }));
  EXPECT_LE(s.total_bytes, 8u * 1024u);

  // With room for one file, path order decides between pins: Hud in src/client wins although Shop
  // was pinned first.
  const auto limited = p.select(options("", {"src/server/Shop.luau", "src/client/Hud.client.luau"}, 65536, 1));
  EXPECT_EQ(chosen(limited), std::vector<std::string>{"src/client/Hud.client.luau | pinned by you"});
  EXPECT_EQ(limited.notes, std::vector<std::string>{"src/server/Shop.luau: pinned but the file limit was reached"});

  // A pinned file outside the read scope gets the same note as a missing one.
  const auto scoped = p.select(options("", {"docs/notes.md"}), scope({"src/**"}));
  EXPECT_EQ(scoped.notes, std::vector<std::string>{"docs/notes.md: pinned but not readable by the agent"});
  EXPECT_TRUE(scoped.files.empty());  // default.project.json is outside src/**
}

TEST(SelectFiles, SizeCapsAndTheContentScanCap) {
  Project p;
  // One byte over 100 KiB keeps this file out despite its matching name. The pinned file is three
  // times that size and still gets in, so the cap does not bind pins, just the budget, raised here
  // to 512 KiB.
  p.dir.write("docs/shop_big.md", std::string(102'401, 'a'));
  p.dir.write("docs/pinned_big.md", std::string(300 * 1024, 'a'));
  const auto s = p.select(options("shop", {"docs/pinned_big.md"}, 512 * 1024));
  EXPECT_EQ(s.files.front().path, "docs/pinned_big.md");
  for (const auto& f : s.files) EXPECT_NE(f.path, "docs/shop_big.md");

  test::TempDir many;
  // The padded names sort before z/ and use up the content scan, so "zebra" inside z/last.txt is
  // never found. z/zebra.txt is still chosen, because matching a name needs no reading.
  for (int i = 0; i < 3'000; ++i) many.write(fmt::format("a/{:04}.txt", i), "x");
  many.write("z/last.txt", "zebra");
  many.write("z/zebra.txt", "x");
  const auto ws = test::workspace_at(many.path(), {}).value();
  const auto found = select_files(ws, roblox_importance, scope({"**"}), options("zebra")).value();
  EXPECT_EQ(chosen(found), std::vector<std::string>{"z/zebra.txt | name matches the prompt"});
}

TEST(SelectFiles, SharesTheTreeOfReadableFiles) {
  test::TempDir dir;
  for (int i = 0; i < 450; ++i) dir.write(fmt::format("src/f{:03}.lua", i), "x");
  dir.write("other/x.lua", "x");
  const auto ws = test::workspace_at(dir.path(), {}).value();
  ContextOptions o = options("");
  o.share_file_tree = true;
  const auto s = select_files(ws, roblox_importance, scope({"src/**"}), o).value();
  ASSERT_TRUE(s.tree);
  // The list of paths is cut at 400 while total_files still counts all 450 readable ones.
  // other/x.lua sorts before src/ but is in neither, so the scope is applied before the cut.
  EXPECT_EQ(s.tree->paths.size(), 400u);
  EXPECT_EQ(s.tree->paths.front(), "src/f000.lua");
  EXPECT_EQ(s.tree->total_files, 450u);
  EXPECT_TRUE(s.tree->truncated);
  // A scope without patterns admits nothing, yet the tree is still present, with an empty list.
  EXPECT_TRUE(select_files(ws, roblox_importance, scope({}), o).value().tree->paths.empty());
}

}  // namespace
}  // namespace zelvador::context
