// The whole output of full scans, pinned: every finding in its order with
// all its texts, the remote analysis and the health, ids and times aside.
// The inputs are the fixture projects and scripts a text model gets wrong
// most easily (long brackets, nested comments, strings left open, CRLF,
// multi-byte text, very long lines), also at the size where the scan runs
// on several threads.
#include <fstream>
#include <functional>
#include <map>

#include "doctor/scan_fixture.hpp"

namespace zelvador::doctor {
namespace {

namespace fs = std::filesystem;

// Compared with on a normal run and rewritten when the pinning variable is set.
const fs::path kExpected = test::kFixtures / "listing" / "expected.txt";

// Scripts that fire, connect and validate remotes, loop and save, each with
// something unusual in its text.
std::vector<ScanScript> unusual_scripts() {
  // One line of 735 bytes, with a call behind a 500-letter string and a 200-letter argument, so
  // both the search and the quoted evidence meet a very long line.
  const std::string long_line = "local note = \"" + std::string(500, 'x') + "\" remote:FireServer(" +
                                std::string(200, 'y') + ")";
  // By Lua's rules a long bracket closes at its own level: "]]" does not end "[==[", while code
  // after "]==]" on the same line is live again. Comments don't nest, so "--[[ outer --[[ inner
  // ]]" ends at the first "]]" and the call behind it is code. Other entries leave a string, a
  // bracket or a loop open, use CRLF, or put multi-byte letters in names and arguments. One path
  // occurs twice with different texts, and two modules hold no code at all. Changing a byte here
  // changes the pinned listings.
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
  // Takes the part after the last dot, and must run before the path is moved away. Without a dot
  // rfind gives npos, which plus one wraps to 0, so the whole path becomes the name.
  std::string name = path.substr(path.rfind('.') + 1);
  return bridge::GraphNode{std::move(path), std::move(name), std::move(class_name), std::nullopt, false, {}, false, {}};
}

// Declares the remotes that the unusual scripts use and some trouble besides: a remote none of
// those scripts mentions, and a script node for which the input has no source.
bridge::ProjectGraph unusual_graph() {
  bridge::ProjectGraph g;
  for (const char* remote : {"ReplicatedStorage.Remotes.Buy", "ReplicatedStorage.Remotes.Ask",
                             "ReplicatedStorage.Remotes.Caf\xC3\xA9", "ReplicatedStorage.Remotes.Unused"})
    g.nodes[remote] = node(remote, "RemoteEvent");
  // A second Buy under another parent and of another class, so the last name alone does not
  // identify a remote.
  g.nodes["ReplicatedStorage.Other.Buy"] = node("ReplicatedStorage.Other.Buy", "RemoteFunction");
  g.nodes["ServerScriptService.Missing"] = node("ServerScriptService.Missing", "Script");
  return g;
}

// Each finding, remote site and the health as a line of JSON.
std::string listing(const ScanOutput& out) {
  std::string text;
  // Taken by value so that the id and the times, which differ between runs, can be blanked without
  // touching the output. Findings are written in the order of the scan, which makes the order part
  // of what is pinned.
  for (DoctorFinding f : out.findings) {
    f.id = {};
    f.created_at = {};
    f.updated_at = {};
    text += codec::write_json(f) + "\n";
  }
  for (const auto& site : out.remotes.sites) text += codec::write_json(site) + "\n";
  text += codec::write_json(out.remotes.declared) + "\n" + codec::write_json(out.remotes.unresolved) + "\n";
  // Copied for the same reason: the time of the scan must not reach the text.
  DoctorHealth health = out.health;
  health.scanned_at = {};
  text += codec::write_json(health) + "\n";
  return text;
}

// Where a listing that is not the pinned one is left for a look.
std::string left_for_a_look(const std::string& text, const std::string& name) {
  // The name keeps the small and the threaded listing in separate files, and a later failure
  // overwrites the earlier file. Binary mode leaves the line endings as they are, so the file can
  // be compared byte by byte with the pinned one.
  const fs::path at = fs::temp_directory_path() / ("doctor-listing-" + name + ".txt");
  std::ofstream(at, std::ios::binary) << text;
  return at.string();
}

TEST(DoctorListing, FixturesAndUnusualScriptsGiveTheirPinnedOutput) {
  std::string text;
  for (const char* name : {"graph", "remotes", "scripts", "ui"}) {
    // The heading names the input, so a difference in the long text can be traced to its scan.
    text += std::string("# ") + name + "\n" + listing(scan::run(test::fixture_input(name)));
  }
  text += "# ui on mobile\n" + listing(scan::run(test::fixture_input("ui", TargetPlatform::Mobile)));
  auto in = test::scripts_input(unusual_scripts());
  in.graph = unusual_graph();
  text += "# unusual\n" + listing(scan::run(in));
  // Goes on with the input of the scan before, so the graph and the unusual scripts are still in
  // it. The extra script, the two categories and the suppressed rule come on top.
  in.scripts.push_back({"StarterPlayer.StarterPlayerScripts.Hud", "LocalScript", "remote:FireServer()"});
  in.mode = ScanMode::Targeted;
  in.categories = {Category::Security, Category::Performance};
  in.suppressed_rule_ids = {"ROBLOX_REMOTE_003"};
  text += "# unusual, targeted\n" + listing(scan::run(in));

  std::string expected;
  // Being set is what counts, even to an empty value. The listing is then written as the new
  // expectation and compared with itself, so such a run passes whatever the scan gave.
  if (std::getenv("QUORVANE_PIN_DOCTOR_LISTING") != nullptr) {
    std::ofstream(kExpected, std::ios::binary) << text;
    expected = text;
  } else {
    expected = test::read_text(kExpected);
  }
  // Names a file instead of printing two long texts into the test log.
  if (text != expected) ADD_FAILURE() << "the listing differs; it is in " << left_for_a_look(text, "small");
}

// Enough scripts that masking, the rule passes and the sort run on threads.
std::vector<ScanScript> threaded_scripts() {
  std::vector<ScanScript> scripts;
  const auto unusual = unusual_scripts();
  const auto remotes = test::fixture_scripts("remotes");
  for (int copy = 0; copy < 12; ++copy) {
    // Counting modulo 7 makes paths collide: copy 7 gets the suffix 0 again, so suffixes 0 to 4
    // occur twice and 5 and 6 once. The remote scripts below use the plain number, so copying
    // alone makes no two of their paths equal.
    for (const auto& s : unusual) scripts.push_back({s.path + std::to_string(copy % 7), s.class_name, s.source});
    for (const auto& s : remotes) scripts.push_back({s.path + std::to_string(copy), s.class_name, s.source});
  }
  return scripts;
}

TEST(DoctorListing, ThreadedScanGivesItsPinnedOutput) {
  std::vector<ScanScript> scripts = threaded_scripts();
  // Twelve copies of the nine unusual scripts make 108, so the remotes fixture has to bring at
  // least two scripts to reach this size. The check reports a shrunken input before the pinned
  // values do.
  ASSERT_GE(scripts.size(), 128u);
  auto in = test::scripts_input(std::move(scripts));
  in.graph = unusual_graph();
  const auto out = scan::run(in);
  const std::string text = listing(out);
  // The two counts are checked before the hash because they tell more: the hash can say that
  // something differs, but not what.
  EXPECT_EQ(out.findings.size(), 222u);
  EXPECT_EQ(out.remotes.sites.size(), 120u);
  if (util::sha256_hex(text) != "47b4973dffbc60b873c31d83a01ffb7763f97bafa0025a9debb32447f2ec39a4")
    ADD_FAILURE() << "the listing differs; it is in " << left_for_a_look(text, "threaded");
}

// The threaded scan's scripts with their SHA-256, as code sync's files come.
std::vector<ScanScript> hashed(std::vector<ScanScript> scripts) {
  // The hash must belong to the text beside it. Code that edits a source later has to compute it
  // again, as the steps below do.
  for (auto& s : scripts) s.sha256 = util::sha256_hex(s.source);
  return scripts;
}

DoctorScanInput threaded_input() {
  auto in = test::scripts_input(hashed(threaded_scripts()));
  in.graph = unusual_graph();
  return in;
}

// Scans one after another through one memo, each changing what the last
// scan's judgements depend on: each gives the listing of a scan without it,
// and the memo then holds the scripts of that scan of a path of their own.
TEST(DoctorListing, ScansThroughTheScriptMemoGiveThePlainListing) {
  const auto remotes = test::fixture_scripts("remotes");
  // A named change to the input. The steps share one input and none is undone, so a step runs on
  // top of those before it: the mobile target, the suppressed rule and the single category stay in
  // force to the end.
  struct Step {
    const char* name;
    std::function<void(DoctorScanInput&)> change;
  };
  const Step steps[] = {
      {"first", [](DoctorScanInput&) {}},
      {"again, unchanged", [](DoctorScanInput&) {}},
      {"one text changed",
       [](DoctorScanInput& in) {
         // Two lines go in at the top, which moves whatever follows down by two, so judgements
         // kept from the last scan would carry wrong line numbers. The later class change leaves
         // the hash alone, so the text cannot be the one thing the memo goes by.
         auto& s = in.scripts.back();
         s.source = "while true do\nend\n" + s.source;
         s.sha256 = util::sha256_hex(s.source);
       }},
      {"one class changed", [](DoctorScanInput& in) { in.scripts.back().class_name = "ModuleScript"; }},
      {"on mobile", [](DoctorScanInput& in) { in.target = TargetPlatform::Mobile; }},
      {"a rule suppressed", [](DoctorScanInput& in) { in.suppressed_rule_ids = {"ROBLOX_PERF_003"}; }},
      {"security only",
       [](DoctorScanInput& in) {
         // The set of rules that run gets smaller here, so judgements made under the wider set
         // must not show up in the result.
         in.mode = ScanMode::Targeted;
         in.categories = {Category::Security};
       }},
      {"a remote no longer declared",
       [](DoctorScanInput& in) { in.graph->nodes.erase("ReplicatedStorage.Remotes.Buy"); }},
      {"without a graph", [](DoctorScanInput& in) { in.graph.reset(); }},
      {"another project", [](DoctorScanInput& in) { in.project_id = "p2"; }},
      {"half the scripts", [](DoctorScanInput& in) { in.scripts.resize(in.scripts.size() / 2); }},
      {"a text without its hash",
       [&](DoctorScanInput& in) { in.scripts.push_back({"ServerScriptService.Bare", "Script", remotes.front().source}); }},
  };
  // The same through a memo whose findings are kept apart: those and the
  // scan's own are the plain scan's findings, and the rest is as plain.
  const auto lines = [](std::vector<DoctorFinding> findings, const ScanOutput& out) {
    // Adds the findings kept per script to those of the scan itself. What lies apart in two lists
    // for each script is thereby one set again.
    for (const auto& script : out.kept)
      for (const auto* list : {&script->handler_findings, &script->script_findings})
        findings.insert(findings.end(), list->begin(), list->end());
    std::vector<std::string> text;
    for (DoctorFinding& f : findings) {
      f.id = f.created_at = f.updated_at = {};
      text.push_back(codec::write_json(f));
    }
    // Kept findings are appended at the end and so stand in another order than in the plain scan.
    // Sorting compares the content and leaves the order to the listing check.
    std::ranges::sort(text);
    return text;
  };
  // Works on a copy and empties both places where findings can be, which leaves the remote
  // analysis and the health to compare.
  const auto rest = [](ScanOutput out) {
    out.findings.clear();
    out.kept.clear();
    return listing(out);
  };
  // One memo for each way of running, so neither scan can profit from what the other has just
  // stored.
  ScriptMemo memo, apart_memo;
  auto in = threaded_input();
  for (const auto& step : steps) {
    step.change(in);
    // The reference for this step, scanned without a memo and so free of anything left from
    // earlier steps.
    const ScanOutput plain = scan::run(in);
    EXPECT_TRUE(listing(scan::run(in, memo)) == listing(plain)) << step.name;
    const ScanOutput apart = scan::run(in, apart_memo, scan::MemoFindings::Apart);
    EXPECT_EQ(lines(apart.findings, apart), lines(plain.findings, plain)) << step.name;
    EXPECT_EQ(rest(apart), rest(plain)) << step.name;
    std::map<std::string, int> paths;
    for (const auto& s : in.scripts) ++paths[s.path];
    std::size_t own = 0;
    // A script belongs in the memo when it has a hash and shares its path with no other. Two
    // scripts on one path could not be told apart by that key, and the one added last has no hash
    // to recognise its text by.
    for (const auto& s : in.scripts) own += !s.sha256.empty() && paths[s.path] == 1;
    // An exact size also catches leftovers: after the scripts are halved, the entries of the
    // dropped ones must be gone.
    EXPECT_EQ(memo.by_path.size(), own) << step.name;
    // Looking up a path that is not in the input inserts it with a count of 0, so a stale entry
    // fails this check by name.
    for (const auto& [path, judged] : memo.by_path) EXPECT_EQ(paths[path], 1) << step.name << ": " << path;
  }
}

// What the memo holds is what an unchanged script is said to have; a script
// whose text changed is judged again.
TEST(DoctorListing, AnUnchangedScriptIsJudgedFromTheMemoAndAChangedOneAnew) {
  auto in = test::scripts_input(hashed(test::fixture_scripts("remotes")));
  in.graph = test::fixture_json<bridge::ProjectGraph>("remotes", "graph.json");
  ScriptMemo memo;
  const std::string plain = listing(scan::run(in));
  // Fills the memo, and shows that the first pass through it changes nothing in the result.
  ASSERT_EQ(listing(scan::run(in, memo)), plain);
  const std::string shop = "ServerScriptService.Shop";
  ASSERT_TRUE(memo.by_path.contains(shop));
  // A reference into the memo, so the new titles change what it holds. The list must not be empty,
  // or the comparison below would hold without proving anything.
  auto& kept = memo.by_path.at(shop)->handler_findings;
  ASSERT_FALSE(kept.empty());
  for (auto& f : kept) f.title = SharedText("Said by the memo");
  // Picks the findings whose first affected resource is the Shop script, so every finding in the
  // output needs at least one resource.
  const auto titles = [](const ScanOutput& out) {
    std::vector<std::string> said;
    for (const auto& f : out.findings)
      if (f.affected_resources.front() == "ServerScriptService.Shop") said.push_back(f.title.str());
    return said;
  };
  // The input is unchanged, so each Shop finding must come back with the planted title. A scan
  // that judged the script again would give the real ones.
  const auto from_memo = titles(scan::run(in, memo));
  EXPECT_EQ(from_memo, std::vector<std::string>(kept.size(), "Said by the memo"));

  auto& text = std::ranges::find(in.scripts, shop, &ScanScript::path)->source;
  // Just a comment, with no new code in it: the changed text, and with it the changed hash, must
  // be enough to have the script judged again.
  text += "\n-- edited\n";
  in = test::scripts_input(hashed(std::move(in.scripts)));
  // The input was built anew to renew the hashes, which dropped the graph, so it has to be set
  // again.
  in.graph = test::fixture_json<bridge::ProjectGraph>("remotes", "graph.json");
  const auto anew = scan::run(in, memo);
  EXPECT_EQ(listing(anew), listing(scan::run(in)));
  // The planted titles must be gone, which shows that the old entry was not used for the edited
  // script.
  EXPECT_TRUE(std::ranges::none_of(titles(anew), [](const std::string& t) { return t == "Said by the memo"; }));
}

}  // namespace
}  // namespace zelvador::doctor
