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
    new (raw) Block{1};
    char* chars = static_cast<char*>(raw) + sizeof(Block);
    std::memcpy(chars, text.data(), text.size());
    data_ = chars;
    size_and_kind_ = text.size() << kKindBits | kOwn;
  }
  SharedText(const std::string& text) : SharedText(std::string_view(text)) {}
  SharedText(const char* text) : SharedText(std::string_view(text)) {}
  // A text that outlives every copy (a literal, the catalogue): held, not copied.
  static SharedText of_static(std::string_view text) {
    SharedText t;
    t.data_ = text.data();
    t.size_and_kind_ = text.size() << kKindBits | kStatic;
    return t;
  }

  SharedText(const SharedText& other) noexcept : data_(other.data_), size_and_kind_(other.size_and_kind_) {
    if (Block* b = block()) b->refs.fetch_add(1, std::memory_order_relaxed);
  }
  SharedText(SharedText&& other) noexcept
      : data_(std::exchange(other.data_, "")), size_and_kind_(std::exchange(other.size_and_kind_, 0)) {}
  SharedText& operator=(const SharedText& other) noexcept {
    SharedText copy(other);
    swap(copy);
    return *this;
  }
  SharedText& operator=(SharedText&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, "");
      size_and_kind_ = std::exchange(other.size_and_kind_, 0);
    }
    return *this;
  }
  ~SharedText() { release(); }

  std::string_view view() const { return {data_, size()}; }
  operator std::string_view() const { return view(); }  // NOLINT: read as a view everywhere
  std::string str() const { return std::string(view()); }
  const char* data() const { return data_; }
  std::size_t size() const { return static_cast<std::size_t>(size_and_kind_ >> kKindBits); }
  bool empty() const { return size() == 0; }
  // The same text in a buffer of its own, or this one when it has none (a
  // static text): a copy kept longer than the pool it was written in.
  SharedText detached() const { return block() == nullptr ? *this : SharedText(view()); }
  // Whether this is the only holder of its buffer (a static text has none).
  bool held_alone() const {
    const Block* b = block();
    return b != nullptr && b->refs.load(std::memory_order_relaxed) == 1;
  }
  bool starts_with(std::string_view s) const { return view().starts_with(s); }
  bool ends_with(std::string_view s) const { return view().ends_with(s); }
  std::size_t find(std::string_view s, std::size_t from = 0) const { return view().find(s, from); }

  void swap(SharedText& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_and_kind_, other.size_and_kind_);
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
  // Where the count of a text's buffer is, told apart by two bits beside
  // the size, so that a text is two words: a finding holds a dozen, and a
  // scan hundreds of thousands of findings.
  static constexpr unsigned kKindBits = 2;
  static constexpr std::uint64_t kKindMask = (1u << kKindBits) - 1;
  static constexpr std::uint64_t kStatic = 0;  // no buffer (empty, moved from, or static)
  static constexpr std::uint64_t kOwn = 1;     // its buffer's count just before its characters
  static constexpr std::uint64_t kPooled = 2;  // in a pool's chunk, whose count begins the chunk
  // A pool's chunk: its bytes, aligned to their number, so that any
  // character in it leads to its start.
  static constexpr std::size_t kChunkBytes = 32 * 1024;

  Block* block() const {
    switch (size_and_kind_ & kKindMask) {
      case kOwn: return reinterpret_cast<Block*>(const_cast<char*>(data_) - sizeof(Block));
      case kPooled:
        return reinterpret_cast<Block*>(reinterpret_cast<std::uintptr_t>(data_) & ~std::uintptr_t{kChunkBytes - 1});
      default: return nullptr;
    }
  }
  // A text in a pool's chunk, whose count the caller has already raised.
  static SharedText pooled(const char* data, std::size_t size) {
    SharedText t;
    t.data_ = data;
    t.size_and_kind_ = size << kKindBits | kPooled;
    return t;
  }
  static Block* new_chunk() {
    void* raw = ::operator new(kChunkBytes, std::align_val_t{kChunkBytes});
    return new (raw) Block{1};
  }
  // Lets go of one hold of the chunk: the last frees it.
  static void release_chunk(Block* chunk) noexcept {
    if (chunk->refs.load(std::memory_order_acquire) == 1 || chunk->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      chunk->~Block();
      ::operator delete(chunk, std::align_val_t{kChunkBytes});
    }
  }
  // Most texts a scan moves or drops are static or moved from: no call for them.
  void release() noexcept {
    if ((size_and_kind_ & kKindMask) != kStatic) release_block();
  }
  void release_block() noexcept {
    Block* const b = block();
    if ((size_and_kind_ & kKindMask) == kPooled) {
      release_chunk(b);
    } else if (b->refs.load(std::memory_order_acquire) == 1 || b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // The last holder frees the buffer without a locked instruction.
      b->~Block();
      ::operator delete(b);
    }
    data_ = "";
    size_and_kind_ = 0;
  }

  const char* data_ = "";
  std::uint64_t size_and_kind_ = 0;  // the size, shifted past the kind of buffer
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
    return SharedText::pooled(chars, text.size());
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
    else SharedText::release_chunk(chunk);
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
  static constexpr std::size_t kChunkChars = SharedText::kChunkBytes - sizeof(Block);
  static constexpr std::size_t kRoomHeader = 16;  // the chunk, and the alignment of what follows
  static inline thread_local TextPool* current_ = nullptr;

  void start_chunk() {
    drop();
    chunk_ = SharedText::new_chunk();  // the pool's own hold, until it moves on
    at_ = reinterpret_cast<char*>(chunk_) + sizeof(Block);
    end_ = at_ + kChunkChars;
  }
  void drop() noexcept {
    if (chunk_ == nullptr) return;
    SharedText::release_chunk(chunk_);  // the pool's hold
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
