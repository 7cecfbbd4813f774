/*
 * Builds the set of built-in providers, finds one by id, and supplies the provider interface's
 * default behaviour. The endpoints are fetched once per build and handed to the HTTP clients; the
 * command-line tools and the demo take none. Each provider is filed under the id in its own
 * descriptor, so get must be asked with that id.
 */
#include <fmt/format.h>

#include "http/http.hpp"
#include "provider/anthropic.hpp"
#include "provider/cli.hpp"
#include "provider/demo.hpp"
#include "provider/gemini.hpp"
#include "provider/interface.hpp"
#include "provider/openai.hpp"
#include "provider/openrouter.hpp"

namespace zelvador::provider {

Result<std::vector<ModelOption>> Provider::list_models(const ApiKey&) const { return descriptor().models; }

Result<ChatResponse> Provider::complete(const ApiKey& api_key, ChatRequest request,
                                        const runtime::CancellationToken& cancel) const {
  // The events are dropped; the full reply is what stream returns.
  return stream(api_key, std::move(request), [](ProviderEvent) {}, cancel);
}

ProviderRegistry ProviderRegistry::builtin() {
  const http::Endpoints sites = http::endpoints();
  ProviderRegistry registry;
  registry.insert(std::make_shared<AnthropicProvider>(sites.anthropic));
  registry.insert(std::make_shared<OpenAiProvider>("openai", "OpenAI", sites.openai, kOpenAiKeyHint, kOpenAiPrivacy));
  registry.insert(std::make_shared<GeminiProvider>(sites.gemini));
  registry.insert(std::make_shared<OpenAiProvider>("xai", "xAI (Grok)", sites.xai, kXaiKeyHint, kXaiPrivacy));
  registry.insert(std::make_shared<OpenRouterProvider>(sites.openrouter_site));
  registry.insert(std::make_shared<CliProvider>(CliTool::ClaudeCode));
  registry.insert(std::make_shared<CliProvider>(CliTool::Codex));
  registry.insert(std::make_shared<DemoProvider>());
  return registry;
}

void ProviderRegistry::insert(ProviderPtr provider) {
  // Take the id before the pointer is moved away. A second provider with the same id replaces the
  // first.
  std::string id = provider->descriptor().id;
  providers_.insert_or_assign(std::move(id), std::move(provider));
}

Result<ProviderPtr> ProviderRegistry::get(std::string_view id) const {
  auto it = providers_.find(id);
  if (it == providers_.end()) return fail(CoreError::not_found(fmt::format("AI provider {}", id)));
  return it->second;
}

}  // namespace zelvador::provider
