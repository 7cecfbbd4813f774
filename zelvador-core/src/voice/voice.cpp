#include "voice/voice.hpp"

namespace zelvador::voice {

namespace fs = std::filesystem;

VoiceDirs voice_dirs(const fs::path& data_dir) {
  VoiceDirs dirs{data_dir / "voice" / "tmp", data_dir / "voice" / "recordings"};
  std::error_code ec;
  for (fs::directory_iterator it(dirs.tmp, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
  return dirs;
}

VoiceRegistry VoiceRegistry::build(const fs::path& data_dir) {
  VoiceRegistry registry;
  registry.engines_.push_back({"openai", {}});
  registry.engines_.push_back({"local", data_dir / "whisper"});
  return registry;
}

}  // namespace zelvador::voice
