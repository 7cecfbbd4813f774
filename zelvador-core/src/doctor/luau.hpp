// The Doctor's text model of a Luau script: its lines with strings and
// comments blanked, the blocks that per-frame, loop and event code opens,
// and the substring tests the rules make over them. Nothing is parsed.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "doctor/shared_text.hpp"

namespace zelvador::doctor::luau {

struct MaskedLine {
  std::uint64_t number = 0;  // from 1
  std::string_view raw;      // without its line terminator
  std::string_view code;     // every character of a string or comment replaced by one space
};

// A script's masked lines, with the one buffer their views point into: the
// source and its masked text side by side, so that masking a script costs
// two allocations rather than two per line. Moves keep the views valid.
class MaskedLines {
 public:
  MaskedLines() = default;
  MaskedLines(std::unique_ptr<char[]> text, std::vector<MaskedLine> lines)
      : text_(std::move(text)), lines_(std::move(lines)) {}

  auto begin() const { return lines_.begin(); }
  auto end() const { return lines_.end(); }
  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }
  const MaskedLine& operator[](std::size_t i) const { return lines_[i]; }
  const MaskedLine& at(std::size_t i) const { return lines_.at(i); }
  const MaskedLine& front() const { return lines_.front(); }
  const MaskedLine& back() const { return lines_.back(); }
  operator std::span<const MaskedLine>() const { return lines_; }

 private:
  std::unique_ptr<char[]> text_;
  std::vector<MaskedLine> lines_;
};

enum class HotBlockKind : std::uint8_t {
  Heartbeat, RenderStepped, Stepped, WhileLoop, RepeatLoop, InputHandler, RemoteHandler
};
// The label rule texts show for a kind.
std::string_view kind_label(HotBlockKind kind);
// Heartbeat, RenderStepped or Stepped.
bool is_per_frame(HotBlockKind kind);

struct HotBlock {
  HotBlockKind kind = HotBlockKind::Heartbeat;
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;  // the last line when the block never closes
  bool closed = false;
  SharedText snippet;  // the opening line, trimmed, cut to 120 characters
};

struct LookupMatch {
  std::string_view pattern;
  std::uint64_t line = 0;
};

// The source's lines: split at "\n" (a "\r" before it dropped, no empty line
// after a final terminator), strings and comments blanked in `code`; a long
// bracket carries over to the next line, a quoted string does not.
MaskedLines mask_lines(std::string_view source);

// The blocks the lines open, in line order; a line opens at most one. Their
// snippets are written to `pool` when given.
std::vector<HotBlock> hot_blocks(std::span<const MaskedLine> lines, TextPool* pool = nullptr);

// Occurrences of `word` in `text` with no ASCII letter, digit or "_" on either side.
std::uint32_t count_word(std::string_view text, std::string_view word);

// The lines a block's tests look at: start to end when closed, else the start line alone.
std::span<const MaskedLine> block_range(std::span<const MaskedLine> lines, const HotBlock& block);

// Every (pattern, line) of the lookup patterns in the block's range, in line
// order and pattern-table order within a line.
std::vector<LookupMatch> lookup_scan(std::span<const MaskedLine> lines, const HotBlock& block);
// The first of those whose pattern is among `among` (any when empty), or none.
std::optional<LookupMatch> first_lookup(std::span<const MaskedLine> lines, const HotBlock& block,
                                        std::span<const std::string_view> among = {});
// Whether a line of the block's range names `name` and checks something on it.
bool is_validated(std::span<const MaskedLine> lines, const HotBlock& block, std::string_view name);
// Whether `at`, a line of the block's range, looks `name` up in a table
// (`local x = T[name]`) whose answer is checked for nil before it is used:
// the first later line naming x is `if not x then` (or `if x == nil`, each
// maybe followed by `or ...`) whose branch returns or raises, `assert(x)`,
// or `if x then` (or `if x ~= nil`, maybe `and ...`) with every later use
// of x inside its branch; or an earlier line so checks `T[name]` itself. A
// check that returns, raises or asserts counts only outside any block the
// lookup is not in.
bool is_checked_lookup(std::span<const MaskedLine> lines, const HotBlock& block, const MaskedLine& at,
                       std::string_view name);
// Whether a line of the block's range shows a cooldown, debounce or timestamp.
bool has_rate_control(std::span<const MaskedLine> lines, const HotBlock& block);
// The parameter names of the first function on the line; empty when there is none.
std::vector<std::string> function_params(const MaskedLine& line);

// The raw text trimmed and cut to 120 characters (written to `pool` when given).
SharedText line_excerpt(const MaskedLine& line, TextPool* pool = nullptr);
// The same as its two pieces, to format without a copy: the text kept, and
// "…" when some was cut.
struct Excerpt {
  std::string_view head, cut;
};
Excerpt excerpt_pieces(const MaskedLine& line);
// How common each byte is in Luau code, the most common first (as counted
// over real projects' scripts); a byte not listed is rarer than all of them.
inline constexpr std::string_view kCodeBytesByUse =
    " etnroaislcudmpf.)(h=:,gby\"-TvSxCw`_[]REkIA{}DPF@B10OMNU2L>G3VWq?zj/H+<5K#Q*YX6|4'%~8$;Z!\\9J7&^";
inline constexpr auto kByteRarity = [] {
  std::array<std::uint8_t, 256> rarity{};
  for (auto& r : rarity) r = 255;
  for (std::size_t i = 0; i < kCodeBytesByUse.size(); ++i)
    rarity[static_cast<unsigned char>(kCodeBytesByUse[i])] = static_cast<std::uint8_t>(i);
  return rarity;
}();

// At most 32 needles, each found by its rarest byte: a text is read once,
// and only where one of those bytes stands is a needle compared, so that
// needles of common letters ("cooldown", "tick()") cost no more than others.
class Needles {
 public:
  constexpr Needles(std::initializer_list<std::string_view> list) {
    for (const std::string_view n : list) {
      if (size_ == list_.size()) throw "at most 32 needles";  // refused where it is written: the table is constant
      if (n.empty()) {
        empty_ |= 1u << size_;
      } else {
        std::size_t at = 0;
        for (std::size_t i = 1; i < n.size(); ++i)
          if (kByteRarity[static_cast<unsigned char>(n[i])] > kByteRarity[static_cast<unsigned char>(n[at])]) at = i;
        anchor_at_[size_] = static_cast<std::uint8_t>(at);
        auto& anchored = anchored_[static_cast<unsigned char>(n[at])];
        if (anchored == 0) {
          for (char& b : anchor_blocks_[anchors_count_]) b = n[at];
          ++anchors_count_;
        }
        anchored |= 1u << size_;
      }
      list_[size_++] = n;
    }
  }
  constexpr std::size_t size() const { return size_; }
  constexpr std::string_view operator[](std::size_t k) const { return list_[k]; }
  // Which needles occur in `text`, as bits in their order; with
  // `first_only`, the first one found alone.
  std::uint32_t in(std::string_view text, bool first_only) const;

 private:
  std::array<std::string_view, 32> list_{};
  std::size_t size_ = 0;
  std::array<std::uint32_t, 256> anchored_{};  // by byte, the needles found by it
  std::array<std::uint8_t, 32> anchor_at_{};   // where in each needle that byte is
  // Those bytes, each once, sixteen times over: what a block of text is compared with.
  std::array<std::array<char, 16>, 32> anchor_blocks_{};
  std::size_t anchors_count_ = 0;
  std::uint32_t empty_ = 0;
};
// Whether `text` contains any of `needles`.
bool contains_any(std::string_view text, const Needles& needles);

}  // namespace zelvador::doctor::luau

template <>
struct fmt::formatter<zelvador::doctor::luau::Excerpt> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const zelvador::doctor::luau::Excerpt& e, Context& ctx) const {
    return fmt::format_to(ctx.out(), "{}{}", e.head, e.cut);
  }
};
