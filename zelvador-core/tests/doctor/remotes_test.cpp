#include "doctor/scan_fixture.hpp"

namespace zelvador::doctor {
namespace {

using test::ev;
using test::of_rule;

ScanScript script(std::string path, std::string cls, std::string source) {
  return ScanScript{std::move(path), std::move(cls), std::move(source)};
}

TEST(RemoteAnalysis, ReceiversAndResolution) {
  struct Case {
    const char* name;
    const char* line;
    std::vector<std::string> declared;
    std::vector<std::tuple<RemoteCallKind, std::string, std::optional<std::string>>> sites;
    std::vector<std::string> unresolved;
  };
  const Case cases[] = {
      {"a plain variable resolves by its last segment", "remote.OnServerEvent:Connect(function(player) end)",
       {"ReplicatedStorage.Remotes.remote"},
       {{RemoteCallKind::OnServerEvent, "remote", "ReplicatedStorage.Remotes.remote"}}, {}},
      {"a dotted chain equal to a declared path", "Remotes.Buy:FireServer(1)", {"Remotes.Buy"},
       {{RemoteCallKind::FireServer, "Remotes.Buy", "Remotes.Buy"}}, {}},
      {"two declared paths ending in the name", "Buy:FireServer()", {"A.Buy", "B.Buy"},
       {{RemoteCallKind::FireServer, "Buy", std::nullopt}}, {"Buy"}},
      {"a call before the pattern gives no site", "x:WaitForChild(\"Buy\"):FireServer()", {}, {}, {}},
      {"a pattern in a string or comment", "print(\"FireServer\") -- r:FireClient()", {}, {}, {}},
      {"two patterns on one line", "a:FireAllClients() b:FireClient(p)", {},
       {{RemoteCallKind::FireAllClients, "a", std::nullopt}, {RemoteCallKind::FireClient, "b", std::nullopt}},
       {"a", "b"}},
      {"the same remote fired twice gives one site", "r:FireServer() r:FireServer()", {},
       {{RemoteCallKind::FireServer, "r", std::nullopt}}, {"r"}},
      {"a prefix ending in a dot at line start", ".OnClientEvent", {}, {}, {}},
      {"a Unicode name", "Düse:FireServer()", {}, {{RemoteCallKind::FireServer, "Düse", std::nullopt}}, {"Düse"}},
  };
  for (const auto& c : cases) {
    std::vector<ScanScript> scripts = {script("S", "Script", c.line)};
    auto a = remotes::analyze(scripts, c.declared);
    EXPECT_EQ(a.declared, c.declared) << c.name;
    ASSERT_EQ(a.sites.size(), c.sites.size()) << c.name;
    for (std::size_t i = 0; i < a.sites.size(); ++i) {
      EXPECT_EQ(a.sites[i].call, std::get<0>(c.sites[i])) << c.name;
      EXPECT_EQ(a.sites[i].receiver, std::get<1>(c.sites[i])) << c.name;
      EXPECT_EQ(a.sites[i].remote_path, std::get<2>(c.sites[i])) << c.name;
    }
    EXPECT_EQ(a.unresolved, c.unresolved) << c.name;
  }
}

TEST(RemoteAnalysis, ParametersSidesAndTheWrittenForm) {
  std::vector<ScanScript> scripts = {
      script("ServerScriptService.M", "ModuleScript",
             "  remote.OnServerEvent:Connect(function(player, amount, item)\nremote:FireClient(player, 1)"),
  };
  auto a = remotes::analyze(scripts, {});
  ASSERT_EQ(a.sites.size(), 2u);
  EXPECT_EQ(a.sites[0].parameters, (std::vector<std::string>{"player", "amount", "item"}));
  EXPECT_TRUE(a.sites[1].parameters.empty());
  EXPECT_EQ(a.sites[0].side, ScriptSide::Either);
  EXPECT_EQ(a.unresolved, std::vector<std::string>{"remote"});
  EXPECT_EQ(codec::write_json(a.sites[1]),
            R"j({"script":"ServerScriptService.M","side":"either","call":"fire_client","line":2,"receiver":"remote",)j"
            R"j("remotePath":null,"parameters":[],"excerpt":"remote:FireClient(player, 1)"})j");
}

TEST(RemoteRules, FixtureProject) {
  auto out = scan::run(test::fixture_input("remotes"));
  const std::string shop = "ServerScriptService.Shop";
  const std::string hud = "StarterPlayer.StarterPlayerScripts.Hud";

  auto trust = of_rule(out, "ROBLOX_REMOTE_001");
  ASSERT_EQ(trust.size(), 1u);
  EXPECT_EQ(trust[0]->title, "Potential trust boundary issue in ServerScriptService.Shop");
  EXPECT_EQ(trust[0]->summary,
            "`amount` arrives from the client through ReplicatedStorage.Remotes.Buy and is used without a visible "
            "check.");
  EXPECT_EQ(trust[0]->evidence,
            (FindingList<Evidence>{
                ev(shop, "OnServerEvent handler: Buy.OnServerEvent:Connect(function(player, amount, item)", 6),
                ev(shop, "`amount` used here: coins.Value = coins.Value - amount", 8)}));
  EXPECT_EQ(trust[0]->suggested_action,
            "Validate `amount` on the server before using it: check its type and clamp it to a range the server "
            "decides.");
  EXPECT_TRUE(trust[0]->auto_fix_available);
  EXPECT_FLOAT_EQ(trust[0]->confidence, 0.7f);
  EXPECT_EQ(trust[0]->severity, DoctorSeverity::Error);

  auto instance = of_rule(out, "ROBLOX_REMOTE_002");
  ASSERT_EQ(instance.size(), 1u);
  EXPECT_EQ(instance[0]->title, "Client-supplied Instance used unchecked in ServerScriptService.Shop");
  EXPECT_EQ(instance[0]->evidence.at(1), ev(shop, "`item` used here: item:Destroy()", 9));
  EXPECT_FALSE(instance[0]->auto_fix_available);

  // Both handlers have client values and no rate control; the validated
  // `name` of the invoke handler gives no trust finding.
  auto rate = of_rule(out, "ROBLOX_REMOTE_003");
  ASSERT_EQ(rate.size(), 2u);
  EXPECT_EQ(rate[0]->title, "No visible rate control on ServerScriptService.Shop");
  EXPECT_EQ(rate[0]->summary, "The OnServerEvent handler shows no cooldown, debounce or timestamp check.");
  EXPECT_EQ(rate[1]->summary, "The OnServerInvoke handler shows no cooldown, debounce or timestamp check.");

  auto blocking = of_rule(out, "ROBLOX_REMOTE_005");
  ASSERT_EQ(blocking.size(), 1u);
  EXPECT_EQ(blocking[0]->summary, "`WaitForChild` runs while the caller waits for the result.");
  EXPECT_EQ(blocking[0]->evidence,
            (FindingList<Evidence>{ev(shop, "GetPrice.OnServerInvoke = function(player, name)", 12),
                                   ev(shop, "`WaitForChild` called here", 13)}));

  auto unhandled = of_rule(out, "ROBLOX_REMOTE_004");
  ASSERT_EQ(unhandled.size(), 1u);
  EXPECT_EQ(unhandled[0]->title, "No handler found for Remotes.Unused");
  EXPECT_EQ(unhandled[0]->evidence,
            (FindingList<Evidence>{ev("ReplicatedStorage.Remotes.Unused",
                                      "Declared in the Studio hierarchy; no connection found in the 2 script(s) read.")}));

  auto client = of_rule(out, "ROBLOX_SEC_001");
  ASSERT_EQ(client.size(), 1u);
  EXPECT_EQ(client[0]->title, "Gameplay state assigned on the client in StarterPlayerScripts.Hud");
  EXPECT_EQ(client[0]->evidence, (FindingList<Evidence>{ev(hud, "player.leaderstats.Coins.Value = 100", 6)}));

  EXPECT_EQ(test::rule_ids(out),
            (std::vector<std::string>{"ROBLOX_REMOTE_001", "ROBLOX_REMOTE_002", "ROBLOX_REMOTE_003",
                                      "ROBLOX_REMOTE_003", "ROBLOX_REMOTE_005", "ROBLOX_SEC_001",
                                      "ROBLOX_REMOTE_004"}));
  EXPECT_EQ(out.remotes.declared.size(), 3u);
  EXPECT_TRUE(out.remotes.unresolved.empty());
}

// One handler per case; the rules that fire on it, in build order.
TEST(RemoteRules, HandlerCases) {
  struct Case {
    const char* name;
    const char* source;
    std::vector<std::string> rules;
    std::vector<std::string> suppressed = {};
  };
  const Case cases[] = {
      {"only the player", "r.OnServerEvent:Connect(function(player)\n  player:Kick()\nend)", {}},
      {"invoke with only the player still blocks",
       "r.OnServerInvoke = function(player)\n  workspace:WaitForChild('x')\nend", {"ROBLOX_REMOTE_005"}},
      {"a named handler has no parameters", "r.OnServerInvoke = onInvoke", {}},
      {"validated by tonumber",
       "r.OnServerEvent:Connect(function(p, amount)\n  local v = tonumber(amount)\n  x = amount + 1\nend)", {"ROBLOX_REMOTE_003"}},
      {"validated by an if comparison",
       "r.OnServerEvent:Connect(function(p, amount)\n  if amount == 3 then end\n  x = amount + 1\nend)", {"ROBLOX_REMOTE_003"}},
      {"a call does not decide, a later owner use does",
       "r.OnServerEvent:Connect(function(p, amount)\n  print(amount)\n  amount.Parent = nil\nend)",
       {"ROBLOX_REMOTE_002", "ROBLOX_REMOTE_003"}},
      {"a suppressed value rule ends the walk",
       "r.OnServerEvent:Connect(function(p, amount)\n  x = amount\n  amount:Destroy()\nend)", {"ROBLOX_REMOTE_003"},
       {"ROBLOX_REMOTE_001"}},
      {"a handler that never closes", "r.OnServerEvent:Connect(function(p, amount)\n  x = amount", {"ROBLOX_REMOTE_003"}},
      {"rate control in the block",
       "r.OnServerEvent:Connect(function(p, amount)\n  if os.clock() - last < 1 then return end\n  x = amount\nend)",
       {"ROBLOX_REMOTE_001"}},
      {"rate control only in a comment",
       "r.OnServerEvent:Connect(function(p, amount) -- cooldown\n  x = amount\nend)", {"ROBLOX_REMOTE_001", "ROBLOX_REMOTE_003"}},
      {"an event handler that waits is not blocking",
       "r.OnServerEvent:Connect(function(p)\n  workspace:WaitForChild('x')\nend)", {}},
      {"a client handler is not judged", "r.OnClientEvent:Connect(function(a, b)\n  x = b\nend)", {}},
  };
  for (const auto& c : cases) {
    auto in = test::scripts_input({script("ServerScriptService.S", "Script", c.source)});
    in.suppressed_rule_ids = c.suppressed;
    std::vector<std::string> ids;
    for (const auto& f : scan::run(in).findings) ids.emplace_back(f.rule_id);
    std::ranges::sort(ids);
    EXPECT_EQ(ids, c.rules) << c.name;
  }
}

// A client value that picks an entry of a server table, the entry checked
// for nil before its use, is checked: the game the four handlers are cut
// from was shown "High risk" for the first three.
TEST(RemoteRules, AClientKeyWhoseTableEntryIsCheckedIsChecked) {
  const auto out = scan::run(test::fixture_input("lookups"));
  const auto trust = of_rule(out, "ROBLOX_REMOTE_001");
  ASSERT_EQ(trust.size(), 1u);
  EXPECT_EQ(trust[0]->evidence.at(1),
            ev("ServerScriptService.SoundShop", "`soundKey` used here: local pack = SoundConfig.Packs[soundKey]", 40));
  EXPECT_EQ(trust[0]->severity, DoctorSeverity::Error);
}

TEST(RemoteRules, TableLookupCases) {
  struct Case {
    const char* name;
    const char* body;  // inside a handler of (player, key)
    bool finding;
  };
  const Case cases[] = {
      {"if not", "local pack = Packs[key]\nif not pack then return end\ncoins.Value -= pack.Price", false},
      {"== nil over lines", "local pack = Config.Sound.Packs[key]\nif pack == nil then\n  warn('no')\n  return\nend\nx = pack.Price", false},
      {"nil == on the left", "local pack = Packs[key]\nif nil == pack then return end\nx = pack.Price", false},
      {"not ... or", "local pack = Packs[key]\nif not pack or not player.Character then return end\nx = pack.Price", false},
      {"assert", "local pack = Packs[key]\nassert(pack, 'unknown pack')\nx = pack.Price", false},
      {"a guard around every use", "local pack = Packs[key]\nif pack and pack.Enabled then\n  x = pack.Price\nend", false},
      {"~= nil guard", "local pack = Packs[key]\nif pack ~= nil then x = pack.Price end", false},
      {"typed, const", "const pack: Pack? = self._packs[key]\nif not pack then error('no pack') end\nx = pack.Price", false},
      {"the lookup itself checked before", "if not Packs[key] then return end\nlocal pack = Packs[key]\nx = pack.Price", false},
      {"unchecked", "local pack = Packs[key]\ncoins.Value -= pack.Price", true},
      {"a check that does not leave", "local pack = Packs[key]\nif not pack then warn('no pack') end\nx = pack.Price", true},
      {"a return of a function the branch makes", "local pack = Packs[key]\nif not pack then task.spawn(function() return end) end\nx = pack.Price", true},
      {"used before the check", "local pack = Packs[key]\nprint(pack.Name)\nif not pack then return end", true},
      {"used after the guard", "local pack = Packs[key]\nif pack then\n  x = pack.Price\nend\ny = pack.Id", true},
      {"used in the guard's else", "local pack = Packs[key]\nif pack then\n  x = 1\nelse\n  y = pack.Id\nend", true},
      {"not ... and is no nil check", "local pack = Packs[key]\nif not pack and other then return end\nx = pack.Price", true},
      {"a longer name", "local pack = Packs[key]\nif not packs then return end\nx = pack.Price", true},
      {"the value changed before the lookup", "local pack = Packs[key + 1]\nif not pack then return end", true},
      {"the value in the table's own name", "local pack = Packs[key][key]\nif not pack then return end", true},
      {"more than a lookup on the line", "local pack = Packs[key] x = key\nif not pack then return end", true},
      // A check inside a block of its own holds on that block's path alone.
      {"a check inside another block", "local pack = Packs[key]\nif debug then\n  if not pack then return end\nend\nx = pack.Price", true},
      {"a check in an else", "local pack = Packs[key]\nif debug then\n  x = 1\nelse\n  if not pack then return end\nend\ny = pack.Id", true},
      {"an assert inside another block", "local pack = Packs[key]\nif debug then assert(pack) end\nx = pack.Price", true},
      {"the lookup checked before inside another block",
       "if debug then\n  if not Packs[key] then return end\nend\nlocal pack = Packs[key]\nx = pack.Price", true},
      {"the lookup checked before in a block of its own",
       "if debug then\n  if not Packs[key] then return end\nend\nif player then\n  local pack = Packs[key]\n  x = pack.Price\nend", true},
      {"a check in the block the lookup is in", "if player then\n  local pack = Packs[key]\n  if not pack then return end\n  x = pack.Price\nend", false},
      {"a check after a block that closes", "local pack = Packs[key]\nif debug then print(1) end\nwhile false do end\nif not pack then return end\nx = pack.Price", false},
  };
  for (const auto& c : cases) {
    const std::string source =
        std::string("r.OnServerEvent:Connect(function(player, key)\n  if os.clock() - last < 1 then return end\n") +
        c.body + "\nend)";
    const auto out = scan::run(test::scripts_input({script("ServerScriptService.S", "Script", source)}));
    EXPECT_EQ(of_rule(out, "ROBLOX_REMOTE_001").size(), c.finding ? 1u : 0u) << c.name;
  }
}

// Sibling scripts of one name share a path: a site's handler is judged in
// the first script of its path, wherever in a large scan the others are.
TEST(RemoteRules, ScriptsSharingAPathAreJudgedInTheFirst) {
  const std::string unchecked = "r.OnServerEvent:Connect(function(p, amount)\n  x = amount\nend)";
  const std::string checked =
      "r.OnServerEvent:Connect(function(p, amount)\n  if typeof(amount) ~= 'number' then return end\n  x = amount\nend)";
  std::vector<ScanScript> scripts;
  for (int i = 0; i < 200; ++i) scripts.push_back(script("ServerScriptService.S" + std::to_string(i), "Script", checked));
  scripts[10] = script("ServerScriptService.Shared", "Script", unchecked);
  scripts[80] = script("ServerScriptService.Shared", "Script", checked);          // judged on the first's lines
  scripts[170] = script("ServerScriptService.Shared", "Script", "\n" + unchecked);  // no handler on its line there
  const auto out = scan::run(test::scripts_input(scripts));
  std::vector<std::uint64_t> lines;
  for (const auto& f : of_rule(out, "ROBLOX_REMOTE_001")) {
    EXPECT_EQ(f->affected_resources, FindingList<SharedText>{"ServerScriptService.Shared"});
    lines.push_back(*f->evidence.at(0).line);
  }
  EXPECT_EQ(lines, (std::vector<std::uint64_t>{1, 1}));
  EXPECT_EQ(of_rule(out, "ROBLOX_REMOTE_003").size(), 199u);  // every script but the one judged nowhere
}

TEST(RemoteRules, UnhandledRemotes) {
  bridge::ProjectGraph graph;
  for (auto [path, cls] : {std::pair{"R.A", "RemoteEvent"}, {"R.B", "BindableEvent"}, {"R.C", "Folder"}})
    graph.nodes[path] = bridge::GraphNode{path, path, cls, {}, false, {}, false, {}};
  auto in = test::scripts_input({script("StarterGui.L", "LocalScript", "A.OnClientEvent:Connect(f)")});
  in.graph = graph;
  auto out = scan::run(in);
  auto found = of_rule(out, "ROBLOX_REMOTE_004");
  ASSERT_EQ(found.size(), 1u);  // a client handler connects A; B has none; C is no remote
  EXPECT_EQ(found[0]->affected_resources, FindingList<SharedText>{"R.B"});

  in.scripts = {script("S", "Script", "print(1)")};
  EXPECT_TRUE(of_rule(scan::run(in), "ROBLOX_REMOTE_004").empty());  // no remote use at all
}

TEST(ClientStateRule, OnlyClientScriptsAndTheFirstLine) {
  const char* source = "local x = 1\nif coins.Value == Gold.Value then end\nCash.Value = 3";
  struct Case {
    const char* path;
    const char* cls;
    std::size_t findings;
  };
  const Case cases[] = {{"StarterGui.A", "LocalScript", 1}, {"StarterGui.A", "Script", 1},
                        {"ServerScriptService.A", "Script", 0}, {"StarterGui.A", "ModuleScript", 0}};
  for (const auto& c : cases) {
    auto out = scan::run(test::scripts_input({script(c.path, c.cls, source)}));
    auto found = of_rule(out, "ROBLOX_SEC_001");
    ASSERT_EQ(found.size(), c.findings) << c.cls;
    if (!found.empty()) {
      EXPECT_EQ(found[0]->evidence.at(0).line, 2u);  // "==" holds "="
    }
  }
}

}  // namespace
}  // namespace zelvador::doctor
