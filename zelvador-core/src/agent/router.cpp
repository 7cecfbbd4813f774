/*
 * Gets one streamed answer by asking the primary provider and, if its error qualifies, the
 * fallback. Both attempts write to the same event sink, so a listener may receive text from a
 * primary that broke off midway and then the fallback's text, with the `on_fallback` call between
 * them as the divider. No state is kept between calls.
 */
#include "agent/router.hpp"

#include <fmt/format.h>

namespace zelvador::agent::router {

namespace {

// Failures that another provider may well not share.
bool wants_fallback(const CoreError& e, const runtime::CancellationToken& cancel) {
  // The kind is tested first because the switch reads a failure reason that belongs to Provider
  // errors. A fired token also stops here, so a connection dropped by cancelling does not start a
  // second request.
  if (e.kind() != ErrorKind::Provider || cancel.is_cancelled()) return false;
  switch (e.provider_failure()) {
    case ProviderFailure::Network:
    case ProviderFailure::RateLimited:
    case ProviderFailure::Unavailable:
    case ProviderFailure::Authentication:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<RouteOutcome> route(const provider::ProviderRoute& primary, const FallbackRoute& fallback,
                           provider::ChatRequest request, const provider::EventSink& on_event,
                           const FallbackSink& on_fallback, const runtime::CancellationToken& cancel) {
  const provider::ProviderDescriptor first = primary.provider->descriptor();
  request.model = primary.model;
  // The request is passed without a move because the fallback may need it again; only the second
  // attempt gives it away.
  auto answer = primary.provider->stream(primary.api_key, request, on_event, cancel);
  if (answer) return RouteOutcome{std::move(*answer), first.id, std::nullopt};

  const CoreError& primary_error = answer.error();
  if (!wants_fallback(primary_error, cancel)) return fail(primary_error);
  if (fallback.kind == FallbackRoute::Kind::None) return fail(primary_error);
  if (fallback.kind == FallbackRoute::Kind::Unavailable) {
    on_event(provider::ProviderEvent::notice(fmt::format("Primary provider {} failed. Fallback provider not used: {}.",
                                                         first.display_name, fallback.reason)));
    return fail(primary_error);
  }

  const auto& second_route = fallback.route;
  const provider::ProviderDescriptor second = second_route.provider->descriptor();
  FallbackRecord record{first.id, primary_error.message(), second.id, second_route.model};
  // Announced before the second stream starts, so listeners learn of the switch ahead of the
  // fallback's first text.
  on_fallback(record);
  request.model = second_route.model;
  auto second_answer = second_route.provider->stream(second_route.api_key, std::move(request), on_event, cancel);
  if (second_answer) return RouteOutcome{std::move(*second_answer), second.id, std::move(record)};

  const CoreError& second_error = second_answer.error();
  // A cancel during the second attempt must stay Cancelled; wrapped below, it would look like a
  // provider failure.
  if (second_error.kind() == ErrorKind::Cancelled) return fail(second_error);
  // The fallback's kind wins: a primary Network error followed by a RateLimited fallback gives
  // RateLimited, with both messages in the text. An error of another kind has no provider failure
  // to pass on and becomes Other.
  const ProviderFailure kind =
      second_error.kind() == ErrorKind::Provider ? second_error.provider_failure() : ProviderFailure::Other;
  return fail(CoreError::provider(kind, fmt::format("Primary provider {} failed ({}) and fallback provider {} also "
                                                    "failed ({}).",
                                                    first.display_name, primary_error.message(),
                                                    second.display_name, second_error.message())));
}

}  // namespace zelvador::agent::router
