// The connection commands of the settings view. A provider's connection is
// exactly the presence of its credential-store entry.
#include <fmt/format.h>

#include "platform/platform.hpp"
#include "provider/cli.hpp"
#include "provider/http.hpp"
#include "provider/interface.hpp"
#include "text.hpp"

namespace zelvador::provider {

namespace {

bool is_cli(std::string_view id) { return id == "claude-code" || id == "codex"; }

}  // namespace

std::string api_key_entry(std::string_view provider_id) { return fmt::format("provider:{}:api-key", provider_id); }

ProviderEntry ProviderEntry::from_descriptor(ProviderDescriptor descriptor, bool connected) {
  ProviderEntry e;
  const std::string& id = descriptor.id;
  e.has_key_page = provider_key_page(id).has_value();
  e.browser_login = id == "openrouter";
  e.account_login = is_cli(id);
  if (id == "claude-code") e.tool_installed = cli_tool_path(CliTool::ClaudeCode).has_value();
  if (id == "codex") e.tool_installed = cli_tool_path(CliTool::Codex).has_value();
  e.connected = connected;
  e.descriptor = std::move(descriptor);
  return e;
}

Result<ProviderRoute> provider_with_key(const ProviderContext& ctx, std::string_view provider_id,
                                        std::string_view model) {
  auto provider = ctx.registry.get(provider_id);
  if (!provider) return fail(provider.error());
  const ProviderDescriptor d = (*provider)->descriptor();
  ProviderRoute route{std::string(model), std::nullopt, *provider};
  if (!d.requires_api_key) return route;
  auto stored = ctx.secrets.get(api_key_entry(d.id));
  if (!stored) return fail(stored.error());
  if (!*stored) return fail(CoreError::missing_credentials(d.display_name));
  route.api_key = std::move(**stored);
  return route;
}

Result<ProviderEntry> connect_with_api_key(const ProviderContext& ctx, std::string_view provider_id,
                                           std::string_view api_key) {
  auto provider = ctx.registry.get(provider_id);
  if (!provider) return fail(provider.error());
  ProviderDescriptor d = (*provider)->descriptor();
  const std::string key(trim_white_space(api_key));
  if (!d.requires_api_key) return ProviderEntry::from_descriptor(std::move(d), true);
  if (key.empty()) return fail(CoreError::invalid("the API key is empty"));
  if (auto tested = (*provider)->test_connection(key); !tested) return fail(tested.error());
  if (auto stored = ctx.secrets.set(api_key_entry(d.id), key); !stored) return fail(stored.error());
  return ProviderEntry::from_descriptor(std::move(d), true);
}

std::vector<ProviderEntry> provider_entries(const ProviderContext& ctx) {
  std::vector<ProviderEntry> out;
  for (const auto& [id, provider] : ctx.registry.entries()) {
    ProviderDescriptor d = provider->descriptor();
    bool connected = true;
    if (d.requires_api_key) {
      auto stored = ctx.secrets.get(api_key_entry(d.id));
      connected = stored && stored->has_value();
    }
    out.push_back(ProviderEntry::from_descriptor(std::move(d), connected));
  }
  return out;
}

Result<ProviderEntry> test_provider_connection(const ProviderContext& ctx, std::string_view provider_id) {
  auto route = provider_with_key(ctx, provider_id, "");
  if (!route) return fail(route.error());
  if (auto tested = route->provider->test_connection(route->api_key); !tested) return fail(tested.error());
  return ProviderEntry::from_descriptor(route->provider->descriptor(), true);
}

Result<std::vector<ModelOption>> list_provider_models(const ProviderContext& ctx, std::string_view provider_id) {
  auto route = provider_with_key(ctx, provider_id, "");
  if (!route) return fail(route.error());
  return route->provider->list_models(route->api_key);
}

Result<void> disconnect_provider(const ProviderContext& ctx, std::string_view provider_id) {
  auto provider = ctx.registry.get(provider_id);
  if (!provider) return fail(provider.error());
  return ctx.secrets.remove(api_key_entry((*provider)->descriptor().id));
}

std::optional<std::string> provider_key_page(std::string_view id) {
  if (id == "anthropic") return "https://console.anthropic.com/settings/keys";
  if (id == "openai") return "https://platform.openai.com/api-keys";
  if (id == "gemini") return "https://aistudio.google.com/app/apikey";
  if (id == "xai") return "https://console.x.ai";
  if (id == "openrouter") return "https://openrouter.ai/keys";
  return std::nullopt;
}

Result<void> open_provider_key_page(platform::DesktopLauncher& launcher, std::string_view provider_id) {
  auto page = provider_key_page(provider_id);
  if (!page) return fail(CoreError::invalid("This provider has no key page."));
  launcher.open_url(*page);
  return {};
}

}  // namespace zelvador::provider
