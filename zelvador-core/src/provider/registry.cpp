#include "provider/registry.hpp"

#include <fmt/format.h>

namespace zelvador::provider {

namespace {
const ProviderDescriptor kBuiltin[] = {
    {"anthropic", "Anthropic (Claude)", true}, {"openai", "OpenAI", true},
    {"gemini", "Google Gemini", true},         {"xai", "xAI (Grok)", true},
    {"openrouter", "OpenRouter", true},        {"claude-code", "Claude account", true},
    {"codex", "ChatGPT account", true},        {"demo", "Offline demo (no AI)", false},
};
}  // namespace

ProviderRegistry ProviderRegistry::builtin() {
  ProviderRegistry registry;
  for (const auto& d : kBuiltin) registry.entries_.insert_or_assign(d.id, d);
  return registry;
}

Result<ProviderDescriptor> ProviderRegistry::get(std::string_view id) const {
  if (auto found = entries_.find(id); found != entries_.end()) return found->second;
  return fail(CoreError::not_found(fmt::format("AI provider {}", id)));
}

std::string api_key_entry(std::string_view provider_id) { return fmt::format("provider:{}:api-key", provider_id); }

}  // namespace zelvador::provider
