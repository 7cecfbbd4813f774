// The core's commands through the running program: the WebSocket transport
// and the headless driver answer with the same JSON on the same data folder.
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "browser_page.hpp"
#include "helpers.hpp"
#include "process.hpp"
#include "support/fake_studio_plugin.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"
#include "voice/voice.hpp"

namespace quorvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;
using test::run_invoke;
namespace fs = std::filesystem;

using test::BrowserPage;

TEST(CoreCommands, DeletingAllDataAnswersExitsAndTheNextStartIsAFirstRun) {
  zelvador::test::TempDir dir;
  const auto env = test::headless_env(dir.path());
  const auto data = dir.path() / "r" / "app.zelvador.desktop";
  auto app = test::spawn_quorvane({"--browser"}, env);
  ASSERT_TRUE(app.wait_for_output("\n", std::chrono::seconds(20))) << app.read_so_far;
  BrowserPage page(app.read_so_far);
  const Json input{{"name", "Demo"}, {"rootPath", (dir.path() / "demo").string()}, {"engine", "roblox_studio"},
                   {"target", "pc"}};
  ASSERT_TRUE(page.call("create_project", {{"input", input}})["ok"]);
  const Json done{{"step", "done"},          {"completed", true},   {"skippedIntro", false},
                  {"connectedProvider", true}, {"setUpRoblox", false}, {"completedAt", "2026-01-01T00:00:00.000Z"}};
  ASSERT_TRUE(page.call("save_onboarding_state", {{"onboarding", done}})["ok"]);

  const Json wiped = page.call("wipe_all_data", Json::object());
  EXPECT_EQ(wiped, (Json{{"t", "result"}, {"id", page.id}, {"ok", true}, {"value", nullptr}})) << wiped.dump();
  // It goes by itself, through the normal exit, and does not start again.
  EXPECT_EQ(app.wait(std::chrono::seconds(10)), 0);
  std::ifstream marker(data / ".delete-all-data");
  std::string stamp;
  std::getline(marker, stamp);
  EXPECT_EQ(stamp.size(), 24u) << stamp;
  EXPECT_TRUE(stamp.ends_with("Z")) << stamp;
  EXPECT_TRUE(fs::exists(dir.path() / "demo" / ".zelvador" / "project.json")) << "project folders are not touched";

  // The next start deletes the folders first and finds nothing of before.
  EXPECT_EQ(Json::parse(run_invoke(env, "list_recent_projects", "{}").out), Json::array());
  EXPECT_FALSE(fs::exists(data / ".delete-all-data"));
  const Json onboarding = Json::parse(run_invoke(env, "onboarding_state", "{}").out);
  EXPECT_EQ(onboarding["step"], "welcome");
  EXPECT_EQ(onboarding["completed"], false);
}

TEST(CoreCommands, RawBytesSentToAKeyedCommandAreRefusedByItsFirstKey) {
  zelvador::test::TempDir dir;
  const auto env = test::headless_env(dir.path());
  auto app = test::spawn_quorvane({"--browser"}, env);
  ASSERT_TRUE(app.wait_for_output("\n", std::chrono::seconds(20))) << app.read_so_far;
  BrowserPage page(app.read_so_far);
  const Json refused = page.send({{"cmd", "search_project_files"}, {"body", "AQID"}});
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"],
            "command search_project_files expected a value for key projectId but the IPC call used a bytes payload");
  EXPECT_EQ(page.send({{"cmd", "list_place_backups"}, {"args", {{"projectId", "p"}}}})["value"], Json::array());
  // A command without keys has nothing to look up and answers as usual.
  EXPECT_EQ(page.send({{"cmd", "app_info"}, {"body", "AQID"}})["ok"], true);
  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(10)), 0);
}

TEST(CoreCommands, AnswerTheSameOverTheWebSocketAndThroughTheDriver) {
  zelvador::test::TempDir dir;
  const auto env = test::headless_env(dir.path());
  auto app = test::spawn_quorvane({"--browser"}, env);
  ASSERT_TRUE(app.wait_for_output("\n", std::chrono::seconds(20))) << app.read_so_far;
  const auto at = app.read_so_far.find("http://127.0.0.1:");
  ASSERT_NE(at, std::string::npos);
  const auto port = static_cast<std::uint16_t>(std::stoi(app.read_so_far.substr(at + 17)));
  const std::string token = app.read_so_far.substr(app.read_so_far.find("token=") + 6, 64);
  const std::string host = "127.0.0.1:" + std::to_string(port);

  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
    r.set(http::field::origin, "http://" + host);
    r.set(http::field::sec_websocket_protocol, "quorvane, token." + token);
  }));
  ws.handshake(host, "/ipc");
  int id = 0;
  auto call = [&](const std::string& cmd, const Json& args) {
    ws.write(asio::buffer(Json{{"t", "invoke"}, {"id", ++id}, {"cmd", cmd}, {"args", args}}.dump()));
    beast::flat_buffer b;
    ws.read(b);
    return Json::parse(beast::buffers_to_string(b.data()));
  };

  const Json input{{"name", "Demo"}, {"rootPath", (dir.path() / "demo").string()}, {"engine", "roblox_studio"},
                   {"target", "pc"}};
  const Json created = call("create_project", {{"input", input}});
  ASSERT_TRUE(created["ok"]) << created.dump();
  EXPECT_EQ(created["value"]["name"], "Demo");

  struct Case {
    std::string cmd;
    Json args;
  };
  const Case cases[] = {
      {"list_recent_projects", Json::object()},
      {"get_settings", Json::object()},
      {"read_project_file", {{"projectId", "missing"}, {"path", "src/a.lua"}}},
      {"list_project_files", {{"projectId", created["value"]["id"]}}},
  };
  // The driver beside the running program reads but never writes: what
  // would change something is refused and says why.
  const Json refused = {{"kind", "invalid"},
                        {"message", "Quorvane is running on this data folder: close it to run a command that changes "
                                    "something (commands that only read work beside it)."}};
  for (const auto& [cmd, args] : std::vector<std::pair<std::string, Json>>{
           {"open_project", {{"projectId", created["value"]["id"]}}},
           {"open_project", {{"projectId", "missing"}}},
           {"forget_project", Json::object()},
           {"update_settings", {{"settings", {{"defaultProviderId", "nobody"}}}}},
           {"update_settings", {{"settings", call("get_settings", Json::object())["value"]}}}}) {
    const test::Invoked d = run_invoke(env, cmd, args.dump());
    EXPECT_EQ(d.status, 1) << cmd;
    EXPECT_EQ(Json::parse(d.out), refused) << cmd << " " << d.out;
  }
  for (const auto& c : cases) {
    const Json over_ws = call(c.cmd, c.args);
    const test::Invoked d = run_invoke(env, c.cmd, c.args.dump());
    const Json printed = Json::parse(d.out);
    EXPECT_EQ(d.status, over_ws["ok"].get<bool>() ? 0 : 1) << c.cmd;
    EXPECT_EQ(printed, over_ws["ok"].get<bool>() ? over_ws["value"] : over_ws["error"]) << c.cmd << " " << d.out;
  }
  EXPECT_EQ(call("list_recent_projects", Json::object())["value"].size(), 1u);

  // Stopping the page-only mode runs the close clean-up: the session ends cleanly.
  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(10)), 0);
  std::ifstream session(dir.path() / "r" / "app.zelvador.desktop" / "session.json");
  const Json saved = Json::parse(session, nullptr, false);
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["closedCleanly"], true);
}

// Another program reading the store as Quorvane starts (a database browser,
// a backup) leaves Quorvane the store's one writer: what it answered is
// there at the next start, even after that reader ended without folding
// the log in, as a killed one does.
TEST(CoreCommands, WhatIsWrittenWhileAnotherProgramReadsTheStoreIsKept) {
  zelvador::test::TempDir dir;
  const auto env = test::headless_env(dir.path());
  const auto data = dir.path() / "r" / "app.zelvador.desktop";
  const auto create = [&](const std::string& name) {
    const Json input{{"name", name}, {"rootPath", (dir.path() / name).string()}, {"engine", "roblox_studio"},
                     {"target", "pc"}};
    return run_invoke(env, "create_project", Json{{"input", input}}.dump());
  };
  ASSERT_EQ(create("First").status, 0);
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open((data / "zelvador.db").c_str(), &reader), SQLITE_OK);
  sqlite3_db_config(reader, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  ASSERT_EQ(sqlite3_exec(reader, "SELECT count(*) FROM projects", nullptr, nullptr, nullptr), SQLITE_OK);
  const test::Invoked second = create("Second");
  sqlite3_close(reader);
  ASSERT_EQ(second.status, 0) << second.out;

  std::vector<std::string> names;
  for (const auto& p : Json::parse(run_invoke(env, "list_recent_projects", "{}").out)) names.push_back(p["name"]);
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"First", "Second"}));
  const std::string events = zelvador::util::read_file(data / "events.log").value_or("");
  EXPECT_EQ(events.find("set aside"), std::string::npos) << events;
}

// A file named with a byte that is not UTF-8 is left out of every listing
// of the project (named in the log), over the WebSocket and through the
// driver alike: no answer holds a U+FFFD the data did not.
TEST(CoreCommands, ListingsLeaveOutANameThatIsNotUtf8AndAlterNoReply) {
  zelvador::test::TempDir dir;
  const auto env = test::headless_env(dir.path());
  auto app = test::spawn_quorvane({"--browser"}, env);
  ASSERT_TRUE(app.wait_for_output("\n", std::chrono::seconds(20))) << app.read_so_far;
  BrowserPage page(app.read_so_far);
  const Json input{{"name", "Odd"}, {"rootPath", (dir.path() / "odd").string()}, {"engine", "roblox_studio"},
                   {"target", "pc"}};
  const Json created = page.call("create_project", {{"input", input}});
  ASSERT_TRUE(created["ok"]) << created.dump();
  const Json project = created["value"]["id"];
  dir.write("odd/src/shared/odd\xFF.luau", "return 'needle'\n");
  dir.write("odd/src/shared/fine.luau", "return 'needle'\n");

  const std::string fffd = "\xEF\xBF\xBD";
  const auto paths_in = [](const Json& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.contains("path") ? e["path"].get<std::string>() : "");
    return out;
  };
  const Json listed = page.call("list_project_files", {{"projectId", project}});
  ASSERT_TRUE(listed["ok"]) << listed.dump();
  EXPECT_EQ(listed.dump().find(fffd), std::string::npos) << listed.dump();
  const auto files = paths_in(listed["value"]);
  EXPECT_NE(std::ranges::find(files, "src/shared/fine.luau"), files.end());
  EXPECT_GE(files.size(), 2u);
  const test::Invoked driven = run_invoke(env, "list_project_files", Json{{"projectId", project}}.dump());
  EXPECT_EQ(driven.out.find(fffd), std::string::npos);
  EXPECT_EQ(Json::parse(driven.out), listed["value"]);

  const Json found = page.call("search_project_files", {{"projectId", project}, {"query", "needle"}});
  ASSERT_TRUE(found["ok"]) << found.dump();
  EXPECT_EQ(paths_in(found["value"]), std::vector<std::string>{"src/shared/fine.luau"});

  const Json chosen = page.call("plugin:dialog|list_folders", {{"path", (dir.path() / "odd/src/shared").string()},
                                                                {"files", Json::array({"luau"})}});
  ASSERT_TRUE(chosen["ok"]) << chosen.dump();
  EXPECT_EQ(chosen.dump().find(fffd), std::string::npos) << chosen.dump();
  EXPECT_EQ(paths_in(chosen["value"]["files"]).size(), 2u) << chosen.dump();
  for (const auto& f : chosen["value"]["files"]) EXPECT_NE(f["name"], "odd\xEF\xBF\xBD.luau");

  std::ifstream log(dir.path() / "r" / "app.zelvador.desktop" / "events.log");
  const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // The log writes a backslash as two, and names the project as the user knows it.
  EXPECT_NE(logged.find("left out of the listing of project " + project.get<std::string>() + " \"Odd\" at " +
                        fs::canonical(dir.path() / "odd").string() +
                        " a name that is not UTF-8: src/shared/odd\\\\xFF.luau"),
            std::string::npos)
      << logged;

  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(10)), 0);
}

TEST(InfoCommands, LinksAndFactsAnswerThroughTheDriver) {
  zelvador::test::TempDir dir;
  const std::map<std::string, std::string> env{{"APPDATA", (dir.path() / "r").string()},
                                               {"LOCALAPPDATA", (dir.path() / "l").string()},
                                               {"QUORVANE_MULTI_INSTANCE", "1"}};
  struct Case {
    std::string name, args, reply;
    int status;
  };
  const Case cases[] = {
      {"parse_deep_link", R"({"url":"quorvane://open-project/?id=abc"})",
       R"({"action":"open_project","project_id":"abc"})", 0},
      {"parse_deep_link", R"({"url":"quorvane://open-project?name=abc"})",
       R"({"kind":"invalid","message":"That Quorvane link is incomplete."})", 1},
      {"open_external_link", R"({"url":"http://quorvane.com"})",
       R"({"kind":"permission","message":"Quorvane only opens secure web links."})", 1},
      {"open_external_link", R"({"url":"https://example.com/"})",
       R"({"kind":"permission","message":"Quorvane only opens links to its own official pages."})", 1},
      {"close_guard", R"({"work":{"runningAgents":2}})",
       R"({"confirm":true,"items":["2 agents working"],"headline":"Quorvane is still working. Close anyway?"})", 0},
  };
  for (const auto& c : cases) {
    const auto r = run_invoke(env, c.name, c.args);
    EXPECT_EQ(Json::parse(r.out), Json::parse(c.reply)) << c.name << " " << c.args;
    EXPECT_EQ(r.status, c.status) << c.name;
  }
  const auto about = Json::parse(run_invoke(env, "about_quorvane", "{}").out);
  EXPECT_EQ(about["title"], "Quorvane 0.5.8");
  EXPECT_EQ(about["thirdParty"].size(), 8u);
  const auto info = Json::parse(run_invoke(env, "app_info", "{}").out);
  EXPECT_EQ(info["version"], "0.5.8");
  const auto providers = Json::parse(run_invoke(env, "list_providers", "{}").out);
  ASSERT_TRUE(providers.is_array());
  EXPECT_EQ(providers.size(), 8u);
}

// A data folder whose path is not UTF-8 (a home named with byte FF, or
// APPDATA pointing into one) works by its bytes: settings, the guide, the
// projects and their session are kept there, and nothing is made at an
// altered path. The replies that exist to show the folder say what to set.
TEST(InfoCommands, ADataFolderWhosePathIsNotUtf8Works) {
  zelvador::test::TempDir dir;
  const fs::path odd = dir.path() / "h\xFF";
  const std::map<std::string, std::string> homes[] = {
      {{"HOME", odd.string()}, {"APPDATA", ""}, {"XDG_DATA_HOME", ""}, {"LOCALAPPDATA", ""}, {"XDG_CACHE_HOME", ""}},
      {{"APPDATA", (odd / "r").string()}, {"LOCALAPPDATA", (odd / "l").string()}},
  };
  const fs::path folders[] = {odd / ".local/share/app.zelvador.desktop", odd / "r/app.zelvador.desktop"};
  for (std::size_t i = 0; i < std::size(homes); ++i) {
    auto env = homes[i];
    env["QUORVANE_MULTI_INSTANCE"] = "1";
    const fs::path& data = folders[i];
    SCOPED_TRACE(data.string());
    const std::string what_to_set =
        "The path " + zelvador::util::bytes_shown(data.string()) +
        " is not UTF-8 text, so Quorvane cannot show it or hand it on: set APPDATA (or XDG_DATA_HOME) to a folder "
        "whose path is UTF-8 text to keep Quorvane's data there, and start Quorvane again.";
    for (const char* shows : {"app_info", "data_location"}) {
      const auto shown = run_invoke(env, shows, "{}");
      EXPECT_EQ(shown.status, 1) << shows;
      EXPECT_EQ(Json::parse(shown.out), (Json{{"kind", "invalid"}, {"message", what_to_set}})) << shown.out;
    }

    const auto settings = run_invoke(env, "get_settings", "{}");
    ASSERT_EQ(settings.status, 0) << settings.out;
    Json changed = Json::parse(settings.out);
    changed["maxContextFiles"] = 7;
    EXPECT_EQ(run_invoke(env, "update_settings", Json{{"settings", changed}}.dump()).status, 0);
    EXPECT_EQ(Json::parse(run_invoke(env, "get_settings", "{}").out)["maxContextFiles"], 7);

    const Json done{{"step", "done"},          {"completed", true},   {"skippedIntro", false},
                    {"connectedProvider", true}, {"setUpRoblox", false}, {"completedAt", "2026-01-01T00:00:00.000Z"}};
    EXPECT_EQ(run_invoke(env, "save_onboarding_state", Json{{"onboarding", done}}.dump()).status, 0);
    EXPECT_EQ(Json::parse(run_invoke(env, "onboarding_state", "{}").out), done);

    const fs::path root = dir.path() / ("game" + std::to_string(i));
    const Json input{{"name", "Game"}, {"rootPath", root.string()}, {"engine", "roblox_studio"}, {"target", "pc"}};
    const auto created = run_invoke(env, "create_project", Json{{"input", input}}.dump());
    ASSERT_EQ(created.status, 0) << created.out;
    const Json id = Json::parse(created.out)["id"];
    const Json recent = Json::parse(run_invoke(env, "list_recent_projects", "{}").out);
    ASSERT_EQ(recent.size(), 1u) << recent.dump();
    EXPECT_EQ(recent[0]["id"], id);
    for (const char* step : {"open_project", "set_open_project", "list_project_files", "list_memories"}) {
      const auto r = run_invoke(env, step, Json{{"projectId", id}}.dump());
      EXPECT_EQ(r.status, 0) << step << " " << r.out;
    }
    for (const char* kept : {"zelvador.db", "onboarding.json", "session.json"})
      EXPECT_TRUE(fs::exists(data / kept)) << kept;
  }
  // Everything went to the folders named by their bytes.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(dir.path())) beside.push_back(e.path().filename().string());
  std::ranges::sort(beside);
  EXPECT_EQ(beside, (std::vector<std::string>{"game0", "game1", "h\xFF"}));
}

// The engine status of a fresh data folder on a machine without a fit
// graphics card, for the digests this build carries.
std::string voice_status_reply() {
  const auto digests = zelvador::voice::EngineDigests::built_in();
  const std::string no =
      "This build of Quorvane cannot install the local speech engine: it carries no checksum to check the download "
      "against.";
  const bool fast = !digests.cpu.empty() && !digests.fast.empty();
  const bool accurate = !digests.cpu.empty() && !digests.accurate.empty();
  const auto refusal = [&](const char* key, bool installable) {
    return installable ? std::string() : fmt::format(R"("{}":"{}",)", key, no);
  };
  return fmt::format(
      R"({{"accurate":false,"accurateBytes":582429803,{}"engine":false,"fast":false,"fastBytes":198474095,{})"
      R"("gpu":false,"gpuAvailable":false,"installable":{},{}"recommended":"fast","recommendedBytes":198474095}})",
      refusal("accurateNotInstallableReason", accurate), refusal("fastNotInstallableReason", fast), fast,
      refusal("notInstallableReason", fast));
}

TEST(InfoCommands, CountsPlaceBackupsAndTheVoiceEngineAnswerThroughTheDriver) {
  zelvador::test::TempDir dir;
  const std::map<std::string, std::string> env{{"APPDATA", (dir.path() / "r").string()},
                                               {"LOCALAPPDATA", (dir.path() / "l").string()},
                                               {"QUORVANE_MULTI_INSTANCE", "1"}};
  struct Case {
    std::string name, args, reply;
    int status;
  };
  const Case cases[] = {
      {"close_guard", R"({"work":{"runningAgents":-1}})",
       R"("invalid args `work` for command `close_guard`: invalid value: integer `-1`, expected usize")", 1},
      {"close_guard", R"({"work":{"blenderJobs":1.0}})",
       R"("invalid args `work` for command `close_guard`: invalid type: floating point `1.0`, expected usize")", 1},
      {"close_guard", R"({"work":{"unsentDrafts":null}})",
       R"("invalid args `work` for command `close_guard`: invalid type: null, expected usize")", 1},
      {"list_place_backups", R"({"projectId":"never-backed-up"})", "[]", 0},
      {"list_place_backups", R"({"projectId":"bad.id"})", "[]", 0},
      // The voice status writes its keys in ascending byte order.
      {"voice_engine_status", "{}", voice_status_reply(), 0},
  };
  for (const auto& c : cases) {
    const auto r = run_invoke(env, c.name, c.args);
    EXPECT_EQ(r.out, c.reply + "\n") << c.name << " " << c.args;
    EXPECT_EQ(r.status, c.status) << c.name;
  }
}

// What a user reads back for three stored values: a confidence kept as a
// 32-bit float, a plan saved under a stored version's id, and the bridge's
// pairing code in the prompt preview. The first two go through the headless
// driver; the pairing code exists only in a running program's bridge (the
// driver opens none), so its row goes over that program's page.
TEST(DriverAnswers, StoredValuesComeBackAsTheUserMeantThem) {
  zelvador::test::TempDir dir;
  const std::uint16_t bridge_base = zelvador::test::free_port_range();
  ASSERT_NE(bridge_base, 0);
  const std::map<std::string, std::string> env{{"APPDATA", (dir.path() / "r").string()},
                                               {"LOCALAPPDATA", (dir.path() / "l").string()},
                                               {"QUORVANE_MULTI_INSTANCE", "1"},
                                               {"QUORVANE_BRIDGE_PORT", std::to_string(bridge_base)},
                                               {"DISPLAY", ""},
                                               {"WAYLAND_DISPLAY", ""}};
  const Json input{{"name", "Shop"}, {"rootPath", (dir.path() / "shop").string()}, {"engine", "roblox_studio"},
                   {"target", "pc"}};
  // What the driver printed, when it made no project: once, under a full run's load, it made none.
  const auto created = run_invoke(env, "create_project", Json{{"input", input}}.dump());
  const Json made = Json::parse(created.out, nullptr, false);
  ASSERT_TRUE(made.is_object() && made.contains("id")) << created.status << ": " << created.out;
  const std::string project = made["id"];

  // A Doctor finding stored with confidence 0.6, as a scan stores it.
  {
    const Json finding{{"id", "f1"}, {"projectId", project}, {"ruleId", "ROBLOX_SEC_001"}, {"ruleVersion", 1},
                       {"category", "security"}, {"severity", "warning"}, {"title", "Client state"},
                       {"summary", "s"}, {"whyItMatters", "w"}, {"evidence", Json::array()},
                       {"affectedResources", {"StarterPlayer.Shop"}}, {"confidence", 0.6}, {"deterministic", false},
                       {"suggestedAction", "a"}, {"autoFixAvailable", false}, {"requiresUserApproval", true},
                       {"source", "rule"}, {"status", "open"}, {"note", nullptr},
                       {"fingerprint", "ROBLOX_SEC_001::StarterPlayer.Shop"}, {"createdAt", "2026-01-01T00:00:00.000Z"},
                       {"updatedAt", "2026-01-01T00:00:00.000Z"}, {"resolvedAt", nullptr}};
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "r" / "app.zelvador.desktop" / "zelvador.db").c_str(), &db), SQLITE_OK);
    const std::string sql =
        "INSERT INTO doctor_findings (id, project_id, fingerprint, rule_id, rule_version, category, severity, status, "
        "created_at, updated_at, data) VALUES ('f1', '" + project + "', 'ROBLOX_SEC_001::StarterPlayer.Shop', "
        "'ROBLOX_SEC_001', 1, 'security', 'warning', 'open', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', '" +
        finding.dump() + "')";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  std::ifstream in(fs::path(ZV_CORE_TESTS_DIR) / "fixtures" / "plans" / "required_only_input.json");
  Json plan = Json::parse(in);
  plan["projectId"] = project;
  plan["id"] = "plan-1";
  plan["version"] = 1;
  Json later = plan;
  later["version"] = 7;

  struct Row {
    const char* what;
    bool through_page;
    std::string cmd;
    Json args;
    std::function<void(const Json& answer, const std::string& printed)> check;
  };
  const Row rows[] = {
      {"a float keeps its own width", false, "doctor_findings", {{"projectId", project}},
       [](const Json& answer, const std::string& printed) {
         EXPECT_NE(printed.find(R"("confidence":0.6,)"), std::string::npos) << printed;
         EXPECT_EQ(answer[0]["confidence"], 0.6);
       }},
      {"the first version is stored", false, "save_game_plan", {{"plan", plan}, {"asNewVersion", false}},
       [](const Json& answer, const std::string&) { EXPECT_EQ(answer["id"], "plan-1"); }},
      {"a new row under its id is refused in words", false, "save_game_plan", {{"plan", later}, {"asNewVersion", false}},
       [](const Json& answer, const std::string&) {
         EXPECT_EQ(answer, (Json{{"kind", "invalid"},
                                 {"message", "version 1 of this plan already has this id; save it as a new version"}}));
       }},
      {"nothing was stored", false, "game_plan_versions", {{"projectId", project}},
       [](const Json& answer, const std::string&) { EXPECT_EQ(answer.size(), 1u); }},
  };
  // The driver refuses to write beside a running Quorvane, so its rows run
  // first; the pairing code exists only while the program runs.
  auto run_rows = [&](const auto& table, BrowserPage* page) {
    for (const auto& r : table) {
      SCOPED_TRACE(r.what);
      if (r.through_page) {
        ASSERT_NE(page, nullptr) << "a row through the page runs only once the program runs";
        const Json reply = page->call(r.cmd, r.args);
        r.check(reply.value("ok", false) ? reply["value"] : reply["error"], reply.dump());
      } else {
        const auto d = run_invoke(env, r.cmd, r.args.dump());
        r.check(Json::parse(d.out), d.out);
      }
    }
  };
  run_rows(rows, nullptr);

  auto app = test::spawn_quorvane({"--browser"}, env);
  ASSERT_TRUE(app.wait_for_output("\n", std::chrono::seconds(20))) << app.read_so_far;
  BrowserPage page(app.read_so_far);
  std::string code;
  for (int i = 0; i < 200 && code.empty(); ++i) {
    code = page.call("get_roblox_bridge_status", Json::object())["value"].value("pairingToken", "");
    if (code.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(code.size(), 64u);
  Json settings = page.call("get_settings", Json::object())["value"];
  settings["promptPreview"] = true;
  ASSERT_TRUE(page.call("update_settings", {{"settings", settings}})["ok"]);

  const Row page_rows[] = {
      {"the preview hides the pairing code", true, "analyze_agent_task",
       {{"projectId", project}, {"prompt", "Pair with " + code}, {"pinnedPaths", Json::array()},
        {"continueFromTaskId", nullptr}, {"shareStudioSelection", false}, {"shareStudioHierarchy", false},
        {"shareStudioSource", false}, {"modelOverride", {{"providerId", "demo"}, {"modelId", "demo-echo"}}}},
       [&code](const Json& answer, const std::string& printed) {
         EXPECT_EQ(printed.find(code), std::string::npos);
         EXPECT_NE(answer["preview"]["user"].get<std::string>().find("Pair with [REDACTED]"), std::string::npos)
             << printed;
       }},
  };
  run_rows(page_rows, &page);
  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// A dictation over the page: the recording as the raw body with its headers,
// the demo transcribing it into the prompt text.
TEST(CoreCommands, ADictationOverThePageJoinsThePrompt) {
  zelvador::test::TempDir dir;
  const auto env = test::headless_env(dir.path());
  auto app = test::spawn_quorvane({"--browser"}, env);
  ASSERT_TRUE(app.wait_for_output("\n", std::chrono::seconds(20))) << app.read_so_far;
  BrowserPage page(app.read_so_far);
  Json settings = page.call("get_settings", Json::object())["value"];
  settings["defaultProviderId"] = "demo";
  ASSERT_TRUE(page.call("update_settings", {{"settings", settings}})["ok"]);
  const auto dictate = [&](const std::string& audio, const std::string& mime, const std::string& ms) {
    return page.send({{"cmd", "transcribe_voice"},
                      {"body", base64_encode(audio)},
                      {"headers",
                       {{"x-mime", mime}, {"x-duration-ms", ms}, {"x-existing", "Make%20a%20door"}, {"x-replace", "0"}}}});
  };
  const Json done = dictate("QUOR:um, add a remote event to the starter gui", "audio/wav", "1200");
  ASSERT_TRUE(done["ok"]) << done.dump();
  EXPECT_EQ(done["value"]["text"], "Add a RemoteEvent to the StarterGui");
  EXPECT_EQ(done["value"]["merged"], "Make a door. Add a RemoteEvent to the StarterGui");
  EXPECT_EQ(done["value"]["meta"]["providerId"], "demo");
  EXPECT_EQ(done["value"]["meta"]["language"], "en");
  EXPECT_EQ(done["value"]["meta"]["words"], 6);
  EXPECT_EQ(done["value"]["warnings"], Json::array());
  // Ordinary audio with the language left automatic: the demo's French sample,
  // whatever language the page shows.
  const Json sample = page.send({{"cmd", "transcribe_voice"},
                                 {"body", base64_encode("RIFF....")},
                                 {"headers",
                                  {{"x-mime", "audio/wav"}, {"x-duration-ms", "1200"}, {"x-existing", ""},
                                   {"x-replace", "0"}, {"x-page-language", "en"}}}});
  ASSERT_TRUE(sample["ok"]) << sample.dump();
  EXPECT_EQ(sample["value"]["text"],
            "Ajoute un système de sprint avec une barre d'endurance mobile et garde le style visuel actuel du HUD.");
  EXPECT_EQ(sample["value"]["meta"]["language"], "fr");
  const std::pair<Json, std::string> refusals[] = {
      {dictate("QUOR:x", "audio/x-wav", "1200"), "unsupported audio format audio/x-wav"},
      {dictate("QUOR:x", "audio/wav", "499"), "the recording is too short (under half a second)"},
      {dictate("QUOR:x", "audio/wav", "305001"), "the recording exceeds the 5 minute limit"},
      {dictate(std::string(12'582'913, 'x'), "audio/wav", "1200"), "the recording is too large"},
      {dictate("QUOR:!fail", "audio/wav", "1200"), "demo transcription failed (scripted)"},
  };
  for (const auto& [reply, message] : refusals) EXPECT_EQ(reply["error"]["message"], message) << reply.dump();
  const Json status = page.call("voice_status", Json::object());
  EXPECT_EQ(status["value"]["history"].size(), 2u);

  // Kept audio stays after a failure too; dictation turned off refuses first.
  settings["voice"]["keepAudio"] = true;
  ASSERT_TRUE(page.call("update_settings", {{"settings", settings}})["ok"]);
  EXPECT_EQ(dictate("QUOR:!fail", "audio/wav", "1200")["error"]["message"], "demo transcription failed (scripted)");
  const fs::path recordings = dir.path() / "r" / "app.zelvador.desktop" / "voice" / "recordings";
  std::size_t kept = 0;
  for (const auto& entry : fs::directory_iterator(recordings)) kept += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(kept, 1u);
  settings["voice"]["enabled"] = false;
  ASSERT_TRUE(page.call("update_settings", {{"settings", settings}})["ok"]);
  EXPECT_EQ(dictate("QUOR:add a door", "audio/wav", "1200")["error"]["message"],
            "Voice input is disabled in Settings → Voice.");
  EXPECT_EQ(page.call("voice_status", Json::object())["value"]["history"].size(), 2u);
}

// Speech as a WAV: espeak-ng saying the words, or a tone where it cannot.
std::string spoken_wav(const fs::path& dir, const std::string& words) {
  const fs::path file = dir / "speech.wav";
  const std::string command = "espeak-ng -v en -w '" + file.string() + "' '" + words + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) {
    std::string wav = "RIFF" + std::string(40, '\0');
    for (int i = 0; i < 32'000; ++i) {
      const auto v = static_cast<std::int16_t>(9000 * std::sin(i * 0.09));
      wav += static_cast<char>(v & 0xff);
      wav += static_cast<char>((v >> 8) & 0xff);
    }
    return wav;
  }
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::size_t files_in(const fs::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// The stand-in whisper-cli put into the data folder's engine folder takes
// over from the demo on the running program.
TEST(CoreCommands, TheLocalEngineInTheDataFolderTranscribesOverThePage) {
  zelvador::test::TempDir dir;
  auto env = test::headless_env(dir.path());
  const fs::path runs = dir.path() / "runs.jsonl", script = dir.path() / "script.txt";
  env["FAKE_WHISPER_LOG"] = runs.string();
  env["FAKE_WHISPER_TEXT_FILE"] = script.string();
  const fs::path data = dir.path() / "r" / "app.zelvador.desktop", engine = data / "whisper";
  fs::create_directories(engine / "bin");
  fs::create_directories(engine / "models");
  fs::copy_file(fs::path(ZV_TEST_SUPPORT_DIR) / "fake_tools" / "whisper-cli",
                engine / "bin" / "whisper-cli");
  std::ofstream(engine / "models" / "ggml-small-q5_1.bin") << "ggml";
  auto app = test::spawn_quorvane({"--browser"}, env);
  ASSERT_TRUE(app.wait_for_output("\n", std::chrono::seconds(20))) << app.read_so_far;
  BrowserPage page(app.read_so_far);
  EXPECT_EQ(page.call("voice_status", Json::object())["value"]["resolvedProvider"]["id"], "local");
  const Json input{{"name", "CombatService"}, {"rootPath", (dir.path() / "combat").string()},
                   {"engine", "roblox_studio"}, {"target", "pc"}};
  const Json project = page.call("create_project", {{"input", input}});
  ASSERT_TRUE(project["ok"]) << project.dump();
  const auto dictate = [&](const std::string& audio, const std::string& said) {
    std::ofstream(script) << said;
    return page.send({{"cmd", "transcribe_voice"},
                      {"body", base64_encode(audio)},
                      {"headers",
                       {{"x-mime", "audio/wav"}, {"x-duration-ms", "2000"}, {"x-existing", ""},
                        {"x-project", project["value"]["id"]}}}});
  };
  const std::string speech = spoken_wav(dir.path(), "add a remote event to the starter gui");
  const Json heard = dictate(speech, " add a remote event|| to the starter gui. |Thanks for watching!");
  ASSERT_TRUE(heard["ok"]) << heard.dump();
  EXPECT_EQ(heard["value"]["text"], "Add a RemoteEvent to the StarterGui.");
  EXPECT_EQ(heard["value"]["meta"]["providerId"], "local");
  EXPECT_TRUE(heard["value"]["meta"]["language"].is_null());
  EXPECT_EQ(heard["value"]["warnings"], Json::array({"The provider did not report the detected language."}));
  std::ifstream log(runs);
  std::string line;
  std::getline(log, line);
  const auto args = Json::parse(line).get<std::vector<std::string>>();
  const auto arg = [&](const std::string& flag) {
    const auto at = std::find(args.begin(), args.end(), flag);
    return at == args.end() || at + 1 == args.end() ? std::string("<none>") : *(at + 1);
  };
  EXPECT_EQ(arg("-l"), "auto");
  EXPECT_EQ(arg("-t"), std::to_string(zelvador::voice::whisper_threads(::sysconf(_SC_NPROCESSORS_ONLN))));
  EXPECT_TRUE(arg("--prompt").ends_with("change. CombatService.")) << arg("--prompt");

  EXPECT_EQ(dictate(speech, "the combat service deals damage")["value"]["text"], "The CombatService deals damage");
  // Silence starts no engine.
  const Json quiet = dictate("RIFF" + std::string(40, '\0') + std::string(32'000, '\0'), "never said");
  EXPECT_EQ(quiet["error"]["message"], "No speech detected. Try again closer to the microphone.") << quiet.dump();
  std::ifstream all(runs);
  std::size_t started = 0;
  while (std::getline(all, line)) ++started;
  EXPECT_EQ(started, 2u);
  EXPECT_EQ(files_in(data / "voice" / "tmp"), 0u);
  EXPECT_EQ(files_in(engine / "tmp"), 0u);
  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace quorvane
