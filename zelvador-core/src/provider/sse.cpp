#include "provider/sse.hpp"

#include "util.hpp"

namespace zelvador::provider {

namespace {

// Bytes a sequence led by `c` takes, 0 for a byte that cannot lead.
std::size_t lead_length(unsigned char c) {
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// Whether the second byte may follow this lead byte.
bool second_ok(unsigned char lead, unsigned char c) {
  if ((c & 0xC0) != 0x80) return false;
  if (lead == 0xE0) return c >= 0xA0;
  if (lead == 0xED) return c <= 0x9F;
  if (lead == 0xF0) return c >= 0x90;
  if (lead == 0xF4) return c <= 0x8F;
  return true;
}

// Length of a trailing, so far well-formed but unfinished character.
std::size_t unfinished_tail(std::string_view s) {
  const std::size_t max_back = std::min<std::size_t>(3, s.size());
  for (std::size_t back = 1; back <= max_back; ++back) {
    const auto lead = static_cast<unsigned char>(s[s.size() - back]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t need = lead_length(lead);
    if (need <= back) return 0;
    for (std::size_t k = 1; k < back; ++k) {
      const auto c = static_cast<unsigned char>(s[s.size() - back + k]);
      if (k == 1 ? !second_ok(lead, c) : (c & 0xC0) != 0x80) return 0;
    }
    return back;
  }
  return 0;
}

// The payload of one event block, or nothing when it holds no data line.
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
    out.append(line);
    any = true;
  }
  return any;
}

}  // namespace

bool SseDecoder::append_text(std::string_view bytes) {
  // A "\r" already held may pair with a "\n" that starts this piece.
  const bool held_cr = text_.size() > start_ && text_.back() == '\r';
  const std::size_t from = held_cr ? text_.size() - 1 : text_.size();
  bool cr = held_cr, lf = false, ascii = true;
  for (const char c : bytes) {
    cr |= c == '\r';
    lf |= c == '\n';
    ascii &= static_cast<unsigned char>(c) < 0x80;
  }
  if (!ascii) {
    util::append_lossy_utf8(text_, bytes);
  } else if (bytes.size() <= 16) {
    // A stream pushed in small pieces: no call into the copy for a few bytes.
    for (const char c : bytes) text_.push_back(c);
  } else {
    text_.append(bytes);
  }
  if (!cr) return lf;
  std::size_t w = from;
  for (std::size_t r = from; r < text_.size(); ++r) {
    if (text_[r] == '\r' && r + 1 < text_.size() && text_[r + 1] == '\n') continue;
    text_[w++] = text_[r];
  }
  text_.resize(w);
  if (scanned_ > text_.size()) scanned_ = text_.size();
  return lf;
}

bool SseDecoder::decode(std::string_view bytes) {
  const std::size_t tail = unfinished_tail(bytes);
  const bool lf = append_text(bytes.substr(0, bytes.size() - tail));
  if (tail == 0) pending_.clear();
  else pending_.assign(bytes.substr(bytes.size() - tail));
  return lf;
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

bool SseDecoder::finish_pending(std::string_view& chunk) {
  // The character cut at the end of the last chunk is finished (or found
  // malformed) with as few bytes of this one as it takes, so that the held
  // bytes never make a copy of the whole chunk.
  bool lf = false;
  while (!pending_.empty() && !chunk.empty()) {
    std::string head = std::move(pending_);
    pending_.clear();
    const std::size_t take = std::min(chunk.size(), lead_length(static_cast<unsigned char>(head[0])) - head.size());
    head.append(chunk.substr(0, take));
    chunk.remove_prefix(take);
    lf |= decode(head);
  }
  return lf;
}

std::vector<std::string> SseDecoder::push(std::string_view chunk) {
  bool lf = !pending_.empty() && finish_pending(chunk);
  if (!chunk.empty()) lf |= decode(chunk);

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

}  // namespace zelvador::provider
