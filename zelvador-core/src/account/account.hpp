// The maker's account: the service client, the session kept in the
// credential store, the password sign-in, the account site's pages and
// sign-out. Other areas (the community sharing, the model workshop) read the
// signed-in session through `Accounts::load_session` and
// `Accounts::current_account`.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "error.hpp"
#include "http/http.hpp"
#include "platform/platform.hpp"
#include "production/production.hpp"

namespace zelvador::account {

// --- records ---------------------------------------------------------------

// Any JSON value; a string gives its text, anything else the empty text.
struct LenientTextCodec {
  static bool read_text(codec::TextReader& r, std::string& out);
  static bool read_tree(const nlohmann::json& v, std::string& out, std::string& err);
  static void write(codec::Writer& w, const std::string& v) { w.string(v); }
  static void to_value(const std::string& v, nlohmann::ordered_json& out) { out = v; }
};

struct DiscordLink {
  std::string id;
  std::string username;
  std::optional<std::string> global_name;
  std::optional<std::string> avatar_url;
};
constexpr auto codec_record(codec::Of<DiscordLink>) {
  using namespace codec;
  using D = DiscordLink;
  return record<D>("DiscordLink", required<&D::id>("id"), required<&D::username>("username"),
                   defaulted<&D::global_name>("globalName"), defaulted<&D::avatar_url>("avatarUrl"));
}

struct AppAccount {
  std::string email;
  std::string display_name;
  bool email_verified = false;
  std::optional<DiscordLink> discord;
  std::string account_url;
};
constexpr auto codec_record(codec::Of<AppAccount>) {
  using namespace codec;
  using A = AppAccount;
  return record<A>("AppAccount", required<&A::email>("email"),
                   defaulted<&A::display_name>("displayName").with<LenientTextCodec>(),
                   defaulted<&A::email_verified>("emailVerified"), optional<&A::discord>("discord"),
                   defaulted<&A::account_url>("accountUrl"));
}

struct SessionMeta {
  std::string app_version;
  std::optional<AppAccount> last_account;
  std::optional<std::string> last_verified_at;
};
constexpr auto codec_record(codec::Of<SessionMeta>) {
  using namespace codec;
  using S = SessionMeta;
  return record<S>("SessionMeta", required<&S::app_version>("appVersion"),
                   required<&S::last_account>("lastAccount"), required<&S::last_verified_at>("lastVerifiedAt"))
      .defaults_whole();
}

struct DeviceStart {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  std::uint64_t expires_in = 600;
  std::uint64_t interval = 5;
};
constexpr auto codec_record(codec::Of<DeviceStart>) {
  using namespace codec;
  using D = DeviceStart;
  return record<D>("DeviceStart", required<&D::device_code>("deviceCode"), required<&D::user_code>("userCode"),
                   required<&D::verification_uri>("verificationUri"),
                   defaulted<&D::verification_uri_complete>("verificationUriComplete"),
                   defaulted<&D::expires_in>("expiresIn"), defaulted<&D::interval>("interval"));
}

struct DeviceToken {
  std::string access_token;
  std::string token_type;
  AppAccount account;
};
constexpr auto codec_record(codec::Of<DeviceToken>) {
  using namespace codec;
  using D = DeviceToken;
  return record<D>("DeviceToken", required<&D::access_token>("accessToken"), defaulted<&D::token_type>("tokenType"),
                   required<&D::account>("account"));
}

struct ErrorBody {
  std::string error;
  std::optional<std::uint64_t> retry_after;
};
constexpr auto codec_record(codec::Of<ErrorBody>) {
  using namespace codec;
  using E = ErrorBody;
  return record<E>("ErrorBody", defaulted<&E::error>("error"), optional<&E::retry_after>("retryAfter"))
      .defaults_whole();
}

// The answer of a password sign-in, tagged by "state".
struct SignInResult {
  enum class State { complete, invalid_credentials, email_not_verified, account_disabled, too_many_attempts,
                     unreachable, failed };
  State state = State::complete;
  std::uint64_t retry_after = 0;  // too_many_attempts
  std::string detail;             // unreachable, failed
  nlohmann::ordered_json ipc_body() const;
};

// The answer of a device-code poll, tagged by "state".
struct DevicePollResult {
  enum class State { pending, denied, expired, failed, complete };
  State state = State::expired;
  std::uint64_t interval = 0;  // pending
  bool retrying = false;       // pending
  std::string detail;          // failed
  nlohmann::ordered_json ipc_body() const;
};

struct DeviceSignInStart {
  std::string user_code;
  std::string verification_uri;
  std::string verification_uri_complete;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
};
constexpr auto codec_record(codec::Of<DeviceSignInStart>) {
  using namespace codec;
  using D = DeviceSignInStart;
  return record<D>("DeviceSignInStart", required<&D::user_code>("userCode"),
                   required<&D::verification_uri>("verificationUri"),
                   required<&D::verification_uri_complete>("verificationUriComplete"),
                   required<&D::expires_in>("expiresIn"), required<&D::interval>("interval"));
}

struct CurrentAccount {
  AppAccount account;
  std::optional<std::string> last_verified_at;
};
constexpr auto codec_record(codec::Of<CurrentAccount>) {
  using namespace codec;
  using C = CurrentAccount;
  return record<C>("CurrentAccount", required<&C::account>("account"),
                   optional<&C::last_verified_at>("lastVerifiedAt"));
}

// --- the service client ------------------------------------------------------

// The site address as its https origin, or the reason it is not one.
std::variant<std::string, std::string> validate_account_base_url(std::string_view address);
// The built-in account site (http::Endpoints), checked at every use.
Result<std::string> account_base_url();

// "timed out: …", "connection failed: …" or "request failed: …", with the
// request's address replaced by "<account site>".
std::string account_transport_error(const http::Failure& failure, std::string_view url);

class AccountClient {
 public:
  // "could not prepare the account client: …" when the client cannot be built.
  static Result<AccountClient> create(std::string base_url);
  const std::string& base_url() const { return base_url_; }
  // POST base + path with the version header, and the bearer when `token` is set.
  http::Request with_product_headers(std::string_view path, std::optional<std::string_view> token) const;
  std::expected<http::Response, http::Failure> send(const http::Request& request,
                                                    const runtime::CancellationToken* cancel = nullptr) const;
  // The body streamed into `file`, as http::Client::download does it.
  std::expected<http::Download, http::Failure> download(const http::Request& request,
                                                        const std::filesystem::path& file,
                                                        const runtime::CancellationToken& cancel) const;
  // True for any 2xx answer; false for anything else, never an error.
  bool sign_out_request(std::string_view token) const;

 private:
  AccountClient(std::string base_url, http::ClientOptions options);
  std::string base_url_;
  http::Client client_;
};

// --- the session store ---------------------------------------------------------

inline constexpr std::string_view kTokenEntry = "quorvane-account:token";
inline constexpr std::string_view kSessionEntry = "quorvane-account:session";
inline constexpr std::size_t kSessionTextLimit = 1200;  // UTF-16 code units

struct LoadedSession {
  std::string token;
  SessionMeta meta;
};

// The text stored for `meta`: shortened (avatar and account page, then the
// whole account) when longer than the limit.
std::string fitted_session_text(const SessionMeta& meta);

// The device-code sign-in waiting for its confirmation; memory only.
struct PendingDeviceSignIn {
  std::string device_code;
  std::chrono::steady_clock::time_point deadline;
  std::uint64_t interval = 5;
};

enum class AccountPage { signup, download, home, forgot_password };
constexpr auto codec_enum(codec::Of<AccountPage>) {
  return codec::enum_texts("signup", "download", "home", "forgot_password");
}

// The accepted, normalised address when it lies on the account site `base`.
std::variant<std::string, production::ExternalUrlRefusal> is_account_site_url(std::string_view base,
                                                                              std::string_view candidate);

// "COMPUTERNAME", else "HOSTNAME", trimmed; "Quorvane" when there is none.
std::string device_name();

// Refusal code of the login endpoint to the sign-in's answer.
SignInResult sign_in_error_outcome(std::string_view error, std::optional<std::uint64_t> retry_after);

// What a device-code begin answers, and the page to open for the user
// (already checked to lie on the account site; none when refused).
struct DeviceBegin {
  DeviceSignInStart start;
  std::optional<std::string> page;
};

// The outcome of one refusal code of the device token endpoint.
DevicePollResult device_poll_outcome(std::string_view code);

// A monotonic deadline `seconds` from `now`, at the clock's end when that is too far.
std::chrono::steady_clock::time_point saturating_deadline(std::chrono::steady_clock::time_point now,
                                                          std::uint64_t seconds);

// The account area: the session in the credential store, the sign-ins and
// sign-out. The Service owns one; commands reach it.
class Accounts {
 public:
  explicit Accounts(std::shared_ptr<platform::SecretStore> secrets) : secrets_(std::move(secrets)) {}
  Accounts(const Accounts&) = delete;
  Accounts& operator=(const Accounts&) = delete;

  // Writes the session entry, then the token; after a refused token write
  // the new session entry is taken away again so that nothing half-written stays.
  Result<void> save_session(std::string_view token, const SessionMeta& meta);
  // None on any failure; nothing is repaired.
  std::optional<LoadedSession> load_session();
  // Removes the token, then the session; failures are ignored.
  void clear_session();
  std::optional<CurrentAccount> current_account();

  // The pending device-code sign-in, locked for the caller.
  std::unique_lock<std::mutex> sign_in_state(std::optional<PendingDeviceSignIn>*& slot);
  void clear_pending_sign_in();

  SignInResult sign_in(std::string_view email, std::string_view password);
  // Asks for a code pair and keeps the pending sign-in; "discord" opens the
  // account site's Discord route, anything else the verification page.
  Result<DeviceBegin> begin_sign_in(std::optional<std::string_view> via);
  // One poll of the pending sign-in; fails only when no client can be made.
  Result<DevicePollResult> poll_sign_in();
  // Local first: the entries are gone before the service is told.
  void sign_out();
  // The page's address on the account site, checked.
  Result<std::string> page_url(AccountPage page);
  // The address when it lies on the account site; refusals of kind Permission.
  Result<std::string> open_account_url(std::string_view candidate);

 private:
  // Stores the token reply of a sign-in; the store's message when refused.
  Result<void> keep_signed_in(const AccountClient& client, const DeviceToken& reply);

  std::shared_ptr<platform::SecretStore> secrets_;
  std::mutex pending_mutex_;
  std::optional<PendingDeviceSignIn> pending_;
};

}  // namespace zelvador::account
