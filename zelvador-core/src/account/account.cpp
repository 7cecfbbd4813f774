// The account session in the credential store, the password sign-in, the
// account site's pages and sign-out.
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "account/account.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::account {

namespace {

// Counts code units as UTF-16 would hold the text, not bytes: next_char moves i on by one
// character, and a character above 0xFFFF takes a surrogate pair. An "a" followed by one emoji is
// 5 bytes of UTF-8 but 1 + 2 = 3 units.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) units += next_char(text, i) > 0xFFFF ? 2 : 1;
  return units;
}

std::string_view sign_in_state_text(SignInResult::State s) {
  using S = SignInResult::State;
  switch (s) {
    case S::complete: return "complete";
    case S::invalid_credentials: return "invalid_credentials";
    case S::email_not_verified: return "email_not_verified";
    case S::account_disabled: return "account_disabled";
    case S::too_many_attempts: return "too_many_attempts";
    case S::unreachable: return "unreachable";
    case S::failed: return "failed";
  }
  // Reached only by a value outside the enumerators, as the switch has no default.
  return "failed";
}

SignInResult sign_in_with_detail(SignInResult::State state, std::string detail) {
  SignInResult r;
  r.state = state;
  r.detail = std::move(detail);
  return r;
}

// A value that is not valid UTF-8 counts as unset, because the name ends up in the JSON body of
// the login. The copy is needed as getenv's pointer may not outlast a later change of the
// environment.
std::optional<std::string> env_name(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || !valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

// Reads a whole JSON value of whatever type, so the reader moves past it, and keeps it only if it
// is a string: 42, null or an object gives "". Only text that does not read as JSON fails the
// record.
bool LenientTextCodec::read_text(codec::TextReader& r, std::string& out) {
  nlohmann::json any;
  if (!codec::Codec<nlohmann::json>::read_text(r, any)) return false;
  out = any.is_string() ? any.get<std::string>() : std::string();
  return true;
}

// Same rule as read_text, but the value is already parsed, so this cannot fail and leaves the
// error string untouched.
bool LenientTextCodec::read_tree(const nlohmann::json& v, std::string& out, std::string&) {
  out = v.is_string() ? v.get<std::string>() : std::string();
  return true;
}

nlohmann::ordered_json SignInResult::ipc_body() const {
  nlohmann::ordered_json out;
  out["state"] = sign_in_state_text(state);
  if (state == State::too_many_attempts) out["retryAfter"] = retry_after;
  if (state == State::unreachable || state == State::failed) out["detail"] = detail;
  return out;
}

nlohmann::ordered_json DevicePollResult::ipc_body() const {
  // Indexed by the state's numeric value, so the names must stand in the order of the State
  // enumerators; a new state needs its name at the same position.
  static constexpr std::string_view names[] = {"pending", "denied", "expired", "failed", "complete"};
  nlohmann::ordered_json out;
  out["state"] = names[static_cast<std::size_t>(state)];
  if (state == State::pending) {
    out["interval"] = interval;
    out["retrying"] = retrying;
  }
  if (state == State::failed) out["detail"] = detail;
  return out;
}

// Measures the written JSON in UTF-16 units and gives up data in steps, the least needed first:
// the avatar and account links, then the whole account. After the last step load_session still
// finds a session, but current_account returns nothing.
std::string fitted_session_text(const SessionMeta& meta) {
  std::string text = codec::write_json(meta);
  if (utf16_units(text) <= kSessionTextLimit) return text;
  SessionMeta copy = meta;
  if (copy.last_account) {
    if (copy.last_account->discord) copy.last_account->discord->avatar_url.reset();
    copy.last_account->account_url.clear();
  }
  text = codec::write_json(copy);
  if (utf16_units(text) <= kSessionTextLimit) return text;
  copy.last_account.reset();
  return codec::write_json(copy);
}

// The session entry goes first: if that write fails, the token entry has not been touched.
Result<void> Accounts::save_session(std::string_view token, const SessionMeta& meta) {
  if (auto written = secrets_->set(kSessionEntry, fitted_session_text(meta)); !written) return written;
  if (auto written = secrets_->set(kTokenEntry, token); !written) {
    // The new session must not stand beside the old token.
    (void)secrets_->remove(kSessionEntry);
    return written;
  }
  return {};
}

// Both entries must be present and the session must parse. A store error, a missing entry and
// unreadable JSON all come back as nullopt, so callers see them alike as signed out.
std::optional<LoadedSession> Accounts::load_session() {
  auto token = secrets_->get(kTokenEntry);
  if (!token || !*token) return std::nullopt;
  auto session = secrets_->get(kSessionEntry);
  if (!session || !*session) return std::nullopt;
  auto meta = codec::read_json<SessionMeta>(**session);
  if (!meta) return std::nullopt;
  return LoadedSession{std::move(**token), std::move(*meta)};
}

void Accounts::clear_session() {
  (void)secrets_->remove(kTokenEntry);
  (void)secrets_->remove(kSessionEntry);
}

std::optional<CurrentAccount> Accounts::current_account() {
  auto session = load_session();
  if (!session || !session->meta.last_account) return std::nullopt;
  return CurrentAccount{std::move(*session->meta.last_account), std::move(session->meta.last_verified_at)};
}

// Hands out the pending slot together with the lock that guards it; the pointer may be used only
// while the returned lock is held. The mutex is not recursive, so a holder that calls
// clear_pending_sign_in, sign_in or sign_out can deadlock.
std::unique_lock<std::mutex> Accounts::sign_in_state(std::optional<PendingDeviceSignIn>*& slot) {
  std::unique_lock lock(pending_mutex_);
  slot = &pending_;
  return lock;
}

void Accounts::clear_pending_sign_in() {
  std::lock_guard lock(pending_mutex_);
  pending_.reset();
}

std::string device_name() {
  auto name = env_name("COMPUTERNAME");
  if (!name) name = env_name("HOSTNAME");
  // A view into name, which therefore has to live until the return copies it.
  const std::string_view trimmed = name ? trim_white_space(*name) : std::string_view();
  return trimmed.empty() ? std::string("Quorvane") : std::string(trimmed);
}

// Turns the site's error code into a state. A throttled answer without a wait time gets 60, and an
// unknown code becomes failed with the code quoted in the detail.
SignInResult sign_in_error_outcome(std::string_view error, std::optional<std::uint64_t> retry_after) {
  using S = SignInResult::State;
  SignInResult r;
  if (error == "invalid_credentials") r.state = S::invalid_credentials;
  else if (error == "email_not_verified") r.state = S::email_not_verified;
  else if (error == "account_disabled") r.state = S::account_disabled;
  else if (error == "too_many_attempts") {
    r.state = S::too_many_attempts;
    r.retry_after = retry_after.value_or(60);
  } else {
    r = sign_in_with_detail(S::failed, fmt::format("the account site refused the sign-in ({})", error));
  }
  return r;
}

// The old token has to be read and revoked before save_session, which overwrites the only stored
// copy.
Result<void> Accounts::keep_signed_in(const AccountClient& client, const DeviceToken& reply) {
  // A stored session's token is revoked before it is replaced; whether that worked does not matter.
  if (auto previous = load_session()) (void)client.sign_out_request(previous->token);
  SessionMeta meta;
  meta.app_version = std::string(production::APP_VERSION);
  meta.last_account = reply.account;
  meta.last_verified_at = util::now_rfc3339();
  return save_session(reply.access_token, meta);
}

SignInResult Accounts::sign_in(std::string_view email_text, std::string_view password) {
  using S = SignInResult::State;
  // Only the email is trimmed; the password is sent exactly as typed, since blanks may belong to
  // it.
  const std::string_view email = trim_white_space(email_text);
  if (email.empty() || password.empty()) return SignInResult{S::invalid_credentials};
  auto base = account_base_url();
  if (!base) return sign_in_with_detail(S::unreachable, base.error().message());
  auto client = AccountClient::create(std::move(*base));
  if (!client) return sign_in_with_detail(S::unreachable, client.error().message());

  nlohmann::ordered_json body;
  body["email"] = std::string(email);
  body["password"] = std::string(password);
  body["deviceName"] = device_name();
  body["platform"] = production::AppVersion::current().platform;
  body["appVersion"] = std::string(production::APP_VERSION);
  http::Request request = client->with_product_headers("/api/app/login", std::nullopt);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = codec::write_value(body);

  auto answer = client->send(request);
  if (!answer) return sign_in_with_detail(S::unreachable, account_transport_error(answer.error(), request.url));
  const long status = answer->status;
  if (status == 200) {
    auto reply = codec::read_json<DeviceToken>(answer->body);
    if (!reply) return sign_in_with_detail(S::failed, fmt::format("unexpected answer: {}", reply.error().message));
    if (trim_white_space(reply->access_token).empty())
      return sign_in_with_detail(S::failed, "the account site sent an empty token");
    // Dropped only once a usable token has arrived, so a refused password leaves a pending device
    // sign-in as it was.
    clear_pending_sign_in();
    if (auto kept = keep_signed_in(*client, *reply); !kept) return sign_in_with_detail(S::failed, kept.error().message());
    return SignInResult{S::complete};
  }
  // A 4xx with a readable error body is the site's own refusal; without one it is failed. Other
  // statuses fall through to unreachable, so a 503 gives "the account site answered 503".
  if (status >= 400 && status <= 499) {
    auto refusal = codec::read_json<ErrorBody>(answer->body);
    if (!refusal) return sign_in_with_detail(S::failed, fmt::format("the account site answered {}", status));
    return sign_in_error_outcome(refusal->error, refusal->retry_after);
  }
  return sign_in_with_detail(S::unreachable, fmt::format("the account site answered {}", status));
}

void Accounts::sign_out() {
  clear_pending_sign_in();
  auto session = load_session();
  // The token is loaded before this wipes it, as the request below needs it. Clearing ahead of the
  // network call signs the user out locally even when the site cannot be reached.
  clear_session();
  if (!session) return;
  auto base = account_base_url();
  if (!base) return;
  auto client = AccountClient::create(std::move(*base));
  if (client) (void)client->sign_out_request(session->token);
}

Result<std::string> Accounts::page_url(AccountPage page) {
  // Indexed by the page's numeric value, so the order must match AccountPage: value 0 gives the
  // base URL plus "/signup".
  static constexpr std::string_view paths[] = {"/signup", "/download", "/", "/forgot-password"};
  auto base = account_base_url();
  if (!base) return fail(std::move(base).error());
  return open_account_url(*base + std::string(paths[static_cast<std::size_t>(page)]));
}

// Returns the address only if it passes the check against the configured base URL; page_url sends
// its own addresses through here too. A refusal becomes a permission error with its reason.
Result<std::string> Accounts::open_account_url(std::string_view candidate) {
  auto base = account_base_url();
  if (!base) return fail(std::move(base).error());
  auto checked = is_account_site_url(*base, candidate);
  if (auto* refusal = std::get_if<production::ExternalUrlRefusal>(&checked))
    return fail(CoreError::permission(std::string(production::refusal_text(*refusal))));
  return std::get<std::string>(std::move(checked));
}

}  // namespace zelvador::account
