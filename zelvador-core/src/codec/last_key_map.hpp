// A name-to-value map whose JSON object keeps the last value of a repeated
// name instead of failing the read, for the records whose own rules say so;
// the value tree and the writers are the plain map's. Fields name it with
// .with<codec::LastKeyMapCodec<T>>().
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "codec/codec.hpp"

namespace zelvador::codec {

template <class T>
struct LastKeyMapCodec {
  using M = std::map<std::string, T>;
  static bool read_text(TextReader& r, M& m) {
    m.clear();
    return read_map_text(r, &m, [](TextReader& r, void* p, std::string_view key) {
      std::string k(key);  // the view ends with the next string read
      T value{};
      if (!r.object_colon() || !Codec<T>::read_text(r, value)) return false;
      static_cast<M*>(p)->insert_or_assign(std::move(k), std::move(value));
      return true;
    });
  }
  static bool read_tree(const nlohmann::json& j, M& m, std::string& e) { return Codec<M>::read_tree(j, m, e); }
  static void write(Writer& w, const M& m) { Codec<M>::write(w, m); }
  static void to_value(const M& m, nlohmann::ordered_json& out) { Codec<M>::to_value(m, out); }
};

}  // namespace zelvador::codec
