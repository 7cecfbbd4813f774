/*
 * Talks to a service through the Chat Completions HTTP API. The key test and the model list both
 * fetch /v1/models, while a reply is one streamed POST whose body stream_body builds. Inside
 * stream, a payload handler folds the incoming events into a single ChatResponse and passes each
 * piece of text on as it arrives. Every call that reaches the network first goes through
 * require_key, so a missing key fails before anything is sent.
 */
#include "provider/openai.hpp"
#include "text.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace zelvador::provider {

namespace {

using nlohmann::json;

// Maps the service's finish reasons to the names ChatResponse uses. A reason outside the three
// known ones passes through unchanged, so "tool_calls" stays "tool_calls".
std::string openai_stop_reason(const std::string& reason) {
  if (reason == "stop") return "end_turn";
  if (reason == "length") return "max_tokens";
  if (reason == "content_filter") return "refusal";
  return reason;
}

// The order of the checks matters: `v` may be null, and get_ref throws when the value is not a
// string.
bool nonempty_string(const json* v) { return v && v->is_string() && !v->get_ref<const std::string&>().empty(); }

}  // namespace

json chat_messages_json(const std::vector<ChatMessage>& messages) {
  json out = json::array();
  for (const auto& m : messages)
    out.push_back({{"content", m.content}, {"role", m.role == ChatRole::User ? "user" : "assistant"}});
  return out;
}

OpenAiProvider::OpenAiProvider(std::string id, std::string display_name, std::string_view base_url,
                               std::string key_hint, std::string privacy_note)
    : id_(std::move(id)),
      display_name_(std::move(display_name)),
      key_hint_(std::move(key_hint)),
      privacy_note_(std::move(privacy_note)),
      http_(provider_http_client(base_url)) {}

// The model list is left empty and discovery is switched on, so list_models is where the models
// come from.
ProviderDescriptor OpenAiProvider::descriptor() const {
  return ProviderDescriptor{id_, display_name_, true, key_hint_, privacy_note_, {}, true, true};
}

Result<void> OpenAiProvider::test_connection(const ApiKey& api_key) const {
  auto key = require_key(api_key, display_name_);
  if (!key) return fail(key.error());
  // The model list serves as the test call: it generates no reply, and its content is dropped
  // because only success or failure counts.
  auto request = http::Request::get(http_.base_url + "/v1/models", {{"Authorization", "Bearer " + *key}});
  if (auto answer = send_json(*http_.client, std::move(request), display_name_); !answer) return fail(answer.error());
  return {};
}

Result<std::vector<ModelOption>> OpenAiProvider::list_models(const ApiKey& api_key) const {
  auto key = require_key(api_key, display_name_);
  if (!key) return fail(key.error());
  auto request = http::Request::get(http_.base_url + "/v1/models", {{"Authorization", "Bearer " + *key}});
  auto answer = send_json(*http_.client, std::move(request), display_name_);
  if (!answer) return fail(answer.error());
  std::vector<std::string> ids;
  // An answer without a "data" array gives an empty list, not an error, and items without a string
  // id are skipped.
  if (const json* data = member(*answer, "data"); data && data->is_array())
    for (const auto& item : *data)
      if (const json* id = member(item, "id"); id && id->is_string()) ids.push_back(id->get<std::string>());
  // Sorted by bytes, so the order does not depend on the service's answer; upper-case ids come
  // before lower-case ones.
  std::sort(ids.begin(), ids.end());
  std::vector<ModelOption> models;
  for (auto& id : ids) models.push_back(ModelOption{id, id, "", false});
  return models;
}

json OpenAiProvider::stream_body(const ChatRequest& request) const {
  json messages = json::array();
  // The system text travels as the first message, ahead of the conversation, even when it is
  // empty.
  messages.push_back({{"content", request.system}, {"role", "system"}});
  for (auto& m : chat_messages_json(request.messages)) messages.push_back(std::move(m));
  // Images turn the last message's content from a plain string into an array of parts. With the
  // text "Hi" and one PNG the parts are the text "Hi" and then an image_url starting
  // "data:image/png;base64,".
  if (!request.images.empty()) {
    json& last = messages.back();
    json parts = json::array();
    parts.push_back({{"text", last["content"]}, {"type", "text"}});
    for (const auto& image : request.images)
      parts.push_back({{"image_url", {{"url", fmt::format("data:{};base64,{}", image.media_type, image.data)}}},
                       {"type", "image_url"}});
    // The old text was copied into the first part above, so it can be overwritten only now.
    last["content"] = std::move(parts);
  }
  // include_usage asks for the token counts, which a streamed reply otherwise leaves out.
  return json{{"max_completion_tokens", request.max_output_tokens},
              {"messages", std::move(messages)},
              {"model", request.model},
              {"stream", true},
              {"stream_options", {{"include_usage", true}}}};
}

Result<ChatResponse> OpenAiProvider::stream(const ApiKey& api_key, ChatRequest request, const EventSink& on_event,
                                            const runtime::CancellationToken& cancel) const {
  auto key = require_key(api_key, display_name_);
  if (!key) return fail(key.error());
  // A blank model is refused before any request. Trimming serves this check alone; the name is
  // sent as given.
  if (trim_white_space(request.model).empty())
    return fail(CoreError::provider(ProviderFailure::InvalidRequest,
                                    fmt::format("Choose a {} model for this agent.", display_name_)));

  // Text that is not valid UTF-8 would make dump throw by default; with replace, each bad sequence
  // becomes U+FFFD and the request still goes out.
  auto http_request = http::Request::post(http_.base_url + "/v1/chat/completions", {{"Authorization", "Bearer " + *key}, {"content-type", "application/json"}}, stream_body(request).dump(-1, ' ', false, json::error_handler_t::replace));

  ChatResponse response;
  // Stands until an event names the model that actually answered.
  response.model = request.model;
  // The handler captures this call's locals by reference, so it must not be kept beyond the call.
  const PayloadHandler handle = [&](std::string_view payload) -> Result<Payload> {
    // The end marker is not JSON. It has to be caught before read_event, which would yield null
    // for it, and the finished reply would then count as truncated.
    if (trim_white_space(payload) == "[DONE]") return Payload::End;
    auto read = read_event(payload, display_name_);
    if (!read) return fail(std::move(read.error()));
    const json& event = *read;
    // Payloads that are not JSON arrive here as null and are passed over.
    if (!event.is_object()) return Payload::Continue;
    if (auto error = event_error(event, "OpenAI")) return fail(std::move(*error));
    if (const json* model = member(event, "model"); model && model->is_string()) response.model = model->get<std::string>();
    // The event that carries the usage has an empty "choices" array, so the first element is read
    // only after this check.
    if (const json* choices = member(event, "choices");
        choices && choices->is_array() && !choices->empty() && (*choices)[0].is_object()) {
      const json& choice = (*choices)[0];
      const json* delta = member(choice, "delta");
      if (delta) {
        if (const json* content = member(*delta, "content"); nonempty_string(content)) {
          const std::string& text = content->get_ref<const std::string&>();
          // Text is both collected and forwarded, so response.text equals all deltas joined in
          // order.
          response.text += text;
          if (on_event) on_event(ProviderEvent::delta(text));
        }
        // A refusal sticks: a later finish_reason "stop" would otherwise turn it into "end_turn".
        if (nonempty_string(member(*delta, "refusal"))) response.stop_reason = "refusal";
      }
      if (const json* finish = member(choice, "finish_reason"); finish && finish->is_string())
        if (response.stop_reason != "refusal") response.stop_reason = openai_stop_reason(finish->get<std::string>());
    }
    // Usage may be null on ordinary events. When an object comes, its counts replace the earlier
    // ones and are not added up; a missing or invalid count becomes absent.
    if (const json* usage = member(event, "usage"); usage && usage->is_object()) {
      const json* in = member(*usage, "prompt_tokens");
      const json* out = member(*usage, "completion_tokens");
      const json* details = member(*usage, "prompt_tokens_details");
      const json* cached = details ? member(*details, "cached_tokens") : nullptr;
      response.input_tokens = in ? token_count(*in) : std::nullopt;
      response.output_tokens = out ? token_count(*out) : std::nullopt;
      response.cache_read_tokens = cached ? token_count(*cached) : std::nullopt;
    }
    return Payload::Continue;
  };

  // Reached without the marker, the end of the body is an error: the collected text is not
  // returned, although its deltas have already gone to on_event.
  if (auto done = stream_to_end_marker(*http_.client, http_request, display_name_, cancel, handle); !done)
    return fail(done.error());
  return response;
}

}  // namespace zelvador::provider
