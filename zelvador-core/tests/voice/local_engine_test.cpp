// The local speech engine with the stand-in whisper-cli in the engine folder:
// its arguments, its output, the GPU build's device and the silence check.
#include <unistd.h>

#include <cmath>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util.hpp"
#include "voice/voice.hpp"

namespace zelvador::voice {
namespace {

namespace fs = std::filesystem;

const fs::path kFakeWhisper = fs::path(ZV_TEST_SUPPORT_DIR) / "fake_tools" / "whisper-cli";

// A 16 kHz mono WAV: a tone of `amplitude` (0 gives silence).
std::string wav(double seconds, double amplitude) {
  const std::size_t samples = static_cast<std::size_t>(seconds * 16000);
  std::string out = "RIFF" + std::string(40, '\0');
  for (std::size_t i = 0; i < samples; ++i) {
    const auto v = static_cast<std::int16_t>(amplitude * 32767 * std::sin(static_cast<double>(i) * 0.2));
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
  }
  return out;
}

struct LocalEngine {
  test::TempDir dir;
  test::ScopedEnv env;
  fs::path root = dir.path() / "whisper";
  fs::path log = dir.path() / "runs.jsonl";
  GpuSources no_gpu{{dir.path() / "lib"}, dir.path() / "drm"};

  LocalEngine() { env.set("FAKE_WHISPER_LOG", log.string()); }
  void install(EngineBuild build) {
    fs::create_directories(whisper_exe(root, build).parent_path());
    fs::copy_file(kFakeWhisper, whisper_exe(root, build), fs::copy_options::overwrite_existing);
  }
  void model(bool accurate) {
    fs::create_directories(root / "models");
    std::ofstream(whisper_model(root, accurate)) << "ggml";
  }
  std::vector<std::vector<std::string>> runs() {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
    return out;
  }
  static std::string arg(const std::vector<std::string>& args, const std::string& flag) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == flag) return args[i + 1];
    return "<none>";
  }
  Result<Transcript> transcribe(const LocalWhisper& engine, std::string audio, VoiceLanguage language = VoiceLanguage::Auto,
                                std::vector<std::string> vocabulary = {}, std::string mime = "audio/wav") {
    TranscribeRequest r;
    r.audio = std::move(audio);
    r.mime_type = std::move(mime);
    r.language = language;
    r.vocabulary = std::move(vocabulary);
    return engine.transcribe(std::move(r));
  }
  std::size_t temp_files() {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(root / "tmp", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  }
};

TEST(LocalSpeechEngine, RunsTheCpuBuildAndCleansItsOutput) {
  LocalEngine e;
  LocalWhisper engine(e.root, e.no_gpu);
  EXPECT_EQ(engine.info(false).availability.reason, "the local speech engine is not installed yet");
  e.install(EngineBuild::Cpu);
  e.model(false);
  EXPECT_EQ(engine.info(false).availability.state, AvailabilityState::Available);

  auto heard = e.transcribe(engine, wav(1.2, 0.3), VoiceLanguage::Auto, {"CombatService"});
  ASSERT_TRUE(heard) << heard.error().debug();
  EXPECT_EQ(heard->text, "add a remote event to the starter gui.");
  EXPECT_FALSE(heard->language);
  const auto runs = e.runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(LocalEngine::arg(runs[0], "-l"), "auto");
  EXPECT_EQ(LocalEngine::arg(runs[0], "-m"), whisper_model(e.root, false).string());
  EXPECT_EQ(LocalEngine::arg(runs[0], "-t"), std::to_string(whisper_threads(::sysconf(_SC_NPROCESSORS_ONLN))));
  EXPECT_EQ(LocalEngine::arg(runs[0], "--prompt"),
            "Demandes pour créer un jeu Roblox : ajoute, crée, mets, fais, génère, corrige, change. CombatService.");
  EXPECT_EQ(LocalEngine::arg(runs[0], "-dev"), "<none>");
  EXPECT_EQ(e.temp_files(), 0u);

  e.env.set("FAKE_WHISPER_TEXT", "Sous-titrage ST' 501.|...");
  EXPECT_EQ(e.transcribe(engine, wav(1, 0.3), VoiceLanguage::French)->text, "");
  EXPECT_EQ(e.transcribe(engine, wav(1, 0.3), VoiceLanguage::French)->language, "fr");
}

TEST(LocalSpeechEngine, FailuresSilenceAndFormats) {
  LocalEngine e;
  LocalWhisper engine(e.root, e.no_gpu);
  EXPECT_EQ(e.transcribe(engine, wav(1, 0.3)).error().message(), "The local speech engine is not installed yet.");
  e.install(EngineBuild::Cpu);
  e.model(true);  // only the other model: used instead
  EXPECT_EQ(e.transcribe(engine, wav(1, 0.3), VoiceLanguage::Auto, {}, "audio/webm").error().message(),
            "The local speech engine needs a WAV recording.");

  // Silence starts no engine and writes no file.
  auto quiet = e.transcribe(engine, wav(2, 0.0));
  ASSERT_TRUE(quiet);
  EXPECT_EQ(quiet->text, "");
  EXPECT_TRUE(e.runs().empty());
  EXPECT_EQ(e.transcribe(engine, "RIFF")->text, "");

  e.env.set("FAKE_WHISPER_FAIL", std::string(300, 'e'));
  auto failed = e.transcribe(engine, wav(1, 0.3));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "The local speech engine failed: " + std::string(200, 'e') + "…");
  EXPECT_EQ(LocalEngine::arg(e.runs().back(), "-m"), whisper_model(e.root, true).string());
  // The recording's copy goes also when the engine failed.
  EXPECT_EQ(e.temp_files(), 0u);
}

TEST(LocalSpeechEngine, TheGpuBuildGoesFirstOnItsOwnDevice) {
  LocalEngine e;
  e.install(EngineBuild::Cpu);
  e.install(EngineBuild::Gpu);
  e.model(false);
  e.model(true);
  e.env.set("FAKE_WHISPER_VULKAN",
            "ggml_vulkan: Found 2 Vulkan devices:;ggml_vulkan: 0 = Intel UHD (Intel) | uma: 1 | fp16: 1;"
            "ggml_vulkan: x = Bad | uma: 0;ggml_vulkan: 1 = NVIDIA RTX (NVIDIA) | uma: 0 | fp16: 1");
  LocalWhisper engine(e.root, e.no_gpu);
  EXPECT_EQ(engine.gpu_device(), 1u);
  EXPECT_EQ(engine.gpu_device(), 1u);  // probed once
  ASSERT_TRUE(e.transcribe(engine, wav(1, 0.3), VoiceLanguage::English));
  auto runs = e.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(LocalEngine::arg(runs[1], "-dev"), "1");
  EXPECT_EQ(LocalEngine::arg(runs[1], "-m"), whisper_model(e.root, true).string());  // "auto" with a device
  EXPECT_EQ(LocalEngine::arg(runs[1], "-l"), "en");

  // A failing GPU run falls back to the CPU build.
  e.env.set("FAKE_WHISPER_FAIL", "vk error");
  EXPECT_EQ(e.transcribe(engine, wav(1, 0.3)).error().message(), "The local speech engine failed: vk error");
  runs = e.runs();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(LocalEngine::arg(runs[2], "-dev"), "1");
  EXPECT_EQ(LocalEngine::arg(runs[3], "-dev"), "<none>");
}

TEST(LocalSpeechEngine, PromptThreadsAndCredits) {
  EXPECT_EQ(whisper_prompt(VoiceLanguage::English, {}),
            "Requests to build a Roblox game: add, create, make, put, generate, fix, change.");
  const std::string long_terms = whisper_prompt(VoiceLanguage::English, {std::string(600, 'a')});
  EXPECT_EQ(long_terms.size(), std::string("Requests to build a Roblox game: add, create, make, put, generate, fix, change.").size() + 502);
  const std::pair<long, unsigned> threads[] = {{0, 2}, {1, 2}, {4, 2}, {8, 6}, {18, 16}, {64, 16}};
  for (auto [n, t] : threads) EXPECT_EQ(whisper_threads(n), t) << n;
  EXPECT_EQ(drop_subtitle_hallucinations({"Add a door.", " Thank you for watching!", " Merci d'avoir regardé"}),
            std::vector<std::string>{"Add a door."});
}

}  // namespace
}  // namespace zelvador::voice
