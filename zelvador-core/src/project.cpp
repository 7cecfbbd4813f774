/*
 * Converts engines and targets to their stored names and back, using the enum value as the index
 * into the name arrays.
 */
#include "project.hpp"

namespace zelvador {

namespace {
template <class E, std::size_t N>
std::optional<E> parse_name(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == text) return static_cast<E>(i);
  return std::nullopt;
}
}  // namespace

std::string_view engine_name(EngineKind engine) { return kEngineKindNames[static_cast<std::size_t>(engine)]; }
std::string_view target_name(TargetPlatform target) { return kTargetPlatformNames[static_cast<std::size_t>(target)]; }
std::optional<EngineKind> parse_engine(std::string_view text) { return parse_name<EngineKind>(kEngineKindNames, text); }
std::optional<TargetPlatform> parse_target(std::string_view text) {
  return parse_name<TargetPlatform>(kTargetPlatformNames, text);
}

}  // namespace zelvador
