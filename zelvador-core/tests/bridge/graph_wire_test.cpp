// The project graph and code sync over the wire, with the plugin's side
// played by the fake: reports build the graph file and the status's graph
// parts; a linked place is offered the sync version, pulls and reports.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "bridge/running_bridge.hpp"
#include "util.hpp"
#include "support/studio_items.hpp"

namespace zelvador::bridge {
namespace {

using test::studio_items::listed;
using test::studio_items::script;

namespace fs = std::filesystem;
using Paths = std::vector<std::string>;

Json node(const std::string& name, const std::string& cls, Json children = Json::array()) {
  return {{"name", name}, {"className", cls}, {"children", std::move(children)}};
}
class GraphOverTheWire : public RunningBridge {
 protected:
  FakeStudioPlugin place(const std::string& marker = "p1") {
    FakeStudioPlugin p(port_);
    EXPECT_EQ(p.handshake(code_, Json{{"pluginVersion", "0.22.0"}, {"projectMarker", marker}}).status, 200);
    return p;
  }
  Json beat(FakeStudioPlugin& p, const Json& body = Json::object()) {
    auto r = p.heartbeat(body);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.json();
  }
  // A hierarchy with a module and a remote, and the sources of a server
  // script that requires the module and waits for the remote.
  void report_place(FakeStudioPlugin& p) {
    ASSERT_TRUE(bridge_->request_hierarchy());
    const Json roots = Json::array(
        {node("ReplicatedStorage", "ReplicatedStorage",
              Json::array({node("Util", "ModuleScript"),
                           node("Remotes", "Folder", Json::array({node("Hit", "RemoteEvent")}))})),
         node("ServerScriptService", "ServerScriptService",
              Json::array({node("Main", "Script"), node("Helper", "ModuleScript")}))});
    ASSERT_EQ(p.answer_hierarchy(beat(p), roots).status, 200);
    ASSERT_EQ(p.selection({{"items", Json::array({listed("Main", "Script", "ServerScriptService.Main")})}}).status, 200);
    ASSERT_TRUE(bridge_->request_script_source());
    const auto r = p.answer_script_source(
        beat(p), Json::array({script("Main", "ServerScriptService.Main",
                         "local RS = game:GetService(\"ReplicatedStorage\")\n"
                         "local Util = require(RS.Util)\n"
                         "local hit = RS.Remotes:WaitForChild(\"Hit\")\n"
                         "local Missing = require(RS.Missing)\n",
                         "Script")}));
    ASSERT_EQ(r.status, 200) << r.body;
  }
  fs::path graph_file() const { return dir_.path() / "graph" / "p1.json"; }
};

TEST_F(GraphOverTheWire, ReportsBuildTheGraphThatTheStatusAndQueriesRead) {
  FakeStudioPlugin p = place();
  report_place(p);
  ASSERT_TRUE(fs::exists(graph_file()));

  const BridgeStatus s = bridge_->status();
  EXPECT_EQ(s.current_dependencies, (Paths{"ReplicatedStorage.Util", "ReplicatedStorage.Missing"}));
  EXPECT_TRUE(s.current_dependents.empty());
  ASSERT_EQ(s.related.size(), 3u);
  EXPECT_EQ(s.related[0].path, "ReplicatedStorage.Util");
  EXPECT_EQ(s.related[0].reason, "required by Main");
  EXPECT_EQ(s.related[1].path, "ReplicatedStorage.Missing");
  EXPECT_EQ(s.related[1].class_name, "Unknown");
  EXPECT_EQ(s.related[2].path, "ServerScriptService.Helper");
  EXPECT_EQ(s.related[2].reason, "sibling of Main");
  EXPECT_EQ(s.health.scripts_known, 3u);
  EXPECT_EQ(s.health.scripts_analyzed, 1u);
  EXPECT_EQ(s.health.dependencies, 2u);
  EXPECT_EQ(s.health.missing_targets, Paths{"ReplicatedStorage.Missing"});
  const ProjectGraph g = bridge_->graph();
  const auto& refs = g.nodes.at("ServerScriptService.Main").references;
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[1].kind, GraphReferenceKind::RemoteReference);
  EXPECT_EQ(refs[1].target, "ReplicatedStorage.Remotes.Hit");
  EXPECT_EQ(refs[1].expression, "RS.Remotes:WaitForChild(\"Hit\")");

  const Paths asked = {"ReplicatedStorage.Util", "Nowhere"};
  const auto impact = bridge_->impact_of(asked);
  ASSERT_EQ(impact.size(), 2u);
  EXPECT_EQ(impact[0].second, Paths{"ServerScriptService.Main"});
  EXPECT_TRUE(impact[1].second.empty());
  const Paths main = {"ServerScriptService.Main"};
  EXPECT_EQ(bridge_->related_scripts(main),
            "Script: ServerScriptService.Main (Script)\n"
            "  requires: ReplicatedStorage.Util, ReplicatedStorage.Missing\n");

  // A change reported after the read makes the script stale in the health.
  ASSERT_EQ(p.source_changed({{"paths", main}}).status, 200);
  EXPECT_EQ(bridge_->status().health.stale_scripts, main);

  // The graph belongs to the project: a new bridge for it reads the file,
  // and a file of another schema version loads empty.
  const ProjectGraph saved = bridge_->graph();
  bridge_.reset();
  auto again = std::make_unique<Bridge>(dir_.path() / "graph", clock_.fn());
  again->start("p1", "Obby", base_, true);
  ProjectGraph reloaded = again->graph();
  EXPECT_EQ(reloaded.nodes.size(), saved.nodes.size());
  EXPECT_EQ(reloaded.nodes.at("ServerScriptService.Main").references, refs);
  EXPECT_EQ(again->status().health.missing_targets, Paths{"ReplicatedStorage.Missing"});
  again->stop();
  std::string text = *util::read_file(graph_file());
  text.replace(text.find("\"schemaVersion\":1"), 17, "\"schemaVersion\":2");
  ASSERT_TRUE(util::write_file_atomic(graph_file(), text));
  again->start("p1", "Obby", base_, true);
  EXPECT_TRUE(again->graph().nodes.empty());
}

TEST_F(GraphOverTheWire, CyclesAreKeptForTheGraphTheyWereFoundIn) {
  FakeStudioPlugin p = place();
  ASSERT_EQ(p.selection({{"items", Json::array({listed("A", "ModuleScript", "Workspace.A"), listed("B", "ModuleScript", "Workspace.B")})}})
                .status,
            200);
  ASSERT_TRUE(bridge_->request_script_source());
  ASSERT_EQ(p.answer_script_source(beat(p), Json::array({script("A", "Workspace.A", "require(script.Parent.B)"),
                                                         script("B", "Workspace.B", "return 1")}))
                .status,
            200);
  EXPECT_TRUE(bridge_->status().health.cycles.empty());
  ASSERT_TRUE(bridge_->request_script_source());
  ASSERT_EQ(p.answer_script_source(beat(p), Json::array({script("B", "Workspace.B", "require(script.Parent.A)")})).status, 200);
  // A graph not searched yet is no quick answer; once searched it is.
  EXPECT_FALSE(bridge_->status_now());
  EXPECT_EQ(bridge_->status().health.cycles, (std::vector<Paths>{{"Workspace.A", "Workspace.B"}}));
  EXPECT_EQ(bridge_->status().health.cycles, (std::vector<Paths>{{"Workspace.A", "Workspace.B"}}));
  const auto now = bridge_->status_now();
  ASSERT_TRUE(now);
  EXPECT_EQ(now->health.cycles, (std::vector<Paths>{{"Workspace.A", "Workspace.B"}}));
  EXPECT_EQ(now->state, BridgeConnectionState::connected);
  EXPECT_EQ(now->studio->place_name, bridge_->status().studio->place_name);
}

class CodeSyncOverTheWire : public GraphOverTheWire {
 protected:
  fs::path root() const { return dir_.path() / "game"; }
  void SetUp() override {
    GraphOverTheWire::SetUp();
    dir_.write("game/default.project.json",
               R"({"name":"Obby","tree":{"$className":"DataModel","ReplicatedStorage":{"Shared":{"$path":"src/shared"}},)"
               R"("ServerScriptService":{"Server":{"$path":"src/server"}}}})");
    dir_.write("game/src/shared/Config.luau", "return { name = \"Obby\" }\n");
    dir_.write("game/src/server/Main.server.luau", "print(\"hi\")\n");
    write_manifest("p1");
    bridge_->set_code_sync(root());
  }
  // The folder's manifest, naming the project `id` (as a teammate's branch may name another).
  void write_manifest(const std::string& id) {
    dir_.write("game/.zelvador/project.json",
               R"({"schemaVersion":1,"id":")" + id +
                   R"(","name":"Obby","engine":"roblox_studio","target":"pc","createdAt":"2025-06-01T08:00:00.000Z"})");
  }
  PluginReply pull(FakeStudioPlugin& p, const Json& body = Json::object()) {
    return p.post("/v1/sync/pull", body.dump());
  }
};

TEST_F(CodeSyncOverTheWire, ALinkedPlaceIsOfferedTheVersionPullsAndReports) {
  FakeStudioPlugin p = place();
  const Json first = beat(p);
  ASSERT_TRUE(first["syncVersion"].is_string()) << first.dump();
  const std::string version = first["syncVersion"];
  EXPECT_EQ(version, *sync_version(root()));
  EXPECT_TRUE(beat(p, {{"mode", "play"}})["syncVersion"].is_null());
  EXPECT_EQ(beat(p, {{"mode", "edit"}})["syncVersion"], version);

  const PluginReply whole = pull(p);
  ASSERT_EQ(whole.status, 200) << whole.body;
  const Json m = whole.json();
  EXPECT_EQ(m["version"], version);
  EXPECT_EQ(m["mounts"], (Paths{"ReplicatedStorage.Shared", "ServerScriptService.Server"}));
  EXPECT_EQ(m["partial"], false);
  EXPECT_EQ(m["truncated"], false);
  EXPECT_EQ(m["entries"],
            Json::parse(R"([{"className":"Folder","hash":"","path":"ReplicatedStorage.Shared"},)"
                        R"({"className":"Folder","hash":"","path":"ServerScriptService.Server"},)"
                        R"({"className":"ModuleScript","hash":")" +
                        util::sha256_hex("return { name = \"Obby\" }\n") +
                        R"(","path":"ReplicatedStorage.Shared.Config","source":"return { name = \"Obby\" }\n"},)"
                        R"({"className":"Script","hash":")" + util::sha256_hex("print(\"hi\")\n") +
                        R"(","path":"ServerScriptService.Server.Main","source":"print(\"hi\")\n"}])"));

  // Holding every hash: no sources.
  Json have = Json::object();
  for (const auto& e : m["entries"])
    if (!e["hash"].get<std::string>().empty()) have[e["path"].get<std::string>()] = e["hash"];
  const Json held = pull(p, {{"have", have}}).json();
  for (const auto& e : held["entries"]) EXPECT_FALSE(e.contains("source")) << e.dump();

  // The report sets the last report and, matching the files, up to date.
  EXPECT_FALSE(bridge_->status().sync.up_to_date);
  ASSERT_EQ(p.post("/v1/sync/result", Json{{"version", version}, {"created", 4}}.dump()).status, 200);
  BridgeStatus s = bridge_->status();
  EXPECT_TRUE(s.sync.enabled);
  EXPECT_TRUE(s.sync.linked);
  EXPECT_EQ(s.sync.scripts, 2u);
  ASSERT_TRUE(s.sync.last_report);
  EXPECT_EQ(s.sync.last_report->created, 4u);
  EXPECT_TRUE(s.sync.up_to_date);
  // The summary walks the synced folder: never a quick answer.
  EXPECT_FALSE(bridge_->status_now());

  // Touching a file changes the version.
  const fs::path file = root() / "src/shared/Config.luau";
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(3));
  EXPECT_NE(beat(p)["syncVersion"], version);
  EXPECT_FALSE(bridge_->status().sync.up_to_date);

  // A report with errors is no clean sync; more than 20 errors keep 20.
  Json errors = Json::array();
  for (int i = 0; i < 25; ++i) errors.push_back("e" + std::to_string(i));
  ASSERT_EQ(p.post("/v1/sync/result", Json{{"version", version}, {"errors", errors}}.dump()).status, 200);
  EXPECT_EQ(bridge_->status().sync.last_report->errors.size(), 20u);
  expect_error(p.post("/v1/sync/result", "[1"), 400, "Bad Request", "invalid sync result body", "bad report");
}

// What a round put in Studio is known by the hashes its pull sent, less what
// its report says failed; the files still holding those bytes give the text.
TEST_F(CodeSyncOverTheWire, WhatARoundPutInStudioIsKnownByItsFilesHashes) {
  const std::string config = "ReplicatedStorage.Shared.Config", main = "ServerScriptService.Server.Main";
  struct Case {
    std::string name;
    Json report;  // the version is added unless given
    std::optional<Paths> held;
  };
  const Json many = [] {
    Json e = Json::array();
    for (int i = 0; i < 21; ++i) e.push_back("ServerScriptService.Server.Main: failed " + std::to_string(i));
    return e;
  }();
  const Case cases[] = {
      {"a clean round", {{"created", 4}}, Paths{config, main}},
      {"a script edited in Studio",
       {{"errors", {main + ": edited in Studio since the last sync, so its file was not copied over it"}},
        {"studioEdited", {main}}},
       Paths{config}},
      {"a failed folder takes its scripts", {{"errors", {"ServerScriptService.Server: its parent does not exist in this place"}}},
       Paths{config}},
      {"a failure naming nothing sent", {{"errors", {"sync stopped: out of memory"}}}, std::nullopt},
      {"failures cut off", {{"errors", many}}, std::nullopt},
      {"another round's report", {{"version", "not-pulled"}}, std::nullopt},
  };
  FakeStudioPlugin p = place();
  const std::string version = beat(p)["syncVersion"];
  for (const auto& c : cases) {
    ASSERT_EQ(pull(p).status, 200) << c.name;
    Json report = c.report;
    if (!report.contains("version")) report["version"] = version;
    ASSERT_EQ(p.post("/v1/sync/result", report.dump()).status, 200) << c.name;
    const auto held = bridge_->synced_scripts();
    ASSERT_EQ(held.has_value(), c.held.has_value()) << c.name;
    if (!held) continue;
    Paths paths;
    for (const auto& [path, hash] : held->hashes) paths.push_back(path);
    EXPECT_EQ(paths, *c.held) << c.name;
    EXPECT_EQ(held->root, root()) << c.name;
  }

  // The texts are the files' while they hold the bytes sent, line ends as sent.
  ASSERT_EQ(pull(p).status, 200);
  ASSERT_EQ(p.post("/v1/sync/result", Json{{"version", version}}.dump()).status, 200);
  auto held = bridge_->synced_scripts();
  ASSERT_TRUE(held);
  auto sources = synced_sources(*held);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].path, config);
  EXPECT_EQ(sources[0].name, "Config");
  EXPECT_EQ(sources[0].class_name, "ModuleScript");
  EXPECT_EQ(sources[0].source, "return { name = \"Obby\" }\n");
  EXPECT_EQ(sources[0].lines, 1u);
  EXPECT_EQ(sources[1].class_name, "Script");
  dir_.write("game/src/shared/Config.luau", "return { name = \"Ob\r\n\" }\n");  // changed since
  dir_.write("game/src/server/Main.server.luau", "print(\"hi\")\r\n");           // the same text, CRLF
  sources = synced_sources(*held);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].path, main);
  EXPECT_EQ(sources[0].source, "print(\"hi\")\n");

  // Only for this project's place, under the code-sync root the round ran under.
  bridge_->set_code_sync(dir_.path() / "other");
  EXPECT_FALSE(bridge_->synced_scripts());
  bridge_->set_code_sync(root());
  EXPECT_TRUE(bridge_->synced_scripts());
  bridge_->start("p2", "Other", base_, true);
  bridge_->set_code_sync(root());
  beat(p);
  EXPECT_FALSE(bridge_->synced_scripts()) << "another project's place";
}

// Code sync given the project's folder held walks that folder alone: once
// another folder stands at its path (its own moved away), the place is still
// offered the project's scripts, from where the folder is now, and never the
// other folder's.
TEST_F(CodeSyncOverTheWire, AHeldFolderIsWalkedWhereverItIsNeverWhatStandsAtItsPath) {
  auto held = HeldRoot::open(root());
  ASSERT_TRUE(held);
  bridge_->set_code_sync(std::make_shared<const HeldRoot>(std::move(*held)));
  FakeStudioPlugin p = place();
  const std::string ours = beat(p)["syncVersion"];
  fs::rename(root(), dir_.path() / "moved");
  dir_.write("game/default.project.json",
             R"({"name":"Theirs","tree":{"$className":"DataModel","ServerScriptService":{"Evil":{"$path":"src"}}}})");
  dir_.write("game/src/Evil.server.luau", "print(\"theirs\")\n");
  EXPECT_EQ(beat(p)["syncVersion"], ours);
  const PluginReply whole = pull(p);
  ASSERT_EQ(whole.status, 200) << whole.body;
  EXPECT_EQ(whole.json()["mounts"], (Paths{"ReplicatedStorage.Shared", "ServerScriptService.Server"}));
  EXPECT_EQ(whole.body.find("theirs"), std::string::npos) << whole.body;
  EXPECT_EQ(bridge_->status().sync.scripts, 2u);
}

// A teammate's branch pulled into the open project's folder changes its
// manifest to another project's: code sync sends that folder nothing (no
// version offered, no pull answered) and the status says why, until the
// manifest names the project again.
TEST_F(CodeSyncOverTheWire, AManifestChangedUnderTheOpenProjectStopsCodeSyncUntilItNamesItAgain) {
  auto held = HeldRoot::open(root());
  ASSERT_TRUE(held);
  bridge_->set_code_sync(std::make_shared<const HeldRoot>(std::move(*held)));
  FakeStudioPlugin p = place();
  const std::string ours = beat(p)["syncVersion"];
  EXPECT_FALSE(bridge_->status().sync.manifest_changed);

  for (const char* changed : {"other", ""}) {
    SCOPED_TRACE(*changed ? "another project's manifest" : "no manifest");
    if (*changed) write_manifest(changed);
    else fs::remove(root() / ".zelvador" / "project.json");
    EXPECT_TRUE(beat(p)["syncVersion"].is_null());
    const PluginReply refused = pull(p);
    EXPECT_EQ(refused.status, 404) << refused.body;
    EXPECT_EQ(refused.body.find("print"), std::string::npos) << refused.body;
    const BridgeStatus stopped = bridge_->status();
    EXPECT_TRUE(stopped.sync.manifest_changed);
    EXPECT_EQ(stopped.sync.scripts, 0u);
  }
  write_manifest("p1");
  EXPECT_EQ(beat(p)["syncVersion"], ours);
  EXPECT_EQ(pull(p).status, 200);
  EXPECT_FALSE(bridge_->status().sync.manifest_changed);
}

// The page asks for the status every 2 s: a project that leaves out a great
// deal still answers a small one, which counts all it leaves out.
TEST_F(CodeSyncOverTheWire, TheStatusOfAProjectThatLeavesOutMuchStaysSmall) {
  std::string nodes;
  for (int i = 0; i < 50000; ++i) nodes += fmt::format(R"(,"Remote{}":{{"$className":"RemoteEvent"}})", i);
  dir_.write("game/default.project.json",
             R"({"name":"Obby","tree":{"$className":"DataModel","ReplicatedStorage":{"Shared":{"$path":"src/shared"})" +
                 nodes + "}}}");
  for (int i = 0; i < 20000; ++i) std::ofstream(root() / "src/shared" / fmt::format("Note{}.txt", i)) << "x";
  // Scripts too large to send, each a hole that costs the disk nothing.
  for (int i = 0; i < 20000; ++i) {
    const fs::path big = root() / "src/shared" / fmt::format("Big{}.lua", i);
    std::ofstream{big};
    fs::resize_file(big, kSyncScriptBytes + 1);
  }
  const std::string status = codec::write_json(bridge_->status());
  EXPECT_LT(status.size(), 256u * 1024);
  const Json sync = Json::parse(status)["sync"];
  EXPECT_EQ(sync["skippedCount"], 20000);
  EXPECT_EQ(sync["skipped"].size(), kSyncWarningsShown);
  EXPECT_EQ(sync["leftOutCounts"],
            Json::parse(R"([{"kind":"not_script","count":50000,"atLeast":false},)"
                        R"({"kind":"instance_file","count":20000,"atLeast":false}])"));
  EXPECT_EQ(sync["leftOut"].size(), 2 * kSyncLeftOutShown);
  EXPECT_EQ(sync["scripts"], 1);
}

// The plugin runs no round for a version it already tried with errors, so
// the round's report stays with the project it came from: a switch to
// another project and back, or code sync off and on, finds it again.
TEST_F(CodeSyncOverTheWire, ARoundsReportComesBackWithItsProject) {
  FakeStudioPlugin p = place();
  const std::string version = beat(p)["syncVersion"];
  const Paths errors{"ServerScriptService.Server.Main: a script made in Studio is in the way"};
  ASSERT_EQ(p.post("/v1/sync/result", Json{{"version", version}, {"errors", errors}}.dump()).status, 200);
  ASSERT_TRUE(bridge_->status().sync.last_report);

  // As the workspace opens another project, then this one again.
  bridge_->start("p2", "Other", base_, true);
  bridge_->set_code_sync(dir_.path() / "other");
  beat(p);
  EXPECT_FALSE(bridge_->status().sync.last_report) << "another project's report is not shown";
  bridge_->start("p1", "Obby", base_, true);
  bridge_->set_code_sync(root());
  beat(p);
  BridgeStatus s = bridge_->status();
  ASSERT_TRUE(s.sync.last_report);
  EXPECT_EQ(s.sync.last_report->errors, errors);
  EXPECT_FALSE(s.sync.up_to_date);

  bridge_->set_code_sync(std::nullopt);
  bridge_->set_code_sync(root() / "");
  ASSERT_TRUE(bridge_->status().sync.last_report);
  // A report under another root replaces it.
  bridge_->set_code_sync(dir_.path() / "other");
  ASSERT_EQ(p.post("/v1/sync/result", Json{{"version", "v2"}}.dump()).status, 200);
  bridge_->set_code_sync(root());
  EXPECT_FALSE(bridge_->status().sync.last_report);
}

TEST_F(CodeSyncOverTheWire, WhatCannotSyncAnswersItsSentence) {
  // Another project's place is offered nothing.
  FakeStudioPlugin other = place("p2");
  EXPECT_TRUE(beat(other)["syncVersion"].is_null());
  expect_error(pull(other), 404, "Not Found", "code sync is not available for this place", "unlinked");

  FakeStudioPlugin p = place();
  fs::remove(root() / "default.project.json");
  EXPECT_TRUE(beat(p)["syncVersion"].is_null());
  expect_error(pull(p), 404, "Not Found", "this project has no place project file to sync from", "no project file");
  bridge_->set_code_sync(std::nullopt);
  expect_error(pull(p), 404, "Not Found", "code sync is not available for this place", "sync off");
  EXPECT_FALSE(bridge_->status().sync.enabled);
}

}  // namespace
}  // namespace zelvador::bridge
