// The recording of each dictation: written to the temporary folder, then
// deleted or moved to the kept recordings.
#include <fstream>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "process/process.hpp"
#include "text.hpp"
#include "voice/voice.hpp"

namespace zelvador::voice {

namespace fs = std::filesystem;

VoiceDirs voice_dirs(const fs::path& data_dir) {
  VoiceDirs dirs{data_dir / "voice" / "tmp", data_dir / "voice" / "recordings"};
  discard_temp_recordings(dirs);
  return dirs;
}

std::string_view audio_extension(std::string_view mime) {
  const std::string_view type = trim_white_space(mime.substr(0, mime.find(';')));
  if (type == "audio/mpeg") return "mp3";
  if (type == "audio/ogg") return "ogg";
  if (type == "audio/wav") return "wav";
  if (type == "audio/mp4") return "m4a";
  return "webm";
}

Result<fs::path> recording_path(const VoiceDirs& dirs, std::string_view name, std::string_view mime,
                                std::string_view bytes) {
  if (bytes.size() > kMaxRecordingBytes)
    return fail(CoreError::invalid(
        fmt::format("the recording is too large ({} KB, max 12288 KB)", bytes.size() / 1024)));
  std::error_code ec;
  fs::create_directories(dirs.tmp, ec);
  if (ec) return fail(CoreError::io(ec));
  const fs::path path = dirs.tmp / fmt::format("{}.{}", name, audio_extension(mime));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush())
    return fail(CoreError::io(std::make_error_code(std::errc::io_error)));
  return path;
}

Result<fs::path> save_recording(const VoiceDirs& dirs, const fs::path& temp) {
  std::error_code ec;
  fs::create_directories(dirs.recordings, ec);
  if (ec) return fail(CoreError::io(ec));
  const fs::path target = dirs.recordings / temp.filename();
  fs::rename(temp, target, ec);
  if (!ec) return target;
  // Across volumes a rename cannot work: copy, then delete the original.
  ec.clear();
  fs::copy_file(temp, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail(CoreError::io(ec));
  fs::remove(temp, ec);
  if (ec) return fail(CoreError::io(ec));
  return target;
}

std::size_t count_temp_recordings(const VoiceDirs& dirs) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dirs.tmp, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

void discard_temp_recordings(const VoiceDirs& dirs) {
  std::error_code ec;
  for (fs::directory_iterator it(dirs.tmp, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    if (!it->is_directory(ignored)) fs::remove(it->path(), ignored);
  }
}

bool open_microphone_settings() {
  process::Command command;
  command.program = "gnome-control-center";
  command.args = {"sound"};
  command.out = process::Stdio::Null;
  command.err = process::Stdio::Null;
  auto child = process::Child::spawn(command);
  if (!child) return false;
  // The settings window outlives this call: let it run on its own.
  (void)child->release_stdout();
  std::thread([c = std::make_shared<process::Child>(std::move(*child))] {
    process::Child::Exit exit;
    c->wait(exit, nullptr, std::nullopt);
  }).detach();
  return true;
}

}  // namespace zelvador::voice
