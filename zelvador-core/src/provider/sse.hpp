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
  std::vector<std::string> push(std::string_view chunk);

 private:
  // Decodes bytes after the pending ones (none): an unfinished character at
  // their end becomes pending. Both say whether the text gained a line feed.
  bool decode(std::string_view bytes);
  bool append_text(std::string_view bytes);
  // Takes from the chunk what finishes the pending character.
  bool finish_pending(std::string_view& chunk);
  // The payloads of the events the text now completes.
  void cut_events(std::vector<std::string>& payloads);
  std::string pending_;   // the first bytes of one unfinished character
  std::string text_;      // decoded text not yet cut into events
  std::size_t start_ = 0;  // text_ before this offset is already consumed
  std::size_t scanned_ = 0;  // no "\n\n" starts before this offset
};

}  // namespace zelvador::provider
