// The width and height a PNG's header gives (0, 0 when it is not one).
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

namespace zelvador::test {

inline std::pair<std::uint32_t, std::uint32_t> png_size(std::string_view png) {
  if (png.size() < 24 || png.substr(1, 3) != "PNG") return {0, 0};
  const auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(png[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

}  // namespace zelvador::test
