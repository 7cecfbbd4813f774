/*
 * Sorts one message text into a call, a refusal or nothing. The text is parsed with bounded
 * nesting, then "id", "t" and "cmd" settle the kind. Only a call goes on to have its arguments,
 * body and headers filled in, the body through the base64 decoder.
 */
#include "page_message.hpp"

#include <openssl/evp.h>

#include "json_limit.hpp"

namespace quorvane {

std::optional<std::string> base64_decode(std::string_view in) {
  if (in.size() % 4 != 0) return std::nullopt;
  std::string out(in.size() / 4 * 3, '\0');
  if (in.empty()) return out;
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
  if (n < 0) return std::nullopt;
  // OpenSSL counts padding as decoded bytes, so it is taken off here: "TQ==" reports 3 and leaves
  // 1.
  std::size_t size = static_cast<std::size_t>(n);
  if (in.ends_with("==")) size -= 2;
  else if (in.ends_with('=')) size -= 1;
  out.resize(size);
  return out;
}

PageMessage read_page_message(std::string_view text) {
  PageMessage out;
  Json msg;
  // The envelope is one level, so the arguments get the codec's 127.
  const JsonRead read = parse_json_bounded(text, msg, kMaxJsonDepth + 1);
  if (read == JsonRead::too_deep) {
    // An id read before the stop still gets its answer.
    if (auto it = msg.is_object() ? msg.find("id") : msg.end(); it != msg.end() && it->is_primitive() && !it->is_null()) {
      out.kind = PageMessage::Kind::refused;
      out.id = *it;
      out.refusal = "malformed message: nested too deeply";
    }
    return out;
  }
  if (read != JsonRead::ok || !msg.is_object()) return out;
  // A missing id reads as null, and with no id a malformed message stays ignored.
  out.id = msg.value("id", Json());
  const auto t = msg.find("t");
  const auto cmd = msg.find("cmd");
  if (t == msg.end() || *t != "invoke" || cmd == msg.end() || !cmd->is_string()) {
    if (!out.id.is_null()) {
      out.kind = PageMessage::Kind::refused;
      out.refusal = "malformed message";
    }
    return out;
  }
  out.kind = PageMessage::Kind::invoke;
  out.cmd = cmd->get<std::string>();
  // Absent or null arguments leave the default empty object.
  if (auto it = msg.find("args"); it != msg.end() && !it->is_null()) out.args = std::move(*it);
  if (auto it = msg.find("body"); it != msg.end() && it->is_string()) {
    out.body = base64_decode(it->get_ref<const std::string&>());
    // Undecodable text still yields a call, with this flag set; a body that is not a string counts
    // as none.
    out.bad_body = !out.body;
  }
  if (auto it = msg.find("headers"); it != msg.end() && it->is_object())
    for (const auto& [k, v] : it->items())
      if (v.is_string()) out.headers[k] = v.get<std::string>();
  return out;
}

}  // namespace quorvane
