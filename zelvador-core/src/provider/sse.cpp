#include "provider/sse.hpp"

#include <cstring>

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
    // Most lines of a stream are data lines; the first byte turns the others away.
    if (line.empty() || line.front() != 'd' || !line.starts_with("data:")) continue;
    line.remove_prefix(5);
    if (line.starts_with(' ')) line.remove_prefix(1);
    if (any) out.push_back('\n');
    // The payload is at most the rest of the block (more only where bytes
    // are replaced): room for it at once rather than line by line.
    else out.reserve(line.size() + block.size());
    util::append_lossy_utf8(out, line);
    any = true;
  }
  return any;
}

// Where the first "\n\n" at or after `from` starts, or npos. A line feed is
// looked for and the byte after it checked, with no compare of two bytes.
std::size_t blank_line(std::string_view text, std::size_t from) {
  // A pair starts before the last byte.
  for (std::size_t at = from; at + 1 < text.size();) {
    const void* nl = std::memchr(text.data() + at, '\n', text.size() - 1 - at);
    if (nl == nullptr) break;
    at = static_cast<std::size_t>(static_cast<const char*>(nl) - text.data());
    if (text[at + 1] == '\n') return at;
    at += 2;  // the byte after is no line feed, so no pair starts there either
  }
  return std::string_view::npos;
}

// Appends the payloads of the events `text` completes from `begin` on, whose
// ends are looked for from `search`; returns where the unfinished rest starts.
std::size_t cut_events(std::string_view text, std::size_t begin, std::size_t search,
                       std::vector<std::string>& payloads) {
  for (std::size_t end; (end = blank_line(text, search)) != std::string_view::npos; search = begin) {
    // Decoded in place: an event without data takes its empty payload back.
    payloads.emplace_back();
    if (!event_data(text.substr(begin, end + 1 - begin), payloads.back())) payloads.pop_back();
    begin = end + 2;
  }
  return begin;
}

}  // namespace

void SseDecoder::push(std::string_view chunk, std::vector<std::string>& payloads) {
  // The bytes are kept as they come. What cuts the stream ("\r", "\n", the
  // "data:" prefix) is ASCII, which decoding leaves as it is and never makes
  // of other bytes, so events are cut on the bytes and only their payloads
  // are decoded: a character cut between chunks is whole by then, and a
  // stream pushed in small pieces is not decoded piece by piece.
  const bool held = text_.size() > start_;
  if (!held && chunk.find('\r') == std::string_view::npos) {
    // Nothing held and no line end to rewrite: the events are cut from the
    // chunk itself, and only its unfinished rest is kept.
    text_.assign(chunk.substr(cut_events(chunk, 0, 0, payloads)));
    start_ = 0;
    scanned_ = text_.size();
    return;
  }
  // The new bytes, and a "\r" already held that may pair with a "\n" that
  // starts this piece, go through once: "\r\n" becomes "\n", and a line feed
  // is noted, since only a piece with one can end an event. (A byte at a
  // time: a stream pushed in small pieces would spend more on calls.)
  const std::size_t from = held && text_.back() == '\r' ? text_.size() - 1 : text_.size();
  text_.append(chunk);
  bool lf = false;
  std::size_t w = from;
  for (std::size_t r = from; r < text_.size(); ++r) {
    const char c = text_[r];
    if (c == '\r' && r + 1 < text_.size() && text_[r + 1] == '\n') continue;
    lf |= c == '\n';
    text_[w++] = c;
  }
  text_.resize(w);
  if (scanned_ > text_.size()) scanned_ = text_.size();

  if (lf) start_ = cut_events(text_, start_, std::max(start_, scanned_ >= 2 ? scanned_ - 2 : std::size_t{0}), payloads);
  scanned_ = text_.size();
  // Drop the consumed front once it dominates, so the buffer stays small.
  if (start_ > 0 && (start_ == text_.size() || start_ > 4096)) {
    text_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
}

}  // namespace zelvador::provider
