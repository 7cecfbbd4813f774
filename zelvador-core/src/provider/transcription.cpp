// OpenAI's transcription endpoint for the voice dictation: one multipart
// upload per recording, bounded by a time limit and the caller's token.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "codec/codec.hpp"
#include "provider/http.hpp"
#include "provider/interface.hpp"
#include "text.hpp"

namespace zelvador::provider {

namespace {

constexpr std::string_view kTranscriber = "OpenAI";

// One half of a media type: not empty, printable ASCII only, no space and none of the listed
// separators. "x-wav" passes, "x wav" does not.
bool token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7F || std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return true;
}

// Why a media type cannot be sent as the part's content type, or nothing.
std::optional<std::string> media_type_problem(std::string_view type) {
  if (type.empty()) return "the media type is empty";
  const std::size_t slash = type.find('/');
  if (slash == std::string_view::npos) return fmt::format("\"{}\" has no \"/\"", type);
  // The slash is itself a refused character, so a second one, as in "audio/ogg/x", fails in the
  // right half.
  if (!token(type.substr(0, slash)) || !token(type.substr(slash + 1)))
    return fmt::format("\"{}\" holds a character a media type cannot hold", type);
  return std::nullopt;
}

// Only names the uploaded file; a type not listed is still sent under its own media type, with the
// webm ending.
std::string_view extension_for(std::string_view type) {
  if (type == "audio/mpeg") return "mp3";
  if (type == "audio/mp4") return "m4a";
  if (type == "audio/wav") return "wav";
  if (type == "audio/ogg") return "ogg";
  return "webm";
}

std::uint64_t saturating_ms(double seconds) {
  const double ms = seconds * 1000.0;
  // Written as a negation so that NaN, which fails every comparison, gives 0 like zero and
  // negative values do.
  if (!(ms > 0)) return 0;
  // As a double this literal is 2 to the 64th, the first value the cast below cannot hold. 1.5 s
  // gives 1500; 0.0004 s is cut to 0.
  if (ms >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ms);
}

CoreError unexpected(std::string_view detail) {
  return CoreError::provider(ProviderFailure::Other, fmt::format("Unexpected transcription response from OpenAI: {}", detail));
}

}  // namespace

struct OpenAiTranscriber::Impl {
  ProviderHttp http;
};

OpenAiTranscriber::OpenAiTranscriber() : OpenAiTranscriber(http::endpoints().openai) {}
OpenAiTranscriber::OpenAiTranscriber(std::string base_url)
    : impl_(std::make_shared<const Impl>(Impl{provider_http_client(base_url)})) {}
OpenAiTranscriber::~OpenAiTranscriber() = default;

Result<Transcription> OpenAiTranscriber::transcribe(const TranscriptionInput& input,
                                                    const runtime::CancellationToken& cancel,
                                                    std::chrono::milliseconds time_limit) const {
  auto key = require_key(input.api_key, kTranscriber);
  if (!key) return fail(key.error());
  // Parameters are dropped: "audio/webm;codecs=opus" becomes "audio/webm". With no semicolon, find
  // returns npos and substr keeps the whole text.
  const std::string_view media_type = trim_ascii(std::string_view(input.mime_type).substr(0, input.mime_type.find(';')));
  if (auto problem = media_type_problem(media_type)) return fail(CoreError::invalid(fmt::format("invalid audio type: {}", *problem)));

  http::Request request;
  request.method = "POST";
  request.url = impl_->http.base_url + "/v1/audio/transcriptions";
  request.headers = {{"Authorization", "Bearer " + *key}};
  request.timeout = time_limit;
  request.form.push_back({"file", input.audio, fmt::format("recording.{}", extension_for(media_type)), std::string(media_type)});
  request.form.push_back({"model", input.model.value_or("gpt-4o-mini-transcribe"), std::nullopt, std::nullopt});
  request.form.push_back({"response_format", "json", std::nullopt, std::nullopt});
  // For any other language value no field is sent.
  if (input.language == VoiceLanguage::French) request.form.push_back({"language", "fr", std::nullopt, std::nullopt});
  if (input.language == VoiceLanguage::English) request.form.push_back({"language", "en", std::nullopt, std::nullopt});
  if (!input.vocabulary.empty()) {
    std::string words;
    // The words "Foo" and "Bar" make the prompt "Vocabulary: Foo, Bar."
    for (const auto& w : input.vocabulary) words += (words.empty() ? "" : ", ") + w;
    request.form.push_back({"prompt", fmt::format("Vocabulary: {}.", words), std::nullopt, std::nullopt});
  }

  auto response = impl_->http.client->send(request, &cancel);
  if (!response) {
    const auto& f = response.error();
    // Cancellation is sorted out first so that it is not reported as a provider failure. After
    // that, got_status separates a reply that broke off once its status had arrived from a service
    // that was not reached.
    if (f.kind == http::Failure::Kind::Cancelled) return fail(CoreError::cancelled());
    if (f.got_status) return fail(unexpected(f.message));
    return fail(reach_error(kTranscriber, f.message));
  }
  if (response->status < 200 || response->status > 299)
    return fail(error_from_response(response->status, response->header("content-type"), response->body, kTranscriber));
  auto parsed = codec::parse_answer(response->body);
  if (!parsed) return fail(unexpected(parsed.error().message));
  const nlohmann::json& reply = *parsed;
  Transcription out;
  // JSON that is not an object gives an empty transcription, not an error. Likewise each field
  // below is taken only when present with the right type, and otherwise keeps its default.
  if (!reply.is_object()) return out;
  if (auto t = reply.find("text"); t != reply.end() && t->is_string()) out.text = std::string(trim_white_space(t->get<std::string>()));
  if (auto l = reply.find("language"); l != reply.end() && l->is_string()) out.language = l->get<std::string>();
  if (auto d = reply.find("duration"); d != reply.end() && d->is_number()) out.duration_ms = saturating_ms(d->get<double>());
  return out;
}

}  // namespace zelvador::provider
