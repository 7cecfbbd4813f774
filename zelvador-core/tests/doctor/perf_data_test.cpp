/*
 * Runs whole scans over script sources and checks which performance and data rules report, and
 * with what text and evidence. One test reads a fixture project and compares titles, summaries and
 * line numbers in full; the case tables then scan a single small script each and compare rule ids
 * alone. Since a scan applies all its rules, a case's source must also avoid setting off rules it
 * is not about.
 */
#include "doctor/scan_fixture.hpp"

namespace zelvador::doctor {
namespace {

using test::ev;
using test::of_rule;

// The path and class of a server script, so that the rule against DataStore use on the client
// stays out of the performance cases.
ScanScript server(std::string source) { return ScanScript{"ServerScriptService.S", "Script", std::move(source)}; }

// Sorting makes a case independent of the order in which the rules report.
std::vector<std::string> sorted_ids(const ScanOutput& out) {
  auto ids = test::rule_ids(out);
  std::ranges::sort(ids);
  return ids;
}

TEST(PerformanceAndDataRules, FixtureProject) {
  auto out = scan::run(test::fixture_input("scripts"));
  const std::string spawner = "ServerScriptService.Spawner";
  const std::string camera = "StarterPlayer.StarterPlayerScripts.Camera";

  auto frame = of_rule(out, "ROBLOX_PERF_001");
  ASSERT_EQ(frame.size(), 1u);  // the RenderStepped lookup is only a comment
  EXPECT_EQ(frame[0]->title, "`GetChildren` runs every frame in ServerScriptService.Spawner");
  EXPECT_EQ(frame[0]->summary,
            "`GetChildren` is inside a RunService.Heartbeat connection, so it runs on every frame rather than once.");
  // The line that opens the block comes first, then the line of the lookup, so a reader sees why
  // the call repeats.
  EXPECT_EQ(frame[0]->evidence,
            (FindingList<Evidence>{ev(spawner, "RunService.Heartbeat: RunService.Heartbeat:Connect(function(dt)", 5),
                                   ev(spawner, "`GetChildren` called here", 6)}));

  auto loops = of_rule(out, "ROBLOX_PERF_002");
  ASSERT_EQ(loops.size(), 1u);
  EXPECT_EQ(loops[0]->title, "3 scripts each open their own per-frame loop");
  EXPECT_EQ(loops[0]->affected_resources,
            (FindingList<SharedText>{"ReplicatedStorage.Effects", spawner, camera}));
  EXPECT_EQ(loops[0]->evidence.at(2), ev(camera, "RunService.Stepped:Connect(function() end)", 3));

  auto yield = of_rule(out, "ROBLOX_PERF_003");
  ASSERT_EQ(yield.size(), 1u);
  EXPECT_EQ(yield[0]->title, "Loop with no yield in ServerScriptService.Spawner");
  EXPECT_EQ(yield[0]->evidence, (FindingList<Evidence>{ev(spawner, "while true do", 11)}));

  auto repeated = of_rule(out, "ROBLOX_PERF_004");
  ASSERT_EQ(repeated.size(), 2u);  // the repeat line and the input handler
  // Titles name a script by the last two parts of its path, while the evidence holds the full
  // path.
  EXPECT_EQ(repeated[0]->title, "`FindFirstChild` repeated in a loop in StarterPlayerScripts.Camera");
  EXPECT_EQ(repeated[0]->summary, "`FindFirstChild` is called on each pass of a repeat loop.");
  EXPECT_EQ(repeated[1]->summary, "`WaitForChild` is called on each pass of a input handler.");
  EXPECT_EQ(repeated[1]->evidence.at(1), ev(camera, "`WaitForChild` here", 6));

  auto client = of_rule(out, "ROBLOX_DATA_003");
  ASSERT_EQ(client.size(), 1u);
  // The line counts because DataStoreService also stands outside the quotes, as the variable's
  // name. The evidence shows the raw line, with its string in place.
  EXPECT_EQ(client[0]->evidence,
            (FindingList<Evidence>{ev(camera, "local DataStoreService = game:GetService(\"DataStoreService\")", 8)}));
  EXPECT_EQ(of_rule(out, "ROBLOX_DATA_002").size(), 2u);  // neither script calls pcall
  auto save = of_rule(out, "ROBLOX_DATA_001");
  ASSERT_EQ(save.size(), 1u);
  EXPECT_EQ(save[0]->summary, "A DataStore write sits inside a while loop.");
  EXPECT_EQ(save[0]->evidence,
            (FindingList<Evidence>{ev(spawner, "while true do", 11), ev(spawner, "store:SetAsync(\"count\", 1)", 12)}));
}

TEST(PerformanceRules, Cases) {
  struct Case {
    const char* name;
    const char* source;
    std::vector<std::string> rules;
  };
  const Case cases[] = {
      {"a lookup after a block that never closes",
       "RunService.Heartbeat:Connect(function()\n  workspace:GetDescendants()", {}},
      {"a lookup in a string", "RunService.Heartbeat:Connect(function() print('GetChildren') end)", {}},
      {"a wait call in the condition", "while wait(1) do\n  x()\nend", {}},
      {"task.wait in the body", "while true do\n  task.wait()\nend", {}},
      {"Heartbeat:Wait in the body opens a per-frame block too", "while true do\n  RunService.Heartbeat:Wait()\nend",
       {}},
      {"task.wait only in a comment", "while true do\n  -- task.wait()\nend", {"ROBLOX_PERF_003"}},
      {"GetChildren is no child lookup", "while wait() do\n  workspace:GetChildren()\nend", {}},
      {"WaitForChild every frame is PERF_001 alone",
       "RunService.Heartbeat:Connect(function()\n  x:WaitForChild('a')\nend)", {"ROBLOX_PERF_001"}},
      {"a repeat body line is outside the range", "repeat\n  x:FindFirstChild('a')\nuntil done", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted_ids(scan::run(test::scripts_input({server(c.source)}))), c.rules) << c.name;
}

TEST(PerformanceRules, PerFrameUsesCountScripts) {
  auto script = [](std::string path, int uses) {
    std::string source;
    // Each line is a connection that opens and closes on that line, so the number of uses is the
    // number of per-frame blocks.
    for (int i = 0; i < uses; ++i) source += "RunService.Heartbeat:Connect(f)\n";
    return ScanScript{std::move(path), "Script", source};
  };
  auto count = [](std::vector<ScanScript> scripts, std::vector<std::string> suppressed = {}) {
    auto in = test::scripts_input(std::move(scripts));
    in.suppressed_rule_ids = std::move(suppressed);
    auto found = of_rule(scan::run(in), "ROBLOX_PERF_002");
    return found.empty() ? std::string("none") : found[0]->title + " / " + std::to_string(found[0]->evidence.size());
  };
  // Scripts are counted, not uses: three connections in one script give nothing, while one in each
  // of three scripts gives a finding. With two in A, the title still says 3 scripts but the
  // evidence has 4 entries. Suppressing another per-frame rule changes nothing here.
  EXPECT_EQ(count({script("A", 3)}), "none");
  EXPECT_EQ(count({script("A", 1), script("B", 1), script("C", 1)}),
            "3 scripts each open their own per-frame loop / 3");
  EXPECT_EQ(count({script("A", 2), script("B", 1), script("C", 1)}),
            "3 scripts each open their own per-frame loop / 4");
  EXPECT_EQ(count({script("A", 1), script("B", 1), script("C", 1)}, {"ROBLOX_PERF_001"}),
            "3 scripts each open their own per-frame loop / 3");
}

TEST(DataRules, Cases) {
  struct Case {
    const char* name;
    std::string path, cls, source;
    std::vector<std::string> rules;
  };
  // One pcall anywhere in the script's code is enough, even if it does not wrap the save, so the
  // later cases start with one to keep ROBLOX_DATA_002 out. In the first case the service name
  // stands in the string alone and is blanked. The task.wait calls in the two loops keep the
  // no-yield rule quiet. Saves in a repeat, a remote handler or a block left open are not reported
  // as saves in a loop.
  const Case cases[] = {
      {"the service name in a string is no DataStore line", "ServerScriptService.S", "Script",
       "local ds = game:GetService(\"DataStoreService\")", {}},
      {"a read from the client", "StarterGui.S", "LocalScript", "store:GetAsync(k)",
       {"ROBLOX_DATA_002", "ROBLOX_DATA_003"}},
      {"one pcall anywhere", "ServerScriptService.S", "Script", "pcall(print)\nstore:SetAsync(k, v)", {}},
      {"xpcall counts", "ServerScriptService.S", "Script", "xpcall(f, g)\nstore:SetAsync(k, v)", {}},
      {"pcall only in a comment", "ServerScriptService.S", "Script", "-- pcall\nstore:SetAsync(k, v)",
       {"ROBLOX_DATA_002"}},
      {"a module is never the client", "StarterGui.S", "ModuleScript", "pcall(f)\nstore:SetAsync(k, v)", {}},
      {"a save in a repeat loop", "ServerScriptService.S", "Script",
       "pcall(f)\nrepeat store:SetAsync(k, v) until x", {}},
      {"a save in a remote handler", "ServerScriptService.S", "Script",
       "pcall(f)\nr.OnServerEvent:Connect(function(p)\n  store:SetAsync(k, v)\nend)", {}},
      {"saves in two loops give one finding", "ServerScriptService.S", "Script",
       "pcall(f)\nwhile true do store:SetAsync(a) task.wait() end\nwhile true do store:SetAsync(b) task.wait() end",
       {"ROBLOX_DATA_001"}},
      {"a save after an unclosed per-frame line", "ServerScriptService.S", "Script",
       "pcall(f)\nRunService.Heartbeat:Connect(function()\n  store:SetAsync(k, v)", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(sorted_ids(scan::run(test::scripts_input({ScanScript{c.path, c.cls, c.source}}))), c.rules) << c.name;

  auto out = scan::run(test::scripts_input({ScanScript{"StarterGui.S", "LocalScript", "x:SetAsync(" + std::string(130, 'a') + ")"}}));
  ASSERT_FALSE(out.findings.empty());
  // Evidence is cut after 120 characters: 11 for the call up to its parenthesis and 109 of the
  // argument, with the ellipsis on top.
  EXPECT_EQ(out.findings[0].evidence.at(0).detail, "x:SetAsync(" + std::string(109, 'a') + "…");
}

}  // namespace
}  // namespace zelvador::doctor
