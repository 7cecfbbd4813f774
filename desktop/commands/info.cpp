// Commands of the application's own facts and links: About, the data
// folder, deep links, outside links, the close guard, and the data wipe.
#include <variant>

#include "agent_window/agent_window.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "platform/platform.hpp"
#include "production/production.hpp"
#include "projects/projects.hpp"
#include "service.hpp"
#include "state.hpp"
#include "util.hpp"

namespace quorvane {

using zelvador::CoreError;
using zelvador::Result;
namespace production = zelvador::production;

namespace codec = zelvador::codec;

namespace {

// The whole input of close_guard: the caller describes the running work itself, because the
// handler takes nothing from the command context.
struct CloseGuardArgs {
  production::ActiveWorkInput work;
};
constexpr auto codec_record(codec::Of<CloseGuardArgs>) {
  using namespace codec;
  using R = CloseGuardArgs;
  return record<R>("CloseGuardArgs", required<&R::work>("work"));
}

// Shared by parse_deep_link and open_external_link, which apply different checks to the same
// field.
struct UrlArgs {
  std::string url;
};
constexpr auto codec_record(codec::Of<UrlArgs>) {
  using namespace codec;
  using R = UrlArgs;
  return record<R>("UrlArgs", required<&R::url>("url"));
}

// Long enough for the answer to reach the page before the program goes.
constexpr std::chrono::milliseconds kExitAfterWipe{300};

}  // namespace

void register_info_commands(Registry& registry) {
  add_command(registry, "app_info", [](CommandContext& c) -> Result<production::AppInfo> {
    // The folder is turned into text first because that step can fail; its error then becomes the
    // answer in place of a partly filled AppInfo.
    auto shown = zelvador::util::data_folder_text(core(c).data_dir());
    if (!shown) return zelvador::fail(std::move(shown).error());
    return production::AppInfo{std::string(production::APP_VERSION), std::move(*shown)};
  });
  add_command(registry, "about_quorvane",
            [](CommandContext&) { return reply(Result<production::AboutInfo>(production::about_info())); });
  add_command(registry, "data_location", [](CommandContext& c) {
    return production::storage_check(core(c).data_dir());
  });
  add_command(registry, "close_guard", [](CommandContext&, CloseGuardArgs a) {
    return reply(Result<production::CloseGuard>(production::close_guard(a.work)));
  });
  add_command(registry, "parse_deep_link", [](CommandContext&, UrlArgs a) -> Result<OJson> {
    // The result is a variant. The error alternative is tested before std::get below, which throws
    // std::bad_variant_access when the variant holds something else.
    auto parsed = production::parse_deep_link_url(a.url);
    if (auto* e = std::get_if<production::DeepLinkError>(&parsed))
      return zelvador::fail(CoreError::invalid(std::string(production::deep_link_error_text(*e))));
    return zelvador::codec::to_value(std::get<production::DeepLinkAction>(parsed));
  });
  add_command(registry, "wipe_all_data", [](CommandContext& c) -> Result<void> {
    core(c).projects().wipe_all_data();
    zelvador::agent_window::close_all(*c.state->agent_windows());
    // The exit starts only after the mark is written. If marking fails, the page gets the error
    // and no exit is scheduled, although the projects step and the closing of the agent windows
    // have already run.
    if (auto marked = zelvador::projects::mark_delete_all_data(c.state->data_dir()); !marked)
      return zelvador::fail(std::move(marked).error());
    c.state->start_exit_task(kExitAfterWipe);
    return {};
  });
  add_command(registry, "open_external_link", [](CommandContext&, UrlArgs a) -> Result<OJson> {
    auto checked = production::validate_external_url(a.url);
    // A refusal is answered as a permission error, where a bad deep link is answered as an invalid
    // one, and it returns before the launcher is reached.
    if (auto* r = std::get_if<production::ExternalUrlRefusal>(&checked))
      return zelvador::fail(CoreError::permission(std::string(production::refusal_text(*r))));
    const auto& address = std::get<std::string>(checked);
    // What is opened and sent back is the string the validator returned, not a.url, so the page
    // learns the address that was really used.
    desktop_launcher()->open_url(address);
    return OJson(address);
  });
}

}  // namespace quorvane
