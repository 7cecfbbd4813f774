// The speech providers, their registry and the rule that picks one.
#include <algorithm>

#include <fmt/format.h>

#include "provider/provider.hpp"
#include "runtime/runtime.hpp"
#include "text.hpp"
#include "util.hpp"
#include "voice/voice.hpp"

namespace zelvador::voice {

namespace {

constexpr std::string_view kScriptPrefix = "QUOR:";

VoiceProviderInfo provider_row(std::string id, std::string name, VoiceProviderMode mode, VoiceAvailability availability,
                               bool requires_key, bool local) {
  VoiceProviderInfo info;
  info.id = std::move(id);
  info.name = std::move(name);
  info.mode = mode;
  info.availability = std::move(availability);
  info.supports_languages = {"auto", "fr", "en"};
  info.supports_streaming = false;
  info.requires_api_key = requires_key;
  info.is_local = local;
  info.uploads_audio = !local;
  info.supports_vocabulary_hints = true;
  return info;
}

VoiceAvailability unavailable(std::string reason) { return {AvailabilityState::Unavailable, std::move(reason)}; }

// Scripted demo text reads as French when it holds one of these words.
bool sounds_french(std::string_view text) {
  static constexpr std::string_view kFrench[] = {"avec", "les", "une", "le", "la", "un", "et"};
  for (auto word : split_white_space(text)) {
    const std::string lower = to_lower(word);
    if (std::find(std::begin(kFrench), std::end(kFrench), lower) != std::end(kFrench)) return true;
  }
  return false;
}

}  // namespace

VoiceProviderInfo DemoTranscriber::info(bool) const {
  return provider_row("demo", "Offline demo (no AI)", VoiceProviderMode::Local, {}, false, true);
}

Result<Transcript> DemoTranscriber::transcribe(TranscribeRequest request) const {
  if (request.audio.empty()) return fail(CoreError::invalid("no audio detected"));
  Transcript out;
  if (request.audio.size() >= kScriptPrefix.size() && request.audio.starts_with(kScriptPrefix)) {
    std::string said(trim_white_space(util::lossy_utf8(std::string_view(request.audio).substr(kScriptPrefix.size()))));
    if (said == "!fail")
      return fail(CoreError::provider(ProviderFailure::Other, "demo transcription failed (scripted)"));
    out.language = sounds_french(said) ? "fr" : "en";
    out.text = std::move(said);
    return out;
  }
  if (request.language == VoiceLanguage::English) {
    out.text = "add a sprint system with a mobile stamina bar and keep the current visual style of the hud.";
    out.language = "en";
  } else {
    out.text =
        "ajoute un système de sprint avec une barre d'endurance mobile et garde le style visuel actuel du hud.";
    out.language = "fr";
  }
  return out;
}

VoiceProviderInfo LocalUnavailable::info(bool) const {
  return provider_row("local", "Local speech engine", VoiceProviderMode::Local,
                      unavailable("no local speech engine is bundled in this build"), false, true);
}

Result<Transcript> LocalUnavailable::transcribe(TranscribeRequest) const {
  return fail(CoreError::invalid("Local speech recognition is unavailable in this build."));
}

struct OpenAiTranscriber::Impl {
  provider::OpenAiTranscriber client;
};

OpenAiTranscriber::OpenAiTranscriber() : impl_(std::make_shared<const Impl>()) {}
OpenAiTranscriber::OpenAiTranscriber(std::string base_url)
    : impl_(std::make_shared<const Impl>(Impl{provider::OpenAiTranscriber(std::move(base_url))})) {}

VoiceProviderInfo OpenAiTranscriber::info(bool has_key) const {
  return provider_row("openai", "OpenAI transcription", VoiceProviderMode::OpenAi,
                      has_key ? VoiceAvailability{} : VoiceAvailability{AvailabilityState::NeedsApiKey, std::nullopt},
                      true, false);
}

Result<Transcript> OpenAiTranscriber::transcribe(TranscribeRequest request) const {
  provider::TranscriptionInput input;
  input.audio = std::move(request.audio);
  input.mime_type = std::move(request.mime_type);
  input.vocabulary = std::move(request.vocabulary);
  input.api_key = std::move(request.api_key);
  input.model = std::move(request.model);
  input.language = request.language == VoiceLanguage::French    ? provider::VoiceLanguage::French
                   : request.language == VoiceLanguage::English ? provider::VoiceLanguage::English
                                                                : provider::VoiceLanguage::Auto;
  const runtime::CancellationToken never;
  auto heard = impl_->client.transcribe(input, never);
  if (!heard) return fail(heard.error());
  return Transcript{heard->duration_ms, std::move(heard->text), std::move(heard->language)};
}

void VoiceRegistry::register_provider(std::shared_ptr<const Transcriber> provider) {
  const std::string id = provider->info(false).id;
  std::erase_if(entries_, [&](const auto& e) { return e->info(false).id == id; });
  entries_.push_back(std::move(provider));
}

VoiceRegistry VoiceRegistry::builtin() {
  VoiceRegistry r;
  r.register_provider(std::make_shared<LocalUnavailable>());
  r.register_provider(std::make_shared<OpenAiTranscriber>());
  r.register_provider(std::make_shared<DemoTranscriber>());
  return r;
}

VoiceRegistry VoiceRegistry::build(const std::filesystem::path& data_dir) {
  VoiceRegistry r = builtin();
  r.register_provider(std::make_shared<LocalWhisper>(whisper_engine_dir(data_dir)));
  return r;
}

Result<std::shared_ptr<const Transcriber>> resolve_transcriber(const VoiceRegistry& registry, std::string_view setting,
                                                               const KeyCheck& has_key, bool allow_demo) {
  const auto& entries = registry.entries();
  const auto keyed = [&](const Transcriber& t) { return t.info(has_key(t.info(false).id)); };
  if (setting == "auto") {
    for (const auto& e : entries) {
      const auto info = e->info(false);
      if (!info.is_local || info.id == "demo") continue;
      if (keyed(*e).availability.state == AvailabilityState::Available) return e;
    }
    if (allow_demo)
      for (const auto& e : entries)
        if (e->info(false).id == "demo") return e;
    return fail(CoreError::invalid(
        "The local voice engine is not installed yet. Install it in Settings → General → Dictation."));
  }
  if (setting == "local") {
    for (const auto& e : entries) {
      const auto info = e->info(false);
      if (!info.is_local || info.id == "demo") continue;
      switch (info.availability.state) {
        case AvailabilityState::Available: return e;
        case AvailabilityState::NeedsApiKey: return fail(CoreError::invalid("local engine needs configuration"));
        case AvailabilityState::Unavailable:
          return fail(CoreError::invalid(
              fmt::format("Local speech recognition is unavailable: {}", info.availability.reason.value_or(""))));
      }
    }
    return fail(CoreError::invalid("no local speech engine"));
  }
  for (const auto& e : entries) {
    if (e->info(false).id != setting) continue;
    const auto info = keyed(*e);
    switch (info.availability.state) {
      case AvailabilityState::Available: return e;
      case AvailabilityState::NeedsApiKey:
        return fail(CoreError::invalid(fmt::format("{} needs an API key: connect it in Settings → AI.", info.name)));
      case AvailabilityState::Unavailable:
        return fail(CoreError::invalid(
            fmt::format("{} is unavailable: {}", info.name, info.availability.reason.value_or(""))));
    }
  }
  return fail(CoreError::not_found(fmt::format("speech provider {}", setting)));
}

}  // namespace zelvador::voice
