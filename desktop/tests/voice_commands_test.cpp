// The dictation commands through the headless driver on a fresh data folder.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process.hpp"
#include "support/temp_dir.hpp"

namespace quorvane {
namespace {

using Json = nlohmann::json;
using test::run_invoke;

TEST(VoiceCommands, AnswerOnAFreshDataFolder) {
  zelvador::test::TempDir dir;
  const std::map<std::string, std::string> env{{"APPDATA", (dir.path() / "r").string()},
                                               {"LOCALAPPDATA", (dir.path() / "l").string()},
                                               {"QUORVANE_MULTI_INSTANCE", "1"}};
  const auto status = Json::parse(run_invoke(env, "voice_status", "{}").out);
  ASSERT_TRUE(status.is_object()) << status.dump();
  std::vector<std::string> ids;
  for (const auto& p : status["providers"]) ids.push_back(p["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"openai", "demo", "local"}));
  EXPECT_EQ(status["providers"][0]["availability"], Json::parse(R"({"state":"needs_api_key"})"));
  EXPECT_EQ(status["providers"][1]["availability"], Json::parse(R"({"state":"available"})"));
  EXPECT_EQ(status["providers"][2]["availability"],
            Json::parse(R"({"state":"unavailable","reason":"the local speech engine is not installed yet"})"));
  EXPECT_TRUE(status["resolvedProvider"].is_null());
  EXPECT_EQ(status["unavailableReason"],
            "The local voice engine is not installed yet. Install it in Settings → General → Dictation.");
  EXPECT_EQ(status["maxRecordingSecs"], 300);
  EXPECT_EQ(status["warnBeforeCutoffSecs"], 30);
  EXPECT_EQ(status["history"], Json::array());
  EXPECT_EQ(status["settings"]["provider"], "auto");

  struct Case {
    std::string name, args, reply;
    int status;
  };
  const Case cases[] = {
      {"transcribe_voice", "{}", R"({"kind":"invalid","message":"no audio detected"})", 1},
      {"transcribe_voice", R"("QUOR:add a door")",
       R"~({"kind":"invalid","message":"the recording is too short (under half a second)"})~", 1},
      {"discard_voice_recordings", "{}", "0", 0},
  };
  for (const auto& c : cases) {
    const auto r = run_invoke(env, c.name, c.args);
    EXPECT_EQ(r.out, c.reply + "\n") << c.name << " " << c.args;
    EXPECT_EQ(r.status, c.status) << c.name;
  }

  auto settings = Json::parse(run_invoke(env, "get_settings", "{}").out);
  settings["defaultProviderId"] = "demo";
  ASSERT_EQ(run_invoke(env, "update_settings", Json{{"settings", settings}}.dump()).status, 0);
  const auto demo = Json::parse(run_invoke(env, "voice_status", "{}").out);
  EXPECT_EQ(demo["resolvedProvider"]["id"], "demo");
  EXPECT_TRUE(demo["unavailableReason"].is_null());
}

}  // namespace
}  // namespace quorvane
