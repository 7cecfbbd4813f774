/*
 * Tests the rules that work from the graph of modules and their references rather than from script
 * text. Small graphs built by hand pin down the cycle search, then scan::run over fixture projects
 * shows how cycles, duplicate owners, unused modules and unread or stale scripts are reported. One
 * test rebuilds the graph from the sources, because requires made in a loop are recognised while a
 * script is being read into it. The last one sets limits and names by hand to reach cases the
 * fixtures do not hold.
 */
#include "doctor/scan_fixture.hpp"

namespace zelvador::doctor {
namespace {

using test::ev;
using test::of_rule;

// Takes pairs of a module and the modules it requires, so {"A", {"B"}} means that A requires B.
// Each node is marked as read, and its path doubles as its name. A target needs no node of its
// own.
bridge::ProjectGraph graph_of(std::vector<std::pair<std::string, std::vector<std::string>>> modules) {
  bridge::ProjectGraph g;
  for (auto& [path, requires_] : modules) {
    bridge::GraphNode n{path, path, "ModuleScript", "00", true, {}, false, {}};
    for (auto& t : requires_) n.references.push_back({bridge::GraphReferenceKind::Dependency, t, "require(x)", 1});
    g.nodes[path] = n;
  }
  return g;
}

TEST(DependencyCycles, FoundOnceFromTheSmallestPath) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::vector<std::string>>> modules;
    std::vector<std::vector<std::string>> cycles;
  };
  // Each cycle starts at its smallest path, so B and A requiring each other is reported once, as
  // A, B. The list is sorted, whatever the order of the requires. Direction counts: with three
  // modules all requiring one another, A, B, C and A, C, B are two cycles, and the three pairs
  // bring the total to five.
  const Case cases[] = {
      {"two modules", {{"B", {"A"}}, {"A", {"B"}}}, {{"A", "B"}}},
      {"a triangle", {{"C", {"A"}}, {"A", {"B"}}, {"B", {"C"}}}, {{"A", "B", "C"}}},
      {"two cycles through A", {{"A", {"C", "B"}}, {"B", {"A"}}, {"C", {"A"}}}, {{"A", "B"}, {"A", "C"}}},
      {"both directions", {{"A", {"B", "C"}}, {"B", {"C", "A"}}, {"C", {"A", "B"}}},
       {{"A", "B"}, {"A", "B", "C"}, {"A", "C"}, {"A", "C", "B"}, {"B", "C"}}},
      {"a module requiring itself", {{"A", {"A"}}}, {{"A"}}},
      {"an unresolved require adds no edge", {{"A", {}}}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(bridge::graph::dependency_cycles(graph_of(c.modules)), c.cycles) << c.name;

  auto g = graph_of({{"A", {"A", "B"}}, {"B", {}}});
  // A now refers to B twice, by a require and by an object reference, and must still be listed as
  // a dependent once. The check on A shows that a module requiring itself counts as its own
  // dependent.
  g.nodes["A"].references.push_back({bridge::GraphReferenceKind::ObjectReference, "B", "x:WaitForChild('B')", 2});
  EXPECT_EQ(g.dependents("A"), std::vector<std::string>{"A"});
  EXPECT_EQ(g.dependents("B"), std::vector<std::string>{"A"});
}

TEST(DependencyCycles, LongerThanThirtyTwoIsNotFound) {
  std::vector<std::pair<std::string, std::vector<std::string>>> ring;
  // A ring in which each module requires the next and M32 closes it by requiring M00, 33 in all.
  for (int i = 0; i < 33; ++i) ring.push_back({fmt::format("M{:02}", i), {fmt::format("M{:02}", (i + 1) % 33)}});
  EXPECT_TRUE(bridge::graph::dependency_cycles(graph_of(ring)).empty());
  ring.pop_back();
  // With M32 removed, M31 is pointed back to M00. That closes a ring of 32, the longest that is
  // still found.
  ring.back().second = {"M00"};
  EXPECT_EQ(bridge::graph::dependency_cycles(graph_of(ring)).size(), 1u);
}

TEST(GraphRules, FixtureProject) {
  auto out = scan::run(test::fixture_input("graph"));
  auto cycles = of_rule(out, "ROBLOX_ARCH_003");
  ASSERT_EQ(cycles.size(), 2u);
  EXPECT_EQ(cycles[0]->title, "Modules require each other in a cycle");
  EXPECT_EQ(cycles[0]->summary, "ReplicatedStorage.A → ReplicatedStorage.B");
  EXPECT_EQ(cycles[0]->evidence,
            (FindingList<Evidence>{ev("ReplicatedStorage.A", "Cycle: ReplicatedStorage.A → ReplicatedStorage.B")}));
  EXPECT_EQ(cycles[1]->summary, "ReplicatedStorage.Self");

  auto owners = of_rule(out, "ROBLOX_ARCH_001");
  ASSERT_EQ(owners.size(), 1u);  // UIController and UIManager have a stem of two bytes
  EXPECT_EQ(owners[0]->title, "Possible duplicate Inventory responsibility");
  EXPECT_EQ(owners[0]->summary, "2 scripts are named as though they each own Inventory.");
  EXPECT_EQ(owners[0]->affected_resources,
            (FindingList<SharedText>{"ServerScriptService.InventoryManager", "ServerScriptService.InventoryService"}));

  auto unused = of_rule(out, "ROBLOX_ARCH_002");
  ASSERT_EQ(unused.size(), 1u);  // Self requires itself; Unread was never read
  EXPECT_EQ(unused[0]->title, "Lonely is possibly unused");

  auto unread = of_rule(out, "QUORVANE_CTX_001");
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0]->title, "2 script(s) have not been read");
  EXPECT_EQ(unread[0]->affected_resources,
            (FindingList<SharedText>{"ReplicatedStorage.Unread", "ServerScriptService.Hidden"}));
  EXPECT_EQ(unread[0]->suggested_action,
            "Select them in Roblox Studio so Quorvane can read their source, then run a Full scan.");
  auto stale = of_rule(out, "QUORVANE_CTX_002");
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(stale[0]->title, "1 script(s) changed since Quorvane read them");
  EXPECT_EQ(stale[0]->evidence, (FindingList<Evidence>{ev("ServerScriptService.Old", "Changed in Studio after it was last read")}));

  // 11 scripts less the 2 unread ones gives 9, so a script that changed after it was read still
  // counts as analysed.
  EXPECT_EQ(out.health.scripts_known, 11u);
  EXPECT_EQ(out.health.scripts_analyzed, 9u);
}

// Modules that loaders require through loops over their folders, the graph
// made from the scripts' sources as a scan of synced files makes it.
TEST(GraphRules, AModuleALoaderRequiresInALoopIsUsed) {
  DoctorScanInput in = test::fixture_input("loaders");
  // Replaces the graph that came with the fixture, so the references below come from the sources
  // alone.
  in.graph = bridge::ProjectGraph{};
  // The name is what follows the last dot, "Main" for "ServerScriptService.Main". A path without a
  // dot is used whole, because npos plus one wraps round to 0.
  for (const auto& s : in.scripts)
    in.graph->update_script(s.path, s.path.substr(s.path.rfind('.') + 1), s.class_name, "00", s.source);
  std::vector<std::string> unused;
  for (const auto& f : of_rule(scan::run(in), "ROBLOX_ARCH_002")) unused.emplace_back(f->affected_resources.at(0));
  // Below Services every module is loaded; a loop over the children of
  // Types does not reach a module a folder further down.
  EXPECT_EQ(unused, (std::vector<std::string>{"ReplicatedStorage.Orphan", "ReplicatedStorage.Registry.Types.Colors.Palette",
                                              "ReplicatedStorage.Registry"}));
}

TEST(GraphRules, StemsAndEvidenceCaps) {
  bridge::ProjectGraph g;
  // A node that is not loaded gets no hash either, so the two fields agree on whether the script
  // was read.
  auto add = [&](std::string path, std::string name, std::string cls, bool loaded) {
    g.nodes[path] = bridge::GraphNode{path, name, cls, loaded ? std::optional<std::string>("00") : std::nullopt,
                                      loaded, {}, false, {}};
  };
  // MathUtil and MathUtils share the stem Math and are reported. combatManager and CombatService
  // differ in the case of their stems and are not taken as a pair.
  for (auto name : {"MathUtil", "MathUtils", "combatManager", "CombatService", "PlayerData"})
    add(std::string("S.") + name, name, "Script", true);
  // Twelve unread modules exceed the limit on evidence. The remote event is not loaded either, but
  // it is no script and must not raise the count to 13.
  for (int i = 0; i < 12; ++i) add(fmt::format("U.M{:02}", i), "M", "ModuleScript", false);
  add("R.Remote", "Remote", "RemoteEvent", false);
  DoctorScanInput in = test::scripts_input({});
  // Shows that these rules run in Quick mode, as they need the graph and no source.
  in.mode = ScanMode::Quick;
  in.graph = g;
  auto out = scan::run(in);
  auto owners = of_rule(out, "ROBLOX_ARCH_001");
  ASSERT_EQ(owners.size(), 1u);
  EXPECT_EQ(owners[0]->title, "Possible duplicate Math responsibility");
  auto unread = of_rule(out, "QUORVANE_CTX_001");
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0]->title, "12 script(s) have not been read");
  // Evidence stops after eight entries, U.M00 to U.M07, while the title and the affected resources
  // still cover all twelve.
  EXPECT_EQ(unread[0]->evidence.size(), 8u);
  EXPECT_EQ(unread[0]->evidence.back().resource, "U.M07");
  EXPECT_EQ(unread[0]->affected_resources.size(), 12u);
  EXPECT_TRUE(of_rule(out, "ROBLOX_ARCH_002").empty());  // none of the modules was read
  EXPECT_TRUE(of_rule(scan::run(test::scripts_input({})), "ROBLOX_ARCH_001").empty());  // no graph
}

}  // namespace
}  // namespace zelvador::doctor
