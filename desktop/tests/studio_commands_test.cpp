// The Studio connection commands: the engine presence following the fake
// plugin's pairing, linking and detecting the place, which project the bridge
// serves across starts and releases, every port taken, the runtime log moving
// from the served session into the store, and the answers the headless
// driver gives without a bridge (with a copy of sleep named as
// Roblox Studio playing Studio).
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <thread>

#include <sqlite3.h>

#include "command_fixture.hpp"
#include "commands/studio_place.hpp"
#include "blender/blender.hpp"
#include "bridge/bridge.hpp"
#include "process.hpp"
#include "resources/resources.hpp"
#include "store/store.hpp"
#include "support/fake_studio_plugin.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using zelvador::test::FakeStudioPlugin;

// Each test runs on its own port range and data folder, with the three project ids ready. The
// tests reach the application by command name through call(), and play Studio with a fake plugin
// that connects to the same base port.
struct StudioCommands : test::CommandTest {
  std::uint16_t base = zelvador::test::free_port_range();
  zelvador::test::ScopedEnv env;
  std::string obby, arena, tanks;

  void SetUp() override {
    ASSERT_NE(base, 0);
    // Set before open(), so that the application starts with this test's ports rather than a range
    // another test is using.
    env.set("QUORVANE_BRIDGE_PORT", std::to_string(base));
    open();
    obby = create("Obby", "roblox_studio");
    arena = create("Arena", "roblox_studio");
    // The one project that is not for Roblox; linking the Studio place to it must be refused.
    tanks = create("Tanks", "unity");
  }
  // Returns the new project's id, which the commands take as projectId. A failure is noted with
  // EXPECT, because gtest's ASSERT macros return without a value and do not compile in a function
  // that returns a string.
  std::string create(const std::string& name, const std::string& engine) {
    const Answer a = call("create_project", {{"input", {{"name", name},
                                                         {"rootPath", (dir.path() / name).string()},
                                                         {"engine", engine},
                                                         {"target", "pc"}}}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value["id"];
  }
  // Runs a command that is expected to succeed and gives its answer as Json. The answer goes
  // through text, so the tests compare plain Json values whatever JSON type Answer holds. A
  // command that should fail goes through error_of() or call() instead, as a refused answer fails
  // the test here.
  Json value(const std::string& name, Json args = Json::object()) {
    const Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << " " << a.value.dump();
    return Json::parse(a.value.dump());
  }
  // The answer has two entries: first the project's own engine, then the 3D engine. Tests about
  // Blender therefore read index 1 of the full answer themselves.
  Json studio_presence(const std::string& project) {
    const Json both = value("engine_presence", {{"projectId", project}});
    EXPECT_EQ(both.size(), 2u);
    return both[0];
  }
  // The place a plugin reports in its handshake. A place_id of 0 stands for an unpublished place,
  // and the version decides whether the bridge accepts the plugin as recent enough.
  static Json studio(const std::string& version, std::int64_t place_id = 0) {
    return {{"placeName", "Obby Place"}, {"placeId", place_id}, {"gameId", 1}, {"pluginVersion", version}};
  }
};

TEST_F(StudioCommands, ThePresenceFollowsThePairing) {
  EXPECT_EQ(studio_presence(obby)["detail"], "The Studio bridge is not running.");
  EXPECT_EQ(error_of("engine_presence", {{"projectId", "nope"}}),
            R"({"kind":"not_found","message":"not found: project nope"})");

  const Json started = value("start_roblox_bridge", {{"projectId", obby}});
  EXPECT_EQ(started["state"], "connecting");
  EXPECT_EQ(started["projectId"], obby);
  EXPECT_TRUE(started["studioAsks"].is_null());
  // Listening, the bridge has no Studio connecting yet.
  Json p = studio_presence(obby);
  EXPECT_EQ(p["state"], "disconnected");
  EXPECT_EQ(p["headline"], "Roblox Studio \u2022 Disconnected");
  EXPECT_EQ(p["detail"], "Waiting for the Quorvane plugin in Roblox Studio to pair.");
  EXPECT_EQ(studio_presence(arena)["detail"], "The Studio bridge is paired to another Quorvane project.");

  // A plugin that says hello is Studio connecting, and the status says what it asks.
  const std::string code = started["pairingToken"];
  // One plugin says hello three times without pairing. Each hello replaces what the one before it
  // asked for, so the status goes from accept to code to unsaid.
  FakeStudioPlugin old(base);
  ASSERT_EQ(old.hello("accept").status, 200);
  EXPECT_EQ(value("get_roblox_bridge_status")["studioAsks"], "accept");
  p = studio_presence(obby);
  EXPECT_EQ(p["state"], "connecting");
  EXPECT_EQ(p["headline"], "Roblox Studio \u2022 Connecting\u2026");
  // The presence says what the plugin asks, as the drawer does; one whose
  // hello does not say asks for the code while no plugin of ours is in Studio.
  EXPECT_EQ(p["detail"], "Waiting for you to accept Quorvane's request in Roblox Studio.");
  ASSERT_EQ(old.hello("code").status, 200);
  EXPECT_EQ(studio_presence(obby)["detail"],
            "Waiting for the pairing code: paste it into the Quorvane Bridge widget in Roblox Studio.");
  env.set("LOCALAPPDATA", (dir.path() / "l").string());
  ASSERT_EQ(old.post("/v1/hello", "{}").status, 200);
  EXPECT_EQ(value("get_roblox_bridge_status")["studioAsks"], "unsaid");
  EXPECT_EQ(studio_presence(obby)["detail"],
            "Waiting for the pairing code: paste it into the Quorvane Bridge widget in Roblox Studio.");
  // The code is right and the request answers 200, yet 0.6.9 is below 0.7.0, so the presence turns
  // to an error. The HTTP status alone does not tell whether Studio is ready.
  ASSERT_EQ(old.handshake(code, studio("0.6.9")).status, 200);
  p = studio_presence(obby);
  EXPECT_EQ(p["state"], "error");
  EXPECT_EQ(p["headline"], "Roblox Studio \u2022 Connection issue");
  EXPECT_EQ(p["error"], "plugin older than 0.7.0");

  // A newer plugin pairs with the same code while the bridge keeps running. Its session replaces
  // the error of the old one, and with a Studio paired nothing is asked any more, so studioAsks
  // goes back to null.
  FakeStudioPlugin plugin(base);
  ASSERT_EQ(plugin.handshake(code, studio("0.22.0")).status, 200);
  EXPECT_TRUE(value("get_roblox_bridge_status")["studioAsks"].is_null());
  p = studio_presence(obby);
  EXPECT_EQ(p["state"], "ready");
  EXPECT_EQ(p["headline"], "Roblox Studio \u2022 Ready");
  EXPECT_EQ(p["sessionName"], "Obby Place");
  EXPECT_EQ(p["actions"], (Json{{"canReconnect", true}, {"canFocus", true}, {"canSync", true}}));
  EXPECT_FALSE(p["lastHeartbeat"].is_null());

  // A Blender job running makes the 3D entry read as building.
  const auto job = service()
                       .resource_manager()
                       .submit(zelvador::resources::JobRequest::make(zelvador::resources::ResourceJobType::BlenderModel,
                                                                     "test", "Crate"))
                       .job;
  // Read while the job is still unfinished. It is finished right after, or the readings below
  // would go on saying that an asset is being built.
  EXPECT_EQ(value("engine_presence", {{"projectId", obby}})[1]["detail"], "Building your asset.");
  (void)service().resource_manager().finish(job.id, zelvador::resources::JobStatus::Completed, std::nullopt);
  // Then it reads the engine's own status: the distribution's Blender, found.
  if (std::filesystem::exists("/usr/bin/blender")) {
    // Runs only on a machine with Blender at this path, and the session name is compared in full,
    // so the block passes there with Blender 3.4.1 and no other version.
    const Json ready = value("engine_presence", {{"projectId", obby}})[1];
    EXPECT_EQ(ready["headline"], "3D Engine \u2022 Ready");
    EXPECT_EQ(ready["detail"], "The 3D engine is ready to build assets.");
    EXPECT_EQ(ready["sessionName"], "Blender 3.4.1");
  }
  // A path inside the test's own folder where nothing was put. It makes the engine missing on
  // every machine, including one where the block above has just found Blender.
  zelvador::BlenderSettings missing;
  missing.mode = zelvador::BlenderMode::Existing;
  missing.existing_path = (dir.path() / "no-blender").string();
  service().blender_runtime().apply_settings(missing);
  const Json none = value("engine_presence", {{"projectId", obby}})[1];
  EXPECT_EQ(none["headline"], "3D Engine \u2022 Disconnected");
  EXPECT_EQ(none["detail"], "Set up the 3D engine in Settings \u2192 3D.");
}

// A paired Studio that stopped answering is no longer what the guide counts
// as ready: it is waited for again, and ready again once it speaks.
TEST_F(StudioCommands, TheGuideCountsAStudioThatStoppedAnsweringAsGone) {
  // The place goes through three states: ready after the handshake, waiting once Studio has been
  // silent for too long, and ready again after a heartbeat. The plugin stays paired throughout, so
  // only its silence can change the answer.
  const Json started = value("start_roblox_bridge", {{"projectId", obby}});
  FakeStudioPlugin plugin(base);
  ASSERT_EQ(plugin.handshake(started["pairingToken"].get<std::string>(), studio("0.22.0")).status, 200);
  const Json args{{"pluginInstalled", true}, {"studioRunning", true}};
  EXPECT_EQ(value("plugin_setup_state", args), "ready");
  // The first wait is cut to 100 ms so that the bridge gives up on the silent plugin soon. This
  // comes before the plugin's last request, so that the short wait already applies to it.
  state->bridge().set_call_hub_waits({std::chrono::milliseconds(100), std::nullopt, std::chrono::seconds(30)});
  ASSERT_EQ(plugin.wait_for_commands().status, 200);
  // The loop ends when studioGone is set or after 30 seconds, and does not itself tell which.
  // After a timeout the guide would still answer ready, and the next expectation fails.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (value("get_roblox_bridge_status")["studioGone"] != true && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(value("plugin_setup_state", args), "waiting_for_studio");
  // One heartbeat brings Studio back; no second handshake or pairing code is needed.
  ASSERT_EQ(plugin.heartbeat().status, 200);
  EXPECT_EQ(value("plugin_setup_state", args), "ready");
}

TEST_F(StudioCommands, LinksTheConnectedPlaceToAProject) {
  EXPECT_EQ(error_of("link_studio_to_project", {{"projectId", obby}}),
            R"({"kind":"invalid","message":"Roblox Studio is not connected."})");
  const std::string code = value("start_roblox_bridge", {{"projectId", obby}})["pairingToken"];
  FakeStudioPlugin plugin(base);
  ASSERT_EQ(plugin.handshake(code, studio("0.22.0", 555)).status, 200);

  // The bridge serves obby, but nothing links the place to it yet: boundProjectId is the project
  // being served, linkedProject the one the place belongs to. The two are kept apart, and serving
  // a project does not link it.
  Json seen = value("studio_detection");
  EXPECT_EQ(seen["attached"], true);
  EXPECT_EQ(seen["placeKey"], "place:555");
  EXPECT_TRUE(seen["linkedProject"].is_null());
  EXPECT_EQ(seen["boundProjectId"], obby);

  EXPECT_EQ(error_of("link_studio_to_project", {{"projectId", tanks}}),
            R"({"kind":"invalid","message":"Only a Roblox project can be linked to a Roblox Studio experience."})");
  // Arena can be linked while the bridge serves obby, since the link belongs to the place and not
  // to the served project.
  const Json linked = value("link_studio_to_project", {{"projectId", arena}});
  EXPECT_EQ(linked["linkedProject"]["id"], arena);
  EXPECT_EQ(linked["placeName"], "Obby Place");
  // The link is kept in the store as JSON text from place key to project id, here with the single
  // key place:555.
  EXPECT_EQ(*service().store().get_setting("studio_links"), "{\"place:555\":\"" + arena + "\"}");
  // The plugin is asked to stamp the project into the place.
  EXPECT_EQ(plugin.heartbeat().json()["stampProject"]["projectId"], arena);
  EXPECT_EQ(value("studio_detection")["linkedProject"]["id"], arena);

  // An unpublished place counts as linked by the stamp just asked for.
  FakeStudioPlugin draft(base);
  // The place name is the same as before but the id is 0, so the link stored under place:555 does
  // not apply and the draft starts out unlinked.
  ASSERT_EQ(draft.handshake(code, studio("0.22.0", 0)).status, 200);
  EXPECT_TRUE(value("studio_detection")["linkedProject"].is_null());
  (void)value("link_studio_to_project", {{"projectId", obby}});
  seen = value("studio_detection");
  // With no id to go by, the key falls back to the name. A place with id 555 gives place:555, and
  // this one gives name:Obby Place.
  EXPECT_EQ(seen["placeKey"], "name:Obby Place");
  EXPECT_EQ(seen["linkedProject"]["id"], obby);
}

TEST_F(StudioCommands, OnlyTheServedProjectsReleaseRestartsTheBridge) {
  const Json first = value("start_roblox_bridge", {{"projectId", obby}});
  // The UI opened another project before the first one's release arrived.
  const Json second = value("start_roblox_bridge", {{"projectId", arena}});
  EXPECT_EQ(second["projectId"], arena);
  // A release for a project that is no longer served changes nothing and answers the present
  // status. Without this rule the late release would cut off arena, which has just been started.
  const Json late = value("release_roblox_bridge", {{"projectId", obby}});
  EXPECT_EQ(late["projectId"], arena);
  // An unchanged pairing token shows that the bridge was not restarted, so a plugin holding that
  // code can still pair.
  EXPECT_EQ(late["pairingToken"], second["pairingToken"]);

  // Releasing the served project leaves the bridge listening on the same port with an empty
  // projectId. That differs from the stop below, after which it is disconnected.
  const Json released = value("release_roblox_bridge", {{"projectId", arena}});
  EXPECT_EQ(released["state"], "connecting");
  EXPECT_EQ(released["projectId"], "");
  EXPECT_EQ(released["port"], base);
  // Serving no project, the bridge is no other project's.
  EXPECT_EQ(studio_presence(obby)["detail"], "Waiting for the Quorvane plugin in Roblox Studio to pair.");

  EXPECT_EQ(value("stop_roblox_bridge")["state"], "disconnected");
  EXPECT_EQ(studio_presence(obby)["detail"], "The Studio bridge is not running.");
  (void)first;
}

// Opening a second project while Studio holds the first's linked place, in
// sync: what the bridge says once it serves the second holds none of the
// first's code sync, and the second's presence, like the plugin's beat, says
// whose place Studio has open rather than that Studio is ready, whichever of
// the first's release and the second's start comes first.
TEST_F(StudioCommands, WhatIsSaidOfStudioIsOfTheProjectOpen) {
  // Installed before any plugin pairs. The heartbeat and the presence name the place's owner as
  // "Obby", while the plugin reports only an id in its marker.
  install_place_project_lookup(*state);
  const std::string whose = "Roblox Studio has \u201cObby Place\u201d open, which belongs to your project Obby, not to this one.";
  // Both orders must end in the same state. Each round starts its own bridge and plugin and stops
  // the bridge at the end, so the second round takes nothing over from the first.
  for (const bool release_first : {true, false}) {
    SCOPED_TRACE(release_first ? "released, then started" : "started, then released");
    const std::string code = value("start_roblox_bridge", {{"projectId", obby}})["pairingToken"];
    FakeStudioPlugin plugin(base);
    Json place = studio("0.22.0", 555);
    // The marker is obby's id, so the place already belongs to obby at the handshake and no link
    // command is needed.
    place["projectMarker"] = obby;
    ASSERT_EQ(plugin.handshake(code, place).status, 200);
    // The sync runs in a fixed order: the pull, holding nothing yet, names a version; the result
    // reports that version as applied; and the heartbeat repeats it. The version is known only
    // from the pull, so the other two steps cannot come first.
    const auto pull = plugin.post("/v1/sync/pull", R"({"have":{}})");
    ASSERT_EQ(pull.status, 200) << pull.raw;
    const std::string version = pull.json()["version"];
    ASSERT_EQ(plugin.post("/v1/sync/result", Json{{"version", version}, {"created", 3}}.dump()).status, 200);
    const auto linked = plugin.heartbeat({{"mode", "edit"}, {"syncApplied", version}});
    ASSERT_EQ(linked.status, 200);
    EXPECT_EQ(linked.json()["placeProject"], (Json{{"id", obby}, {"name", "Obby"}}));
    const Json first = value("get_roblox_bridge_status");
    // Obby must really be in sync at this point. Otherwise the checks below, that arena shows no
    // sync, would pass without proving anything.
    ASSERT_TRUE(first["sync"]["upToDate"]) << first["sync"].dump();
    EXPECT_EQ(studio_presence(obby)["state"], "ready");

    if (release_first) {
      (void)value("release_roblox_bridge", {{"projectId", obby}});
      // Between the release and the next start the bridge serves no project, but Studio is still
      // paired with obby's place open. Arena's presence must already say so.
      const Json gap = studio_presence(arena);
      EXPECT_EQ(gap["state"], "connected");
      EXPECT_EQ(gap["detail"], whose);
    }
    const Json started = value("start_roblox_bridge", {{"projectId", arena}});
    if (!release_first) (void)value("release_roblox_bridge", {{"projectId", obby}});
    // Both the answer of the start and a later status are checked, since leftovers of obby's sync
    // could show in either.
    for (const Json& s : {started, value("get_roblox_bridge_status")}) {
      EXPECT_EQ(s["projectId"], arena);
      EXPECT_EQ(s["state"], "connected") << "Studio stays paired to the bridge";
      EXPECT_FALSE(s["sync"]["linked"]);
      EXPECT_FALSE(s["sync"]["upToDate"]);
      // A missing report and a null one both count as none. contains() is asked first because s is
      // const, and reading a missing key of a const Json with [] is not allowed.
      EXPECT_TRUE(!s["sync"].contains("lastReport") || s["sync"]["lastReport"].is_null()) << s["sync"].dump();
    }
    // The beat tells two projects apart: projectId is the one served, arena, and placeProject the
    // owner of the open place, obby.
    const auto beat = plugin.heartbeat({{"mode", "edit"}}).json();
    EXPECT_EQ(beat["projectId"], arena);
    EXPECT_EQ(beat["projectName"], "Arena");
    EXPECT_EQ(beat["placeProject"], (Json{{"id", obby}, {"name", "Obby"}}));
    const Json p = studio_presence(arena);
    EXPECT_EQ(p["state"], "connected");
    EXPECT_EQ(p["headline"], "Roblox Studio \u2022 Connected");
    EXPECT_EQ(p["detail"], whose);
    // Focus and sync are off because they would act on another project's place; reconnecting stays
    // possible. With the project's own place open all three are on.
    EXPECT_EQ(p["actions"], (Json{{"canReconnect", true}, {"canFocus", false}, {"canSync", false}}));
    EXPECT_EQ(value("stop_roblox_bridge")["state"], "disconnected");
  }
}

TEST_F(StudioCommands, TheGraphAnswersRelationsAndImpactAndCodeSyncSwitches) {
  const std::string code = value("start_roblox_bridge", {{"projectId", obby}})["pairingToken"];
  FakeStudioPlugin plugin(base);
  Json place = studio("0.22.0");
  // Marks the place as obby's, so that the code sync at the end of the test reports itself linked.
  place["projectMarker"] = obby;
  ASSERT_EQ(plugin.handshake(code, place).status, 200);
  const auto module = [](const std::string& name, const std::string& source) {
    return Json{{"name", name}, {"className", "ModuleScript"}, {"path", "ReplicatedStorage." + name}, {"source", source}};
  };
  Json items = Json::array();
  for (const char* name : {"A", "C", "M"})
    items.push_back({{"name", name}, {"className", "ModuleScript"}, {"path", std::string("ReplicatedStorage.") + name}});
  // The graph is filled in four steps: the plugin reports a selection, the application asks for
  // its sources, the next heartbeat carries that request, and the plugin answers it. The answer is
  // built from the beat, so the heartbeat has to come after the request.
  ASSERT_EQ(plugin.selection({{"items", items}}).status, 200);
  ASSERT_TRUE(state->bridge().request_script_source());
  const Json beat = plugin.heartbeat().json();
  // The sources are sent in the order C, A, M, while the answers below list A before C, so their
  // order does not follow the arrival of the sources.
  ASSERT_EQ(plugin.answer_script_source(beat, Json::array({module("C", "return require(script.Parent.M)"),
                                                           module("A", "local M = require(script.Parent.M)"),
                                                           module("M", "return {}")}))
                .status,
            200);

  // The answer is a pair: first the scripts this one requires, then the scripts that require it. A
  // requires M and nobody requires A, which gives [["ReplicatedStorage.M"],[]]; for M the two
  // sides are swapped.
  EXPECT_EQ(value("get_studio_relations", {{"path", "ReplicatedStorage.A"}}),
            Json::parse(R"([["ReplicatedStorage.M"],[]])"));
  EXPECT_EQ(value("get_studio_relations", {{"path", "ReplicatedStorage.M"}}),
            Json::parse(R"([[],["ReplicatedStorage.A","ReplicatedStorage.C"]])"));
  // A path the graph does not know answers two empty lists, not an error.
  EXPECT_EQ(value("get_studio_relations", {{"path", "Nowhere"}}), Json::parse("[[],[]]"));
  // Every path asked about gets an entry in the order asked, so the unknown Q comes back with an
  // empty list instead of being left out.
  EXPECT_EQ(value("get_studio_impact", {{"paths", {"ReplicatedStorage.M", "Q"}}}),
            Json::parse(R"([["ReplicatedStorage.M",["ReplicatedStorage.A","ReplicatedStorage.C"]],["Q",[]]])"));

  // The switch is one flag for the application; only the served project's
  // bridge follows it.
  EXPECT_TRUE(value("get_roblox_bridge_status")["sync"]["enabled"]);
  Json off = value("set_studio_code_sync", {{"projectId", obby}, {"enabled", false}});
  EXPECT_EQ(off["studioCodeSync"], false);
  EXPECT_FALSE(value("get_roblox_bridge_status")["sync"]["enabled"]);
  // The flag goes on and the answer says true, but arena is not served. The bridge still runs
  // obby's sync, which stays off until the switch is set for obby.
  EXPECT_EQ(value("set_studio_code_sync", {{"projectId", arena}, {"enabled", true}})["studioCodeSync"], true);
  EXPECT_FALSE(value("get_roblox_bridge_status")["sync"]["enabled"]);
  (void)value("set_studio_code_sync", {{"projectId", obby}, {"enabled", true}});
  const Json on = value("get_roblox_bridge_status")["sync"];
  EXPECT_TRUE(on["enabled"]);
  EXPECT_TRUE(on["linked"]);
  EXPECT_EQ(on["scripts"], 3);  // the template's three scripts
  EXPECT_EQ(error_of("set_studio_code_sync", {{"projectId", "nope"}, {"enabled", true}}),
            R"({"kind":"not_found","message":"not found: project nope"})");
}

TEST_F(StudioCommands, EveryPortTakenIsAStatusNotAnError) {
  std::vector<int> squatters;
  // Takes all five ports from base to base + 4. The sockets must stay open until the checks are
  // done, or the bridge would find a free port and start.
  for (std::uint16_t port = base; port < base + 5; ++port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // As the range was found free, and as the bridge binds: a port another
    // test's connection left in TIME_WAIT is still free to listen on.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    squatters.push_back(fd);
  }
  // The command itself succeeds, and the trouble is told in the state and error of the status it
  // returns.
  const Answer started = call("start_roblox_bridge", {{"projectId", obby}});
  ASSERT_TRUE(started.ok) << started.value.dump();
  EXPECT_EQ(started.value["state"], "error");
  EXPECT_FALSE(started.value["error"].is_null());
  const Json p = studio_presence(obby);
  EXPECT_EQ(p["state"], "error");
  EXPECT_EQ(p["detail"], "The Studio bridge could not start.");
  for (int fd : squatters) ::close(fd);
}

// Statements run on the data folder's database from a second connection.
void sql(const fs::path& db_file, const std::string& text) {
  // The application keeps its own connection open meanwhile, so the tests can change its tables
  // while it runs.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_file.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  // err is filled only when the statement fails, so a null is turned into an empty text before it
  // is printed. Freeing a null afterwards does nothing.
  EXPECT_EQ(sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(db);
}

// Builds what the plugin posts as runtime logs. Every line gets the same time, so an order seen in
// the answers cannot come from the timestamps.
Json log_lines(const std::vector<std::pair<std::string, std::string>>& level_message) {
  Json lines = Json::array();
  for (const auto& [level, message] : level_message)
    lines.push_back({{"at", "2026-01-01T00:00:00.000Z"}, {"level", level}, {"message", message}});
  return {{"lines", lines}};
}
std::vector<std::string> messages_of(const Json& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l["message"]);
  return out;
}

TEST_F(StudioCommands, RuntimeLogsMoveFromTheServedSessionIntoTheStore) {
  const std::string code = value("start_roblox_bridge", {{"projectId", obby}})["pairingToken"];
  // No session yet: capture stays off.
  EXPECT_EQ(value("set_runtime_capture", {{"capture", true}}), false);
  EXPECT_EQ(value("runtime_capture_status"), (Json{{"capturing", false}, {"playState", nullptr}, {"connected", false}}));

  FakeStudioPlugin plugin(base);
  ASSERT_EQ(plugin.handshake(code, studio("0.22.0")).status, 200);
  // The answer is the state that results, not an echo of the argument: the same call gave false
  // above, when no session was there.
  EXPECT_EQ(value("set_runtime_capture", {{"capture", true}}), true);
  EXPECT_EQ(value("runtime_capture_status"), (Json{{"capturing", true}, {"playState", "edit"}, {"connected", true}}));

  ASSERT_EQ(plugin.runtime_logs(log_lines({{"error", "boom"}, {"warning", "careful"}, {"debug", "odd"}, {"", "bare"}}))
                .status,
            200);
  // Another project's reading leaves the served place's lines waiting.
  EXPECT_EQ(value("runtime_logs", {{"projectId", arena}}), Json::array());
  // Reading for the served project moves the waiting lines into the store and answers them newest
  // first, so the last one sent, "bare", leads. The levels error and warning are kept; the unknown
  // "debug" and the empty one both become info.
  const Json read = value("runtime_logs", {{"projectId", obby}});
  EXPECT_EQ(messages_of(read), (std::vector<std::string>{"bare", "odd", "careful", "boom"}));
  EXPECT_EQ(read[0], (Json{{"at", "2026-01-01T00:00:00.000Z"}, {"level", "info"}, {"message", "bare"}}));
  EXPECT_EQ(read[1]["level"], "info");
  EXPECT_EQ(read[2]["level"], "warning");
  EXPECT_EQ(read[3]["level"], "error");
  EXPECT_EQ(value("runtime_logs", {{"projectId", arena}}), Json::array());

  // A store that refuses the lines answers its error and keeps them for the next reading.
  const fs::path db = data_dir() / "zelvador.db";
  // The trigger makes every insert into the log table fail with a chosen message, as a store that
  // cannot write would.
  sql(db, "CREATE TRIGGER refuse_logs BEFORE INSERT ON runtime_logs BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  ASSERT_EQ(plugin.runtime_logs(log_lines({{"info", "kept"}})).status, 200);
  // Goes through call(), since value() would fail the test on the refusal that is expected here.
  const Answer refused = call("runtime_logs", {{"projectId", obby}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value["message"].get<std::string>().find("disk full"), std::string::npos) << refused.value.dump();
  sql(db, "DROP TRIGGER refuse_logs");
  // The plugin has not sent the line again. It was still waiting in the session, and the first
  // reading the store accepts brings it in.
  EXPECT_EQ(messages_of(value("runtime_logs", {{"projectId", obby}}))[0], "kept");

  // Switching capture off drops the lines not read yet.
  ASSERT_EQ(plugin.runtime_logs(log_lines({{"info", "dropped"}})).status, 200);
  EXPECT_EQ(value("set_runtime_capture", {{"capture", false}}), false);
  EXPECT_EQ(value("set_runtime_capture", {{"capture", true}}), true);
  // The newest line is still "kept", so "dropped" went neither into the store nor back into the
  // queue when capture was switched on again.
  EXPECT_EQ(messages_of(value("runtime_logs", {{"projectId", obby}}))[0], "kept");

  // The window: 520 stored lines and 10 new ones leave the newest 500, newest first.
  std::string insert = "INSERT INTO runtime_logs (project_id, at, level, message) VALUES ";
  // One statement with 520 rows, written past the application straight into the table. Only the
  // first row goes without a leading comma.
  for (int i = 0; i < 520; ++i) insert += (i ? ",('" : "('") + obby + "','t','info','old" + std::to_string(i) + "')";
  sql(db, insert);
  std::vector<std::pair<std::string, std::string>> fresh;
  for (int i = 0; i < 10; ++i) fresh.emplace_back("info", "new" + std::to_string(i));
  ASSERT_EQ(plugin.runtime_logs(log_lines(fresh)).status, 200);
  const Json window = value("runtime_logs", {{"projectId", obby}});
  // The five lines read earlier, 520 old and 10 new make 535, of which 500 are answered. Indexes 0
  // to 9 hold new9 down to new0, index 10 holds old519, and index 499 is 489 further back, old30.
  ASSERT_EQ(window.size(), 500u);
  EXPECT_EQ(window[0]["message"], "new9");
  EXPECT_EQ(window[10]["message"], "old519");
  EXPECT_EQ(window[499]["message"], "old30");

  EXPECT_EQ(value("clear_runtime_logs", {{"projectId", obby}}), nullptr);
  EXPECT_EQ(value("runtime_logs", {{"projectId", obby}}), Json::array());
  // Clearing the logs of a project that does not exist is no error and answers the same null.
  EXPECT_EQ(value("clear_runtime_logs", {{"projectId", "unknown"}}), nullptr);
}

// The headless driver: no bridge, so every answer is the one without Studio.
struct Driven {
  // The printed answer parsed, for comparisons in which the order of keys does not matter.
  Json out;
  std::string raw;  // as printed, keys in written order
  // The exit code: 0 for an answer, 1 for a refused command, and -1 when no status came within the
  // wait.
  int status;
};
// Starts a new process for each command, so nothing is remembered between calls but what lies in
// the folders named by env. It waits for the first line of output, then for the exit, and only
// then takes the text, so that the whole answer is there. Output that is not JSON makes parse
// throw, which gtest reports as a failure.
Driven invoke(const std::map<std::string, std::string>& env, const std::string& name, const Json& args) {
  auto child = test::spawn_quorvane({"invoke", name, args.dump()}, env);
  child.wait_for_output("\n", std::chrono::seconds(20));
  const auto status = child.wait(std::chrono::seconds(20));
  std::string raw = child.read_so_far;
  while (!raw.empty() && raw.back() == '\n') raw.pop_back();
  return {Json::parse(raw), raw, status.value_or(-1)};
}

TEST(StudioDriver, AnswersWithoutABridge) {
  zelvador::test::TempDir dir;
  // All calls of the test share these folders, which is how the project created by the first
  // process is found by the later ones.
  const std::map<std::string, std::string> env{{"APPDATA", (dir.path() / "r").string()},
                                               {"LOCALAPPDATA", (dir.path() / "l").string()},
                                               {"QUORVANE_MULTI_INSTANCE", "1"}};
  const Driven created = invoke(env, "create_project", {{"input",
                                                         {{"name", "Tanks"},
                                                          {"rootPath", (dir.path() / "tanks").string()},
                                                          {"engine", "unity"},
                                                          {"target", "pc"}}}});
  ASSERT_EQ(created.status, 0) << created.out.dump();
  const std::string id = created.out["id"];

  const Driven presence = invoke(env, "engine_presence", {{"projectId", id}});
  EXPECT_EQ(presence.status, 0);
  // Compared as text, so the order of the keys and the nulls written out are part of what is
  // checked. The second entry depends on the machine: with Blender at the given path it is ready,
  // without it disconnected.
  EXPECT_EQ(presence.raw,
            "[{\"target\":\"unity\",\"state\":\"disconnected\",\"headline\":\"Unity \u2022 Disconnected\","
            "\"detail\":\"Quorvane does not connect to Unity yet. Project files still work; live editor sync is not "
            "available.\",\"sessionName\":null,\"lastHeartbeat\":null,\"lastSync\":null,\"error\":null,"
            "\"supported\":false,\"actions\":{\"canReconnect\":false,\"canFocus\":false,\"canSync\":false}},"
            + std::string(std::filesystem::exists("/usr/bin/blender")
                ? "{\"target\":\"quorvane_3d\",\"state\":\"ready\",\"headline\":\"3D Engine \u2022 Ready\","
                  "\"detail\":\"The 3D engine is ready to build assets.\",\"sessionName\":\"Blender 3.4.1\","
                  "\"lastHeartbeat\":null,\"lastSync\":null,\"error\":null,\"supported\":true,\"actions\":{"
                  "\"canReconnect\":false,\"canFocus\":false,\"canSync\":false}}]"
                : "{\"target\":\"quorvane_3d\",\"state\":\"disconnected\",\"headline\":\"3D Engine \u2022 "
                  "Disconnected\",\"detail\":\"Set up the 3D engine in Settings \u2192 3D.\",\"sessionName\":null,"
                  "\"lastHeartbeat\":null,\"lastSync\":null,\"error\":null,\"supported\":true,\"actions\":{"
                  "\"canReconnect\":true,\"canFocus\":false,\"canSync\":false}}]"));
  // Refused because the project is for Unity. The error is printed as JSON like any answer, and
  // the exit status of 1 tells them apart.
  const Driven start = invoke(env, "start_roblox_bridge", {{"projectId", id}});
  EXPECT_EQ(start.status, 1);
  EXPECT_EQ(start.out, (Json{{"kind", "invalid"},
                             {"message", "the Roblox Studio bridge is only available for Roblox projects"}}));
  // A Unity project is refused here for the missing connection, while the linking test above, with
  // Studio attached, gets the refusal about the engine. The connection is therefore checked first.
  const Driven link = invoke(env, "link_studio_to_project", {{"projectId", id}});
  EXPECT_EQ(link.status, 1);
  EXPECT_EQ(link.out, (Json{{"kind", "invalid"}, {"message", "Roblox Studio is not connected."}}));

  // Without a session, capture stays off and clearing answers null.
  EXPECT_EQ(invoke(env, "set_runtime_capture", {{"capture", true}}).raw, "false");
  EXPECT_EQ(invoke(env, "runtime_capture_status", Json::object()).raw,
            R"({"capturing":false,"playState":null,"connected":false})");
  for (const std::string& any : {id, std::string("unknown")})
    EXPECT_EQ(invoke(env, "clear_runtime_logs", {{"projectId", any}}).raw, "null") << any;

  // Studio's process, played by a copy of sleep.
  const fs::path studio = dir.path() / "RobloxStudioBeta";
  fs::copy_file("/bin/sleep", studio);
  // The copy must be executable for its owner, or the spawn below fails.
  fs::permissions(studio, fs::perms::owner_all);
  // Plain strings rather than literals, because argv takes pointers to writable characters. They
  // have to outlive the spawn call.
  std::string program = studio.string(), seconds = "120";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
  const Driven running = invoke(env, "studio_detection", Json::object());
  // A running Studio process is not a connected one: studioRunning is true while attached stays
  // false and every field about the place is empty, zero or null.
  EXPECT_EQ(running.out, (Json{{"attached", false},
                               {"studioRunning", true},
                               {"placeName", ""},
                               {"placeId", 0},
                               {"placeKey", ""},
                               {"linkedProject", nullptr},
                               {"boundProjectId", nullptr}}));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // Another test may play Studio for a moment; it ends quickly.
  bool stopped = false;
  // Up to 20 tries, each with a new driver process, ending at the first that sees no Studio. If a
  // process of that name is still there after the last try, stopped stays false and the test
  // fails.
  for (int i = 0; i < 20 && !stopped; ++i) {
    const Driven after = invoke(env, "studio_detection", Json::object());
    stopped = after.out["studioRunning"] == false;
    if (stopped) {
      EXPECT_EQ(after.out["placeKey"], "");
    }
  }
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace quorvane
