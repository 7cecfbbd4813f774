// The model workshop through the running bridge: the official MCP client
// listing and calling the desktop tools, the decision commands with a fake
// plugin answering insert_model and a fake agent window hearing the notes,
// a local stand-in for Roblox Open Cloud, and, where Debian's Blender is
// installed, one real build of a crate followed to the user's answer.
#include <sys/stat.h>

#include <future>
#include <mutex>
#include <thread>

#include "account/account.hpp"
#include "agent_tools/model_bank.hpp"
#include "agent_tools/model_tools.hpp"
#include "agent_tools/studio_cloud_tools.hpp"
#include "agent_tools/tool_host.hpp"
#include "agent_window/agent_window.hpp"
#include "assetbank/assetbank.hpp"
#include "blender/blender.hpp"
#include "bridge/bridge.hpp"
#include "command_fixture.hpp"
#include "helpers.hpp"
#include "http/http.hpp"
#include "model_workshop/model_workshop.hpp"
#include "page_channels.hpp"
#include "place_backup/place_backup.hpp"
#include "process.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_studio_plugin.hpp"
#include "support/png.hpp"
#include "support/run_command.hpp"
#include "support/xvfb.hpp"
#include "util.hpp"

namespace quorvane {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;
namespace mw = zelvador::model_workshop;
using zelvador::test::CommandAnswer;
using zelvador::test::FakeResponse;
using zelvador::test::FakeCommandLoop;
using zelvador::test::FakeStudioPlugin;
using zelvador::test::PluginCommand;
using zelvador::test::png_size;

// A folder's file names, sorted.
std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What the folder of a built model holds, ready or over its budget.
const std::vector<std::string> kBuiltFiles{"job-state.json", "job.json",    "model.glb",
                                           "model.py",       "preview.png", "quorvane_model_builder.py",
                                           "result.json",    "roblox.json", "source.blend",
                                           "views.png"};

constexpr const char* kBlender = "/usr/bin/blender";
constexpr std::string_view kNotConnected =
    "Roblox Studio is not connected to Quorvane. Open your place in Studio with the Quorvane plugin, then try again.";
constexpr std::string_view kNoPairedStudio =
    "Roblox Studio is not connected to Quorvane, so Quorvane cannot tell which window is Studio's. Ask the user to "
    "open their place in Roblox Studio with the Quorvane plugin, and to accept the connection there.";

struct Event {
  std::string name;
  Json payload;
};

struct ModelWorkshop : test::CommandTest {
  std::uint16_t base = zelvador::test::free_port_range();
  zelvador::test::ScopedEnv env;
  std::string obby;
  fs::path obby_root;
  std::mutex events_mutex;
  std::vector<Event> events;

  void SetUp() override {
    ASSERT_NE(base, 0);
    env.set("QUORVANE_BRIDGE_PORT", std::to_string(base));
    open();
    obby_root = dir.path() / "Obby";
    const Answer a = call("create_project", {{"input", {{"name", "Obby"},
                                                         {"rootPath", obby_root.string()},
                                                         {"engine", "roblox_studio"},
                                                         {"target", "pc"}}}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    obby = a.value["id"];
    obby_root = fs::path(a.value["rootPath"].get<std::string>());
    install_tool_host(*state);
    state->set_event_emitter([this](std::string_view name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(events_mutex);
      events.push_back({std::string(name), Json::parse(payload.dump())});
    });
  }
  void TearDown() override { set_studio_capture({}); }

  std::vector<Event> seen(std::string_view name) {
    std::lock_guard lock(events_mutex);
    std::vector<Event> out;
    for (const auto& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }
  Json value(const std::string& name, Json args) {
    const Answer a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << " " << a.value.dump();
    return Json::parse(a.value.dump());
  }
  std::string start_bridge() { return value("start_roblox_bridge", {{"projectId", obby}})["pairingToken"]; }
  FakeStudioPlugin paired(const std::string& version = "0.22.0") {
    FakeStudioPlugin plugin(base);
    EXPECT_EQ(plugin.handshake(start_bridge(), {{"placeName", "Obby Place"},
                                                {"placeId", 77},
                                                {"gameId", 1},
                                                {"pluginVersion", version},
                                                {"projectMarker", obby}})
                  .status,
              200);
    state->bridge().set_call_hub_waits({std::chrono::milliseconds(300), std::nullopt, std::chrono::seconds(2)});
    return plugin;
  }
  ToolReply tool(const std::string& name, Json args, std::optional<std::string> window = std::nullopt) {
    return handle_model_tool(*state, window, name, args);
  }
  void use_blender(const std::string& path) {
    auto settings = service().settings().read().value();
    settings.blender.mode = zelvador::BlenderMode::Existing;
    settings.blender.existing_path = path;
    ASSERT_TRUE(service().settings().update(settings));
  }
  // A presented job made by hand: three parts of two materials, a "Night"
  // variant naming one of them and a made-up material.
  mw::ModelJob hand_made(const std::string& id, const std::string& name, std::optional<std::string> window = {}) {
    mw::ModelJob job;
    job.id = id;
    job.project_id = obby;
    job.window_id = std::move(window);
    job.name = name;
    job.status = mw::ModelJobStatus::presented;
    job.report = Json::parse(R"({"triangles":36,"sizeStuds":[1,2,3]})");
    job.created_at = zelvador::util::now_rfc3339();
    job.folder = state->model_jobs().root() / obby / id;
    fs::create_directories(job.folder);
    zelvador::util::write_file_atomic(job.file("model.glb"), "glTF-bytes").value();
    zelvador::util::write_file_atomic(
        job.file("roblox.json"),
        R"({"name":"x","parts":[{"name":"A","materialName":"Wood","color":[1,0,0]},)"
        R"({"name":"B","materialName":"Roof","color":[0,1,0]},{"name":"C","materialName":"Wood","color":[1,0,0]}],)"
        R"("variants":[{"name":"Night","colors":{"Wood":[0.1,0.1,0.2],"Moon":[1,1,1]}}]})")
        .value();
    state->model_jobs().save(job);
    return job;
  }
  // The account session as a sign-in stores it.
  void sign_in(const std::string& display_name, const std::string& email,
               std::optional<zelvador::account::DiscordLink> discord = std::nullopt) {
    zelvador::account::AppAccount account;
    account.display_name = display_name;
    account.email = email;
    account.discord = std::move(discord);
    ASSERT_TRUE(service().accounts().save_session("session-token", {"0.5.8", account, std::nullopt}));
  }
  Json decide(const std::string& id, const std::string& decision, const std::string& feedback = "",
              Json images = Json::array()) {
    return call("decide_model", {{"jobId", id}, {"decision", decision}, {"feedback", feedback}, {"images", images}})
        .value;
  }
};

// The official client on the bridge's MCP address with a window id.
struct Sdk {
  fs::path dir = fs::path(ZV_TEST_SUPPORT_DIR).parent_path() / "mcp";
  bool installed() const { return fs::exists(dir / "node_modules" / "@modelcontextprotocol" / "sdk"); }
  Json run(const std::string& url, const std::vector<std::string>& calls) const {
    std::string command = "cd '" + dir.string() + "' && MCP_FULL=1 node check_sdk.mjs '" + url + "'";
    for (const auto& c : calls) command += " '" + c + "'";
    const std::string out = zelvador::test::run_command(command);
    Json answer = Json::parse(out, nullptr, false);
    EXPECT_TRUE(answer.is_object() && !answer.contains("failure")) << out;
    return answer;
  }
};

TEST_F(ModelWorkshop, TheOfficialClientSeesTheEightToolsAndReachesThemByExactName) {
  Sdk sdk;
  if (!sdk.installed()) GTEST_SKIP() << "the MCP client is not installed: run scripts/setup.sh";
  FakeStudioPlugin plugin = paired();
  (void)value("set_studio_writes", {{"enabled", true}});
  FakeCommandLoop loop(plugin, [](const PluginCommand& c) {
    if (c.tool == "snapshot_place") return CommandAnswer{true, "not json"};
    return CommandAnswer{true, c.tool + " done"};
  });
  const std::string url = *state->bridge().mcp_url() + "/w-none";
  const Json out = sdk.run(url, {R"(Blender_build={})", R"(animation_guide={})", R"(blender_preview={"job_id":"m0"})",
                                 R"js(execute_luau={"code":"print(1)","in_test":true})js",
                                 R"js(execute_luau={"code":"print(1)","in_test":"yes"})js"});
  const std::vector<std::string> names(out["tools"].end() - 8, out["tools"].end());
  EXPECT_EQ(names, (std::vector<std::string>{"blender_build", "blender_preview", "studio_screenshot",
                                             "roblox_cloud_request", "blender_present", "animation_guide",
                                             "animation_build", "animation_present"}));
  Json defs;
  for (const auto& d : out["definitions"]) defs[d["name"].get<std::string>()] = d;
  const std::string build = defs["blender_build"]["description"];
  EXPECT_NE(build.find("(Wood, WoodPlanks, Brick, Cobblestone, Slate, Concrete, Marble, Metal, DiamondPlate, Fabric, "
                       "Grass, Sand, Ice\u2026): use it"),
            std::string::npos);
  EXPECT_NE(build.find("quor.variant(\"Dark\", {material name: (r,g,b)}) (up to 6)."), std::string::npos);
  EXPECT_TRUE(build.ends_with(" Max 20000 triangles (simplified automatically above). Returns a report.")) << build;
  // What the sandboxed script may run, and what it cannot do.
  for (const char* named : {"Blender's own Python (sys.executable, for subprocess and multiprocessing)",
                            "take byte-range locks or shared flocks", "epoll, inotify and larger pipes work only",
                            "POSIX message queues, AIO contexts, FIFOs or terminals",
                            "a writer killed inside a transaction leaves the database's .lock",
                            "A Python it starts with -S"})
    EXPECT_NE(build.find(named), std::string::npos) << named << " in " << build;
  EXPECT_EQ(defs["blender_build"]["inputSchema"],
            Json::parse(R"({"type":"object","required":["name","script"],"properties":{"name":{"type":"string"},
              "script":{"type":"string"},"base_job_id":{"type":"string",
              "description":"Revise this model: your script runs on its scene."}}})"));
  EXPECT_EQ(defs["studio_screenshot"]["inputSchema"]["required"], Json::array());
  EXPECT_EQ(defs["animation_guide"]["inputSchema"],
            Json::parse(R"({"type":"object","properties":{},"required":[]})"));
  EXPECT_EQ(defs["roblox_cloud_request"]["inputSchema"]["properties"]["method"],
            Json::parse(R"({"type":"string","enum":["GET","POST","PATCH","PUT","DELETE"]})"));
  EXPECT_TRUE(defs["roblox_cloud_request"]["description"].get<std::string>().starts_with(
      "Roblox Open Cloud (apis.roblox.com) with the project's API key"));
  EXPECT_EQ(defs["blender_present"]["inputSchema"]["properties"], defs["blender_preview"]["inputSchema"]["properties"]);

  const Json& calls = out["calls"];
  EXPECT_EQ(calls[0]["text"], "Unknown tool: Blender_build");  // a Studio tool by that name
  EXPECT_EQ(calls[1]["isError"], false);
  EXPECT_TRUE(calls[1]["text"].get<std::string>().starts_with("# Animating the Roblox R15 character in Quorvane\n"));
  EXPECT_EQ(calls[2]["text"], "No such model: use the id blender_build returned.");
  EXPECT_EQ(calls[2]["isError"], true);
  EXPECT_EQ(calls[3]["text"], "No Play test is running. Start one with start_stop_play (action \"play\").");
  EXPECT_EQ(calls[4]["text"], "execute_luau done");
  // Only the edit outside the Play test was preceded by the backup.
  const auto backups = seen("place-backup");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].payload["projectId"], obby);
  loop.stop();
}

TEST_F(ModelWorkshop, BuildsNeedAProjectAndABlender) {
  EXPECT_EQ(tool("blender_build", {{"name", "Crate"}, {"script", "x"}}).text,
            "No Quorvane project is open for this model.");
  (void)start_bridge();
  use_blender((dir.path() / "no-blender").string());
  // This build has no trusted checksum for a Blender download: the agent is
  // told the user installs it, not that an offer is on its way.
  const auto refusal = service().blender_runtime().install_refusal();
  ASSERT_TRUE(refusal);
  const ToolReply r = tool("blender_build", {{"name", "Crate"}, {"script", "x"}}, "w-unknown");
  EXPECT_TRUE(r.is_error);
  EXPECT_EQ(r.text, "Blender is not installed yet, and Quorvane cannot install it here (" + *refusal +
                        "). Stop, tell the user, and wait for their message saying it is done.");
  const auto needed = seen("blender-needed");
  ASSERT_EQ(needed.size(), 1u);
  // The window is not an open agent window, but the call said which it was.
  EXPECT_EQ(needed[0].payload, (Json{{"projectId", obby}, {"windowId", "w-unknown"}}));

  // With a download it can check, Quorvane offers to install it.
  zelvador::blender::install::ManagedRuntimeDescriptor trusted;
  trusted.version = "4.2.0";
  trusted.url = "https://download.blender.org/release/Blender4.2/blender-4.2.0-linux-x64.tar.xz";
  trusted.sha256 = std::string(64, 'a');
  service().blender_runtime().set_install_source(trusted, "https://download.blender.org");
  EXPECT_EQ(tool("blender_build", {{"script", ""}}).text, "Blender is not installed yet. Quorvane is offering the user "
                                                          "to install it now (about 400 MB); stop and wait for their "
                                                          "message saying it is done.");
  EXPECT_EQ(seen("blender-needed")[1].payload["windowId"], nullptr);
}

TEST_F(ModelWorkshop, DecisionsChangeTheJobAndAnswerTheUser) {
  FakeStudioPlugin plugin = paired();
  std::mutex m;
  std::vector<Json> inserts;
  FakeCommandLoop loop(plugin, [&](const PluginCommand& c) {
    std::lock_guard lock(m);
    inserts.push_back(c.args);
    return CommandAnswer{true, "Added Workspace." + c.args["name"].get<std::string>() + " (3 parts).\nNot uploaded."};
  });

  // Accept with the Night colours: two parts recoloured, the third kept; the
  // file goes next to the two copies already there.
  hand_made("mnight00001", "Castle");
  fs::create_directories(obby_root / "assets" / "models" / "Castle 2.glb");
  zelvador::util::write_file_atomic(obby_root / "assets" / "models" / "Castle.glb", "old").value();
  EXPECT_EQ(error_of("decide_model", {{"jobId", "mnight00001"}, {"decision", "accept"}, {"feedback", "night"},
                                      {"images", Json::array()}}),
            R"({"kind":"invalid","message":"This model has no \"night\" colours."})");
  const Json accepted = decide("mnight00001", "accept", "  Night ");
  EXPECT_EQ(accepted["studio"], "Added Workspace.Castle (3 parts).\nNot uploaded.");
  EXPECT_EQ(accepted["file"], "assets/models/Castle 3.glb");
  EXPECT_EQ(accepted["job"]["status"], "accepted");
  EXPECT_EQ(*zelvador::util::read_file(obby_root / "assets/models/Castle 3.glb"), "glTF-bytes");
  ASSERT_EQ(inserts.size(), 1u);
  EXPECT_EQ(inserts[0]["name"], "Castle");
  EXPECT_EQ(inserts[0]["upload"], true);
  EXPECT_FALSE(inserts[0].contains("creator"));
  EXPECT_EQ(inserts[0]["parts"][0]["color"], Json::parse("[0.1,0.1,0.2]"));
  EXPECT_EQ(inserts[0]["parts"][1]["color"], Json::parse("[0,1,0]"));
  EXPECT_EQ(inserts[0]["parts"][2]["color"], Json::parse("[0.1,0.1,0.2]"));
  EXPECT_EQ(error_of("decide_model", {{"jobId", "mnight00001"}, {"decision", "decline"}, {"feedback", ""},
                                      {"images", Json::array()}}),
            R"({"kind":"invalid","message":"This model was already answered."})");
  // The accept banked the model: no later start banks it again.
  EXPECT_TRUE(state->model_jobs().jobs_to_bank().empty());
  EXPECT_EQ(state->model_jobs().get("mnight00001")->banked, true);

  // Two answers at once insert the model once: the later one finds it
  // answered. Signed in now, Studio and the bank credit the account.
  sign_in("  ", "maker@example.com", zelvador::account::DiscordLink{"1", "crate_maker", std::nullopt, std::nullopt});
  hand_made("mtwice00001", "Crate");
  std::vector<Answer> both(2);
  std::thread first([&] { both[0] = call("decide_model", {{"jobId", "mtwice00001"}, {"decision", "accept"},
                                                           {"feedback", ""}, {"images", Json::array()}}); });
  both[1] = call("decide_model",
                 {{"jobId", "mtwice00001"}, {"decision", "accept"}, {"feedback", ""}, {"images", Json::array()}});
  first.join();
  EXPECT_NE(both[0].ok, both[1].ok);
  EXPECT_EQ(inserts.size(), 2u);
  EXPECT_EQ((both[0].ok ? both[1] : both[0]).value["message"], "This model was already answered.");
  EXPECT_EQ(inserts[1]["creator"], "crate_maker");
  const auto banked = zelvador::assetbank::list_assets(service().store(), true).value();
  std::map<std::string, std::optional<std::string>> credits;
  for (const auto& asset : banked) credits[asset.name] = asset.license.creator;
  EXPECT_EQ(credits, (std::map<std::string, std::optional<std::string>>{{"Castle", std::nullopt},
                                                                        {"Crate", "crate_maker"}}));

  // Decline: any text but exact "accept" / "change".
  int n = 0;
  for (const char* d : {"decline", "ok", "Accept"}) {
    const std::string id = "mdecline" + std::to_string(n++);
    hand_made(id, "Crate");
    EXPECT_EQ(decide(id, d)["job"]["status"], "declined") << d;
  }
  EXPECT_EQ(inserts.size(), 2u);
  loop.stop();
}

TEST_F(ModelWorkshop, AcceptingNeedsStudioAndTheProject) {
  hand_made("mnostudio01", "Crate");
  EXPECT_EQ(error_of("decide_model",
                     {{"jobId", "mnostudio01"}, {"decision", "accept"}, {"feedback", ""}, {"images", Json::array()}}),
            Json({{"kind", "invalid"}, {"message", kNotConnected}}).dump());
  EXPECT_EQ(value("pending_model_proposals", {{"projectId", obby}}).size(), 1u);
  EXPECT_EQ(error_of("decide_model",
                     {{"jobId", "mgone000000"}, {"decision", "accept"}, {"feedback", ""}, {"images", Json::array()}}),
            R"({"kind":"not_found","message":"not found: This model is no longer available."})");

  // A job whose project is gone: refused before anything reaches Studio.
  FakeStudioPlugin plugin = paired();
  std::atomic<int> inserts{0};
  FakeCommandLoop loop(plugin, [&](const PluginCommand&) {
    ++inserts;
    return CommandAnswer{true, "Added."};
  });
  mw::ModelJob orphan = hand_made("morphan0001", "Crate");
  orphan.project_id = "no-such-project";
  state->model_jobs().save(orphan);
  EXPECT_EQ(error_of("decide_model",
                     {{"jobId", "morphan0001"}, {"decision", "accept"}, {"feedback", ""}, {"images", Json::array()}}),
            R"({"kind":"not_found","message":"not found: project no-such-project"})");
  EXPECT_EQ(inserts.load(), 0);
  EXPECT_EQ(state->model_jobs().get("morphan0001")->status, mw::ModelJobStatus::presented);

  // read_model_file: the two names only.
  EXPECT_EQ(value("read_model_file", {{"jobId", "mnostudio01"}, {"file", "glb"}}), base64_encode("glTF-bytes"));
  EXPECT_EQ(error_of("read_model_file", {{"jobId", "mnostudio01"}, {"file", "GLB"}}),
            R"({"kind":"permission","message":"not a model file"})");
  EXPECT_EQ(error_of("read_model_file", {{"jobId", "mnostudio01"}, {"file", "preview"}}),
            R"({"kind":"not_found","message":"not found: preview.png"})");
  EXPECT_EQ(error_of("read_model_file", {{"jobId", "mx"}, {"file", "glb"}}),
            R"({"kind":"not_found","message":"not found: model"})");
  loop.stop();
}

// Start-up: accepted models not banked yet go to the bank oldest first and
// are marked once it took them; old finished jobs go.
TEST_F(ModelWorkshop, StartUpBanksAcceptedModelsAndPrunesOldOnes) {
  mw::ModelJob a = hand_made("maccepted01", "Crate");
  a.status = mw::ModelJobStatus::accepted;
  a.created_at = "2026-01-02T00:00:00.000Z";
  state->model_jobs().save(a);
  mw::ModelJob b = a;
  b.id = "maccepted02";
  b.created_at = "2026-01-01T00:00:00.000Z";
  b.folder = a.folder.parent_path() / b.id;
  fs::create_directories(b.folder);
  fs::copy_file(a.file("roblox.json"), b.file("roblox.json"));
  state->model_jobs().save(b);
  mw::ModelJob old = hand_made("mold0000001", "Crate");
  old.status = mw::ModelJobStatus::declined;
  old.created_at = "2020-01-01T00:00:00.000Z";
  state->model_jobs().save(old);

  // Without their model files the bank refuses both: nothing is marked, and
  // the next start tries again.
  fs::remove(a.file("model.glb"));
  model_housekeeping(*state);
  EXPECT_EQ(state->model_jobs().jobs_to_bank().size(), 2u);
  EXPECT_FALSE(state->model_jobs().get("mold0000001"));
  EXPECT_FALSE(fs::exists(old.folder));

  // The older first: it becomes the asset's first version. The maker is the
  // signed-in account.
  sign_in("Ana", "ana@example.com", zelvador::account::DiscordLink{"1", "ana_d", "Ana D", std::nullopt});
  zelvador::util::write_file_atomic(b.file("model.glb"), "glTF-b").value();
  zelvador::util::write_file_atomic(a.file("model.glb"), "glTF-a").value();
  model_housekeeping(*state);
  EXPECT_TRUE(state->model_jobs().jobs_to_bank().empty());
  const auto assets = zelvador::assetbank::list_assets(service().store(), true).value();
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets[0].description, "Made by an AI with Blender: 36 triangles, 1.0 \u00d7 2.0 \u00d7 3.0 studs.");
  EXPECT_EQ(assets[0].license.creator, "Ana");
  const auto versions = zelvador::assetbank::list_asset_versions(service().store(), assets[0].id).value();
  std::vector<std::optional<std::string>> sources;
  for (const auto& v : versions) sources.push_back(v.source_task);
  EXPECT_EQ(sources, (std::vector<std::optional<std::string>>{"maccepted02", "maccepted01"}));
  // The model and its Roblox parts.
  EXPECT_EQ(versions[0].files.size(), 2u);
}

// The community hears of a model the user accepts, never of one a start
// banks late.
TEST_F(ModelWorkshop, OnlyAnAcceptedModelIsSharedWithTheCommunity) {
  zelvador::test::FakeHttpServer community{dir.path() / "tls"};
  zelvador::http::Endpoints table = zelvador::http::endpoints();
  table.account_site = community.origin();
  table.account_ca_file = community.ca_file();
  const zelvador::http::Endpoints previous = zelvador::http::set_endpoints(table);
  community.route("POST", "/api/app/community/assets", FakeResponse::json(201, R"({"id":"c-1"})"));
  sign_in("Ana", "ana@example.com");

  mw::ModelJob late = hand_made("mlate000001", "Barrel");
  zelvador::util::write_file_atomic(late.file("preview.png"), "PNG").value();
  late.status = mw::ModelJobStatus::accepted;
  state->model_jobs().save(late);
  model_housekeeping(*state);
  ASSERT_TRUE(state->model_jobs().get("mlate000001")->banked);

  FakeStudioPlugin plugin = paired();
  FakeCommandLoop loop(plugin, [](const PluginCommand&) { return CommandAnswer{true, "Added Workspace.Crate."}; });
  // Accepted before the user answered whether their models are shared: it stays theirs.
  const mw::ModelJob kept = hand_made("mkept000001", "Chest");
  zelvador::util::write_file_atomic(kept.file("preview.png"), "PNG").value();
  ASSERT_EQ(decide("mkept000001", "accept")["job"]["status"], "accepted");
  auto settings = service().settings().read().value();
  ASSERT_EQ(settings.share_assets_with_community, std::nullopt);
  settings.share_assets_with_community = true;
  ASSERT_TRUE(service().settings().update(settings));
  const mw::ModelJob shared = hand_made("mshared0001", "Crate");
  zelvador::util::write_file_atomic(shared.file("preview.png"), "PNG").value();
  ASSERT_EQ(decide("mshared0001", "accept")["job"]["status"], "accepted");
  ASSERT_TRUE(community.wait_for_requests(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto requests = community.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto banked = zelvador::assetbank::list_assets(service().store(), true).value();
  std::string crate;
  for (const auto& a : banked)
    if (a.name == "Crate") crate = a.id;
  EXPECT_EQ(Json::parse(requests[0].multipart()[0].data)["clientId"], crate);
  loop.stop();
  zelvador::http::set_endpoints(previous);
}

// A job folder is a script's: links to a file of the user's and FIFOs in
// place of the model's files give the agent, the project, the bank and the
// community none of its bytes, and no call waits on a FIFO.
TEST_F(ModelWorkshop, LinksAndFifosInAJobFolderGiveNothingAway) {
  const std::string key = "-----BEGIN OPENSSH PRIVATE KEY----- the user's key";
  const fs::path secret = dir.path() / "home" / ".ssh" / "id_ed25519";
  fs::create_directories(secret.parent_path());
  zelvador::util::write_file_atomic(secret, key).value();
  const auto swap = [&](const mw::ModelJob& job, const char* name, bool fifo) {
    fs::remove(job.file(name));
    if (fifo) ASSERT_EQ(::mkfifo(job.file(name).c_str(), 0600), 0);
    else fs::create_symlink(secret, job.file(name));
  };
  const auto in_time = [](auto call) {
    auto answer = std::async(std::launch::async, call);
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return answer.get();
  };

  mw::ModelJob linked = hand_made("mlinked0001", "Crate");
  swap(linked, "views.png", false);
  zelvador::util::write_file_atomic(linked.file("preview.png"), "\x89PNG\r\n\x1a\n picture").value();
  mw::ModelJob fifos = hand_made("mfifos00001", "Crate");
  swap(fifos, "views.png", true);
  swap(fifos, "preview.png", true);
  // A link in place of the picture: the one-view picture is shown instead.
  const ToolReply shown = in_time([&] { return tool("blender_preview", {{"job_id", "mlinked0001"}}); });
  EXPECT_FALSE(shown.is_error) << shown.text;
  EXPECT_EQ(base64_encode("\x89PNG\r\n\x1a\n picture"), shown.image.value_or(""));
  for (int i = 0; i < 3; ++i) {
    const ToolReply none = in_time([&] { return tool("blender_preview", {{"job_id", "mfifos00001"}}); });
    EXPECT_TRUE(none.is_error);
    EXPECT_EQ(none.text, "This model has no preview (it failed to build?).");
  }

  // Accepted, the model goes to Studio from its parts, but no byte of the
  // key reaches the project, the bank or the community.
  zelvador::test::FakeHttpServer community{dir.path() / "tls"};
  zelvador::http::Endpoints table = zelvador::http::endpoints();
  table.account_site = community.origin();
  table.account_ca_file = community.ca_file();
  const zelvador::http::Endpoints previous = zelvador::http::set_endpoints(table);
  community.route("POST", "/api/app/community/assets", FakeResponse::json(201, R"({"id":"c-1"})"));
  sign_in("Ana", "ana@example.com");
  FakeStudioPlugin plugin = paired();
  FakeCommandLoop loop(plugin, [](const PluginCommand&) { return CommandAnswer{true, "Added Workspace.Crate."}; });
  swap(linked, "model.glb", false);
  swap(linked, "preview.png", false);
  const Json accepted = in_time([&] { return decide("mlinked0001", "accept"); });
  EXPECT_EQ(accepted["job"]["status"], "accepted") << accepted.dump();
  EXPECT_TRUE(accepted["file"].is_null());
  mw::ModelJob no_parts = hand_made("mnoparts001", "Crate");
  swap(no_parts, "roblox.json", true);
  EXPECT_EQ(in_time([&] { return decide("mnoparts001", "accept"); })["message"],
            "This model's roblox.json cannot be used: it is not a plain file.");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (const auto& r : community.requests())
    for (const auto& part : r.multipart()) EXPECT_EQ(part.data.find("OPENSSH"), std::string::npos);
  for (const fs::path& root : {obby_root, service().data_dir()})
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!fs::is_regular_file(e.symlink_status())) continue;
      const auto bytes = zelvador::util::read_file(e.path());
      if (bytes) {
        EXPECT_EQ(bytes->find("OPENSSH"), std::string::npos) << e.path();
      }
    }
  loop.stop();
  zelvador::http::set_endpoints(previous);
}

TEST_F(ModelWorkshop, PastedPicturesAreCheckedOneByOne) {
  const fs::path folder = dir.path() / "pictures";
  fs::create_directories(folder);
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  const std::string webp12 = "RIFF\0\0\0\0WEBP"s;
  struct Case {
    std::vector<std::string> pictures;
    const char* error;  // nullptr: stored
    std::size_t files_after;
  } cases[] = {
      {std::vector<std::string>(7, base64_encode(png)), "At most 6 pictures per request.", 0},
      {{base64_encode(webp12)}, "Only pictures can be pasted (PNG, JPEG, GIF or WebP).", 0},
      {{" " + base64_encode(webp12 + "x") + "\n"}, nullptr, 1},
      {{base64_encode("\xFF\xD8\xFF"), base64_encode("GIF89a")}, nullptr, 3},
      {{base64_encode(png), base64_encode(png), "%%%"}, "A pasted picture could not be read.", 5},
      {{base64_encode(std::string(8388608, 'G').replace(0, 4, "GIF8"))}, nullptr, 6},
      {{base64_encode(std::string(8388609, 'G').replace(0, 4, "GIF8"))}, "A pasted picture is too big (8 MB at most).", 6},
  };
  for (const auto& c : cases) {
    auto saved = save_feedback_pictures(folder, c.pictures);
    if (c.error) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message(), c.error);
    } else {
      ASSERT_TRUE(saved) << saved.error().debug();
      EXPECT_EQ(saved->size(), c.pictures.size());
    }
    EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator())),
              c.files_after);
  }
  const auto names = *save_feedback_pictures(folder, std::vector<std::string>{base64_encode(webp12 + "x")});
  EXPECT_TRUE(fs::path(names[0]).filename().string().ends_with("-1.webp")) << names[0];
  EXPECT_TRUE(fs::path(names[0]).filename().string().starts_with("feedback-")) << names[0];

  // Notes go into a terminal: nothing in them may act as a key.
  EXPECT_EQ(clean_note("a\nb\rc\x1b[31md\x7f" "e\xc2\x85" "f\tg"), "a b c[31mdefg");
}

// Roblox Open Cloud on a local stand-in: what is checked before anything
// is sent, in order, and what the request carries.
struct OpenCloud : ModelWorkshop {
  zelvador::test::FakeHttpServer server;
  zelvador::http::Endpoints previous = zelvador::http::set_endpoints(zelvador::http::Endpoints::all_at(server.origin()));
  ~OpenCloud() override { zelvador::http::set_endpoints(previous); }
  ToolReply cloud(Json args) { return tool("roblox_cloud_request", std::move(args)); }
};

TEST_F(OpenCloud, ChecksComeInOrderAndTheKeyIsAskedForFirst) {
  EXPECT_EQ(cloud({{"method", "GET"}, {"path", "/x"}}).text, "No Quorvane project is open.");
  (void)start_bridge();
  const Json bad_file = {{"method", "HEAD"}, {"path", "bad"}, {"files", {{"a", "model:mnothere000"}}}};
  EXPECT_EQ(cloud(bad_file).text, "No model mnothere000: use an id blender_build returned.");
  EXPECT_EQ(cloud({{"method", "HEAD"}, {"path", "bad"}, {"files", {{"a", "/etc/hostname"}}}}).text,
            "Only files from the project's folder, or 3D models made in Quorvane, can be sent.");
  // No key: asked for before the path and the method are looked at.
  const ToolReply asked = cloud({{"method", "HEAD"}, {"path", "bad"}, {"files", {{"n", 5}}}});
  EXPECT_TRUE(asked.is_error);
  EXPECT_EQ(asked.text, "No Roblox API key is linked to this project. Quorvane is asking the user to link one now; "
                        "stop and wait for their message saying it is done.");
  ASSERT_EQ(seen("roblox-key-needed").size(), 1u);
  EXPECT_EQ(seen("roblox-key-needed")[0].payload, (Json{{"projectId", obby}, {"windowId", nullptr}}));
  secrets->fail_with("locked");
  EXPECT_EQ(cloud({{"method", "GET"}, {"path", "/x"}}).text, "secure credential store error: locked");
  secrets->fail_with(std::nullopt);

  ASSERT_TRUE(secrets->set("roblox:" + obby + ":open-cloud-key", "sekrit-key"));
  for (const char* path : {"bad", "//x", "/a/../b", "/a@b", "/a\\b", "/a b"})
    EXPECT_EQ(cloud({{"method", "GET"}, {"path", path}}).text,
              "path must be an Open Cloud path such as /cloud/v2/universes/123")
        << path;
  for (const char* m : {"HEAD", "OPTIONS"})
    EXPECT_EQ(cloud({{"method", m}, {"path", "/x"}}).text, "method must be GET, POST, PATCH, PUT or DELETE");
  for (const char* m : {"", "P ST"}) EXPECT_EQ(cloud({{"method", m}, {"path", "/x"}}).text, "unknown method");
  EXPECT_TRUE(server.requests().empty());
}

// An agent in one project's window that names another project's window in
// its MCP address still gets only its own project's key: the window is the
// one the calling program runs in. A call from no window is refused before
// anything is sent, whatever window its address names.
TEST_F(OpenCloud, OnlyTheCallingWindowsProjectKeyIsUsed) {
  const Answer arena = call("create_project", {{"input", {{"name", "Arena"},
                                                          {"rootPath", (dir.path() / "Arena").string()},
                                                          {"engine", "roblox_studio"},
                                                          {"target", "pc"}}}});
  ASSERT_TRUE(arena.ok) << arena.value.dump();
  const std::string arena_id = arena.value["id"];
  (void)start_bridge();
  ASSERT_TRUE(secrets->set("roblox:" + obby + ":open-cloud-key", "obby-key"));
  ASSERT_TRUE(secrets->set("roblox:" + arena_id + ":open-cloud-key", "arena-key"));
  server.route("GET", "/cloud/v2/universes/1", FakeResponse::json(200, "{}"));
  const auto mcp = zelvador::bridge::bridge_mcp_url(state->bridge());
  ASSERT_TRUE(mcp);
  const std::string port = std::to_string(*state->bridge().status().port);
  const std::string mcp_path = mcp->substr(mcp->find("/mcp/"));
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"roblox_cloud_request",)"
      R"("arguments":{"method":"GET","path":"/cloud/v2/universes/1"}}})";

  // A stand-in Codex: it waits, or makes one MCP call with the tag it is given.
  zelvador::test::TempDir bin;
  zelvador::util::write_file_atomic(bin.path() / "codex", R"(#!/bin/bash
if [ -z "$QV_TAG" ]; then exec sleep 600; fi
exec 3<>/dev/tcp/127.0.0.1/$QV_PORT
printf 'POST %s/%s HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nContent-Type: application/json\r\nContent-Length: %s\r\nConnection: close\r\n\r\n%s' "$QV_PATH" "$QV_TAG" "$QV_PORT" "${#QV_BODY}" "$QV_BODY" >&3
cat <&3
echo
echo CALLED
exec sleep 600
)").value();
  fs::permissions(bin.path() / "codex", fs::perms::owner_all);
  env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
  struct Output {
    std::mutex mutex;
    std::string text;
  };
  const auto open_window = [&](const std::string& project, const fs::path& root, Output& out) {
    zelvador::agent_window::OpenRequest r;
    r.tool_id = "codex";
    r.project_id = project;
    r.project_root = root;
    r.mcp_base_url = mcp;
    r.on_output = [&out](std::string text) {
      std::lock_guard lock(out.mutex);
      out.text += text;
    };
    r.on_exit = [](std::optional<std::uint32_t>) {};
    auto id = zelvador::agent_window::open(state->agent_windows(), std::move(r));
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or("");
  };
  Output arena_out, obby_out;
  const std::string arena_window = open_window(arena_id, dir.path() / "Arena", arena_out);
  env.set("QV_TAG", arena_window);
  env.set("QV_PORT", port);
  env.set("QV_PATH", mcp_path);
  env.set("QV_BODY", body);
  const std::string obby_window = open_window(obby, obby_root, obby_out);
  env.unset("QV_TAG");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      std::lock_guard lock(obby_out.mutex);
      if (obby_out.text.find("CALLED") != std::string::npos) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the stand-in made no call";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  {
    std::lock_guard lock(obby_out.mutex);
    EXPECT_NE(obby_out.text.find("HTTP 200: {}"), std::string::npos) << obby_out.text;
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("x-api-key"), "obby-key");

  // The same call from this process, which runs in no window.
  const auto from_here = [&](const std::string& address) {
    return zelvador::test::raw_exchange(
               std::uint16_t(std::stoi(port)),
               fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                           "Content-Length: {}\r\n\r\n{}",
                           address, port, body.size(), body))
        .body;
  };
  const std::string named = from_here(mcp_path + "/" + arena_window);
  EXPECT_NE(named.find("This call does not come from the Quorvane window its address names: no Roblox key "
                       "is used for it."),
            std::string::npos)
      << named;
  // Naming no window, a made-up one or a closed one: not even the key of
  // the project the bridge serves goes out.
  zelvador::agent_window::close(*state->agent_windows(), arena_window);
  for (const std::string& address :
       {mcp_path, mcp_path + "/w-made-up", mcp_path + "/" + arena_window}) {
    const std::string text = from_here(address);
    EXPECT_NE(text.find("This call does not come from a Quorvane window: no Roblox key is used for it."),
              std::string::npos)
        << address << ": " << text;
  }
  EXPECT_EQ(server.requests().size(), 1u);
  zelvador::agent_window::close(*state->agent_windows(), obby_window);
}

TEST_F(OpenCloud, RequestsCarryTheKeyFormsAndFilesButFollowNoRedirect) {
  (void)start_bridge();
  ASSERT_TRUE(secrets->set("roblox:" + obby + ":open-cloud-key", "sekrit-key"));
  mw::ModelJob job = hand_made("mupload0001", "Crate");
  // A job of another project is still ours to send.
  job.project_id = "elsewhere";
  state->model_jobs().save(job);
  zelvador::util::write_file_atomic(obby_root / "assets" / "icon.png", "PNGDATA").value();
  server.route("POST", "/assets/v1/assets", FakeResponse::json(200, R"({"path":"operations/1"})"));
  server.route("PATCH", "/cloud/v2/universes/1", FakeResponse::json(404, R"({"code":"NOT_FOUND"})"));
  server.route("GET", "/long", FakeResponse::text(200, std::string(25000, 'x')));
  FakeResponse moved = FakeResponse::text(302, "moved");
  moved.headers.push_back({"Location", server.origin() + "/elsewhere"});
  server.route("GET", "/moved", moved);

  const ToolReply upload = cloud({{"method", "post"},
                                  {"path", " /assets/v1/assets "},
                                  {"form", {{"request", {{"assetType", "Model"}}}, {"note", "plain"}}},
                                  {"body", {{"ignored", true}}},
                                  {"files", {{"fileContent", "model:mupload0001"}, {"icon", "assets/icon.png"}}}});
  EXPECT_EQ(upload.text, R"(HTTP 200: {"path":"operations/1"})");
  EXPECT_FALSE(upload.is_error);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("x-api-key"), "sekrit-key");
  const auto parts = requests[0].multipart();
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "note");
  EXPECT_EQ(parts[1].name, "request");
  EXPECT_EQ(parts[1].data, R"({"assetType":"Model"})");
  EXPECT_EQ(parts[2].name, "fileContent");
  EXPECT_EQ(parts[2].filename, "model.glb");
  EXPECT_EQ(parts[2].content_type, "model/gltf-binary");
  EXPECT_EQ(parts[2].data, "glTF-bytes");
  EXPECT_EQ(parts[3].filename, "icon.png");
  EXPECT_EQ(parts[3].content_type, "image/png");

  const ToolReply missing = cloud({{"method", " patch "}, {"path", "/cloud/v2/universes/1"}, {"body", {{"a", 1}}}});
  EXPECT_TRUE(missing.is_error);
  EXPECT_EQ(missing.text, R"(HTTP 404: {"code":"NOT_FOUND"})");
  requests = server.requests();
  EXPECT_EQ(requests[1].method, "PATCH");
  EXPECT_EQ(requests[1].body, R"({"a":1})");
  EXPECT_EQ(requests[1].header("content-type"), "application/json");

  EXPECT_EQ(cloud({{"method", "GET"}, {"path", "/long"}}).text, "HTTP 200: " + std::string(20000, 'x') + "\u2026");
  const ToolReply redirected = cloud({{"method", "GET"}, {"path", "/moved"}});
  EXPECT_EQ(redirected.text, "HTTP 302: moved");
  EXPECT_TRUE(redirected.is_error);
  // An empty form is still a form; a body that is not an object is not sent.
  (void)cloud({{"method", "PUT"}, {"path", "/form"}, {"form", Json::object()}, {"body", {{"a", 1}}}});
  (void)cloud({{"method", "DELETE"}, {"path", "/plain"}, {"body", "{\"a\":1}"}});
  requests = server.requests();
  ASSERT_EQ(requests.size(), 6u);
  for (const auto& r : requests) EXPECT_NE(r.path, "/elsewhere");
  EXPECT_TRUE(requests[4].header("content-type").value_or("").starts_with("multipart/form-data"));
  EXPECT_EQ(requests[4].method, "PUT");
  EXPECT_EQ(requests[5].body, "");
}

TEST_F(ModelWorkshop, ScreenshotsFrameFirstAndSayWhyNot) {
  std::vector<std::optional<std::string>> places;
  std::vector<std::vector<int>> owners;
  const auto fake_capture = [&](const std::optional<std::string>& place, std::span<const int> of)
      -> std::expected<zelvador::platform::StudioPicture, std::string> {
    places.push_back(place);
    owners.emplace_back(of.begin(), of.end());
    return zelvador::platform::StudioPicture{"PNG", "Obby Place - Roblox Studio", {4242, "RobloxStudioBet"}};
  };
  set_studio_capture(fake_capture);
  // Without a paired plugin no window is known to be Studio's: none is taken.
  for (Json args : {Json::object(), Json{{"focus", "Workspace.Crate"}}}) {
    const ToolReply none = tool("studio_screenshot", args);
    EXPECT_TRUE(none.is_error);
    EXPECT_EQ(none.text, kNoPairedStudio);
  }
  EXPECT_TRUE(places.empty());

  FakeStudioPlugin old = paired("0.16.0");
  {
    // Without a display there is no Studio window to find.
    set_studio_capture({});
    zelvador::test::ScopedEnv no_display;
    no_display.unset("DISPLAY");
    const ToolReply none = tool("studio_screenshot", Json::object());
    EXPECT_TRUE(none.is_error);
    EXPECT_EQ(none.text, "Roblox Studio is not open on this computer.");
    set_studio_capture(fake_capture);
  }
  const std::string taken = " Taken from the window “Obby Place - Roblox Studio” of RobloxStudioBet (process 4242).";
  ToolReply shot = tool("studio_screenshot", {{"focus", "Workspace.Crate"}});
  EXPECT_EQ(shot.text, "Roblox Studio as the user sees it (could not frame Workspace.Crate: The Quorvane plugin in "
                       "Studio is too old for this (version 0.17.0 needed). Restart Roblox Studio: Quorvane has "
                       "already updated it.)." + taken);
  EXPECT_EQ(shot.image, base64_encode("PNG"));
  // This test's own process paired, and it is no Studio: no window is its.
  EXPECT_EQ(owners.back(), std::vector<int>{});
  for (Json focus : {Json(""), Json(3), Json(nullptr)})
    EXPECT_EQ(tool("studio_screenshot", {{"focus", focus}}).text, "Roblox Studio as the user sees it." + taken);

  FakeStudioPlugin plugin = paired("0.17.0");
  FakeCommandLoop loop(plugin, [](const PluginCommand& c) {
    return CommandAnswer{c.args["path"] == "Workspace.Crate", "Camera on " + c.args["path"].get<std::string>() + "."};
  });
  EXPECT_EQ(tool("studio_screenshot", {{"focus", "Workspace.Crate"}}).text,
            "Roblox Studio as the user sees it." + taken);
  EXPECT_EQ(tool("studio_screenshot", {{"focus", "Lighting"}}).text,
            "Roblox Studio as the user sees it (could not frame Lighting: Camera on Lighting.)." + taken);
  EXPECT_EQ(places.back(), "Obby Place");
  EXPECT_EQ(loop.served().size(), 2u);
  EXPECT_EQ(loop.served()[0].tool, "focus_camera");
  loop.stop();
}

// The real capture on a private display: only a window of the process that
// holds the paired plugin's connection is pictured, and of its windows the
// one of the place Studio has open, not the topmost one.
TEST_F(ModelWorkshop, ScreenshotsPictureOnlyThePairedStudiosWindow) {
  if (!zelvador::test::xvfb_installed()) GTEST_SKIP() << "Xvfb is not installed: run scripts/setup.sh";
  zelvador::test::XvfbDisplay x;
  ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";
  zelvador::test::ScopedEnv on_display;
  on_display.set("DISPLAY", x.name);
  const auto size_of = [&](const ToolReply& reply) {
    EXPECT_FALSE(reply.is_error) << reply.text;
    return png_size(zelvador::place_backup::base64_decode(reply.image.value_or("")).value_or(""));
  };
  // Copies of Studio's program, and another program's window with a Studio
  // title on top: with no plugin paired, none of them is taken for Studio.
  const std::string studio = zelvador::test::studio_named(FAKE_STUDIO_WINDOW, dir.path());
  ASSERT_TRUE(x.open_window(studio, "Obby Place - Roblox Studio", 64, 48, "3366cc"));
  ASSERT_TRUE(x.open_window(studio, "Arena - Roblox Studio", 40, 30, "00ff00"));
  ASSERT_TRUE(x.open_window(FAKE_STUDIO_WINDOW, "Obby Place - Roblox Studio", 50, 50, "ff0000"));
  EXPECT_EQ(tool("studio_screenshot", Json::object()).text, kNoPairedStudio);
  // A plugin paired from elsewhere (this test's process) makes them no more Studio's.
  FakeStudioPlugin plugin = paired();
  EXPECT_EQ(tool("studio_screenshot", Json::object()).text, "Roblox Studio is not open on this computer.");

  // The plugin pairs on a connection the window's process holds too, as
  // Wine's server and the Studio program hold each of its sockets.
  const std::uint16_t port = state->bridge().status().port.value_or(0);
  zelvador::test::IdleConnection line(port);
  ASSERT_TRUE(line.connected());
  ASSERT_TRUE(x.open_window(studio, "Obby Place - Roblox Studio", 72, 54, "cc6633"));
  const Json pairing{{"protocolVersion", 1},
                     {"token", start_bridge()},
                     {"studio", {{"placeName", "Obby Place"}, {"pluginVersion", "0.22.0"}, {"projectMarker", obby}}}};
  ASSERT_TRUE(line.send(FakeStudioPlugin(port).request_text("/v1/handshake", pairing.dump())));
  ASSERT_EQ(line.read_answer(std::chrono::seconds(10)).status, 200);
  // Found once the pairing is answered, off the bridge's thread.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (state->bridge().studio_processes().empty() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(state->bridge().studio_processes(), std::vector<int>{x.windows[3].pid});
  const ToolReply shot = tool("studio_screenshot", Json::object());
  EXPECT_EQ(shot.text, fmt::format("Roblox Studio as the user sees it. Taken from the window “Obby Place - Roblox "
                                   "Studio” of RobloxStudioBet (process {}).",
                                   x.windows[3].pid));
  EXPECT_EQ(size_of(shot), std::pair(72u, 54u));
}

constexpr const char* kCrateScript = R"py(
bpy.ops.mesh.primitive_cube_add(size=2, location=(0, 0, 1))
crate = bpy.context.active_object
crate.name = "Crate"
quor.assign(crate, quor.material("Wood", (150, 100, 60), surface="wood"))
quor.variant("Dark", {"Wood": (60, 40, 20)})
)py";

// One real build of a crate in Debian's Blender (its script in the sandbox),
// followed through preview, presentation, a restart, the user's change
// request and acceptance.
TEST_F(ModelWorkshop, ACrateBuiltInBlenderReachesTheGame) {
  Sdk sdk;
  if (!fs::exists(kBlender)) GTEST_SKIP() << "no Blender at " << kBlender << " (apt-get install blender)";
  if (!sdk.installed()) GTEST_SKIP() << "the MCP client is not installed: run scripts/setup.sh";
  // Nothing configured: the search of the 3D Studio finds the distribution's Blender.
  EXPECT_EQ(service().blender_runtime().status().version, "3.4.1");
  zelvador::test::TempDir bin, home;
  env.set("PATH", bin.path().string() + ":/usr/bin:/bin");
  env.set("HOME", home.path().string());
  fs::copy_file(fs::path(ZV_TEST_SUPPORT_DIR) / "fake_agents" / "agent", bin.path() / "codex");
  auto settings = service().settings().read().value();
  settings.ai_notice_accepted = true;
  ASSERT_TRUE(service().settings().update(settings));
  (void)start_bridge();
  auto page = std::make_shared<test::PageChannels>();
  const Answer opened = call_in(*state, "open_agent_window",
                                {{"projectId", obby}, {"toolId", "codex"}, {"cols", 400}, {"rows", 30},
                                 {"resume", false}, {"firstMessage", nullptr}, {"sessionId", nullptr},
                                 {"onEvent", "__CHANNEL__:1"}},
                                page);
  ASSERT_TRUE(opened.ok) << opened.value.dump();
  const std::string window = opened.value;
  const auto heard = [&](const std::string& needle) { return page->wait_for_output(1, needle); };
  ASSERT_TRUE(heard("READY"));

  const std::string url = *state->bridge().mcp_url() + "/" + window;
  const Json built = sdk.run(url, {"blender_build=" + Json{{"name", "Crate"}, {"script", kCrateScript}}.dump()});
  ASSERT_EQ(built["calls"].size(), 1u) << built.dump();
  const std::string report = built["calls"][0]["text"];
  ASSERT_EQ(built["calls"][0]["isError"], false) << report;
  const std::string id = report.substr(6, 11);
  EXPECT_EQ(report, "Model " + id + " \"Crate\" ready.\nTriangles: 12 / 20000\n"
                    "Size: 2.00 \u00d7 2.00 \u00d7 2.00 m (7.14 \u00d7 7.14 \u00d7 7.14 studs)\nParts in Roblox: 1\n"
                    "Materials: Wood\nColour variants the user can pick: Dark\n"
                    "Next: look at it with blender_preview; when it is right, show it to the user with "
                    "blender_present.");
  const auto job = state->model_jobs().get(id);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->window_id, window);
  EXPECT_EQ(file_names(job->folder), kBuiltFiles);
  const Json roblox = Json::parse(*zelvador::util::read_file(job->file("roblox.json")));
  EXPECT_EQ(roblox["parts"][0]["material"], "Wood");
  EXPECT_EQ(roblox["parts"][0]["center"], Json::parse("[0.0,3.571,0.0]"));
  EXPECT_EQ(roblox["parts"][0]["indices"].size(), 36u);

  const Json looked = sdk.run(url, {"blender_preview=" + Json{{"job_id", id}}.dump()});
  const Json& content = looked["calls"][0]["content"];
  EXPECT_EQ(content[0]["text"], "Views of " + id + " \"Crate\": 3/4, front, side, top.");
  EXPECT_EQ(content[1]["mimeType"], "image/png");
  const auto sheet = zelvador::place_backup::base64_decode(content[1]["data"].get<std::string>());
  ASSERT_TRUE(sheet);
  EXPECT_EQ(png_size(*sheet), (std::pair{768u, 768u}));

  // Presented: the proposal event, and still pending after a restart.
  EXPECT_EQ(tool("blender_present", {{"job_id", id}}, window).text,
            "Shown to the user in Quorvane. Their answer will arrive as a message here, naming model " + id +
                ": stop now and wait for it.");
  ASSERT_EQ(seen("model-proposal").size(), 1u);
  EXPECT_EQ(seen("model-proposal")[0].payload["status"], "presented");
  EXPECT_EQ(seen("model-proposal")[0].payload["id"], id);
  const auto restarted = mw::ModelJobStore::load(data_dir() / "models");
  ASSERT_EQ(restarted->pending(obby).size(), 1u);
  EXPECT_EQ(value("pending_model_proposals", {{"projectId", obby}})[0]["id"], id);

  // The user asks for a change with a picture; the agent hears it.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
  const Json changed = decide(id, "change", " make it\ntaller\x1b[2J ", Json::array({base64_encode(png)}));
  EXPECT_EQ(changed["job"]["status"], "changes_requested");
  EXPECT_EQ(value("pending_model_proposals", {{"projectId", obby}}).size(), 0u);
  std::string picture;
  for (const auto& e : fs::directory_iterator(job->folder))
    if (e.path().filename().string().starts_with("feedback-")) picture = e.path().string();
  EXPECT_TRUE(heard("GOT [[Quorvane] The user wants changes to model " + id + " \"Crate\": make it taller[2J. The user "
                    "attached 1 picture(s) showing what they mean; open each one to look at it before changing "
                    "anything: " + picture + ". Revise it with blender_build (base_job_id \"" + id + "\"), check it "
                    "with blender_preview, then blender_present again.]"));

  // Shown again, with automatic acceptance on but no Studio: the dialog opens instead.
  settings = service().settings().read().value();
  settings.auto_accept_models = true;
  ASSERT_TRUE(service().settings().update(settings));
  EXPECT_EQ(tool("blender_present", {{"job_id", id}}).text,
            "It could not be added automatically (" + std::string(kNotConnected) +
                "), so it is shown to the user instead. Shown to the user in Quorvane. Their answer will arrive as a "
                "message here, naming model " + id + ": stop now and wait for it.");
  EXPECT_EQ(seen("model-proposal").size(), 2u);

  // Accepted in its Dark colours through the plugin.
  FakeStudioPlugin plugin = paired();
  std::mutex m;
  std::vector<Json> inserts;
  FakeCommandLoop loop(plugin, [&](const PluginCommand& c) {
    std::lock_guard lock(m);
    inserts.push_back(c.args);
    return CommandAnswer{true, "Added Workspace.Crate (1 part)."};
  });
  const Json accepted = decide(id, "accept", "Dark");
  EXPECT_EQ(accepted["file"], "assets/models/Crate.glb");
  EXPECT_EQ(*zelvador::util::read_file(obby_root / "assets/models/Crate.glb"), *zelvador::util::read_file(job->file("model.glb")));
  ASSERT_EQ(inserts.size(), 1u);
  EXPECT_EQ(inserts[0]["name"], "Crate");
  EXPECT_EQ(inserts[0]["upload"], true);
  EXPECT_EQ(inserts[0]["parts"][0]["color"], Json::parse("[0.2353,0.1569,0.0784]"));
  EXPECT_TRUE(heard("GOT [[Quorvane] The user accepted model " + id + " \"Crate\" in its \"Dark\" colours. Roblox "
                    "Studio: Added Workspace.Crate (1 part). The model file is in the project at "
                    "assets/models/Crate.glb.]"));

  // Automatic acceptance with Studio there: added at once, no dialog.
  mw::ModelJob ready = hand_made("mready00001", "Crate", window);
  ready.status = mw::ModelJobStatus::ready;
  state->model_jobs().save(ready);
  EXPECT_EQ(tool("blender_present", {{"job_id", "mready00001"}}).text,
            "Added to the game without a preview (the user's setting). Roblox Studio: Added Workspace.Crate (1 part). "
            "The model file is in the project at assets/models/Crate 2.glb.");
  EXPECT_EQ(seen("model-proposal").size(), 2u);
  EXPECT_EQ(state->model_jobs().get("mready00001")->status, mw::ModelJobStatus::accepted);

  hand_made("mdecline01", "Crate", window);
  (void)decide("mdecline01", "decline", "  too plain ");
  EXPECT_TRUE(heard("GOT [[Quorvane] The user declined model mdecline01 \"Crate\". They said: too plain]"));
  EXPECT_EQ(tool("blender_present", {{"job_id", "mdecline01"}}).text,
            "Model mdecline01 cannot be shown: it is Declined.");
  loop.stop();
  (void)call("close_project_agent_windows", {{"projectId", obby}});
}

// The fewest objects over the budget: fans of 7 triangles are too small to
// simplify, and 2,858 of them make 20,006. One stray file beside them.
constexpr const char* kFansScript = R"py(
ring = [(0.0, 0.0, 0.0)] + [(0.1 * math.cos(a * math.pi / 3.5), 0.1 * math.sin(a * math.pi / 3.5), 0.0)
                            for a in range(7)]
fan = bpy.data.meshes.new("Fan")
fan.from_pydata(ring, [], [(0, 1 + i, 1 + (i + 1) % 7) for i in range(7)])
fan.materials.append(quor.material("Wood", (150, 100, 60)))
for i in range(2858):
    t = bpy.data.objects.new("T%d" % i, fan)
    t.location = (i % 60 * 0.25, i // 60 * 0.25, 0)
    bpy.context.scene.collection.objects.link(t)
open("notes.txt", "w").write("not a model file")
)py";

// A real build over the budget keeps its views and its scene: the agent
// looks at it, and a revision on it moves one of its objects and drops most
// of the others to come within the budget.
TEST_F(ModelWorkshop, AModelOverTheBudgetIsShownAndRevised) {
  Sdk sdk;
  if (!fs::exists(kBlender)) GTEST_SKIP() << "no Blender at " << kBlender << " (apt-get install blender)";
  if (!sdk.installed()) GTEST_SKIP() << "the MCP client is not installed: run scripts/setup.sh";
  zelvador::test::TempDir home;
  env.set("HOME", home.path().string());
  (void)start_bridge();
  const std::string url = *state->bridge().mcp_url() + "/w-none";
  const Json built = sdk.run(url, {"blender_build=" + Json{{"name", "Fans"}, {"script", kFansScript}}.dump()});
  ASSERT_EQ(built["calls"].size(), 1u) << built.dump();
  const std::string report = built["calls"][0]["text"];
  EXPECT_EQ(built["calls"][0]["isError"], true);
  const std::string id = report.substr(6, 11);
  EXPECT_EQ(report, "Build " + id + " failed.\nStill 20006 triangles after simplifying (limit 20000): build it with "
                    "fewer segments.\nTriangles: 20006 (limit 20000).\nFix the script and call blender_build again.");
  const auto job = state->model_jobs().get(id);
  ASSERT_TRUE(job);
  EXPECT_EQ(file_names(job->folder), kBuiltFiles);

  constexpr const char* kRevision = R"py(
bpy.data.objects["T0"].location.z += 1
for o in [o for o in bpy.data.objects if o.name.startswith("T") and int(o.name[1:]) >= 100]:
    bpy.data.objects.remove(o)
)py";
  const Json revised =
      sdk.run(url, {"blender_build=" + Json{{"name", ""}, {"script", kRevision}, {"base_job_id", id}}.dump()});
  const std::string again = revised["calls"][0]["text"];
  EXPECT_EQ(revised["calls"][0]["isError"], false) << again;
  // Raised by a metre, T0 makes the model a metre tall.
  EXPECT_TRUE(again.starts_with("Model " + again.substr(6, 11) + " \"Fans\" ready.\nTriangles: 700 / 20000\n"
                                "Size: 14.94 \u00d7 ")) << again;
  EXPECT_NE(again.find(" \u00d7 1.00 m ("), std::string::npos) << again;

  const Json looked = sdk.run(url, {"blender_preview=" + Json{{"job_id", id}}.dump()});
  const Json& content = looked["calls"][0]["content"];
  EXPECT_EQ(looked["calls"][0]["isError"], false);
  ASSERT_EQ(content.size(), 2u) << content.dump();
  EXPECT_EQ(content[0]["text"], "Views of " + id + " \"Fans\": 3/4, front, side, top.");
  const auto sheet = zelvador::place_backup::base64_decode(content[1]["data"].get<std::string>());
  ASSERT_TRUE(sheet);
  EXPECT_EQ(png_size(*sheet), (std::pair{768u, 768u}));
}

}  // namespace
}  // namespace quorvane
