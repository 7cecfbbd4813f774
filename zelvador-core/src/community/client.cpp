// The signed-in client, the community ids, the reading of the service's
// answers, and the catalogue requests.
#include <array>
#include <utility>

#include <fmt/format.h>

#include "community/community.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::community {

namespace {

struct CodeSentence {
  std::string_view code;
  std::string_view sentence;
};
constexpr std::array<CodeSentence, 6> kRefusals{{
    {"too_many", "Too many models shared today: try again tomorrow."},
    {"too_large", "This model is too large to share."},
    {"not_found", "This asset is no longer in the community."},
    {"storage_full", "The Quorvane community is full for now: try again later."},
    {"invalid_token", "Your Quorvane session has ended: sign in again."},
    {"creator_offline", "Its creator's Quorvane is closed: this model can be downloaded when they open it again."},
}};

http::Request json_post(const CommunityClient& client, std::string_view path, const nlohmann::ordered_json& body) {
  http::Request r = community_request(client, "POST", path);
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = body.dump();
  return r;
}

Result<nlohmann::ordered_json> exchange(const CommunityClient& client, const http::Request& request) {
  return community_error_text(client.account.send(request), request.url);
}

}  // namespace

http::Request community_request(const CommunityClient& client, std::string_view method, std::string_view path) {
  http::Request r = client.account.with_product_headers(path, client.token);
  r.method = std::string(method);
  return r;
}

Result<std::string> check_community_id(std::string_view id) {
  const bool ok = !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  if (!ok) return fail(CoreError::invalid("unknown community asset"));
  return std::string(id);
}

namespace {

CoreError unreadable_answer(std::string_view detail) {
  return CoreError::invalid(fmt::format("The Quorvane community sent an answer Quorvane cannot read: {}", detail));
}

}  // namespace

Result<nlohmann::ordered_json> community_error_text(const Outcome& outcome, std::string_view url) {
  if (!outcome) {
    if (outcome.error().too_large) return fail(unreadable_answer(outcome.error().message));
    return fail(CoreError::invalid("Could not reach the Quorvane community: " +
                                   account::account_transport_error(outcome.error(), url)));
  }
  const http::Response& answer = *outcome;
  if (answer.status == 204) return nlohmann::ordered_json(nullptr);
  auto parsed = codec::parse_answer_ordered(answer.body);
  nlohmann::ordered_json value = parsed ? std::move(*parsed) : nlohmann::ordered_json(nullptr);
  if (answer.status >= 200 && answer.status <= 299) {
    // A body that is not JSON counts as null; one nested past the reader's
    // limit is a broken or hostile service, and never reaches a caller.
    if (!parsed && codec::is_too_deep(parsed.error())) return fail(unreadable_answer(parsed.error().message));
    return value;
  }
  if (value.is_object())
    if (auto code = value.find("error"); code != value.end() && code->is_string())
      for (const auto& [known, sentence] : kRefusals)
        if (code->get_ref<const std::string&>() == known) return fail(CoreError::invalid(std::string(sentence)));
  return fail(CoreError::invalid(fmt::format("The Quorvane community answered {}.", answer.status)));
}

bool Community::signed_in() {
  auto session = accounts_.load_session();
  return session && !session->token.empty();
}

Result<CommunityClient> Community::community_client() {
  auto session = accounts_.load_session();
  if (!session || session->token.empty()) return fail(CoreError::invalid(std::string(kSignIn)));
  auto base = account::account_base_url();
  if (!base) return fail(base.error());
  auto client = account::AccountClient::create(std::move(*base));
  if (!client) return fail(client.error());
  return CommunityClient{std::move(*client), std::move(session->token)};
}

Result<nlohmann::ordered_json> Community::community_list(std::string_view sort, std::string_view query,
                                                         std::uint32_t page) {
  const std::string_view order = sort == "likes" ? "likes" : "recent";
  const std::string text(first_chars(trim_white_space(query), 80));
  auto client = community_client();
  if (!client) return fail(client.error());
  http::Request r = community_request(*client, "GET", kCommunityAssets);
  r.url += fmt::format("?sort={}&q={}&page={}", order, http::percent_encode(text), page == 0 ? 1 : page);
  return exchange(*client, r);
}

Result<nlohmann::ordered_json> Community::community_like(std::string_view id, bool liked) {
  auto client = community_client();
  if (!client) return fail(client.error());
  auto checked = check_community_id(id);
  if (!checked) return fail(checked.error());
  return exchange(*client, json_post(*client, fmt::format("{}/{}/like", kCommunityAssets, *checked), {{"liked", liked}}));
}

Result<void> Community::community_report(std::string_view id, std::string_view reason, std::string_view details) {
  constexpr std::array<std::string_view, 4> kReasons{"inappropriate", "stolen", "broken", "other"};
  const std::string_view kept = std::ranges::find(kReasons, reason) != kReasons.end() ? reason : "other";
  const std::string said(first_chars(trim_white_space(details), 500));
  auto client = community_client();
  if (!client) return fail(client.error());
  auto checked = check_community_id(id);
  if (!checked) return fail(checked.error());
  auto answer = exchange(*client, json_post(*client, fmt::format("{}/{}/report", kCommunityAssets, *checked),
                                            {{"reason", kept}, {"details", said}}));
  if (!answer) return fail(answer.error());
  return {};
}

Result<void> Community::community_delete(std::string_view id) {
  auto client = community_client();
  if (!client) return fail(client.error());
  auto checked = check_community_id(id);
  if (!checked) return fail(checked.error());
  auto answer = exchange(*client, community_request(*client, "DELETE", fmt::format("{}/{}", kCommunityAssets, *checked)));
  if (!answer) return fail(answer.error());
  return {};
}

}  // namespace zelvador::community
