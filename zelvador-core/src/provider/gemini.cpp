#include "provider/gemini.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "text.hpp"
#include "util.hpp"

namespace zelvador::provider {

namespace {

using nlohmann::json;

constexpr std::string_view kGemini = "Google Gemini";

std::string strip_models_prefix(std::string_view s) {
  while (s.starts_with("models/")) s.remove_prefix(7);
  return std::string(s);
}

std::string gemini_stop_reason(const std::string& r) {
  if (r == "STOP") return "end_turn";
  if (r == "MAX_TOKENS") return "max_tokens";
  if (r == "SAFETY" || r == "RECITATION" || r == "BLOCKLIST" || r == "PROHIBITED_CONTENT") return "refusal";
  return r;
}

json text_parts(const std::string& text) {
  json part = json::object();
  part["text"] = text;
  json parts = json::array();
  parts.push_back(std::move(part));
  return parts;
}

json content_entry(const std::string& text, const char* role) {
  json entry = json::object();
  entry["parts"] = text_parts(text);
  entry["role"] = role;
  return entry;
}

json gemini_contents(const std::vector<ChatMessage>& messages) {
  json contents = json::array();
  for (const auto& m : messages) contents.push_back(content_entry(m.content, m.role == ChatRole::User ? "user" : "model"));
  if (contents.empty()) contents.push_back(content_entry("", "user"));
  return contents;
}

}  // namespace

ProviderDescriptor GeminiProvider::descriptor() const {
  return ProviderDescriptor{
      .id = "gemini",
      .display_name = "Google Gemini",
      .requires_api_key = true,
      .api_key_hint = "AIza\u2026  Create one at aistudio.google.com/apikey",
      .privacy_note = "Your prompt and the selected context files are sent to Google's Generative Language API using "
                      "your own key. A Gemini consumer subscription does not include API usage \u2014 API access is "
                      "billed separately. Check Google's API data usage policies for retention and training terms.",
      .models = {},
      .supports_model_discovery = true,
      .accepts_custom_models = true,
  };
}

Result<void> GeminiProvider::test_connection(const ApiKey& api_key) const {
  auto key = require_key(api_key, kGemini);
  if (!key) return fail(key.error());
  auto request = http::Request::get(http_.base_url + "/v1beta/models", {{"x-goog-api-key", *key}});
  if (auto answer = send_json(*http_.client, std::move(request), kGemini); !answer) return fail(answer.error());
  return {};
}

Result<std::vector<ModelOption>> GeminiProvider::list_models(const ApiKey& api_key) const {
  auto key = require_key(api_key, kGemini);
  if (!key) return fail(key.error());
  auto request = http::Request::get(http_.base_url + "/v1beta/models", {{"x-goog-api-key", *key}});
  auto answer = send_json(*http_.client, std::move(request), kGemini);
  if (!answer) return fail(answer.error());
  std::vector<ModelOption> models;
  const json* list = member(*answer, "models");
  if (!list || !list->is_array()) return models;
  for (const auto& item : *list) {
    if (const json* methods = member(item, "supportedGenerationMethods"); methods && methods->is_array()) {
      if (std::find(methods->begin(), methods->end(), json("generateContent")) == methods->end()) continue;
    }
    const json* name = member(item, "name");
    if (!name || !name->is_string()) continue;
    ModelOption option;
    option.id = strip_models_prefix(name->get_ref<const std::string&>());
    const json* display = member(item, "displayName");
    option.display_name = display && display->is_string() ? display->get<std::string>() : option.id;
    const json* description = member(item, "description");
    option.description = description && description->is_string() ? first_chars(description->get<std::string>(), 160) : "";
    models.push_back(std::move(option));
  }
  std::stable_sort(models.begin(), models.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  return models;
}

json GeminiProvider::stream_body(const ChatRequest& request) {
  json contents = gemini_contents(request.messages);
  for (const auto& image : request.images)
    contents.back()["parts"].push_back({{"inlineData", {{"data", image.data}, {"mimeType", image.media_type}}}});
  json body{{"contents", std::move(contents)}, {"generationConfig", {{"maxOutputTokens", request.max_output_tokens}}}};
  if (!trim_white_space(request.system).empty())
    body["systemInstruction"] = json::object({{"parts", text_parts(request.system)}});
  return body;
}

Result<ChatResponse> GeminiProvider::stream(const ApiKey& api_key, ChatRequest request, const EventSink& on_event,
                                            const runtime::CancellationToken& cancel) const {
  auto key = require_key(api_key, kGemini);
  if (!key) return fail(key.error());
  const std::string model = strip_models_prefix(trim_white_space(request.model));
  if (model.empty())
    return fail(CoreError::provider(ProviderFailure::InvalidRequest, "Choose a Gemini model for this agent."));

  auto http_request = http::Request::post(fmt::format("{}/v1beta/models/{}:streamGenerateContent?alt=sse", http_.base_url, http::percent_encode(model)), {{"x-goog-api-key", *key}, {"content-type", "application/json"}}, stream_body(request).dump(-1, ' ', false, json::error_handler_t::replace));

  ChatResponse response;
  response.model = model;
  bool finished = false;
  const PayloadHandler handle = [&](std::string_view payload) -> Result<Payload> {
    auto read = read_event(payload, kGemini);
    if (!read) return fail(std::move(read.error()));
    const json& event = *read;
    if (!event.is_object()) return Payload::Continue;
    if (auto error = event_error(event, "Gemini")) return fail(std::move(*error));
    if (const json* version = member(event, "modelVersion"); version && version->is_string())
      response.model = version->get<std::string>();
    if (const json* feedback = member(event, "promptFeedback")) {
      if (const json* block = member(*feedback, "blockReason");
          block && block->is_string() && !block->get_ref<const std::string&>().empty()) {
        response.stop_reason = "refusal";
        finished = true;  // a blocked prompt gets no candidates: the reply is over
      }
    }
    if (const json* candidates = member(event, "candidates");
        candidates && candidates->is_array() && !candidates->empty() && (*candidates)[0].is_object()) {
      const json& first = (*candidates)[0];
      const json* content = member(first, "content");
      if (const json* parts = content ? member(*content, "parts") : nullptr; parts && parts->is_array()) {
        for (const auto& part : *parts) {
          const json* text = member(part, "text");
          if (!text || !text->is_string() || text->get_ref<const std::string&>().empty()) continue;
          response.text += text->get_ref<const std::string&>();
          if (on_event) on_event(ProviderEvent::delta(text->get<std::string>()));
        }
      }
      if (const json* finish = member(first, "finishReason"); finish && finish->is_string()) {
        finished = true;
        if (response.stop_reason != "refusal") response.stop_reason = gemini_stop_reason(finish->get<std::string>());
      }
    }
    if (const json* usage = member(event, "usageMetadata"); usage && usage->is_object()) {
      auto count = [&](const char* k) -> std::optional<std::uint64_t> {
        const json* v = member(*usage, k);
        return v ? token_count(*v) : std::nullopt;
      };
      response.input_tokens = count("promptTokenCount");
      response.output_tokens = count("candidatesTokenCount");
      response.cache_read_tokens = count("cachedContentTokenCount");
    }
    return Payload::Continue;
  };

  auto close = stream_events(*http_.client, http_request, kGemini, cancel, handle);
  if (!close) return fail(close.error());
  // Gemini has no closing event: a reply is complete once a finish reason came.
  if (!finished) return fail(truncated_stream_error(kGemini));
  return response;
}

}  // namespace zelvador::provider
