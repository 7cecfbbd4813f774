// Studio writes through the running service: the write jobs against a
// bridge on loopback with the fake plugin answering over the wire, every
// outcome and refusal with its sentence and kind, and the Studio change-set
// commands on a change set the demo agent proposed.
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/agent.hpp"
#include "app.hpp"
#include "bridge/bridge.hpp"
#include "commands/studio_writes.hpp"
#include "core_link.hpp"
#include "dispatcher.hpp"
#include "page_channels.hpp"
#include "platform/platform.hpp"
#include "provider/provider.hpp"
#include "resources/resources.hpp"
#include "service.hpp"
#include "state.hpp"
#include "support/fake_studio_plugin.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"
#include "support/studio_items.hpp"

namespace quorvane {
namespace {

using zelvador::test::studio_items::listed;

using namespace std::chrono_literals;
namespace bridge = zelvador::bridge;
namespace cs = zelvador::changeset;
namespace res = zelvador::resources;
using zelvador::ErrorKind;
using zelvador::test::FakeStudioPlugin;
using zelvador::util::sha256_hex;

// The class name is fixed to ModuleScript, the same class both_writes() targets and the selections
// list, so a report built here differs from what the bridge expects only in its path or source.
Json state_of(const std::string& path, const std::string& source) {
  return {{"path", path}, {"className", "ModuleScript"}, {"source", source}};
}

// A service with a running bridge and a paired fake plugin.
struct StudioWrites : ::testing::Test {
  // Declared first and so destroyed last: the service and the state keep their data under this
  // directory, and it has to outlast them.
  zelvador::test::TempDir dir;
  std::shared_ptr<zelvador::Service> service =
      zelvador::Service::open(dir.path() / "data", std::make_shared<zelvador::platform::MemorySecretStore>()).value();
  AppState state{service, dir.path() / "graph", dir.path() / "data"};
  std::optional<FakeStudioPlugin> plugin;
  std::string pairing;

  // The order matters. The bridge must be listening before the plugin can be given its port, and
  // the pairing token comes from the start status. Writes are left switched off; fixtures that
  // need them turn them on.
  void SetUp() override {
    const auto base = zelvador::test::free_port_range();
    ASSERT_NE(base, 0);
    const auto status = state.bridge().start("p1", "Obby", base, false);
    ASSERT_TRUE(status.port);
    pairing = *status.pairing_token;
    plugin.emplace(*status.port);
    pair("0.22.0");
  }
  void TearDown() override { state.bridge().stop(); }
  // Can be called again in mid-test to pair as another plugin version, reusing the token from
  // SetUp. An empty version sends a studio object without pluginVersion, which the write jobs
  // later show as "Current: unknown". A failed ASSERT here leaves only this helper, so the calling
  // test runs on.
  void pair(const std::string& version) {
    const Json studio = version.empty() ? Json{{"placeName", "Obby"}} : Json{{"pluginVersion", version}};
    ASSERT_EQ(plugin->handshake(pairing, studio).status, 200);
  }
  void select(const Json& items) { ASSERT_EQ(plugin->selection({{"items", items}}).status, 200); }
  // The pending script write as the next heartbeat hands it out.
  Json apply_request() { return plugin->heartbeat().json()["applyRequest"]; }
  // Waits, with a generous limit, for a write to be handed out.
  Json wait_for_apply_request() {
    // 2000 looks with 10 ms between them give about 20 seconds plus the time of the heartbeats.
    // Running out yields a JSON null, which callers have to check for.
    for (int i = 0; i < 2000; ++i) {
      Json r = apply_request();
      if (!r.is_null()) return r;
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }
  // Relies on the job list ending with the newest job and on there being one, so call it only
  // after a job was started. The job is returned by value: a snapshot, which later progress does
  // not change.
  res::ResourceJob last_job() { return service->resource_manager().jobs().back(); }
};

// ---------------------------------------------------------------------------
// The script write job.

const std::string kOldA = "return 'a'\n", kOldB = "return 'b'\n", kNewA = "return 'A'\n", kNewB = "return 'B'\n";

// Each target holds the path, the class, the hash the script must still have in Studio, the new
// source and the hash Studio must report afterwards. The order A, B is also the order the expected
// messages and answers use.
std::vector<bridge::ScriptWriteTarget> both_writes() {
  return {{"RS.A", "ModuleScript", sha256_hex(kOldA), kNewA, sha256_hex(kNewA)},
          {"RS.B", "ModuleScript", sha256_hex(kOldB), kNewB, sha256_hex(kNewB)}};
}

// Meets the preconditions of a script write, namely writes switched on and both targets selected
// in Studio, so that a test sees a refusal only when it breaks one of them itself.
struct ScriptJob : StudioWrites {
  void SetUp() override {
    StudioWrites::SetUp();
    ASSERT_TRUE(state.bridge().set_writes_enabled(true));
    select({listed("A", "ModuleScript", "RS.A"), listed("B", "ModuleScript", "RS.B")});
  }
  // The job, with the plugin played by `on_poll` (given the poll's number,
  // from 1) between the job's looks.
  auto run(std::function<void(std::size_t)> on_poll, std::size_t polls = 150,
           std::vector<bridge::ScriptWriteTarget> writes = both_writes()) {
    // The callback takes the place of real waiting: it ignores the duration and plays the plugin
    // on the job's own thread, which makes the order of events fixed. The counter is raised before
    // the call, so the first poll is 1. Capturing locals by reference works because the job
    // finishes before run() returns.
    std::size_t poll = 0;
    WriteWait wait{1ms, polls, [&](std::chrono::milliseconds) { on_poll(++poll); }};
    return studio_script_apply(state, std::move(writes), wait);
  }
  // Asks the bridge through a heartbeat, so a script write must be pending. Without one the id is
  // null, and converting that to a string throws. It still answers after the begin, which is how
  // result_with() finds the id of a write already under way.
  std::string id() { return apply_request()["requestId"]; }
  void begin_with(const Json& scripts) {
    const auto r = plugin->apply_begin({{"requestId", id()}, {"scripts", scripts}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  // `extra` carries the optional fields such as rolledBack and error; the three common fields are
  // set over it. The report is expected to be accepted with 200 even when it tells of a failure,
  // since the judgement falls in the job and not in the HTTP answer.
  void result_with(bool ok, const Json& scripts, Json extra = Json::object()) {
    extra["requestId"] = id();
    extra["ok"] = ok;
    extra["scripts"] = scripts;
    ASSERT_EQ(plugin->apply_result(extra).status, 200);
  }
  // Reports the very sources whose hashes both_writes() expects, so the bridge accepts the begin
  // and the write counts as started.
  void begin_right() { begin_with({state_of("RS.A", kOldA), state_of("RS.B", kOldB)}); }
};

// Each case lets the plugin act once and then checks the error, the changed paths and the resource
// job, whose reason must be the same sentence the caller gets.
TEST_F(ScriptJob, EveryReportOfStudioBecomesItsSentenceAndKind) {
  struct Case {
    std::string label;
    std::function<void(ScriptJob&)> plugin;
    ErrorKind kind;
    std::string message;
    std::vector<std::string> changed;
  };
  const Json both_old = {state_of("RS.A", kOldA), state_of("RS.B", kOldB)};
  const Case cases[] = {
      {"both changed in Studio",
       [](ScriptJob& t) {
         // Talks to the plugin directly because begin_with() insists on a 200 answer, and these
         // sources hash to neither expected value. Both paths must come back, in the message and
         // in changed_paths.
         t.plugin->apply_begin({{"requestId", t.id()}, {"scripts", {state_of("RS.A", "x"), state_of("RS.B", "y")}}});
       },
       ErrorKind::Conflict,
       "One or more scripts changed in Roblox Studio after Quorvane read them. Changed: RS.A, RS.B. Nothing was "
       "written.",
       {"RS.A", "RS.B"}},
      {"other targets",
       [](ScriptJob& t) { t.plugin->apply_begin({{"requestId", t.id()}, {"scripts", {state_of("RS.A", kOldA)}}}); },
       ErrorKind::Invalid, "The selected scripts changed in Studio. Details: the selected scripts are not the ones this "
                           "change targets", {}},
      {"written but another source reported",
       [](ScriptJob& t) {
         // The plugin claims success, but "other" does not hash to the value sent for RS.B. One
         // mismatch makes the whole write unverified: the warning lists both paths, and only the
         // details single out RS.B.
         t.begin_right();
         t.result_with(true, {state_of("RS.A", kNewA), state_of("RS.B", "other")});
       },
       ErrorKind::Invalid,
       "Studio reported a different source than the one sent. Studio now holds unverified changes to: RS.A, RS.B. "
       "Edit → Undo in Studio restores them. Details: Studio reported a different source than the one Quorvane sent "
       "for RS.B",
       {}},
      {"a rollback not verified for one",
       [](ScriptJob& t) {
         // The plugin claims both scripts were rolled back, yet it reports "half" for RS.B, which
         // is not the old source. A claim counts only when the reported source bears it out, so
         // RS.A is listed as restored and RS.B as unverified.
         t.begin_right();
         t.result_with(false, {state_of("RS.A", kOldA), state_of("RS.B", "half")},
                       {{"rolledBack", {"RS.A", "RS.B"}}, {"error", "boom"}});
       },
       ErrorKind::Invalid,
       "APPLY FAILED and the rollback could not be verified for: RS.B. Check these scripts in Studio now (Edit → Undo "
       "can restore them). Restored: RS.A. Details: boom",
       {}},
      {"a rollback verified for none",
       [](ScriptJob& t) {
         // A rollback is claimed for RS.A but no source comes with it, so there is nothing to
         // check it against and the restored list reads "none".
         t.begin_right();
         t.result_with(false, Json::array(), {{"rolledBack", {"RS.A"}}, {"error", "boom"}});
       },
       ErrorKind::Invalid,
       "APPLY FAILED and the rollback could not be verified for: RS.A. Check these scripts in Studio now (Edit → Undo "
       "can restore them). Restored: none. Details: boom",
       {}},
      {"rolled back and verified",
       [](ScriptJob& t) {
         // Here the claims and the reported old sources agree for both scripts, which is what
         // earns the milder "restored and verified" sentence.
         t.begin_right();
         t.result_with(false, {state_of("RS.A", kOldA), state_of("RS.B", kOldB)},
                       {{"rolledBack", {"RS.A", "RS.B"}}, {"error", "boom"}});
       },
       ErrorKind::Invalid, "Apply failed — changes rolled back (RS.A, RS.B restored and verified). Details: boom", {}},
      {"rejected without a rollback",
       [](ScriptJob& t) {
         // With neither rolledBack nor error in the report, the job falls back to its own detail
         // text, "the plugin could not write the scripts".
         t.begin_right();
         t.result_with(false, Json::array());
       },
       ErrorKind::Invalid, "Roblox Studio rejected the source update. Details: the plugin could not write the scripts",
       {}},
      {"Studio went away", [](ScriptJob& t) { t.plugin->disconnect(); }, ErrorKind::Invalid,
       "Roblox Studio disconnected during the write (pairing or session expired). Check the scripts in Studio.", {}},
  };
  for (const auto& c : cases) {
    bool played = false;
    const auto got = run([&](std::size_t) {
      // The exchange makes the action run on the first poll only. A second run would ask for the
      // id of a write that may already be settled, and id() throws when none is pending.
      if (!std::exchange(played, true)) c.plugin(*this);
    });
    ASSERT_FALSE(got) << c.label;
    EXPECT_EQ(got.error().error.kind(), c.kind) << c.label;
    EXPECT_EQ(got.error().error.message(), c.message) << c.label;
    EXPECT_EQ(got.error().changed_paths, c.changed) << c.label;
    const res::ResourceJob job = last_job();
    EXPECT_EQ(job.status, res::JobStatus::Failed) << c.label;
    EXPECT_EQ(job.status_reason, c.message) << c.label;
    // Cases that leave the plugin connected go straight on. After a disconnect both the pairing
    // and the selection are sent again, because a write needs each of them. The disconnecting case
    // stands last in the table, so this serves cases added after it.
    if (state.bridge().status().state == bridge::BridgeConnectionState::connected) continue;
    // Studio went away: pair again for the next case.
    pair("0.22.0");
    select({listed("A", "ModuleScript", "RS.A"), listed("B", "ModuleScript", "RS.B")});
  }
}

TEST_F(ScriptJob, AVerifiedWriteAnswersWhatStudioConfirmedAndEndsTheResourceJob) {
  // With a limit of 3 polls and the report arriving in the third, the job has to look once more
  // after its last wait. If it gave up as soon as the count was reached, this would end as a
  // timeout.
  const auto got = run([&](std::size_t poll) {
    // The report comes on the last look and is still used.
    if (poll == 3) {
      // Begin and result arrive within one poll, so the job goes from a write not yet begun to a
      // finished one without seeing the stage between.
      begin_right();
      result_with(true, {state_of("RS.A", kNewA), state_of("RS.B", kNewB)});
    }
  }, 3);
  ASSERT_TRUE(got) << got.error().error.debug();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].path, "RS.A");
  EXPECT_EQ((*got)[0].sha256, sha256_hex(kNewA));
  EXPECT_EQ((*got)[1].path, "RS.B");
  EXPECT_EQ((*got)[1].sha256, sha256_hex(kNewB));
  // The result alone does not show that the resource job was closed. A write is offered as
  // cancellable but not pausable, and a success leaves no reason text.
  const res::ResourceJob job = last_job();
  EXPECT_EQ(job.job_type, res::ResourceJobType::StudioOperation);
  EXPECT_EQ(job.owner, "studio");
  EXPECT_EQ(job.title, "Studio script apply");
  EXPECT_EQ(job.priority, res::JobPriority::High);
  EXPECT_TRUE(job.can_cancel);
  EXPECT_FALSE(job.can_pause);
  EXPECT_EQ(job.status, res::JobStatus::Completed);
  EXPECT_EQ(job.status_reason, std::nullopt);
}

TEST_F(ScriptJob, ATimeOutWithdrawsTheWrite) {
  // The plugin stays silent for three polls. As the callback does not sleep, the limit is reached
  // at once and the test needs no real waiting.
  const auto got = run([](std::size_t) {}, 3);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().error.message(),
            "Roblox Studio did not answer the write request. Check that the plugin is connected and that HTTP requests "
            "to 127.0.0.1 are allowed in Studio.");
  EXPECT_EQ(got.error().error.kind(), ErrorKind::Invalid);
  // Giving up must also take the write out of the bridge. Otherwise the next heartbeat would hand
  // out a change whose caller was already told that it failed.
  EXPECT_TRUE(apply_request().is_null());
  // A plugin that answers late finds nothing to write.
  EXPECT_EQ(plugin->apply_begin({{"requestId", "late"}, {"scripts", Json::array()}}).status, 409);
}

// The begin is the dividing line: before it, a cancel withdraws the write; after it, Studio may
// already be changing scripts, and only its report can say how that ended.
TEST_F(ScriptJob, ACancelWithdrawsTheWriteOnlyUntilStudioBeganIt) {
  const auto cancel = [&] { ASSERT_TRUE(service->resource_manager().cancel(last_job().id)); };
  std::string handed_out;
  auto got = run([&](std::size_t) {
    // The id is saved before the cancel because it cannot be had afterwards. The job also has to
    // end before another poll, since a second call of id() would find nothing pending and throw.
    handed_out = id();
    cancel();
  });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().error.kind(), ErrorKind::Cancelled);
  EXPECT_TRUE(apply_request().is_null());
  EXPECT_EQ(plugin->apply_begin({{"requestId", handed_out}, {"scripts", Json::array()}}).json(),
            (Json{{"error", "no pending script write"}}));
  EXPECT_EQ(last_job().status, res::JobStatus::Cancelled);

  // Once Studio began, the job waits for what Studio reports.
  got = run([&](std::size_t poll) {
    // The cancel request itself is accepted here too. Polls 2 and 3 pass in silence and the job
    // must keep waiting through them, so that the result in poll 4 is still delivered as a
    // success.
    if (poll == 1) {
      begin_right();
      cancel();
    }
    if (poll == 4) result_with(true, {state_of("RS.A", kNewA), state_of("RS.B", kNewB)});
  });
  ASSERT_TRUE(got) << got.error().error.debug();
  EXPECT_EQ(got->size(), 2u);
}

TEST_F(ScriptJob, RefusalsLeadWithTheSentenceOfTheirCode) {
  // Paths that hold the words the refusals were once told apart by.
  const std::string tricky = "RS.select disabled too large in progress";
  std::vector<bridge::ScriptWriteTarget> twice = both_writes();
  // This path is not selected in Studio either, so the expected sentence also shows that a
  // duplicate is reported ahead of a missing selection.
  twice[0].path = twice[1].path = tricky;
  std::vector<bridge::ScriptWriteTarget> unselected = both_writes();
  unselected[1].path = "RS.disabled";
  // Six copies of one target break two rules, the limit of 5 and the ban on duplicates. The
  // expected sentence shows that the count is judged first.
  std::vector<bridge::ScriptWriteTarget> six(6, both_writes()[0]);
  std::vector<bridge::ScriptWriteTarget> big = both_writes();
  // Only RS.B gets the oversized source of 100001 characters, so the message has to name the
  // script at fault and not simply the first target.
  big[1].new_source.assign(100001, 'x');
  struct Case {
    std::string label;
    std::vector<bridge::ScriptWriteTarget> writes;
    std::string message;
  };
  const Case cases[] = {
      {"twice", twice, "Studio write could not start. Details: " + tricky + " appears twice in the change"},
      {"not selected", unselected,
       "Every target script must be selected in Roblox Studio. Select them all and try again. Details: select "
       "RS.disabled in Roblox Studio before applying this change"},
      {"six", six, "Studio write could not start. Details: at most 5 scripts can be changed at once"},
      {"too large", big,
       "The proposed sources are too large to write to Studio. Details: the proposed source of RS.B is too large to "
       "write"},
  };
  for (const auto& c : cases) {
    // A refusal has to come before the job's first wait; the callback fails the test if it is
    // reached at all.
    const auto got = run([](std::size_t) { FAIL() << "no wait after a refusal"; }, 150, c.writes);
    ASSERT_FALSE(got) << c.label;
    EXPECT_EQ(got.error().error.kind(), ErrorKind::Invalid) << c.label;
    EXPECT_EQ(got.error().error.message(), c.message) << c.label;
    // Even a write that could not start leaves a job behind, marked as failed.
    EXPECT_EQ(last_job().status, res::JobStatus::Failed) << c.label;
  }

  // Queued on the bridge directly, with no job to finish or withdraw it, so it is still pending
  // when the next job tries to start.
  ASSERT_TRUE(state.bridge().queue_script_write(both_writes()));
  auto got = run([](std::size_t) {});
  EXPECT_EQ(got.error().error.message(),
            "Another Studio write is still in progress. Details: another Studio write is still in progress");
  ASSERT_TRUE(state.bridge().set_writes_enabled(false));
  got = run([](std::size_t) {});
  EXPECT_EQ(got.error().error.message(),
            "Studio script writes are disabled for this project. Details: Studio script writes are disabled for this "
            "project");

  // Writes are not switched back on after the step above, yet the answer speaks of the plugin
  // version: that is judged ahead of the switch. Once the bridge is stopped, the missing
  // connection comes ahead of both.
  pair("");
  got = run([](std::size_t) {});
  EXPECT_EQ(got.error().error.message(), "Roblox Studio plugin update required. Current: unknown. Required: 0.7.0.");
  pair("0.6.1");
  got = run([](std::size_t) {});
  EXPECT_EQ(got.error().error.message(), "Roblox Studio plugin update required. Current: 0.6.1. Required: 0.7.0.");
  state.bridge().stop();
  got = run([](std::size_t) {});
  EXPECT_EQ(got.error().error.message(), "Roblox Studio is not connected. Start the bridge and connect the plugin.");
  EXPECT_EQ(last_job().status_reason, got.error().error.message());
}

// ---------------------------------------------------------------------------
// The GUI write job.

cs::UiChange gui_change(const std::string& path, const std::string& parent) {
  // The id is derived from the path, for example "id-StarterGui.HUD", so changes with different
  // paths have different ids.
  cs::UiChange c;
  c.id = "id-" + path;
  c.kind = cs::UiChangeKind::CreateInstance;
  c.path = path;
  c.class_name = "Frame";
  c.expected_parent = parent;
  return c;
}

// GUI writes need the switch but no selection. The inspection is left to the tests, because one
// case depends on there being none.
struct GuiJob : StudioWrites {
  void SetUp() override {
    StudioWrites::SetUp();
    ASSERT_TRUE(state.bridge().set_writes_enabled(true));
  }
  // Goes the full round: the request is queued, the next heartbeat carries it out, and the plugin
  // answers it. The answer is an empty list, which is still enough for the job to treat the GUI as
  // inspected.
  void inspect() {
    ASSERT_TRUE(state.bridge().request_gui());
    ASSERT_EQ(plugin->answer_gui(plugin->heartbeat().json(), Json::array()).status, 200);
  }
  void report(Json body) {
    // Must run while a GUI write is pending, as the id comes from the heartbeat. These writes have
    // no begin step in the tests: this one report settles them.
    body["requestId"] = plugin->heartbeat().json()["uiApplyRequest"]["requestId"];
    ASSERT_EQ(plugin->post("/v1/ui_apply/result", body.dump()).status, 200);
  }
  // The second change names the first one's path as its parent, so the frame HUD has to exist
  // before Panel can be created in it.
  const std::vector<cs::UiChange> changes{gui_change("StarterGui.HUD", "StarterGui"),
                                          gui_change("StarterGui.HUD.Panel", "StarterGui.HUD")};
  auto run(std::function<void(std::size_t)> on_poll, bool undo = false, std::size_t polls = 150) {
    std::size_t poll = 0;
    WriteWait wait{1ms, polls, [&](std::chrono::milliseconds) { on_poll(++poll); }};
    return studio_gui_apply(state, changes, undo, wait);
  }
};

TEST_F(GuiJob, EveryReportAndRefusalBecomesItsSentenceAndKind) {
  struct Case {
    std::string label;
    bool inspected;
    bool undo;
    Json report;  // null: the plugin says nothing
    ErrorKind kind;
    std::string message;
  };
  // The case without an inspection has to stay first, because the cases after it inspect through
  // the same bridge. The undo case asks for no inspection of its own.
  const Case cases[] = {
      {"no inspection", false, false, nullptr, ErrorKind::Invalid,
       "Inspect the Studio GUI first so Quorvane can verify the parents. Details: inspect the Studio GUI before "
       "writing UI changes"},
      {"a stale inspection", true, false,
       {{"ok", false}, {"error", "missing parent StarterGui.HUD for StarterGui.HUD.Panel (stale inspection)"}},
       ErrorKind::Conflict,
       "The Studio GUI changed after Quorvane inspected it. Nothing was kept. Inspect it again. Details: missing "
       "parent StarterGui.HUD for StarterGui.HUD.Panel (stale inspection)"},
      {"two rolled back", true, false,
       {{"ok", false}, {"rolledBack", {"StarterGui.HUD", "StarterGui.HUD.Panel"}}, {"error", "boom"}},
       ErrorKind::Invalid, "GUI apply failed — 2 change(s) rolled back. Details: boom"},
      {"an undo rejected", false, true, {{"ok", false}, {"error", "boom"}}, ErrorKind::Invalid,
       "Roblox Studio rejected the GUI change. Details: boom"},
      {"no answer", true, false, nullptr, ErrorKind::Invalid,
       "Roblox Studio did not answer the GUI write request. Check that the plugin is connected."},
  };
  for (const auto& c : cases) {
    if (c.inspected) inspect();
    const auto got = run(
        [&](std::size_t poll) {
          // A report is sent once, in the first of three polls. A null report leaves all three
          // silent, which is how the "no answer" case comes about.
          if (poll == 1 && !c.report.is_null()) report(c.report);
        },
        c.undo, 3);
    ASSERT_FALSE(got) << c.label;
    EXPECT_EQ(got.error().kind(), c.kind) << c.label;
    EXPECT_EQ(got.error().message(), c.message) << c.label;
    EXPECT_EQ(last_job().title, c.undo ? "Studio GUI undo" : "Studio GUI apply") << c.label;
    EXPECT_EQ(last_job().status_reason, c.message) << c.label;
    // However the write ended, nothing may stay pending. A leftover would be handed to the plugin
    // again and would make the next case fail as "still in progress".
    EXPECT_TRUE(plugin->heartbeat().json()["uiApplyRequest"].is_null()) << c.label;
  }
}

TEST_F(GuiJob, AnAppliedWriteAnswersThePathsAndOtherEndsAreTold) {
  inspect();
  auto got = run([&](std::size_t poll) {
    // Studio lists the paths in the reverse of the order they were sent, and the answer must keep
    // Studio's order, not that of `changes`.
    if (poll == 2) report({{"ok", true}, {"applied", {"StarterGui.HUD.Panel", "StarterGui.HUD"}}});
  });
  ASSERT_TRUE(got) << got.error().debug();
  EXPECT_EQ(*got, (std::vector<std::string>{"StarterGui.HUD.Panel", "StarterGui.HUD"}));
  EXPECT_EQ(last_job().status, res::JobStatus::Completed);

  ASSERT_TRUE(state.bridge().queue_gui_write(changes, true));
  got = run([](std::size_t) {}, true);
  EXPECT_EQ(got.error().message(), "Another Studio write is still in progress. Details: another Studio write is pending");
  // The write queued by hand belongs to no job, so the test has to clear it before the next run
  // can start.
  state.bridge().clear_gui_write();

  got = run([&](std::size_t) { plugin->disconnect(); }, true);
  EXPECT_EQ(got.error().message(), "Roblox Studio disconnected during the GUI write. Check StarterGui in Studio.");
  pair("0.22.0");
  ASSERT_TRUE(state.bridge().set_writes_enabled(false));
  got = run([](std::size_t) {}, true);
  EXPECT_EQ(got.error().message(),
            "Studio writes are disabled for this project. Details: Studio writes are disabled for this project");
  ASSERT_TRUE(state.bridge().set_writes_enabled(true));
  // 0.8.0 is new enough for script writes, which ask for 0.7.0, but not for GUI writes, which ask
  // for 0.9.0. Writes are on again by now, so the version is the reason given.
  pair("0.8.0");
  got = run([](std::size_t) {}, true);
  EXPECT_EQ(got.error().message(),
            "Studio GUI write could not start. Details: GUI writes need Quorvane Studio plugin 0.9.0 or newer (current: "
            "0.8.0)");
}

// ---------------------------------------------------------------------------
// The Studio change-set commands on a change set the demo agent proposed.

// A page that takes the run's events and keeps none.
struct StudioChangeSets : StudioWrites {
  std::shared_ptr<Registry> registry = build_registry();
  std::shared_ptr<test::QuietPage> page = std::make_shared<test::QuietPage>();
  // Commands run on these threads, which lets a test play Studio while a command waits. They must
  // be joined before the vector is destroyed, as destroying a joinable std::thread ends the
  // process.
  std::vector<std::thread> workers;
  std::unique_ptr<Dispatcher> dispatcher;
  std::string project_id, changeset_id;
  // A name with ". " in it, as Studio allows.
  const std::string path = "ReplicatedStorage.Mr. Coins";
  const std::string original = "return {}\n";
  std::string proposed;

  // Does not call the base SetUp, which starts the bridge for the made-up project "p1". The change
  // set belongs to a real project, so that is created first and the bridge is started with its id.
  void SetUp() override {
    dispatcher = std::make_unique<Dispatcher>(registry, &state,
                                              [this](std::function<void()> fn) { workers.emplace_back(std::move(fn)); });
    service->runner().use_provider(std::make_shared<zelvador::provider::DemoProvider>(0ms));
    const Json created = call("create_project", {{"input", {{"name", "Demo"},
                                                            {"rootPath", (dir.path() / "game").string()},
                                                            {"engine", "roblox_studio"},
                                                            {"target", "pc"}}}})
                             .get();
    project_id = created["id"];
    const auto base = zelvador::test::free_port_range();
    ASSERT_NE(base, 0);
    const auto status = state.bridge().start(project_id, "Demo", base, false);
    pairing = *status.pairing_token;
    plugin.emplace(*status.port);
    pair("0.22.0");
    select(Json::array({listed("Mr. Coins", "ModuleScript", path)}));
    // The source has to be read before the agent runs, because the run shares it. This text is
    // also the baseline: its hash decides later whether the script changed in Studio.
    ASSERT_TRUE(state.bridge().request_script_source());
    ASSERT_EQ(plugin->answer_script_source(plugin->heartbeat().json(),
                                           {{{"name", "Mr. Coins"}, {"className", "ModuleScript"}, {"path", path},
                                             {"source", original}}})
                  .status,
              200);
    const Json task = call("run_agent_task", {{"projectId", project_id},
                                              {"prompt", "Tidy the coin module"},
                                              {"pinnedPaths", Json::array()},
                                              {"continueFromTaskId", nullptr},
                                              {"shareStudioSelection", false},
                                              {"shareStudioHierarchy", false},
                                              {"shareStudioSource", true},
                                              {"modelOverride", {{"providerId", "demo"}, {"modelId", "demo-echo"}}},
                                              {"onEvent", "__CHANNEL__:1"}})
                          .get();
    // The run stops at a proposal awaiting approval. Exactly one change set with one Studio change
    // is required here, since the tests index the first of each.
    ASSERT_EQ(task["status"], "awaiting_approval") << task.dump();
    const Json sets = call("list_changesets", {{"projectId", project_id}}).get();
    ASSERT_EQ(sets.size(), 1u) << sets.dump();
    changeset_id = sets[0]["id"];
    ASSERT_EQ(sets[0]["studioChanges"].size(), 1u);
    proposed = sets[0]["studioChanges"][0]["proposedSource"];
  }
  void TearDown() override {
    // The bridge stops before the join, so that a command still waiting for Studio loses its
    // connection and can end instead of holding up the join.
    state.bridge().stop();
    for (auto& w : workers) w.join();
  }
  // The answer's value, or {"rejected": value}.
  std::future<Json> call(const std::string& name, Json args) {
    return test::dispatch_value(*dispatcher, name, std::move(args), page);
  }
  // Plays Studio's side of one write: the begin with `current`, then, when
  // it is accepted, the result with what the begin handed over.
  Json play_write(const std::string& current) {
    // The command runs on another thread and may not have queued its write yet, so this waits for
    // it. Call it after starting the command and before get() on its future.
    const Json request = wait_for_apply_request();
    if (request.is_null()) return "no write was handed out";
    const auto begun = plugin->apply_begin({{"requestId", request["requestId"]}, {"scripts", {state_of(path, current)}}});
    if (begun.status != 200) return begun.json();
    // Handing back exactly what the begin supplied makes the reported hashes match those sent, so
    // the write is verified.
    const Json written = begun.json()["scripts"];
    plugin->apply_result({{"requestId", request["requestId"]}, {"ok", true}, {"scripts", written}});
    return begun.json();
  }
  Json writes() { return call("list_studio_writes", {{"projectId", project_id}}).get(); }
  Json rejected(const std::string& kind, const std::string& message) {
    return {{"rejected", {{"kind", kind}, {"message", message}}}};
  }
};

TEST_F(StudioChangeSets, ApplyAndUndoGoThroughStudioAndAreRecorded) {
  const Json id{{"changesetId", changeset_id}};
  // Both commands are refused while writes are off, each with its own sentence. The undo is
  // refused for permission although the change set was not even applied, so the switch is checked
  // before the status.
  EXPECT_EQ(call("apply_studio_changeset", id).get(),
            rejected("permission", "Studio script writes are disabled for this project. Enable \"Allow Studio script "
                                   "writes\" first."));
  EXPECT_EQ(call("undo_studio_changeset", id).get(),
            rejected("permission", "Studio script writes are disabled for this project."));
  ASSERT_FALSE(call("set_studio_writes", {{"enabled", true}}).get().contains("rejected"));

  // Studio's source changed since Quorvane read it: nothing is written or recorded.
  auto applied = call("apply_studio_changeset", id);
  EXPECT_EQ(play_write("return { edited = true }\n"),
            (Json{{"error", "This script changed in Roblox Studio after Quorvane read it. Read the source again before "
                            "applying the change."},
                  {"code", "source_changed"},
                  {"changedPaths", {path}}}));
  EXPECT_EQ(applied.get(), rejected("conflict", "One or more scripts changed in Roblox Studio after Quorvane read "
                                                "them. Changed: " + path + ". Nothing was written."));
  EXPECT_EQ(writes(), Json::array());
  EXPECT_EQ(call("list_changesets", {{"projectId", project_id}}).get()[0]["status"], "proposed");

  // The refused attempt left the change set proposed, so the same one can be applied again, this
  // time with Studio reporting the source that was read.
  applied = call("apply_studio_changeset", id);
  EXPECT_EQ(play_write(original)["proceed"], true);
  const Json set = applied.get();
  ASSERT_FALSE(set.contains("rejected")) << set.dump();
  EXPECT_EQ(set["status"], "applied");
  EXPECT_EQ(set["studioChanges"][0]["appliedSha256"], sha256_hex(proposed));
  const Json records = writes();
  ASSERT_EQ(records.size(), 1u) << records.dump();
  EXPECT_EQ(records[0]["path"], path);
  EXPECT_EQ(records[0]["changesetId"], changeset_id);
  EXPECT_EQ(records[0]["originalSha256"], sha256_hex(original));
  EXPECT_EQ(records[0]["appliedSha256"], sha256_hex(proposed));
  EXPECT_TRUE(records[0]["revertedAt"].is_null());

  // After the apply Studio holds the proposed source, so the undo expects that as the current text
  // and hands out the original to be written back.
  auto undone = call("undo_studio_changeset", id);
  EXPECT_EQ(play_write(proposed)["scripts"][0]["source"], original);
  const Json reverted = undone.get();
  ASSERT_FALSE(reverted.contains("rejected")) << reverted.dump();
  EXPECT_EQ(reverted["status"], "reverted");
  EXPECT_FALSE(reverted["revertedAt"].is_null());
  EXPECT_EQ(writes()[0]["undoState"], "reverted");
  // The write record and the change set must carry the same time of reverting, not two times taken
  // separately.
  EXPECT_EQ(writes()[0]["revertedAt"], reverted["revertedAt"]);
  // No play_write() is needed: the status refuses the command before any write is handed out.
  // Undoing does not make a change set proposed again.
  EXPECT_EQ(call("apply_studio_changeset", id).get(),
            rejected("conflict", "this Studio ChangeSet is reverted, expected proposed"));
}

TEST_F(StudioChangeSets, AnUndoAfterAStudioEditNamesTheChangedScriptsWhole) {
  const Json id{{"changesetId", changeset_id}};
  ASSERT_FALSE(call("set_studio_writes", {{"enabled", true}}).get().contains("rejected"));
  auto applied = call("apply_studio_changeset", id);
  play_write(original);
  ASSERT_EQ(applied.get()["status"], "applied");

  auto undone = call("undo_studio_changeset", id);
  EXPECT_EQ(play_write("-- edited in Studio\n")["code"], "source_changed");
  // The undo has a sentence of its own, unlike that of a blocked apply. The path contains ". ", so
  // code that cut the message at sentence ends would shorten it to "ReplicatedStorage.Mr".
  EXPECT_EQ(undone.get(), rejected("conflict", "One or more scripts changed after Quorvane applied this change. Undo "
                                               "was blocked to protect newer work. Changed: " + path + "."));
  // A blocked undo changes no record: the change set and its write both still count as applied,
  // which matches what was last written through the service.
  EXPECT_EQ(call("list_changesets", {{"projectId", project_id}}).get()[0]["status"], "applied");
  EXPECT_EQ(writes()[0]["undoState"], "applied");
}

}  // namespace
}  // namespace quorvane
