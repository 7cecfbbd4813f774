// The Roblox engine in a request and in a round: the prompt preview carries
// the engine guidelines, the project's Rojo layout and each file's class and
// Studio path; proposed files carry the engine's path advice.
#include <gtest/gtest.h>

#include "agent/agent.hpp"
#include "changeset/changeset.hpp"
#include "provider/provider.hpp"
#include "service.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"

namespace zelvador::agent {
namespace {

// Answers every request with one fixed reply.
class FixedReply final : public provider::Provider {
 public:
  explicit FixedReply(std::string text) : text_(std::move(text)) {}
  // The id matches the provider half of the model override in request(), which is how a run
  // reaches this object. No key is required, so tests need not store one.
  provider::ProviderDescriptor descriptor() const override {
    return {.id = "fixed", .display_name = "Fixed", .requires_api_key = false};
  }
  Result<void> test_connection(const provider::ApiKey&) const override { return {}; }
  // Ignores the request, the event sink and the cancellation token. The text arrives only in the
  // returned response, so code under test must take it from there and not from streamed events.
  Result<provider::ChatResponse> stream(const provider::ApiKey&, provider::ChatRequest, const provider::EventSink&,
                                        const runtime::CancellationToken&) const override {
    provider::ChatResponse r;
    r.text = text_;
    r.model = "fixed-1";
    r.stop_reason = "end_turn";
    return r;
  }

 private:
  std::string text_;
};

struct EngineRound : ::testing::Test {
  // Declared before service, so the folder exists when the service opens in it and outlives the
  // fixture's hold on the service.
  test::TempDir dir;
  std::shared_ptr<Service> service =
      Service::open(dir.path() / "data", std::make_shared<platform::MemorySecretStore>()).value();
  Project project;

  void SetUp() override {
    ASSERT_TRUE(service->settings().modify([](AppSettings& s) -> Result<void> {
      // The preview test needs analysis->preview to be filled, so the setting is switched on
      // before any request is made.
      s.prompt_preview = true;
      s.prompt_language = PromptLanguage::Off;
      return {};
    }));
    // Creating the project also puts starter files on disk: the preview test finds
    // Main.server.luau, Main.client.luau and Config.luau without writing them. The root is
    // dir/game, which the last test uses to overwrite the project file.
    project = service->projects().create({"Arena", (dir.path() / "game").string()}).value();
  }

  AgentTaskRequest request(std::string prompt) {
    AgentTaskRequest r;
    r.project_id = project.id;
    r.prompt = std::move(prompt);
    // Names the model explicitly so a run uses the FixedReply installed by the test, whatever the
    // project's agent is set to.
    r.model_override = intelligence::ModelRef::make("fixed", "fixed-1");
    return r;
  }
};

TEST_F(EngineRound, ThePreviewCarriesTheEngineGuideAndTheLayout) {
  // No FixedReply is installed in this test. Analysis only has to build the prompts, so it
  // succeeds without a reply from the model.
  auto analysis = service->runner().analyze_agent_task(request("Add a coin counter to the HUD"), {});
  ASSERT_TRUE(analysis) << analysis.error().message();
  ASSERT_TRUE(analysis->preview);
  const std::string& system = analysis->preview->system;
  const std::string& user = analysis->preview->user;
  // The searched text spans the heading and the start of its first bullet, so the guidelines must
  // follow the heading directly.
  EXPECT_NE(system.find("# Engine guidelines\n- This is a Roblox experience. The language is Luau"), std::string::npos)
      << system;
  // The layout sentence must be in both prompts, since either one lacking it fails the loop.
  for (const std::string& text : {system, user}) {
    EXPECT_NE(text.find("This project's default.project.json maps (disk -> Studio): src/shared -> "
                        "ReplicatedStorage.Shared; src/server -> ServerScriptService.Server; src/client -> "
                        "StarterPlayer.StarterPlayerScripts.Client. Use exactly these Studio paths"),
              std::string::npos);
  }
  // Class and Studio path both derive from the disk path. The ending .server.luau gives Script and
  // is dropped from the name, and src/server maps to ServerScriptService.Server, so
  // Main.server.luau becomes ServerScriptService.Server.Main.
  EXPECT_NE(user.find("src/server/Main.server.luau  (Script, Studio: ServerScriptService.Server.Main)\n"),
            std::string::npos)
      << user;
  EXPECT_NE(user.find("src/client/Main.client.luau  (LocalScript, Studio: StarterPlayer.StarterPlayerScripts.Client."
                      "Main)\n"),
            std::string::npos);
  // A plain .luau ending gives ModuleScript, and src/shared maps to ReplicatedStorage.Shared,
  // which yields ReplicatedStorage.Shared.Config.
  EXPECT_NE(user.find("src/shared/Config.luau  (ModuleScript, Studio: ReplicatedStorage.Shared.Config)\n"),
            std::string::npos);
  // Files that become no script carry no note.
  EXPECT_NE(user.find("\ndefault.project.json\n"), std::string::npos);
  EXPECT_EQ(user.find("(File)"), std::string::npos);
}

TEST_F(EngineRound, ProposedFilesCarryThePathAdvice) {
  // Each file draws exactly one piece of advice: the first for its .lua ending, the second for
  // calling wait(). Both lie in mapped folders, so no warning about Studio's reach joins them.
  service->runner().use_provider(std::make_shared<FixedReply>(
      "<plan>\n1. Add the shop.\n</plan>\n<changes>\n"
      "<file path=\"src/shared/Shop.lua\" action=\"create\" reason=\"shop\">\nreturn {}\n</file>\n"
      "<file path=\"src/server/Loop.server.luau\" action=\"create\" reason=\"loop\">\n"
      "while true do\n\twait(1) -- tick\nend\n</file>\n"
      "</changes>\n"));
  // The call returns once the run is over, so the task already carries its change set id and the
  // test need not wait for events.
  auto task = service->runner().start_agent_task(request("Add a shop"), util::new_uuid(), [](const AgentEvent&) {},
                                                 runtime::CancellationToken());
  ASSERT_TRUE(task) << task.error().message();
  ASSERT_TRUE(task->changeset_id);
  // Read back through the history store so that the saved problems are checked, not just those on
  // the returned task.
  auto stored = changeset::HistoryStore(service->store()).get_changeset(*task->changeset_id).value();
  using changeset::Problem;
  using changeset::ProblemSeverity;
  const std::vector<Problem> advice{
      Problem::make(ProblemSeverity::Warning, "src/shared/Shop.lua", "Use the .luau extension for Luau source files."),
      Problem::make(ProblemSeverity::Warning, "src/server/Loop.server.luau",
                    "Line 2 calls deprecated wait(); prefer task.wait()."),
  };
  EXPECT_EQ(stored.problems, advice);
  EXPECT_EQ(task->problems, advice);
}

TEST_F(EngineRound, AScriptOutsideTheProjectsTreeIsSaidNotToReachStudio) {
  // The user's own game maps its scripts elsewhere than the template does.
  ASSERT_TRUE(util::write_file_atomic(dir.path() / "game" / "default.project.json",
                                      R"({"name":"Arena","tree":{"$className":"DataModel",)"
                                      R"("ServerScriptService":{"$className":"ServerScriptService","$path":"src/server"}}})"));
  // The rewritten tree maps src/server alone. DemoModule1.luau in src/shared therefore falls
  // outside it, while Loop.server.luau lies inside and serves as the control.
  service->runner().use_provider(std::make_shared<FixedReply>(
      "<plan>\n1. Add a module.\n</plan>\n<changes>\n"
      "<file path=\"src/shared/DemoModule1.luau\" action=\"create\" reason=\"sample\">\nreturn {}\n</file>\n"
      "<file path=\"src/server/Loop.server.luau\" action=\"create\" reason=\"loop\">\nprint(1)\n</file>\n"
      "</changes>\n"));
  auto task = service->runner().start_agent_task(request("Add a module"), util::new_uuid(), [](const AgentEvent&) {},
                                                 runtime::CancellationToken());
  ASSERT_TRUE(task) << task.error().message();
  ASSERT_TRUE(task->changeset_id);
  auto stored = changeset::HistoryStore(service->store()).get_changeset(*task->changeset_id).value();
  // Comparing with a one-element vector also proves that the mapped file drew no warning.
  EXPECT_EQ(stored.problems,
            std::vector{changeset::Problem::make(
                changeset::ProblemSeverity::Warning, "src/shared/DemoModule1.luau",
                "This script is outside the folders default.project.json maps, so it will not reach Roblox Studio.")});
}

}  // namespace
}  // namespace zelvador::agent
