// The page's messages on the UI transport, read into what the server acts on:
// a command call, a refusal to answer, or nothing. Kept apart from the
// server so that the reader can be driven alone (tests, fuzzing).
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "dispatcher.hpp"

namespace quorvane {

// The largest message the page may send: pasted images and recordings
// travel as base64.
inline constexpr std::size_t kMaxPageMessage = 256u << 20;

struct PageMessage {
  enum class Kind { ignored, refused, invoke };
  Kind kind = Kind::ignored;
  Json id;              // refused, invoke: the call id to answer
  std::string refusal;  // refused: the answer's text
  std::string cmd;      // invoke
  Json args = Json::object();
  std::optional<std::string> body;  // invoke: the decoded raw body, when one came
  bool bad_body = false;            // invoke: a body came that is not base64
  std::map<std::string, std::string> headers;
};

// Reads one text message of the page. Never fails: what cannot be a call is
// `ignored` (no id to answer) or `refused` (with the id and the reason).
PageMessage read_page_message(std::string_view text);

// The bytes of standard base64 text, or nothing when it is not that.
std::optional<std::string> base64_decode(std::string_view in);

}  // namespace quorvane
