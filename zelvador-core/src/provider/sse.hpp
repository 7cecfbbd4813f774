// Server-sent events of one streamed reply: bytes in, data payloads out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelvador::provider {

class SseDecoder {
 public:
  // The data payloads of the events this chunk completes, in order. Bytes
  // that do not form valid UTF-8 become U+FFFD; a character cut at the end of
  // the chunk waits for its rest.
  std::vector<std::string> push(std::string_view chunk) {
    std::vector<std::string> payloads;
    push(chunk, payloads);
    return payloads;
  }
  // The same payloads appended to `payloads`, whose room a caller pushing
  // many small chunks can keep from push to push.
  void push(std::string_view chunk, std::vector<std::string>& payloads);
  // The bytes kept for an event not yet complete.
  std::size_t held() const { return text_.size() - start_; }

 private:
  std::string text_;      // bytes not yet cut into events
  std::size_t start_ = 0;  // text_ before this offset is already consumed
  std::size_t scanned_ = 0;  // no "\n\n" starts before this offset
};

}  // namespace zelvador::provider
