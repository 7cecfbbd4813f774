// Where voice dictation keeps its recordings, and the speech engines it can use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/codec.hpp"

namespace zelvador::voice {

struct VoiceDirs {
  std::filesystem::path tmp;         // recordings being transcribed
  std::filesystem::path recordings;  // recordings the user chose to keep
};

// The voice folders of `data_dir`; removes recordings an earlier run left in
// `tmp`. Creates no folder; never fails.
VoiceDirs voice_dirs(const std::filesystem::path& data_dir);

struct SpeechEngine {
  std::string id;
  std::filesystem::path files;  // where the engine's own files live
};

class VoiceRegistry {
 public:
  // The engines dictation can use; the local engine's files are in `whisper`.
  static VoiceRegistry build(const std::filesystem::path& data_dir);
  const std::vector<SpeechEngine>& engines() const { return engines_; }

 private:
  std::vector<SpeechEngine> engines_;
};

// ---- the local speech engine (whisper.cpp) in the data folder's `whisper`

// What is installed, read from the disk on every call.
struct VoiceEngineInfo {
  bool engine = false;    // the CPU build
  bool fast = false;      // the fast model
  bool accurate = false;  // the accurate model
  bool gpu = false;       // the GPU (Vulkan) build
  bool gpu_available = false;
};

// The answer of `voice_engine_status`: what is installed, and what an
// installation of each model would still download.
struct VoiceEngineStatus {
  bool engine = false;
  bool fast = false;
  bool accurate = false;
  bool gpu = false;
  bool gpu_available = false;
  std::string recommended;  // "accurate" when a fit graphics card is there, else "fast"
  std::uint64_t fast_bytes = 0;
  std::uint64_t accurate_bytes = 0;
  std::uint64_t recommended_bytes = 0;
};

constexpr auto codec_record(codec::Of<VoiceEngineStatus>) {
  using namespace codec;
  using R = VoiceEngineStatus;
  return record<R>("VoiceEngineStatus", required<&R::engine>("engine"), required<&R::fast>("fast"),
                   required<&R::accurate>("accurate"), required<&R::gpu>("gpu"),
                   required<&R::gpu_available>("gpuAvailable"), required<&R::recommended>("recommended"),
                   required<&R::fast_bytes>("fastBytes"), required<&R::accurate_bytes>("accurateBytes"),
                   required<&R::recommended_bytes>("recommendedBytes"));
}

// Where the machine tells about its graphics: the folders searched for the
// Vulkan loader, and the DRM class folder whose cards report their memory.
struct GpuSources {
  std::vector<std::filesystem::path> library_dirs;
  std::filesystem::path drm_dir;
  static GpuSources system();
};

// Whether a graphics card fit for the accurate model is there: a Vulkan
// loader and a card with at least 3 GiB of its own memory. Reads anew on
// every call; a card that does not report its memory counts as none.
bool gpu_probe(const GpuSources& sources = GpuSources::system());

// The local engine whose files are under `root` (the data folder's `whisper`).
class LocalWhisper {
 public:
  explicit LocalWhisper(std::filesystem::path root, GpuSources gpu = GpuSources::system());
  VoiceEngineInfo engine_info() const;
  // What an installation for the model would still download, in bytes.
  std::uint64_t download_bytes(bool accurate) const;
  VoiceEngineStatus status() const;

 private:
  std::filesystem::path root_;
  GpuSources gpu_;
};

// The local engine of `data_dir`; creates nothing on disk.
LocalWhisper whisper_engine_dir(const std::filesystem::path& data_dir);

}  // namespace zelvador::voice
