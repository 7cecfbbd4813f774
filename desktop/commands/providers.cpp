// The AI provider commands of the settings view: the list, connecting with a
// key, in the browser (OpenRouter) or through a coding tool's own account
// sign-in, testing, the model lists and disconnecting. One sign-in runs at a
// time: each takes the login registry's token, cancelling the one before.
#include "agent_window/agent_window.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "intelligence/intelligence.hpp"
#include "platform/platform.hpp"
#include "provider/provider.hpp"
#include "service.hpp"
#include "state.hpp"

#include <mutex>
#include <vector>

namespace quorvane {

using zelvador::Result;
namespace provider = zelvador::provider;

namespace codec = zelvador::codec;

namespace {

struct ProviderArgs {
  std::string provider_id;
};
constexpr auto codec_record(codec::Of<ProviderArgs>) {
  using namespace codec;
  using R = ProviderArgs;
  return record<R>("ProviderArgs", required<&R::provider_id>("providerId"));
}

// The account sign-in, with the page's terminal when the page shows one.
struct AccountArgs {
  std::string provider_id;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
  Channel on_event;
};
constexpr auto codec_record(codec::Of<AccountArgs>) {
  using namespace codec;
  using R = AccountArgs;
  return record<R>("AccountArgs", required<&R::provider_id>("providerId"), defaulted<&R::cols>("cols"),
                   defaulted<&R::rows>("rows"), defaulted<&R::on_event>("onEvent"));
}

// The sign-in in a terminal window of the page: its id first, then its output
// and its end, as an agent window's are sent.
class PageSignIn final : public provider::SignInRun {
 public:
  PageSignIn(std::shared_ptr<zelvador::agent_window::AgentWindowRegistry> windows, std::string id)
      : windows_(std::move(windows)), id_(std::move(id)) {}
  bool exited() override { return !zelvador::agent_window::is_open(*windows_, id_); }
  void end() override { zelvador::agent_window::close(*windows_, id_); }

 private:
  std::shared_ptr<zelvador::agent_window::AgentWindowRegistry> windows_;
  std::string id_;
};

provider::SignInConsole page_console(AppState& state, const AccountArgs& a) {
  if (!a.on_event.connected()) return {};
  return [windows = state.agent_windows(), channel = a.on_event, cols = a.cols,
          rows = a.rows](const provider::SignInProgram& p)
             -> std::expected<std::unique_ptr<provider::SignInRun>, std::string> {
    namespace aw = zelvador::agent_window;
    aw::ProgramRequest r;
    r.program = p.program;
    r.args = p.args;
    r.set_env = p.set_env;
    std::error_code ec;
    r.cwd = std::filesystem::current_path(ec);
    r.cols = cols;
    r.rows = rows;
    r.start_failure = "could not start";
    // The window's output may come before open_program returns its id: hold
    // it until the id has gone out, so the page always hears "opened" first.
    struct Ordered {
      std::mutex m;
      bool opened = false;
      std::vector<std::string> held;
    };
    auto order = std::make_shared<Ordered>();
    auto send = [channel, order](std::string body) {
      std::lock_guard lock(order->m);
      if (order->opened) {
        (void)channel.send(body);
      } else {
        order->held.push_back(std::move(body));
      }
    };
    r.on_output = [send](std::string text) { send(aw::ipc_body({aw::AgentWindowEvent::Output{std::move(text)}})); };
    r.on_exit = [send](std::optional<std::uint32_t> code) { send(aw::ipc_body({aw::AgentWindowEvent::Exit{code}})); };
    auto id = aw::open_program(windows, std::move(r));
    {
      std::lock_guard lock(order->m);
      if (id) (void)channel.send(aw::ipc_body({aw::AgentWindowEvent::Opened{*id}}));
      for (auto& body : order->held) (void)channel.send(body);
      order->held.clear();
      order->opened = true;
    }
    if (!id) return std::unexpected(id.error().message());
    return std::make_unique<PageSignIn>(windows, *id);
  };
}

struct ApiKeyArgs {
  std::string provider_id;
  std::string api_key;
};
constexpr auto codec_record(codec::Of<ApiKeyArgs>) {
  using namespace codec;
  using R = ApiKeyArgs;
  return record<R>("ApiKeyArgs", required<&R::provider_id>("providerId"), required<&R::api_key>("apiKey"));
}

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
  add_command(registry, "list_providers", [](CommandContext& c) {
    return reply(Result<std::vector<provider::ProviderEntry>>(provider::provider_entries(core(c).provider_context())));
  });
  add_command(registry, "connect_provider", [](CommandContext& c, ApiKeyArgs a) {
    return reply(provider::connect_with_api_key(core(c).provider_context(), a.provider_id, a.api_key));
  });
  add_command(registry, "test_provider_connection", [](CommandContext& c, ProviderArgs a) {
    return reply(provider::test_provider_connection(core(c).provider_context(), a.provider_id));
  });
  add_command(registry, "list_provider_models", [](CommandContext& c, ProviderArgs a) {
    return reply(provider::list_provider_models(core(c).provider_context(), a.provider_id));
  });
  add_command(registry, "disconnect_provider", [](CommandContext& c, ProviderArgs a) {
    return reply(provider::disconnect_provider(core(c).provider_context(), a.provider_id));
  });
  add_command(registry, "open_provider_key_page", [](CommandContext&, ProviderArgs a) {
    return reply(provider::open_provider_key_page(*desktop_launcher(), a.provider_id));
  });
  add_command(registry, "list_model_capabilities", [](CommandContext&) {
    return reply(Result<std::vector<zelvador::intelligence::ModelCapability>>(
        zelvador::intelligence::models::known_models()));
  });

  add_command(registry, "connect_provider_in_browser", [](CommandContext& c, ProviderArgs a) {
    // The token is taken first, so even a refused provider ends a waiting sign-in.
    const auto token = c.state->begin_login();
    return reply(provider::connect_provider_in_browser(core(c).provider_context(), a.provider_id, *desktop_launcher(),
                                                       token));
  });
  add_command(registry, "connect_provider_account", [](CommandContext& c, AccountArgs a) {
    const auto token = c.state->begin_login();
    auto& service = core(c);
    return reply(provider::connect_provider_account(service.provider_context(), a.provider_id,
                                                    default_provider_access(service), token,
                                                    page_console(*c.state, a)));
  });
  add_command(registry, "cancel_provider_login", [](CommandContext& c) {
    c.state->cancel_login();
    return Result<OJson>(OJson(nullptr));
  });
}

}  // namespace quorvane
