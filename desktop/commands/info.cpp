// Commands of the application's own facts and links: About, the data
// folder, deep links, outside links and the close guard.
#include <variant>

#include "args.hpp"
#include "codec/codec.hpp"
#include "core_link.hpp"
#include "platform/platform.hpp"
#include "production/support.hpp"
#include "service.hpp"
#include "state.hpp"
#include "util.hpp"

namespace quorvane {

using zelvador::CoreError;
using zelvador::Result;
namespace production = zelvador::production;

namespace {

zelvador::Service& core(CommandContext& c) { return *c.state->service(); }

}  // namespace

void register_info_commands(Registry& registry) {
  add_typed(registry, "app_info", [](CommandContext& c) {
    return reply(Result<production::AppInfo>(production::AppInfo{
        std::string(production::APP_VERSION), zelvador::util::display_path(core(c).data_dir())}));
  });
  add_typed(registry, "about_quorvane",
            [](CommandContext&) { return reply(Result<production::AboutInfo>(production::about_info())); });
  add_typed(registry, "data_location", [](CommandContext& c) {
    return reply(Result<production::StorageCheck>(production::storage_check(core(c).data_dir())));
  });
  add_typed(registry, "close_guard", [](CommandContext&, production::ActiveWorkInput work) {
    return reply(Result<production::CloseGuard>(production::close_guard(work)));
  });
  add_typed(registry, "parse_deep_link", [](CommandContext&, std::string url) -> Result<OJson> {
    auto parsed = production::parse_deep_link_url(url);
    if (auto* e = std::get_if<production::DeepLinkError>(&parsed))
      return zelvador::fail(CoreError::invalid(std::string(production::deep_link_error_text(*e))));
    return zelvador::codec::to_value(std::get<production::DeepLinkAction>(parsed));
  });
  add_typed(registry, "open_external_link", [](CommandContext&, std::string url) -> Result<OJson> {
    auto checked = production::validate_external_url(url);
    if (auto* r = std::get_if<production::ExternalUrlRefusal>(&checked))
      return zelvador::fail(CoreError::permission(std::string(production::refusal_text(*r))));
    const auto& address = std::get<std::string>(checked);
    desktop_launcher()->open_url(address);
    return OJson(address);
  });
}

}  // namespace quorvane
