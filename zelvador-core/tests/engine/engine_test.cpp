/*
 * Runs the engine adapters against temporary directories and tables of sample paths. Scaffolding
 * takes an opened root and a manifest, writes the template files in a fixed order and returns the
 * paths it wrote, so the tests compare that list with what is on disk. Classification needs only a
 * path string: each sample is given to the adapter for its engine, which answers with a label, an
 * optional language and a weight.
 */
#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador {
namespace {

namespace fs = std::filesystem;

// Members are filled by position, so reordering or inserting one in ProjectManifest changes what
// these values mean. Tests vary only the name and target.
ProjectManifest manifest(std::string name, TargetPlatform target = TargetPlatform::Pc) {
  return {1, "id", std::move(name), EngineKind::RobloxStudio, target, "t"};
}

TEST(RobloxScaffold, WritesTheTemplateFilesThatAreMissing) {
  test::TempDir dir;
  auto roblox = engine::make_roblox_engine();
  auto written = roblox->scaffold(*HeldRoot::open(dir.path()), manifest("Arena Clash"));
  ASSERT_TRUE(written);
  // The returned order is the order of writing, which the failed-write test below also relies on.
  EXPECT_EQ(*written, (std::vector<std::string>{"default.project.json", "src/server/Main.server.luau",
                                                "src/client/Main.client.luau", "src/shared/Config.luau",
                                                ".zelvadorignore"}));
  EXPECT_EQ(*util::read_file(dir.path() / "default.project.json"),
            "{\n  \"name\": \"Arena Clash\",\n  \"tree\": {\n    \"$className\": \"DataModel\",\n"
            "    \"ReplicatedStorage\": {\n      \"Shared\": {\n        \"$path\": \"src/shared\"\n      }\n    },\n"
            "    \"ServerScriptService\": {\n      \"Server\": {\n        \"$path\": \"src/server\"\n      }\n    },\n"
            "    \"StarterPlayer\": {\n      \"StarterPlayerScripts\": {\n        \"Client\": {\n"
            "          \"$path\": \"src/client\"\n        }\n      }\n    }\n  }\n}\n");
  // Byte counts pin these templates without repeating their text, so an edit that changes a
  // template's length, line endings included, needs a new number here. Config.luau embeds the
  // project name, so its length varies with the manifest.
  const std::pair<std::string, std::size_t> sizes[] = {
      {"src/server/Main.server.luau", 339}, {"src/client/Main.client.luau", 505}, {".zelvadorignore", 236}};
  for (const auto& [path, size] : sizes) EXPECT_EQ(fs::file_size(dir.path() / path), size) << path;

  // One file is edited and another removed before the second run. Only the removed one is written
  // again; the edited one keeps its text, and a changed manifest name does not cause existing
  // files to be rewritten.
  dir.write("src/server/Main.server.luau", "mine");
  fs::remove(dir.path() / ".zelvadorignore");
  EXPECT_EQ(*roblox->scaffold(*HeldRoot::open(dir.path()), manifest("x")), std::vector<std::string>{".zelvadorignore"});
  EXPECT_EQ(*util::read_file(dir.path() / "src/server/Main.server.luau"), "mine");
}

TEST(RobloxScaffold, ConfigCarriesTheEscapedNameAndTarget) {
  struct Case {
    std::string name;
    TargetPlatform target;
    std::string game_line;
    std::string target_line;
  };
  // Quotes and backslashes gain a backslash inside the Luau string, while a carriage return and a
  // line feed each become one space, so "\r\n" leaves two spaces between the words.
  const Case cases[] = {
      {"Obby", TargetPlatform::Pc, "\tGameName = \"Obby\",", "\tTargetPlatform = \"PC\","},
      {"Say \"hi\" \\o/", TargetPlatform::Mobile, "\tGameName = \"Say \\\"hi\\\" \\\\o/\",",
       "\tTargetPlatform = \"Mobile\","},
      {"Two\r\nLines", TargetPlatform::Pc, "\tGameName = \"Two  Lines\",", "\tTargetPlatform = \"PC\","},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    ASSERT_TRUE(engine::make_roblox_engine()->scaffold(*HeldRoot::open(dir.path()), manifest(c.name, c.target)));
    const std::string config = *util::read_file(dir.path() / "src/shared/Config.luau");
    // The newlines on both sides force a whole-line match, so a stray character before or after
    // the setting fails too.
    EXPECT_NE(config.find("\n" + c.game_line + "\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\n" + c.target_line + "\n"), std::string::npos) << config;
  }
  test::TempDir dir;
  ASSERT_TRUE(engine::make_roblox_engine()->scaffold(*HeldRoot::open(dir.path()), manifest("Two\nLines")));
  // The JSON project file keeps the line break as an escaped \n, unlike the Luau config, where it
  // is flattened to a space.
  EXPECT_NE(util::read_file(dir.path() / "default.project.json")->find("\"Two\\nLines\""), std::string::npos);
}

TEST(RobloxScaffold, StopsAtTheFirstFailedWrite) {
  test::TempDir dir;
  // A plain file named src prevents creation of the src directory, so the first template below it
  // cannot be written.
  dir.write("src", "a file in the way");
  auto failed = engine::make_roblox_engine()->scaffold(*HeldRoot::open(dir.path()), manifest("x"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
  // The project file comes before the src templates and stays on disk after the failure: nothing
  // is rolled back. The ignore file comes last and is never reached.
  EXPECT_TRUE(fs::exists(dir.path() / "default.project.json"));
  EXPECT_FALSE(fs::exists(dir.path() / ".zelvadorignore"));
}

TEST(EngineAdapters, ClassifyAndWeighPaths) {
  struct Case {
    EngineKind engine;
    std::string path;
    std::string label;
    std::optional<std::string> language;
    unsigned weight;
  };
  // Matching ignores case and accepts backslashes as separators. Whole names count as well as
  // endings: init.luau is a folder module, yet init.lua is only a legacy script. Depth matters for
  // default.project.json, which weighs 90 at the root and 40 in a subfolder. In Player.cs.meta the
  // last extension decides, giving Meta rather than C# Script. Unrecognised files are labelled
  // File with no language, weighing 0 for Roblox but 10 for Unreal.
  const Case cases[] = {
      {EngineKind::RobloxStudio, "src/Main.SERVER.LUAU", "Server Script", "luau", 10},
      {EngineKind::RobloxStudio, "src\\Main.server.luau", "Server Script", "luau", 10},
      {EngineKind::RobloxStudio, "init.client.luau", "LocalScript", "luau", 10},
      {EngineKind::RobloxStudio, "init.luau", "ModuleScript (folder)", "luau", 10},
      {EngineKind::RobloxStudio, "init.lua", "Luau (legacy .lua extension)", "luau", 10},
      {EngineKind::RobloxStudio, "default.project.json", "Rojo project", "json", 90},
      {EngineKind::RobloxStudio, "sub/default.project.json", "Rojo project", "json", 40},
      {EngineKind::RobloxStudio, "sub/.luaurc", "Tooling config", std::nullopt, 0},
      {EngineKind::RobloxStudio, "wally.toml", "Tooling config", std::nullopt, 40},
      {EngineKind::RobloxStudio, "a.meta.json", "Rojo instance file", "json", 0},
      {EngineKind::RobloxStudio, "x.md", "Markdown", "markdown", 0},
      {EngineKind::RobloxStudio, "Makefile", "File", std::nullopt, 0},
      {EngineKind::Unity, "Assets/Player.cs", "C# Script", "csharp", 60},
      {EngineKind::Unity, "Game.asmdef", "Assembly Definition", "json", 40},
      {EngineKind::Unity, "Player.cs.meta", "Meta", std::nullopt, 10},
      {EngineKind::Unreal, "Game.uproject", "Unreal Project", "json", 40},
      {EngineKind::Unreal, "Source/Game.H", "C++ Header", "cpp", 60},
      {EngineKind::Unreal, "notes", "File", std::nullopt, 10},
  };
  for (const auto& c : cases) {
    // Roblox has its own factory; the other engines share one that takes the kind as an argument.
    auto adapter = c.engine == EngineKind::RobloxStudio ? engine::make_roblox_engine() : engine::make_other_engine(c.engine);
    EXPECT_EQ(adapter->file_kind(c.path), (engine::FileKind{c.label, c.language})) << c.path;
    EXPECT_EQ(adapter->file_weight(c.path), c.weight) << c.path;
  }
  EXPECT_EQ(engine::make_other_engine(EngineKind::Unreal)->display_name(), "Unreal Engine");
  EXPECT_EQ(engine::make_other_engine(EngineKind::Unity)->ignore_patterns().front(), "Library/");
}

}  // namespace
}  // namespace zelvador
