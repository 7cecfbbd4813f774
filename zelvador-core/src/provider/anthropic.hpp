// The Anthropic Messages API: model list, connection test, streamed reply
// with the server-side model fallback for the eligible models.
#pragma once

#include "provider/http.hpp"
#include "provider/interface.hpp"

namespace zelvador::provider {

class AnthropicProvider final : public Provider {
 public:
  explicit AnthropicProvider(std::string_view base_url) : http_(provider_http_client(base_url)) {}
  ProviderDescriptor descriptor() const override;
  Result<void> test_connection(const ApiKey& api_key) const override;
  Result<std::vector<ModelOption>> list_models(const ApiKey& api_key) const override;
  Result<ChatResponse> stream(const ApiKey& api_key, ChatRequest request, const EventSink& on_event,
                              const runtime::CancellationToken& cancel) const override;
  static nlohmann::json stream_body(const ChatRequest& request);

 private:
  ProviderHttp http_;
};

}  // namespace zelvador::provider
