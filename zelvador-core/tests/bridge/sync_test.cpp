// The code-sync tree, version and manifest of a project folder on disk.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bridge/bridge.hpp"
#include "codec/codec.hpp"
#include "support/temp_dir.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::bridge {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

constexpr std::string_view kProject =
    R"({"name":"Obby","tree":{"$className":"DataModel",)"
    R"("ReplicatedStorage":{"Shared":{"$path":"src/shared"}},)"
    R"("ServerScriptService":{"Server":{"$path":"src/server"}},)"
    R"("StarterPlayer":{"StarterPlayerScripts":{"Client":{"$path":"src/client"}}}}})";

struct SyncFolder : ::testing::Test {
  test::TempDir dir;
  fs::path root() const { return dir.path() / "game"; }
  void write(const std::string& rel, const std::string& text) const { dir.write("game/" + rel, text); }
  void SetUp() override { write("default.project.json", std::string(kProject)); }

  struct Row {
    std::string path, class_name;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows(const SyncTree& t) const {
    std::vector<Row> out;
    for (const auto& e : t.entries) out.push_back({e.path, e.class_name});
    return out;
  }
  SyncManifest manifest(const std::map<std::string, std::string>& have = {}) const {
    auto m = build_sync_manifest(root(), have);
    EXPECT_TRUE(m);
    return m ? *m : SyncManifest{};
  }
  static const SyncEntry* entry(const SyncManifest& m, std::string_view path) {
    for (const auto& e : m.entries)
      if (e.path == path) return &e;
    return nullptr;
  }
};

void PrintTo(const SyncFolder::Row& r, std::ostream* os) { *os << r.path << " " << r.class_name; }
}  // namespace
void PrintTo(const SyncLeftOut& l, std::ostream* os) {
  *os << l.path << " (" << l.class_name << ") " << static_cast<int>(l.kind) << " " << l.file.value_or("-") << " "
      << l.scripts << " " << l.names;
  for (const auto& h : l.holds) *os << " " << h.count << "x" << h.class_name;
}
void PrintTo(const SyncLeftOutCount& c, std::ostream* os) { *os << static_cast<int>(c.kind) << ":" << c.count; }
namespace {

const std::string kWorkRanOut =
    "the project's folders and links take more reading than code sync does at once, so only part of them is synced";

std::vector<SyncLeftOut> of_kind(const std::vector<SyncLeftOut>& all, SyncLeftOutKind kind) {
  std::vector<SyncLeftOut> out;
  std::ranges::copy_if(all, std::back_inserter(out), [&](const SyncLeftOut& l) { return l.kind == kind; });
  return out;
}

TEST_F(SyncFolder, MapsTheMountedFoldersToTheirInstances) {
  write("src/shared/init.server.luau", "-- the folder is this script\n");
  write("src/shared/Util.lua", "return {}\n");
  write("src/shared/Main.client.lua", "print(1)\n");
  write("src/shared/Foo.lua", "return 1\n");
  write("src/shared/Foo.server.lua", "return 2\n");
  for (const char* ignored : {"Foo.spec.lua", ".hidden.lua", "readme.md", "Caps.LUA", "a.b/X.lua"})
    write(std::string("src/shared/") + ignored, "x\n");
  write("src/shared/Deep/Deeper/Leaf.luau", "return 0\n");
  write("src/server/Main.server.luau", "print(2)\n");
  // The client mount is missing: it is left out silently.
  const auto tree = build_sync_tree(root());
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->mounts, (Paths{"ReplicatedStorage.Shared", "ServerScriptService.Server"}));
  EXPECT_EQ(rows(*tree), (std::vector<Row>{{"ReplicatedStorage.Shared", "Script"},
                                           {"ServerScriptService.Server", "Folder"},
                                           {"ReplicatedStorage.Shared.Deep", "Folder"},
                                           {"ReplicatedStorage.Shared.Foo", "ModuleScript"},
                                           {"ReplicatedStorage.Shared.Main", "LocalScript"},
                                           {"ReplicatedStorage.Shared.Util", "ModuleScript"},
                                           {"ServerScriptService.Server.Main", "Script"},
                                           {"ReplicatedStorage.Shared.Deep.Deeper", "Folder"},
                                           {"ReplicatedStorage.Shared.Deep.Deeper.Leaf", "ModuleScript"}}));
  EXPECT_FALSE(tree->truncated);
  EXPECT_TRUE(tree->warnings.empty());
  const std::string version = *sync_version(root());
  EXPECT_EQ(version.size(), 64u);
  EXPECT_EQ(version.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(*sync_version(root()), version);
  const auto summary = code_sync_summary(root());
  EXPECT_EQ(summary.version, version);
  EXPECT_EQ(summary.scripts, 6u);

  // A three-part mount adds the folder above it; deleting a mounted folder
  // removes its mount.
  write("default.project.json",
        R"({"tree":{"$className":"DataModel","ReplicatedStorage":{"Lib":{"Net":{"$path":"src/server"}}}}})");
  const auto nested = build_sync_tree(root());
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->mounts, Paths{"ReplicatedStorage.Lib.Net"});
  EXPECT_EQ(nested->entries.front().path, "ReplicatedStorage.Lib");
  fs::remove_all(root() / "src/server");
  EXPECT_TRUE(build_sync_tree(root())->mounts.empty());
}

TEST_F(SyncFolder, AProjectFileItCannotMapGivesNoTree) {
  for (const std::string& bad :
       {std::string("{not json"), std::string("[]"), std::string(R"({"tree":[]})"),
        std::string(R"({"tree":{"$path":"src"}})"), std::string(R"({"tree":{"$className":"Folder","$path":"src"}})"),
        std::string(R"({"tree":{"$className":"DataModel"}})")}) {
    write("default.project.json", bad);
    EXPECT_FALSE(build_sync_tree(root())) << bad;
    EXPECT_FALSE(build_sync_manifest(root(), {})) << bad;
    EXPECT_EQ(code_sync_summary(root()).scripts, 0u);
  }
  fs::remove(root() / "default.project.json");
  EXPECT_FALSE(sync_version(root()));
}

// A library's tree is no DataModel: the summary says it is a model, which
// sync never sends; nothing else that gives no tree is called one.
TEST_F(SyncFolder, ALibraryProjectIsAModel) {
  write("src/init.luau", "return {}\n");
  struct Case {
    std::string project;
    bool model;
  };
  const Case cases[] = {
      {R"({"name":"Lib","tree":{"$path":"src"}})", true},
      {R"({"name":"Lib","tree":{"$className":"Folder","$path":"src"}})", true},
      {R"({"tree":{"$className":"DataModel"}})", false},
      {"{not json", false},
      {R"({"tree":[]})", false},
  };
  for (const auto& c : cases) {
    write("default.project.json", c.project);
    EXPECT_EQ(code_sync_summary(root()).model, c.model) << c.project;
  }
  fs::remove(root() / "default.project.json");
  EXPECT_FALSE(code_sync_summary(root()).model);
}

// A script file mapped on its own is that script, named by its node and
// classed by its suffix; what sync makes nothing for is told, outermost first.
TEST_F(SyncFolder, SingleFileMountsAreScriptsAndWhatIsNoScriptIsLeftOut) {
  write("default.project.json", R"({"name":"Game","tree":{"$className":"DataModel",
    "ReplicatedStorage":{"$className":"ReplicatedStorage",
      "Shared":{"$path":"src/shared",
        "ModelRegistry":{"$path":"src/registry/ModelRegistry.luau"},
        "Config":{"$className":"Configuration"}},
      "Boot":{"$path":"src/boot.server.lua"},
      "Remotes":{"$className":"Folder",
        "Buy":{"$className":"RemoteEvent"},"Price":{"$className":"RemoteFunction"}},
      "Assets":{"$path":"assets/Crate.rbxm"},
      "Gone":{"$path":"src/missing.luau"},
      "Lib":{"$className":"Folder","Net":{"$path":"src/net"}}},
    "StarterPack":{"$className":"StarterPack","Sword":{"$className":"Tool","Handle":{"$className":"Part"}}},
    "Workspace":{"$className":"Workspace","Script":{"$path":"src/registry/Top.luau"}}}})");
  write("src/shared/Util.luau", "return 1\n");
  write("src/registry/ModelRegistry.luau", "return {}\n");
  write("src/registry/Top.luau", "return 2\n");
  write("src/boot.server.lua", "print('boot')\n");
  write("src/net/Client.luau", "return 3\n");
  write("assets/Crate.rbxm", "binary");
  const auto tree = build_sync_tree(root());
  ASSERT_TRUE(tree);
  EXPECT_EQ(rows(*tree), (std::vector<Row>{{"ReplicatedStorage.Boot", "Script"},
                                           {"ReplicatedStorage.Lib", "Folder"},
                                           {"ReplicatedStorage.Shared", "Folder"},
                                           {"Workspace.Script", "ModuleScript"},
                                           {"ReplicatedStorage.Lib.Net", "Folder"},
                                           {"ReplicatedStorage.Shared.ModelRegistry", "ModuleScript"},
                                           {"ReplicatedStorage.Shared.Util", "ModuleScript"},
                                           {"ReplicatedStorage.Lib.Net.Client", "ModuleScript"}}));
  EXPECT_EQ(tree->mounts, (Paths{"ReplicatedStorage.Lib.Net", "ReplicatedStorage.Shared"}));
  using enum SyncLeftOutKind;
  EXPECT_EQ(tree->left_out, (std::vector<SyncLeftOut>{{"ReplicatedStorage.Assets", "", instance_file, "assets/Crate.rbxm"},
                                                      {"ReplicatedStorage.Gone", "", not_on_disk, "src/missing.luau"},
                                                      {"ReplicatedStorage.Remotes", "Folder", not_script, {}, 0, 1,
                                                       false, {}, {{"RemoteEvent", 1}, {"RemoteFunction", 1}}},
                                                      {"ReplicatedStorage.Shared.Config", "Configuration"},
                                                      {"StarterPack.Sword", "Tool", not_script, {}, 0, 1, false, {},
                                                       {{"Part", 1}}}}));
  const auto m = manifest();
  ASSERT_NE(entry(m, "ReplicatedStorage.Shared.ModelRegistry"), nullptr);
  EXPECT_EQ(entry(m, "ReplicatedStorage.Shared.ModelRegistry")->source, "return {}\n");
  const auto summary = code_sync_summary(root());
  EXPECT_EQ(summary.scripts, 5u);
  EXPECT_EQ(summary.left_out, tree->left_out);
  EXPECT_FALSE(summary.model);
  // Editing the single file changes the version, as a file in a folder does.
  const std::string before = *sync_version(root());
  write("src/registry/ModelRegistry.luau", "return { crate = 1 }\n");
  EXPECT_NE(*sync_version(root()), before);
}

// The texts Studio holds as code sync sent them, read from many files at
// once: in walk order, line ends as sent, a file changed since or never sent
// left out.
TEST_F(SyncFolder, SyncedSourcesAreTheFilesStillHoldingWhatStudioWasSent) {
  for (int i = 0; i < 40; ++i)
    write(fmt::format("src/shared/M{:02}.luau", i), fmt::format("return {}{}", i, i % 3 == 0 ? "\r\n\r\n" : "\n"));
  SyncedScripts held{root(), "v1", {}};
  for (const auto& e : manifest().entries)
    if (e.class_name != "Folder") held.hashes.emplace(e.path, e.hash);
  ASSERT_EQ(held.hashes.size(), 40u);
  held.hashes.erase("ReplicatedStorage.Shared.M07");  // never sent
  write("src/shared/M11.luau", "return 'changed'\n");
  const auto sources = synced_sources(held);
  ASSERT_EQ(sources.size(), 38u);
  Paths paths;
  for (const auto& s : sources) paths.push_back(s.path);
  EXPECT_TRUE(std::ranges::is_sorted(paths));
  EXPECT_EQ(std::ranges::count(paths, "ReplicatedStorage.Shared.M07") + std::ranges::count(paths, "ReplicatedStorage.Shared.M11"), 0);
  EXPECT_EQ(sources[0].source, "return 0\n\n");
  EXPECT_EQ(sources[0].lines, 2u);
  EXPECT_EQ(sources[0].sha256, held.hashes.at("ReplicatedStorage.Shared.M00"));
  EXPECT_EQ(sources[1].source, "return 1\n");
  EXPECT_EQ(sources[1].name, "M01");
  EXPECT_EQ(sources[1].class_name, "ModuleScript");
}

// A node of the project file that sync leaves out is named with what it
// holds, which goes with it: a game's remotes folder says its 41
// RemoteEvents. A required `$path` that leads to nothing (which Rojo
// refuses) is named; an optional one Rojo passes over, and so does sync.
TEST_F(SyncFolder, ALeftOutNodeSaysWhatItHoldsAndOnlyARequiredPathIsMissed) {
  std::string remotes;
  for (int i = 0; i < 41; ++i) remotes += fmt::format(R"({}"Remote{}":{{"$className":"RemoteEvent"}})", i ? "," : "", i);
  std::string kinds;
  for (int i = 0; i < 10; ++i)
    for (int n = 0; n <= i; ++n) kinds += fmt::format(R"(,"V{}_{}":{{"$className":"Value{}"}})", i, n, i);
  write("default.project.json", R"({"name":"Game","tree":{"$className":"DataModel",
    "ReplicatedStorage":{"$className":"ReplicatedStorage",
      "RemoteEvents":{"$className":"Folder",)" + remotes + R"(,
        "Admin":{"$className":"Folder","Ban":{"$className":"RemoteFunction"},"Kick":{"$className":"RemoteEvent"}}},
      "Values":{"$className":"Configuration")" + kinds + R"(},
      "Packages":{"$path":"Packages"},
      "DevPackages":{"$path":{"optional":"DevPackages"}},
      "Notes":{"$path":{"optional":"docs/notes.md"}},
      "Shared":{"$path":"src/shared"}}}})");
  write("src/shared/Util.luau", "return 1\n");
  write("docs/notes.md", "# notes\n");
  const auto summary = code_sync_summary(root());
  using enum SyncLeftOutKind;
  ASSERT_EQ(summary.left_out.size(), 3u);
  EXPECT_EQ(summary.left_out[0], (SyncLeftOut{"ReplicatedStorage.Packages", "", not_on_disk, "Packages"}));
  EXPECT_EQ(summary.left_out[1].path, "ReplicatedStorage.RemoteEvents");
  EXPECT_EQ(summary.left_out[1].holds, (std::vector<SyncHeld>{{"RemoteEvent", 42}, {"Folder", 1}, {"RemoteFunction", 1}}));
  EXPECT_FALSE(summary.left_out[1].at_least);
  // Past eight classes the rest are counted together.
  std::vector<SyncHeld> values;
  for (int i = 9; i >= 2; --i) values.push_back({fmt::format("Value{}", i), static_cast<std::uint64_t>(i + 1)});
  values.push_back({"", 3});
  EXPECT_EQ(summary.left_out[2].holds, values);
  EXPECT_EQ(summary.left_out_counts, (std::vector<SyncLeftOutCount>{{not_script, 2}, {not_on_disk, 1}}));
  EXPECT_EQ(codec::write_json(summary.left_out[1]),
            R"({"path":"ReplicatedStorage.RemoteEvents","className":"Folder","kind":"not_script","file":null,)"
            R"("scripts":0,"names":1,"atLeast":false,"properties":[],"holds":[{"className":"RemoteEvent","count":42},)"
            R"({"className":"Folder","count":1},{"className":"RemoteFunction","count":1}]})");
}

// A `$path` to a file Rojo builds instances from (a nested project, a model,
// a table) is told apart from one Rojo makes nothing of; a node that sync
// makes as a Folder though its `$className` names another class is named
// with that class, once, and its file is the project file.
TEST_F(SyncFolder, FilesRojoBuildsAndTheClassesOfProjectNodesAreNamed) {
  write("default.project.json", R"({"tree":{"$className":"DataModel",
    "ReplicatedStorage":{"$className":"ReplicatedStorage",
      "X":{"$path":"shared.project.json"},
      "Strings":{"$path":"data/Strings.csv"},
      "Settings":{"$path":"data/settings.toml"},
      "Readme":{"$path":"docs/readme.md"},
      "L":{"$className":"Model","$path":"Loader"},
      "Kit":{"$className":"Model","Net":{"$path":"src/net"}},
      "Tools":{"$className":"Tool","$path":"src/tools"},
      "Main":{"$className":"Model","$path":"src/main"},
      "Box":{"$className":"Folder","$path":"src/box"},
      "Odd":{"$className":"Model Part","$path":"src/odd"}},
    "Workspace":{"$className":"Workspace","$path":"src/workspace"}}})");
  write("shared.project.json", R"({"name":"Shared","tree":{"$path":"src/shared"}})");
  for (int i = 0; i < 19; ++i) write(fmt::format("src/shared/M{}.lua", i), "return 1\n");
  write("data/Strings.csv", "Key,Source\n");
  write("data/settings.toml", "speed = 1\n");
  write("docs/readme.md", "# game\n");
  write("Loader/Boot.server.lua", "print(1)\n");
  write("src/net/Client.lua", "return 1\n");
  write("src/net/Routes.project.json", R"({"name":"Routes","tree":{"$path":"routes"}})");
  write("src/net/Limits.yaml", "max: 3\n");
  write("src/net/init.meta.json", R"({"properties":{}})");
  write("src/tools/init.meta.json", R"({"className":"Tool"})");
  write("src/tools/Handle.lua", "return 1\n");
  write("src/main/init.lua", "return 1\n");
  for (const char* folder : {"src/box", "src/odd", "src/workspace"}) write(std::string(folder) + "/A.lua", "return 1\n");

  const auto summary = code_sync_summary(root());
  using enum SyncLeftOutKind;
  EXPECT_EQ(summary.left_out, (std::vector<SyncLeftOut>{
                                  {"ReplicatedStorage.Kit", "Model", meta_class, "default.project.json"},
                                  {"ReplicatedStorage.L", "Model", meta_class, "default.project.json"},
                                  {"ReplicatedStorage.Readme", "", not_script, "docs/readme.md"},
                                  {"ReplicatedStorage.Settings", "", instance_file, "data/settings.toml"},
                                  {"ReplicatedStorage.Strings", "", instance_file, "data/Strings.csv"},
                                  {"ReplicatedStorage.X", "", instance_file, "shared.project.json"},
                                  {"ReplicatedStorage.Kit.Net.Limits", "", instance_file, "src/net/Limits.yaml"},
                                  {"ReplicatedStorage.Kit.Net.Routes", "", instance_file, "src/net/Routes.project.json"},
                                  {"ReplicatedStorage.Tools", "Tool", meta_class, "src/tools/init.meta.json"},
                              }));
  EXPECT_EQ(summary.left_out_counts, (std::vector<SyncLeftOutCount>{{not_script, 1}, {instance_file, 5}, {meta_class, 3}}));
  EXPECT_EQ(codec::write_json(summary.left_out[1]),
            R"({"path":"ReplicatedStorage.L","className":"Model","kind":"meta_class","file":"default.project.json",)"
            R"("scripts":0,"names":1,"atLeast":false,"properties":[]})");
}

// Every place holds StarterPlayer's StarterPlayerScripts and
// StarterCharacterScripts as Rojo would make them: a project file naming them
// by their own classes gets its scripts into them, with no class change named.
// A node of one of those classes anywhere else, or under another name, is
// still made as a Folder and named for it.
TEST_F(SyncFolder, TheFixedChildrenOfStarterPlayerKeepTheirClasses) {
  write("default.project.json", R"({"tree":{"$className":"DataModel",
    "StarterPlayer":{"$className":"StarterPlayer",
      "StarterPlayerScripts":{"$className":"StarterPlayerScripts","$path":"src/client"},
      "StarterCharacterScripts":{"$className":"StarterCharacterScripts","$path":"src/character"},
      "Extra":{"$className":"StarterPlayerScripts","$path":"src/extra"}},
    "ReplicatedStorage":{"$className":"ReplicatedStorage",
      "StarterCharacterScripts":{"$className":"StarterCharacterScripts","$path":"src/shared"}}}})");
  write("src/client/init.meta.json", R"({"className":"StarterPlayerScripts"})");
  write("src/client/Main.client.luau", "print(1)\n");
  write("src/client/Camera.client.luau", "print(2)\n");
  write("src/character/Sprint.client.luau", "print(3)\n");
  write("src/character/Movement/init.meta.json", R"({"className":"StarterCharacterScripts"})");
  write("src/extra/A.lua", "return 1\n");
  write("src/shared/B.lua", "return 1\n");

  const auto summary = code_sync_summary(root());
  using enum SyncLeftOutKind;
  EXPECT_EQ(summary.left_out,
            (std::vector<SyncLeftOut>{
                {"ReplicatedStorage.StarterCharacterScripts", "StarterCharacterScripts", meta_class, "default.project.json"},
                {"StarterPlayer.Extra", "StarterPlayerScripts", meta_class, "default.project.json"},
                {"StarterPlayer.StarterCharacterScripts.Movement", "StarterCharacterScripts", meta_class,
                 "src/character/Movement/init.meta.json"}}));
  EXPECT_EQ(summary.scripts, 5u);
  std::vector<std::string> sent;
  for (const auto& e : manifest().entries)
    if (e.source) sent.push_back(e.path);
  EXPECT_EQ(sent, (Paths{"ReplicatedStorage.StarterCharacterScripts.B", "StarterPlayer.Extra.A",
                         "StarterPlayer.StarterCharacterScripts.Sprint", "StarterPlayer.StarterPlayerScripts.Camera",
                         "StarterPlayer.StarterPlayerScripts.Main"}));
}

// A game with its Wally packages committed: the package folders carry a
// version in their names, models and data sit beside the scripts, and one
// mapped folder is not installed. Sync sends what it did; the rest is named.
TEST_F(SyncFolder, WhatSyncPassesOverIsNamedWithWhy) {
  write("default.project.json", R"({"name":"Weapons","tree":{"$className":"DataModel",
    "ReplicatedStorage":{"$className":"ReplicatedStorage",
      "Packages":{"$path":"Packages"},
      "Shared":{"$path":"src/shared"}},
    "ServerScriptService":{"$className":"ServerScriptService","Server":{"$path":"src/server"}},
    "ServerStorage":{"$className":"ServerStorage","ServerPackages":{"$path":"ServerPackages"}}}})");
  write("Packages/Blaster.lua", "return require(script.Parent._Index[\"owner_pkg@1.2.3\"][\"pkg\"])\n");
  write("Packages/_Index/owner_pkg@1.2.3/pkg/init.lua", "return {}\n");
  write("Packages/_Index/owner_pkg@1.2.3/pkg/Ballistics.lua", "return 1\n");
  write("Packages/_Index/owner_pkg@1.2.3/pkg/wally.toml", "[package]\n");
  write("Packages/_Index/owner_pkg@1.2.3/pkg/Inner.v2/Deep.luau", "return 2\n");
  write("Packages/_Index/owner_signal@0.4.0/signal/init.luau", "return {}\n");
  write("src/shared/init.meta.json", R"({"properties":{}})");
  write("src/shared/Config.lua", "return {}\n");
  write("src/shared/Config.meta.json", R"({"properties":{}})");
  write("src/shared/Remotes.model.json", R"({"className":"Folder"})");
  write("src/shared/readme.md", "# shared\n");
  write("src/shared/Weapons/Fire.lua", "return 3\n");
  write("src/shared/Weapons/Fire.spec.lua", "return function() end\n");
  for (const char* file : {"Rifle.rbxm", "Pistol.rbxmx", "Stats.json", "notes.txt", "Names.csv"})
    write(std::string("src/shared/Weapons/") + file, "x");
  write("src/server/Main.server.lua", "print(1)\n");

  const auto tree = build_sync_tree(root());
  ASSERT_TRUE(tree);
  // The same instances as code sync sent before it named anything.
  const std::vector<Row> synced{{"ReplicatedStorage.Packages", "Folder"},
                                {"ReplicatedStorage.Shared", "Folder"},
                                {"ServerScriptService.Server", "Folder"},
                                {"ReplicatedStorage.Packages.Blaster", "ModuleScript"},
                                {"ReplicatedStorage.Packages._Index", "Folder"},
                                {"ReplicatedStorage.Shared.Config", "ModuleScript"},
                                {"ReplicatedStorage.Shared.Weapons", "Folder"},
                                {"ServerScriptService.Server.Main", "Script"},
                                {"ReplicatedStorage.Shared.Weapons.Fire", "ModuleScript"}};
  EXPECT_EQ(rows(*tree), synced);
  std::vector<Row> sent;
  for (const auto& e : manifest().entries) sent.push_back({e.path, e.class_name});
  EXPECT_EQ(sent, synced);

  using enum SyncLeftOutKind;
  const std::vector<SyncLeftOut> named{
      {"ServerStorage.ServerPackages", "", not_on_disk, "ServerPackages"},
      // The versioned folders of _Index are one entry: the first, with how many and all their scripts.
      {"ReplicatedStorage.Packages._Index.owner_pkg@1.2.3", "", dot_name, "Packages/_Index/owner_pkg@1.2.3", 4, 2},
      {"ReplicatedStorage.Shared.Remotes", "", instance_file, "src/shared/Remotes.model.json"},
      {"ReplicatedStorage.Shared.Weapons.Fire.spec", "", dot_name, "src/shared/Weapons/Fire.spec.lua", 1},
      {"ReplicatedStorage.Shared.Weapons.Names", "", instance_file, "src/shared/Weapons/Names.csv"},
      {"ReplicatedStorage.Shared.Weapons.Pistol", "", instance_file, "src/shared/Weapons/Pistol.rbxmx"},
      {"ReplicatedStorage.Shared.Weapons.Rifle", "", instance_file, "src/shared/Weapons/Rifle.rbxm"},
      {"ReplicatedStorage.Shared.Weapons.Stats", "", instance_file, "src/shared/Weapons/Stats.json"},
      {"ReplicatedStorage.Shared.Weapons.notes", "", instance_file, "src/shared/Weapons/notes.txt"}};
  EXPECT_EQ(tree->left_out, named);
  const auto summary = code_sync_summary(root());
  EXPECT_EQ(summary.left_out, named);
  EXPECT_EQ(summary.scripts, 4u);
  EXPECT_TRUE(summary.warnings.empty());
  EXPECT_EQ(codec::write_json(summary.left_out[1]),
            R"({"path":"ReplicatedStorage.Packages._Index.owner_pkg@1.2.3","className":"","kind":"dot_name",)"
            R"("file":"Packages/_Index/owner_pkg@1.2.3","scripts":4,"names":2,"atLeast":false,"properties":[]})");
  EXPECT_EQ(codec::write_json(summary.left_out[0]),
            R"({"path":"ServerStorage.ServerPackages","className":"","kind":"not_on_disk","file":"ServerPackages",)"
            R"("scripts":0,"names":1,"atLeast":false,"properties":[]})");
  EXPECT_EQ(summary.left_out_counts, (std::vector<SyncLeftOutCount>{{instance_file, 6}, {dot_name, 2}, {not_on_disk, 1}}));
}

// However much a project leaves out, the status names the first few of each
// kind and counts them all; a name too long to show is cut.
TEST_F(SyncFolder, AFewOfEachKindAreNamedAndAllAreCounted) {
  const std::string long_name = "A" + std::string(1000, 'x');
  std::string nodes = "\"" + long_name + R"(":{"$className":"RemoteEvent"})";
  for (std::size_t i = 0; i < kSyncLeftOutShown + 2; ++i)
    nodes += fmt::format(R"(,"R{:03}":{{"$className":"RemoteEvent"}})", i);
  nodes += R"j(,"Boot":{"$className":"Script","$properties":{"Source":"print('boot')"}})j";
  nodes += R"(,"Hud":{"$className":"LocalScript"},"Lib":{"$className":"ModuleScript"})";
  write("default.project.json", R"({"tree":{"$className":"DataModel","ReplicatedStorage":{)" + nodes +
                                    R"(,"Shared":{"$path":"src/shared"}}}})");
  for (std::size_t i = 0; i < kSyncLeftOutShown + 3; ++i) write(fmt::format("src/shared/Note{:03}.txt", i), "x");
  write("src/shared/Main.lua", "return 1\n");

  const auto summary = code_sync_summary(root());
  using enum SyncLeftOutKind;
  EXPECT_EQ(summary.left_out_counts,
            (std::vector<SyncLeftOutCount>{{not_script, kSyncLeftOutShown + 3}, {instance_file, kSyncLeftOutShown + 3},
                                           {inline_script, 3}}));
  const auto nodes_named = of_kind(summary.left_out, not_script);
  ASSERT_EQ(nodes_named.size(), kSyncLeftOutShown);
  EXPECT_EQ(nodes_named[0].path, util::truncate_chars("ReplicatedStorage." + long_name, 300));
  EXPECT_EQ(nodes_named[4].path, "ReplicatedStorage.R003");
  EXPECT_EQ(of_kind(summary.left_out, instance_file).size(), kSyncLeftOutShown);
  EXPECT_EQ(of_kind(summary.left_out, instance_file).back().file,
            fmt::format("src/shared/Note{:03}.txt", kSyncLeftOutShown - 1));
  // A script written inside the project file is a script, not "no script".
  EXPECT_EQ(of_kind(summary.left_out, inline_script),
            (std::vector<SyncLeftOut>{{"ReplicatedStorage.Boot", "Script", inline_script},
                                      {"ReplicatedStorage.Hud", "LocalScript", inline_script},
                                      {"ReplicatedStorage.Lib", "ModuleScript", inline_script}}));
  EXPECT_EQ(summary.scripts, 1u);
}

// Sync sends scripts and folders: the properties the project file sets on a
// service or on a node it makes are named as not sent, each node with its
// properties; a node left out takes its properties with it.
TEST_F(SyncFolder, ThePropertiesAProjectFileSetsAreNamedAsNotSent) {
  write("default.project.json", R"j({"tree":{"$className":"DataModel",
    "Lighting":{"$className":"Lighting","$properties":{"Brightness":2,"Ambient":[0,0,0],"ClockTime":14}},
    "Workspace":{"$className":"Workspace","$properties":{"Gravity":100},
      "Baseplate":{"$className":"Part","$properties":{"Anchored":true}}},
    "SoundService":{"$properties":{"RespectFilteringEnabled":true}},
    "Teams":{"$className":"Teams","$properties":{}},
    "ServerScriptService":{"Server":{"$path":"src/server","$properties":{"Disabled":false}}}}})j");
  write("src/server/Main.server.lua", "print(1)\n");

  const auto summary = code_sync_summary(root());
  using enum SyncLeftOutKind;
  const auto named = [](std::string path, std::string cls, std::vector<std::string> properties) {
    SyncLeftOut l{std::move(path), std::move(cls), SyncLeftOutKind::properties, "default.project.json"};
    l.properties = std::move(properties);
    return l;
  };
  EXPECT_EQ(of_kind(summary.left_out, properties),
            (std::vector<SyncLeftOut>{named("Lighting", "Lighting", {"Ambient", "Brightness", "ClockTime"}),
                                      named("ServerScriptService.Server", "", {"Disabled"}),
                                      named("SoundService", "", {"RespectFilteringEnabled"}),
                                      named("Workspace", "Workspace", {"Gravity"})}));
  EXPECT_EQ(of_kind(summary.left_out, not_script),
            (std::vector<SyncLeftOut>{{"Workspace.Baseplate", "Part", not_script}}));
  EXPECT_EQ(codec::write_json(of_kind(summary.left_out, properties).back()),
            R"({"path":"Workspace","className":"Workspace","kind":"properties","file":"default.project.json",)"
            R"("scripts":0,"names":1,"atLeast":false,"properties":["Gravity"]})");
  EXPECT_EQ(summary.scripts, 1u);
}

// Rojo makes a folder the class its init.meta.json names; sync makes a
// Folder, and says so. The meta file is the project's, read as such.
TEST_F(SyncFolder, AFolderWhoseMetaFileNamesAClassIsNamed) {
  test::TempDir outside;
  outside.write("init.meta.json", R"({"className":"Tool"})");
  std::string deep = R"({"className":"Tool","x":)";
  for (int i = 0; i < 200; ++i) deep += "[";
  for (int i = 0; i < 200; ++i) deep += "]";
  deep += "}";
  struct Case {
    std::string folder, meta;
    std::optional<std::string> named;
  };
  const Case cases[] = {
      {"Sword", R"({"className":"Tool","properties":{"CanBeDropped":false}})", "Tool"},
      {"Hud/Shop", R"({"className":"ScreenGui"})", "ScreenGui"},
      {"Plain", R"({"properties":{"Archivable":true}})", std::nullopt},
      {"Box", R"({"className":"Folder"})", std::nullopt},
      {"Deep", deep, std::nullopt},
      {"Big", R"({"className":"Tool","pad":")" + std::string(70 * 1024, 'p') + "\"}", std::nullopt},
      {"Odd", R"({"className":"Tool\nFrame"})", std::nullopt},
      {"Twice", R"({"className":"Tool","className":"Model"})", std::nullopt},
      {"Listed", R"(["className","Tool"])", std::nullopt},
  };
  for (const auto& c : cases) write("src/shared/" + c.folder + "/Handle.lua", "return 1\n");
  write("src/shared/Scripted/init.server.lua", "print(1)\n");
  write("src/shared/Linked/Handle.lua", "return 1\n");
  const std::string before = *sync_version(root());
  const auto classes = [&] {
    std::vector<std::string> out;
    for (const auto& e : manifest().entries) out.push_back(e.path + " " + e.class_name);
    return out;
  };
  const auto sent = classes();

  for (const auto& c : cases) write("src/shared/" + c.folder + "/init.meta.json", c.meta);
  write("src/shared/Scripted/init.meta.json", R"({"className":"Tool"})");
  fs::create_symlink(outside.path() / "init.meta.json", root() / "src/shared/Linked/init.meta.json");
  const auto tree = build_sync_tree(root());
  ASSERT_TRUE(tree);
  std::vector<SyncLeftOut> want;
  for (const auto& c : cases) {
    std::string path = "ReplicatedStorage.Shared." + c.folder;
    std::ranges::replace(path, '/', '.');
    if (c.named)
      want.push_back({path, *c.named, SyncLeftOutKind::meta_class, "src/shared/" + c.folder + "/init.meta.json"});
  }
  std::ranges::sort(want, {}, &SyncLeftOut::path);
  EXPECT_EQ(of_kind(tree->left_out, SyncLeftOutKind::meta_class), want);
  // What sync sends, and its version, are as they were.
  EXPECT_EQ(*sync_version(root()), before);
  EXPECT_EQ(classes(), sent);
}

// Rojo builds a folder holding its own default.project.json from that file:
// a Wally package that maps lib/ is the scripts of lib/, not every file it ships.
TEST_F(SyncFolder, APackageFolderCountsTheScriptsItsProjectFileMaps) {
  write("default.project.json", R"({"tree":{"$className":"DataModel",
    "ReplicatedStorage":{"Packages":{"$path":"Packages"},"Shared":{"$path":"src/shared"}}}})");
  write("Packages/Signal.lua", "return require(script.Parent._Index[\"owner_signal@1.0.0\"][\"signal\"])\n");
  const std::string pkg = "Packages/_Index/owner_signal@1.0.0/signal/";
  write(pkg + "default.project.json", R"({"name":"signal","tree":{"$path":"lib"}})");
  write(pkg + "lib/init.lua", "return {}\n");
  write(pkg + "lib/Connection.lua", "return {}\n");
  for (int i = 0; i < 12; ++i) write(pkg + fmt::format("modules/M{}.lua", i), "return {}\n");
  // Beside them, four more: every Lua file is 5 scripts.
  struct Case {
    std::string project;  // the package's own project file
    std::uint64_t scripts;
  };
  const Case cases[] = {
      {R"({"tree":{"$path":"src/init.lua"}})", 1},
      {R"({"tree":{"$className":"Folder","A":{"$path":"src"},"B":{"$path":"extra/B.server.lua"}}})", 3},
      {R"({"tree":{"$path":"../../.."}})", 0},
      {"{not json", 5},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string at = fmt::format("src/shared/P{}/pkg@1.{}.0/", i, i);
    write(at + "default.project.json", cases[i].project);
    write(at + "src/init.lua", "return {}\n");
    write(at + "src/Util.lua", "return {}\n");
    write(at + "extra/B.server.lua", "print(1)\n");
    write(at + "tests/A.lua", "return {}\n");
    write(at + "tests/B.lua", "return {}\n");
  }
  const auto tree = build_sync_tree(root());
  ASSERT_TRUE(tree);
  const auto dotted = of_kind(tree->left_out, SyncLeftOutKind::dot_name);
  ASSERT_EQ(dotted.size(), 1 + std::size(cases));
  EXPECT_EQ(dotted[0].path, "ReplicatedStorage.Packages._Index.owner_signal@1.0.0");
  EXPECT_EQ(dotted[0].scripts, 2u);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(dotted[1 + i].scripts, cases[i].scripts) << cases[i].project;
}

// A package whose project file maps itself through a link: the link is not
// followed, the file is read once, and however much it holds one status
// does a bounded amount of work, saying "at least" where it stopped.
TEST_F(SyncFolder, APackageThatMapsItselfCostsOneBoundedStatus) {
  write("default.project.json", R"({"tree":{"$className":"DataModel",
    "ReplicatedStorage":{"Packages":{"$path":"Packages"}}}})");
  const std::string pkg = "Packages/_Index/owner_pkg@1.0.0/pkg/";
  write(pkg + "lib/init.lua", "return {}\n");
  write(pkg + "lib/Util.lua", "return {}\n");
  std::string nodes;
  for (int i = 0; i < 300; ++i) nodes += fmt::format(R"(,"N{}":{{"$path":"self"}})", i);
  write(pkg + "default.project.json", R"({"name":"pkg","tree":{"$path":"lib")" + nodes + "}}");
  fs::create_directory_symlink(".", root() / pkg / "self");
  // A folder that links back to the folder of the packages: the package is
  // counted once more there, the folder itself not again.
  write("Packages/_Index/owner_loop@1.0.0/loop/Main.lua", "return 1\n");
  fs::create_directory_symlink("../..", root() / "Packages/_Index/owner_loop@1.0.0/loop/up");

  using enum SyncLeftOutKind;
  const auto dotted = of_kind(code_sync_summary(root()).left_out, dot_name);
  ASSERT_EQ(dotted.size(), 1u);
  // lib's two scripts, and loop's one with the package below it counted once.
  EXPECT_EQ(dotted[0].names, 2u);
  EXPECT_EQ(dotted[0].scripts, 2u + 1 + 2);
  EXPECT_FALSE(dotted[0].at_least);

  // Another package whose project maps the same sub-package folder many
  // times: the sub-package's large project file is read once.
  const std::string big = "Packages/_Index/owner_big@1.0.0/big/";
  std::string same;
  for (int i = 0; i < 100; ++i) same += fmt::format(R"(,"S{}":{{"$path":"sub"}})", i);
  write(big + "default.project.json", R"({"name":"big","tree":{"$className":"Folder")" + same + "}}");
  write(big + "sub/default.project.json",
        R"({"name":"sub","pad":")" + std::string(32 * 1024, 'p') + R"(","tree":{"$path":"src"}})");
  write(big + "sub/src/A.lua", "return 1\n");
  const auto once = of_kind(build_sync_tree(root(), nullptr, 20000)->left_out, dot_name);
  ASSERT_EQ(once.size(), 1u);
  // The package's two, the big one's hundred, and the loop's one with all
  // of _Index once more but itself.
  EXPECT_EQ(once[0].scripts, 2u + 100 + (1 + 2 + 100));
  EXPECT_FALSE(once[0].at_least);

  // Less work than the project needs: the counts it reached, "at least".
  const auto cut = of_kind(build_sync_tree(root(), nullptr, 300)->left_out, dot_name);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_LT(cut[0].scripts, 205u);
  EXPECT_TRUE(cut[0].at_least);
}

// Following a link costs a status a unit for each path component it walks,
// not one: a package holding 100 links into a folder ten levels down needs
// more work than its folders and entries alone (about 1,100 units) would.
TEST_F(SyncFolder, ALinkCostsTheWorkOfEachComponentItIsFollowedThrough) {
  write("default.project.json", R"({"tree":{"$className":"DataModel",
    "ReplicatedStorage":{"Packages":{"$path":"Packages"}}}})");
  const std::string pkg = "Packages/_Index/owner_pkg@1.0.0/pkg/";
  std::string leaf = "deep";
  for (int i = 0; i < 10; ++i) leaf += "/d";
  write(pkg + leaf + "/Leaf.lua", "return 1\n");
  for (int i = 0; i < 100; ++i) fs::create_directory_symlink(leaf, root() / pkg / fmt::format("L{}", i));
  const auto counted = [&](std::size_t work) {
    return of_kind(build_sync_tree(root(), nullptr, work)->left_out, SyncLeftOutKind::dot_name).at(0);
  };
  const auto all = counted(kSyncStatusWork);
  EXPECT_EQ(all.scripts, 101u);
  EXPECT_FALSE(all.at_least);
  // The links' 1,200 components do not fit beside them in 2,000.
  const auto cut = counted(2000);
  EXPECT_TRUE(cut.at_least);
  EXPECT_LT(cut.scripts, 101u);
}

// A link into a folder nested far deeper than a project's links lead (a
// path of thousands of bytes) is passed over, in a synced folder and below
// a package, once it is read; the project's ordinary links are followed.
TEST_F(SyncFolder, ALinkIntoAFolderNestedFarDeeperIsPassedOver) {
  write("default.project.json", R"({"tree":{"$className":"DataModel",
    "ReplicatedStorage":{"Packages":{"$path":"Packages"},"Shared":{"$path":"src/shared"}}}})");
  std::string down;
  for (int i = 0; i < 200; ++i) down += "/a";
  write("Packages/.deep" + down + "/Hidden.lua", "return 1\n");
  write("Packages/_Index/owner_pkg@1.0.0/Pkg.lua", "return 1\n");
  write("src/shared/Own.lua", "return 1\n");
  write("src/lib/Near.lua", "return 1\n");
  for (int i = 0; i < 5; ++i) {
    fs::create_directory_symlink("../../Packages/.deep" + down, root() / fmt::format("src/shared/D{}", i));
    fs::create_directory_symlink("../../.deep" + down, root() / fmt::format("Packages/_Index/owner_pkg@1.0.0/D{}", i));
  }
  fs::create_directory_symlink("../lib", root() / "src/shared/Near");
  const auto tree = build_sync_tree(root());
  ASSERT_TRUE(tree);
  EXPECT_EQ(rows(*tree), (std::vector<Row>{{"ReplicatedStorage.Packages", "Folder"},
                                           {"ReplicatedStorage.Shared", "Folder"},
                                           {"ReplicatedStorage.Packages._Index", "Folder"},
                                           {"ReplicatedStorage.Shared.Near", "Folder"},
                                           {"ReplicatedStorage.Shared.Own", "ModuleScript"},
                                           {"ReplicatedStorage.Shared.Near.Near", "ModuleScript"}}));
  const auto dotted = of_kind(tree->left_out, SyncLeftOutKind::dot_name);
  ASSERT_EQ(dotted.size(), 1u);
  EXPECT_EQ(dotted[0].scripts, 1u);
  EXPECT_FALSE(tree->truncated);
  // The synced folder's deep links are named as links.
  EXPECT_EQ(of_kind(tree->left_out, SyncLeftOutKind::link).size(), 5u);
}

// A folder holding two links to itself is walked once: the links are passed
// over and named, and what the folder holds is sent once.
TEST_F(SyncFolder, AFolderLinkingToItselfIsWalkedOnce) {
  for (int i = 0; i < 1000; ++i) write(fmt::format("src/shared/N{:04}.txt", i), "");
  write("src/shared/Main.lua", "return 1\n");
  write("src/shared/Sub/Leaf.lua", "return 2\n");
  fs::create_directory_symlink(".", root() / "src/shared/a");
  fs::create_directory_symlink(".", root() / "src/shared/b");
  fs::create_directory_symlink("..", root() / "src/shared/Sub/up");
  const auto tree = build_sync_tree(root());
  ASSERT_TRUE(tree);
  const std::vector<Row> once{{"ReplicatedStorage.Shared", "Folder"},
                              {"ReplicatedStorage.Shared.Main", "ModuleScript"},
                              {"ReplicatedStorage.Shared.Sub", "Folder"},
                              {"ReplicatedStorage.Shared.Sub.Leaf", "ModuleScript"}};
  EXPECT_EQ(rows(*tree), once);
  EXPECT_FALSE(tree->truncated);
  using enum SyncLeftOutKind;
  // Links wait until the folders reached without one are walked: Sub's comes first.
  EXPECT_EQ(of_kind(tree->left_out, link),
            (std::vector<SyncLeftOut>{{"ReplicatedStorage.Shared.Sub.up", "", link, "src/shared/Sub/up"},
                                      {"ReplicatedStorage.Shared.a", "", link, "src/shared/a"},
                                      {"ReplicatedStorage.Shared.b", "", link, "src/shared/b"}}));
  std::vector<Row> sent;
  for (const auto& e : manifest().entries) sent.push_back({e.path, e.class_name});
  EXPECT_EQ(sent, once);
  EXPECT_EQ(*sync_version(root()), tree->version());
}

// Each folder is walked at its own mount, once: a link to a folder another
// mount walks, a mount inside a mount, and a second node mapping the same
// folder are named instead; a link to a folder no mount reaches is followed.
TEST_F(SyncFolder, EachFolderIsWalkedAtItsOwnMountOnce) {
  write("default.project.json", R"({"tree":{"$className":"DataModel",
    "ReplicatedStorage":{"Again":{"$path":"src/shared"},"Shared":{"$path":"src/shared"}},
    "ServerScriptService":{"Server":{"$path":"src/server"}},
    "Workspace":{"All":{"$path":"src"}}}})");
  write("src/shared/Util.lua", "return 1\n");
  write("src/server/Main.server.lua", "print(1)\n");
  write("lib/Near.lua", "return 2\n");
  fs::create_directory_symlink("../server", root() / "src/shared/Server");
  fs::create_directory_symlink("../../lib", root() / "src/shared/Lib");
  const auto tree = build_sync_tree(root());
  ASSERT_TRUE(tree);
  // Keys come in name order: Again takes src/shared before Shared.
  EXPECT_EQ(tree->mounts, (Paths{"ReplicatedStorage.Again", "ServerScriptService.Server", "Workspace.All"}));
  EXPECT_EQ(rows(*tree), (std::vector<Row>{{"ReplicatedStorage.Again", "Folder"},
                                           {"ServerScriptService.Server", "Folder"},
                                           {"Workspace.All", "Folder"},
                                           {"ReplicatedStorage.Again.Lib", "Folder"},
                                           {"ReplicatedStorage.Again.Util", "ModuleScript"},
                                           {"ServerScriptService.Server.Main", "Script"},
                                           {"ReplicatedStorage.Again.Lib.Near", "ModuleScript"}}));
  using enum SyncLeftOutKind;
  EXPECT_EQ(of_kind(tree->left_out, link),
            (std::vector<SyncLeftOut>{{"ReplicatedStorage.Shared", "", link, "src/shared"},
                                      {"Workspace.All.server", "", link, "src/server"},
                                      {"Workspace.All.shared", "", link, "src/shared"},
                                      {"ReplicatedStorage.Again.Server", "", link, "src/shared/Server"}}));
  EXPECT_FALSE(tree->truncated);
}

// A link out of the project or through more than 64 steps is named as a
// link; so is a `$path` that leads out. None of them is read.
TEST_F(SyncFolder, LinksThatLeadAwayAreNamed) {
  test::TempDir outside;
  outside.write("shared/Lib.lua", "return 'outside'\n");
  write("src/shared/Own.lua", "return 1\n");
  std::string deep = "src/deep";
  for (int i = 0; i < 70; ++i) deep += "/d";
  write(deep + "/Far.lua", "return 2\n");
  fs::create_directory_symlink(outside.path() / "shared", root() / "src/shared/Common");
  fs::create_directory_symlink("../" + deep.substr(4), root() / "src/shared/Far");
  fs::create_directory_symlink(outside.path() / "shared", root() / "src/server");
  using enum SyncLeftOutKind;
  const auto summary = code_sync_summary(root());
  EXPECT_EQ(of_kind(summary.left_out, link),
            (std::vector<SyncLeftOut>{{"ServerScriptService.Server", "", link, "src/server"},
                                      {"ReplicatedStorage.Shared.Common", "", link, "src/shared/Common"},
                                      {"ReplicatedStorage.Shared.Far", "", link, "src/shared/Far"}}));
  EXPECT_EQ(summary.scripts, 1u);
  EXPECT_TRUE(summary.warnings.empty());
}

// A file or folder whose name holds a control or invisible character is
// named and never sent, nor is a project node named so; no path a pull
// carries holds one.
TEST_F(SyncFolder, NamesWithControlsAreNamedAndNeverSent) {
  write("default.project.json", R"({"tree":{"$className":"DataModel",
    "ReplicatedStorage":{"Shared":{"$path":"src/shared"},"Lib":{"N\u0007et":{"$path":"src/net"}}},
    "ServerScriptService":{"Ser\u200Bver":{"$path":"src/server"}}}})");
  write("src/shared/Be\x07ll.lua", "return 1\n");
  write("src/shared/Zero\u200Bwidth.server.luau", "return 2\n");
  write("src/shared/Ev\u202Eil/Inner.lua", "return 3\n");
  write("src/shared/Line\nBreak/Inner.lua", "return 4\n");
  write("src/shared/Tag\U000E0041/Inner.lua", "return 5\n");
  write("src/shared/Caf\u00E9.lua", "return 6\n");
  write("src/net/Client.lua", "return 7\n");
  write("src/server/Main.server.lua", "print(1)\n");
  const auto tree = build_sync_tree(root());
  ASSERT_TRUE(tree);
  EXPECT_EQ(rows(*tree), (std::vector<Row>{{"ReplicatedStorage.Lib", "Folder"},
                                           {"ReplicatedStorage.Shared", "Folder"},
                                           {"ReplicatedStorage.Shared.Caf\u00E9", "ModuleScript"}}));
  using enum SyncLeftOutKind;
  // The mapped folder named with a bell first, then the walk's in name order, then the mount named with a
  // zero-width space: 7 in all.
  const auto named = of_kind(tree->left_out, control_name);
  const std::string shared = "ReplicatedStorage.Shared.";
  EXPECT_EQ(named, (std::vector<SyncLeftOut>{
                       {"ReplicatedStorage.Lib.N\x07" "et", "", control_name, "src/net"},
                       {shared + "Be\x07ll", "", control_name, "src/shared/Be\x07ll.lua"},
                       {shared + "Ev\u202Eil", "", control_name, "src/shared/Ev\u202Eil"},
                       {shared + "Line\nBreak", "", control_name, "src/shared/Line\nBreak"},
                       {shared + "Tag\U000E0041", "", control_name, "src/shared/Tag\U000E0041"},
                       {shared + "Zero\u200Bwidth", "", control_name, "src/shared/Zero\u200Bwidth.server.luau"},
                       {"ServerScriptService.Ser\u200Bver", "", control_name, "src/server"},
                   }));
  EXPECT_EQ(tree->left_out_counts, (std::vector<SyncLeftOutCount>{{control_name, 7}}));
  EXPECT_EQ(tree->mounts, Paths{"ReplicatedStorage.Shared"});
  const SyncManifest m = manifest();
  for (const auto& e : m.entries) EXPECT_EQ(without_invisibles(e.path), e.path);
  for (const auto& p : m.mounts) EXPECT_EQ(without_invisibles(p), p);
  EXPECT_TRUE(m.keep.empty());
  EXPECT_FALSE(m.truncated);
}

// The project's own nodes share the work: past it their counts say "at least".
TEST_F(SyncFolder, ProjectNodesPastTheWorkAreCountedAsAtLeast) {
  std::string nodes;
  for (int i = 0; i < 50; ++i) nodes += fmt::format(R"(,"R{}":{{"$className":"RemoteEvent"}})", i);
  write("default.project.json", R"({"tree":{"$className":"DataModel","ReplicatedStorage":{"Shared":{"$path":"src/shared"})" +
                                    nodes + "}}}");
  write("src/shared/Main.lua", "return 1\n");
  using enum SyncLeftOutKind;
  EXPECT_EQ(code_sync_summary(root()).left_out_counts, (std::vector<SyncLeftOutCount>{{not_script, 50}}));
  const auto cut = build_sync_tree(root(), nullptr, 20);
  ASSERT_EQ(cut->left_out_counts.size(), 1u);
  EXPECT_LT(cut->left_out_counts[0].count, 50u);
  EXPECT_TRUE(cut->left_out_counts[0].at_least);
  EXPECT_EQ(codec::write_json(cut->left_out_counts[0]),
            fmt::format(R"({{"kind":"not_script","count":{},"atLeast":true}})", cut->left_out_counts[0].count));
  // What sync sends is the same however little work the names had.
  EXPECT_EQ(cut->version(), *sync_version(root()));

  // Closing the program stops the work at once.
  runtime::CancellationToken stop;
  stop.cancel();
  const auto stopped = code_sync_summary(root(), &stop);
  EXPECT_TRUE(stopped.left_out_counts.empty());
  EXPECT_EQ(stopped.scripts, 0u);
}

TEST_F(SyncFolder, SourcesAreNormalisedAndSentOnlyWhereThePluginDiffers) {
  write("src/shared/Win.lua", "\xEF\xBB\xBFlocal a = 1\r\nreturn a\rb\r\n");
  write("src/shared/Exact.lua", std::string(200000, 'x'));
  write("src/shared/Big.lua", std::string(200001, 'x'));
  write("src/shared/Bin.lua", std::string("a\0b", 3));
  const SyncManifest m = manifest();
  const SyncEntry* win = entry(m, "ReplicatedStorage.Shared.Win");
  ASSERT_TRUE(win && win->source);
  EXPECT_EQ(*win->source, "local a = 1\nreturn a\rb\n");
  EXPECT_EQ(win->hash, util::sha256_hex(*win->source));
  EXPECT_TRUE(entry(m, "ReplicatedStorage.Shared.Exact"));
  EXPECT_FALSE(entry(m, "ReplicatedStorage.Shared.Big"));
  EXPECT_FALSE(entry(m, "ReplicatedStorage.Shared.Bin"));
  EXPECT_EQ(m.keep, (Paths{"ReplicatedStorage.Shared.Big", "ReplicatedStorage.Shared.Bin"}));
  EXPECT_EQ(m.skipped, (Paths{"ReplicatedStorage.Shared.Big: the file is larger than Roblox allows for one script",
                              "ReplicatedStorage.Shared.Bin: the file is not readable text"}));
  EXPECT_EQ(code_sync_summary(root()).warnings, Paths{m.skipped.front()});
  EXPECT_EQ(m.version, *sync_version(root()));
  const SyncEntry* folder = entry(m, "ReplicatedStorage.Shared");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->class_name, "Folder");
  EXPECT_EQ(folder->hash, "");
  EXPECT_FALSE(folder->source);

  // With every hash held nothing is sent; a wrong hash or path sends it.
  std::map<std::string, std::string> have;
  for (const auto& e : m.entries)
    if (!e.hash.empty()) have[e.path] = e.hash;
  for (const auto& e : manifest(have).entries) EXPECT_FALSE(e.source) << e.path;
  have["ReplicatedStorage.Shared.Win"] = std::string(64, '0');
  EXPECT_TRUE(entry(manifest(have), "ReplicatedStorage.Shared.Win")->source);

  // Touching a file changes the version without changing the hash.
  const std::string before = m.version;
  const fs::path file = root() / "src/shared/Exact.lua";
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  const SyncManifest touched = manifest(have);
  EXPECT_NE(touched.version, before);
  EXPECT_FALSE(entry(touched, "ReplicatedStorage.Shared.Exact")->source);

  const nlohmann::json json = touched.to_json();
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (Paths{"entries", "keep", "mounts", "partial", "skipped", "truncated", "version"}));
  EXPECT_EQ(json["entries"][0].dump(), R"({"className":"Folder","hash":"","path":"ReplicatedStorage.Shared"})");
}

// The entry limit is looked at before every entry, so the pull holds what
// the status says: the first 2,000 scripts and folders, truncated.
TEST_F(SyncFolder, TheEntryLimitIsLookedAtBeforeEveryEntry) {
  for (int i = 0; i < 3000; ++i) write(fmt::format("src/shared/M{:04}.lua", i), "");
  write("src/server/Late.lua", "");
  const auto tree = build_sync_tree(root());
  ASSERT_TRUE(tree);
  // The folder and its first 1,999 scripts by name; the next mount is not walked.
  EXPECT_EQ(tree->entries.size(), kSyncEntryLimit);
  EXPECT_EQ(tree->entries.back().path, "ReplicatedStorage.Shared.M1998");
  EXPECT_EQ(tree->mounts.size(), 2u);
  EXPECT_TRUE(tree->truncated);
  EXPECT_EQ(tree->warnings, Paths{"only the first 2000 scripts and folders are synced"});
  for (const auto& e : tree->entries) EXPECT_TRUE(e.path.starts_with("ReplicatedStorage.Shared")) << e.path;

  const SyncManifest m = manifest();
  EXPECT_LE(m.entries.size(), kSyncEntryLimit);
  EXPECT_TRUE(m.truncated);
  EXPECT_EQ(m.version, tree->version());
  const auto sent_scripts = std::ranges::count_if(m.entries, [](const SyncEntry& e) { return !e.hash.empty(); });
  EXPECT_EQ(static_cast<std::uint64_t>(sent_scripts), code_sync_summary(root()).scripts);
}

// A large folder's scripts are looked up together: each entry still carries
// its own file's size and time, a link its target's, and one too large is
// kept aside.
TEST_F(SyncFolder, ALargeFoldersScriptsCarryTheirOwnStamps) {
  for (int i = 0; i < 400; ++i) write(fmt::format("src/shared/M{:03}.lua", i), std::string(i, 'x'));
  write("src/shared/M123.lua", std::string(200001, 'x'));
  fs::create_symlink("M007.lua", root() / "src/shared/Link.lua");
  const auto tree = build_sync_tree(root());
  ASSERT_TRUE(tree);
  std::size_t scripts = 0;
  for (const auto& e : tree->entries) {
    if (!e.file) continue;
    ++scripts;
    struct stat st {};
    ASSERT_EQ(::stat((root() / *e.file).c_str(), &st), 0) << e.path;
    const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    EXPECT_EQ(e.fingerprint, fmt::format("{}:{}", st.st_size, ns)) << e.path;
  }
  EXPECT_EQ(scripts, 400u);
  EXPECT_EQ(tree->keep, Paths{"ReplicatedStorage.Shared.M123"});
  EXPECT_TRUE(entry(manifest(), "ReplicatedStorage.Shared.Link"));
}

// Every entry a walk lists costs its work, those it passes over too (text
// files, hidden ones): past it the walk stops where it is, truncated, and
// a heartbeat's or a pull's walk stops alike.
TEST_F(SyncFolder, EveryEntryListedCostsTheWalk) {
  for (int i = 0; i < 300; ++i) write(fmt::format("src/shared/Note{:03}.txt", i), "x");
  for (int i = 0; i < 300; ++i) write(fmt::format("src/shared/.hidden{:03}", i), "x");
  write("src/shared/Zed/Last.lua", "return 1\n");
  const auto walked = [&](std::size_t walk) {
    Paths out;
    const auto tree = build_sync_tree(root(), nullptr, kSyncStatusWork, walk);
    for (const auto& e : tree->entries) out.push_back(e.path);
    return out;
  };
  EXPECT_EQ(walked(kSyncWalkWork),
            (Paths{"ReplicatedStorage.Shared", "ReplicatedStorage.Shared.Zed", "ReplicatedStorage.Shared.Zed.Last"}));
  const auto cut = build_sync_tree(root(), nullptr, kSyncStatusWork, 500);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->truncated);
  // The work ran out, not the entry limit: the warning says which.
  EXPECT_EQ(cut->warnings, Paths{kWorkRanOut});
  EXPECT_EQ(cut->entries.size(), 0u) << "the listing of src/shared ran out before it ended";
}

// A link costs the walk what it makes the kernel do: each component it is
// followed through, and each component of the path it leads to, which the
// kernel looks up again to read the script. Ten links to a script at the
// bottom of 15 folders with 255-byte names need more than their steps, and
// a walk they stop says that its work ran out.
TEST_F(SyncFolder, ALinkCostsTheWalkTheLookupsTheKernelMakesForIt) {
  write("default.project.json", R"({"tree":{"$className":"DataModel","ReplicatedStorage":{"Shared":{"$path":"src"}}}})");
  fs::path down = "deep";
  for (char c = 'a'; c < 'a' + 15; ++c) down /= std::string(255, c);
  write((down / "Script.lua").string(), "return 1\n");
  fs::create_directories(root() / "src");
  for (int i = 0; i < 10; ++i) fs::create_symlink(".." / down / "Script.lua", root() / "src" / fmt::format("L{}.lua", i));
  // The link and the 18 components of its text; and the components of
  // where it leads, from the root down.
  const std::size_t steps = 1 + 18;
  const fs::path script = fs::canonical(root() / down / "Script.lua").relative_path();
  const auto leads_to = static_cast<std::size_t>(std::distance(script.begin(), script.end()));
  const auto walked = [&](std::size_t walk) { return *build_sync_tree(root(), nullptr, kSyncStatusWork, walk); };

  const SyncTree all = walked(2 * 10 * (steps + leads_to));
  EXPECT_FALSE(all.truncated);
  EXPECT_EQ(all.warnings, Paths{});
  EXPECT_EQ(all.entries.size(), 11u) << "the folder and its ten scripts";

  const SyncTree cut = walked(10 * (steps + leads_to));
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.warnings, Paths{kWorkRanOut}) << "the entry limit was not reached";
  EXPECT_EQ(cut.entries.size(), 0u);
}

TEST_F(SyncFolder, FoldersBelowLevel24AreNotWalked) {
  std::string deep = "src/shared";
  for (int level = 1; level <= 25; ++level) deep += fmt::format("/L{}", level);
  write(deep + "/Leaf.lua", "");
  const auto tree = build_sync_tree(root());
  ASSERT_TRUE(tree);
  EXPECT_TRUE(tree->truncated);
  EXPECT_EQ(tree->entries.back().path.find("Leaf"), std::string::npos);
  EXPECT_EQ(std::ranges::count(tree->entries.back().path, '.'), 1 + 24);
}

TEST_F(SyncFolder, NothingOutsideTheProjectIsRead) {
  test::TempDir outside;
  outside.write("secret/Key.lua", "return 'secret'\n");
  outside.write("Loose.lua", "return 'loose'\n");
  write("src/shared/Own.lua", "return 1\n");
  write("src/server/Main.server.lua", "return 2\n");
  fs::create_directory_symlink(outside.path() / "secret", root() / "src/shared/Linked");
  fs::create_symlink(outside.path() / "Loose.lua", root() / "src/shared/Loose.lua");
  fs::create_symlink(root() / "src/server/Main.server.lua", root() / "src/shared/Alias.lua");
  fs::create_directory_symlink(outside.path() / "secret", root() / "src/client");
  write("default.project.json",
        std::string(kProject).substr(0, std::string(kProject).size() - 2) + R"(,"Workspace":{"Up":{"$path":"../"}}}})");
  const SyncManifest m = manifest();
  Paths paths;
  for (const auto& e : m.entries) paths.push_back(e.path);
  EXPECT_EQ(paths, (Paths{"ReplicatedStorage.Shared", "ServerScriptService.Server", "ReplicatedStorage.Shared.Alias",
                          "ReplicatedStorage.Shared.Own", "ServerScriptService.Server.Main"}));
  EXPECT_EQ(m.mounts, (Paths{"ReplicatedStorage.Shared", "ServerScriptService.Server"}));
  for (const auto& e : m.entries) EXPECT_EQ(e.source.value_or("").find("secret"), std::string::npos);
  // The scripts counted below a folder with a dot in its name stay inside too.
  write("src/shared/pkg@1.0/Own.lua", "return 3\n");
  fs::create_directory_symlink(outside.path() / "secret", root() / "src/shared/pkg@1.0/Linked");
  fs::create_directory_symlink(outside.path() / "secret", root() / "src/shared/out@2.0");
  const auto tree = build_sync_tree(root());
  ASSERT_TRUE(tree);
  std::vector<SyncLeftOut> dotted;
  std::ranges::copy_if(tree->left_out, std::back_inserter(dotted),
                       [](const SyncLeftOut& l) { return l.kind == SyncLeftOutKind::dot_name; });
  EXPECT_EQ(dotted, (std::vector<SyncLeftOut>{{"ReplicatedStorage.Shared.pkg@1.0", "", SyncLeftOutKind::dot_name,
                                                "src/shared/pkg@1.0", 1}}));

  // A project file that links out of the folder is not read either.
  outside.write("default.project.json", std::string(kProject));
  fs::remove(root() / "default.project.json");
  fs::create_symlink(outside.path() / "default.project.json", root() / "default.project.json");
  EXPECT_FALSE(build_sync_tree(root()));
}

// A link is followed only to what is the user's own: another user's folder
// or script inside the project, reached by a link, is passed over and named.
TEST_F(SyncFolder, ALinkToAnotherUsersFolderInsideIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  write("src/shared/Own.lua", "return 1\n");
  write("src/theirs/Evil.lua", "return 'theirs'\n");
  write("src/mine/Near.lua", "return 2\n");
  for (const char* at : {"src/theirs", "src/theirs/Evil.lua"}) ASSERT_EQ(::chown((root() / at).c_str(), 65533, 65533), 0);
  fs::create_directory_symlink("../theirs", root() / "src/shared/Linked");
  fs::create_symlink("../theirs/Evil.lua", root() / "src/shared/Loose.lua");
  fs::create_directory_symlink("../mine", root() / "src/shared/Mine");
  const auto tree = build_sync_tree(root());
  ASSERT_TRUE(tree);
  Paths paths;
  for (const auto& e : tree->entries) paths.push_back(e.path);
  EXPECT_EQ(paths, (Paths{"ReplicatedStorage.Shared", "ReplicatedStorage.Shared.Mine", "ReplicatedStorage.Shared.Own",
                          "ReplicatedStorage.Shared.Mine.Near"}));
  Paths links;
  for (const auto& l : of_kind(tree->left_out, SyncLeftOutKind::link)) links.push_back(l.path);
  EXPECT_EQ(links, (Paths{"ReplicatedStorage.Shared.Linked", "ReplicatedStorage.Shared.Loose"}));
  for (const auto& e : manifest().entries) EXPECT_EQ(e.source.value_or("").find("theirs"), std::string::npos);
}

TEST_F(SyncFolder, OnePullCarriesABoundedAmountOfSource) {
  // 170 scripts of 200,000 bytes: more than one pull may carry.
  const std::string body(200000, 'y');
  for (int i = 0; i < 170; ++i) write(fmt::format("src/shared/S{:03}.lua", i), body);
  const SyncManifest m = manifest();
  std::uint64_t carried = 0;
  std::size_t without = 0;
  for (const auto& e : m.entries) {
    if (e.source) carried += e.source->size();
    else if (!e.hash.empty()) ++without;
  }
  EXPECT_TRUE(m.partial);
  EXPECT_LE(carried, kSyncPullBytes);
  EXPECT_EQ(without, 170u - kSyncPullBytes / 200000);
  EXPECT_FALSE(m.entries.back().source);  // the later entries wait for the next round

  // The next round, holding what came, gets the rest.
  std::map<std::string, std::string> have;
  for (const auto& e : m.entries)
    if (e.source) have[e.path] = e.hash;
  const SyncManifest rest = manifest(have);
  EXPECT_FALSE(rest.partial);
  EXPECT_EQ(std::ranges::count_if(rest.entries, [](const SyncEntry& e) { return e.source.has_value(); }),
            static_cast<std::ptrdiff_t>(without));
}

TEST(SyncHave, OnlyAnObjectOfStringsIsAHaveMap) {
  EXPECT_EQ(read_sync_have(nlohmann::json::parse(R"({"have":{"A":"h"}})")),
            (std::map<std::string, std::string>{{"A", "h"}}));
  for (const char* bad : {R"({"have":{"A":1}})", R"({"have":[]})", R"({})", R"([])", R"("x")"})
    EXPECT_FALSE(read_sync_have(nlohmann::json::parse(bad))) << bad;
}

}  // namespace
}  // namespace zelvador::bridge
