#include "provider/sse.hpp"

#include "util.hpp"

namespace zelvador::provider {

namespace {

// The payload of one event block, or nothing when it holds no data line.
// Each line is decoded as it is appended.
bool event_data(std::string_view block, std::string& out) {
  bool any = false;
  while (!block.empty()) {
    const std::size_t nl = block.find('\n');
    std::string_view line = block.substr(0, nl);
    block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
    if (!line.starts_with("data:")) continue;
    line.remove_prefix(5);
    if (line.starts_with(' ')) line.remove_prefix(1);
    if (any) out.push_back('\n');
    util::append_lossy_utf8(out, line);
    any = true;
  }
  return any;
}

}  // namespace

std::vector<std::string> SseDecoder::push(std::string_view chunk) {
  // The bytes are kept as they come. What cuts the stream ("\r", "\n", the
  // "data:" prefix) is ASCII, which decoding leaves as it is and never makes
  // of other bytes, so events are cut on the bytes and only their payloads
  // are decoded: a character cut between chunks is whole by then, and a
  // stream pushed in small pieces is not decoded piece by piece.
  // A "\r" already held may pair with a "\n" that starts this piece.
  const bool held_cr = text_.size() > start_ && text_.back() == '\r';
  const std::size_t from = held_cr ? text_.size() - 1 : text_.size();
  bool cr = held_cr, lf = false;
  for (const char c : chunk) {
    cr |= c == '\r';
    lf |= c == '\n';
  }
  text_.append(chunk);
  if (cr) {
    std::size_t w = from;
    for (std::size_t r = from; r < text_.size(); ++r) {
      if (text_[r] == '\r' && r + 1 < text_.size() && text_[r + 1] == '\n') continue;
      text_[w++] = text_[r];
    }
    text_.resize(w);
    if (scanned_ > text_.size()) scanned_ = text_.size();
  }

  // An event ends at a blank line, so only a piece with a line feed can end one.
  std::vector<std::string> payloads;
  if (lf) cut_events(payloads);
  scanned_ = text_.size();
  // Drop the consumed front once it dominates, so the buffer stays small.
  if (start_ > 0 && (start_ == text_.size() || start_ > 4096)) {
    text_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  return payloads;
}

void SseDecoder::cut_events(std::vector<std::string>& payloads) {
  std::size_t search = std::max(start_, scanned_ >= 2 ? scanned_ - 2 : std::size_t{0});
  for (;;) {
    const std::size_t end = text_.find("\n\n", search);
    if (end == std::string::npos) break;
    std::string payload;
    if (event_data(std::string_view(text_).substr(start_, end + 1 - start_), payload))
      payloads.push_back(std::move(payload));
    start_ = end + 2;
    search = start_;
  }
}

}  // namespace zelvador::provider
