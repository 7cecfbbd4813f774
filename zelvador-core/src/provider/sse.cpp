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

bool all_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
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

void SseDecoder::append_text(std::string_view valid) {
  // A "\r" already held may pair with a "\n" that starts this piece.
  const bool held_cr = text_.size() > start_ && text_.back() == '\r';
  const std::size_t from = held_cr ? text_.size() - 1 : text_.size();
  text_.append(valid);
  if (!held_cr && valid.find('\r') == std::string_view::npos) return;
  std::size_t w = from;
  for (std::size_t r = from; r < text_.size(); ++r) {
    if (text_[r] == '\r' && r + 1 < text_.size() && text_[r + 1] == '\n') continue;
    text_[w++] = text_[r];
  }
  text_.resize(w);
  if (scanned_ > text_.size()) scanned_ = text_.size();
}

std::vector<std::string> SseDecoder::push(std::string_view chunk) {
  // Decode: keep an unfinished character pending, replace every malformed one.
  std::string bytes;
  std::string_view input = chunk;
  if (!pending_.empty()) {
    bytes = std::move(pending_);
    bytes.append(chunk);
    input = bytes;
  }
  pending_.clear();
  const std::size_t tail = unfinished_tail(input);
  std::string_view body = input.substr(0, input.size() - tail);
  if (all_ascii(body)) {
    append_text(body);
  } else {
    append_text(util::lossy_utf8(body));
  }
  pending_.assign(input.substr(input.size() - tail));

  std::vector<std::string> payloads;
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
