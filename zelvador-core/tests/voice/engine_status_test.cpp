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
  std::string status() const { return codec::write_json(LocalWhisper(engine, gpu).status()); }
};

TEST(VoiceEngineStatus, NothingInstalledAndNoGraphicsCard) {
  Machine m;
  EXPECT_EQ(m.status(),
            R"({"engine":false,"fast":false,"accurate":false,"gpu":false,"gpuAvailable":false,"recommended":"fast",)"
            R"("fastBytes":198474095,"accurateBytes":582429803,"recommendedBytes":198474095})");
}

TEST(VoiceEngineStatus, AGraphicsCardWithItsOwnMemoryRecommendsTheAccurateModel) {
  Machine m;
  m.file(m.gpu.library_dirs[0] / "libvulkan.so.1");
  m.card("card0", 8ull << 30);
  m.card("card0-HDMI-A-1", 0);
  EXPECT_EQ(m.status(),
            R"({"engine":false,"fast":false,"accurate":false,"gpu":false,"gpuAvailable":true,"recommended":"accurate",)"
            R"("fastBytes":219851066,"accurateBytes":603806774,"recommendedBytes":603806774})");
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
            R"({"engine":true,"fast":true,"accurate":false,"gpu":false,"gpuAvailable":false,"recommended":"fast",)"
            R"("fastBytes":0,"accurateBytes":574041195,"recommendedBytes":0})");
}

}  // namespace
}  // namespace zelvador::voice
