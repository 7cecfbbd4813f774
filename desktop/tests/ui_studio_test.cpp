// A design session's GUI changes in Studio, with the bridge running and a
// plugin faked at the wire: the preview container queued for the plugin, the
// change set applied after a GUI inspection and undone, the Studio write
// records, and the preview removed on cancel.
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app.hpp"
#include "bridge/bridge.hpp"
#include "changeset/changeset.hpp"
#include "dispatcher.hpp"
#include "page_channels.hpp"
#include "platform/platform.hpp"
#include "service.hpp"
#include "state.hpp"
#include "team/team.hpp"
#include "support/fake_studio_plugin.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_records.hpp"
#include "util.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using zelvador::test::FakeStudioPlugin;

// Runs the real service, dispatcher and bridge in one process and plays Studio from the test
// thread. Commands go in through call(), whose work runs on threads kept in workers, while the
// plugin talks HTTP to the bridge. A command that needs Studio is started first, its request is
// picked up from a heartbeat, the result is posted back, and only then is the command's future
// read. The tests also edit the session file on disk between commands to give a design session its
// changes.
struct UiDesignInStudio : ::testing::Test {
  // Declared first because the service and the state below build their paths from it; it is also
  // destroyed last, after the members that use those folders.
  zelvador::test::TempDir dir;
  std::shared_ptr<zelvador::Service> service =
      zelvador::Service::open(dir.path() / "data", std::make_shared<zelvador::platform::MemorySecretStore>()).value();
  AppState state{service, dir.path() / "graph", dir.path() / "data"};
  std::shared_ptr<Registry> registry = build_registry();
  std::shared_ptr<test::QuietPage> page = std::make_shared<test::QuietPage>();
  std::vector<std::thread> workers;
  std::unique_ptr<Dispatcher> dispatcher;
  // Empty until SetUp has started the bridge, since the port is known only then.
  std::optional<FakeStudioPlugin> plugin;
  std::string project_id;

  void SetUp() override {
    // Each piece of work gets its own thread, so a command waiting for Studio leaves the test
    // thread free to send the heartbeats that will answer it.
    dispatcher = std::make_unique<Dispatcher>(registry, &state,
                                              [this](std::function<void()> fn) { workers.emplace_back(std::move(fn)); });
    project_id = call("create_project", {{"input", {{"name", "Demo"}, {"rootPath", (dir.path() / "game").string()},
                                                    {"engine", "roblox_studio"}, {"target", "mobile"}}}})
                     .get()["id"];
    const auto base = zelvador::test::free_port_range();
    ASSERT_NE(base, 0);
    const auto status = state.bridge().start(project_id, "Demo", base, false);
    ASSERT_TRUE(status.port);
    // The plugin connects to the port the bridge reports in its status, not to base, and pairs
    // with the token from that same start.
    plugin.emplace(*status.port);
    ASSERT_EQ(plugin->handshake(*status.pairing_token, Json{{"pluginVersion", "0.22.0"}}).status, 200);
  }
  void TearDown() override {
    state.bridge().stop();
    // A std::thread destroyed while still joinable ends the process through std::terminate, so
    // every worker is joined here. A command left waiting forever would hang the test at this
    // point.
    for (auto& w : workers) w.join();
  }
  // Returns without waiting for the answer. Calling get() straight away suits only commands that
  // finish without Studio; for the others the future is kept until the plugin has posted its
  // result.
  std::future<Json> call(const std::string& name, Json args) {
    return test::dispatch_value(*dispatcher, name, std::move(args), page);
  }
  // Adds the project id to its own copy of the arguments and blocks until the answer is there, so
  // a command that waits for the plugin must go through call() instead.
  Json project_call(const std::string& name, Json args = Json::object()) {
    args["projectId"] = project_id;
    return call(name, std::move(args)).get();
  }
  // A design session whose one change creates the ScreenGui StarterGui.InventoryGui.
  void start_one_change_session() {
    // The session file read below exists only after this command. A failed ASSERT here leaves just
    // this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(project_call("start_ui_design", {{"request", "make an inventory screen"}})["stage"], "detected");
    const auto file = dir.path() / "data" / "ui" / (project_id + ".session.json");
    Json session = Json::parse(std::ifstream(file));
    session["changes"] = Json::parse(
        R"([{"id":"c1","kind":"create_instance","path":"StarterGui.InventoryGui","className":"ScreenGui","expectedParent":"StarterGui"}])");
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // next command reads the session.
    std::ofstream(file) << session.dump(2);
  }
  // Plays Studio's answer to the pending GUI write: every change applied.
  void answer_gui_write(const std::vector<std::string>& applied) {
    // The write is queued by a worker thread, so the first heartbeats may come back without it.
    // 2000 rounds with a 10 ms pause give it at least 20 seconds.
    for (int i = 0; i < 2000; ++i) {
      const Json request = plugin->heartbeat().json()["uiApplyRequest"];
      if (!request.is_null()) {
        // The result must carry the id of the request it answers. The applied paths are the
        // caller's claim of what Studio did, in the order it did it.
        ASSERT_EQ(plugin->post("/v1/ui_apply/result",
                               Json{{"requestId", request["requestId"]}, {"ok", true}, {"applied", applied}}.dump())
                      .status,
                  200);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "no GUI write was handed out";
  }
};

TEST_F(UiDesignInStudio, ThePreviewIsQueuedAndTheChangeSetIsAppliedAndUndoneInStudio) {
  ASSERT_EQ(project_call("start_ui_design", {{"request", "make an inventory screen"}})["stage"], "detected");
  ASSERT_FALSE(project_call("set_ui_spec", {{"spec", Json::parse(zelvador::test::ui_spec_object().dump())}})
                   .contains("rejected"));
  ASSERT_FALSE(project_call("approve_ui_design").contains("rejected"));
  const auto file = dir.path() / "data" / "ui" / (project_id + ".session.json");
  Json session = Json::parse(std::ifstream(file));
  // Replaces the changes after the approval. The second change's parent is the instance the first
  // one creates, so the two must stay in this order.
  session["changes"] = Json::parse(R"([
    {"id":"c1","kind":"create_instance","path":"StarterGui.InventoryGui","className":"ScreenGui","expectedParent":"StarterGui"},
    {"id":"c2","kind":"create_instance","path":"StarterGui.InventoryGui.Root","className":"Frame",
     "expectedParent":"StarterGui.InventoryGui","properties":[["Size","{1,0,1,0}"]]}])");
  std::ofstream(file) << session.dump(2);

  const Json name = project_call("preview_ui_in_studio");
  ASSERT_TRUE(name.is_string()) << name.dump();
  // The prefix has 16 characters, which leaves room for 12 letters or digits of the session id;
  // other characters are dropped. An id beginning 1a2b3c4d-5e6f- gives
  // QuorvanePreview_1a2b3c4d5e6f, 28 in all. The cast to unsigned char is needed because isalnum
  // is undefined for negative values.
  std::string expected = "QuorvanePreview_";
  for (char c : session["id"].get<std::string>())
    if (std::isalnum(static_cast<unsigned char>(c)) && expected.size() < 28) expected += c;
  EXPECT_EQ(name, expected);
  EXPECT_EQ(name.get<std::string>().size(), 28u);
  const Json preview = plugin->heartbeat().json()["uiPreviewRequest"];
  EXPECT_EQ(preview["container"], name);
  EXPECT_EQ(preview["changes"].size(), 2u);
  // The stage is already "previewed" although the plugin has not posted its result yet: queuing
  // the preview is enough.
  const Json view = project_call("get_ui_session");
  EXPECT_EQ(view["stage"], "previewed");
  EXPECT_EQ(view["previewContainer"], name);
  EXPECT_EQ(view["preview"]["studioContainer"], name);
  ASSERT_EQ(plugin->post("/v1/ui_preview/result", Json{{"requestId", preview["requestId"]}, {"ok", true}}.dump()).status,
            200);

  const Json set = project_call("propose_ui_changeset");
  ASSERT_FALSE(set.contains("rejected")) << set.dump();
  const Json id{{"changesetId", set["id"]}};
  // Writes are switched on before the first attempt, so the refusal that follows can only come
  // from the missing GUI inspection. That refusal needs no answer from Studio, hence the direct
  // get().
  ASSERT_FALSE(call("set_studio_writes", {{"enabled", true}}).get().contains("rejected"));
  EXPECT_EQ(call("apply_ui_changeset", id).get()["rejected"]["message"],
            "Inspect the Studio GUI first so Quorvane can verify the parents. Details: inspect the Studio GUI before "
            "writing UI changes");
  // The inspection is queued first, then handed out by the heartbeat and answered from it. An
  // empty list of GUI objects is enough for the write below to go ahead.
  ASSERT_TRUE(state.bridge().request_gui());
  ASSERT_EQ(plugin->answer_gui(plugin->heartbeat().json(), Json::array()).status, 200);

  // The future is held because the command answers only after answer_gui_write has posted Studio's
  // result.
  auto applying = call("apply_ui_changeset", id);
  answer_gui_write({"StarterGui.InventoryGui", "StarterGui.InventoryGui.Root"});
  const Json applied = applying.get();
  ASSERT_FALSE(applied.contains("rejected")) << applied.dump();
  EXPECT_EQ(applied["status"], "applied");
  EXPECT_EQ(applied["uiChanges"][0]["applied"], true);
  EXPECT_EQ(project_call("get_ui_session")["stage"], "applied");
  // The applied write took the preview away.
  EXPECT_EQ(plugin->heartbeat().json()["uiPreviewClear"], Json::array({name}));
  Json records = project_call("list_studio_writes");
  // One record is kept for each change, not one for the whole set.
  ASSERT_EQ(records.size(), 2u) << records.dump();
  for (const auto& r : records) {
    EXPECT_EQ(r["undoState"], "applied");
    EXPECT_EQ(r["agentName"], "UI Implementer");
    EXPECT_EQ(r["originalSha256"], zelvador::util::sha256_hex(""));
  }

  auto undoing = call("undo_ui_changeset", id);
  // Undo runs backwards, the child Root before its parent InventoryGui.
  answer_gui_write({"StarterGui.InventoryGui.Root", "StarterGui.InventoryGui"});
  const Json undone = undoing.get();
  ASSERT_FALSE(undone.contains("rejected")) << undone.dump();
  EXPECT_EQ(undone["status"], "reverted");
  EXPECT_EQ(undone["uiChanges"][1]["applied"], false);
  records = project_call("list_studio_writes");
  // Undoing adds two records of its own to the two from applying; the earlier ones stay in the
  // list.
  EXPECT_EQ(records.size(), 4u);
  // Only the change set becomes "reverted"; the session keeps its stage, and the same set cannot
  // be applied a second time.
  EXPECT_EQ(project_call("get_ui_session")["stage"], "applied");
  EXPECT_EQ(call("apply_ui_changeset", id).get()["rejected"]["message"], "only a proposed UI ChangeSet can be applied");
}

// The team's GUI work reaches Studio through the same write: applying its
// integrated GUI change set completes the team.
TEST_F(UiDesignInStudio, ApplyingATeamsIntegratedGuiChangeSetCompletesTheTeam) {
  namespace cs = zelvador::changeset;
  namespace team = zelvador::team;
  ASSERT_FALSE(call("create_team", {{"projectId", project_id}, {"name", "Crew"}, {"mode", "team"}}).get().contains("rejected"));
  cs::ChangeSet gui;
  gui.id = zelvador::util::new_uuid();
  gui.project_id = project_id;
  gui.task_id = zelvador::util::new_uuid();
  gui.summary = "Shop GUI";
  gui.agent = {"demo", "Demo", zelvador::permissions::AgentMode::Plan};
  gui.created_at = zelvador::util::now_rfc3339();
  cs::UiChange root;
  root.id = "u1";
  root.path = "StarterGui.ShopGui";
  root.class_name = "ScreenGui";
  root.expected_parent = "StarterGui";
  gui.ui_changes.push_back(root);
  // Builds a finished task by hand instead of running an agent: the task is added, the team set
  // running, and the task marked done with the change set's id attached. The lambda also fills in
  // the team ids of gui, so it has to run before gui is stored below.
  auto made = service->teams().with_team(project_id, [&](team::TeamCoordinator& c) -> zelvador::Result<void> {
    team::TaskInput input;
    input.title = "Shop GUI";
    input.role_required = team::AgentRole::UiImplementer;
    auto added = c.add_task(input);
    // Passing the error on makes the callback fail, so the assertion after it can print the
    // reason.
    if (!added) return zelvador::fail(added.error());
    c.team.status = team::TeamStatus::Running;
    for (team::TeamTask& t : c.graph.tasks)
      if (t.id == *added) {
        t.status = team::TeamTaskStatus::Done;
        t.changeset_ids.push_back(gui.id);
      }
    gui.team_id = c.team.id;
    gui.team_task_id = *added;
    return {};
  });
  ASSERT_TRUE(made) << made.error().message();
  ASSERT_TRUE(cs::HistoryStore(service->store()).upsert_changeset(gui));

  const Json prepared = project_call("prepare_team_integration");
  ASSERT_EQ(prepared["changesets"].size(), 1u) << prepared.dump();
  // From here on the test uses the id of the prepared change set, because that is the one the
  // team's state must list as integrated at the end.
  const Json integrated = prepared["changesets"][0];
  EXPECT_EQ(integrated["uiChanges"].size(), 1u);
  ASSERT_FALSE(call("set_studio_writes", {{"enabled", true}}).get().contains("rejected"));
  // The GUI write needs an inspection first, here as for a single design session.
  ASSERT_TRUE(state.bridge().request_gui());
  ASSERT_EQ(plugin->answer_gui(plugin->heartbeat().json(), Json::array()).status, 200);
  auto applying = call("apply_ui_changeset", {{"changesetId", integrated["id"]}});
  answer_gui_write({"StarterGui.ShopGui"});
  const Json applied = applying.get();
  ASSERT_EQ(applied["status"], "applied") << applied.dump();
  // Read only after the apply command has answered, since it is the applied write that completes
  // the team.
  const Json after = project_call("get_team_state");
  EXPECT_EQ(after["team"]["status"], "completed");
  EXPECT_EQ(after["integratedChangesetIds"], Json::array({integrated["id"]}));
}

TEST_F(UiDesignInStudio, CancelAndClearTakeTheShownPreviewAway) {
  ASSERT_NO_FATAL_FAILURE(start_one_change_session());
  // The order matters: a cancelled session can still be previewed again for the second round,
  // while clearing removes the session, as the last check shows.
  for (const char* command : {"cancel_ui_session", "clear_ui_session"}) {
    const Json name = project_call("preview_ui_in_studio");
    const Json preview = plugin->heartbeat().json()["uiPreviewRequest"];
    // Confirming the preview makes it the shown one, so each command has something in Studio to
    // take away.
    ASSERT_EQ(plugin->post("/v1/ui_preview/result", Json{{"requestId", preview["requestId"]}, {"ok", true}}.dump()).status,
              200);
    const Json answer = project_call(command);
    EXPECT_FALSE(answer.contains("rejected")) << command << answer.dump();
    EXPECT_EQ(plugin->heartbeat().json()["uiPreviewClear"], Json::array({name})) << command;
  }
  EXPECT_TRUE(project_call("get_ui_session").is_null());
}

// "Remove Studio preview" right after "Preview in Studio": the preview still
// being made is removed too, and the command answers once Studio confirmed.
TEST_F(UiDesignInStudio, RemovingAPreviewStudioIsMakingAnswersOnceStudioConfirms) {
  // Raises the reported version above the handshake's 0.22.0. This is also the one test that posts
  // a clear_result.
  ASSERT_EQ(plugin->heartbeat(Json{{"pluginVersion", "0.22.1"}}).status, 200);
  ASSERT_NO_FATAL_FAILURE(start_one_change_session());
  const Json name = project_call("preview_ui_in_studio");
  // The heartbeat hands the preview to the plugin, but no result is posted yet, so Studio counts
  // as still making it.
  const Json preview = plugin->heartbeat().json()["uiPreviewRequest"];
  ASSERT_FALSE(preview.is_null());
  // No container is named; the preview in the making must be found all the same. The future is
  // held because the answer waits for Studio.
  auto removing = call("clear_ui_preview", {{"container", nullptr}});
  Json beat;
  // The clear request is queued by a worker, so it is polled for at least 5 seconds. beat starts
  // as null, for which contains() is false, so the loop always sends a first heartbeat.
  for (int i = 0; i < 500 && !beat.contains("uiPreviewClearRequestId"); ++i) {
    std::this_thread::sleep_for(10ms);
    beat = plugin->heartbeat().json();
  }
  ASSERT_TRUE(beat.contains("uiPreviewClearRequestId"));
  EXPECT_EQ(beat["uiPreviewClear"], Json::array({name}));
  // Studio finishes the preview it was making: it does not become the live one.
  EXPECT_EQ(plugin->post("/v1/ui_preview/result", Json{{"requestId", preview["requestId"]}, {"ok", true}}.dump()).status,
            409);
  // The late preview result must not complete the command; only the clear_result below, with the
  // id from the heartbeat, may do so.
  EXPECT_EQ(removing.wait_for(300ms), std::future_status::timeout) << "no answer before Studio confirms";
  ASSERT_EQ(plugin->post("/v1/ui_preview/clear_result",
                         Json{{"requestId", beat["uiPreviewClearRequestId"]}, {"ok", true}}.dump())
                .status,
            200);
  const Json answer = removing.get();
  EXPECT_FALSE(answer.contains("rejected")) << answer.dump();
  EXPECT_TRUE(answer["uiPreviewContainer"].is_null()) << answer.dump();
  // The removed preview must not be handed out again.
  EXPECT_TRUE(plugin->heartbeat().json()["uiPreviewRequest"].is_null());
}

}  // namespace
}  // namespace quorvane
