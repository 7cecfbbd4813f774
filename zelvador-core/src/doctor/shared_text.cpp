// The shared text's buffer and its JSON form.
#include "doctor/shared_text.hpp"

#include <cstring>
#include <new>
#include <ostream>

namespace zelvador::doctor {

SharedText::SharedText(std::string_view text) {
  if (text.empty()) return;
  // The count and the characters in one allocation.
  void* raw = ::operator new(sizeof(Block) + text.size());
  block_ = new (raw) Block{1};
  char* chars = static_cast<char*>(raw) + sizeof(Block);
  std::memcpy(chars, text.data(), text.size());
  data_ = chars;
  size_ = text.size();
}

void SharedText::release_block() noexcept {
  // The last holder frees the buffer without a locked instruction.
  if (block_->refs.load(std::memory_order_acquire) == 1 || block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block_->~Block();
    ::operator delete(block_);
  }
  block_ = nullptr;
}

std::ostream& operator<<(std::ostream& os, const SharedText& t) { return os << t.view(); }

bool shared_text_json::read_text(codec::TextReader& r, SharedText& out) {
  std::string s;
  if (!codec::read_string_text(r, s)) return false;
  out = SharedText(s);
  return true;
}

bool shared_text_json::read_tree(const nlohmann::json& v, SharedText& out, std::string& err) {
  std::string s;
  if (!codec::read_string_tree(v, s, err)) return false;
  out = SharedText(s);
  return true;
}

void shared_text_json::write(codec::Writer& w, const SharedText& v) { w.string(v.view()); }

void shared_text_json::to_value(const SharedText& v, nlohmann::ordered_json& out) {
  codec::tree::set_string(out, v.view());
}

}  // namespace zelvador::doctor
