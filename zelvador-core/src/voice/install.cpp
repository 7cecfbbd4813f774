// Installs the local speech engine: the CPU build, on a fit graphics card the
// GPU build, and one model, each checked against its digest while it streams
// into a partial file and given its final name only by a rename.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "archive/archive.hpp"
#include "http/http.hpp"
#include "sha256.hpp"
#include "voice/present.hpp"
#include "voice/voice.hpp"

namespace zelvador::voice {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kProgressStep = 524'288;
// Has no closing full stop, since install_refusal ends it with one and install_speech_engine goes
// on with a clause.
constexpr std::string_view kNoDigestReason =
    "This build of Quorvane cannot install the local speech engine: it carries no checksum to check the download "
    "against";
// The sizes of the two archives are estimates: they are capped by their kind.
// The models' sizes are exact and are their own cap.
constexpr std::uint64_t kArchiveLimit = 64u << 20;
// whisper-cli with its libraries: a few dozen files, the GPU build's CUDA
// libraries under a gigabyte.
constexpr archive::Limits kUnpackLimits{2'000, 2ull << 30};

std::string_view status_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

// Streams `download` into `part`, at most `limit` bytes, checking its digest;
// the partial file is gone after a mismatch or a download past the limit.
Result<void> fetch(const EngineDownload& download, std::uint64_t limit, const fs::path& part,
                   std::uint64_t received_before, std::uint64_t total, const InstallProgress& progress) {
  http::Client client(http::ClientOptions{.user_agent = "Quorvane/0.5.8", .connect_timeout = std::chrono::seconds(20)});
  http::Request request;
  request.url = download.url;
  request.body_limit = limit;
  std::optional<long> bad_status;
  std::ofstream file;
  std::optional<CoreError> write_error;
  util::Sha256 digest;
  std::uint64_t count = 0, reported = 0;
  // Nobody else holds this token, so a download ends by finishing or by failing, not by a cancel.
  const runtime::CancellationToken never;
  auto streamed = client.stream(
      request,
      [&](const http::ResponseHead& head) {
        if (head.status < 200 || head.status > 299) {
          bad_status = head.status;
          return false;
        }
        // Opened once the status is known to be good, so an error page is not written over a
        // partial file. Truncating means each attempt starts from the first byte.
        file.open(part, std::ios::binary | std::ios::trunc);
        if (!file) {
          write_error = CoreError::io(std::make_error_code(std::errc::io_error));
          return false;
        }
        return true;
      },
      [&](std::string_view chunk) {
        digest.add(chunk);
        if (!file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
          write_error = CoreError::io(std::make_error_code(std::errc::io_error));
          return false;
        }
        count += chunk.size();
        // Counts from the last report: with 500,000 bytes unreported, a chunk of 30,000 brings
        // 530,000, which is reported, and counting starts again from there.
        if (count - reported >= kProgressStep) {
          reported = count;
          progress(received_before + count, total);
        }
        return true;
      },
      never);
  // The reasons recorded by the callbacks come before the client's own result, because they say
  // why the transfer was stopped.
  if (bad_status)
    return fail(CoreError::invalid(
        fmt::format("The download answered {}.", fmt::format("{} {}", *bad_status, status_phrase(*bad_status)))));
  if (write_error) return fail(*write_error);
  if (!streamed) {
    if (streamed.error().too_large) {
      file.close();
      std::error_code ignored;
      fs::remove(part, ignored);
    }
    // A file that was not opened means no usable answer arrived; an open one means the body broke
    // off. The size test is repeated because the branch above has closed the file by then. After
    // an interruption the partial file stays until the next attempt truncates it.
    if (!file.is_open() && !streamed.error().too_large) return fail(CoreError::invalid(fmt::format("Could not download the speech engine: {}", streamed.error().message)));
    return fail(CoreError::invalid(fmt::format("The download was interrupted: {}", streamed.error().message)));
  }
  // Closing writes out what the stream still buffers, so a full disk may show up just here; hence
  // the test comes after it.
  file.close();
  if (!file) return fail(CoreError::io(std::make_error_code(std::errc::io_error)));
  if (digest.hex() != download.sha256) {
    std::error_code ignored;
    fs::remove(part, ignored);
    return fail(CoreError::invalid("The download did not match its published checksum and was discarded. Try again."));
  }
  return {};
}

Result<void> install_engine_archive(const LocalWhisper& engine, const EngineDownload& download, EngineBuild build,
                                    std::uint64_t received_before, std::uint64_t total, const InstallProgress& progress) {
  // These folder names must stay the ones whisper_exe looks in.
  const std::string folder = build == EngineBuild::Gpu ? "gpu" : "bin";
  const fs::path part = engine.root() / (folder + ".zip.part");
  if (auto got = fetch(download, std::max(download.size, kArchiveLimit), part, received_before, total, progress); !got)
    return got;
  const fs::path unpack_dir = engine.root() / ".unpack";
  std::error_code ec;
  // Leftovers of a broken earlier attempt would otherwise mix with the new files and could be
  // found as the engine.
  fs::remove_all(unpack_dir, ec);
  fs::create_directories(unpack_dir, ec);
  if (ec) return fail(CoreError::io(ec));
  auto unpacked = archive::unpack(part, unpack_dir, kUnpackLimits);
  fs::remove(part, ec);
  if (!unpacked) {
    fs::remove_all(unpack_dir, ec);
    return fail(CoreError::invalid(fmt::format("Could not unpack the speech engine: {}", unpacked.error())));
  }
  // The engine may lie at the top of the archive or in a subfolder. Just the folder that holds it
  // is moved into place, so its libraries have to come with that folder; the rest is deleted.
  const auto found = find_dir_containing(unpack_dir, "whisper-cli");
  if (!found) {
    fs::remove_all(unpack_dir, ec);
    return fail(CoreError::invalid("The speech engine archive did not hold whisper-cli."));
  }
  // Archives made elsewhere may not carry the executable bit.
  (void)::chmod((*found / "whisper-cli").c_str(), 0755);
  const fs::path target = engine.root() / folder;
  // A folder cannot be renamed onto one that still has files, so the old build goes first.
  fs::remove_all(target, ec);
  ec.clear();
  fs::rename(*found, target, ec);
  // A separate code keeps the rename's result for the test below. When the engine lay at the top
  // of the archive, unpack_dir itself was moved and nothing is left to delete.
  std::error_code ignored;
  fs::remove_all(unpack_dir, ignored);
  if (ec) return fail(CoreError::io(ec));
  return {};
}

}  // namespace

EngineDigests EngineDigests::built_in() {
  // The digests are those of the files the addresses serve; a build may set its own.
  return EngineDigests{QUORVANE_WHISPER_CPU_SHA256, QUORVANE_WHISPER_GPU_SHA256, QUORVANE_WHISPER_FAST_SHA256,
                       QUORVANE_WHISPER_ACCURATE_SHA256};
}

namespace {
std::mutex g_digests_mutex;
// Hands out a reference to shared state, so call it with g_digests_mutex held.
EngineDigests& digests_in_force() {
  static EngineDigests d = EngineDigests::built_in();
  return d;
}
}  // namespace

EngineDigests engine_digests() {
  const std::lock_guard lock(g_digests_mutex);
  return digests_in_force();
}

// The swap leaves the former digests in the parameter, which is returned, so a caller can put them
// back later. Downloads built earlier keep the digests they copied.
EngineDigests set_engine_digests(EngineDigests digests) {
  const std::lock_guard lock(g_digests_mutex);
  std::swap(digests_in_force(), digests);
  return digests;
}

// For the models, `size` is also the limit given to fetch, so a new model file needs its new size
// along with its new digest; a value too small ends the download as too large.
EngineDownloads EngineDownloads::production() {
  const http::Endpoints hosts = http::endpoints();
  const EngineDigests digests = engine_digests();
  const std::string hub = hosts.model_hub + "/ggerganov/whisper.cpp/resolve/main/";
  return EngineDownloads{
      .cpu = {hosts.whisper_releases + "/ggml-org/whisper.cpp/releases/download/b4938/whisper-bin-linux-x64.zip",
              digests.cpu, 8'388'608},
      .gpu = {hosts.voice_downloads + "/downloads/voice/whisper-vulkan-b5130-linux-x64-r2.zip", digests.gpu,
              21'376'971},
      .fast = {hub + "ggml-small-q5_1.bin", digests.fast, 190'085'487},
      .accurate = {hub + "ggml-large-v3-turbo-q5_0.bin", digests.accurate, 574'041'195},
  };
}

// Goes depth first, testing the folder itself before its subfolders. Symbolic links are not
// followed, so the walk cannot leave the tree or run in circles. An entry that cannot be examined
// is skipped.
std::optional<fs::path> find_dir_containing(const fs::path& dir, std::string_view name) {
  if (present_file(dir / name)) return dir;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) || entry_ec || !it->is_directory(entry_ec) || entry_ec) continue;
    if (auto found = find_dir_containing(it->path(), name)) return found;
  }
  return std::nullopt;
}

// Parts already installed need no digest. With `accurate` set and `recommended` not, the fast
// model plays no part; with both set, a missing digest for either absent model refuses the
// install.
std::optional<std::string> install_refusal(const VoiceEngineInfo& info, bool accurate, bool recommended,
                                           const EngineDigests& digests) {
  // Which model a recommended choice takes is known only once the GPU build
  // runs, so both candidates count then.
  const bool may_take_fast = !accurate || recommended;
  // A download without a digest could only be fetched to be thrown away.
  const bool missing = (!info.engine && digests.cpu.empty()) ||
                       (info.gpu_available && !info.gpu && digests.gpu.empty()) ||
                       (may_take_fast && !info.fast && digests.fast.empty()) ||
                       (accurate && !info.accurate && digests.accurate.empty());
  if (!missing) return std::nullopt;
  return fmt::format("{}.", kNoDigestReason);
}

// Takes the CPU build, the GPU build and the model in turn, skipping what is present. A failure
// returns at once but leaves finished parts in place, so the next call fetches what is left.
Result<VoiceEngineInfo> install_speech_engine(const LocalWhisper& engine, bool accurate, bool recommended,
                                              const EngineDownloads& downloads, const InstallProgress& progress) {
  // One install at a time in this process, because the partial files and the unpack folder have
  // fixed names. A waiting call reads engine_info after it gets the lock and so sees what the
  // first one installed.
  static std::mutex install_lock;
  const std::lock_guard lock(install_lock);
  std::error_code ec;
  fs::create_directories(engine.root() / "models", ec);
  if (ec) return fail(CoreError::io(ec));
  const VoiceEngineInfo info = engine.engine_info();
  const bool need_cpu = !info.engine;
  const bool need_gpu = info.gpu_available && !info.gpu;
  // Tests the digests in `downloads`, the same ones fetch compares with, before the first byte is
  // requested.
  if (install_refusal(info, accurate, recommended,
                      {downloads.cpu.sha256, downloads.gpu.sha256, downloads.fast.sha256, downloads.accurate.sha256}))
    return fail(CoreError::invalid(fmt::format("{}, so nothing was downloaded.", kNoDigestReason)));
  const std::uint64_t total = engine.download_bytes(accurate);
  std::uint64_t received = 0;
  if (need_cpu) {
    if (auto r = install_engine_archive(engine, downloads.cpu, EngineBuild::Cpu, received, total, progress); !r)
      return fail(r.error());
    received += downloads.cpu.size;
  }
  if (need_gpu) {
    if (auto r = install_engine_archive(engine, downloads.gpu, EngineBuild::Gpu, received, total, progress); !r)
      return fail(r.error());
    received += downloads.gpu.size;
  }
  // Asked now, not earlier, because the device probe needs the GPU build that may just have been
  // installed. A recommended choice without such a device takes the fast model; a choice that is
  // not a recommendation keeps the accurate one.
  const bool take_accurate = accurate && (!recommended || engine.gpu_device());
  const fs::path model = whisper_model(engine.root(), take_accurate);
  if (!present_file(model)) {
    // Lies beside the final name, so the rename stays in one folder and an unfinished model does
    // not carry the name that is looked for.
    const fs::path part = fs::path(model.string() + ".part");
    const EngineDownload& download = take_accurate ? downloads.accurate : downloads.fast;
    if (auto r = fetch(download, download.size, part, received, total, progress); !r) return fail(r.error());
    fs::rename(part, model, ec);
    if (ec) return fail(CoreError::io(ec));
  }
  if (total == 0) progress(0, 1);
  else progress(total, total);
  return engine.engine_info();
}

bool wants_accurate(std::string_view choice) {
  std::string c(choice);
  const auto b = c.find_first_not_of(" \t\r\n"), e = c.find_last_not_of(" \t\r\n");
  // A blank choice has no first character to find and becomes empty, which means not accurate; "
  // Accurate\n" is cut to "Accurate" and matches once lower-cased.
  c = b == std::string::npos ? "" : c.substr(b, e - b + 1);
  for (auto& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return c == "accurate";
}

}  // namespace zelvador::voice
