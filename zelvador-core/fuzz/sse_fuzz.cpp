// Fuzzes the provider stream decoder: the bytes after a short header are
// pushed in pieces whose sizes the header gives (cycled; a size may be 0),
// and the payloads must be those of pushing the whole stream at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "provider/sse.hpp"

using zelvador::provider::SseDecoder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n_sizes = 1 + data[0] % 8;
  if (size < 1 + n_sizes) return 0;
  const std::uint8_t* sizes = data + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1 + n_sizes), size - 1 - n_sizes);

  SseDecoder whole;
  std::vector<std::string> expected = whole.push(stream);

  SseDecoder pieces;
  std::vector<std::string> got;
  std::size_t at = 0;
  for (std::size_t i = 0; at < stream.size(); ++i) {
    const std::size_t n = std::min<std::size_t>(sizes[i % n_sizes] % 65, stream.size() - at);
    for (auto& p : pieces.push(stream.substr(at, n))) got.push_back(std::move(p));
    at += n;
    if (i > 16 * stream.size() + 16) break;  // all sizes 0: nothing more arrives
  }
  if (at == stream.size() && got != expected) std::abort();
  return 0;
}
