// The AI provider commands of the settings view: the list, connecting with a
// key, in the browser (OpenRouter) or through a coding tool's own account
// sign-in, testing, the model lists and disconnecting. One sign-in runs at a
// time: each takes the login registry's token, cancelling the one before.
#include "args.hpp"
#include "codec/codec.hpp"
#include "core_link.hpp"
#include "intelligence/intelligence.hpp"
#include "platform/platform.hpp"
#include "provider/provider.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::Result;
namespace provider = zelvador::provider;

namespace {

zelvador::Service& core(CommandContext& c) { return *c.state->service(); }

// The default provider and model as the account sign-in reads and replaces them.
provider::SettingsAccess default_provider_access(zelvador::Service& service) {
  provider::SettingsAccess access;
  access.load = [&service]() -> Result<provider::DefaultProviderChoice> {
    auto settings = service.settings().read();
    if (!settings) return zelvador::fail(settings.error());
    return provider::DefaultProviderChoice{settings->default_provider_id, settings->default_model};
  };
  access.save = [&service](const provider::DefaultProviderChoice& choice) -> Result<void> {
    auto saved = service.settings().modify([&](zelvador::AppSettings& s) -> Result<void> {
      s.default_provider_id = choice.provider_id;
      s.default_model = choice.model;
      return {};
    });
    if (!saved) return zelvador::fail(saved.error());
    return {};
  };
  return access;
}

}  // namespace

void register_provider_commands(Registry& registry) {
  add_typed(registry, "list_providers", [](CommandContext& c) {
    return reply(Result<std::vector<provider::ProviderEntry>>(provider::provider_entries(core(c).provider_context())));
  });
  add_typed(registry, "connect_provider", [](CommandContext& c, std::string provider_id, std::string api_key) {
    return reply(provider::connect_with_api_key(core(c).provider_context(), provider_id, api_key));
  });
  add_typed(registry, "test_provider_connection", [](CommandContext& c, std::string provider_id) {
    return reply(provider::test_provider_connection(core(c).provider_context(), provider_id));
  });
  add_typed(registry, "list_provider_models", [](CommandContext& c, std::string provider_id) {
    return reply(provider::list_provider_models(core(c).provider_context(), provider_id));
  });
  add_typed(registry, "disconnect_provider", [](CommandContext& c, std::string provider_id) {
    return reply(provider::disconnect_provider(core(c).provider_context(), provider_id));
  });
  add_typed(registry, "open_provider_key_page", [](CommandContext&, std::string provider_id) {
    return reply(provider::open_provider_key_page(*desktop_launcher(), provider_id));
  });
  add_typed(registry, "list_model_capabilities", [](CommandContext&) {
    return reply(Result<std::vector<zelvador::intelligence::ModelCapability>>(
        zelvador::intelligence::models::known_models()));
  });

  add_typed(registry, "connect_provider_in_browser", [](CommandContext& c, std::string provider_id) {
    // The token is taken first, so even a refused provider ends a waiting sign-in.
    const auto token = c.state->begin_login();
    return reply(provider::connect_provider_in_browser(core(c).provider_context(), provider_id, *desktop_launcher(), token));
  });
  add_typed(registry, "connect_provider_account", [](CommandContext& c, std::string provider_id) {
    const auto token = c.state->begin_login();
    auto& service = core(c);
    return reply(provider::connect_provider_account(service.provider_context(), provider_id,
                                                    default_provider_access(service), token));
  });
  add_typed(registry, "cancel_provider_login", [](CommandContext& c) {
    c.state->cancel_login();
    return Result<OJson>(OJson(nullptr));
  });
}

}  // namespace quorvane
