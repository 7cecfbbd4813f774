// The provider router of an agent run: one streamed answer from the run's
// primary provider and, when that provider fails for a reason another
// provider may not share, exactly one try of the configured fallback.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "agent/task.hpp"
#include "provider/provider.hpp"

namespace zelvador::agent {

// What a run whose primary provider fails may fall back to: none (none set,
// or it is the primary itself), an unavailable one with its reason, or an
// available one with its provider, key and model.
struct FallbackRoute {
  enum class Kind { None, Unavailable, Available } kind = Kind::None;
  std::string reason;             // when unavailable, such as "no fallback model is configured"
  provider::ProviderRoute route;  // when available

  static FallbackRoute unavailable(std::string reason) { return {Kind::Unavailable, std::move(reason), {}}; }
  static FallbackRoute available(provider::ProviderRoute route) { return {Kind::Available, {}, std::move(route)}; }
};

struct RouteOutcome {
  provider::ChatResponse output;
  std::string provider_id;                // the descriptor id of the provider that answered
  std::optional<FallbackRecord> fallback;  // set when the fallback answered
};

namespace router {

using FallbackSink = std::function<void(const FallbackRecord&)>;

// Streams the request from the primary route (the request's model set to the
// route's). A Network, RateLimited, Unavailable or Authentication failure,
// while `cancel` has not fired, turns to the fallback route: none returns the
// primary error; unavailable passes a notice to `on_event` and returns the
// primary error; available announces the FallbackRecord on `on_fallback`,
// then streams from it once. Every other primary error is returned unchanged.
// A failed fallback gives Cancelled unchanged, or a Provider error naming
// both providers with the fallback's failure kind.
Result<RouteOutcome> route(const provider::ProviderRoute& primary, const FallbackRoute& fallback,
                           provider::ChatRequest request, const provider::EventSink& on_event,
                           const FallbackSink& on_fallback, const runtime::CancellationToken& cancel);

}  // namespace router

}  // namespace zelvador::agent
