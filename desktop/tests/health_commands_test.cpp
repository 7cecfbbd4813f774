// The support commands through the dispatcher: the health report, the
// diagnostic bundle and its export, and opening the data folder.
#include <filesystem>

#include "command_fixture.hpp"
#include "util.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// One switch sets all five fields, so a test starts from everything on or everything off. A test
// that needs an incomplete set erases a key from the result, because a missing field is refused
// rather than read as false.
Json options(bool on) {
  return {{"includeLogs", on}, {"includeHealth", on}, {"includeRecentErrors", on}, {"includeMemory", on},
          {"includeProjectList", on}};
}

// GoogleTest builds a new fixture object for each TEST_F, so open() has run before each body and
// the tests can call commands at once.
struct HealthCommands : test::CommandTest {
  HealthCommands() { open(); }
};

TEST_F(HealthCommands, HealthReportWithoutAStudioBridge) {
  const Answer a = call("quorvane_health");
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(a.value["checks"].size(), 8u);
  std::vector<std::string> keys;
  // The keys are compared in the order the object yields them. That order is not alphabetical
  // ("version" comes before "checks"), so the test also holds the report to its insertion order.
  for (const auto& [k, v] : a.value.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "checks", "overall", "headline", "checkedAt"}));
  // Checks are picked by position here and in the next test: 4 is the bridge and 7 the last of the
  // eight. An area inserted before them shifts these indexes.
  const auto& bridge = a.value["checks"][4];
  EXPECT_EQ(bridge.dump(),
            R"({"area":"roblox_bridge","state":"warning","detail":"The local bridge is not running",)"
            R"("fix":"Start it from the Roblox panel when you want Studio connected."})");
  // A check with nothing to fix holds null here, not an empty text.
  EXPECT_EQ(a.value["checks"][0]["fix"], nullptr);
  EXPECT_EQ(a.value["overall"], "warning");
}

TEST_F(HealthCommands, MachineReadingsAreClaimedOnceTheProbeReadsTheMachine) {
  const Answer a = call("quorvane_health");
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["checks"][7].dump(),
            R"({"area":"resource_manager","state":"healthy","detail":"Watching CPU and memory","fix":null})");
}

TEST_F(HealthCommands, BundleFollowsTheOptionsAndRefusesAMissingOne) {
  const Answer none = call("diagnostic_bundle", {{"options", options(false)}});
  ASSERT_TRUE(none.ok) << none.value.dump();
  EXPECT_EQ(none.value["health"], nullptr);
  // Six parts are excluded with every switch off and three with every switch on, so three entries
  // stay whatever the options say, and the count does not grow by one per switch.
  EXPECT_EQ(none.value["excluded"].size(), 6u);
  EXPECT_EQ(none.value["logs"], Json::array());

  const Answer all = call("diagnostic_bundle", {{"options", options(true)}});
  ASSERT_TRUE(all.ok);
  EXPECT_EQ(all.value["health"]["checks"].size(), 8u);
  EXPECT_EQ(all.value["excluded"].size(), 3u);

  Json partial = options(true);
  partial.erase("includeMemory");
  const Answer refused = call("export_diagnostic_bundle", {{"options", partial}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.dump().find("missing field `includeMemory`"), std::string::npos) << refused.value.dump();
  // The refusal comes before anything is written: not even the export's folder is made.
  EXPECT_FALSE(fs::exists(data_dir() / "diagnostics"));
}

TEST_F(HealthCommands, TheBundleCarriesTheCommandsThatFailedLately) {
  const Answer before = call("diagnostic_bundle", {{"options", options(true)}});
  ASSERT_TRUE(before.ok);
  EXPECT_EQ(before.value["logs"], Json::array());
  EXPECT_EQ(before.value["recentErrors"], Json::array());

  // Two failures of different kinds, one field missing and then no options at all. Their order
  // matters, since the entries are checked by index below.
  Json partial = options(true);
  partial.erase("includeMemory");
  ASSERT_FALSE(call("export_diagnostic_bundle", {{"options", partial}}).ok);
  ASSERT_FALSE(call("diagnostic_bundle").ok);

  const Answer after = call("diagnostic_bundle", {{"options", options(true)}});
  ASSERT_TRUE(after.ok);
  // Exactly two entries, oldest first: the successful call made before the failures adds none.
  ASSERT_EQ(after.value["logs"].size(), 2u) << after.value["logs"].dump();
  EXPECT_EQ(after.value["logs"][0]["level"], "error");
  EXPECT_EQ(after.value["logs"][0]["scope"], "export_diagnostic_bundle");
  EXPECT_NE(after.value["logs"][0]["message"].get<std::string>().find("includeMemory"), std::string::npos);
  EXPECT_EQ(after.value["logs"][1]["scope"], "diagnostic_bundle");
  ASSERT_EQ(after.value["recentErrors"].size(), 2u);
  EXPECT_TRUE(after.value["recentErrors"][1].get<std::string>().starts_with("diagnostic_bundle: "));

  // Left out when the options say so.
  const Answer none = call("diagnostic_bundle", {{"options", options(false)}});
  // The failures were listed a moment ago, so empty arrays here come from the options and not from
  // an empty record.
  EXPECT_EQ(none.value["logs"], Json::array());
  EXPECT_EQ(none.value["recentErrors"], Json::array());
}

TEST_F(HealthCommands, ExportWritesAFileWithoutTheStoredKey) {
  const std::string key = "sk-or-v1-0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6071";
  ASSERT_TRUE(secrets->set("provider:openrouter:api-key", key));
  const Answer a = call("export_diagnostic_bundle", {{"options", options(true)}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  const fs::path file = a.value.get<std::string>();
  EXPECT_EQ(file.parent_path(), data_dir() / "diagnostics");
  const auto text = zelvador::util::read_file(file);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"providers\""), std::string::npos);
  EXPECT_NE(text->find("2 providers connected"), std::string::npos);  // the key counts, its text stays out
  EXPECT_EQ(text->find(key), std::string::npos);
  // The key's opening characters are searched for as well, so a shortened key that keeps its start
  // would also fail the test.
  EXPECT_EQ(text->find("sk-or-"), std::string::npos);
  EXPECT_TRUE(launcher->opened().empty());  // the file is not shown; the page shows its path

  // The export above made this folder, so it has to go before a plain file can take its name. With
  // a file there the folder cannot be created, which makes the export fail even for root, whom
  // permissions would not stop.
  fs::remove_all(data_dir() / "diagnostics");
  ASSERT_TRUE(zelvador::util::write_file_atomic(data_dir() / "diagnostics", "in the way"));
  const Answer blocked = call("export_diagnostic_bundle", {{"options", options(false)}});
  ASSERT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.value["kind"], "io");
}

TEST_F(HealthCommands, TheDataFolderAndAnExportedBundleAreForTheUserAlone) {
  // The export runs first because it creates two of the four paths checked below, the diagnostics
  // folder and the file in it.
  const Answer a = call("export_diagnostic_bundle", {{"options", options(true)}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  const fs::path file = a.value.get<std::string>();
  // The mask keeps only the mode bits, and they are compared for equality: a folder must be
  // exactly 0700 and a file exactly 0600, so a missing owner bit fails as an extra group bit does.
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  const std::pair<fs::path, fs::perms> cases[] = {
      {data_dir(), fs::perms::owner_all},
      {data_dir() / "zelvador.db", fs::perms::owner_read | fs::perms::owner_write},
      {data_dir() / "diagnostics", fs::perms::owner_all},
      {file, fs::perms::owner_read | fs::perms::owner_write},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(mode(path), want) << path;
}

TEST_F(HealthCommands, OpenDataFolderHandsTheFolderToTheDesktop) {
  const Answer a = call("open_data_folder");
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, zelvador::util::display_path(data_dir()));
  // The whole list is compared, so the folder must be opened once and nothing else with it, in the
  // same display form as the answer.
  EXPECT_EQ(launcher->opened(), std::vector<std::string>{zelvador::util::display_path(data_dir())});
}

}  // namespace
}  // namespace quorvane
