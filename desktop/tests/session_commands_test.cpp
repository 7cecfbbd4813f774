// The session and first-run guide commands through the real dispatcher and
// registry, on a service opened on a fresh data folder.
#include <filesystem>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app.hpp"
#include "dispatcher.hpp"
#include "platform/platform.hpp"
#include "service.hpp"
#include "state.hpp"
#include "support/clock.hpp"
#include "support/temp_dir.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

struct SessionCommands : ::testing::Test {
  zelvador::test::DataFolder data;
  zelvador::test::FixedClock clock;
  std::shared_ptr<zelvador::Service> service =
      *zelvador::Service::open(data.app(), std::make_shared<zelvador::platform::MemorySecretStore>());
  AppState state{service, data.app() / "graph", data.app()};
  std::shared_ptr<Registry> registry = build_registry();

  Answer call(const std::string& name, const std::string& args) {
    Dispatcher d(registry, &state, [](std::function<void()> fn) { fn(); });
    std::promise<Answer> p;
    CommandCall c;
    c.name = name;
    c.args = Json::parse(args);
    d.dispatch(std::move(c), [&](Answer a) { p.set_value(std::move(a)); });
    return p.get_future().get();
  }
};

struct Case {
  const char* name;
  const char* args;
  bool ok;
  const char* answer;
};

void run(SessionCommands& t, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    const Answer a = t.call(c.name, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.args << " " << a.value.dump();
    EXPECT_EQ(a.value.dump(), c.answer) << c.name << " " << c.args;
  }
}

constexpr const char* kDefaultGuide =
    R"({"step":"welcome","completed":false,"skippedIntro":false,"connectedProvider":false,"setUpRoblox":false,"completedAt":null})";
constexpr const char* kSavedGuide =
    R"({"step":"provider","completed":false,"skippedIntro":false,"connectedProvider":true,"setUpRoblox":false,"completedAt":null})";

TEST_F(SessionCommands, TheGuideStateIsReadSavedAndRefusedWhole) {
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
  fs::remove(data.app() / "onboarding.json");
  fs::create_directories(data.app() / "onboarding.json" / "in-the-way");
  const Answer failed = call("save_onboarding_state", std::string(R"({"onboarding":)") + kDefaultGuide + "}");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value["kind"], "io") << failed.value.dump();
}

TEST_F(SessionCommands, ASessionBeganWithoutAnEndIsReportedAtTheNextBegin) {
  constexpr const char* kNothing =
      R"({"afterCrash":false,"projectId":null,"activePage":null,"drafts":[],"interrupted":[],"pendingChangesetIds":[],"agentWindows":[],"headline":""})";
  run(*this, {
                 {"begin_session", "{}", true, kNothing},
                 {"save_composer_draft", R"({"projectId":"p1","text":"  a moon base\nwith pizza "})", true, "null"},
                 {"begin_session", "{}", true,
                  R"({"afterCrash":true,"projectId":null,"activePage":null,"drafts":[{"projectId":"p1","text":"a moon base\nwith pizza","savedAt":"2025-06-01T08:30:15.250Z"}],"interrupted":[],"pendingChangesetIds":[],"agentWindows":[],"headline":"Quorvane closed unexpectedly last time. It recovered an unsent prompt."})"},
                 {"clear_composer_draft", R"({"projectId":"p1"})", true, "null"},
                 {"end_session", "{}", true, "null"},
                 {"begin_session", "{}", true, kNothing},
             });
}

TEST_F(SessionCommands, PluginSetupStateFollowsTheFlagsWithoutABridge) {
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

}  // namespace
}  // namespace quorvane
