// The project graph: the static reading of Luau source, what the reports
// teach the graph, its file, its queries, the cycle search and the team's
// dependents count.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::bridge {
namespace {

using Kind = GraphReferenceKind;
using Aliases = std::map<std::string, std::string, std::less<>>;
using Paths = std::vector<std::string>;

// Holds the four fields the first scan test compares. The loop of a reference is left out, so a
// wrong loop would not fail that table; the loop test further down compares it by itself.
struct Ref {
  Kind kind;
  std::optional<std::string> target;
  std::string expression;
  std::uint64_t line;
};

// Gives a reference into the graph, so it holds only while that node and its list live. A path
// without a node throws std::out_of_range from at().
const std::vector<Reference>& node_refs(const ProjectGraph& g, const std::string& path) {
  return g.nodes.at(path).references;
}

// Keeps the order in which the scanner returns its references. The tables compare whole vectors,
// so a changed order fails a case just as a wrong target does.
std::vector<Ref> refs_of(std::string_view script, std::string_view source) {
  std::vector<Ref> out;
  for (const auto& r : graph::scan_references(script, source)) out.push_back({r.kind, r.target, r.expression, r.line});
  return out;
}

// EXPECT_EQ on two vectors of Ref needs this comparison. It has to stand in the namespace of Ref,
// where argument-dependent lookup finds it from inside the standard library.
bool operator==(const Ref& a, const Ref& b) {
  return a.kind == b.kind && a.target == b.target && a.expression == b.expression && a.line == b.line;
}
void PrintTo(const Ref& r, std::ostream* os) {
  *os << int(r.kind) << " " << r.target.value_or("<none>") << " `" << r.expression << "` @" << r.line;
}

// A target is the path with script and aliases replaced. In ServerScriptService.Main,
// script.Parent is ServerScriptService, so script.Parent.Util gives ServerScriptService.Util. In
// A.B, script.Parent.Parent climbs past the first name and nothing is left to point at. Lowercase
// workspace gets no target while Workspace does. A reference without a target is still reported,
// with its expression and line.
TEST(GraphScan, ReadsRequiresAndLookupsAsTheyAreWritten) {
  const std::nullopt_t none = std::nullopt;
  struct Case {
    std::string script, source;
    std::vector<Ref> want;
  } cases[] = {
      {"ServerScriptService.Main", "local Util = require(script.Parent.Util)",
       {{Kind::Dependency, "ServerScriptService.Util", "script.Parent.Util", 1}}},
      // An alias of a service, used four lines later.
      {"ServerScriptService.Main", "local RS = game:GetService(\"ReplicatedStorage\")\n\n\n\nrequire(RS.Modules.Combat)",
       {{Kind::Dependency, "ReplicatedStorage.Modules.Combat", "RS.Modules.Combat", 5}}},
      // Calls inside a require are not counted again.
      {"S", "require(game.ReplicatedStorage:WaitForChild(\"Modules\"):WaitForChild(\"Util\"))",
       {{Kind::Dependency, "ReplicatedStorage.Modules.Util",
         "game.ReplicatedStorage:WaitForChild(\"Modules\"):WaitForChild(\"Util\")", 1}}},
      {"S", "local remote = game.ReplicatedStorage:WaitForChild(\"Remotes\"):FindFirstChild(\"Hit\")",
       {{Kind::ObjectReference, "ReplicatedStorage.Remotes", "game.ReplicatedStorage:WaitForChild(\"Remotes\")", 1},
        {Kind::ObjectReference, none, ":FindFirstChild(\"Hit\")", 1}}},
      {"S", "require(12345)\nrequire(script.Parent:FindFirstChild(name))\nrequire(workspace.Foo)",
       {{Kind::Dependency, none, "12345", 1},
        {Kind::Dependency, none, "script.Parent:FindFirstChild(name)", 2},
        {Kind::Dependency, none, "workspace.Foo", 3}}},
      {"A.B", "require(script.Parent.Parent)", {{Kind::Dependency, none, "script.Parent.Parent", 1}}},
      // "--" cuts the line even inside a string; a quote of the other kind
      // does not close a quoted run.
      {"S", "require(Workspace[\"a--b\"])", {}},
      {"S", "require(Workspace[\"it's\"]) x(')')", {{Kind::Dependency, none, "Workspace[\"it's\"]", 1}}},
      // Requires, then WaitForChild, then FindFirstChild on one line; a
      // require without its closing parenthesis ends the search on that line.
      {"S", "x:FindFirstChild(\"F\") y:WaitForChild(\"W\") require(Workspace.M)\nrequire(",
       {{Kind::Dependency, "Workspace.M", "Workspace.M", 1},
        {Kind::ObjectReference, none, "y:WaitForChild(\"W\")", 1},
        {Kind::ObjectReference, none, "x:FindFirstChild(\"F\")", 1}}},
      // Unicode names are identifiers and receivers.
      {"S", "local ç = Workspace.Día\nç:WaitForChild(\"Ñ\")",
       {{Kind::ObjectReference, "Workspace.Día.Ñ", "ç:WaitForChild(\"Ñ\")", 2}}},
  };
  // The source goes into the failure message because the cases have no names and several share the
  // script path S.
  for (const auto& c : cases) EXPECT_EQ(refs_of(c.script, c.source), c.want) << c.source;
}

// Loaders as real games write them (rbxutil's Loader, cmdr's registry,
// a game's service loader): a require of a loop's value names the folder
// the loop goes over, not a module, and keeps no target.
TEST(GraphScan, ARequireInALoopOverAFolderNamesThatFolder) {
  using Each = RequiresEach;
  struct Want {
    std::string expression;
    std::optional<std::string> target;
    // Empty when the required name is not a loop's value, or when the folder behind the loop has
    // no known path, as with container in the fifth case.
    std::optional<FolderLoop> loop;
    std::uint64_t line;
  };
  const std::nullopt_t none = std::nullopt;
  struct Case {
    const char* name;
    std::string script, source;
    std::vector<Want> want;
  } cases[] = {
      {"descendants, the require lines below the loop", "ServerScriptService.Loader",
       "local Services = game:GetService(\"ServerScriptService\"):WaitForChild(\"Services\")\n"
       "for _, descendant in Services:GetDescendants() do\n"
       "\tif descendant:IsA(\"ModuleScript\") then\n"
       "\t\tif predicate and not predicate(descendant) then\n"
       "\t\t\tcontinue\n"
       "\t\tend\n"
       "\t\tlocal m = require(descendant)\n"
       "\t\tmodules[descendant.Name] = m\n"
       "\tend\n"
       "end\n"
       "require(descendant)",
       {{"descendant", none, FolderLoop{"ServerScriptService.Services", Each::Descendant}, 7},
        {"descendant", none, none, 11}}},
      {"children through pairs, the module called", "ReplicatedStorage.Cmdr",
       "for _, object in pairs(script.Types:GetChildren()) do\n"
       "  if object:IsA(\"ModuleScript\") then\n"
       "    require(object)(self)\n"
       "  end\n"
       "end",
       {{"object", none, FolderLoop{"ReplicatedStorage.Cmdr.Types", Each::Child}, 3}}},
      {"ipairs on one line", "S",
       "for i, m in ipairs(game.ReplicatedStorage.Modules:GetChildren()) do require(m) end require(m)",
       {{"m", none, FolderLoop{"ReplicatedStorage.Modules", Each::Child}, 1}, {"m", none, none, 1}}},
      {"a loop over an outer loop's value reaches below its folder", "S",
       "for _, group in ReplicatedStorage.Controllers:GetChildren() do\n"
       "  for _, m in group:GetChildren() do\n"
       "    require(m)\n"
       "  end\n"
       "end",
       {{"m", none, FolderLoop{"ReplicatedStorage.Controllers", Each::Descendant}, 3}}},
      {"a folder that cannot be followed", "S",
       "for _, object in pairs(container:GetChildren()) do\n  require(object)\nend",
       {{"object", none, none, 2}}},
      {"other loops and other requires", "S",
       "for _, m in workspace:GetPartsInPart(p) do require(m) end\n"
       "for i = 1, 3 do require(script.Parent.Util) end\n"
       "for _, m in Lighting:GetChildren() do local x = \"end\" require(x) end",
       {{"m", none, none, 1},
        {"script.Parent.Util", "Util", none, 2},
        {"x", none, none, 3}}},
  };
  // Keeps the dependencies alone, since sources here may also yield object references, such as the
  // WaitForChild("Services") in the first case, which would shift the indexes.
  for (const auto& c : cases) {
    std::vector<Want> got;
    for (const auto& r : graph::scan_references(c.script, c.source))
      if (r.kind == Kind::Dependency) got.push_back({r.expression, r.target, r.loop, r.line});
    // Has to be an ASSERT: the loop below indexes c.want by the size of got, so a longer result
    // would read past its end. A failure here leaves the whole test, and the later cases do not
    // run.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].expression, c.want[i].expression) << c.name;
      EXPECT_EQ(got[i].target, c.want[i].target) << c.name;
      EXPECT_EQ(got[i].loop, c.want[i].loop) << c.name << " #" << i;
      EXPECT_EQ(got[i].line, c.want[i].line) << c.name;
    }
  }
  // Written only where there is one: the graph files of places without loaders stay as they were.
  ProjectGraph g;
  // The source has one require of a loop's value and one of an unknown name, so both written forms
  // can be compared side by side.
  g.update_script("S", "S", "Script", "00", "for _, m in Lighting:GetChildren() do require(m) end\nrequire(x)");
  // An absent target is written as null, but an absent loop leaves its key out altogether. Writing
  // "loop":null instead would change the text of each reference that has no loop.
  EXPECT_EQ(codec::write_json(node_refs(g, "S")),
            R"([{"kind":"dependency","target":null,"expression":"m","line":1,"loop":{"folder":"Lighting","each":"child"}},)"
            R"({"kind":"dependency","target":null,"expression":"x","line":2}])");
}

// The first name decides how the rest is read: game, script, an alias or a service such as
// Lighting. Other is none of these, so Other.Modules has no path. GetService counts on game but
// not on the alias RS. The second argument of WaitForChild is ignored, while an unclosed call or
// bracket, a call such as Clone() or trailing text such as "+ 1" drops the whole path instead of
// returning its readable start.
TEST(GraphScan, ResolvesPathsByTheirHead) {
  const Aliases none;
  const Aliases rs{{"RS", "ReplicatedStorage"}};
  struct Case {
    std::string expression, script;
    // Points at one of the two maps above, which therefore have to outlive the table.
    const Aliases* aliases;
    std::optional<std::string> want;
  } cases[] = {
      {"game:GetService(\"Players\").LocalPlayer", "", &none, "Players.LocalPlayer"},
      {"game:GetService(name)", "", &none, std::nullopt},
      {"RS:GetService(\"Players\")", "", &rs, std::nullopt},
      {"game.Workspace['Map'].Spawn", "", &none, "Workspace.Map.Spawn"},
      {"game", "", &none, std::nullopt},
      {"game.Parent", "", &none, std::nullopt},
      {"script.Helper", "ServerScriptService.Main", &none, "ServerScriptService.Main.Helper"},
      {"script", "", &none, std::nullopt},
      {"RS.Modules", "", &rs, "ReplicatedStorage.Modules"},
      {"Other.Modules", "", &rs, std::nullopt},
      {"Workspace:Clone()", "", &none, std::nullopt},
      {"Workspace:WaitForChild(\"A\", 5)", "", &none, "Workspace.A"},
      {"Workspace:WaitForChild(\"A\"", "", &none, std::nullopt},
      {"Workspace[\"A\"", "", &none, std::nullopt},
      {"Workspace.1A", "", &none, std::nullopt},
      {"Workspace + 1", "", &none, std::nullopt},
      {"  Lighting  ", "", &none, "Lighting"},
      {"", "S", &none, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(graph::resolve_reference(c.expression, c.script, *c.aliases), c.want) << c.expression;
}

TEST(GraphScan, LiteralsIdentifiersAndParentheses) {
  EXPECT_EQ(graph::string_literal(" 'a b' "), "a b");
  EXPECT_EQ(graph::string_literal("\"\""), "");
  // Some of these are valid Luau strings, such as one with an apostrophe inside double quotes, yet
  // they are refused: a quote of either kind, a backslash or a brace in the text gives no value.
  // Callers then get nullopt, which differs from the empty string returned for a pair of quotes.
  for (std::string_view bad : {"'a\"", "\"a'b\"", "\"a\\b\"", "\"{x}\"", "'", "a", "`a`"})
    EXPECT_EQ(graph::string_literal(bad), std::nullopt) << bad;
  // Letters outside ASCII are accepted, so instances with such names can be followed like others.
  for (std::string_view id : {"x", "_x1", "Día", "名前"}) EXPECT_TRUE(graph::is_identifier(id)) << id;
  for (std::string_view id : {"", "1x", "a-b", "a.b", "a b"}) EXPECT_FALSE(graph::is_identifier(id)) << id;
  // The text starts just after the opening parenthesis, so one level is already open. In a(b)c)d
  // the parenthesis at index 3 closes the inner one and index 5 closes the outer.
  EXPECT_EQ(graph::matching_paren("a(b)c)d"), 5u);
  // Parentheses at indexes 1 and 5 stand inside quotes and do not count, which leaves the one at
  // 8.
  EXPECT_EQ(graph::matching_paren("\")\" ')' )"), 8u);
  EXPECT_EQ(graph::matching_paren("(()"), std::nullopt);
}

// Like node_refs, throws for an unknown path. Tests that are not sure of a node check contains
// first.
GraphNode& node(ProjectGraph& g, const std::string& path) { return g.nodes.at(path); }

TEST(ProjectGraphUpdates, PlaceholdersGiveWayToKnownClasses) {
  ProjectGraph g;
  // The 64 letters stand where the hash goes; they are stored as given and need not match the
  // source. Reading the script also makes nodes for the targets it names, with the class Unknown
  // until something better is learned.
  g.update_script("ServerScriptService.Main", "Main", "Script", std::string(64, 'a'),
                  "local U = require(game.ReplicatedStorage.Util)\n"
                  "local folder = game.ReplicatedStorage:WaitForChild(\"Remotes\")\n"
                  "local hit = game.ReplicatedStorage.Remotes:WaitForChild(\"Hit\")");
  ASSERT_TRUE(g.nodes.contains("ReplicatedStorage.Util"));
  EXPECT_EQ(node(g, "ReplicatedStorage.Util").name, "Util");
  EXPECT_EQ(node(g, "ReplicatedStorage.Util").class_name, "Unknown");
  EXPECT_FALSE(node(g, "ReplicatedStorage.Util").source_loaded);
  EXPECT_TRUE(node(g, "ServerScriptService.Main").source_loaded);

  // A hierarchy names the placeholder's class; only tracked classes make
  // nodes, and untracked ones still pass their path on.
  std::vector<HierarchyNode> roots = {
      {"ReplicatedStorage", "ReplicatedStorage",
       {{"Util", "ModuleScript", {}, 0}, {"Remotes", "Folder", {{"Hit", "RemoteEvent", {}, 0}}, 0}}, 0},
      {"Workspace", "Workspace", {{"Model", "Model", {{"Script", "Script", {}, 0}}, 0}}, 0}};
  g.add_hierarchy(roots);
  // Marking looks at the class of each target's node, so it comes after the hierarchy that tells
  // Hit is a RemoteEvent.
  g.mark_remote_references();
  EXPECT_EQ(node(g, "ReplicatedStorage.Util").class_name, "ModuleScript");
  EXPECT_TRUE(g.nodes.contains("Workspace.Model.Script"));
  EXPECT_FALSE(g.nodes.contains("Workspace"));
  EXPECT_FALSE(g.nodes.contains("Workspace.Model"));
  // Refers to the node's own list, in source order: the require, Remotes, then Hit. It is not read
  // again after the second update_script below, which replaces that list.
  const auto& refs = node(g, "ServerScriptService.Main").references;
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[1].kind, Kind::ObjectReference);  // Remotes is a Folder
  EXPECT_EQ(refs[2].target, "ReplicatedStorage.Remotes.Hit");
  EXPECT_EQ(refs[2].kind, Kind::RemoteReference);

  // A later placeholder does not undo the class; a selection of an
  // untracked class adds nothing.
  g.upsert_node("ReplicatedStorage.Util", "Util", "Unknown");
  EXPECT_EQ(node(g, "ReplicatedStorage.Util").class_name, "ModuleScript");
  std::vector<SelectedInstance> picked = {{"Part", "Part", "Workspace.Part", 0}, {"F", "Folder", "Workspace.F", 0}};
  g.add_instances(picked);
  EXPECT_FALSE(g.nodes.contains("Workspace.Part"));
  EXPECT_EQ(node(g, "Workspace.F").class_name, "Folder");

  // A change after a read is stale; one never read is not.
  const Paths changed = {"ServerScriptService.Main", "Workspace.F", "Nowhere"};
  // Nowhere has no node, so the call has to accept paths the graph does not know. Workspace.F came
  // from a selection and its source was never loaded, which is why it stays unmarked.
  g.mark_changed(changed);
  EXPECT_TRUE(node(g, "ServerScriptService.Main").stale);
  EXPECT_FALSE(node(g, "Workspace.F").stale);
  // A new read clears the stale mark and replaces the references rather than adding to them; with
  // an empty source nothing remains of the earlier three.
  g.update_script("ServerScriptService.Main", "Main", "Script", std::string(64, 'b'), "");
  EXPECT_FALSE(node(g, "ServerScriptService.Main").stale);
  EXPECT_TRUE(node(g, "ServerScriptService.Main").references.empty());
}

TEST(ProjectGraphUpdates, GuiNodesKeepTheirGuiParent) {
  GuiSnapshot gui;
  GuiNode screen;
  screen.name = "Hud";
  screen.class_name = "ScreenGui";
  screen.path = "StarterGui.Hud";
  screen.parent = "StarterGui";
  GuiNode frame;
  frame.name = "Bar";
  frame.class_name = "Frame";
  frame.path = "StarterGui.Hud.Bar";
  frame.parent = "StarterGui.Hud";
  // push_back copies, so the frame has to be complete before it goes into the screen, and the
  // screen before it goes into the roots. A field set afterwards would not reach the snapshot.
  screen.children.push_back(frame);
  gui.roots.push_back(screen);
  ProjectGraph g;
  // Bar is reachable only as a child of Hud, so finding its node below shows that the call goes
  // down through the children.
  g.add_gui(gui);
  EXPECT_EQ(node(g, "StarterGui.Hud").gui_parent, "StarterGui");
  EXPECT_EQ(node(g, "StarterGui.Hud.Bar").gui_parent, "StarterGui.Hud");
  EXPECT_EQ(node(g, "StarterGui.Hud.Bar").class_name, "Frame");
}

TEST(ProjectGraphFile, IsCompactAndOnlyItsOwnSchemaVersionLoads) {
  test::TempDir dir;
  // The slash and the colon are dropped from the id and the hyphen stays, so an id cannot add a
  // directory level through a slash. Ids that differ only in dropped characters share a file name.
  EXPECT_EQ(graph::graph_file_path(dir.path(), "a/b:c-1"), dir.path() / "abc-1.json");
  ProjectGraph g;
  g.update_script("ServerScriptService.Main", "Main", "Script", std::string(64, 'c'), "require(script.Parent.U)");
  // The graph directory is not made by the test, so saving has to create it.
  const auto file = graph::graph_file_path(dir.path() / "graph", "p1");
  graph::save_graph_file(file, g);
  const std::string text = *util::read_file(file);
  EXPECT_TRUE(text.starts_with(
      R"({"schemaVersion":1,"nodes":{"ServerScriptService.Main":{"path":"ServerScriptService.Main","name":"Main","className":"Script","sha256":"ccc)"))
      << text;
  // Searches the whole text, which works because no name or expression in this graph contains a
  // space.
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
  EXPECT_EQ(graph::load_graph_file(file), g);

  const std::string other = R"({"schemaVersion":2,"nodes":{}})";
  // Has a node but no schemaVersion, so an empty result shows that the node was refused and not
  // that there was nothing to load.
  const std::string missing_flag = R"({"nodes":{"A":{"path":"A","name":"A","className":"Script"}}})";
  // A wrong version, a missing one and broken JSON all end in an empty graph, as does an absent
  // file below. Loading reports no error, so a caller cannot tell these cases from a graph that is
  // really empty.
  for (const std::string& bad : {other, missing_flag, std::string("{not json")}) {
    dir.write("bad.json", bad);
    EXPECT_TRUE(graph::load_graph_file(dir.path() / "bad.json").nodes.empty()) << bad;
  }
  EXPECT_TRUE(graph::load_graph_file(dir.path() / "absent.json").nodes.empty());
}

// A graph of scripts and their requires, each a dependency with a target.
ProjectGraph graph_of(const std::vector<std::pair<std::string, Paths>>& edges) {
  ProjectGraph g;
  for (const auto& [from, targets] : edges) {
    // Unlike update_script, this makes no placeholders for targets: a target is a node only if it
    // has an entry of its own in the list. That is how the next test gets a require of C without a
    // node C.
    GraphNode& n = g.upsert_node(from, from, "ModuleScript");
    for (const auto& t : targets) n.references.push_back({Kind::Dependency, t, t, 1});
  }
  return g;
}

TEST(ProjectGraphQueries, OnlyDependenciesAreEdges) {
  ProjectGraph g = graph_of({{"A", {"B", "B", "C"}}, {"D", {"B"}}, {"B", {}}});
  // E has a node and this reference has a target, yet it makes no edge, because its kind is not
  // Dependency.
  g.nodes.at("A").references.push_back({Kind::ObjectReference, "E", "x:WaitForChild(y)", 2});
  // Without a target this one does appear in the text of related, under the unresolved requires,
  // although it is an object reference.
  g.nodes.at("A").references.push_back({Kind::ObjectReference, std::nullopt, ":WaitForChild(v)", 3});
  g.upsert_node("E", "E", "RemoteEvent");
  EXPECT_EQ(g.relations("A"), Paths{"B"});  // C is no node
  EXPECT_EQ(g.dependents("B"), (Paths{"A", "D"}));
  EXPECT_TRUE(g.dependents("E").empty());
  EXPECT_TRUE(g.relations("X").empty());

  const Paths x = {"X"}, a = {"A"};
  EXPECT_EQ(g.related(x), "");
  // The require of C is in neither line: it has a target, so it is not unresolved, but no node, so
  // it is not a relation.
  EXPECT_EQ(g.related(a), "Script: A (ModuleScript)\n  requires: B\n  unresolved requires: :WaitForChild(v)\n");
  const Paths b = {"B"};
  EXPECT_EQ(g.related(b), "Script: B (ModuleScript)\n  required by: A, D\n");

  GraphNode helper{"ServerScriptService.Main.Helper", "Helper", "ModuleScript"};
  // Starts with the same characters as the parent's path but has no dot after them; a plain prefix
  // comparison would wrongly take it for a child.
  GraphNode cousin{"ServerScriptService.MainHelper", "MainHelper", "ModuleScript"};
  GraphNode folder{"ServerScriptService.Main.F", "F", "Folder"};
  EXPECT_TRUE(graph::is_child_script(helper, "ServerScriptService.Main"));
  EXPECT_FALSE(graph::is_child_script(cousin, "ServerScriptService.Main"));
  EXPECT_FALSE(graph::is_child_script(folder, "ServerScriptService.Main"));
}

TEST(ProjectGraphQueries, CoverageCountsWhatWasReadAndWhatIsMissing) {
  const GraphCoverage empty = graph_coverage(ProjectGraph{});
  EXPECT_EQ(empty.scripts_known + empty.scripts_analyzed + empty.dependencies + empty.unresolved_references, 0u);
  EXPECT_TRUE(empty.missing_targets.empty() && empty.cycles.empty() && empty.stale_scripts.empty());

  ProjectGraph g;
  // Four requires: Util twice, x, and the script itself. The three with a target are the
  // dependencies and x is the unresolved one. The placeholder for Util and the folder added below
  // are not counted as known scripts, so that count stays 1.
  g.update_script("ServerScriptService.Main", "Main", "Script", std::string(64, 'a'),
                  "require(game.ReplicatedStorage.Util)\nrequire(game.ReplicatedStorage.Util)\nrequire(x)\n"
                  "require(script)");
  g.mark_changed(Paths{"ServerScriptService.Main"});
  g.upsert_node("Workspace.F", "F", "Folder");
  const GraphCoverage c = graph_coverage(g);
  EXPECT_EQ(c.scripts_known, 1u);
  EXPECT_EQ(c.scripts_analyzed, 1u);
  EXPECT_EQ(c.dependencies, 3u);  // repeats counted
  EXPECT_EQ(c.unresolved_references, 1u);
  EXPECT_EQ(c.missing_targets, Paths{"ReplicatedStorage.Util"});  // a placeholder
  EXPECT_EQ(c.cycles, std::vector<Paths>{{"ServerScriptService.Main"}});  // it requires itself
  EXPECT_EQ(c.stale_scripts, Paths{"ServerScriptService.Main"});
  // Util is listed once although it is required twice, and its placeholder is enough to make it a
  // relation, while coverage still calls it missing.
  EXPECT_EQ(g.relations("ServerScriptService.Main"), (Paths{"ReplicatedStorage.Util", "ServerScriptService.Main"}));

  // Each missing target once, in path order, whatever order they are met in.
  ProjectGraph several;
  // B is added before A and names Zed before Alpha, so neither the order of insertion nor that of
  // the source would give the expected list.
  several.update_script("ServerScriptService.B", "B", "Script", std::string(64, 'b'),
                        "require(game.ReplicatedStorage.Zed)\nrequire(game.ReplicatedStorage.Alpha)\n"
                        "require(game.ReplicatedStorage.Zed)");
  several.update_script("ServerScriptService.A", "A", "Script", std::string(64, 'c'),
                        "require(game.ReplicatedStorage.Mid)\nrequire(game.ReplicatedStorage.Alpha)");
  EXPECT_EQ(graph_coverage(several).missing_targets,
            (Paths{"ReplicatedStorage.Alpha", "ReplicatedStorage.Mid", "ReplicatedStorage.Zed"}));
}

// A to B and back is one cycle, A to C to D and back another, and D requiring itself a third. E
// leads into C but nothing leads back to E, so it is in no cycle.
TEST(DependencyCycles, EveryCycleOfASparseGraphIsFoundOnceFromItsSmallestPath) {
  // Two cycles through one node, a self-loop, a chain into a cycle, and a
  // ring of 32 (found) beside one of 33 (longer than a walk may be).
  std::vector<std::pair<std::string, Paths>> edges = {
      {"A", {"B", "C"}}, {"B", {"A"}}, {"C", {"D"}}, {"D", {"A", "D"}}, {"E", {"C"}}};
  // The remainder joins the last script to the first: with n = 32, R31 requires R00. The two-digit
  // padding makes text order equal number order, so R00 is the smallest path and the place where
  // the ring has to start.
  auto ring = [&](const std::string& prefix, int n) {
    for (int i = 0; i < n; ++i)
      edges.push_back({fmt::format("{}{:02}", prefix, i), {fmt::format("{}{:02}", prefix, (i + 1) % n)}});
  };
  ring("R", 32);
  ring("S", 33);
  const auto cycles = graph::dependency_cycles(graph_of(edges));
  Paths r32;
  for (int i = 0; i < 32; ++i) r32.push_back(fmt::format("R{:02}", i));
  // Cycles come in the order of their first paths, and the two from A in the order of their
  // second. The S ring is missing because its 33 scripts exceed the longest walk of 32.
  EXPECT_EQ(cycles, (std::vector<Paths>{{"A", "B"}, {"A", "C", "D"}, {"D"}, r32}));
}

TEST(DependencyCycles, ADenseGraphEndsWithABoundedAnswer) {
  // 300 scripts each requiring every other: far more simple cycles than
  // could be listed; the search stops at its bound and says what it found.
  std::vector<std::pair<std::string, Paths>> edges;
  for (int i = 0; i < 300; ++i) {
    Paths targets;
    for (int j = 0; j < 300; ++j)
      if (j != i) targets.push_back(fmt::format("M{:03}", j));
    edges.push_back({fmt::format("M{:03}", i), targets});
  }
  // Holds 300 times 299, or 89,700, edges. The tests below check bounds and form, not an exact
  // list, since the answer is a part of all the cycles.
  const ProjectGraph g = graph_of(edges);
  const auto cycles = graph::dependency_cycles(g);
  EXPECT_FALSE(cycles.empty());
  EXPECT_LE(cycles.size(), 1000u);
  for (const auto& c : cycles) {
    // A cycle starts at its smallest path; otherwise the same ring could be listed again from each
    // of its members.
    EXPECT_EQ(c.front(), *std::ranges::min_element(c));
    EXPECT_LE(c.size(), 32u);
  }
  // Coverage searches the same graph again, so this also needs the bounded search to stop at the
  // same place both times.
  EXPECT_EQ(graph_coverage(g).cycles, cycles);
}

// The list beside an id is followed forward: in the chain, A reaches B and C, which makes 2. In
// the diamond D is reached through B and through C but counted once, giving 3. In the mutual pair
// the start is reached again through the other task and counts as well, so both give 2. An unknown
// start gives 0.
TEST(TaskDependents, CountsEveryTaskThatWaitsOnceThroughAnyPath) {
  const TaskGraph chain{{{"A", {"B"}}, {"B", {"C"}}, {"C", {}}}};
  const TaskGraph diamond{{{"A", {"B", "C"}}, {"B", {"D"}}, {"C", {"D"}}, {"D", {}}}};
  const TaskGraph mutual{{{"A", {"B"}}, {"B", {"A"}}}};
  // Z has no entry of its own and still counts, so the answer is 1; using the second entry for A
  // would give 2.
  const TaskGraph ghost{{{"A", {"Z"}}, {"A", {"B", "C"}}}};  // the first task of an id is used
  struct Case {
    const TaskGraph* g;
    std::string start;
    std::size_t want;
  } cases[] = {{&chain, "A", 2}, {&chain, "B", 1}, {&chain, "C", 0}, {&diamond, "A", 3}, {&mutual, "A", 2},
               {&mutual, "B", 2}, {&chain, "nope", 0}, {&ghost, "A", 1}};
  for (const auto& c : cases) EXPECT_EQ(c.g->count_dependents(c.start), c.want) << c.start;
}

}  // namespace
}  // namespace zelvador::bridge
