// A gzip body that inflates far beyond its own size: `decoded` zero bytes
// packed as run lengths, about a thousandth of that on the wire.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zelvador::test {

inline std::string gzip_of_zeros(std::uint64_t decoded) {
  z_stream z{};
  // 31: a gzip wrapper, as a server's "Content-Encoding: gzip" sends it.
  if (deflateInit2(&z, 1, Z_DEFLATED, 31, 9, Z_RLE) != Z_OK) throw std::runtime_error("deflateInit2");
  const std::string zeros(1u << 20, '\0');
  std::string out;
  char buf[1 << 16];
  for (std::uint64_t left = decoded;;) {
    const std::uint64_t take = left < zeros.size() ? left : zeros.size();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(take);
    left -= take;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int r;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      r = deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && r != Z_STREAM_END));
    if (flush == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out;
}

}  // namespace zelvador::test
