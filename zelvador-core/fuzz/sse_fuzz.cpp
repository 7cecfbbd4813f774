// Fuzzes the provider stream decoder: the bytes after a short header are
// pushed in pieces whose sizes the header gives (cycled; a size may be 0),
// and the payloads must be those of pushing the whole stream at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "properties.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n_sizes = 1 + data[0] % 8;
  if (size < 1 + n_sizes) return 0;
  const std::span<const std::uint8_t> sizes(data + 1, n_sizes);
  const std::string_view stream(reinterpret_cast<const char*>(data + 1 + n_sizes), size - 1 - n_sizes);
  // Kept from input to input, so that their room is allocated once; emptied
  // before returning, so that every payload is freed within its input.
  static std::vector<std::string> pieces, whole;
  const bool complete = zelvador::fuzz::sse_in_pieces(stream, sizes, pieces);
  if (complete) zelvador::fuzz::sse_at_once(stream, whole);
  if (complete && pieces != whole) std::abort();
  pieces.clear();
  whole.clear();
  return 0;
}
