// What the local speech engine's status says about the files in the engine
// folder and the machine's graphics, read from a made-up machine.
#include <fstream>

#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "support/temp_dir.hpp"
#include "voice/voice.hpp"

namespace zelvador::voice {
namespace {

namespace fs = std::filesystem;

struct Machine {
  test::TempDir dir;
  fs::path engine = dir.path() / "whisper";
  GpuSources gpu{{dir.path() / "lib"}, dir.path() / "drm"};

  void file(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  void card(const std::string& name, std::uint64_t vram) {
    file(gpu.drm_dir / name / "device" / "mem_info_vram_total", std::to_string(vram) + "\n");
  }
  void gpu_card() {
    file(gpu.library_dirs[0] / "libvulkan.so.1");
    card("card0", 8ull << 30);
  }
  // A build that carries every digest, unless told otherwise.
  std::string status(const EngineDigests& digests = kAllDigests) const {
    return codec::write_json(LocalWhisper(engine, gpu).status(digests));
  }
  static inline const EngineDigests kAllDigests{std::string(64, 'c'), std::string(64, 'g'), std::string(64, 'f'),
                                                std::string(64, 'a')};
};

TEST(VoiceEngineStatus, NothingInstalledAndNoGraphicsCard) {
  Machine m;
  EXPECT_EQ(m.status(),
            R"({"accurate":false,"accurateBytes":582429803,"engine":false,"fast":false,"fastBytes":198474095,)"
            R"("gpu":false,"gpuAvailable":false,"installable":true,"recommended":"fast","recommendedBytes":198474095})");
}

TEST(VoiceEngineStatus, AGraphicsCardWithItsOwnMemoryRecommendsTheAccurateModel) {
  Machine m;
  m.file(m.gpu.library_dirs[0] / "libvulkan.so.1");
  m.card("card0", 8ull << 30);
  m.card("card0-HDMI-A-1", 0);
  EXPECT_EQ(m.status(),
            R"({"accurate":false,"accurateBytes":603806774,"engine":false,"fast":false,"fastBytes":219851066,)"
            R"("gpu":false,"gpuAvailable":true,"installable":true,"recommended":"accurate","recommendedBytes":603806774})");
}

TEST(VoiceEngineStatus, GraphicsProbeNeedsTheLoaderAndThreeGibibytes) {
  struct Case {
    const char* name;
    bool loader;
    std::uint64_t vram;
    bool available;
  };
  const Case cases[] = {
      {"no Vulkan loader", false, 8ull << 30, false},
      {"just under 3 GiB", true, (3ull << 30) - 1, false},
      {"exactly 3 GiB", true, 3ull << 30, true},
      {"a card that reports nothing", true, 0, false},
  };
  for (const auto& c : cases) {
    Machine m;
    if (c.loader) m.file(m.gpu.library_dirs[0] / "libvulkan.so.1");
    if (c.vram) m.card("card1", c.vram);
    EXPECT_EQ(gpu_probe(m.gpu), c.available) << c.name;
  }
}

TEST(VoiceEngineStatus, InstalledFilesAreNotDownloadedAgain) {
  Machine m;
  m.file(m.engine / "bin" / "whisper-cli");
  m.file(m.engine / "models" / "ggml-small-q5_1.bin");
  fs::create_directories(m.engine / "models" / "ggml-large-v3-turbo-q5_0.bin");  // a folder does not count
  EXPECT_EQ(m.status(),
            R"({"accurate":false,"accurateBytes":574041195,"engine":true,"fast":true,"fastBytes":0,"gpu":false,)"
            R"("gpuAvailable":false,"installable":true,"recommended":"fast","recommendedBytes":0})");
}

// The offer installs the recommended model and the settings the model they
// show: each is offered only where every download that installation still
// needs has a digest to be checked against.
TEST(VoiceEngineStatus, SaysWhetherThisBuildCanInstallEachChoice) {
  const auto without = [](std::string EngineDigests::*digest) {
    EngineDigests d = Machine::kAllDigests;
    if (digest) (d.*digest).clear();
    return d;
  };
  struct Case {
    const char* label;
    bool gpu_card, engine_installed, fast_installed;
    std::string EngineDigests::*missing;  // every digest when null
    bool none;                            // no digest at all
    bool recommended, fast, accurate;     // installable
  };
  const Case cases[] = {
      {"a build with no digest", false, false, false, nullptr, true, false, false, false},
      {"a build with every digest", false, false, false, nullptr, false, true, true, true},
      {"no engine digest", false, false, false, &EngineDigests::cpu, false, false, false, false},
      {"no engine digest, the engine installed", false, true, false, &EngineDigests::cpu, false, true, true, true},
      {"no fast digest", false, false, false, &EngineDigests::fast, false, false, false, true},
      {"no fast digest, a graphics card", true, false, false, &EngineDigests::fast, false, false, false, true},
      {"no accurate digest, no graphics card", false, false, false, &EngineDigests::accurate, false, true, true, false},
      {"no accurate digest, a graphics card", true, false, false, &EngineDigests::accurate, false, false, true, false},
      {"no GPU build digest, no graphics card", false, false, false, &EngineDigests::gpu, false, true, true, true},
      {"no GPU build digest, a graphics card", true, false, false, &EngineDigests::gpu, false, false, false, false},
      {"no digest, the engine and fast model installed", false, true, true, nullptr, true, true, true, false},
  };
  const std::string reason =
      "This build of Quorvane cannot install the local speech engine: it carries no checksum to check the download "
      "against.";
  const auto refusal = [&](bool installable) -> std::optional<std::string> {
    if (installable) return std::nullopt;
    return reason;
  };
  for (const auto& c : cases) {
    Machine m;
    if (c.gpu_card) m.gpu_card();
    if (c.engine_installed) m.file(m.engine / "bin" / "whisper-cli");
    if (c.fast_installed) m.file(m.engine / "models" / "ggml-small-q5_1.bin");
    const EngineDigests digests = c.none ? EngineDigests{} : without(c.missing);
    const VoiceEngineStatus s = LocalWhisper(m.engine, m.gpu).status(digests);
    EXPECT_EQ(s.installable, c.recommended) << c.label;
    EXPECT_EQ(s.not_installable_reason, refusal(c.recommended)) << c.label;
    EXPECT_EQ(s.fast_not_installable_reason, refusal(c.fast)) << c.label;
    EXPECT_EQ(s.accurate_not_installable_reason, refusal(c.accurate)) << c.label;
  }
  // The refusals sit among the other keys in ascending byte order.
  Machine bare;
  EXPECT_EQ(bare.status(EngineDigests{}),
            R"({"accurate":false,"accurateBytes":582429803,"accurateNotInstallableReason":")" + reason +
                R"(","engine":false,"fast":false,"fastBytes":198474095,"fastNotInstallableReason":")" + reason +
                R"(","gpu":false,"gpuAvailable":false,"installable":false,"notInstallableReason":")" + reason +
                R"(","recommended":"fast","recommendedBytes":198474095})");
}

}  // namespace
}  // namespace zelvador::voice
