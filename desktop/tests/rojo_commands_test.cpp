// The Rojo commands through the dispatcher, with the fake `rojo` on a
// private PATH serving on a port of the test's own.
#include <gtest/gtest.h>

#include "bridge/bridge.hpp"
#include "command_fixture.hpp"
#include "http/http.hpp"
#include "rojo/rojo.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_rojo.hpp"
#include "util.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using zelvador::test::eventually;
using zelvador::test::FakeRojoEnv;

// The fake environment is a member, so its PATH, port and folders are in place before SetUp opens
// the core. Tests change it through `rojo` and read the effect through the commands.
struct RojoCommands : test::CommandTest {
  FakeRojoEnv rojo;
  std::string project_id;

  void SetUp() override {
    open();
    project_id = create("Arena", dir.path() / "arena", "roblox_studio");
  }
  // The engine is a parameter because one test needs a project that Rojo cannot serve. A failure
  // is recorded here but does not stop the test.
  std::string create(const std::string& name, const fs::path& root, const std::string& engine) {
    const Answer a = call("create_project", {{"input", {{"name", name},
                                                         {"rootPath", root.string()},
                                                         {"engine", engine},
                                                         {"target", "pc"}}}});
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value["id"];
  }
  // Start, stop and the plugin installs for a project answer with the same status object, so they
  // all run through here. The command itself has to succeed; a Rojo problem is then found in the
  // "state" and "error" fields.
  Json status(const std::string& command = "rojo_status") {
    const Answer a = call(command, {{"projectId", project_id}});
    EXPECT_TRUE(a.ok) << command << " " << a.value.dump();
    return Json::parse(a.value.dump());
  }
};

TEST_F(RojoCommands, StatusTellsWhetherRojoIsInstalledOrServing) {
  // The fake is taken away after the core has opened and put back further down, so each status has
  // to look for the executable anew.
  fs::remove(rojo.bin() / "rojo");
  const Answer first = call("rojo_status", {{"projectId", project_id}});
  ASSERT_TRUE(first.ok);
  std::vector<std::string> keys;
  for (auto it = first.value.begin(); it != first.value.end(); ++it) keys.push_back(it.key());
  // The fields are compared in order and not just by name, so adding, dropping or moving one fails
  // here.
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "executable", "version", "port", "projectId",
                                            "servedProjectName", "servesThisProject", "error", "logTail",
                                            "rojoPluginInstalled", "quorvanePluginInstalled",
                                            "quorvanePluginCurrent", "pluginsDir"}));
  EXPECT_EQ(first.value["state"], "not_installed");
  EXPECT_TRUE(first.value["executable"].is_null());
  EXPECT_EQ(first.value["port"], rojo.port);
  // Before any project (the first-run guide) the status is Rojo's alone.
  const Answer guide = call("rojo_status", {{"projectId", ""}});
  ASSERT_TRUE(guide.ok) << guide.value.dump();
  EXPECT_EQ(guide.value["state"], "not_installed");
  EXPECT_TRUE(guide.value["projectId"].is_null());

  FakeRojoEnv::install_into(rojo.bin());
  Json installed = status();
  EXPECT_EQ(installed["state"], "stopped");
  EXPECT_EQ(installed["executable"], (rojo.bin() / "rojo").string());
  EXPECT_EQ(installed["version"], "7.7.0");
  EXPECT_EQ(installed["pluginsDir"], rojo.plugins().string());

  Json started = status("start_rojo");
  // Start does not promise that the server is already up, so both states are right at this point,
  // and the test polls for "running" afterwards.
  EXPECT_TRUE(started["state"] == "starting" || started["state"] == "running") << started.dump();
  EXPECT_EQ(started["projectId"], project_id);
  ASSERT_TRUE(eventually([&] { return status()["state"] == "running"; }));
  Json serving = status();
  EXPECT_EQ(serving["servedProjectName"], "Arena");
  EXPECT_TRUE(serving["servesThisProject"]);
  EXPECT_EQ(serving["logTail"][0], "Rojo server listening:");

  Json stopped = status("stop_rojo");
  EXPECT_EQ(stopped["state"], "stopped");
  EXPECT_TRUE(stopped["error"].is_null());
  // Checked at once, without polling: by the time stop answers, the process must have let go of
  // the port.
  EXPECT_TRUE(zelvador::rojo::port_free(rojo.port));
}

TEST_F(RojoCommands, StartRefusesWhatItCannotServe) {
  // The project exists, so this refusal comes from its engine and differs from the not_found of an
  // unknown id below.
  const std::string unity = create("Cube", dir.path() / "cube", "unity");
  EXPECT_EQ(error_of("start_rojo", {{"projectId", unity}}),
            R"({"kind":"invalid","message":"Rojo sync is only available for Roblox projects"})");
  EXPECT_EQ(error_of("start_rojo", {{"projectId", "nope"}}), R"({"kind":"not_found","message":"not found: project nope"})");
  EXPECT_EQ(error_of("stop_rojo", {{"projectId", "nope"}}), R"({"kind":"not_found","message":"not found: project nope"})");

  // A missing project file is not a failed command: the call succeeds and the reason comes in the
  // status, where a later stop clears it.
  fs::remove(dir.path() / "arena" / "default.project.json");
  Json missing = status("start_rojo");
  EXPECT_EQ(missing["state"], "error");
  EXPECT_EQ(missing["error"], "This project has no default.project.json, so Rojo has nothing to sync.");
  EXPECT_EQ(status("stop_rojo")["error"], nullptr);
}

TEST_F(RojoCommands, ABusyPortIsToldInTheStatus) {
  zelvador::test::FakeHttpServer squatter;
  // The other program answers 200 on the very path a Rojo server would, but with an empty object.
  // A good status code alone must not pass for Rojo.
  squatter.route("GET", "/api/rojo", zelvador::test::FakeResponse::json(200, "{}"));
  // The port is changed first and the core opened again after it, so that the new core works with
  // the squatter's port.
  rojo.env.set("QUORVANE_ROJO_PORT", std::to_string(squatter.port()));
  state.reset();
  open();
  Json busy = status("start_rojo");
  EXPECT_EQ(busy["state"], "error");
  EXPECT_EQ(busy["error"], "Port " + std::to_string(squatter.port()) +
                               " is used by another program, so Rojo cannot start. Close that program and try again.");
  // The error outlives the answer of the start command: a plain status still tells it.
  EXPECT_EQ(status()["state"], "error");
}

TEST_F(RojoCommands, TheSupervisorReportsAnUnexpectedEnd) {
  // The bars separate the lines the fake prints. The one at the end leaves an empty last line,
  // which is why the tail below has three entries.
  rojo.env.set("FAKE_ROJO_LINES", "Rojo 7.7.0|  error: could not bind|");
  rojo.env.set("FAKE_ROJO_EXIT", "2");
  (void)status("start_rojo");
  ASSERT_TRUE(eventually([&] { return status()["state"] == "error"; }));
  Json ended = status();
  // The message passes over the empty last line and quotes the one before it with its two leading
  // spaces, hence three spaces after the colon.
  EXPECT_EQ(ended["error"], "Rojo stopped:   error: could not bind");
  EXPECT_EQ(ended["logTail"], (Json{"Rojo 7.7.0", "  error: could not bind", ""}));
  // Nothing is served any more, so the status names no project although the error is still told.
  EXPECT_TRUE(ended["projectId"].is_null());
  // A stop after the end clears the message; the tail stays.
  Json cleared = status("stop_rojo");
  EXPECT_EQ(cleared["state"], "stopped");
  EXPECT_EQ(cleared["logTail"].size(), 3u);
}

TEST_F(RojoCommands, InstallsRojosOwnStudioPlugin) {
  Json installed = status("install_rojo_studio_plugin");
  EXPECT_TRUE(installed["rojoPluginInstalled"]);
  EXPECT_TRUE(fs::exists(rojo.plugins() / "RojoManagedPlugin.rbxm"));

  // The system's own plugin is built the same way and leaves its marker.
  ASSERT_TRUE(service().rojo().ensure([](zelvador::rojo::RojoManager& m) { return m.install_plugins(); }));
  Json current = status();
  EXPECT_TRUE(current["quorvanePluginInstalled"]);
  EXPECT_TRUE(current["quorvanePluginCurrent"]);
  const std::string marker = *zelvador::util::read_file(data_dir() / "studio-plugin.json");
  // The expected hash is computed from the carried modules, so a change to the plugin's sources
  // needs no change here. The comparison stops before the time of installation, which differs on
  // each run.
  const std::string hash = zelvador::rojo::plugin_source_hash(zelvador::bridge::carried_plugin_modules());
  EXPECT_TRUE(marker.starts_with("{\"sourceHash\":\"" + hash + "\",\"installedAt\":\"")) << marker;

  // The plugins folder is found through this variable at each status. Without it the folder is
  // unknown, and the plugin counts as not installed although its file is still on the disk.
  rojo.env.unset("LOCALAPPDATA");
  Json none = status();
  EXPECT_TRUE(none["pluginsDir"].is_null());
  EXPECT_FALSE(none["rojoPluginInstalled"]);
}

TEST_F(RojoCommands, InstallsTheStudioPluginsTheSettingsAskFor) {
  // Reads the settings afresh before each change, so just this one switch differs. A failed ASSERT
  // leaves the lambda alone, not the test around it.
  const auto code_sync = [&](bool on) {
    auto settings = *service().settings().read();
    settings.studio_code_sync = on;
    ASSERT_TRUE(service().settings().update(settings));
  };
  // The system's plugin alone, for the project: built from the bridge's carried core.
  Json own = status("install_quorvane_studio_plugin");
  // The project id was needed to accept the call, but nothing is being served, so the status has
  // no project.
  EXPECT_EQ(own["projectId"], nullptr);
  EXPECT_TRUE(own["quorvanePluginInstalled"]);
  EXPECT_TRUE(own["quorvanePluginCurrent"]);
  EXPECT_FALSE(own["rojoPluginInstalled"]);
  EXPECT_EQ(error_of("install_quorvane_studio_plugin", {{"projectId", "nope"}}),
            R"({"kind":"not_found","message":"not found: project nope"})");

  // Built-in code sync on: Rojo's plugin is not installed.
  fs::remove(rojo.plugins() / "QuorvaneBridge.rbxm");
  code_sync(true);
  Answer only = call("install_studio_plugins");
  ASSERT_TRUE(only.ok) << only.value.dump();
  EXPECT_TRUE(only.value["quorvanePluginInstalled"]);
  EXPECT_FALSE(only.value["rojoPluginInstalled"]);
  EXPECT_EQ(only.value["projectId"], nullptr);
  // The fake logs its calls. The missing entry shows that the step was left out and not tried
  // without success.
  EXPECT_EQ(zelvador::util::read_file(rojo.log_file())->find("plugin install"), std::string::npos);

  // Off: both; a failing Rojo plugin is the answer and the system's plugin stays.
  // (A failure is tried again with the managed copy, here the same fake.)
  FakeRojoEnv::install_into(service().rojo().managed_dir());
  code_sync(false);
  fs::remove(rojo.plugins() / "QuorvaneBridge.rbxm");
  // Only the plugin subcommand fails; building still works, so the system's plugin can appear
  // while Rojo's own is refused.
  rojo.env.set("FAKE_ROJO_FAIL", "plugin");
  // The blank line and the indentation are there to be trimmed: the message below carries the bare
  // text.
  rojo.env.set("FAKE_ROJO_STDERR", "\n  no plugins folder\n");
  EXPECT_EQ(error_of("install_studio_plugins"),
            R"({"kind":"invalid","message":"Could not install the Rojo plugin: no plugins folder"})");
  // The file was removed before the call, so its presence shows that this failed call built it
  // again.
  EXPECT_TRUE(fs::exists(rojo.plugins() / "QuorvaneBridge.rbxm"));
  rojo.env.unset("FAKE_ROJO_FAIL");
  Answer both = call("install_studio_plugins");
  ASSERT_TRUE(both.ok) << both.value.dump();
  EXPECT_TRUE(both.value["rojoPluginInstalled"]);
  EXPECT_TRUE(both.value["quorvanePluginCurrent"]);

  // Without a plugins folder the first step's refusal ends it.
  rojo.env.unset("LOCALAPPDATA");
  EXPECT_EQ(error_of("install_studio_plugins"),
            R"({"kind":"invalid","message":"Could not find Roblox Studio's plugins folder on this computer."})");

  // A Wine prefix whose path is not UTF-8 is where Studio looks: the plugin
  // goes there by its bytes, and no reply carries them replaced.
  rojo.env.set("USER", "me");
  // The byte FF occurs in no valid UTF-8 text, so this path cannot be put into a JSON string as it
  // is.
  const fs::path prefix = rojo.home() / "pfx\xFF";
  const fs::path plugins = prefix / "drive_c" / "users" / "me" / "AppData" / "Local" / "Roblox" / "Plugins";
  // Only the parent is created; the Plugins folder itself is left for the install to make.
  fs::create_directories(plugins.parent_path());
  rojo.env.set("WINEPREFIX", prefix.string());
  code_sync(true);
  Answer installed = call("install_studio_plugins");
  ASSERT_TRUE(installed.ok) << installed.value.dump();
  EXPECT_TRUE(fs::is_regular_file(plugins / "QuorvaneBridge.rbxm"));
  const Json shown = status();
  // The install's own answer and a later status are built at different moments, so both are
  // checked.
  for (const Json& reply : {Json(installed.value), shown}) {
    // These three bytes are U+FFFD, the sign that replaces what cannot be decoded. A path with it
    // would name another folder, so the reply gives null for the path while the plugin still
    // counts as current.
    EXPECT_EQ(reply.dump().find("\xEF\xBF\xBD"), std::string::npos) << reply.dump();
    EXPECT_TRUE(reply["quorvanePluginCurrent"]) << reply.dump();
    EXPECT_TRUE(reply["pluginsDir"].is_null()) << reply.dump();
  }
}

// No Rojo on the computer and none to download: the plugin is written as a
// model file from the carried sources; once Rojo is there, it is built again
// and the model goes, so that Studio never loads two.
TEST_F(RojoCommands, WithoutRojoThePluginIsWrittenAsAModelFile) {
  zelvador::test::FakeHttpServer releases;  // answers 404 to the download
  // Puts the endpoints back when the scope ends, also when a failed ASSERT returns early, so later
  // tests do not inherit this server's address.
  struct Offline {
    zelvador::http::Endpoints saved;
    ~Offline() { zelvador::http::set_endpoints(saved); }
  } offline{zelvador::http::set_endpoints(zelvador::http::Endpoints::all_at(releases.origin()))};
  fs::remove(rojo.bin() / "rojo");
  Json written = status("install_quorvane_studio_plugin");
  // Writing the model does not need Rojo and does not bring it: the plugin is installed while
  // Rojo's own state stays as it was.
  EXPECT_EQ(written["state"], "not_installed");
  EXPECT_TRUE(written["quorvanePluginInstalled"]);
  EXPECT_TRUE(written["quorvanePluginCurrent"]);
  const fs::path model = rojo.plugins() / "QuorvaneBridge.rbxmx";
  ASSERT_TRUE(fs::exists(model));
  EXPECT_FALSE(fs::exists(rojo.plugins() / "QuorvaneBridge.rbxm"));
  const std::string xml = *zelvador::util::read_file(model);
  const auto key = zelvador::bridge::plugin_install_key(data_dir());
  ASSERT_TRUE(key);
  // The installation's key is written into the model as the source of a module that returns it,
  // and it has to equal the one kept in the data directory.
  EXPECT_NE(xml.find("<ProtectedString name=\"Source\">return \"" + *key + "\"\n</ProtectedString>"), std::string::npos);
  EXPECT_EQ(releases.requests().size(), 1u) << "the download was tried first";

  FakeRojoEnv::install_into(rojo.bin());
  Json built = status("install_quorvane_studio_plugin");
  EXPECT_TRUE(built["quorvanePluginCurrent"]);
  EXPECT_TRUE(fs::exists(rojo.plugins() / "QuorvaneBridge.rbxm"));
  EXPECT_FALSE(fs::exists(model));

  // With Rojo present its failure is the answer: no model stands in for it.
  rojo.env.set("FAKE_ROJO_FAIL", "build");
  fs::remove(rojo.plugins() / "QuorvaneBridge.rbxm");
  // The built plugin was removed just before, so the failed build leaves no plugin at all, and the
  // check below makes sure that no model was written instead.
  EXPECT_FALSE(call("install_quorvane_studio_plugin", {{"projectId", project_id}}).ok);
  EXPECT_FALSE(fs::exists(model));
}

TEST(PluginModel, RefusesWhatAnXmlDocumentCannotCarry) {
  // Markup signs, the end mark of a CDATA section and a carriage return are all accepted, since
  // XML has a way to write each of them.
  EXPECT_TRUE(zelvador::rojo::plugin_model_xml("print('<&>]]>')\r\n", "return {}", "return \"k\""));
  // U+0001, a zero byte and U+FFFE have no place in XML 1.0, not even escaped. The length 3 keeps
  // the zero byte inside the string, which would otherwise end after "a"; the split literals keep
  // "b" from being read as a further hex digit.
  for (const std::string& bad : {std::string("a\x01" "b"), std::string("a\0b", 3), std::string("a\xEF\xBF\xBE" "b")}) {
    auto refused = zelvador::rojo::plugin_model_xml("x", bad, "y");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "The plugin's sources hold a character a Roblox model file cannot carry.");
  }
}

TEST_F(RojoCommands, AutoServeIsStoredAndKeptOverARestart) {
  // The command answers with the whole settings, so the two values after the changed one show that
  // the others were left alone.
  const Answer off = call("set_rojo_auto_serve", {{"enabled", false}});
  ASSERT_TRUE(off.ok) << off.value.dump();
  EXPECT_EQ(off.value["rojoAutoServe"], false);
  EXPECT_EQ(off.value["studioCodeSync"], true);
  EXPECT_EQ(off.value["defaultModel"], "claude-opus-5");

  // A running serve goes on; the setting survives a restart of the core.
  (void)status("start_rojo");
  ASSERT_TRUE(eventually([&] { return status()["state"] == "running"; }));
  EXPECT_EQ(call("set_rojo_auto_serve", {{"enabled", true}}).value["rojoAutoServe"], true);
  EXPECT_EQ(status()["state"], "running");
  (void)call("set_rojo_auto_serve", {{"enabled", false}});
  state.reset();  // the core goes, and with it the serve process
  // The port is free as soon as the core is gone, so its teardown has to end the serve process and
  // not leave it running.
  EXPECT_TRUE(zelvador::rojo::port_free(rojo.port));
  open();
  EXPECT_EQ(call("get_settings").value["rojoAutoServe"], false);
  // With the setting off, the new core does not take up the serve that ran before the restart.
  EXPECT_EQ(status()["state"], "stopped");
  // The text "yes" is not turned into true: the argument has to be a boolean, and the refusal
  // names it.
  EXPECT_NE(error_of("set_rojo_auto_serve", {{"enabled", "yes"}}).find("invalid args `enabled`"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
