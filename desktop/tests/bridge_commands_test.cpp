// The Studio bridge through the running program: the page transport starts
// and stops it, the fake plugin pairs and beats over raw HTTP, and the guide
// and the health report see the live connection. The headless driver never
// opens the bridge.
#include <fstream>
#include <tuple>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "compiler.hpp"
#include "process.hpp"
#include "support/fake_studio_plugin.hpp"
#include "support/nested.hpp"
#include "support/temp_dir.hpp"

namespace quorvane {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;
using zelvador::test::FakeStudioPlugin;

class Page {
 public:
  explicit Page(const std::string& printed) {
    const auto at = printed.find("http://127.0.0.1:");
    port_ = static_cast<std::uint16_t>(std::stoi(printed.substr(at + 17)));
    const std::string token = printed.substr(printed.find("token=") + 6, 64);
    const std::string host = "127.0.0.1:" + std::to_string(port_);
    ws_.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
    ws_.set_option(websocket::stream_base::decorator([=](websocket::request_type& r) {
      r.set(http::field::origin, "http://" + host);
      r.set(http::field::sec_websocket_protocol, "quorvane, token." + token);
    }));
    ws_.handshake(host, "/ipc");
  }
  // Sends a call without waiting for its reply.
  void send(const std::string& cmd, const Json& args = Json::object()) {
    ws_.write(asio::buffer(Json{{"t", "invoke"}, {"id", ++id_}, {"cmd", cmd}, {"args", args}}.dump()));
  }
  Json call(const std::string& cmd, const Json& args = Json::object()) {
    send(cmd, args);
    beast::flat_buffer b;
    ws_.read(b);
    return Json::parse(beast::buffers_to_string(b.data()));
  }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
  std::uint16_t port_ = 0;
  int id_ = 0;
};

// The bridge status once the start-up task has opened the bridge (or after 10 s).
Json opened_bridge(Page& page) {
  Json status;
  for (int i = 0; i < 200; ++i) {
    status = page.call("get_roblox_bridge_status")["value"];
    if (status["state"] != "disconnected") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return status;
}

std::map<std::string, std::string> app_env(const zelvador::test::TempDir& dir, std::uint16_t bridge_base) {
  return {{"APPDATA", (dir.path() / "r").string()},
          {"LOCALAPPDATA", (dir.path() / "l").string()},
          {"QUORVANE_MULTI_INSTANCE", "1"},
          {"QUORVANE_BRIDGE_PORT", " +" + std::to_string(bridge_base) + " "},
          {"DISPLAY", ""},
          {"WAYLAND_DISPLAY", ""}};
}

// A Roblox project named Obby in the folder `game`, with code sync on; its id.
std::string synced_game(Page& page, const std::filesystem::path& game) {
  const Json created = page.call("create_project", {{"input",
                                                     {{"name", "Obby"},
                                                      {"rootPath", game.string()},
                                                      {"engine", "roblox_studio"},
                                                      {"target", "pc"}}}});
  EXPECT_TRUE(created["ok"]) << created.dump();
  const std::string project = created["value"].value("id", "");
  EXPECT_TRUE(page.call("set_studio_code_sync", {{"projectId", project}, {"enabled", true}})["ok"]);
  return project;
}

TEST(BridgeCommands, ThePagePairsAStudioAndStopsTheBridge) {
  zelvador::test::TempDir dir;
  const std::uint16_t base = zelvador::test::free_port_range();
  ASSERT_NE(base, 0);
  auto app = test::spawn_quorvane({"--browser"}, app_env(dir, base));
  ASSERT_TRUE(app.wait_for_output("\n", std::chrono::seconds(20))) << app.read_so_far;
  Page page(app.read_so_far);

  // The start-up task opened the bridge for no project.
  Json status = opened_bridge(page);
  EXPECT_EQ(status["state"], "connecting");
  EXPECT_EQ(status["port"], base);
  EXPECT_EQ(status["projectId"], "");
  // The record's 34 keys, what a Studio plugin asks (none has said hello),
  // the wrong codes Studio sent and whether the paired Studio is gone.
  EXPECT_EQ(status.size(), 37u);
  EXPECT_TRUE(status["studioAsks"].is_null());
  EXPECT_EQ(status["codeRefusals"], 0);
  EXPECT_EQ(status["studioGone"], false);

  const Json created = page.call("create_project", {{"input",
                                                     {{"name", "Obby"},
                                                      {"rootPath", (dir.path() / "obby").string()},
                                                      {"engine", "roblox_studio"},
                                                      {"target", "pc"}}}});
  ASSERT_TRUE(created["ok"]) << created.dump();
  const std::string project = created["value"]["id"];
  const Json unity = page.call("create_project", {{"input",
                                                   {{"name", "Tanks"},
                                                    {"rootPath", (dir.path() / "tanks").string()},
                                                    {"engine", "unity"},
                                                    {"target", "pc"}}}});
  ASSERT_TRUE(unity["ok"]) << unity.dump();
  EXPECT_EQ(page.call("start_roblox_bridge", {{"projectId", unity["value"]["id"]}})["error"],
            (Json{{"kind", "invalid"}, {"message", "the Roblox Studio bridge is only available for Roblox projects"}}));

  const Json started = page.call("start_roblox_bridge", {{"projectId", project}});
  ASSERT_TRUE(started["ok"]) << started.dump();
  status = started["value"];
  EXPECT_EQ(status["state"], "connecting");
  EXPECT_EQ(status["projectName"], "Obby");
  const std::string code = status["pairingToken"];
  ASSERT_EQ(code.size(), 64u);

  EXPECT_EQ(page.call("plugin_setup_state", {{"pluginInstalled", false}, {"studioRunning", false}})["value"],
            "plugin_missing");
  EXPECT_EQ(page.call("quorvane_health")["value"].dump().find("Waiting for Roblox Studio") != std::string::npos,
            true);

  FakeStudioPlugin plugin(base);
  // Another program's hello asks nothing of the user: only Studio's plugin says hello to ask.
  FakeStudioPlugin stranger(base);
  stranger.user_agent = "curl/8.0";
  EXPECT_EQ(stranger.hello().status, 200);
  EXPECT_EQ(page.call("plugin_setup_state", {{"pluginInstalled", false}, {"studioRunning", false}})["value"],
            "plugin_missing");
  // Studio's plugin said hello and has not paired: Studio waits for the user,
  // on the connect prompt of the plugin this desktop installed, or on the
  // pairing code in the widget of one without its install key. A hello that
  // does not say is taken for the plugin in Studio's folder, when one is there.
  // One whose user refused says so until it pairs.
  const std::vector<std::tuple<std::string, bool, std::string>> asked = {
      {"code", false, "waiting_for_code"},       {"code", true, "waiting_for_code"},
      {"", false, "waiting_for_code"},           {"", true, "waiting_for_accept"},
      {"something", false, "waiting_for_code"},  {"something", true, "waiting_for_accept"},
      {"accept", true, "waiting_for_accept"},    {"accept", false, "waiting_for_accept"},
      // Its user refused the link in Studio: nothing is asked any more.
      {"refused", true, "studio_refused"},       {"refused", false, "studio_refused"},
  };
  for (const auto& [asks, installed, state] : asked) {
    EXPECT_EQ(plugin.hello(asks).body,
              R"({"app":"Quorvane","autoConnect":true,"projectName":"Obby","protocolVersion":1})");
    const Json args{{"pluginInstalled", installed}, {"studioRunning", false}};
    EXPECT_EQ(page.call("plugin_setup_state", args)["value"], state) << asks << (installed ? ", installed" : "");
  }
  const auto paired = plugin.handshake("  " + code + "\n");
  ASSERT_EQ(paired.status, 200) << paired.raw;
  EXPECT_EQ(paired.json()["sessionId"].get<std::string>().size(), 36u);
  EXPECT_EQ(page.call("get_roblox_bridge_status")["value"]["state"], "connected");

  const auto beat = plugin.heartbeat({{"mode", "edit"}});
  EXPECT_EQ(beat.json().size(), 16u);
  EXPECT_EQ(beat.json()["pluginCore"]["version"], "0.22.8");
  EXPECT_EQ(plugin.project_info({{"placeName", "My\tPlace"}, {"placeId", 123}, {"pluginVersion", "0.22.0"}}).status,
            200);
  status = page.call("get_roblox_bridge_status")["value"];
  EXPECT_EQ(status["studio"]["placeName"], "MyPlace");
  EXPECT_EQ(status["studio"]["placeId"], 123);
  EXPECT_NE(status["studio"]["updatedAt"], "");
  EXPECT_EQ(status["pluginCompatible"], true);
  EXPECT_EQ(page.call("plugin_setup_state", {{"pluginInstalled", false}, {"studioRunning", false}})["value"], "ready");
  EXPECT_NE(page.call("quorvane_health")["value"].dump().find("Connected to Roblox Studio"), std::string::npos);

  // Releasing another project changes nothing; disconnect ends the session.
  EXPECT_EQ(page.call("release_roblox_bridge", {{"projectId", "other"}})["value"]["state"], "connected");
  EXPECT_EQ(plugin.disconnect().body, R"({"ok":true})");
  EXPECT_EQ(page.call("get_roblox_bridge_status")["value"]["state"], "connecting");
  // Paired once since its hello: it asks no longer.
  EXPECT_EQ(page.call("plugin_setup_state", {{"pluginInstalled", false}, {"studioRunning", false}})["value"],
            "plugin_missing");
  const Json released = page.call("release_roblox_bridge", {{"projectId", project}})["value"];
  EXPECT_EQ(released["projectId"], "");
  EXPECT_NE(released["pairingToken"], code);

  // The headless driver runs on the same data folder and never opens the bridge.
  auto driver = test::spawn_quorvane({"invoke", "get_roblox_bridge_status", "{}"}, app_env(dir, base));
  driver.wait_for_output("\n", std::chrono::seconds(20));
  EXPECT_EQ(driver.wait(std::chrono::seconds(20)), 0);
  EXPECT_EQ(Json::parse(driver.read_so_far)["state"], "disconnected");

  const Json stopped = page.call("stop_roblox_bridge")["value"];
  EXPECT_EQ(stopped["state"], "disconnected");
  EXPECT_EQ(stopped["error"], nullptr);
  EXPECT_EQ(plugin.hello().status, 0);  // the port is closed

  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(10)), 0);
}


TEST(BridgeCommands, RequestsReachThePluginAndTheGettersAnswerItsReports) {
  zelvador::test::TempDir dir;
  const std::uint16_t base = zelvador::test::free_port_range();
  ASSERT_NE(base, 0);
  auto app = test::spawn_quorvane({"--browser"}, app_env(dir, base));
  ASSERT_TRUE(app.wait_for_output("\n", std::chrono::seconds(20))) << app.read_so_far;
  Page page(app.read_so_far);
  const Json created = page.call("create_project", {{"input",
                                                     {{"name", "Obby"},
                                                      {"rootPath", (dir.path() / "obby").string()},
                                                      {"engine", "roblox_studio"},
                                                      {"target", "pc"}}}});
  ASSERT_TRUE(created["ok"]) << created.dump();
  const Json started = page.call("start_roblox_bridge", {{"projectId", created["value"]["id"]}});
  ASSERT_TRUE(started["ok"]) << started.dump();
  const auto invalid = [](const std::string& message) { return Json{{"kind", "invalid"}, {"message", message}}; };

  // Nothing to ask while Studio is away.
  EXPECT_EQ(page.call("request_studio_hierarchy")["error"], invalid("Roblox Studio is not connected"));
  EXPECT_EQ(page.call("get_studio_hierarchy")["value"], nullptr);

  FakeStudioPlugin plugin(base);
  ASSERT_EQ(plugin.handshake(started["value"]["pairingToken"], {{"pluginVersion", "0.8.3"}}).status, 200);
  for (const char* getter : {"get_studio_hierarchy", "get_studio_script_source", "get_studio_gui"})
    EXPECT_EQ(page.call(getter)["value"], nullptr) << getter;

  // The hierarchy: the pending id is repeated until its report; an older id gets 409.
  Json status = page.call("request_studio_hierarchy")["value"];
  EXPECT_EQ(status["hierarchyPending"], true);
  const Json first = plugin.heartbeat().json();
  ASSERT_TRUE(first["hierarchyRequestId"].is_string());
  EXPECT_EQ(plugin.heartbeat().json()["hierarchyRequestId"], first["hierarchyRequestId"]);
  ASSERT_TRUE(page.call("request_studio_hierarchy")["ok"]);
  const Json second = plugin.heartbeat().json();
  EXPECT_NE(second["hierarchyRequestId"], first["hierarchyRequestId"]);
  EXPECT_EQ(plugin.answer_hierarchy(first, Json::array()).status, 409);
  const Json roots = Json::array({{{"name", "Workspace"}, {"className", "Workspace"},
                                   {"children", {{{"name", "Map"}, {"className", "Model"}, {"omittedChildren", 4}}}}}});
  ASSERT_EQ(plugin.answer_hierarchy(second, roots).status, 200);
  const Json hierarchy = page.call("get_studio_hierarchy")["value"];
  EXPECT_EQ(hierarchy["nodeCount"], 2);
  EXPECT_EQ(hierarchy["truncated"], false);
  EXPECT_EQ(hierarchy["roots"][0]["children"][0],
            (Json{{"name", "Map"}, {"className", "Model"}, {"children", Json::array()}, {"omittedChildren", 4}}));
  EXPECT_EQ(page.call("get_roblox_bridge_status")["value"]["hierarchyPending"], false);

  // Sources need a selected script; the report comes back with its line count and hash.
  EXPECT_EQ(page.call("request_studio_script_source")["error"],
            invalid("select a Script, LocalScript or ModuleScript in Roblox Studio first"));
  ASSERT_EQ(plugin.selection({{"items", {{{"name", "Coins"}, {"className", "ModuleScript"},
                                          {"path", "ReplicatedStorage.Coins"}}}}})
                .status,
            200);
  EXPECT_EQ(page.call("request_studio_script_source")["value"]["sourcePending"], true);
  const Json beat = plugin.heartbeat().json();
  EXPECT_EQ(plugin.answer_script_source(Json{{"sourceRequestId", "other"}}, Json::array()).status, 409);
  ASSERT_EQ(plugin.answer_script_source(beat, {{{"name", "Coins"}, {"className", "ModuleScript"},
                                                {"path", "ReplicatedStorage.Coins"}, {"source", "return {}\n"}}})
                .status,
            200);
  const Json sources = page.call("get_studio_script_source")["value"];
  ASSERT_EQ(sources["scripts"].size(), 1u);
  EXPECT_EQ(sources["scripts"][0]["lines"], 1);
  EXPECT_EQ(sources["scripts"][0]["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(sources["scripts"][0]["source"], "return {}\n");
  EXPECT_EQ(page.call("get_roblox_bridge_status")["value"]["sourceFreshness"], "fresh");

  // The GUI tree needs plugin 0.9.0.
  EXPECT_EQ(page.call("request_studio_gui")["error"],
            invalid("GUI inspection needs Quorvane Studio plugin 0.9.0 or newer (current: 0.8.3)"));
  ASSERT_EQ(plugin.heartbeat({{"pluginVersion", "0.9.0"}}).status, 200);
  EXPECT_EQ(page.call("request_studio_gui")["value"]["guiPending"], true);
  ASSERT_EQ(plugin.answer_gui(plugin.heartbeat().json(), {{{"name", "HUD"}, {"className", "ScreenGui"}}}).status, 200);
  const Json gui = page.call("get_studio_gui")["value"];
  EXPECT_EQ(gui["nodeCount"], 1);
  EXPECT_EQ(gui["roots"][0]["path"], "StarterGui.HUD");
  EXPECT_EQ(gui["roots"][0].size(), 18u);

  // Selecting in Studio, and the switches.
  EXPECT_EQ(page.call("request_studio_select", {{"paths", Json::array()}})["error"], invalid("nothing to select"));
  EXPECT_EQ(page.call("request_studio_select", {{"paths", {"Workspace.Map"}}})["value"]["selectPending"], true);
  EXPECT_EQ(plugin.heartbeat().json()["selectRequest"]["paths"], (Json{"Workspace.Map"}));
  EXPECT_EQ(page.call("set_studio_writes", {{"enabled", true}})["value"]["writesEnabled"], true);
  EXPECT_EQ(page.call("set_studio_auto_connect", {{"enabled", false}})["value"]["autoConnect"], false);
  EXPECT_EQ(page.call("get_settings")["value"]["studioAutoConnect"], false);

  // The snapshots end with the session.
  ASSERT_EQ(plugin.disconnect().status, 200);
  for (const char* getter : {"get_studio_hierarchy", "get_studio_script_source", "get_studio_gui"})
    EXPECT_EQ(page.call(getter)["value"], nullptr) << getter;

  ASSERT_EQ(page.call("stop_roblox_bridge")["value"]["state"], "disconnected");
  EXPECT_EQ(page.call("set_studio_writes", {{"enabled", true}})["error"], invalid("start the Roblox bridge first"));
  const Json stopped = page.call("set_studio_auto_connect", {{"enabled", true}});
  EXPECT_EQ(stopped["value"]["state"], "disconnected");
  EXPECT_EQ(page.call("get_settings")["value"]["studioAutoConnect"], true);

  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(10)), 0);
}


// A full scan reads the scripts Studio shared; a quick one leaves their
// findings as they were; a fixed script resolves its finding and the old
// text brings the same finding back.
TEST(BridgeCommands, DoctorScansTheScriptsStudioShared) {
  zelvador::test::TempDir dir;
  const std::uint16_t base = zelvador::test::free_port_range();
  ASSERT_NE(base, 0);
  auto app = test::spawn_quorvane({"--browser"}, app_env(dir, base));
  ASSERT_TRUE(app.wait_for_output("\n", std::chrono::seconds(20))) << app.read_so_far;
  Page page(app.read_so_far);
  const Json created = page.call("create_project", {{"input",
                                                     {{"name", "Shop"},
                                                      {"rootPath", (dir.path() / "shop").string()},
                                                      {"engine", "roblox_studio"},
                                                      {"target", "pc"}}}});
  ASSERT_TRUE(created["ok"]) << created.dump();
  const std::string project = created["value"]["id"];
  const Json started = page.call("start_roblox_bridge", {{"projectId", project}});
  ASSERT_TRUE(started["ok"]) << started.dump();
  FakeStudioPlugin plugin(base);
  ASSERT_EQ(plugin.handshake(started["value"]["pairingToken"], {{"pluginVersion", "0.8.3"}}).status, 200);
  const Json script = {{"name", "Shop"}, {"className", "Script"}, {"path", "ServerScriptService.Shop"}};
  ASSERT_EQ(plugin.selection({{"items", {script}}}).status, 200);

  const std::string unchecked =
      "local Buy = game:GetService(\"ReplicatedStorage\").Remotes.Buy\n"
      "Buy.OnServerEvent:Connect(function(player, amount)\n"
      "  local coins = player.leaderstats.Coins\n"
      "  coins.Value = coins.Value - amount\n"
      "end)\n";
  std::string checked = unchecked;
  checked.replace(checked.find("  local coins"), 0, "  if type(amount) ~= \"number\" then return end\n");
  const auto share = [&](const std::string& source) {
    ASSERT_TRUE(page.call("request_studio_script_source")["ok"]);
    Json shared = script;
    shared["source"] = source;
    ASSERT_EQ(plugin.answer_script_source(plugin.heartbeat().json(), Json::array({shared})).status, 200);
  };
  const auto scan = [&](const char* mode) {
    const Json a = page.call("doctor_scan", {{"projectId", project}, {"mode", mode}, {"categories", Json::array()}});
    EXPECT_TRUE(a["ok"]) << a.dump();
    return a["value"];
  };
  const auto of_rule = [](const Json& result, const std::string& rule) {
    Json out = Json::array();
    for (const auto& f : result["findings"])
      if (f["ruleId"] == rule) out.push_back(f);
    return out;
  };

  share(unchecked);
  const Json full = scan("full");
  EXPECT_EQ(full["health"]["state"], "high_risk") << full["health"].dump();
  const Json trust = of_rule(full, "ROBLOX_REMOTE_001");
  ASSERT_EQ(trust.size(), 1u) << full["findings"].dump();
  EXPECT_EQ(trust[0]["title"], "Potential trust boundary issue in ServerScriptService.Shop");
  EXPECT_EQ(trust[0]["evidence"],
            Json::parse(R"j([{"detail":"OnServerEvent handler: Buy.OnServerEvent:Connect(function(player, amount)",)j"
                        R"j("line":2,"resource":"ServerScriptService.Shop"},)j"
                        R"j({"detail":"`amount` used here: coins.Value = coins.Value - amount","line":4,)j"
                        R"j("resource":"ServerScriptService.Shop"}])j"));
  const Json rate = of_rule(full, "ROBLOX_REMOTE_003");
  ASSERT_EQ(rate.size(), 1u);
  EXPECT_EQ(rate[0]["title"], "No visible rate control on ServerScriptService.Shop");
  EXPECT_EQ(rate[0]["summary"], "The OnServerEvent handler shows no cooldown, debounce or timestamp check.");
  ASSERT_EQ(full["remotes"]["sites"].size(), 1u);
  EXPECT_EQ(full["remotes"]["sites"][0]["script"], "ServerScriptService.Shop");
  EXPECT_EQ(full["remotes"]["sites"][0]["line"], 2);

  // A quick scan reads no source: what the full one found stays open.
  const Json quick = scan("quick");
  EXPECT_EQ(of_rule(quick, "ROBLOX_REMOTE_001").at(0)["status"], "open");

  share(checked);
  const Json fixed = scan("full");
  const Json stored = of_rule(Json{{"findings", page.call("doctor_findings", {{"projectId", project}})["value"]}},
                              "ROBLOX_REMOTE_001");
  ASSERT_EQ(stored.size(), 1u) << fixed["findings"].dump();
  EXPECT_EQ(stored[0]["status"], "resolved");
  EXPECT_EQ(of_rule(fixed, "ROBLOX_REMOTE_003").size(), 1u);

  share(unchecked);
  const Json again = of_rule(scan("full"), "ROBLOX_REMOTE_001");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]["id"], trust[0]["id"]);
  EXPECT_EQ(again[0]["createdAt"], trust[0]["createdAt"]);
  EXPECT_EQ(again[0]["status"], "open");

  // Another project's scan takes nothing of what this one's Studio shared.
  const Json other = page.call("create_project", {{"input",
                                                   {{"name", "Other"},
                                                    {"rootPath", (dir.path() / "other").string()},
                                                    {"engine", "roblox_studio"},
                                                    {"target", "pc"}}}});
  ASSERT_TRUE(other["ok"]) << other.dump();
  const Json theirs = page.call("doctor_scan", {{"projectId", other["value"]["id"]}, {"mode", "full"},
                                                {"categories", Json::array()}})["value"];
  EXPECT_EQ(theirs["health"]["scriptsKnown"], 0);
  EXPECT_EQ(theirs["findings"], Json::array());

  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(10)), 0);
}

// The bounds the hostile walks below keep on an idle machine, five times
// over, so that a busy one keeps them too: the faults they guard took from
// seven times as long to minutes.
constexpr int kBusyMachine = 5;

// A status still counting the scripts of a package that maps itself
// through a link does not keep the program from ending.
TEST(BridgeCommands, TheProgramEndsWhileAStatusIsBeingComputed) {
  zelvador::test::TempDir dir;
  const std::uint16_t base = zelvador::test::free_port_range();
  ASSERT_NE(base, 0);
  auto app = test::spawn_quorvane({"--browser"}, app_env(dir, base));
  ASSERT_TRUE(app.wait_for_output("\n", std::chrono::seconds(20))) << app.read_so_far;
  Page page(app.read_so_far);
  (void)opened_bridge(page);
  const auto game = dir.path() / "game";
  const std::string project = synced_game(page, game);
  dir.write("game/default.project.json",
            R"({"name":"Obby","tree":{"$className":"DataModel","ReplicatedStorage":{"Packages":{"$path":"Packages"}}}})");
  dir.write("game/Packages/_Index/owner_pkg@1.0.0/pkg/lib/init.lua", "return {}\n");
  std::string nodes;
  for (int i = 0; nodes.size() < (1u << 20) - 100; ++i) nodes += R"(,"N)" + std::to_string(i) + R"(":{"$path":"self"})";
  dir.write("game/Packages/_Index/owner_pkg@1.0.0/pkg/default.project.json",
            R"({"name":"pkg","tree":{"$path":"lib")" + nodes + "}}");
  std::filesystem::create_directory_symlink(".", game / "Packages/_Index/owner_pkg@1.0.0/pkg/self");

  // Starting the bridge answers with its status, which counts the package.
  page.send("start_roblox_bridge", {{"projectId", project}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto asked = std::chrono::steady_clock::now();
  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(3 * kBusyMachine)), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3 * kBusyMachine));
}

// A project whose package and synced folder each hold 100 links into a
// folder nested 1,980 deep (a path of about 4,000 bytes, never walked: it
// starts with a dot), as a cloned repository can carry them.
void write_deep_links(const std::filesystem::path& game) {
  namespace fs = std::filesystem;
  const fs::path pkg = game / "Packages/_Index/owner_pkg@1.0.0";
  fs::create_directories(pkg);
  fs::create_directories(game / "src");
  const std::string down = zelvador::test::nest_folders(game / "Packages/.deep", 1980);
  ASSERT_FALSE(down.empty());
  for (int i = 0; i < 100; ++i) {
    const std::string name = "link" + std::to_string(i);
    fs::create_directory_symlink("../../.deep" + down, pkg / name);
    fs::create_directory_symlink("../Packages/.deep" + down, game / "src" / name);
  }
}

// 10,000 empty text files in the synced folder.
void write_files(const std::filesystem::path& src) {
  std::filesystem::create_directories(src);
  for (int i = 0; i < 10000; ++i) std::ofstream(src / ("note" + std::to_string(i) + ".txt"));
}

// A synced folder holding two links to itself and 10,000 files.
void write_looping_folder(const std::filesystem::path& game) {
  write_files(game / "src");
  std::filesystem::create_directory_symlink(".", game / "src/a");
  std::filesystem::create_directory_symlink(".", game / "src/b");
}

// 13,000 links in the synced folder to one script at the bottom of 15
// folders with 255-byte names: each link makes the kernel look up some 20
// long components, and together they take more than one walk's work.
void write_long_name_links(const std::filesystem::path& game) {
  namespace fs = std::filesystem;
  fs::path down = "deep";
  for (char c = 'a'; c < 'a' + 15; ++c) down /= std::string(255, c);
  fs::create_directories(game / down);
  std::ofstream(game / down / "Script.lua") << "return 1\n";
  fs::create_directories(game / "src");
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (int i = 0; i < 13000; ++i) fs::create_symlink(".." / down / "Script.lua", game / "src" / ("L" + std::to_string(i) + ".lua"));
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
}

// The program's resident memory, in MB; 0 when it cannot be read.
std::size_t resident_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) / 1024;
  return 0;
}

// A project whose files make code sync's walk costly, and how the folder
// chooser lists its src/.
struct HostileProject {
  std::string name;
  std::string project_file;
  void (*write)(const std::filesystem::path& game);
  void (*check_listing)(const Json& listed);
  void (*check_sync)(const Json& sync) = nullptr;  // the status's code sync
};

void PrintTo(const HostileProject& p, std::ostream* os) { *os << p.name; }

std::string packages_and_shared() {
  return R"({"name":"Obby","tree":{"$className":"DataModel","ReplicatedStorage":{)"
         R"("Packages":{"$path":"Packages"},"Shared":{"$path":"src"}}}})";
}

// 1,000 project nodes mapping the same folder.
std::string thousand_nodes() {
  std::string nodes = R"("Shared":{"$path":"src"})";
  for (int i = 0; i < 1000; ++i) nodes += R"(,"N)" + std::to_string(i) + R"(":{"$path":"src"})";
  return R"({"name":"Obby","tree":{"$className":"DataModel","ReplicatedStorage":{)" + nodes + "}}}";
}

const HostileProject kHostileProjects[] = {
    {"DeepLinks", packages_and_shared(), write_deep_links,
     [](const Json& listed) {
       const auto is_link = [](const Json& f) { return f["name"].get<std::string>().starts_with("link"); };
       EXPECT_EQ(std::ranges::count_if(listed["folders"], is_link), 100);
     }},
    {"LoopingFolder", packages_and_shared(), write_looping_folder,
     [](const Json& listed) { EXPECT_EQ(listed["truncated"], true) << "10,002 entries, past the chooser's 2,000"; }},
    {"ThousandNodesOneFolder", thousand_nodes(), [](const std::filesystem::path& game) { write_files(game / "src"); },
     [](const Json& listed) { EXPECT_EQ(listed["truncated"], true); }},
    {"LongNameLinks", packages_and_shared(), write_long_name_links,
     [](const Json& listed) { EXPECT_EQ(listed["truncated"], true); },
     [](const Json& sync) {
       // The walk's work ran out, not the entry limit.
       const Json said = {"the project's folders and links take more reading than code sync does at once, "
                          "so only part of them is synced"};
       EXPECT_EQ(sync["skipped"], said);
     }},
};

// Projects that make code sync's walk costly (links into a very deep
// folder, a folder linking to itself, 1,000 nodes mapping one folder,
// thousands of links through long names) cost what following them costs:
// the bridge starts and answers its status, Studio's beats and its pull in
// time, the status counts what the pull holds, the program stays small and
// each walk gives its memory back, the folder chooser lists the synced
// folder, and the program still ends within 3 s of the signal (on an idle
// machine) while a status, a beat and a listing run.
class HostileSync : public ::testing::TestWithParam<std::tuple<HostileProject, int>> {};

TEST_P(HostileSync, AProjectAnswersInTimeAndLetsTheProgramEnd) {
  using std::chrono::seconds;
  using Clock = std::chrono::steady_clock;
  const auto& [hostile, signal] = GetParam();
  zelvador::test::TempDir dir;
  const std::uint16_t base = zelvador::test::free_port_range();
  ASSERT_NE(base, 0);
  auto app = test::spawn_quorvane({"--browser"}, app_env(dir, base));
  ASSERT_TRUE(app.wait_for_output("\n", seconds(20))) << app.read_so_far;
  Page page(app.read_so_far);
  (void)opened_bridge(page);
  const auto game = dir.path() / "game";
  const std::string project = synced_game(page, game);
  dir.write("game/default.project.json", hostile.project_file);
  hostile.write(game);

  const auto timed = [&](const std::string& cmd, const Json& args, seconds limit) {
    const auto asked = Clock::now();
    Json reply = page.call(cmd, args);
    EXPECT_LT(Clock::now() - asked, limit) << cmd;
    EXPECT_TRUE(reply["ok"]) << cmd << ": " << reply.dump().substr(0, 300);
    return reply["value"];
  };
  const Json started = timed("start_roblox_bridge", {{"projectId", project}}, seconds(5 * kBusyMachine));
  EXPECT_EQ(started["sync"]["enabled"], true);
  // What the program holds once one walk has run and ended.
  const std::size_t after_one_walk = resident_mb(app.pid);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(timed("get_roblox_bridge_status", Json::object(), seconds(2 * kBusyMachine))["state"], "connecting");
  hostile.check_listing(timed("plugin:dialog|list_folders", {{"path", (game / "src").string()}}, seconds(2 * kBusyMachine)));

  // Studio shows the project's place: each of its beats and pulls walks the synced folder.
  FakeStudioPlugin plugin(base);
  ASSERT_EQ(plugin
                .handshake(started["pairingToken"].get<std::string>(),
                           {{"placeName", "Place"}, {"pluginVersion", "0.22.0"}, {"projectMarker", project}})
                .status,
            200);
  const auto beat_at = Clock::now();
  const auto beat = plugin.heartbeat({{"mode", "edit"}});
  EXPECT_LT(Clock::now() - beat_at, seconds(2 * kBusyMachine));
  ASSERT_EQ(beat.status, 200) << beat.raw;
  EXPECT_TRUE(beat.json()["syncVersion"].is_string()) << beat.raw;
  const auto pull_at = Clock::now();
  const auto pull = plugin.post("/v1/sync/pull", R"({"have":{}})");
  EXPECT_LT(Clock::now() - pull_at, seconds(3 * kBusyMachine));
  ASSERT_EQ(pull.status, 200) << pull.raw.substr(0, 300);
  EXPECT_EQ(pull.json()["version"], beat.json()["syncVersion"]);
  EXPECT_LE(pull.json()["entries"].size(), 2000u);
  const Json sync = timed("get_roblox_bridge_status", Json::object(), seconds(2 * kBusyMachine))["sync"];
  EXPECT_EQ(sync["linked"], true);
  // The status counts the scripts the pull holds.
  EXPECT_EQ(sync["scripts"], std::ranges::count_if(pull.json()["entries"], [](const Json& e) { return e["hash"] != ""; }));
  if (hostile.check_sync) hostile.check_sync(sync);
  EXPECT_LT(resident_mb(app.pid), 400u) << "MB after the statuses, the beat and the pull";
  // Each walk gives back what it held when it ends: seven more, at some
  // 20 MB each under the sanitizers, leave the program about as it was.
  EXPECT_LT(resident_mb(app.pid), after_one_walk + 100) << "MB after seven more walks, " << after_one_walk << " after one";

  std::jthread beating([&plugin] {
    while (plugin.heartbeat({{"mode", "edit"}}).status == 200) {
    }
  });
  page.send("get_roblox_bridge_status");
  page.send("plugin:dialog|list_folders", {{"path", (game / "src").string()}});
  const auto asked = Clock::now();
  ::kill(app.pid, signal);
  EXPECT_EQ(app.wait(seconds(3 * kBusyMachine)), 0) << "still running " << std::chrono::duration<double>(Clock::now() - asked).count()
                                     << " s after the signal";
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, HostileSync,
                         ::testing::Combine(::testing::ValuesIn(kHostileProjects), ::testing::Values(SIGTERM, SIGINT)),
                         [](const auto& info) {
                           return std::get<0>(info.param).name + (std::get<1>(info.param) == SIGTERM ? "Term" : "Int");
                         });

// Settings that cannot be read leave automatic pairing off: a plugin must then
// bring the pairing code.
TEST(BridgeCommands, UnreadableSettingsStartTheBridgeWithoutAutoConnect) {
  zelvador::test::TempDir dir;
  const std::uint16_t base = zelvador::test::free_port_range();
  ASSERT_NE(base, 0);
  const auto env = app_env(dir, base);
  {
    auto made = test::spawn_quorvane({"invoke", "get_settings", "{}"}, env);
    ASSERT_EQ(made.wait(std::chrono::seconds(30)), 0) << made.read_so_far;
  }
  std::filesystem::path db_file;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    if (e.path().filename() == "zelvador.db") db_file = e.path();
  ASSERT_FALSE(db_file.empty());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "ALTER TABLE settings RENAME TO settings_gone", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  auto app = test::spawn_quorvane({"--browser"}, env);
  ASSERT_TRUE(app.wait_for_output("\n", std::chrono::seconds(20))) << app.read_so_far;
  Page page(app.read_so_far);
  EXPECT_FALSE(page.call("get_settings")["ok"]);
  const Json status = opened_bridge(page);
  EXPECT_EQ(status["state"], "connecting");
  EXPECT_EQ(status["autoConnect"], false);
  FakeStudioPlugin plugin(base);
  EXPECT_EQ(plugin.pair_automatically().status, 403) << plugin.pair_automatically().raw;

  ::kill(app.pid, SIGTERM);
  EXPECT_EQ(app.wait(std::chrono::seconds(10)), 0);
}

}  // namespace
}  // namespace quorvane
