/*
 * Adapts OpenRouter to the Chat Completions provider and supplies the pieces of its browser
 * sign-in. The wrapped inner provider is set up on the site's /api address, while the key test
 * makes its own request. For the sign-in, pkce_verifier makes the secret, pkce_challenge derives
 * the value that may be shown in public, and parse_callback_request reads the code from the
 * browser's return request.
 */
#include "provider/openrouter.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "util.hpp"

namespace zelvador::provider {

namespace {

constexpr std::string_view kOpenRouter = "OpenRouter";
constexpr const char* kKeyHint = "sk-or-\u2026  Or connect your account from the browser";
constexpr const char* kPrivacy =
    "Your prompt and the selected context files are sent to OpenRouter, which forwards them to the model's vendor "
    "(Anthropic, OpenAI, Google, xAI\u2026). Usage is billed by OpenRouter to your own account. Check OpenRouter's "
    "privacy settings for retention and training terms.";

// EVP_EncodeBlock writes four characters per started group of three bytes plus a final NUL, hence
// the extra byte. For 32 bytes the buffer holds 45, n is 44, and dropping the one "=" leaves 43.
std::string base64url(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  for (auto& c : out) {
    if (c == '+') c = '-';
    else if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// The characters a URL may carry unescaped. "%" is not among them, so an escaped value is
// rejected, not decoded.
bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

// The inner provider appends "/v1/...", so its base needs "/api". client_ is built from site_url_,
// which must therefore be declared before it in the class.
OpenRouterProvider::OpenRouterProvider(std::string_view site_url)
    : inner_("openrouter", "OpenRouter", strip_trailing_slashes(site_url) + "/api", kKeyHint, kPrivacy),
      site_url_(strip_trailing_slashes(site_url)),
      client_(provider_http_client(site_url_).client) {}

Result<void> OpenRouterProvider::test_connection(const ApiKey& api_key) const {
  auto key = require_key(api_key, kOpenRouter);
  if (!key) return fail(key.error());
  // Asks about the key itself, which only a valid key can answer; OpenRouter's model list is
  // public and would prove nothing.
  auto request = http::Request::get(site_url_ + "/api/v1/key", {{"Authorization", "Bearer " + *key}});
  if (auto answer = send_json(*client_, std::move(request), kOpenRouter); !answer) return fail(answer.error());
  return {};
}

// Two UUIDs of 32 hex digits each give 64 characters, within the 43 to 128 that PKCE allows.
std::string pkce_verifier() {
  std::string out;
  for (int i = 0; i < 2; ++i) {
    std::string uuid = util::new_uuid();
    std::erase(uuid, '-');
    out += uuid;
  }
  return out;
}

// Hashes the verifier's characters as they stand, not the bytes its hex digits spell. The 32-byte
// digest becomes 43 characters.
std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Takes the request line: "GET /callback?code=abc&state=x HTTP/1.1" yields Code with "abc".
// Another method or path yields the default result, while /callback without a usable code yields
// Refused.
CallbackRequest parse_callback_request(std::string_view line) {
  if (!line.starts_with("GET ")) return {};
  std::string_view target = line.substr(4);
  target = target.substr(0, target.find(' '));
  const std::size_t q = target.find('?');
  const std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  if (path != "/callback") return {};
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // The first "code=" piece decides; later ones are never looked at.
    if (piece.starts_with("code=")) {
      const std::string_view value = piece.substr(5);
      const bool ok = !value.empty() && value.size() <= 512 && std::all_of(value.begin(), value.end(), unreserved);
      if (ok) return {CallbackRequest::Kind::Code, std::string(value)};
      return {CallbackRequest::Kind::Refused, {}};
    }
    // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // loop would not end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {CallbackRequest::Kind::Refused, {}};
}

}  // namespace zelvador::provider
