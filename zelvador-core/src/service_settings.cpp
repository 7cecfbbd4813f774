#include <fmt/format.h>

#include "service.hpp"
#include "text.hpp"

namespace zelvador {

FallbackRoute Service::fallback_route(const AppSettings& s, std::string_view primary_provider_id) {
  if (!s.fallback_provider_id || *s.fallback_provider_id == primary_provider_id) return {};
  if (trim_white_space(s.fallback_model).empty())
    return {FallbackRoute::Kind::Unavailable, "no fallback model is configured", {}};
  auto route = provider_with_key(*s.fallback_provider_id, s.fallback_model);
  if (route) return {FallbackRoute::Kind::Available, {}, std::move(*route)};
  const CoreError& e = route.error();
  if (e.kind() == ErrorKind::MissingCredentials)
    return {FallbackRoute::Kind::Unavailable, fmt::format("{} is not connected", e.payload()), {}};
  return {FallbackRoute::Kind::Unavailable, e.message(), {}};
}

}  // namespace zelvador
