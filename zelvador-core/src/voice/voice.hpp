// Where voice dictation keeps its recordings, and the speech engines it can use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "error.hpp"
#include "settings/settings.hpp"
#include "voice/dictation_text.hpp"

namespace zelvador::platform {
class SecretStore;
}
namespace zelvador::resources {
class ResourceManager;
}

namespace zelvador::voice {

// ---- recording files

struct VoiceDirs {
  std::filesystem::path tmp;         // recordings being transcribed
  std::filesystem::path recordings;  // recordings the user chose to keep
};

// The voice folders of `data_dir`; removes recordings an earlier run left in
// `tmp`. Creates no folder; never fails.
VoiceDirs voice_dirs(const std::filesystem::path& data_dir);

// The largest recording accepted, in bytes (12 MiB).
inline constexpr std::size_t kMaxRecordingBytes = 12'582'912;

// "mp3", "ogg", "wav", "m4a" for the four exact types (parameters after ";"
// dropped), "webm" for anything else.
std::string_view audio_extension(std::string_view mime);
// Writes the recording as tmp/{name}.{extension}, making the folder.
Result<std::filesystem::path> recording_path(const VoiceDirs& dirs, std::string_view name, std::string_view mime,
                                             std::string_view bytes);
// Moves a temporary recording into the recordings folder (copying when a
// rename cannot); the new path.
Result<std::filesystem::path> save_recording(const VoiceDirs& dirs, const std::filesystem::path& temp);
// Entries in tmp, folders included; 0 when it cannot be listed.
std::size_t count_temp_recordings(const VoiceDirs& dirs);
// Deletes the files in tmp; subfolders stay. Never fails.
void discard_temp_recordings(const VoiceDirs& dirs);
// Opens the desktop's sound settings; whether the opener started.
bool open_microphone_settings();

// ---- providers

enum class VoiceProviderMode : std::uint8_t { Local, OpenAi, OtherProvider, System };
constexpr auto codec_enum(codec::Of<VoiceProviderMode>) {
  return codec::enum_texts("local", "open_ai", "other_provider", "system");
}

enum class AvailabilityState : std::uint8_t { Available, NeedsApiKey, Unavailable };
constexpr auto codec_enum(codec::Of<AvailabilityState>) {
  return codec::enum_texts("available", "needs_api_key", "unavailable");
}

// Whether a provider can run now, tagged by "state"; `reason` only when unavailable.
struct VoiceAvailability {
  AvailabilityState state = AvailabilityState::Available;
  std::optional<std::string> reason;
  bool operator==(const VoiceAvailability&) const = default;
};
constexpr auto codec_record(codec::Of<VoiceAvailability>) {
  using namespace codec;
  using R = VoiceAvailability;
  return record<R>("VoiceAvailability", required<&R::state>("state"), optional<&R::reason>("reason").skip_if_none());
}

struct VoiceProviderInfo {
  std::string id;
  std::string name;
  VoiceProviderMode mode = VoiceProviderMode::Local;
  VoiceAvailability availability;
  std::vector<std::string> supports_languages;
  bool supports_streaming = false;
  bool requires_api_key = false;
  bool is_local = false;
  bool uploads_audio = false;
  bool supports_vocabulary_hints = false;
  bool operator==(const VoiceProviderInfo&) const = default;
};
constexpr auto codec_record(codec::Of<VoiceProviderInfo>) {
  using namespace codec;
  using R = VoiceProviderInfo;
  return record<R>("VoiceProviderInfo", required<&R::id>("id"), required<&R::name>("name"), required<&R::mode>("mode"),
                   required<&R::availability>("availability"), required<&R::supports_languages>("supportsLanguages"),
                   required<&R::supports_streaming>("supportsStreaming"),
                   required<&R::requires_api_key>("requiresApiKey"), required<&R::is_local>("isLocal"),
                   required<&R::uploads_audio>("uploadsAudio"),
                   required<&R::supports_vocabulary_hints>("supportsVocabularyHints"));
}

struct TranscribeRequest {
  std::string audio;
  std::string mime_type;
  std::vector<std::string> vocabulary;
  std::optional<std::string> api_key;
  std::optional<std::string> model;
  VoiceLanguage language = VoiceLanguage::Auto;
};

struct Transcript {
  std::optional<std::uint64_t> duration_ms;
  std::string text;
  std::optional<std::string> language;
};

// A speech provider: shared, immutable, used from any thread.
class Transcriber {
 public:
  virtual ~Transcriber() = default;
  // Computed afresh on every call; `has_key` tells whether a non-blank API
  // key is stored for the provider (only providers that need one look).
  virtual VoiceProviderInfo info(bool has_key) const = 0;
  virtual Result<Transcript> transcribe(TranscribeRequest request) const = 0;
};

// The offline demo: scripted input after "QUOR:", else a fixed sentence.
class DemoTranscriber final : public Transcriber {
 public:
  VoiceProviderInfo info(bool has_key) const override;
  Result<Transcript> transcribe(TranscribeRequest request) const override;
};

// Stands for the local engine until the real one is registered.
class LocalUnavailable final : public Transcriber {
 public:
  VoiceProviderInfo info(bool has_key) const override;
  Result<Transcript> transcribe(TranscribeRequest request) const override;
};

// OpenAI's transcription endpoint; listed, never chosen automatically.
class OpenAiTranscriber final : public Transcriber {
 public:
  OpenAiTranscriber();  // on the OpenAI API base of the endpoints
  explicit OpenAiTranscriber(std::string base_url);
  VoiceProviderInfo info(bool has_key) const override;
  Result<Transcript> transcribe(TranscribeRequest request) const override;

 private:
  struct Impl;
  std::shared_ptr<const Impl> impl_;
};

// The ordered providers; ids unique. Never changed after start-up.
class VoiceRegistry {
 public:
  // Removes every entry with the new one's id, then appends it.
  void register_provider(std::shared_ptr<const Transcriber> provider);
  // The stand-by local engine, OpenAI, the demo.
  static VoiceRegistry builtin();
  // builtin() with the local engine of `data_dir`'s `whisper` in place of
  // the stand-by: "openai", "demo", "local".
  static VoiceRegistry build(const std::filesystem::path& data_dir);
  const std::vector<std::shared_ptr<const Transcriber>>& entries() const { return entries_; }

 private:
  std::vector<std::shared_ptr<const Transcriber>> entries_;
};

using KeyCheck = std::function<bool(std::string_view provider_id)>;

// The provider for `setting` ("auto", "local" or an id); the error's text is
// the reason shown to the user.
Result<std::shared_ptr<const Transcriber>> resolve_transcriber(const VoiceRegistry& registry, std::string_view setting,
                                                               const KeyCheck& has_key, bool allow_demo);

// ---- results

struct VoiceMeta {
  std::string provider_id;
  std::string provider_name;
  std::optional<std::string> language;
  std::uint64_t duration_ms = 0;
  std::string at;
  bool uploaded = false;
  std::uint64_t words = 0;
  bool kept_audio = false;
  bool operator==(const VoiceMeta&) const = default;
};
constexpr auto codec_record(codec::Of<VoiceMeta>) {
  using namespace codec;
  using R = VoiceMeta;
  return record<R>("VoiceMeta", required<&R::provider_id>("providerId"), required<&R::provider_name>("providerName"),
                   optional<&R::language>("language"), required<&R::duration_ms>("durationMs"),
                   required<&R::at>("at"), required<&R::uploaded>("uploaded"), required<&R::words>("words"),
                   required<&R::kept_audio>("keptAudio"));
}

struct TranscriptionResult {
  std::string text;
  std::string merged;
  bool replaced = false;
  VoiceMeta meta;
  std::vector<std::string> warnings;
};
constexpr auto codec_record(codec::Of<TranscriptionResult>) {
  using namespace codec;
  using R = TranscriptionResult;
  return record<R>("TranscriptionResult", required<&R::text>("text"), required<&R::merged>("merged"),
                   required<&R::replaced>("replaced"), required<&R::meta>("meta"), required<&R::warnings>("warnings"));
}

struct VoiceStatus {
  bool enabled = true;
  VoiceSettings settings;
  std::vector<VoiceProviderInfo> providers;
  std::optional<VoiceProviderInfo> resolved_provider;
  std::optional<std::string> unavailable_reason;
  std::uint32_t max_recording_secs = 300;
  std::uint32_t warn_before_cutoff_secs = 30;
  std::vector<VoiceMeta> history;
};
constexpr auto codec_record(codec::Of<VoiceStatus>) {
  using namespace codec;
  using R = VoiceStatus;
  return record<R>("VoiceStatus", required<&R::enabled>("enabled"), required<&R::settings>("settings"),
                   required<&R::providers>("providers"), optional<&R::resolved_provider>("resolvedProvider"),
                   optional<&R::unavailable_reason>("unavailableReason"),
                   required<&R::max_recording_secs>("maxRecordingSecs"),
                   required<&R::warn_before_cutoff_secs>("warnBeforeCutoffSecs"), required<&R::history>("history"));
}

// ---- the transcription request

// The checks on a recording before anything is written, in order: the MIME
// type, an empty body, too short, too long, too large.
Result<void> check_recording_length(std::string_view body, std::string_view mime, std::uint64_t duration_ms);

// One dictation as the command reads it from its body and headers.
struct DictationRequest {
  std::string body;
  std::string mime = "audio/webm";
  std::uint64_t duration_ms = 0;
  std::string existing;  // decoded
  bool replace = false;
  std::optional<std::string> project_id;
  std::vector<std::string> studio_terms;  // gathered only when the settings ask
};

// The dictation of the core service: the provider registry, the voice
// folders and the recent history, with the transcription request.
class Dictation {
 public:
  struct Hooks {
    std::function<Result<AppSettings>()> settings;
    // The project's name, its contracts, its protected features and their
    // scripts, in that order; sources that fail are left out.
    std::function<std::vector<std::string>(std::string_view project_id)> project_names;
  };
  Dictation(const std::filesystem::path& data_dir, VoiceRegistry registry, platform::SecretStore& secrets,
            resources::ResourceManager& resources, Hooks hooks);

  const VoiceRegistry& registry() const { return registry_; }
  const VoiceDirs& dirs() const { return dirs_; }

  // Whether a non-blank key is stored for the provider.
  bool has_provider_key(std::string_view provider_id) const;
  Result<VoiceStatus> voice_status() const;
  // The project's names and the Studio terms, at most 80 of 40 bytes.
  std::vector<std::string> project_vocabulary(const std::optional<std::string>& project_id,
                                              const std::vector<std::string>& studio_terms) const;
  Result<TranscriptionResult> transcribe_voice_body(DictationRequest request);
  // Counts and discards the temporary recordings.
  std::size_t discard_voice_recordings();

  void push_history(const VoiceMeta& meta);
  std::vector<VoiceMeta> history() const;

 private:
  VoiceRegistry registry_;
  VoiceDirs dirs_;
  platform::SecretStore& secrets_;
  resources::ResourceManager& resources_;
  Hooks hooks_;
  mutable std::mutex history_mutex_;
  std::vector<VoiceMeta> history_;
};

// Whether the demo may be chosen: "demo" as the default AI provider or as
// the dictation provider.
bool demo_allowed(const AppSettings& settings);
// The vocabulary hints: the project glossary's terms, then the user's words.
std::vector<std::string> vocabulary_hints(const std::vector<GlossaryEntry>& project_glossary,
                                          const std::vector<std::string>& personal_words);

// ---- the local speech engine (whisper.cpp) in the data folder's `whisper`

// What is installed, read from the disk on every call.
struct VoiceEngineInfo {
  bool engine = false;    // the CPU build
  bool fast = false;      // the fast model
  bool accurate = false;  // the accurate model
  bool gpu = false;       // the GPU (Vulkan) build
  bool gpu_available = false;
};
constexpr auto codec_record(codec::Of<VoiceEngineInfo>) {
  using namespace codec;
  using R = VoiceEngineInfo;
  return record<R>("VoiceEngineInfo", required<&R::engine>("engine"), required<&R::fast>("fast"),
                   required<&R::accurate>("accurate"), required<&R::gpu>("gpu"),
                   required<&R::gpu_available>("gpuAvailable"));
}

// The answer of `voice_engine_status`: what is installed, what an
// installation of each model would still download, and whether this build
// can install the recommended one (the offer's choice) and each model the
// settings may ask for, else why not.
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
  bool installable = false;
  std::optional<std::string> not_installable_reason;
  // Why an installation of exactly this model would refuse, or nothing.
  std::optional<std::string> fast_not_installable_reason;
  std::optional<std::string> accurate_not_installable_reason;
};

// The keys in ascending byte order, as a generic JSON object writes them.
constexpr auto codec_record(codec::Of<VoiceEngineStatus>) {
  using namespace codec;
  using R = VoiceEngineStatus;
  return record<R>("VoiceEngineStatus", required<&R::accurate>("accurate"),
                   required<&R::accurate_bytes>("accurateBytes"),
                   optional<&R::accurate_not_installable_reason>("accurateNotInstallableReason").skip_if_none(),
                   required<&R::engine>("engine"), required<&R::fast>("fast"), required<&R::fast_bytes>("fastBytes"),
                   optional<&R::fast_not_installable_reason>("fastNotInstallableReason").skip_if_none(),
                   required<&R::gpu>("gpu"), required<&R::gpu_available>("gpuAvailable"),
                   required<&R::installable>("installable"),
                   optional<&R::not_installable_reason>("notInstallableReason").skip_if_none(),
                   required<&R::recommended>("recommended"), required<&R::recommended_bytes>("recommendedBytes"));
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

struct EngineDigests;

// The local engine whose files are under `root` (the data folder's `whisper`).
class LocalWhisper final : public Transcriber {
 public:
  explicit LocalWhisper(std::filesystem::path root, GpuSources gpu = GpuSources::system());
  const std::filesystem::path& root() const { return root_; }
  VoiceEngineInfo engine_info() const;
  // What an installation for the model would still download, in bytes.
  std::uint64_t download_bytes(bool accurate) const;
  // What is installed and what is missing; installable with these digests.
  VoiceEngineStatus status(const EngineDigests& digests) const;

  VoiceProviderInfo info(bool has_key) const override;
  Result<Transcript> transcribe(TranscribeRequest request) const override;
  // The Vulkan device of the GPU build, probed once per engine value.
  std::optional<std::uint64_t> gpu_device() const;

 private:
  struct DeviceCache {
    std::once_flag once;
    std::optional<std::uint64_t> device;
  };
  std::filesystem::path root_;
  GpuSources gpu_;
  std::shared_ptr<DeviceCache> device_ = std::make_shared<DeviceCache>();
};

enum class EngineBuild : std::uint8_t { Cpu, Gpu };
std::filesystem::path whisper_exe(const std::filesystem::path& root, EngineBuild build);
std::filesystem::path whisper_model(const std::filesystem::path& root, bool accurate);
// The engine's initial prompt: a base sentence, then the terms.
std::string whisper_prompt(VoiceLanguage language, const std::vector<std::string>& vocabulary);
// The sentences left once subtitle credits are dropped.
std::vector<std::string> drop_subtitle_hallucinations(const std::vector<std::string>& sentences);
// The engine's thread count for `processors` logical processors.
unsigned whisper_threads(long processors);

// ---- installing the local engine

struct EngineDownload {
  std::string url;
  std::string sha256;  // 64 lower-case hexadecimal characters
  std::uint64_t size = 0;  // for progress: exact for models, an estimate for archives
};
// The four downloads with their digests; tests pass their own.
struct EngineDownloads {
  EngineDownload cpu, gpu, fast, accurate;
  // The addresses of `http::endpoints()` with the digests in force.
  static EngineDownloads production();
};
// The digests the installation checks downloads against: the build's own
// unless replaced, so that a test of the command can serve its own files.
struct EngineDigests {
  std::string cpu, gpu, fast, accurate;
  static EngineDigests built_in();
};
EngineDigests engine_digests();
// Replaces the digests in force; returns the previous ones.
EngineDigests set_engine_digests(EngineDigests digests);
using InstallProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Why this build cannot install what the model choice still lacks of what
// `info` says is installed (a download it needs has no digest to be checked
// against), or nothing.
std::optional<std::string> install_refusal(const VoiceEngineInfo& info, bool accurate, bool recommended,
                                           const EngineDigests& digests);

// Whether the choice, trimmed, is "accurate" in any ASCII case.
bool wants_accurate(std::string_view choice);
// The first folder of the tree (links not followed) holding a regular file `name`.
std::optional<std::filesystem::path> find_dir_containing(const std::filesystem::path& dir, std::string_view name);
// Downloads what the model choice still lacks, one installation at a time in
// the process; the engine's files afterwards.
Result<VoiceEngineInfo> install_speech_engine(const LocalWhisper& engine, bool accurate, bool recommended,
                                              const EngineDownloads& downloads, const InstallProgress& progress);

// The local engine of `data_dir`; creates nothing on disk.
LocalWhisper whisper_engine_dir(const std::filesystem::path& data_dir);

}  // namespace zelvador::voice
