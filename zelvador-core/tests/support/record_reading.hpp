// A record read by each of the codec's two readers, answered as the text a
// case table compares: "ok", or the reader's message (without the text
// reader's position).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "support/ui_records.hpp"

namespace zelvador::test {

// Read from stored text.
template <class T>
std::string read_text(const std::string& text) {
  auto r = codec::read_json<T>(text);
  return r ? kOk : unplaced(r.error().message);
}

// Read from a command's value tree.
template <class T>
std::string read_tree(const std::string& text) {
  auto r = codec::read_value<T>(nlohmann::json::parse(text));
  return r ? kOk : r.error().message;
}

}  // namespace zelvador::test
