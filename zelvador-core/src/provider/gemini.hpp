// Google's Generative Language API (v1beta): model list, connection test and
// the streamed reply over alt=sse.
#pragma once

#include "provider/http.hpp"
#include "provider/interface.hpp"

namespace zelvador::provider {

class GeminiProvider final : public Provider {
 public:
  explicit GeminiProvider(std::string_view base_url) : http_(provider_http_client(base_url)) {}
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
