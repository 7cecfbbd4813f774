// The whole output of full scans, pinned: every finding in its order with
// all its texts, the remote analysis and the health, ids and times aside.
// The inputs are the fixture projects and scripts a text model gets wrong
// most easily (long brackets, nested comments, strings left open, CRLF,
// multi-byte text, very long lines), also at the size where the scan runs
// on several threads.
#include <fstream>

#include "doctor/scan_fixture.hpp"

namespace zelvador::doctor {
namespace {

namespace fs = std::filesystem;

const fs::path kExpected = test::kFixtures / "listing" / "expected.txt";

// Scripts that fire, connect and validate remotes, loop and save, each with
// something unusual in its text.
std::vector<ScanScript> unusual_scripts() {
  const std::string long_line = "local note = \"" + std::string(500, 'x') + "\" remote:FireServer(" +
                                std::string(200, 'y') + ")";
  return {
      {"ServerScriptService.Long", "Script",
       "local Buy = game.ReplicatedStorage.Remotes.Buy\n"
       "local s = [==[ a long string\n"
       "Buy:FireServer(1) ]] still inside -- not a comment\n"
       "\"not a quote ]==] Buy.OnServerEvent:Connect(function(player, amount, item)\n"
       "  local coins = player.leaderstats.Coins\n"
       "  coins.Value = coins.Value - amount\n"
       "  item:Destroy()\n"
       "end)\n"},
      {"ServerScriptService.Nested", "Script",
       "--[[ outer --[[ inner ]] Remote:FireAllClients() still code?\n"
       "--[=[ level one ]] not closed yet\n"
       "RunService.Heartbeat:Connect(function() workspace:GetChildren() end) ]=]\n"
       "RunService.Heartbeat:Connect(function(dt)\n"
       "  for _, p in workspace:GetDescendants() do --[[ a comment\n"
       "  over lines ]] p:FindFirstChild(\"x\")\n"
       "  end\n"
       "end)\n"},
      {"StarterPlayer.StarterPlayerScripts.Open", "LocalScript",
       "local s = \"an open string Remote:FireServer()\n"
       "Remote:FireServer('a \\' quoted', \"b \\\" quoted\")\n"
       "player.leaderstats.Coins.Value = 5\n"
       "local t = [[ never closed\n"
       "Remote:InvokeServer()\n"
       "DataStoreService:GetDataStore(\"x\"):SetAsync(\"k\", 1)\n"},
      {"ServerScriptService.Unclosed", "Script",
       "local Ask = game.ReplicatedStorage.Remotes.Ask\r\n"
       "Ask.OnServerInvoke = function(player, name, count)\r\n"
       "  local all = workspace:GetChildren()\r\n"
       "  if count > 3 then return end\r\n"
       "  return name.Text\r\n"
       "while true do\r\n"
       "  store:SetAsync(\"k\", all)\r\n"
       "  repeat\r\n"
       "    x = x:WaitForChild(\"y\")\r\n"},
      {"ServerScriptService.Multi\xC3\xA9|byte\\path", "Script",
       "-- caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80 in a comment\n"
       "local r\xC3\xA9mote = game.ReplicatedStorage.Remotes.Caf\xC3\xA9\n"
       "r\xC3\xA9mote.OnServerEvent:Connect(function(player, \xC3\xA9t\xC3\xA9, n)\n"
       "  local debounce = tick()\n"
       "  if typeof(n) ~= \"number\" then return end\n"
       "  n = n + \xC3\xA9t\xC3\xA9 \xE2\x80\x94 1\n"
       "end)\n"
       "\t  \t\n"
       "UserInputService.InputBegan:Connect(function(input)\n"
       "  local gui = player.PlayerGui:WaitForChild(\"Main\")\n"
       "end)\n" +
           long_line},
      {"ReplicatedStorage.Empty", "ModuleScript", ""},
      {"ReplicatedStorage.Only", "ModuleScript", "\n\n\r\n"},
      {"ServerScriptService.Long", "Script", "remote:FireClient(player) -- the same path again\n"},
      {"StarterGui.Hover.Button", "Script",
       "button.MouseEnter:Connect(function() frame.Visible = true end)\n"
       "RunService.RenderStepped:Connect(function() local c = camera:GetChildren() end)\n"
       "game:GetService(\"RunService\").Stepped:Connect(function() Instance.new(\"Part\") end)\n"},
  };
}

bridge::GraphNode node(std::string path, std::string class_name) {
  std::string name = path.substr(path.rfind('.') + 1);
  return bridge::GraphNode{std::move(path), std::move(name), std::move(class_name), std::nullopt, false, {}, false, {}};
}

bridge::ProjectGraph unusual_graph() {
  bridge::ProjectGraph g;
  for (const char* remote : {"ReplicatedStorage.Remotes.Buy", "ReplicatedStorage.Remotes.Ask",
                             "ReplicatedStorage.Remotes.Caf\xC3\xA9", "ReplicatedStorage.Remotes.Unused"})
    g.nodes[remote] = node(remote, "RemoteEvent");
  g.nodes["ReplicatedStorage.Other.Buy"] = node("ReplicatedStorage.Other.Buy", "RemoteFunction");
  g.nodes["ServerScriptService.Missing"] = node("ServerScriptService.Missing", "Script");
  return g;
}

// Each finding, remote site and the health as a line of JSON.
std::string listing(const ScanOutput& out) {
  std::string text;
  for (DoctorFinding f : out.findings) {
    f.id = {};
    f.created_at = {};
    f.updated_at = {};
    text += codec::write_json(f) + "\n";
  }
  for (const auto& site : out.remotes.sites) text += codec::write_json(site) + "\n";
  text += codec::write_json(out.remotes.declared) + "\n" + codec::write_json(out.remotes.unresolved) + "\n";
  DoctorHealth health = out.health;
  health.scanned_at = {};
  text += codec::write_json(health) + "\n";
  return text;
}

// Where a listing that is not the pinned one is left for a look.
std::string left_for_a_look(const std::string& text, const std::string& name) {
  const fs::path at = fs::temp_directory_path() / ("doctor-listing-" + name + ".txt");
  std::ofstream(at, std::ios::binary) << text;
  return at.string();
}

TEST(DoctorListing, FixturesAndUnusualScriptsGiveTheirPinnedOutput) {
  std::string text;
  for (const char* name : {"graph", "remotes", "scripts", "ui"}) {
    text += std::string("# ") + name + "\n" + listing(scan::run(test::fixture_input(name)));
  }
  text += "# ui on mobile\n" + listing(scan::run(test::fixture_input("ui", TargetPlatform::Mobile)));
  auto in = test::scripts_input(unusual_scripts());
  in.graph = unusual_graph();
  text += "# unusual\n" + listing(scan::run(in));
  in.scripts.push_back({"StarterPlayer.StarterPlayerScripts.Hud", "LocalScript", "remote:FireServer()"});
  in.mode = ScanMode::Targeted;
  in.categories = {Category::Security, Category::Performance};
  in.suppressed_rule_ids = {"ROBLOX_REMOTE_003"};
  text += "# unusual, targeted\n" + listing(scan::run(in));

  std::string expected;
  if (std::getenv("QUORVANE_PIN_DOCTOR_LISTING") != nullptr) {
    std::ofstream(kExpected, std::ios::binary) << text;
    expected = text;
  } else {
    expected = test::read_text(kExpected);
  }
  if (text != expected) ADD_FAILURE() << "the listing differs; it is in " << left_for_a_look(text, "small");
}

// Enough scripts that masking, the rule passes and the sort run on threads.
TEST(DoctorListing, ThreadedScanGivesItsPinnedOutput) {
  std::vector<ScanScript> scripts;
  const auto unusual = unusual_scripts();
  const auto remotes = test::fixture_scripts("remotes");
  for (int copy = 0; copy < 12; ++copy) {
    for (const auto& s : unusual) scripts.push_back({s.path + std::to_string(copy % 7), s.class_name, s.source});
    for (const auto& s : remotes) scripts.push_back({s.path + std::to_string(copy), s.class_name, s.source});
  }
  ASSERT_GE(scripts.size(), 128u);
  auto in = test::scripts_input(std::move(scripts));
  in.graph = unusual_graph();
  const auto out = scan::run(in);
  const std::string text = listing(out);
  EXPECT_EQ(out.findings.size(), 222u);
  EXPECT_EQ(out.remotes.sites.size(), 120u);
  if (util::sha256_hex(text) != "47b4973dffbc60b873c31d83a01ffb7763f97bafa0025a9debb32447f2ec39a4")
    ADD_FAILURE() << "the listing differs; it is in " << left_for_a_look(text, "threaded");
}

}  // namespace
}  // namespace zelvador::doctor
