// A text many findings hold at once: a scan's findings repeat a few texts
// (the rule's id and why-text, the script's path, the scan's time) tens of
// thousands of times, and each copy of a std::string is an allocation to
// make and, later, to free. Copies of a SharedText share one buffer; a text
// of static storage (the catalogue's, a rule's constant wording) has none.
// Written and read as a JSON string.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "codec/codec.hpp"

namespace zelvador::doctor {

class SharedText {
 public:
  SharedText() = default;
  // Copies the text into a buffer of its own: one allocation (the count and
  // the characters together), none when empty.
  SharedText(std::string_view text) {  // NOLINT: a text is a text
    if (text.empty()) return;
    void* raw = ::operator new(sizeof(Block) + text.size());
    block_ = new (raw) Block{1};
    char* chars = static_cast<char*>(raw) + sizeof(Block);
    std::memcpy(chars, text.data(), text.size());
    data_ = chars;
    size_ = text.size();
  }
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  SharedText(const char* text) : SharedText(std::string_view(text)) {}
  // A text that outlives every copy (a literal, the catalogue): held, not copied.
  static SharedText of_static(std::string_view text) {
    SharedText t;
    t.data_ = text.data();
    t.size_ = text.size();
    return t;
  }

  SharedText(const SharedText& other) noexcept : data_(other.data_), size_(other.size_), block_(other.block_) {
    if (block_ != nullptr) block_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& other) noexcept
      : data_(std::exchange(other.data_, "")), size_(std::exchange(other.size_, 0)),
        block_(std::exchange(other.block_, nullptr)) {}
  SharedText& operator=(const SharedText& other) noexcept {
    SharedText copy(other);
    swap(copy);
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, "");
      size_ = std::exchange(other.size_, 0);
      block_ = std::exchange(other.block_, nullptr);
    }
    return *this;
  }
  ~SharedText() { release(); }

  std::string_view view() const { return {data_, size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: read as a view everywhere
  std::string str() const { return std::string(view()); }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The same text in a buffer of its own, or this one when it has none (a
  // static text): a copy kept longer than the pool it was written in.
  SharedText detached() const { return block_ == nullptr ? *this : SharedText(view()); }
  // Whether this is the only holder of its buffer (a static text has none).
  bool held_alone() const { return block_ != nullptr && block_->refs.load(std::memory_order_relaxed) == 1; }
  bool starts_with(std::string_view s) const { return view().starts_with(s); }
  bool ends_with(std::string_view s) const { return view().ends_with(s); }
  std::size_t find(std::string_view s, std::size_t from = 0) const { return view().find(s, from); }

  void swap(SharedText& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(block_, other.block_);
  }

  friend bool operator==(const SharedText& a, const SharedText& b) { return a.view() == b.view(); }
  friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) { return a.view() <=> b.view(); }
  friend bool operator==(const SharedText& a, std::string_view b) { return a.view() == b; }
  friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) { return a.view() <=> b; }
  friend bool operator==(const SharedText& a, const std::string& b) { return a.view() == std::string_view(b); }
  friend std::strong_ordering operator<=>(const SharedText& a, const std::string& b) {
    return a.view() <=> std::string_view(b);
  }
  friend bool operator==(const SharedText& a, const char* b) { return a.view() == std::string_view(b); }
  friend std::strong_ordering operator<=>(const SharedText& a, const char* b) {
    return a.view() <=> std::string_view(b);
  }
  friend std::string operator+(const SharedText& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(std::string a, const SharedText& b) { return a.append(b.view()); }
  friend std::string operator+(const char* a, const SharedText& b) { return std::string(a).append(b.view()); }

 private:
  friend class TextPool;
  struct Block {
    std::atomic<std::uint32_t> refs;
  };
  // A holder of `block`, whose count the caller has already raised.
  SharedText(const char* data, std::size_t size, Block* block) : data_(data), size_(size), block_(block) {}
  // Most texts a scan moves or drops are static or moved from: no call for them.
  void release() noexcept {
    if (block_ != nullptr) release_block();
  }
  void release_block() noexcept {
    // The last holder frees the buffer without a locked instruction.
    if (block_->refs.load(std::memory_order_acquire) == 1 ||
        block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      block_->~Block();
      ::operator delete(block_);
    }
    block_ = nullptr;
  }

  const char* data_ = "";
  std::size_t size_ = 0;
  Block* block_ = nullptr;  // the shared buffer, the text just after it; none for a static text
};

// Texts written one after another into shared chunks, each handed out as a
// SharedText holding its chunk: the thousands of texts a scan makes cost a
// few allocations, and letting them go a count each. A pool is filled on one
// thread; its texts may be held and let go on any.
class TextPool {
 public:
  TextPool() = default;
  TextPool(const TextPool&) = delete;
  TextPool& operator=(const TextPool&) = delete;
  TextPool(TextPool&& other) noexcept
      : chunk_(std::exchange(other.chunk_, nullptr)), at_(std::exchange(other.at_, nullptr)),
        end_(std::exchange(other.end_, nullptr)) {}
  TextPool& operator=(TextPool&& other) noexcept {
    if (this != &other) {
      drop();
      chunk_ = std::exchange(other.chunk_, nullptr);
      at_ = std::exchange(other.at_, nullptr);
      end_ = std::exchange(other.end_, nullptr);
    }
    return *this;
  }
  ~TextPool() { drop(); }

  SharedText add(std::string_view text) {
    if (text.empty()) return {};
    // A long text would leave most of a chunk unused: it gets its own buffer.
    if (text.size() > kChunkChars / 8) return SharedText(text);
    if (static_cast<std::size_t>(end_ - at_) < text.size()) start_chunk();
    char* const chars = at_;
    std::memcpy(chars, text.data(), text.size());
    at_ += text.size();
    chunk_->refs.fetch_add(1, std::memory_order_relaxed);
    return SharedText(chars, text.size(), chunk_);
  }

  // Room for `bytes`, aligned for any list element, taken from the pool of
  // the thread (see Use) when there is one and the room is small, else from
  // the heap; either way let go with `give_back`.
  static void* take(std::size_t bytes) {
    TextPool* pool = current_;
    if (pool == nullptr || bytes > kChunkChars / 8) {
      auto* raw = static_cast<char*>(::operator new(kRoomHeader + bytes));
      *reinterpret_cast<Block**>(raw) = nullptr;
      return raw + kRoomHeader;
    }
    auto gap = static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(pool->at_) & (kRoomHeader - 1));
    if (static_cast<std::size_t>(pool->end_ - pool->at_) < gap + kRoomHeader + bytes) {
      pool->start_chunk();
      gap = static_cast<std::size_t>(-reinterpret_cast<std::uintptr_t>(pool->at_) & (kRoomHeader - 1));
    }
    char* const header = pool->at_ + gap;
    *reinterpret_cast<Block**>(header) = pool->chunk_;
    pool->chunk_->refs.fetch_add(1, std::memory_order_relaxed);
    pool->at_ = header + kRoomHeader + bytes;
    return header + kRoomHeader;
  }
  static void give_back(void* room) noexcept {
    char* const header = static_cast<char*>(room) - kRoomHeader;
    Block* const chunk = *reinterpret_cast<Block**>(header);
    if (chunk == nullptr) ::operator delete(header);
    else SharedText(nullptr, 0, chunk).release();
  }

  // While it lives, the lists the thread makes take their room from `pool`.
  class Use {
   public:
    explicit Use(TextPool& pool) : before_(std::exchange(current_, &pool)) {}
    ~Use() { current_ = before_; }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    TextPool* before_;
  };
  // While it lives, the lists the thread makes take their room from the heap.
  class Heap {
   public:
    Heap() : before_(std::exchange(current_, nullptr)) {}
    ~Heap() { current_ = before_; }
    Heap(const Heap&) = delete;
    Heap& operator=(const Heap&) = delete;

   private:
    TextPool* before_;
  };

 private:
  using Block = SharedText::Block;
  static constexpr std::size_t kChunkChars = 32 * 1024 - sizeof(Block);
  static constexpr std::size_t kRoomHeader = 16;  // the chunk, and the alignment of what follows
  static inline thread_local TextPool* current_ = nullptr;

  void start_chunk() {
    drop();
    void* raw = ::operator new(sizeof(Block) + kChunkChars);
    chunk_ = new (raw) Block{1};  // the pool's own hold, until it moves on
    at_ = static_cast<char*>(raw) + sizeof(Block);
    end_ = at_ + kChunkChars;
  }
  void drop() noexcept {
    if (chunk_ == nullptr) return;
    SharedText(nullptr, 0, chunk_).release();  // the pool's hold
    chunk_ = nullptr;
    at_ = end_ = nullptr;
  }

  Block* chunk_ = nullptr;
  char* at_ = nullptr;
  char* end_ = nullptr;
};

// The allocator of a finding's lists: while a scan runs, their room comes
// from the scan's chunks, so that letting a finding go frees nothing of its
// own; elsewhere from the heap.
template <class T>
struct ListAllocator {
  using value_type = T;
  static_assert(alignof(T) <= 16);
  ListAllocator() = default;
  template <class U>
  ListAllocator(const ListAllocator<U>&) noexcept {}  // NOLINT: rebinding
  T* allocate(std::size_t n) { return static_cast<T*>(TextPool::take(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { TextPool::give_back(p); }
  friend bool operator==(const ListAllocator&, const ListAllocator&) { return true; }
};

inline std::ostream& operator<<(std::ostream& os, const SharedText& t) { return os << t.view(); }

// Defined here, not in a source of the area, so that whatever reads or
// writes Doctor records needs nothing more of it to link.
namespace shared_text_json {
inline bool read_text(codec::TextReader& r, SharedText& out) {
  std::string s;
  if (!codec::read_string_text(r, s)) return false;
  out = SharedText(s);
  return true;
}
inline bool read_tree(const nlohmann::json& v, SharedText& out, std::string& err) {
  std::string s;
  if (!codec::read_string_tree(v, s, err)) return false;
  out = SharedText(s);
  return true;
}
inline void write(codec::Writer& w, const SharedText& v) { w.string(v.view()); }
inline void to_value(const SharedText& v, nlohmann::ordered_json& out) { codec::tree::set_string(out, v.view()); }
}  // namespace shared_text_json
constexpr codec::CustomCodec<SharedText> codec_custom(codec::Of<SharedText>) {
  return {&shared_text_json::read_text, &shared_text_json::read_tree, &shared_text_json::write,
          &shared_text_json::to_value};
}

}  // namespace zelvador::doctor

template <>
struct fmt::formatter<zelvador::doctor::SharedText> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const zelvador::doctor::SharedText& t, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(t.view(), ctx);
  }
};

template <>
struct std::hash<zelvador::doctor::SharedText> {
  std::size_t operator()(const zelvador::doctor::SharedText& t) const noexcept {
    return std::hash<std::string_view>{}(t.view());
  }
};
