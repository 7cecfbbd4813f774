// Properties the fuzz targets check and the unit tests check again on their
// own samples, written once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"
#include "provider/sse.hpp"

namespace zelvador::fuzz {

// Appends to `got` the payloads of the stream pushed in pieces of the given
// sizes (cycled, each taken modulo 65, so a piece may be empty); true when
// all of it was pushed, false when every size is a multiple of 65.
inline bool sse_in_pieces(std::string_view stream, std::span<const std::uint8_t> sizes, std::vector<std::string>& got) {
  provider::SseDecoder decoder;
  std::size_t at = 0;
  // A whole cycle of empty pieces would repeat for ever: it ends the pushing.
  for (std::size_t i = 0, empty_in_a_row = 0; at < stream.size() && empty_in_a_row < sizes.size(); ++i) {
    const std::size_t n = std::min<std::size_t>(sizes[i % sizes.size()] % 65, stream.size() - at);
    decoder.push(stream.substr(at, n), got);
    at += n;
    empty_in_a_row = n == 0 ? empty_in_a_row + 1 : 0;
  }
  return at == stream.size();
}

inline std::vector<std::string> sse_in_pieces(std::string_view stream, std::span<const std::uint8_t> sizes,
                                              bool& complete) {
  std::vector<std::string> got;
  complete = sse_in_pieces(stream, sizes, got);
  return got;
}

inline void sse_at_once(std::string_view stream, std::vector<std::string>& got) {
  provider::SseDecoder().push(stream, got);
}

inline std::vector<std::string> sse_at_once(std::string_view stream) { return provider::SseDecoder().push(stream); }

// What breaks the round trip of a record type on this text, or empty: where
// a reader (text or value tree) reads, the record written and read again is
// written the same; its value form reads back to it; and where both readers
// read, they read the same record.
template <class T>
std::string round_trip_fault(std::string_view text) {
  const auto from_text = codec::read_json<T>(text);
  std::string written;
  if (from_text) {
    written = codec::write_json(*from_text);
    const auto again = codec::read_json<T>(written);
    if (!again) return "its written form does not read: " + again.error().message;
    if (codec::write_json(*again) != written) return "read again, it writes otherwise";
    const auto as_value = codec::parse_json(codec::write_value(codec::to_value(*from_text)));
    if (!as_value) return "its value form is not JSON";
    const auto from_value = codec::read_value<T>(*as_value);
    if (!from_value) return "its value form does not read: " + from_value.error().message;
    if (codec::write_json(*from_value) != written) return "read from its value form, it writes otherwise";
  }
  const auto tree = codec::parse_json(text);
  if (!tree) return {};
  const auto from_tree = codec::read_value<T>(*tree);
  if (!from_tree) return {};
  const std::string tree_written = codec::write_json(*from_tree);
  const auto again = codec::read_json<T>(tree_written);
  if (!again || codec::write_json(*again) != tree_written) return "read from the tree, its written form does not read back";
  if (from_text && tree_written != written) return "the text and the tree reader read different records";
  return {};
}

}  // namespace zelvador::fuzz
