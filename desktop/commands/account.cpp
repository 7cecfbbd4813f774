// The account commands: password and browser-code sign-in, the stored account, sign-out and
// opening the account site's pages in the browser.
#include "account/account.hpp"
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "platform/platform.hpp"
#include "service.hpp"

namespace quorvane {

using zelvador::Result;
namespace account = zelvador::account;

namespace codec = zelvador::codec;

namespace {

struct SignInArgs {
  std::string email;
  std::string password;
};
constexpr auto codec_record(codec::Of<SignInArgs>) {
  using namespace codec;
  using R = SignInArgs;
  return record<R>("SignInArgs", required<&R::email>("email"), required<&R::password>("password"));
}

struct AccountPageArgs {
  // The default never reaches the body: the key is required, so a call without it is refused
  // first.
  account::AccountPage page = account::AccountPage::home;
};
constexpr auto codec_record(codec::Of<AccountPageArgs>) {
  using namespace codec;
  using R = AccountPageArgs;
  return record<R>("AccountPageArgs", required<&R::page>("page"));
}

struct AccountUrlArgs {
  std::string url;
};
constexpr auto codec_record(codec::Of<AccountUrlArgs>) {
  using namespace codec;
  using R = AccountUrlArgs;
  return record<R>("AccountUrlArgs", required<&R::url>("url"));
}

struct BeginSignInArgs {
  // Empty when the page leaves the key out; begin_sign_in then gets the empty optional.
  std::optional<std::string> via;
};
constexpr auto codec_record(codec::Of<BeginSignInArgs>) {
  using namespace codec;
  using R = BeginSignInArgs;
  return record<R>("BeginSignInArgs", optional<&R::via>("via"));
}

// Opens a checked address; whether a browser started is not examined.
Result<OJson> open_checked(Result<std::string> address) {
  // A refused address returns here, before the launcher is touched.
  if (!address) return zelvador::fail(std::move(address).error());
  desktop_launcher()->open_url(*address);
  return OJson(*address);
}

}  // namespace

// The bodies capture nothing and fetch the accounts from the context on each call. A failed Result
// becomes a rejected answer holding the error's kind and message.
void register_account_commands(Registry& registry) {
  add_command(registry, "account_sign_in", [](CommandContext& c, SignInArgs a) -> Result<OJson> {
    return core(c).accounts().sign_in(a.email, a.password).ipc_body();
  });
  add_command(registry, "account_begin_sign_in", [](CommandContext& c, BeginSignInArgs a) -> Result<OJson> {
    auto begun = core(c).accounts().begin_sign_in(a.via);
    if (!begun) return zelvador::fail(std::move(begun).error());
    // Not every start comes with a page to open; the answer is built from begun->start either way.
    if (begun->page) desktop_launcher()->open_url(*begun->page);
    return OJson(codec::to_value(begun->start));
  });
  add_command(registry, "account_poll_sign_in", [](CommandContext& c) -> Result<OJson> {
    // One poll per call with no loop here, so asking again is up to the caller.
    auto polled = core(c).accounts().poll_sign_in();
    if (!polled) return zelvador::fail(std::move(polled).error());
    return polled->ipc_body();
  });
  add_command(registry, "account_cancel_sign_in", [](CommandContext& c) -> Result<OJson> {
    // Answers null whether or not a sign-in was pending.
    core(c).accounts().clear_pending_sign_in();
    return OJson(nullptr);
  });
  add_command(registry, "account_current", [](CommandContext& c) -> Result<OJson> {
    auto current = core(c).accounts().current_account();
    // Having no account is an ordinary null answer, not an error, so the page has to expect both.
    return current ? OJson(codec::to_value(*current)) : OJson(nullptr);
  });
  add_command(registry, "account_sign_out", [](CommandContext& c) -> Result<OJson> {
    core(c).accounts().sign_out();
    // Two pairs that each start with a string make nlohmann build an object, {"state":
    // "signed_out", "reason": "signed_out"}, rather than an array of arrays.
    return OJson{{"state", "signed_out"}, {"reason", "signed_out"}};
  });
  add_command(registry, "account_open_page", [](CommandContext& c, AccountPageArgs a) {
    return open_checked(core(c).accounts().page_url(a.page));
  });
  add_command(registry, "account_open_url", [](CommandContext& c, AccountUrlArgs a) {
    // The page's url goes through open_account_url first, and what the launcher opens is the
    // address that call returns, not a.url itself.
    return open_checked(core(c).accounts().open_account_url(a.url));
  });
}

}  // namespace quorvane
