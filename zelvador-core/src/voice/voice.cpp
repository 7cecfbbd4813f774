#include "voice/present.hpp"
#include "voice/voice.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>

namespace zelvador::voice {

namespace fs = std::filesystem;

namespace {

// Fixed estimates of the downloads, as the installation counts them.
constexpr std::uint64_t kCpuBuildBytes = 8'388'608;
constexpr std::uint64_t kGpuBuildBytes = 21'376'971;
constexpr std::uint64_t kFastModelBytes = 190'085'487;
constexpr std::uint64_t kAccurateModelBytes = 574'041'195;
constexpr std::uint64_t kGpuMemoryNeeded = 3ull << 30;


// The decimal number a DRM card's memory file holds; 0 when there is none.
std::uint64_t read_count(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!std::getline(in, text)) return 0;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  return ec == std::errc() && end != text.data() ? n : 0;
}

}  // namespace

GpuSources GpuSources::system() {
  return {{"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib64", "/usr/lib"}, "/sys/class/drm"};
}

bool gpu_probe(const GpuSources& sources) {
  bool loader = false;
  for (const auto& dir : sources.library_dirs) loader = loader || present_file(dir / "libvulkan.so.1");
  if (!loader) return false;
  std::uint64_t largest = 0;
  std::error_code ec;
  for (fs::directory_iterator it(sources.drm_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // card0, card1, ...: the connectors (card0-HDMI-A-1) report nothing.
    if (!name.starts_with("card") || name.find('-') != std::string::npos) continue;
    largest = std::max(largest, read_count(it->path() / "device" / "mem_info_vram_total"));
  }
  return largest >= kGpuMemoryNeeded;
}

LocalWhisper::LocalWhisper(fs::path root, GpuSources gpu) : root_(std::move(root)), gpu_(std::move(gpu)) {}

VoiceEngineInfo LocalWhisper::engine_info() const {
  VoiceEngineInfo info;
  info.engine = present_file(whisper_exe(root_, EngineBuild::Cpu));
  info.fast = present_file(whisper_model(root_, false));
  info.accurate = present_file(whisper_model(root_, true));
  info.gpu = present_file(whisper_exe(root_, EngineBuild::Gpu));
  info.gpu_available = gpu_probe(gpu_);
  return info;
}

std::uint64_t LocalWhisper::download_bytes(bool accurate) const {
  const VoiceEngineInfo info = engine_info();
  std::uint64_t bytes = 0;
  if (!info.engine) bytes += kCpuBuildBytes;
  if (info.gpu_available && !info.gpu) bytes += kGpuBuildBytes;
  if (accurate ? !info.accurate : !info.fast) bytes += accurate ? kAccurateModelBytes : kFastModelBytes;
  return bytes;
}

VoiceEngineStatus LocalWhisper::status(const EngineDigests& digests) const {
  const VoiceEngineInfo info = engine_info();
  VoiceEngineStatus s;
  s.engine = info.engine;
  s.fast = info.fast;
  s.accurate = info.accurate;
  s.gpu = info.gpu;
  s.gpu_available = info.gpu_available;
  s.recommended = info.gpu_available ? "accurate" : "fast";
  s.fast_bytes = download_bytes(false);
  s.accurate_bytes = download_bytes(true);
  s.recommended_bytes = info.gpu_available ? s.accurate_bytes : s.fast_bytes;
  s.not_installable_reason = install_refusal(info, info.gpu_available, true, digests);
  s.installable = !s.not_installable_reason;
  // The settings ask for the model itself, not for the recommendation.
  s.fast_not_installable_reason = install_refusal(info, false, false, digests);
  s.accurate_not_installable_reason = install_refusal(info, true, false, digests);
  return s;
}

LocalWhisper whisper_engine_dir(const fs::path& data_dir) { return LocalWhisper(data_dir / "whisper"); }

}  // namespace zelvador::voice
