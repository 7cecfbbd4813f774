// OpenRouter: the OpenAI-compatible client under the site's "/api", its own
// key check, and the browser sign-in's helpers.
#pragma once

#include "provider/openai.hpp"

namespace zelvador::provider {

class OpenRouterProvider final : public Provider {
 public:
  explicit OpenRouterProvider(std::string_view site_url);
  ProviderDescriptor descriptor() const override { return inner_.descriptor(); }
  Result<void> test_connection(const ApiKey& api_key) const override;
  Result<std::vector<ModelOption>> list_models(const ApiKey& api_key) const override {
    return inner_.list_models(api_key);
  }
  Result<ChatResponse> stream(const ApiKey& api_key, ChatRequest request, const EventSink& on_event,
                              const runtime::CancellationToken& cancel) const override {
    return inner_.stream(api_key, std::move(request), on_event, cancel);
  }
  const std::string& site_url() const { return site_url_; }
  const http::Client& client() const { return *client_; }

 private:
  OpenAiProvider inner_;
  std::string site_url_;
  std::shared_ptr<const http::Client> client_;
};

// PKCE: two UUIDs v4 as 64 hex digits, and base64url(SHA-256) without "=".
std::string pkce_verifier();
std::string pkce_challenge(std::string_view verifier);

// How the loopback listener classifies one request line.
struct CallbackRequest {
  enum class Kind { Code, Refused, NotCallback };
  Kind kind = Kind::NotCallback;
  std::string code;
};
CallbackRequest parse_callback_request(std::string_view line);

}  // namespace zelvador::provider
