// The session and first-run guide commands through the real dispatcher and
// registry, on a service opened on a fresh data folder.
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge.hpp"
#include "command_fixture.hpp"
#include "support/clock.hpp"
#include "support/fake_studio_plugin.hpp"
#include "util.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Every test starts from an opened service. A second AppState over the same service stands for the
// program started again, so what a run left behind is seen by the next.
struct SessionCommands : test::CommandTest {
  // Keeps the time fixed, so a draft's savedAt can be compared as a literal. It is built before
  // SetUp() opens the service.
  zelvador::test::FixedClock clock;
  void SetUp() override { open(); }
  // Another run of the shell over the same core, as after a restart.
  AppState next_run() { return AppState(state->service(), data_dir() / "graph", data_dir()); }
};

// Stands for one page. It accepts and drops what it is sent; the tests only need two distinct
// objects, to tell an old page from its reloaded one.
struct PageSink final : ChannelSink {
  bool deliver(std::uint64_t, std::uint64_t, std::string_view) override { return true; }
  void end(std::uint64_t, std::uint64_t) override {}
};

// `args` is JSON text, and `answer` is the reply as dump() prints it, so an expected string
// carries its own quotes. The pointers own nothing: their text must live until run() returns.
struct Case {
  const char* name;
  const char* args;
  bool ok;
  const char* answer;
};

// The rows run in order on one state, so each sees what the earlier ones saved or cleared;
// changing their order changes the answers.
void run(SessionCommands& t, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const Answer a = t.call(c.name, Json::parse(c.args));
    EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.args << " " << a.value.dump();
    // Compares printed text, so the order of the keys is checked along with their values.
    EXPECT_EQ(a.value.dump(), c.answer) << c.name << " " << c.args;
  }
}

constexpr const char* kDefaultGuide =
    R"({"step":"welcome","completed":false,"skippedIntro":false,"connectedProvider":false,"setUpRoblox":false,"completedAt":null})";
// Differs from the default in step and connectedProvider, so reading it back cannot be mistaken
// for a fresh state.
constexpr const char* kSavedGuide =
    R"({"step":"provider","completed":false,"skippedIntro":false,"connectedProvider":true,"setUpRoblox":false,"completedAt":null})";

TEST_F(SessionCommands, TheGuideStateIsReadSavedAndRefusedWhole) {
  // The c_str() in the second row points into a temporary that lives until run() returns; with the
  // rows in a named vector it would dangle. The last row reads the saved state again and shows
  // that the three refused saves changed nothing, not even the fields that were valid.
  run(*this, {
                 {"onboarding_state", "{}", true, kDefaultGuide},
                 {"save_onboarding_state", (std::string(R"({"onboarding":)") + kSavedGuide + "}").c_str(), true,
                  kSavedGuide},
                 {"save_onboarding_state",
                  R"({"onboarding":{"step":"done","skippedIntro":true,"connectedProvider":false,"setUpRoblox":false}})",
                  false,
                  R"("invalid args `onboarding` for command `save_onboarding_state`: missing field `completed`")"},
                 {"save_onboarding_state",
                  R"({"onboarding":{"step":"finished","completed":true,"skippedIntro":true,"connectedProvider":false,"setUpRoblox":false}})",
                  false,
                  R"("invalid args `onboarding` for command `save_onboarding_state`: unknown variant `finished`, expected one of `welcome`, `provider`, `roblox`, `create`, `done`")"},
                 {"save_onboarding_state", "{}", false,
                  R"("command save_onboarding_state missing required key onboarding")"},
                 {"onboarding_state", "{}", true, kSavedGuide},
             });
  fs::remove(data_dir() / "onboarding.json");
  // A folder that is not empty now sits where the file belongs, and a file cannot be put in its
  // place, so the write fails even when the tests run with full rights.
  fs::create_directories(data_dir() / "onboarding.json" / "in-the-way");
  const Answer failed = call("save_onboarding_state", Json::parse(std::string(R"({"onboarding":)") + kDefaultGuide + "}"));
  EXPECT_FALSE(failed.ok);
  // A failed write is reported as an object with a kind, unlike the argument errors above, which
  // are plain text.
  EXPECT_EQ(failed.value["kind"], "io") << failed.value.dump();
}

TEST_F(SessionCommands, ASessionBeganWithoutAnEndIsReportedAtTheNextBegin) {
  // The answer when there is nothing to recover; the same text is expected for the very first
  // begin and again after a proper end.
  constexpr const char* kNothing =
      R"({"afterCrash":false,"projectId":null,"activePage":null,"drafts":[],"interrupted":[],"pendingChangesetIds":[],"agentWindows":[],"headline":""})";
  run(*this, {
                 {"begin_session", "{}", true, kNothing},
                 {"save_composer_draft", R"({"projectId":"p1","text":"  a moon base\nwith pizza "})", true, "null"},
             });
  // The program ends without the session's end; the next run's shell finds it.
  AppState next_run = this->next_run();
  // The first run began and never ended, so this begin reports a crash and returns the draft. The
  // draft comes back without its outer spaces but with the line break inside it.
  const Answer a = call_in(next_run, "begin_session");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.value.dump(),
            R"({"afterCrash":true,"projectId":null,"activePage":null,"drafts":[{"projectId":"p1","text":"a moon base\nwith pizza","savedAt":"2025-06-01T08:30:15.250Z"}],"interrupted":[],"pendingChangesetIds":[],"agentWindows":[],"headline":"Quorvane closed unexpectedly last time. It recovered an unsent prompt."})");
  // With the draft cleared and the session ended, the next begin has neither a crash nor a prompt
  // to report.
  run(*this, {
                 {"clear_composer_draft", R"({"projectId":"p1"})", true, "null"},
                 {"end_session", "{}", true, "null"},
                 {"begin_session", "{}", true, kNothing},
             });
}

TEST_F(SessionCommands, APageThatReloadsIsNeverACrashWhateverOrderItsEndAndBeginCome) {
  const std::string nothing = R"({"afterCrash":false,)";
  // Looks only at the start of the answer, where afterCrash stands, and turns it into a word that
  // reads well in a failure. The sink passed along tells the command which page is asking.
  auto begin_from = [&](AppState& run, std::shared_ptr<ChannelSink> page) {
    const Answer a = call_in(run, "begin_session", Json::object(), std::move(page));
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value.dump().starts_with(nothing) ? "clean" : "crash";
  };
  auto first = std::make_shared<PageSink>();
  auto reloaded = std::make_shared<PageSink>();
  EXPECT_STREQ(begin_from(*state, first), "clean");
  // The reloaded page begins before the old page's end arrives.
  EXPECT_STREQ(begin_from(*state, reloaded), "clean");
  // By now the session belongs to the reloaded page, so the old page's end is accepted but must
  // not close it.
  EXPECT_TRUE(call_in(*state, "end_session", Json::object(), first).ok) << "the late end succeeds";
  // It did not end the reloaded page's session: a program that dies now is
  // still reported by the next run.
  {
    AppState next_run = this->next_run();
    // The reloaded page's session was left open in the first run. That this shows as a crash
    // proves the late end above did not count for it.
    EXPECT_STREQ(begin_from(next_run, first), "crash");
    // In order this time: the old page ends, then the new one begins.
    EXPECT_TRUE(call_in(next_run, "end_session", Json::object(), first).ok);
    EXPECT_STREQ(begin_from(next_run, reloaded), "clean");
    EXPECT_TRUE(call_in(next_run, "end_session", Json::object(), reloaded).ok);
  }
  // The inner block has ended, so the name means the member function again and not the local
  // variable that hid it.
  AppState third_run = next_run();
  EXPECT_STREQ(begin_from(third_run, reloaded), "clean") << "the holder's own end counted";
}

TEST_F(SessionCommands, PluginSetupStateFollowsTheFlagsWithoutABridge) {
  // A missing plugin is reported first, whether or not Studio runs; then a Studio that is not
  // running; with both flags true and no bridge the answer is to wait for Studio. Leaving a flag
  // out is an error and does not count as false.
  run(*this, {
                 {"plugin_setup_state", R"({"pluginInstalled":false,"studioRunning":false})", true, R"("plugin_missing")"},
                 {"plugin_setup_state", R"({"pluginInstalled":false,"studioRunning":true})", true, R"("plugin_missing")"},
                 {"plugin_setup_state", R"({"pluginInstalled":true,"studioRunning":false})", true,
                  R"("studio_not_running")"},
                 {"plugin_setup_state", R"({"pluginInstalled":true,"studioRunning":true})", true,
                  R"("waiting_for_studio")"},
                 {"plugin_setup_state", R"({"pluginInstalled":true})", false,
                  R"("command plugin_setup_state missing required key studioRunning")"},
             });
}

TEST_F(SessionCommands, PluginSetupStateReadsThePluginInStudiosFolder) {
  // The folder the user chose for Studio's plugins, as an install records it.
  const fs::path plugins = dir.path() / "Plugins";
  fs::create_directories(plugins);
  ASSERT_TRUE(zelvador::util::write_file_atomic(data_dir() / "studio-plugins-folder", plugins.string()));
  // The same arguments serve all three calls, with pluginInstalled false throughout, so a change
  // in the answer can only come from the folder.
  const char* args = R"({"pluginInstalled":false,"studioRunning":false})";
  run(*this, {{"plugin_setup_state", args, true, R"("plugin_missing")"}});
  // Installed before the page was reloaded: the page no longer knows, the folder does.
  ASSERT_TRUE(zelvador::util::write_file_atomic(plugins / "QuorvaneBridge.rbxmx", "<roblox/>"));
  run(*this, {{"plugin_setup_state", args, true, R"("studio_not_running")"}});
  // The first file is removed before the other is written, so the last answer rests on the .rbxm
  // file alone.
  fs::remove(plugins / "QuorvaneBridge.rbxmx");
  ASSERT_TRUE(zelvador::util::write_file_atomic(plugins / "QuorvaneBridge.rbxm", "<roblox!"));
  run(*this, {{"plugin_setup_state", args, true, R"("studio_not_running")"}});
}

// A reloaded page gets the bridge back for its project, with the stored
// auto-connect flag and the paired Studio kept; a bridge serving no project
// stays as it is.
TEST_F(SessionCommands, BeginningASessionStartsTheBridgeAgainForItsProject) {
  // Zero means no free range was found, and the test stops there instead of failing later on a
  // port in use.
  const auto base = zelvador::test::free_port_range();
  ASSERT_NE(base, 0);
  auto& bridge = state->bridge();
  ASSERT_TRUE(bridge.start("", "", base, false).port);
  ASSERT_TRUE(call("begin_session").ok);
  // The bridge was started with an empty project id, which reads back as no project; beginning a
  // session neither gives it one nor moves its port.
  EXPECT_FALSE(bridge.project_id());
  EXPECT_EQ(bridge.status().port, base);

  const auto started = bridge.start("p1", "Obby", base, false);
  ASSERT_TRUE(started.port);
  zelvador::test::FakeStudioPlugin plugin(*started.port);
  // Pairs the plugin using the token from this start; the hello and heartbeat calls below rely on
  // that pairing.
  ASSERT_EQ(plugin.handshake(*started.pairing_token).status, 200);
  EXPECT_EQ(Json::parse(plugin.hello().body)["autoConnect"], false);

  // Reads the settings, changes one field and writes them all back, so the others keep their
  // values. The bridge was started with the flag false, so the true seen after the begin has to
  // come from here.
  auto settings = service().settings().read().value();
  settings.studio_auto_connect = true;
  ASSERT_TRUE(service().settings().update(settings));
  const Answer begun = call("begin_session");
  ASSERT_TRUE(begun.ok) << begun.value.dump();
  EXPECT_EQ(Json::parse(plugin.hello().body)["autoConnect"], true);
  EXPECT_EQ(bridge.project_id(), "p1");
  // The token is unchanged, and the heartbeat below succeeds without a new handshake: the paired
  // Studio does not notice the restart.
  EXPECT_EQ(bridge.status().pairing_token, started.pairing_token);
  EXPECT_EQ(plugin.heartbeat().status, 200);
  bridge.stop();
}

}  // namespace
}  // namespace quorvane
