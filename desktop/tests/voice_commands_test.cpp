// The dictation commands: through the headless driver on a fresh data
// folder, and the engine installation against the fake download server.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_fixture.hpp"
#include "http/http.hpp"
#include "page_channels.hpp"
#include "process.hpp"
#include "support/fake_http_server.hpp"
#include "support/speech_engine_zip.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"
#include "voice/voice.hpp"

namespace quorvane {
namespace {

using Json = nlohmann::json;
using test::run_invoke;

// Checks dictation in two ways. This test runs commands one after another through the headless
// driver, where only the shared data folders carry state from one run to the next. The other tests
// use a fixture that points the program's download addresses and expected digests at a fake
// server, then read the command's reply, its progress messages, the files on disk and the requests
// the server received.
TEST(VoiceCommands, AnswerOnAFreshDataFolder) {
  zelvador::test::TempDir dir;
  // Both data folders lie in the temporary directory, so the runs start without settings and see
  // only what earlier runs here have stored.
  const std::map<std::string, std::string> env{{"APPDATA", (dir.path() / "r").string()},
                                               {"LOCALAPPDATA", (dir.path() / "l").string()},
                                               {"QUORVANE_MULTI_INSTANCE", "1"}};
  const auto status = Json::parse(run_invoke(env, "voice_status", "{}").out);
  ASSERT_TRUE(status.is_object()) << status.dump();
  std::vector<std::string> ids;
  for (const auto& p : status["providers"]) ids.push_back(p["id"]);
  // The order counts as well: the checks below address the providers by position.
  EXPECT_EQ(ids, (std::vector<std::string>{"openai", "demo", "local"}));
  EXPECT_EQ(status["providers"][0]["availability"], Json::parse(R"({"state":"needs_api_key"})"));
  EXPECT_EQ(status["providers"][1]["availability"], Json::parse(R"({"state":"available"})"));
  EXPECT_EQ(status["providers"][2]["availability"],
            Json::parse(R"({"state":"unavailable","reason":"the local speech engine is not installed yet"})"));
  // The demo provider is available, yet "auto" does not choose it by itself; that takes the
  // default provider set further down.
  EXPECT_TRUE(status["resolvedProvider"].is_null());
  EXPECT_EQ(status["unavailableReason"],
            "The local voice engine is not installed yet. Install it in Settings → General → Dictation.");
  EXPECT_EQ(status["maxRecordingSecs"], 300);
  EXPECT_EQ(status["warnBeforeCutoffSecs"], 30);
  EXPECT_EQ(status["history"], Json::array());
  EXPECT_EQ(status["settings"]["provider"], "auto");

  struct Case {
    // The arguments and the reply are JSON text; status is the exit status, 1 for a refusal and 0
    // for success.
    std::string name, args, reply;
    int status;
  };
  // The second reply needs the ~ delimiter because its message contains a closing parenthesis
  // followed by a quote, which would end a plain raw string.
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

  // The whole settings object is read, changed in one place and sent back, so the other settings
  // keep their values.
  auto settings = Json::parse(run_invoke(env, "get_settings", "{}").out);
  settings["defaultProviderId"] = "demo";
  ASSERT_EQ(run_invoke(env, "update_settings", Json{{"settings", settings}}.dump()).status, 0);
  const auto demo = Json::parse(run_invoke(env, "voice_status", "{}").out);
  EXPECT_EQ(demo["resolvedProvider"]["id"], "demo");
  EXPECT_TRUE(demo["unavailableReason"].is_null());
}

namespace fs = std::filesystem;
namespace voice = zelvador::voice;
using zelvador::util::sha256_hex;

// The production addresses, on the fake server, with digests of what it serves.
struct VoiceInstallCommand : test::CommandTest {
  zelvador::test::FakeHttpServer server;
  // The server must exist before its origin can be used, so it is declared above. The old
  // addresses are kept for the destructor.
  zelvador::http::Endpoints previous = zelvador::http::set_endpoints(zelvador::http::Endpoints::all_at(server.origin()));
  std::string zip = zelvador::test::speech_engine_zip(dir.path());
  std::string model = std::string(1'048'576, 'm');
  // The order is CPU archive, GPU archive, fast model, accurate model. Both archives share one
  // digest and both models another, because the same bytes stand for each pair.
  voice::EngineDigests digests{sha256_hex(zip), sha256_hex(zip), sha256_hex(model), sha256_hex(model)};
  voice::EngineDigests built_in = voice::set_engine_digests(digests);
  fs::path engine = data_dir() / "whisper";

  VoiceInstallCommand() {
    // The same archive is served at the CPU and the GPU address, so an installation works
    // whichever one the machine calls for.
    server.route("GET", "/ggml-org/whisper.cpp/releases/download/b4938/whisper-bin-linux-x64.zip",
                 zelvador::test::FakeResponse::text(200, zip, "application/zip"));
    server.route("GET", "/downloads/voice/whisper-vulkan-b5130-linux-x64-r2.zip",
                 zelvador::test::FakeResponse::text(200, zip, "application/zip"));
    zelvador::test::FakeResponse chunked;
    // Four chunks of 262,144 bytes make up the 1,048,576 bytes of the model, so the download
    // arrives in pieces smaller than one progress step.
    for (int i = 0; i < 4; ++i) chunked.chunks.push_back(model.substr(i * 262'144, 262'144));
    server.route("GET", "/ggerganov/whisper.cpp/resolve/main/ggml-small-q5_1.bin", chunked);
    open();
  }
  ~VoiceInstallCommand() override {
    // The digests and addresses are set for the whole process, so without these two calls later
    // tests would still use this fixture's values and a server that is gone.
    voice::set_engine_digests(built_in);
    zelvador::http::set_endpoints(previous);
  }
  struct Installed {
    bool ok;
    Json reply;  // the engine info, or the error object
    std::vector<Json> progress;  // the [received, total] messages
  };
  // The channel argument carries the number 7, and the messages sent to it are collected under
  // that number. Every call makes a new page, so progress holds the messages of this installation
  // alone.
  Installed install(const std::string& model_choice) {
    auto page = std::make_shared<test::PageChannels>();
    const Answer a =
        call_in(*state, "install_voice_engine", {{"model", model_choice}, {"onProgress", "__CHANNEL__:7"}}, page);
    return {a.ok, Json::parse(a.text ? *a.text : a.value.dump()), page->of(7)};
  }
};

TEST_F(VoiceInstallCommand, InstallsTheFastModelOnceAndRefusesBadDownloads) {
  // The GPU archive counts towards the size only where a GPU is found, so the expected numbers
  // depend on the machine.
  const bool gpu = voice::gpu_probe();
  const std::uint64_t before_model = 8'388'608 + (gpu ? 21'376'971 : 0);
  // Progress counts fixed expected sizes, not the 1 MiB the fake server sends. Without a GPU the
  // total is 8,388,608 + 190,085,487 = 198,474,095, and the messages are [8912896, 198474095],
  // [9437184, 198474095] and a last jump to [198474095, 198474095].
  const std::uint64_t total = before_model + 190'085'487;
  const auto first = install("fast");
  ASSERT_TRUE(first.ok) << first.reply.dump();
  EXPECT_EQ(first.reply["engine"], true);
  EXPECT_EQ(first.reply["fast"], true);
  EXPECT_TRUE(fs::is_regular_file(engine / "bin" / "whisper-cli"));
  EXPECT_EQ(*zelvador::util::read_file(engine / "models" / "ggml-small-q5_1.bin"), model);
  // One message per 512 KiB of the model, then the end: plain arrays, no type.
  EXPECT_EQ(first.progress, (std::vector<Json>{Json::array({before_model + 524'288, total}),
                                         Json::array({before_model + 1'048'576, total}), Json::array({total, total})}));

  // With everything in place a second installation makes no request at all and sends the single
  // message [0, 1].
  const auto fetched = server.requests().size();
  const auto again = install("fast");
  ASSERT_TRUE(again.ok) << again.reply.dump();
  EXPECT_EQ(server.requests().size(), fetched);
  EXPECT_EQ(again.progress, (std::vector<Json>{Json::array({0, 1})}));

  // Only the model is removed, so the engine stays installed and the model alone has to be
  // fetched. Its digest, the third, is replaced by one that cannot match, and the failed check
  // must leave no partial file and not touch the installed engine.
  fs::remove(engine / "models" / "ggml-small-q5_1.bin");
  voice::set_engine_digests({digests.cpu, digests.gpu, std::string(64, '0'), digests.accurate});
  EXPECT_EQ(install("fast").reply, Json::parse(R"({"kind":"invalid","message":"The download did not match its published checksum and was discarded. Try again."})"));
  EXPECT_FALSE(fs::exists(engine / "models" / "ggml-small-q5_1.bin.part"));
  EXPECT_TRUE(fs::is_regular_file(engine / "bin" / "whisper-cli"));

  // No route serves the accurate model.
  EXPECT_EQ(install(" Accurate ").reply, Json::parse(R"({"kind":"invalid","message":"The download answered 404 Not Found."})"));
  // The choice above was taken as the accurate model despite its spaces and capital letter. A 404
  // must leave neither a partial nor a finished file.
  EXPECT_FALSE(fs::exists(engine / "models" / "ggml-large-v3-turbo-q5_0.bin.part"));
  EXPECT_FALSE(fs::exists(engine / "models" / "ggml-large-v3-turbo-q5_0.bin"));
}

TEST_F(VoiceInstallCommand, WithoutBuiltInDigestsNothingIsDownloaded) {
  // Puts back the digests the build came with, undoing the fixture's. If the build has its own,
  // the refusal cannot occur and the test is skipped.
  voice::set_engine_digests(built_in);
  if (!built_in.cpu.empty()) GTEST_SKIP() << "this build carries its own digests";
  EXPECT_EQ(install("fast").reply,
            Json::parse(R"({"kind":"invalid","message":"This build of Quorvane cannot install the local speech engine: )"
                        R"(it carries no checksum to check the download against, so nothing was downloaded."})"));
  // The refusal comes before the first request, not after a download.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(engine / "bin"));
  EXPECT_FALSE(fs::exists(engine / "bin.zip.part"));
}

// The offer of the engine asks first whether this build can install it: a
// build without digests says so, and one with them still offers it.
TEST_F(VoiceInstallCommand, StatusSaysWhetherThisBuildCanInstall) {
  const auto status = [&] {
    const Answer a = call("voice_engine_status");
    EXPECT_TRUE(a.ok);
    return a.value;
  };
  const Json with = status();
  // value() with a null default turns a missing key into a failed comparison; operator[] on a
  // const object must not be used for a key that may be absent.
  EXPECT_EQ(with.value("installable", Json()), true) << with.dump();
  EXPECT_FALSE(with.contains("notInstallableReason")) << with.dump();

  // Empty digests put the program in the state of a build that carries none.
  voice::set_engine_digests({});
  const Json without = status();
  EXPECT_EQ(without.value("installable", Json()), false) << without.dump();
  EXPECT_EQ(without.value("notInstallableReason", Json()),
            "This build of Quorvane cannot install the local speech engine: it carries no checksum to check the "
            "download against.");
  // The size offered does not depend on whether this build can install the engine.
  EXPECT_EQ(without["recommendedBytes"], with["recommendedBytes"]);
  // What it says is what the installation then answers, and nothing is fetched.
  EXPECT_FALSE(install("recommended").ok);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quorvane
