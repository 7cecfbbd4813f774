// One dictation from recording to prompt text: checks, the temporary file,
// the provider, the text steps, the merge and the recent history.
#include <algorithm>

#include <fmt/format.h>

#include "platform/platform.hpp"
#include "provider/provider.hpp"
#include "resources/resources.hpp"
#include "text.hpp"
#include "util.hpp"
#include "voice/voice.hpp"

namespace zelvador::voice {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kShortestMs = 500;
constexpr std::uint64_t kLongestMs = 305'000;
constexpr std::uint64_t kLengthWarningMs = 270'000;
constexpr std::size_t kHistoryMax = 20;
constexpr std::size_t kVocabularyMax = 80;
constexpr std::size_t kVocabularyEntryMaxBytes = 40;
constexpr std::size_t kHintTermsMax = 40;
constexpr std::size_t kJobReasonChars = 120;

bool accepted_mime(std::string_view mime) {
  std::string type(trim_white_space(mime.substr(0, mime.find(';'))));
  for (auto& c : type)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return type == "audio/ogg" || type == "audio/wav" || type == "audio/mp4" || type == "audio/webm" ||
         type == "audio/mpeg";
}

}  // namespace

Result<void> check_recording_length(std::string_view body, std::string_view mime, std::uint64_t duration_ms) {
  if (!accepted_mime(mime)) return fail(CoreError::invalid(fmt::format("unsupported audio format {}", mime)));
  if (body.empty()) return fail(CoreError::invalid("no audio detected"));
  if (duration_ms < kShortestMs) return fail(CoreError::invalid("the recording is too short (under half a second)"));
  if (duration_ms > kLongestMs) return fail(CoreError::invalid("the recording exceeds the 5 minute limit"));
  if (body.size() > kMaxRecordingBytes) return fail(CoreError::invalid("the recording is too large"));
  return {};
}

bool demo_allowed(const AppSettings& settings) {
  return settings.default_provider_id == "demo" || settings.voice.provider == "demo";
}

std::vector<std::string> vocabulary_hints(const std::vector<GlossaryEntry>& project_glossary,
                                          const std::vector<std::string>& personal_words) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < project_glossary.size() && i < kHintTermsMax; ++i) out.push_back(project_glossary[i].term);
  out.insert(out.end(), personal_words.begin(), personal_words.end());
  return out;
}

Dictation::Dictation(const fs::path& data_dir, VoiceRegistry registry, platform::SecretStore& secrets,
                     resources::ResourceManager& resources, Hooks hooks)
    : registry_(std::move(registry)),
      dirs_(voice_dirs(data_dir)),
      secrets_(secrets),
      resources_(resources),
      hooks_(std::move(hooks)) {}

bool Dictation::has_provider_key(std::string_view provider_id) const {
  auto stored = secrets_.get(provider::api_key_entry(provider_id));
  return stored && *stored && !trim_white_space(**stored).empty();
}

Result<VoiceStatus> Dictation::voice_status() const {
  auto settings = hooks_.settings();
  if (!settings) return fail(settings.error());
  const KeyCheck key = [this](std::string_view id) { return has_provider_key(id); };
  VoiceStatus status;
  status.enabled = settings->voice.enabled;
  status.settings = settings->voice;
  for (const auto& e : registry_.entries()) status.providers.push_back(e->info(key(e->info(false).id)));
  auto chosen = resolve_transcriber(registry_, settings->voice.provider, key, demo_allowed(*settings));
  if (chosen) status.resolved_provider = (*chosen)->info(key((*chosen)->info(false).id));
  else status.unavailable_reason = chosen.error().message();
  status.history = history();
  return status;
}

std::vector<std::string> Dictation::project_vocabulary(const std::optional<std::string>& project_id,
                                                       const std::vector<std::string>& studio_terms) const {
  std::vector<std::string> names;
  if (project_id && hooks_.project_names) names = hooks_.project_names(*project_id);
  names.insert(names.end(), studio_terms.begin(), studio_terms.end());
  std::vector<std::string> out;
  for (auto& name : names) {
    if (trim_white_space(name).empty() || name.size() > kVocabularyEntryMaxBytes) continue;
    if (!out.empty() && out.back() == name) continue;
    out.push_back(std::move(name));
    if (out.size() == kVocabularyMax) break;
  }
  return out;
}

Result<TranscriptionResult> Dictation::transcribe_voice_body(DictationRequest request) {
  auto settings = hooks_.settings();
  if (!settings) return fail(settings.error());
  const VoiceSettings& voice = settings->voice;
  if (!voice.enabled) return fail(CoreError::invalid("Voice input is disabled in Settings → Voice."));
  if (auto ok = check_recording_length(request.body, request.mime, request.duration_ms); !ok) return fail(ok.error());
  const KeyCheck key = [this](std::string_view id) { return has_provider_key(id); };
  auto chosen = resolve_transcriber(registry_, voice.provider, key, demo_allowed(*settings));
  if (!chosen) return fail(chosen.error());
  const std::shared_ptr<const Transcriber> provider = *chosen;
  const VoiceProviderInfo info = provider->info(true);

  auto temp = recording_path(dirs_, util::new_uuid(), request.mime, request.body);
  if (!temp) return fail(temp.error());

  std::optional<std::string> job_id;
  if (info.is_local) {
    job_id = resources_
                 .submit(resources::JobRequest::make(resources::ResourceJobType::LocalTranscription, "voice",
                                                     "Voice transcription"))
                 .job.id;
  } else {
    resources_.count_ai_request();
  }

  std::vector<GlossaryEntry> project_glossary;
  if (voice.project_vocabulary)
    project_glossary = build_project_glossary(project_vocabulary(request.project_id, request.studio_terms));

  TranscribeRequest call;
  call.audio = std::move(request.body);
  call.mime_type = request.mime;
  call.language = voice.language;
  if (info.supports_vocabulary_hints) call.vocabulary = vocabulary_hints(project_glossary, voice.personal_words);
  if (info.requires_api_key)
    if (auto stored = secrets_.get(provider::api_key_entry(info.id)); stored && *stored) call.api_key = **stored;
  if (info.id == "openai") call.model = voice.openai_model;
  else if (info.is_local) call.model = voice.local_model;

  auto heard = provider->transcribe(std::move(call));

  if (job_id) {
    if (heard) resources_.finish(*job_id, resources::JobStatus::Completed, std::nullopt);
    else resources_.finish(*job_id, resources::JobStatus::Failed, util::truncate_chars(heard.error().message(), kJobReasonChars));
  } else {
    resources_.release_ai_request();
  }

  bool kept_audio = false;
  if (voice.keep_audio) kept_audio = save_recording(dirs_, *temp).has_value();
  if (!kept_audio) {
    std::error_code ec;
    const fs::path parent = temp->parent_path();
    if (fs::equivalent(parent, dirs_.tmp, ec)) fs::remove(*temp, ec);
  }

  if (!heard) return fail(heard.error());

  std::string text = normalize_spaces(heard->text);
  if (text.empty()) return fail(CoreError::invalid("No speech detected. Try again closer to the microphone."));
  if (voice.cleanup) text = clean_transcript(text);
  text = apply_glossary(text);
  text = fix_near_names(text, near_name_candidates(project_glossary, voice.personal_words));
  if (!project_glossary.empty()) text = apply_project_glossary(text, project_glossary);

  TranscriptionResult result;
  if (request.duration_ms >= kLengthWarningMs)
    result.warnings.push_back("The recording reached the length limit; check that nothing was cut off.");
  std::optional<std::string> language = heard->language;
  if (!language) {
    if (voice.language == VoiceLanguage::French) language = "fr";
    else if (voice.language == VoiceLanguage::English) language = "en";
    else result.warnings.push_back("The provider did not report the detected language.");
  }
  result.replaced = request.replace && !trim_white_space(request.existing).empty();
  result.merged = merge_dictation(request.existing, text, request.replace);
  result.text = merge_dictation("", text, true);
  result.meta = VoiceMeta{info.id,         info.name,          std::move(language), request.duration_ms,
                          util::now_rfc3339(), info.uploads_audio, word_count(result.text), kept_audio};
  push_history(result.meta);
  return result;
}

std::size_t Dictation::discard_voice_recordings() {
  const std::size_t n = count_temp_recordings(dirs_);
  discard_temp_recordings(dirs_);
  return n;
}

void Dictation::push_history(const VoiceMeta& meta) {
  const std::lock_guard lock(history_mutex_);
  history_.push_back(meta);
  if (history_.size() > kHistoryMax) history_.erase(history_.begin());
}

std::vector<VoiceMeta> Dictation::history() const {
  const std::lock_guard lock(history_mutex_);
  return history_;
}

}  // namespace zelvador::voice
