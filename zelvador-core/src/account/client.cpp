// What every request to the account service shares: the site address and
// its check, the client with its time-outs and version header, the wording
// of transport failures and the sign-out request.
#include <curl/curl.h>
#include <unicode/uidna.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "account/account.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::account {

namespace {

constexpr std::chrono::seconds kConnectTimeout{8};
constexpr std::chrono::seconds kRequestTimeout{15};

struct AccountUrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using AccountUrl = std::unique_ptr<CURLU, AccountUrlDeleter>;

std::optional<std::string> account_url_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// A host name in ASCII: a name with other characters in its IDNA form
// (UTS #46, non-transitional, as browsers), lower-cased; none when it has no
// such form. Done here because this curl cannot (its punycode flag fails).
std::optional<std::string> ascii_host(const std::string& host) {
  if (std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return util::ascii_lower(host);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status), &uidna_close);
  if (U_FAILURE(status)) return std::nullopt;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  char out[256];
  const int32_t n = uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()), out,
                                           static_cast<int32_t>(sizeof out), &info, &status);
  if (U_FAILURE(status) || info.errors != 0 || n <= 0 || n >= static_cast<int32_t>(sizeof out)) return std::nullopt;
  return util::ascii_lower(std::string_view(out, static_cast<std::size_t>(n)));
}

std::optional<std::string> url_ascii_host(CURLU* h) {
  auto host = account_url_part(h, CURLUPART_HOST);
  return host ? ascii_host(*host) : std::nullopt;
}

// The parsed URL's origin in ASCII: scheme, "://", host, and a port only when it is not the default.
std::optional<std::string> ascii_origin(CURLU* h) {
  auto scheme = account_url_part(h, CURLUPART_SCHEME);
  auto host = url_ascii_host(h);
  if (!scheme || !host) return std::nullopt;
  std::string origin = util::ascii_lower(*scheme) + "://" + *host;
  if (auto port = account_url_part(h, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) origin += ":" + *port;
  return origin;
}

}  // namespace

std::variant<std::string, std::string> validate_account_base_url(std::string_view address) {
  using Out = std::variant<std::string, std::string>;
  auto refuse = [&](std::string_view form) { return Out(std::in_place_index<1>, fmt::format(fmt::runtime(form), address)); };
  const std::string trimmed(trim_white_space(address));
  AccountUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return refuse("the account address {} is not a web address");
  if (util::ascii_lower(account_url_part(url.get(), CURLUPART_SCHEME).value_or("")) != "https")
    return refuse("the account address {} must use https in this build");
  if (account_url_part(url.get(), CURLUPART_USER) || account_url_part(url.get(), CURLUPART_PASSWORD))
    return Out(std::in_place_index<1>, "the account address must not contain credentials");
  const auto host = account_url_part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return refuse("the account address {} has no host");
  const auto path = account_url_part(url.get(), CURLUPART_PATH).value_or("/");
  // curl drops an empty query or fragment, so their marks are looked for in the text.
  if ((path != "/" && !path.empty()) || trimmed.find_first_of("?#") != std::string::npos)
    return refuse("the account address {} must be a site address, without a path");
  auto origin = ascii_origin(url.get());
  if (!origin) return refuse("the account address {} is not a web address");
  return Out(std::in_place_index<0>, std::move(*origin));
}

Result<std::string> account_base_url() {
  auto checked = validate_account_base_url(http::endpoints().account_site);
  if (checked.index() == 1) return fail(CoreError::invalid(std::get<1>(std::move(checked))));
  return std::get<0>(std::move(checked));
}

std::string account_transport_error(const http::Failure& failure, std::string_view url) {
  const std::string_view kind = failure.timed_out        ? "timed out"
                                : failure.connect_failed ? "connection failed"
                                                         : "request failed";
  std::string description = failure.message;
  if (!url.empty())
    for (std::size_t at = description.find(url); at != std::string::npos; at = description.find(url, at))
      description.replace(at, url.size(), "<account site>"), at += std::string_view("<account site>").size();
  return fmt::format("{}: {}", kind, description);
}

AccountClient::AccountClient(std::string base_url, http::ClientOptions options)
    : base_url_(std::move(base_url)), client_(std::move(options)) {}

Result<AccountClient> AccountClient::create(std::string base_url) {
  http::ClientOptions options;
  options.user_agent = fmt::format("Quorvane/{}", production::APP_VERSION);
  options.connect_timeout = kConnectTimeout;
  options.request_timeout = kRequestTimeout;
  options.ca_file = http::endpoints().account_ca_file;
  if (!options.ca_file.empty() && !std::filesystem::is_regular_file(options.ca_file))
    return fail(CoreError::invalid(
        fmt::format("could not prepare the account client: no certificate file at {}", options.ca_file)));
  return AccountClient(std::move(base_url), std::move(options));
}

http::Request AccountClient::with_product_headers(std::string_view path, std::optional<std::string_view> token) const {
  http::Request r;
  r.method = "POST";
  r.url = base_url_ + std::string(path);
  r.headers.push_back({"X-Quorvane-Version", std::string(production::APP_VERSION)});
  if (token) r.headers.push_back({"Authorization", "Bearer " + std::string(*token)});
  return r;
}

std::expected<http::Response, http::Failure> AccountClient::send(const http::Request& request,
                                                                const runtime::CancellationToken* cancel) const {
  return client_.send(request, cancel);
}

std::expected<http::Download, http::Failure> AccountClient::download(const http::Request& request,
                                                                    const std::filesystem::path& file,
                                                                    const runtime::CancellationToken& cancel) const {
  return client_.download(request, file, cancel);
}

bool AccountClient::sign_out_request(std::string_view token) const {
  auto answer = send(with_product_headers("/api/app/logout", token));
  return answer && answer->status >= 200 && answer->status <= 299;
}

std::variant<std::string, production::ExternalUrlRefusal> is_account_site_url(std::string_view base,
                                                                              std::string_view candidate) {
  using production::ExternalUrlRefusal;
  const std::string_view s = trim_white_space(candidate);
  if (s.empty() || production::contains_space_or_control(s)) return ExternalUrlRefusal::NotWebAddress;
  AccountUrl url(curl_url());
  const std::string owned(s);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) !=
                  CURLUE_OK) {
    // A link of another scheme without "//" (mailto:) is still a link of another scheme.
    const std::size_t colon = s.find(':');
    const std::string scheme(colon == std::string_view::npos ? std::string_view() : s.substr(0, colon));
    const bool scheme_like = !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
                             scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
                                 std::string::npos;
    if (scheme_like && util::ascii_lower(scheme) != "http" && util::ascii_lower(scheme) != "https")
      return ExternalUrlRefusal::NotSecure;
    return ExternalUrlRefusal::NotWebAddress;
  }
  const std::string scheme = util::ascii_lower(account_url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  if (scheme != "https" && scheme != "http") return ExternalUrlRefusal::NotSecure;
  auto user = account_url_part(url.get(), CURLUPART_USER);
  if ((user && !user->empty()) || account_url_part(url.get(), CURLUPART_PASSWORD)) return ExternalUrlRefusal::NotOfficial;
  const auto host = url_ascii_host(url.get());
  if (!host || host->empty()) return ExternalUrlRefusal::NotWebAddress;
  if (ascii_origin(url.get()) != base) return ExternalUrlRefusal::NotOfficial;
  curl_url_set(url.get(), CURLUPART_SCHEME, scheme.c_str(), 0);
  curl_url_set(url.get(), CURLUPART_HOST, host->c_str(), 0);
  auto out = account_url_part(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!out) return ExternalUrlRefusal::NotWebAddress;
  return *out;
}

}  // namespace zelvador::account
