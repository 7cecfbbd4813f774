// Feeds the Studio bridge's request reader arbitrary bytes in arbitrary read
// sizes. The first byte picks the piece size, as the socket may deliver any
// split of the same bytes; the reader must never crash or read out of bounds,
// and a finished request must respect the reader's limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bridge/http.hpp"

using zelvador::bridge::RequestParser;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % zelvador::bridge::kReadSize;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  RequestParser parser(zelvador::bridge::PeerAddress::v4(127, 0, 0, 1));
  RequestParser::Step step = RequestParser::Step::more;
  while (!bytes.empty() && step == RequestParser::Step::more) {
    const std::size_t n = bytes.size() < piece ? bytes.size() : piece;
    step = parser.feed(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
  if (step == RequestParser::Step::more) step = parser.end_of_stream();
  if (step == RequestParser::Step::done) {
    const auto request = parser.take();
    if (request.body.size() > zelvador::bridge::kBodyLimit) std::abort();
    if (request.path.find('?') != std::string_view::npos) std::abort();
    for (const auto& [name, value] : request.headers)
      for (char c : name)
        if (c >= 'A' && c <= 'Z') std::abort();
  } else if (step == RequestParser::Step::failed && parser.error().empty()) {
    std::abort();
  }
  return 0;
}
