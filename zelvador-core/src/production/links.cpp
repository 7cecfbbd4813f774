/*
 * Decides which links may be opened and which incoming application links are understood. A web
 * address passes through libcurl's URL parser and a host list and comes back rebuilt from its
 * parsed parts, or as a refusal. An application link is split by hand against a small table of
 * actions, each with one parameter, and becomes an action or an error. Both answer with a variant
 * whose error has a sentence for the user, and parsed actions can be written out as JSON but not
 * read back.
 */
#include <curl/curl.h>

#include <array>
#include <memory>

#include "production/release.hpp"
#include "text.hpp"

namespace zelvador::production {

namespace {

struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// An absent part and a failed read both give nullopt. libcurl allocates the text, so it is copied
// and then released with curl_free.
std::optional<std::string> url_part(CURLU* h, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// Changes only A to Z, whatever the locale, and leaves other bytes alone.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// One row for each accepted action: its name in the link, the one parameter it needs, the most
// bytes that value may have, and the kind it becomes.
struct LinkAction {
  std::string_view name;
  std::string_view parameter;
  std::size_t longest;
  DeepLinkAction::Kind kind;
};
constexpr std::array<LinkAction, 3> kLinkActions{{
    {"complete-login", "token", 512, DeepLinkAction::Kind::complete_login},
    {"open-project", "id", 64, DeepLinkAction::Kind::open_project},
    {"open-asset", "id", 64, DeepLinkAction::Kind::open_asset},
}};

// With no percent sign in this set, an escaped value is refused, so the parser never has to decode
// one.
bool allowed_value_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

const std::vector<std::string>& allowed_hosts() {
  // The maker's site, documentation and account hosts, and Blender's site.
  static const std::vector<std::string> hosts = {
      "quorvane.com", "www.quorvane.com", "quorvane.app",  "www.quorvane.app",
      "quorvane.dev", "www.quorvane.dev", "blender.org",   "www.blender.org",
  };
  return hosts;
}

std::string_view refusal_text(ExternalUrlRefusal r) {
  switch (r) {
    case ExternalUrlRefusal::NotSecure: return "Quorvane only opens secure web links.";
    case ExternalUrlRefusal::NotOfficial: return "Quorvane only opens links to its own official pages.";
    case ExternalUrlRefusal::NotWebAddress: return "That does not look like a web address.";
  }
  return "That does not look like a web address.";
}

std::variant<std::string, ExternalUrlRefusal> validate_external_url(std::string_view text) {
  const std::string_view s = trim_white_space(text);
  constexpr std::string_view scheme = "https://";
  // The comparison is case-sensitive: a scheme in capitals is refused as not secure even though
  // URL rules would accept it.
  if (s.size() < scheme.size() || !s.starts_with(scheme)) return ExternalUrlRefusal::NotSecure;
  if (s.size() == scheme.size() || s[scheme.size()] == '/') return ExternalUrlRefusal::NotWebAddress;
  if (contains_space_or_control(s)) return ExternalUrlRefusal::NotWebAddress;

  Url url(curl_url());
  if (!url) return ExternalUrlRefusal::NotWebAddress;
  // libcurl wants a null-terminated string, which a view into the caller's text does not promise.
  const std::string owned(s);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_URLENCODE) != CURLUE_OK)
    return ExternalUrlRefusal::NotWebAddress;
  // An empty user name or password is dropped by the URL rules, so only a
  // non-empty one counts.
  auto user = url_part(url.get(), CURLUPART_USER);
  auto password = url_part(url.get(), CURLUPART_PASSWORD);
  if ((user && !user->empty()) || (password && !password->empty())) return ExternalUrlRefusal::NotOfficial;
  // Clears the empty user name or password that got past the test above, so neither is left in the
  // rebuilt address.
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);

  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return ExternalUrlRefusal::NotWebAddress;
  const std::string lower = lower_ascii(*host);
  bool allowed = false;
  // A host matches an entry exactly or as a subdomain, and the dot test keeps whole labels:
  // "docs.blender.org" has a dot before the 11 matching characters and passes, while
  // "notblender.org" has a "t" there and fails. The size test comes first so that the index cannot
  // wrap below zero.
  for (const auto& entry : allowed_hosts())
    if (lower == entry || (lower.size() > entry.size() && lower.ends_with(entry) &&
                           lower[lower.size() - entry.size() - 1] == '.'))
      allowed = true;
  if (!allowed) return ExternalUrlRefusal::NotOfficial;
  curl_url_set(url.get(), CURLUPART_HOST, lower.c_str(), 0);

  // The caller gets the parser's address, not the text that came in, so what was checked is what
  // is returned. An explicit default port is dropped.
  auto out = url_part(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!out) return ExternalUrlRefusal::NotWebAddress;
  return *out;
}

std::string_view deep_link_error_text(DeepLinkError e) {
  switch (e) {
    case DeepLinkError::NotOurLink: return "That link is not a Quorvane link.";
    case DeepLinkError::UnknownAction: return "Quorvane does not recognise what that link is asking for.";
    case DeepLinkError::MissingParameter: return "That Quorvane link is incomplete.";
    case DeepLinkError::InvalidParameter: return "That Quorvane link contains something Quorvane will not accept.";
  }
  return "That link is not a Quorvane link.";
}

// For the part after the prefix "open-project/?x=1&id=ab_1", the slash is trimmed, "x=1" is passed
// over and "ab_1" becomes the value. Unknown parameters are ignored.
std::variant<DeepLinkAction, DeepLinkError> parse_deep_link_url(std::string_view text) {
  std::string_view s = trim_white_space(text);
  constexpr std::string_view prefix = "quorvane://";
  if (!s.starts_with(prefix)) return DeepLinkError::NotOurLink;
  s.remove_prefix(prefix.size());

  const std::size_t q = s.find('?');
  // Without a question mark `q` is npos, and substr then takes the whole rest as the action.
  std::string_view action = s.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view() : s.substr(q + 1);
  while (!action.empty() && action.back() == '/') action.remove_suffix(1);
  if (action.empty()) return DeepLinkError::UnknownAction;

  const LinkAction* found = nullptr;
  for (const auto& a : kLinkActions)
    if (a.name == action) found = &a;
  if (!found) return DeepLinkError::UnknownAction;

  // An empty query still makes one pass with an empty piece, finds no "=" and ends as a missing
  // parameter. A trailing "&" is harmless too, since substr accepts a start equal to the size.
  for (std::size_t start = 0;;) {
    const std::size_t amp = query.find('&', start);
    const std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == found->parameter) {
      const std::string_view value = piece.substr(eq + 1);
      const bool ok = !value.empty() && value.size() <= found->longest &&
                      std::all_of(value.begin(), value.end(), allowed_value_char);
      // The first parameter with the right name decides: a bad value ends the parse even if a good
      // one follows.
      if (!ok) return DeepLinkError::InvalidParameter;
      return DeepLinkAction{found->kind, std::string(value)};
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return DeepLinkError::MissingParameter;
}

}  // namespace zelvador::production

namespace zelvador::production {

namespace {

// The written names differ from those in the link: "open-project" with "id" becomes "open_project"
// with "project_id". Both writers below take their keys from here, so their output has the same
// shape.
std::pair<std::string_view, std::string_view> deep_link_keys(DeepLinkAction::Kind kind) {
  switch (kind) {
    case DeepLinkAction::Kind::complete_login: return {"complete_login", "token"};
    case DeepLinkAction::Kind::open_project: return {"open_project", "project_id"};
    case DeepLinkAction::Kind::open_asset: return {"open_asset", "asset_id"};
  }
  return {"open_project", "project_id"};
}

}  // namespace

// Links are only parsed from their text form, never read back from JSON.
bool deep_link_json::read_text(codec::TextReader& r, DeepLinkAction&) {
  return r.fail_at_peek("a deep link action is never read");
}
bool deep_link_json::read_tree(const nlohmann::json&, DeepLinkAction&, std::string& err) {
  err = "a deep link action is never read";
  return false;
}
void deep_link_json::write(codec::Writer& w, const DeepLinkAction& a) {
  const auto [action, key] = deep_link_keys(a.kind);
  w.begin_object();
  w.key("action");
  w.string(action);
  w.key(key);
  w.string(a.value);
  w.end_object();
}
// Builds the same object as `write`, as a tree; the ordered type keeps "action" first.
void deep_link_json::to_value(const DeepLinkAction& a, nlohmann::ordered_json& out) {
  const auto [action, key] = deep_link_keys(a.kind);
  out = nlohmann::ordered_json::object();
  out["action"] = action;
  out[std::string(key)] = a.value;
}

}  // namespace zelvador::production
