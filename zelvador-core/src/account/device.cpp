// The browser sign-in with a device code: begin, poll and the pending slot.
#include <fmt/format.h>

#include "account/account.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::account {

namespace {

constexpr std::uint64_t kLongestInterval = 60;
constexpr std::uint64_t kSlowDownStep = 5;

DevicePollResult poll_answer(DevicePollResult::State state, std::string detail = {}) {
  DevicePollResult r;
  r.state = state;
  r.detail = std::move(detail);
  return r;
}

nlohmann::ordered_json device_description() {
  nlohmann::ordered_json body;
  body["deviceName"] = device_name();
  body["platform"] = production::AppVersion::current().platform;
  body["appVersion"] = std::string(production::APP_VERSION);
  return body;
}

http::Request json_request(const AccountClient& client, std::string_view path, const nlohmann::ordered_json& body) {
  http::Request request = client.with_product_headers(path, std::nullopt);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = codec::write_value(body);
  return request;
}

// What one answer of the token endpoint means, before the slot is looked at again.
struct PollOutcome {
  enum class Kind { token, slow_down, passing_trouble, answer } kind = Kind::answer;
  DevicePollResult answer;  // pending, denied, expired or failed
  std::optional<DeviceToken> token;
};

PollOutcome classify(const std::expected<http::Response, http::Failure>& reply) {
  using K = PollOutcome::Kind;
  using St = DevicePollResult::State;
  if (!reply || reply->status >= 500) return {K::passing_trouble};
  const long status = reply->status;
  if (status == 200) {
    auto token = codec::read_json<DeviceToken>(reply->body);
    if (!token) return {K::answer, poll_answer(St::failed, fmt::format("unexpected answer: {}", token.error().message))};
    if (trim_white_space(token->access_token).empty())
      return {K::answer, poll_answer(St::failed, "the account site sent an empty token")};
    return {K::token, {}, std::move(*token)};
  }
  if (status == 400 || status == 401 || status == 403) {
    auto refusal = codec::read_json<ErrorBody>(reply->body);
    if (!refusal) return {K::answer, poll_answer(St::failed, fmt::format("the account site answered {}", status))};
    if (trim_white_space(refusal->error) == "slow_down") return {K::slow_down};
    return {K::answer, device_poll_outcome(refusal->error)};
  }
  if (status == 429) return {K::slow_down};
  return {K::answer, poll_answer(St::failed, fmt::format("the account site answered {}", status))};
}

}  // namespace

DevicePollResult device_poll_outcome(std::string_view code_text) {
  using St = DevicePollResult::State;
  const std::string_view code = trim_white_space(code_text);
  if (code == "authorization_pending") return poll_answer(St::pending);
  if (code == "access_denied") return poll_answer(St::denied);
  if (code == "expired_token") return poll_answer(St::expired);
  // slow_down raises the interval, which only the poll knows.
  if (code == "slow_down") return poll_answer(St::pending);
  return poll_answer(St::failed, fmt::format("the account site answered {}", code));
}

std::chrono::steady_clock::time_point saturating_deadline(std::chrono::steady_clock::time_point now,
                                                          std::uint64_t seconds) {
  using Clock = std::chrono::steady_clock;
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  if (room <= 0 || seconds >= static_cast<std::uint64_t>(room)) return Clock::time_point::max();
  return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

Result<DeviceBegin> Accounts::begin_sign_in(std::optional<std::string_view> via) {
  auto base = account_base_url();
  if (!base) return fail(std::move(base).error());
  auto client = AccountClient::create(*base);
  if (!client) return fail(std::move(client).error());

  const http::Request request = json_request(*client, "/api/app/device/start", device_description());
  auto reply = client->send(request);
  if (!reply)
    return fail(CoreError::invalid(fmt::format("Could not reach the Quorvane account site: {}",
                                               account_transport_error(reply.error(), request.url))));
  if (reply->status < 200 || reply->status > 299)
    return fail(CoreError::invalid(fmt::format("The Quorvane account site answered {}.", reply->status)));
  auto started = codec::read_json<DeviceStart>(reply->body);
  if (!started)
    return fail(CoreError::invalid(
        fmt::format("Unexpected answer from the Quorvane account site: {}", started.error().message)));
  if (trim_white_space(started->device_code).empty() || trim_white_space(started->user_code).empty())
    return fail(CoreError::invalid("The Quorvane account site did not send a sign-in code."));

  DeviceBegin begun;
  DeviceSignInStart& start = begun.start;
  start.user_code = started->user_code;
  start.verification_uri = started->verification_uri;
  start.verification_uri_complete = trim_white_space(started->verification_uri_complete).empty()
                                        ? started->verification_uri
                                        : started->verification_uri_complete;
  start.expires_in = started->expires_in;
  start.interval = std::clamp<std::uint64_t>(started->interval, 1, kLongestInterval);
  {
    std::lock_guard lock(pending_mutex_);
    pending_ = PendingDeviceSignIn{started->device_code,
                                   saturating_deadline(std::chrono::steady_clock::now(),
                                                       std::max<std::uint64_t>(started->expires_in, 1)),
                                   start.interval};
  }

  std::string page = start.verification_uri_complete;
  if (via && *via == "discord")
    page = *base + "/api/auth/discord?mode=login&redirectTo=" +
           http::percent_encode("/app/connect?code=" + start.user_code);
  // A page off the account site is not opened; the user still has the code.
  if (auto checked = open_account_url(page)) begun.page = std::move(*checked);
  return begun;
}

Result<DevicePollResult> Accounts::poll_sign_in() {
  using St = DevicePollResult::State;
  std::string device_code;
  std::uint64_t interval = 0;
  {
    std::lock_guard lock(pending_mutex_);
    if (!pending_) return poll_answer(St::expired);
    if (std::chrono::steady_clock::now() >= pending_->deadline) {
      pending_.reset();
      return poll_answer(St::expired);
    }
    device_code = pending_->device_code;
    interval = pending_->interval;
  }
  auto base = account_base_url();
  if (!base) return fail(std::move(base).error());
  auto client = AccountClient::create(std::move(*base));
  if (!client) return fail(std::move(client).error());

  nlohmann::ordered_json body;
  body["deviceCode"] = device_code;
  PollOutcome outcome = classify(client->send(json_request(*client, "/api/app/device/token", body)));

  using K = PollOutcome::Kind;
  {
    std::lock_guard lock(pending_mutex_);
    // Cancelled, restarted or ended while the request was out: its outcome is dropped.
    if (!pending_ || pending_->device_code != device_code) return poll_answer(St::expired);
    if (outcome.kind == K::slow_down) {
      interval = std::min(interval + kSlowDownStep, kLongestInterval);
      pending_->interval = interval;
    }
    const bool ends = outcome.kind == K::token || (outcome.kind == K::answer && outcome.answer.state != St::pending);
    if (ends) pending_.reset();
  }
  switch (outcome.kind) {
    case K::slow_down:
    case K::passing_trouble: {
      DevicePollResult r = poll_answer(St::pending);
      r.interval = interval;
      r.retrying = outcome.kind == K::passing_trouble;
      return r;
    }
    case K::token: {
      SessionMeta meta;
      meta.app_version = std::string(production::APP_VERSION);
      meta.last_account = outcome.token->account;
      meta.last_verified_at = util::now_rfc3339();
      if (auto kept = save_session(outcome.token->access_token, meta); !kept)
        return poll_answer(St::failed, kept.error().message());
      return poll_answer(St::complete);
    }
    case K::answer:
      if (outcome.answer.state == St::pending) outcome.answer.interval = interval;
      return outcome.answer;
  }
  return poll_answer(St::expired);
}

}  // namespace zelvador::account
