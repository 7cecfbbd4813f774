// Where voice dictation keeps its recordings, and the speech engines it can use.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace zelvador::voice
