// The Chat Completions dialect (OpenAI, xAI, and OpenRouter's API).
#pragma once

#include <string>

#include "provider/http.hpp"
#include "provider/interface.hpp"

namespace zelvador::provider {

inline constexpr const char* kOpenAiKeyHint = "sk-\u2026  Create one at platform.openai.com";
inline constexpr const char* kOpenAiPrivacy =
    "Your prompt and the selected context files are sent to OpenAI's API using your own key. Check OpenAI's API data "
    "usage policies for retention and training terms.";
inline constexpr const char* kXaiKeyHint = "xai-\u2026  Create one at console.x.ai";
inline constexpr const char* kXaiPrivacy =
    "Your prompt and the selected context files are sent to xAI's API using your own key. An X Premium or Grok "
    "consumer subscription does not include API usage \u2014 API access is billed separately. Check xAI's data usage "
    "policies for retention and training terms.";

// One class serves several services, which differ only in the constructor's arguments. Its methods
// are const and keep a reply's state in local variables, so calls share nothing but the fields
// below.
class OpenAiProvider final : public Provider {
 public:
  // `base_url` must stop before "/v1", which the methods append themselves: a base ending in
  // "/api" leads to "/api/v1/models".
  OpenAiProvider(std::string id, std::string display_name, std::string_view base_url, std::string key_hint,
                 std::string privacy_note);
  ProviderDescriptor descriptor() const override;
  Result<void> test_connection(const ApiKey& api_key) const override;
  // Overrides the default, which would return the descriptor's empty list.
  Result<std::vector<ModelOption>> list_models(const ApiKey& api_key) const override;
  Result<ChatResponse> stream(const ApiKey& api_key, ChatRequest request, const EventSink& on_event,
                              const runtime::CancellationToken& cancel) const override;

  // The request body of a stream call (keys sorted).
  nlohmann::json stream_body(const ChatRequest& request) const;

 private:
  // display_name_ also names the service in error messages, so it is more than a label.
  std::string id_, display_name_, key_hint_, privacy_note_;
  // Built once in the constructor; every request uses this address and client.
  ProviderHttp http_;
};

// The OpenAI-compatible and Anthropic message arrays: {"content", "role"} per message.
nlohmann::json chat_messages_json(const std::vector<ChatMessage>& messages);

}  // namespace zelvador::provider
