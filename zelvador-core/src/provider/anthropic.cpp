#include "provider/anthropic.hpp"

#include "provider/openai.hpp"

namespace zelvador::provider {

namespace {

using nlohmann::json;

constexpr std::string_view kAnthropic = "Anthropic";
constexpr const char* kVersion = "2023-06-01";
constexpr const char* kFallbackBeta = "server-side-fallback-2026-07-01";
constexpr const char* kDefaultModel = "claude-opus-5";

bool fallback_eligible(const std::string& model) { return model == "claude-opus-5" || model == "claude-fable-5-1"; }

ProviderFailure failure_for(const json* type) {
  if (!type || !type->is_string()) return ProviderFailure::Other;
  const auto& t = type->get_ref<const std::string&>();
  if (t == "api_error" || t == "overloaded_error") return ProviderFailure::Unavailable;
  if (t == "rate_limit_error") return ProviderFailure::RateLimited;
  if (t == "authentication_error" || t == "permission_error") return ProviderFailure::Authentication;
  if (t == "invalid_request_error" || t == "not_found_error" || t == "request_too_large")
    return ProviderFailure::InvalidRequest;
  return ProviderFailure::Other;
}

void update_counts(ChatResponse& r, const json* usage) {
  if (!usage || !usage->is_object()) return;
  auto take = [&](const char* key, std::optional<std::uint64_t>& slot) {
    if (const json* v = member(*usage, key))
      if (auto n = token_count(*v)) slot = n;
  };
  take("input_tokens", r.input_tokens);
  take("output_tokens", r.output_tokens);
  take("cache_read_input_tokens", r.cache_read_tokens);
}

std::vector<http::Header> common_headers(const std::string& key) {
  return {{"x-api-key", key}, {"anthropic-version", kVersion}};
}

}  // namespace

ProviderDescriptor AnthropicProvider::descriptor() const {
  return ProviderDescriptor{
      .id = "anthropic",
      .display_name = "Anthropic (Claude)",
      .requires_api_key = true,
      .api_key_hint = "sk-ant-\u2026  Create one at console.anthropic.com",
      .privacy_note = "Your prompt and the selected context files are sent to Anthropic's API using your own key. API "
                      "inputs are not used to train models by default; see Anthropic's commercial terms and privacy "
                      "policy.",
      .models =
          {
              {"claude-opus-5", "Claude Opus 5", "Best default for coding and agentic work", true},
              {"claude-sonnet-5", "Claude Sonnet 5", "Faster and cheaper, strong at code", false},
              {"claude-haiku-4-5", "Claude Haiku 4.5", "Fastest and cheapest, for simple edits", false},
              {"claude-fable-5-1", "Claude Fable 5.1", "Most capable, highest cost", false},
          },
      .supports_model_discovery = true,
      .accepts_custom_models = true,
  };
}

Result<void> AnthropicProvider::test_connection(const ApiKey& api_key) const {
  auto key = require_key(api_key, kAnthropic);
  if (!key) return fail(key.error());
  auto request = http::Request::get(http_.base_url + "/v1/models?limit=1", common_headers(*key));
  if (auto answer = send_json(*http_.client, std::move(request), kAnthropic); !answer) return fail(answer.error());
  return {};
}

Result<std::vector<ModelOption>> AnthropicProvider::list_models(const ApiKey& api_key) const {
  auto key = require_key(api_key, kAnthropic);
  if (!key) return fail(key.error());
  auto request = http::Request::get(http_.base_url + "/v1/models?limit=100", common_headers(*key));
  auto answer = send_json(*http_.client, std::move(request), kAnthropic);
  if (!answer) return fail(answer.error());
  std::vector<ModelOption> models;
  if (const json* data = member(*answer, "data"); data && data->is_array()) {
    for (const auto& item : *data) {
      const json* id = member(item, "id");
      if (!id || !id->is_string()) continue;
      const json* name = member(item, "display_name");
      const std::string model_id = id->get<std::string>();
      models.push_back(ModelOption{model_id, name && name->is_string() ? name->get<std::string>() : model_id, "",
                                   model_id == kDefaultModel});
    }
  }
  return models;
}

json AnthropicProvider::stream_body(const ChatRequest& request) {
  json messages = chat_messages_json(request.messages);
  if (!request.images.empty() && !messages.empty()) {
    json& last = messages.back();
    json blocks = json::array();
    for (const auto& image : request.images)
      blocks.push_back({{"source", {{"data", image.data}, {"media_type", image.media_type}, {"type", "base64"}}},
                        {"type", "image"}});
    blocks.push_back({{"text", last["content"]}, {"type", "text"}});
    last["content"] = std::move(blocks);
  }
  json body{{"max_tokens", request.max_output_tokens},
            {"messages", std::move(messages)},
            {"model", request.model},
            {"stream", true},
            {"system", request.system}};
  if (fallback_eligible(request.model)) body["fallbacks"] = "default";
  return body;
}

Result<ChatResponse> AnthropicProvider::stream(const ApiKey& api_key, ChatRequest request, const EventSink& on_event,
                                               const runtime::CancellationToken& cancel) const {
  auto key = require_key(api_key, kAnthropic);
  if (!key) return fail(key.error());
  auto http_request = http::Request::post(http_.base_url + "/v1/messages", common_headers(*key), "");
  http_request.headers.push_back({"content-type", "application/json"});
  if (fallback_eligible(request.model)) http_request.headers.push_back({"anthropic-beta", kFallbackBeta});
  http_request.body = stream_body(request).dump(-1, ' ', false, json::error_handler_t::replace);

  ChatResponse response;
  response.model = request.model;
  const PayloadHandler handle = [&](std::string_view payload) -> Result<Payload> {
    auto read = read_event(payload, kAnthropic);
    if (!read) return fail(std::move(read.error()));
    const json& event = *read;
    const json* type = member(event, "type");
    if (!type || !type->is_string()) return Payload::Continue;
    const auto& t = type->get_ref<const std::string&>();
    if (t == "message_start") {
      const json* message = member(event, "message");
      if (const json* model = message ? member(*message, "model") : nullptr; model && model->is_string())
        response.model = model->get<std::string>();
      update_counts(response, message ? member(*message, "usage") : nullptr);
    } else if (t == "content_block_start") {
      const json* block = member(event, "content_block");
      if (const json* bt = block ? member(*block, "type") : nullptr; bt && bt->is_string() && *bt == "fallback")
        if (on_event) on_event(ProviderEvent::notice("Anthropic re-routed this request to another Claude model."));
    } else if (t == "content_block_delta") {
      const json* delta = member(event, "delta");
      const json* dt = delta ? member(*delta, "type") : nullptr;
      const json* text = delta ? member(*delta, "text") : nullptr;
      if (dt && dt->is_string() && *dt == "text_delta" && text && text->is_string()) {
        response.text += text->get_ref<const std::string&>();
        if (on_event) on_event(ProviderEvent::delta(text->get<std::string>()));
      }
    } else if (t == "message_delta") {
      const json* delta = member(event, "delta");
      if (const json* stop = delta ? member(*delta, "stop_reason") : nullptr; stop && stop->is_string()) {
        const auto& s = stop->get_ref<const std::string&>();
        response.stop_reason = s == "stop_sequence" ? std::string("end_turn") : s;
      }
      update_counts(response, member(event, "usage"));
    } else if (t == "message_stop") {
      return Payload::End;
    } else if (t == "error") {
      const json* error = member(event, "error");
      return fail(stream_error(failure_for(error ? member(*error, "type") : nullptr), "Anthropic", error));
    }
    return Payload::Continue;
  };

  if (auto done = stream_to_end_marker(*http_.client, http_request, kAnthropic, cancel, handle); !done)
    return fail(done.error());
  return response;
}

}  // namespace zelvador::provider
