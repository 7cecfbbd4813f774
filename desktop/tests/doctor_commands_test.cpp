// The Doctor commands through the dispatcher, on a project made by the
// project commands.
#include <gtest/gtest.h>

#include <fstream>

#include "command_fixture.hpp"
#include "doctor/doctor.hpp"
#include "service.hpp"
#include "support/fake_studio_plugin.hpp"
#include "support/studio_items.hpp"

namespace quorvane {
namespace {

// Gives each test an open service and one new project, whose id the tests pass as projectId.
struct DoctorCommands : test::CommandTest {
  std::string project_id;

  void SetUp() override {
    // Has to come before the first call, which needs the opened service.
    open();
    const Answer a = call("create_project", {{"input", {{"name", "Arena"},
                                                         {"rootPath", (dir.path() / "arena").string()},
                                                         {"engine", "roblox_studio"},
                                                         {"target", "pc"}}}});
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // project_id.
    ASSERT_TRUE(a.ok) << a.value.dump();
    project_id = a.value["id"];
  }

  // A stored finding of the rule, open, with one evidence entry on line 4.
  std::string seed(const std::string& id, const std::string& rule_id) {
    // Written straight to the store, so a test can have a finding without a scan that would
    // produce it. For "Shop" the affected resource is ServerScriptService.Shop.
    zelvador::doctor::DoctorFinding f;
    f.id = id;
    f.project_id = project_id;
    f.rule_id = rule_id;
    f.rule_version = 1;
    f.severity = zelvador::doctor::DoctorSeverity::Error;
    f.title = "Problem " + id;
    f.evidence = {{"ServerScriptService." + id, "here", 4}};
    f.affected_resources = {"ServerScriptService." + id};
    // Computed from the rule and the affected resources, so it has to follow the line that sets
    // them.
    f.fingerprint = zelvador::doctor::fingerprint(rule_id, f.affected_resources);
    f.created_at = f.updated_at = "2025-06-01T08:00:00.000Z";
    EXPECT_TRUE(zelvador::doctor::upsert_doctor_finding(service().store(), f));
    return id;
  }
  // Returns the ids of the suppressed rules in catalogue order, which lets a test check that the
  // suppression list and the rule list agree.
  Json rules_marked() {
    Json out = Json::array();
    const Answer rules = call("doctor_rules", {{"projectId", project_id}});
    for (const auto& r : rules.value)
      if (r["suppressed"].get<bool>()) out.push_back(r["id"].get<std::string>());
    return out;
  }
};

TEST_F(DoctorCommands, RulesListTheCatalogueInOrder) {
  const Answer a = call("doctor_rules", {{"projectId", project_id}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value.size(), 29u);
  // Compares the whole first entry as text, which fixes its key order and wording along with the
  // values.
  EXPECT_EQ(a.value[0].dump(),
            R"({"id":"ROBLOX_REMOTE_001","category":"security","severityDefault":"error",)"
            R"("description":"A server remote handler uses a client-supplied value with no visible validation.",)"
            R"("whyItMatters":"Clients are not trusted. A value that arrives from a client and is used directly can )"
            R"(be replaced with any other value.","version":1,"needsSource":true,"suppressed":false})");
  EXPECT_EQ(a.value[28]["id"], "QUORVANE_CTX_003");
  int needs_source = 0;
  // The 15 rules counted here are the same number that the quick scan below reports as not run.
  for (const auto& r : a.value) needs_source += r["needsSource"].get<bool>() ? 1 : 0;
  EXPECT_EQ(needs_source, 15);
}

TEST_F(DoctorCommands, QuickScanOfAFreshProject) {
  const Answer a = call("doctor_scan", {{"projectId", project_id}, {"mode", "quick"}, {"categories", Json::array()}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::vector<std::string> keys;
  // Walks the answer with an iterator because the order of the keys is part of what is checked.
  for (auto it = a.value.begin(); it != a.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"health", "findings", "remotes", "suppressions", "listed", "sitesTotal"}));
  // A scan with no findings is still not reported as healthy here: the three gaps below leave the
  // analysis incomplete.
  EXPECT_EQ(a.value["health"]["state"], "incomplete_analysis");
  EXPECT_EQ(a.value["health"]["mode"], "quick");
  EXPECT_EQ(a.value["health"]["coverageGaps"].dump(),
            R"(["Quick scan: 15 rules that need script source did not run. Run a Full scan to include them.",)"
            R"("No GUI snapshot, so UI and mobile layout rules did not run.",)"
            R"("No Asset Bank records for this project, so asset budget rules did not run."])");
  EXPECT_EQ(a.value["findings"].dump(), "[]");
  EXPECT_EQ(a.value["remotes"].dump(), R"({"sites":[],"declared":[],"unresolved":[]})");
  EXPECT_EQ(a.value["listed"].dump(), R"({"total":0,"openErrors":0,"openWarnings":0,"openInfos":0,"categories":[]})");
  EXPECT_EQ(a.value["sitesTotal"], 0);

  const Answer full = call("doctor_scan", {{"projectId", project_id}, {"mode", "full"}, {"categories", Json::array()}});
  ASSERT_TRUE(full.ok);
  // A Full scan does try the source rules, so the first gap changes from "did not run in quick
  // mode" to "no source was available".
  EXPECT_EQ(full.value["health"]["coverageGaps"][0],
            "No script source was available, so security, performance and data rules did not run.");
  const Answer listed = call("doctor_findings", {{"projectId", project_id}});
  ASSERT_TRUE(listed.ok);
  // Two scans have run by now, and neither may have left a stored finding behind.
  EXPECT_EQ(listed.value.dump(), "[]");
}

TEST_F(DoctorCommands, RefusesUnknownProjectsModesAndCategories) {
  // Mode and categories are valid, so the unknown project is the one possible cause of the
  // refusal.
  EXPECT_EQ(error_of("doctor_scan", {{"projectId", "nope"}, {"mode", "quick"}, {"categories", Json::array()}}),
            R"({"kind":"not_found","message":"not found: project nope"})");
  const std::string mode =
      error_of("doctor_scan", {{"projectId", project_id}, {"mode", "slow"}, {"categories", Json::array()}});
  // Looks for the fragment that names the bad value, which leaves the rest of the message free to
  // change.
  EXPECT_NE(mode.find("unknown variant `slow`"), std::string::npos) << mode;
  const std::string category =
      error_of("doctor_scan", {{"projectId", project_id}, {"mode", "full"}, {"categories", {"gameplay"}}});
  EXPECT_NE(category.find("unknown variant `gameplay`"), std::string::npos) << category;
}

TEST_F(DoctorCommands, SuppressionsAnswerTheWholeListByRuleId) {
  // The lower-case spelling of a real rule id is refused, so ids are matched with their case.
  EXPECT_EQ(error_of("doctor_suppress_rule", {{"projectId", project_id}, {"ruleId", "roblox_perf_001"}, {"reason", nullptr}}),
            R"({"kind":"invalid","message":"no rule called roblox_perf_001"})");
  // The refused call must not have stored a suppression.
  EXPECT_EQ(rules_marked(), Json::array());

  // Returns the answer's text, which is the whole list after the change and not just the rule that
  // was named.
  const auto suppress = [&](const char* rule, Json reason) {
    const Answer a = call("doctor_suppress_rule", {{"projectId", project_id}, {"ruleId", rule}, {"reason", reason}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value.dump();
  };
  EXPECT_EQ(suppress("ROBLOX_PERF_002", "too noisy"), R"([{"ruleId":"ROBLOX_PERF_002","reason":"too noisy"}])");
  EXPECT_EQ(rules_marked(), Json::array({"ROBLOX_PERF_002"}));
  // PERF_001 was added second but is listed first: the order follows the rule id, not the time of
  // suppression.
  EXPECT_EQ(suppress("ROBLOX_PERF_001", nullptr),
            R"([{"ruleId":"ROBLOX_PERF_001","reason":null},{"ruleId":"ROBLOX_PERF_002","reason":"too noisy"}])");

  const auto lift = [&](const char* rule) {
    const Answer a = call("doctor_unsuppress_rule", {{"projectId", project_id}, {"ruleId", rule}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value.dump();
  };
  // Lifting a rule that is not suppressed succeeds and answers the unchanged list.
  EXPECT_EQ(lift("ROBLOX_UI_001"),
            R"([{"ruleId":"ROBLOX_PERF_001","reason":null},{"ruleId":"ROBLOX_PERF_002","reason":"too noisy"}])");
  EXPECT_EQ(lift("ROBLOX_PERF_001"), R"([{"ruleId":"ROBLOX_PERF_002","reason":"too noisy"}])");
  // Asks the rule list as well, so the lifted rule must be unmarked there and the other one still
  // marked.
  EXPECT_EQ(rules_marked(), Json::array({"ROBLOX_PERF_002"}));
}

TEST_F(DoctorCommands, JudgementsAnswerTheChangedFinding) {
  const std::string id = seed("Shop", "ROBLOX_REMOTE_001");
  const Answer ignored = call("doctor_ignore_finding", {{"findingId", id}, {"note", nullptr}});
  ASSERT_TRUE(ignored.ok) << ignored.value.dump();
  EXPECT_EQ(ignored.value["status"], "ignored");
  // The key has to be present and hold null; leaving it out would be a different answer for the
  // page.
  EXPECT_TRUE(ignored.value.contains("note"));
  EXPECT_TRUE(ignored.value["note"].is_null());

  const Answer noted = call("doctor_ignore_finding", {{"findingId", id}, {"note", "  by design "}});
  // A second ignore of the same finding replaces the note, and the spaces around it are trimmed.
  EXPECT_EQ(noted.value["note"], "by design");
  const Answer listed = call("doctor_findings", {{"projectId", project_id}});
  ASSERT_EQ(listed.value.size(), 1u);
  // Read back through another command, which shows that the note was stored and not merely echoed.
  EXPECT_EQ(listed.value[0]["note"], "by design");

  const Answer reopened = call("doctor_reopen_finding", {{"findingId", id}});
  ASSERT_TRUE(reopened.ok);
  EXPECT_EQ(reopened.value["status"], "open");
  // Reopening drops the note together with the ignored status.
  EXPECT_TRUE(reopened.value["note"].is_null());

  // One table for the three commands that take a findingId, so they are held to the same answer
  // for an unknown id.
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
           {"doctor_ignore_finding", {{"findingId", "nope"}, {"note", "x"}}},
           {"doctor_reopen_finding", {{"findingId", "nope"}}},
           {"doctor_fix_brief", {{"findingId", "nope"}}}})
    EXPECT_EQ(error_of(cmd, args), R"({"kind":"not_found","message":"not found: no such finding"})") << cmd;
}

TEST_F(DoctorCommands, FixBriefKeysAndScope) {
  const std::string id = seed("Shop", "ROBLOX_REMOTE_001");
  const Answer a = call("doctor_fix_brief", {{"findingId", id}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  std::vector<std::string> keys;
  for (auto it = a.value.begin(); it != a.value.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"findingId", "title", "prompt", "scope"}));
  EXPECT_EQ(a.value["findingId"], id);
  // The scope is the finding's affected resources, here the single path that seed derived from the
  // id.
  EXPECT_EQ(a.value["scope"], Json::array({"ServerScriptService.Shop"}));
  const std::string prompt = a.value["prompt"];
  EXPECT_NE(prompt.find("<project_content>\n- ServerScriptService.Shop line 4: here\n</project_content>"),
            std::string::npos);
}

TEST_F(DoctorCommands, RegressionWithAndWithoutProtectedFeatures) {
  // A braced list of plain strings becomes a JSON array. It would become an object just if each
  // element were itself a pair starting with a string.
  const Json changed = {"ServerScriptService.Shop", "ServerScriptService.Bank"};
  const Answer none = call("doctor_regression", {{"projectId", project_id}, {"changed", changed}});
  ASSERT_TRUE(none.ok) << none.value.dump();
  // The changed list comes back in the order given, even when no feature is affected.
  EXPECT_EQ(none.value.dump(), R"({"changed":["ServerScriptService.Shop","ServerScriptService.Bank"],"affected":[]})");

  ASSERT_TRUE(call("add_protected_feature", {{"projectId", project_id},
                                             {"input", {{"name", "Shop"}, {"scripts", {"ServerScriptService.Shop"}},
                                                        {"knownTests", {"buy a sword"}}}}})
                  .ok);
  const Answer some = call("doctor_regression", {{"projectId", project_id}, {"changed", changed}});
  // Bank was changed too, but no protected feature names it, so "via" holds Shop alone.
  EXPECT_EQ(some.value["affected"].dump(),
            R"([{"feature":"Shop","via":["ServerScriptService.Shop"],"knownTests":["buy a sword"]}])");

  // A single string is not accepted in place of a list of one.
  const std::string bad = error_of("doctor_regression", {{"projectId", project_id}, {"changed", "Shop"}});
  EXPECT_NE(bad.find("invalid"), std::string::npos) << bad;
}

// A game whose every script code sync put in Studio: a Full scan judges
// them from the files whose bytes Studio holds, and names them.
struct DoctorOnASyncedPlace : DoctorCommands {
  // First port of the range that the bridge and the fake plugin share. Zero means none was found,
  // and SetUp stops on it.
  std::uint16_t base = zelvador::test::free_port_range();
  test::ScopedEnv env;
  // Optional because it can be built just after the bridge has been started.
  std::optional<zelvador::test::FakeStudioPlugin> plugin;
  std::filesystem::path root;

  void SetUp() override {
    ASSERT_NE(base, 0);
    // Set before the base SetUp opens the service, so the port is in place by the time the bridge
    // starts.
    env.set("QUORVANE_BRIDGE_PORT", std::to_string(base));
    DoctorCommands::SetUp();
    root = dir.path() / "arena";
    // Maps folders to places in the game: game/shared becomes ReplicatedStorage.Shared and
    // game/server becomes ServerScriptService.Server. So Shop.server.luau is found as
    // ServerScriptService.Server.Shop, the path used in the test below.
    write("default.project.json",
          R"({"name":"Arena","tree":{"$className":"DataModel","ReplicatedStorage":{"Shared":{"$path":"game/shared"}},)"
          R"("ServerScriptService":{"Server":{"$path":"game/server"}}}})");
    write("game/shared/Util.luau", "return { start = 1 }\n");
    // Shop requires Util and saves to a DataStore with no protection around the call. The first
    // keeps Util from counting as unused, the second is what the data rule reports. The CRLF
    // endings make the file's exact bytes matter.
    write("game/server/Shop.server.luau",
          "local RS = game:GetService(\"ReplicatedStorage\")\r\n"
          "local Util = require(RS.Shared.Util)\r\n"
          "local store = game:GetService(\"DataStoreService\"):GetDataStore(\"coins\")\r\n"
          "store:SetAsync(\"k\", Util.start)\r\n");
    const Answer started = call("start_roblox_bridge", {{"projectId", project_id}});
    ASSERT_TRUE(started.ok) << started.value.dump();
    plugin.emplace(base);
    // The pairing token comes from the answer that started the bridge, so the handshake cannot be
    // done earlier.
    ASSERT_EQ(plugin->handshake(started.value["pairingToken"], {{"pluginVersion", "0.22.0"}, {"projectMarker", project_id}})
                  .status,
              200);
  }
  void TearDown() override { call("stop_roblox_bridge"); }
  void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories((root / path).parent_path());
    // Binary mode keeps line endings as given on each platform. The temporary stream closes at the
    // end of the statement, so the full text is on disk before the next sync or scan reads it.
    std::ofstream(root / path, std::ios::binary) << text;
  }
  // One round of code sync as the plugin runs it: the pull, then its report.
  void sync(const Json& report = Json::object()) {
    // An empty "have" says the plugin holds no script yet.
    const auto pull = plugin->post("/v1/sync/pull", R"({"have":{}})");
    ASSERT_EQ(pull.status, 200) << pull.raw;
    Json r = report;
    // The report carries the version of the pull just made, which ties it to that round. Extra
    // fields, such as studioEdited, come from the caller.
    r["version"] = pull.json()["version"];
    ASSERT_EQ(plugin->post("/v1/sync/result", r.dump()).status, 200);
  }
  Json scan(const char* mode = "full") {
    const Answer a = call("doctor_scan", {{"projectId", project_id}, {"mode", mode}, {"categories", Json::array()}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value;
  }
  // The rules of the open findings about the script.
  static std::vector<std::string> rules_on(const Json& result, const std::string& path) {
    std::vector<std::string> out;
    // Findings with another status are left out, and a finding counts when the path is among its
    // affected resources. The ids keep the order of the scan's answer.
    for (const auto& f : result["findings"])
      for (const auto& r : f["affectedResources"])
        if (f["status"] == "open" && r == path) out.push_back(f["ruleId"]);
    return out;
  }
};

TEST_F(DoctorOnASyncedPlace, AFullScanJudgesTheScriptsCodeSyncPutInStudio) {
  const std::string shop = "ServerScriptService.Server.Shop", util = "ReplicatedStorage.Shared.Util";
  // Before a round is reported nothing was put there.
  EXPECT_EQ(scan()["health"]["scriptsFromSync"], 0);
  sync();
  const Json full = scan();
  // All three counts are 2: both scripts are known, both were analysed, and both took their text
  // from sync.
  EXPECT_EQ(full["health"]["scriptsFromSync"], 2);
  EXPECT_EQ(full["health"]["scriptsKnown"], 2);
  EXPECT_EQ(full["health"]["scriptsAnalyzed"], 2);
  EXPECT_EQ(rules_on(full, shop), std::vector<std::string>{"ROBLOX_DATA_002"});
  // Util is required by a script judged with it, so it is not called unused.
  EXPECT_EQ(rules_on(full, util), std::vector<std::string>{});
  // The gap about missing script source, which a fresh project gets, must be gone once sync
  // supplies the text.
  for (const auto& gap : full["health"]["coverageGaps"])
    EXPECT_EQ(gap.get<std::string>().find("script source"), std::string::npos) << gap;
  EXPECT_EQ(scan("quick")["health"]["scriptsFromSync"], 0) << "a quick scan reads no source";

  // Studio's own text, read from the selection, stands for its script.
  ASSERT_EQ(plugin->selection({{"items", Json::array({zelvador::test::studio_items::listed("Shop", "Script", shop)})}}).status,
            200);
  ASSERT_TRUE(call("request_studio_script_source").ok);
  ASSERT_EQ(plugin->answer_script_source(plugin->heartbeat().json(),
                                         Json::array({zelvador::test::studio_items::script("Shop", shop, "print(1)\n", "Script")}))
                .status,
            200);
  const Json read = scan();
  // Shop is now judged from Studio's text, which leaves Util as the one script taken from sync, so
  // the count falls from 2 to 1.
  EXPECT_EQ(read["health"]["scriptsFromSync"], 1);
  EXPECT_EQ(rules_on(read, shop), std::vector<std::string>{}) << "Studio's text holds no DataStore call";

  // A file changed since the round is not what Studio holds; a script Studio
  // edited since is not either.
  write("game/shared/Util.luau", "return { start = 2 }\n");
  // Util's file now says 2 while the synced text said 1, so it no longer counts, and Shop still
  // comes from the selection. That leaves 0.
  EXPECT_EQ(scan()["health"]["scriptsFromSync"], 0);
  write("game/shared/Util.luau", "return { start = 1 }\n");
  // Writing the old bytes again restores the match, so the comparison rests on content and not on
  // the fact that the file was written.
  EXPECT_EQ(scan()["health"]["scriptsFromSync"], 1);
  // The file and the last round agree again, yet the report names Util as edited in Studio.
  // Matching bytes on disk are then not enough, and the count goes back to 0.
  sync({{"studioEdited", {util}}, {"errors", {util + ": edited in Studio since the last sync"}}});
  EXPECT_EQ(scan()["health"]["scriptsFromSync"], 0);
}

}  // namespace
}  // namespace quorvane
