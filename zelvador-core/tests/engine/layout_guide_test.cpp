/*
 * Checks how a project's default.project.json becomes a list of disk folder to Studio path pairs,
 * and what the engines then say with that list. Text goes through layout_tree, or a project folder
 * through project_tree. The resulting LayoutTree is what studio_path, script_class_note,
 * path_advice and agent_guide take to name where a file ends up in Studio. The later tests cover
 * the text Quorvane keeps in a project's guide and agent files, where markers and a header
 * separate its text from the user's, and the presence entries shown for the editor and the 3D
 * engine. Tests that touch the disk work in temporary folders of their own.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "support/temp_dir.hpp"
#include "support/workspace_at.hpp"
#include "util.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;
using engine::LayoutMapping;
using engine::LayoutTree;

// Stands for the project file that scaffold writes: a test below reads a scaffolded project back
// and compares its mappings with these. The order counts too, since summary() joins the pairs in
// it, so a change to the scaffolded tree has to be made here as well.
const LayoutTree kTemplate{{{"src/shared", "ReplicatedStorage.Shared"},
                            {"src/server", "ServerScriptService.Server"},
                            {"src/client", "StarterPlayer.StarterPlayerScripts.Client"}}};

// A `$path` nested `depth` levels below `tree`.
std::string nested(int depth) {
  // The doubled braces are fmt's escape for one brace. With depth 1 the result is {"tree":
  // {"$className": "DataModel", "L0": {"$path": "deep"}}}, so depth counts the named members
  // between the tree and the path.
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += fmt::format("\"L{}\": {{", i);
    close += "}";
  }
  return fmt::format(R"({{"tree": {{"$className": "DataModel", {}"$path": "deep"{}}}}})", open, close);
}

TEST(LayoutTree, ReadsTheMappingsOfAProjectFile) {
  struct Case {
    std::string text;
    std::vector<LayoutMapping> expected;  // empty: none
  };
  // A path right on the tree is named after the project, or "game" when the name is missing or is
  // no string, as with 5. Under a DataModel the members start the Studio path themselves, hence
  // "S" and not "game.S". Paths are normalized: "./src\\server/" is JSON for ./src\server/ and
  // becomes src/server. Sixteen levels below the tree are still read, a seventeenth is not.
  const Case cases[] = {
      // Members in key order, whatever the file's order.
      {R"({"tree": {"$className": "DataModel", "ServerScriptService": {"Server": {"$path": "src/server"}},
           "ReplicatedStorage": {"Shared": {"$path": "src/shared"}}}})",
       {{"src/shared", "ReplicatedStorage.Shared"}, {"src/server", "ServerScriptService.Server"}}},
      {R"({"name": "Lib", "tree": {"$path": "src"}})", {{"src", "Lib"}}},
      {R"({"tree": {"$path": "src"}})", {{"src", "game"}}},
      {R"({"name": 5, "tree": {"$path": "src"}})", {{"src", "game"}}},
      {R"({"tree": {"$className": "DataModel", "S": {"$path": "./src\\server/"}}})", {{"src/server", "S"}}},
      // An escaping or empty path is ignored; the children still count.
      {R"({"tree": {"$className": "DataModel", "A": {"$path": "../up", "B": {"$path": "b"}}, "C": {"$path": "."}}})",
       {{"b", "A.B"}}},
      {R"({"tree": {"$className": "DataModel", "A": {"$path": {"optional": "src/extra"}}}})", {{"src/extra", "A"}}},
      {R"({"tree": {"$className": "DataModel", "A": {"$path": {"optional": 3}}}})", {}},
      // A $path right on the tree of a place names the project.
      {R"({"name": "P", "tree": {"$className": "DataModel", "$path": "root"}})", {{"root", "P"}}},
      {R"({"tree": {"$className": "DataModel", "": {"$path": "e"}, "$x": {"$path": "no"}, "n": 1}})", {{"e", ""}}},
      {nested(16), {{"deep", "L0.L1.L2.L3.L4.L5.L6.L7.L8.L9.L10.L11.L12.L13.L14.L15"}}},
      {nested(17), {}},
      {"{", {}},
      {"[]", {}},
      {R"({"tree": []})", {}},
      {R"({"tree": {"$className": "DataModel"}})", {}},
      {R"({"tree": {"$path": "a", "$path": "b"}})", {}},  // a repeated key is no JSON here
  };
  for (const auto& c : cases) {
    auto tree = engine::layout_tree(c.text);
    // A project file that yields no mapping gives no tree at all, not a tree with an empty list,
    // so callers have one case to test for. Broken JSON and a valid file without a usable path
    // look the same here.
    if (c.expected.empty()) {
      EXPECT_FALSE(tree) << c.text;
    } else {
      ASSERT_TRUE(tree) << c.text;
      EXPECT_EQ(tree->mappings, c.expected) << c.text;
    }
  }
}

TEST(LayoutTree, KeepsTheFirstSixtyFourMappings) {
  std::string members;
  // The two-digit numbers make key order the same as number order; unpadded, N10 would sort before
  // N2. Of N00 to N69 the first 64 are N00 to N63, so the last one kept must be d63 and the six
  // after it are dropped.
  for (int i = 0; i < 70; ++i) members += fmt::format(R"(, "N{:02}": {{"$path": "d{:02}"}})", i, i);
  auto tree = engine::layout_tree(R"({"tree": {"$className": "DataModel")" + members + "}}");
  ASSERT_TRUE(tree);
  // Has to stop the test on failure, because back() on an empty list is undefined.
  ASSERT_EQ(tree->mappings.size(), 64u);
  EXPECT_EQ(tree->mappings.back(), (LayoutMapping{"d63", "N63"}));
  EXPECT_EQ(kTemplate.summary(),
            "src/shared -> ReplicatedStorage.Shared; src/server -> ServerScriptService.Server; src/client -> "
            "StarterPlayer.StarterPlayerScripts.Client");
}

TEST(LayoutTree, NamesTheStudioPathOfAFile) {
  // Two mappings that both hold src/server/x.luau: the longer folder wins, giving B.x. A folder
  // matches by whole path segments, so src/serverx falls to "src" and gives A.serverx.y.
  const LayoutTree nested{{{"src", "A"}, {"src/server", "B"}}};
  // When one folder is mapped twice, the later mapping gives the name.
  const LayoutTree same{{{"src", "First"}, {"src", "Second"}}};
  struct Case {
    // A reference, so the trees a case names must be declared before the table and outlive it.
    const LayoutTree& layout;
    std::string path;
    std::optional<std::string> expected;
  };
  // The mapped folder is replaced by its Studio path, the rest is joined with dots and the file's
  // suffix is dropped. An init script takes the name of its folder:
  // src/server/Combat/init.server.luau leaves Combat, giving ServerScriptService.Server.Combat.
  // Backslashes, a leading "./" and an upper-case extension make no difference. Metadata and
  // project files, a name that is nothing but an extension, and a path with ".." get no Studio
  // path even under a mapped folder.
  const Case cases[] = {
      {kTemplate, "src/server/Combat/init.server.luau", "ServerScriptService.Server.Combat"},
      {kTemplate, "src/client/Main.client.luau", "StarterPlayer.StarterPlayerScripts.Client.Main"},
      {kTemplate, "src\\shared\\Config.luau", "ReplicatedStorage.Shared.Config"},
      {kTemplate, "./src/shared/Items.LUA", "ReplicatedStorage.Shared.Items"},
      {kTemplate, "src/shared/Data.model.json", "ReplicatedStorage.Shared.Data"},
      {kTemplate, "src/shared/Names.csv", "ReplicatedStorage.Shared.Names"},
      {kTemplate, "src/shared/Car.rbxmx", "ReplicatedStorage.Shared.Car"},
      {kTemplate, "src/shared", "ReplicatedStorage.Shared"},
      {kTemplate, "src/shared/Config.meta.json", std::nullopt},
      {kTemplate, "src/shared/x.project.json", std::nullopt},
      {kTemplate, "src/README.md", std::nullopt},
      {kTemplate, "src/shared/.lua", std::nullopt},
      {kTemplate, "src/shared/../x.luau", std::nullopt},
      {kTemplate, "other/x.luau", std::nullopt},
      {nested, "src/server/x.luau", "B.x"},
      {nested, "src/serverx/y.luau", "A.serverx.y"},
      {same, "src/z.luau", "Second.z"},
  };
  for (const auto& c : cases) EXPECT_EQ(engine::layout::studio_path(c.layout, c.path), c.expected) << c.path;
}

TEST(LayoutTree, ReadsOnlyASmallRegularProjectFile) {
  const auto roblox = engine::make_roblox_engine();
  test::TempDir dir;
  // The folder is still empty here: a missing project file means no tree, not an error.
  EXPECT_FALSE(roblox->project_tree(test::held_at(dir.path())));
  ASSERT_TRUE(roblox->scaffold(*HeldRoot::open(dir.path()), ProjectManifest{1, "id", "Arena", EngineKind::RobloxStudio,
                                                           TargetPlatform::Pc, "t"}));
  auto tree = roblox->project_tree(test::held_at(dir.path()));
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->mappings, kTemplate.mappings);

  // Exactly 256 KiB is read, one byte more is not.
  const std::string head = R"({"tree": {"$path": "src"}, "pad": ")";
  // Both files are valid JSON with the same mapping, so nothing but the size can decide.
  for (std::size_t size : {262144u, 262145u}) {
    // The filler leaves room for the head and the two closing characters: head + (size - head - 2)
    // + 2 is exactly size.
    dir.write("default.project.json", head + std::string(size - head.size() - 2, 'x') + "\"}");
    // Guards the arithmetic above: a file one byte off would test the wrong side of the limit.
    ASSERT_EQ(fs::file_size(dir.path() / "default.project.json"), size);
    EXPECT_EQ(roblox->project_tree(test::held_at(dir.path())).has_value(), size == 262144u) << size;
  }
  test::TempDir folder;
  // A folder that bears the project file's name is not read as one.
  fs::create_directories(folder.path() / "default.project.json");
  EXPECT_FALSE(roblox->project_tree(test::held_at(folder.path())));
  test::TempDir link;
  link.write("real.json", R"({"tree": {"$path": "src"}})");
  // The link's target is a valid project file in the same folder, so the refusal comes from its
  // being a link and not from its content or place.
  fs::create_symlink(link.path() / "real.json", link.path() / "default.project.json");
  EXPECT_FALSE(roblox->project_tree(test::held_at(link.path())));
  EXPECT_FALSE(engine::make_other_engine(EngineKind::Unity)->project_tree(test::held_at(dir.path())));
}

// One engine serves every request; what it keeps of a project file never
// outlives a change of that file, nor answers for another project's.
TEST(LayoutTree, ARewrittenProjectFileIsReadAgain) {
  // One engine object is used for both folders on purpose: a fresh one for each read could not
  // show an answer kept too long or given for the wrong project.
  const auto roblox = engine::make_roblox_engine();
  test::TempDir a, b;
  // Gives nothing both when there is no tree and when the tree does not map src, so the inputs
  // below map src wherever a name is expected.
  const auto studio_of = [&](const test::TempDir& dir) -> std::optional<std::string> {
    const auto tree = roblox->project_tree(test::held_at(dir.path()));
    if (!tree) return std::nullopt;
    return engine::layout::studio_path(*tree, "src/x.luau");
  };
  // Rewrites of the same length, so only the content tells them apart.
  a.write("default.project.json", R"({"tree": {"Aaaa": {"$path": "src"}}})");
  // This tree has no DataModel class, so the path starts with the project's name, here the default
  // "game".
  EXPECT_EQ(studio_of(a), "game.Aaaa.x");
  a.write("default.project.json", R"({"tree": {"Bbbb": {"$path": "src"}}})");
  EXPECT_EQ(studio_of(a), "game.Bbbb.x");
  b.write("default.project.json", R"({"name": "B", "tree": {"$path": "src"}})");
  EXPECT_EQ(studio_of(b), "B.x");
  // Reading b in between must not change the answer for a.
  EXPECT_EQ(studio_of(a), "game.Bbbb.x");
  // One closing brace short, so no longer JSON. The last good tree must not stand in for a file
  // that can't be read.
  a.write("default.project.json", R"({"tree": {"Bbbb": {"$path": "src"}})");
  EXPECT_EQ(studio_of(a), std::nullopt);
  fs::remove(a.path() / "default.project.json");
  EXPECT_FALSE(roblox->project_tree(test::held_at(a.path())));
}

TEST(ScriptClassNote, NamesTheClassAndStudioPath) {
  const auto roblox = engine::make_roblox_engine();
  struct Case {
    std::string path;
    bool with_layout;
    std::optional<std::string> expected;
  };
  // The note is built from up to three parts: the class from the suffix (.server is a Script,
  // .client a LocalScript, a plain script a ModuleScript), "is its folder" for an init file, and
  // the Studio path. The last part needs a layout that maps the file: src/a.client.lua is given
  // one, but src itself is not mapped, so its class stands alone. Files that are no scripts get no
  // note.
  const Case cases[] = {
      {"src/server/Main.server.luau", true, "Script, Studio: ServerScriptService.Server.Main"},
      {"src/shared/init.luau", false, "ModuleScript, is its folder"},
      {"src/server/Combat/init.server.luau", true, "Script, is its folder, Studio: ServerScriptService.Server.Combat"},
      {"src/client/Hud.client.luau", false, "LocalScript"},
      {"src/a.server.lua", false, "Script"},
      {"src/a.client.lua", true, "LocalScript"},
      {"src/shared/m.lua", true, "ModuleScript, Studio: ReplicatedStorage.Shared.m"},
      {"lib/Util.luau", true, "ModuleScript"},
      {"README.md", true, std::nullopt},
      {"default.project.json", true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(roblox->script_class_note(c.path, c.with_layout ? std::optional(kTemplate) : std::nullopt), c.expected)
        << c.path;
  EXPECT_FALSE(engine::make_other_engine(EngineKind::Unity)->script_class_note("a.server.luau", kTemplate));
}

TEST(PathAdvice, FlagsLegacyNamesBadProjectFilesAndDeprecatedCalls) {
  using engine::AdviceSeverity;
  using engine::PathProblem;
  const auto roblox = engine::make_roblox_engine();
  const std::string w = "Line 2 calls deprecated wait(); prefer task.wait().";
  struct Case {
    std::string path;
    std::optional<std::string> content;
    bool deleted;
    std::vector<PathProblem> expected;
  };
  const std::string client = "task.wait(1)\nwait(2) -- wait(3)\n";
  const Case cases[] = {
      {"src/client/a.client.luau", client, false, {{AdviceSeverity::Warning, "src/client/a.client.luau", w}}},
      {"src/server/a.server.luau", client, false, {{AdviceSeverity::Warning, "src/server/a.server.luau", w}}},
      {"x.lua",
       "spawn(f)",
       false,
       {{AdviceSeverity::Warning, "x.lua", "Use the .luau extension for Luau source files."},
        {AdviceSeverity::Warning, "x.lua", "Line 1 calls deprecated spawn(); prefer task.spawn()."}}},
      {"x.lua", std::nullopt, true, {}},
      {"default.project.json", "{", false,
       {{AdviceSeverity::Error, "default.project.json", "This Rojo project file is not valid JSON."}}},
      {"default.project.json", "{}", false, {}},
      {"a.luau", "self:wait(1)\nobj.delay(2)\nmy_wait(3)\n-- wait(4)\nx = 1 --[[ spawn( ]]", false, {}},
      {"a.luau", "delay(1)\nwait()\nspawn(g)\nwait(2)\nlocal t=delay(3)", false,
       {{AdviceSeverity::Warning, "a.luau", "Line 2 calls deprecated wait(); prefer task.wait()."},
        {AdviceSeverity::Warning, "a.luau", "Line 3 calls deprecated spawn(); prefer task.spawn()."},
        {AdviceSeverity::Warning, "a.luau", "Line 1 calls deprecated delay(); prefer task.delay()."}}},
      {"SRC/Hud.CLIENT.LUAU", "-- ServerStorage is off limits", false,
       {{AdviceSeverity::Warning, "SRC/Hud.CLIENT.LUAU",
         "LocalScripts cannot access ServerStorage or ServerScriptService."}}},
      {"notes.md", "wait(1)", false, {}},
  };
  for (const auto& c : cases) {
    // The content is passed as a view into c.content, which must outlive the call; a deleted file
    // has none. No layout is given, so these cases get no advice about mapped folders.
    const engine::ProposedFile change{c.path, c.deleted,
                                      c.content ? std::optional<std::string_view>(*c.content) : std::nullopt};
    EXPECT_EQ(roblox->path_advice(change), c.expected) << c.path << " " << c.content.value_or("");
  }
  EXPECT_TRUE(engine::make_other_engine(EngineKind::Unreal)->path_advice({"x.lua", false, "wait(1)"}).empty());
}

TEST(RobloxAdvice, AScriptNoMappingHoldsWillNotReachStudio) {
  using engine::AdviceSeverity;
  const auto roblox = engine::make_roblox_engine();
  // A real game's tree: its shared code lives under src/ReplicatedStorage, not src/shared.
  const auto layout = engine::layout_tree(R"({"name":"g","tree":{"$className":"DataModel",
    "ReplicatedStorage":{"$className":"ReplicatedStorage","Shared":{"$path":"src/ReplicatedStorage/Shared"}},
    "ServerScriptService":{"$className":"ServerScriptService","$path":"src/ServerScriptService"}}})");
  // The cases below take the address of the tree, so the test must end here if there is none.
  ASSERT_TRUE(layout);
  const std::string outside =
      "This script is outside the folders default.project.json maps, so it will not reach Roblox Studio.";
  struct Case {
    std::string path;
    bool deleted;
    std::vector<std::string> said;
  } cases[] = {
      {"src/shared/DemoModule1.luau", false, {outside}},
      {"src/ReplicatedStorage/Shared/DemoModule1.luau", false, {}},
      {"src/ServerScriptService/Main.server.luau", false, {}},
      {"./src/ServerScriptService/Main.server.luau", false, {}},
      {"src/ServerScriptServiceOld/Main.server.luau", false, {outside}},
      {"tools/build.lua", false, {"Use the .luau extension for Luau source files.", outside}},
      // Deleting it or a file that is no script says nothing of Studio.
      {"src/shared/Old.luau", true, {}},
      {"docs/notes.md", false, {}},
  };
  for (const auto& c : cases) {
    // The last member points at the tree and does not own it, so layout has to stay alive while
    // the advice is made.
    const engine::ProposedFile change{c.path, c.deleted, std::string_view("return {}\n"), &*layout};
    std::vector<std::string> said;
    for (const auto& p : roblox->path_advice(change)) {
      EXPECT_EQ(p.severity, AdviceSeverity::Warning) << c.path;
      said.push_back(p.message);
    }
    EXPECT_EQ(said, c.said) << c.path;
  }
  // Without the project's mappings nothing is said of where a file goes.
  EXPECT_TRUE(roblox->path_advice({"src/shared/DemoModule1.luau", false, std::string_view("return {}\n")}).empty());
}

// Fields other than the class keep their defaults; a test then sets the touches_ flags whose lines
// it wants to see.
intelligence::TaskProfile profile(intelligence::TaskClass cls = intelligence::TaskClass::Trivial) {
  intelligence::TaskProfile p;
  p.task_class = cls;
  return p;
}

// Keeps the piece after the last newline, even an empty one: "a\n" gives two lines and "" gives
// one. The line counts checked below would therefore also catch a stray newline at the end of a
// guide.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    // Without a further newline, nl is npos and the length is larger than what is left; substr
    // then stops at the end of the text. A start equal to the size is allowed and gives an empty
    // piece.
    out.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

TEST(EngineGuide, SelectsItsLinesByTargetAndTask) {
  const auto roblox = engine::make_roblox_engine();
  auto ui = profile();
  ui.touches_ui = true;
  // Without a layout the guide still names folders, those of the standard template. A trivial task
  // that touches the UI gets four general lines, the target and the UI line, six in all.
  auto lines = lines_of(roblox->agent_guide(TargetPlatform::Pc, ui, std::nullopt));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(lines[0].starts_with("- This is a Roblox experience."));
  EXPECT_TRUE(lines[1].starts_with("- Source files are synced into Studio with Rojo:"));
  EXPECT_TRUE(lines[1].ends_with("src/client -> StarterPlayer.StarterPlayerScripts.Client)."));
  EXPECT_TRUE(lines[2].starts_with("- Get services with game:GetService(\"...\")."));
  EXPECT_EQ(lines[3], "- Prefer --!strict and type annotations.");
  EXPECT_TRUE(lines[4].starts_with("- Target is PC."));
  EXPECT_TRUE(lines[5].starts_with("- Make UI scale to large resolutions"));

  // A moderate task adds the client/server line at index 4, after the general lines, which moves
  // the target and UI lines down by one and makes seven.
  ui.task_class = intelligence::TaskClass::Moderate;
  lines = lines_of(roblox->agent_guide(TargetPlatform::Pc, ui, kTemplate));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_TRUE(lines[4].starts_with("- Respect the client/server boundary."));
  EXPECT_NE(lines[1].find(" This project's default.project.json maps (disk -> Studio): src/shared -> "
                          "ReplicatedStorage.Shared; src/server"),
            std::string::npos);
  EXPECT_TRUE(lines[1].ends_with("files outside these folders are not synced into Studio."));

  // The class stays trivial, so there is no client/server line: four general lines, one for data,
  // one for purchases, the target and the UI line make eight. The mobile target also changes the
  // wording of the UI line.
  auto money = profile();
  money.touches_data = true;
  money.touches_monetization = true;
  money.touches_ui = true;
  lines = lines_of(roblox->agent_guide(TargetPlatform::Mobile, money, std::nullopt));
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_TRUE(lines[4].starts_with("- Wrap DataStoreService"));
  EXPECT_TRUE(lines[5].starts_with("- Grant purchases only"));
  EXPECT_TRUE(lines[6].starts_with("- Target is MOBILE."));
  EXPECT_TRUE(lines[7].starts_with("- Size UI with UDim2 scale"));
  EXPECT_EQ(roblox->guide(TargetPlatform::Mobile, money), roblox->agent_guide(TargetPlatform::Mobile, money, {}));

  // The short guide takes no task profile, so what it holds is fixed: the client/server and data
  // lines are in, the purchase and UI lines are not, and the target comes last.
  const std::string short_mobile = roblox->short_guide(TargetPlatform::Mobile);
  EXPECT_TRUE(lines_of(short_mobile).back().starts_with("- Target is MOBILE."));
  EXPECT_NE(short_mobile.find("- Respect the client/server"), std::string::npos);
  EXPECT_NE(short_mobile.find("- Wrap DataStoreService"), std::string::npos);
  EXPECT_EQ(short_mobile.find("- Grant purchases"), std::string::npos);
  EXPECT_EQ(short_mobile.find("- Size UI"), std::string::npos);
  EXPECT_FALSE(short_mobile.ends_with("\n"));

  // For an engine without an editor connection neither the profile nor the layout changes the
  // text: three lines, the same as the short guide.
  const auto unreal = engine::make_other_engine(EngineKind::Unreal);
  const std::string other = unreal->agent_guide(TargetPlatform::Pc, money, kTemplate);
  EXPECT_TRUE(other.starts_with("- This is a Unreal Engine project. Quorvane has no Unreal Engine editor"));
  EXPECT_TRUE(other.ends_with("- Target platform is PC. Keep changes small, self-contained and easy for the user to "
                              "review by hand."));
  EXPECT_EQ(lines_of(other).size(), 3u);
  EXPECT_EQ(other, unreal->short_guide(TargetPlatform::Pc));
}

TEST(ManagedBlock, MergesIntoTheUsersText) {
  using engine::engine_guide::kBlockBegin;
  using engine::engine_guide::kBlockEnd;
  using engine::engine_guide::merge_block;
  // Blocks already in users' files are found by these exact markers. If a marker changed, an old
  // block would no longer match and merging would put a second one on top of the file.
  EXPECT_EQ(kBlockBegin.size(), 83u);
  EXPECT_EQ(kBlockEnd.size(), 34u);
  const std::string block = std::string(kBlockBegin) + "\nBODY\n" + std::string(kBlockEnd);
  struct Case {
    std::string existing;
    std::string expected;
  };
  const std::string b(kBlockBegin), e(kBlockEnd);
  // A begin marker followed by an end marker is replaced where it stands, and the text around it
  // keeps its bytes, CRLF included. A lone marker, or an end before a begin, is no block and stays
  // as the user's text. Without a block, the new one goes on top with a blank line after it, and
  // blank space at the start of the user's text is dropped. The body's own trailing blanks are
  // trimmed: "BODY \n\n" goes in as BODY.
  const Case cases[] = {
      {"", block + "\n"},
      {" \n\t", block + "\n"},
      {"my notes\r\n", block + "\n\nmy notes\r\n"},
      {"\n\n  my notes", block + "\n\nmy notes"},
      {"first\r\n" + b + "\nold\n" + e + "\r\nafter", "first\r\n" + block + "\r\nafter"},
      {e + "\nmid\n" + b + "\nx", block + "\n\n" + e + "\nmid\n" + b + "\nx"},
      {"top " + b + " only", block + "\n\ntop " + b + " only"},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_block(c.existing, "BODY \n\n"), c.expected) << c.existing;
  // Merging the result again changes nothing.
  EXPECT_EQ(merge_block(cases[4].expected, "BODY"), cases[4].expected);
}

TEST(ManagedBlock, WritesTheGuideFilesOnceAndKeepsTheUsersText) {
  test::TempDir dir;
  // The mixed line endings, double spaces and a character outside ASCII would show any rewriting
  // of the user's text. It does not begin with blanks, since merging drops those.
  const std::string mine = "# My notes\r\n\n  keep  these bytes \xE2\x80\x94 exactly\n";
  dir.write("CLAUDE.md", mine);
  // A file holding nothing but blanks counts as empty, so it ends up equal to GEMINI.md, which did
  // not exist.
  dir.write("AGENTS.md", "\n");
  engine::engine_guide::write_managed_block(test::held_at(dir.path()), EngineKind::RobloxStudio);

  const std::string body = engine::engine_guide::block_body(EngineKind::RobloxStudio);
  EXPECT_TRUE(body.starts_with("## Quorvane: Roblox project (Luau)\n\nRoblox runs **Luau**"));
  EXPECT_NE(body.find("Luau `ModuleScript` | ReplicatedStorage (shared), ServerStorage (server only) |\n"),
            std::string::npos);
  EXPECT_NE(body.find("replacements.\n\n## Quorvane: working efficiently (fewer tokens, same quality)\n"),
            std::string::npos);
  const std::string block = engine::engine_guide::merge_block("", body);
  const std::string claude = *util::read_file(dir.path() / "CLAUDE.md");
  // The block made from empty text ends in one newline. That one is cut off and two are added,
  // which leaves exactly one blank line before the user's text.
  EXPECT_EQ(claude, block.substr(0, block.size() - 1) + "\n\n" + mine.substr(0));
  EXPECT_TRUE(claude.ends_with(mine));
  EXPECT_EQ(*util::read_file(dir.path() / "AGENTS.md"), block);
  EXPECT_EQ(*util::read_file(dir.path() / "GEMINI.md"), block);
  EXPECT_TRUE(block.ends_with("without repeating the code you wrote.\n" + std::string(engine::engine_guide::kBlockEnd) +
                              "\n"));
  const std::string batch = *util::read_file(dir.path() / ".claude/agents/quorvane-batch.md");
  EXPECT_TRUE(batch.starts_with("---\nname: quorvane-batch\ndescription: Fast, low-cost worker for the same small, "
                                "fully specified change repeated over many things in the Roblox game in Studio:"));
  // The header follows the front matter, which has to be the first thing in an agent file.
  EXPECT_NE(batch.find("\nmodel: haiku\n---\n<!-- quorvane-managed: Quorvane keeps this file up to date. Rename it "
                       "to keep your own version. -->\n\nYou apply one small"),
            std::string::npos);
  EXPECT_TRUE(batch.ends_with("change nothing and say so in one line.\n"));

  // A second open writes nothing: every file keeps its time and bytes.
  std::vector<fs::file_time_type> times;
  for (auto name : {"CLAUDE.md", "AGENTS.md", "GEMINI.md", ".claude/agents/quorvane-batch.md"}) {
    // Moved an hour back so that a rewrite would show even where file times are coarse. The time
    // is then read back, as the file system may round the value it was given.
    fs::last_write_time(dir.path() / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
    times.push_back(fs::last_write_time(dir.path() / name));
  }
  engine::engine_guide::write_managed_block(test::held_at(dir.path()), EngineKind::RobloxStudio);
  std::size_t i = 0;
  // Must list the names in the same order as the loop above, since the times are matched by
  // position.
  for (auto name : {"CLAUDE.md", "AGENTS.md", "GEMINI.md", ".claude/agents/quorvane-batch.md"})
    EXPECT_EQ(fs::last_write_time(dir.path() / name), times[i++]) << name;
  EXPECT_EQ(*util::read_file(dir.path() / "CLAUDE.md"), claude);
}

TEST(ManagedBlock, ReplacesTheBlockInPlaceAtomically) {
  test::TempDir dir;
  const std::string b(engine::engine_guide::kBlockBegin), e(engine::engine_guide::kBlockEnd);
  dir.write("CLAUDE.md", "first line\n" + b + "\nold block\n" + e + "\ntext after\n");
  // The write goes through a temporary file and a rename: a reader holding
  // the old file still sees the old text whole.
  const fs::path file = dir.path() / "CLAUDE.md";
  // Opening reads nothing yet; the first read comes after the write. Had the file been truncated
  // and rewritten in place, this handle would see the new text.
  std::FILE* held = std::fopen(file.c_str(), "r");
  ASSERT_NE(held, nullptr);
  engine::engine_guide::write_managed_block(test::held_at(dir.path()), EngineKind::Unity);
  // Zeroed and read one byte short of its size, so the text always ends in a null. The old block's
  // text starts about a hundred bytes in, well within the buffer.
  char buf[256] = {};
  ASSERT_GT(std::fread(buf, 1, sizeof buf - 1, held), 0u);
  std::fclose(held);
  EXPECT_NE(std::string(buf).find("old block"), std::string::npos) << buf;
  const std::string now = *util::read_file(file);
  EXPECT_TRUE(now.starts_with("first line\n" + b + "\n## Quorvane: Unity project (C#)\n"));
  EXPECT_TRUE(now.ends_with(e + "\ntext after\n"));
  EXPECT_EQ(now.find("old block"), std::string::npos);
  // A temporary file left behind after the rename would be found here by its name.
  for (const auto& entry : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".CLAUDE")) << entry.path();
}

// A file is Quorvane's only if it has both one of its names and the managed header. The scout file
// lacks the header and stays, the quick file has both and is removed, and my-batch.md has the
// header under a name of the user's own, so it stays as it is.
TEST(AgentFiles, LeaveTheUsersFilesAlone) {
  test::TempDir dir;
  const std::string header =
      "<!-- quorvane-managed: Quorvane keeps this file up to date. Rename it to keep your own version. -->";
  dir.write(".claude/agents/quorvane-scout.md", "user's own scout\n");
  dir.write(".claude/agents/quorvane-quick.md", "old\n" + header + "\n");
  dir.write(".claude/agents/my-batch.md", "copy\n" + header + "\n");
  // The header is still there, so the user's edit does not protect this file: it is written anew
  // with the text for the engine.
  dir.write(".claude/agents/quorvane-batch.md", "edited by the user\n" + header + "\n");
  engine::engine_guide::write_agent_files(test::held_at(dir.path()), EngineKind::Unreal);
  EXPECT_TRUE(fs::exists(dir.path() / ".claude/agents/quorvane-scout.md"));
  EXPECT_FALSE(fs::exists(dir.path() / ".claude/agents/quorvane-quick.md"));
  EXPECT_EQ(*util::read_file(dir.path() / ".claude/agents/my-batch.md"), "copy\n" + header + "\n");
  const std::string batch = *util::read_file(dir.path() / ".claude/agents/quorvane-batch.md");
  EXPECT_NE(batch.find("many things in the Unreal project:"), std::string::npos);
  EXPECT_NE(batch.find("- Find every target with file search and targeted reads of the C++ sources and configs "
                       "concerned.\n"),
            std::string::npos);

  // Without the header the same name is the user's file, and the next write leaves it alone.
  dir.write(".claude/agents/quorvane-batch.md", "mine now, no header\n");
  engine::engine_guide::write_agent_files(test::held_at(dir.path()), EngineKind::Unreal);
  EXPECT_EQ(*util::read_file(dir.path() / ".claude/agents/quorvane-batch.md"), "mine now, no header\n");
}

TEST(EnginePresence, TellsTheStateOfEachEngine) {
  using engine::BridgeView;
  using engine::PresenceState;
  using engine::ThreeDView;
  // There is one entry for the project's editor and, after it, one for the 3D engine. No bridge
  // view at all means the bridge is not running, which differs from a bridge that is there but
  // disconnected or paired elsewhere.
  auto none = engine::engine_presence_text("p1", EngineKind::RobloxStudio, std::nullopt, ThreeDView{}, false);
  ASSERT_EQ(none.size(), 2u);
  // The whole text is compared, so the order of the fields and the explicit nulls for absent
  // values are part of what is promised to its reader.
  EXPECT_EQ(codec::write_json(none[0]),
            "{\"target\":\"roblox_studio\",\"state\":\"disconnected\",\"headline\":\"Roblox Studio \xE2\x80\xA2 "
            "Disconnected\",\"detail\":\"The Studio bridge is not running.\",\"sessionName\":null,\"lastHeartbeat\":"
            "null,\"lastSync\":null,\"error\":null,\"supported\":true,\"actions\":{\"canReconnect\":true,"
            "\"canFocus\":false,\"canSync\":false}}");
  EXPECT_EQ(none[1].headline, "3D Engine \xE2\x80\xA2 Disconnected");
  EXPECT_EQ(none[1].detail, "Set up the 3D engine in Settings \xE2\x86\x92 3D.");

  // The bridge is connected and has a Studio, yet p1 sees it as disconnected because it belongs to
  // p2.
  BridgeView other;
  other.state = BridgeView::State::Connected;
  other.project_id = "p2";
  other.has_studio = true;
  auto paired = engine::engine_presence_text("p1", EngineKind::RobloxStudio, other, ThreeDView{}, false);
  EXPECT_EQ(paired[0].state, PresenceState::Disconnected);
  EXPECT_EQ(paired[0].detail, "The Studio bridge is paired to another Quorvane project.");

  // Both an old plugin and a pending hierarchy are set; the plugin is reported, as an error that
  // names the version needed.
  BridgeView old = other;
  old.project_id = "p1";
  old.plugin_compatible = false;
  old.required_plugin_version = "0.22.0";
  old.hierarchy_pending = true;
  // studio() is given the view alone, without the asking project's id, so it can't tell whose
  // bridge this is; that comparison belongs to engine_presence_text.
  auto stale = engine::engine_presence::studio(old);
  EXPECT_EQ(stale.state, PresenceState::Error);
  EXPECT_EQ(stale.error, "plugin older than 0.22.0");
  EXPECT_EQ(stale.detail, "Update the Quorvane Studio plugin to 0.22.0 to continue.");

  // A bridge tied to no project, with its hierarchy captured, is ready. The place name becomes the
  // session name and the time of the capture the last sync.
  BridgeView ready = other;
  ready.project_id.reset();
  ready.place_name = "Arena";
  ready.hierarchy_captured_at = "2026-01-01T00:00:00.000Z";
  auto live = engine::engine_presence::studio(ready);
  EXPECT_EQ(live.state, PresenceState::Ready);
  EXPECT_TRUE(live.actions.can_focus && live.actions.can_sync);
  EXPECT_EQ(live.session_name, "Arena");
  EXPECT_EQ(live.last_sync, "2026-01-01T00:00:00.000Z");

  ThreeDView ready3d{ThreeDView::State::Ready, "4.2", std::nullopt};
  // While a render runs the headline says so and the session name is left out; the same view
  // without a render gives "Blender 4.2" from its version.
  auto busy = engine::engine_presence::three_d(ready3d, true);
  EXPECT_EQ(busy.headline, "3D Engine \xE2\x80\xA2 Syncing\xE2\x80\xA6 \xE2\x80\xA2 Rendering\xE2\x80\xA6");
  EXPECT_FALSE(busy.session_name);
  auto up = engine::engine_presence::three_d(ready3d, false);
  EXPECT_EQ(up.session_name, "Blender 4.2");
  EXPECT_FALSE(up.actions.can_reconnect);
  // The error text is passed on as it came: an error state without a message leaves the field
  // empty and no text is made up for it.
  EXPECT_FALSE(engine::engine_presence::three_d({ThreeDView::State::Error, std::nullopt, std::nullopt}, false).error);
  EXPECT_EQ(engine::engine_presence::three_d({ThreeDView::State::Error, std::nullopt, "bad"}, false).error, "bad");

  // A ready bridge view is passed on purpose: Unity must still come out as unsupported, while the
  // 3D entry follows as it does for Roblox.
  auto unity = engine::engine_presence_text("p1", EngineKind::Unity, ready, ThreeDView{}, false);
  EXPECT_EQ(codec::enum_text(unity[0].target), "unity");
  EXPECT_FALSE(unity[0].supported);
  EXPECT_EQ(unity[0].detail,
            "Quorvane does not connect to Unity yet. Project files still work; live editor sync is not available.");
  EXPECT_EQ(codec::enum_text(unity[1].target), "quorvane_3d");
}

}  // namespace
}  // namespace zelvador
