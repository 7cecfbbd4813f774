// Masking, hot blocks and the text tests.
#include "doctor/luau.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text.hpp"
#include "util.hpp"

namespace zelvador::doctor::luau {

namespace {

constexpr std::size_t kExcerptChars = 120;

constexpr std::array<std::string_view, 7> kLabels = {
    "RunService.Heartbeat", "RunService.RenderStepped", "RunService.Stepped", "while loop",
    "repeat loop",          "input handler",            "remote handler"};

constexpr Needles kLookupPatterns = {
    "GetDescendants", "GetChildren", "WaitForChild", "FindFirstChild", "GetPlayers",
    "TweenService:Create", "Instance.new", "raycast", "Raycast"};

constexpr Needles kValidators = {
    "typeof(", "type(", "tonumber(", "math.clamp", "math.min", "math.max", "assert(", "IsA(", "IsDescendantOf("};
constexpr Needles kComparisons = {">", "<", "~=", "=="};
constexpr Needles kRateControl = {
    "debounce", "Debounce", "cooldown", "Cooldown", "lastFire", "tick()", "os.clock()", "RateLimit", "ratelimit"};

// Bytes of the UTF-8 sequence led by `b`; a stray byte counts as one character.
std::size_t char_len(unsigned char b) {
  if (b < 0xC0) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

// At `i`, "[" then any number of "=" then "[": the level, and `i` past it.
std::optional<std::size_t> long_bracket_open(std::string_view s, std::size_t i, std::size_t& end) {
  if (i >= s.size() || s[i] != '[') return std::nullopt;
  std::size_t j = i + 1;
  while (j < s.size() && s[j] == '=') ++j;
  if (j >= s.size() || s[j] != '[') return std::nullopt;
  end = j + 1;
  return j - i - 1;
}

bool long_bracket_close(std::string_view s, std::size_t i, std::size_t level, std::size_t& end) {
  if (s[i] != ']') return false;
  std::size_t j = i + 1;
  std::size_t n = 0;
  while (j < s.size() && s[j] == '=') ++j, ++n;
  if (n != level || j >= s.size() || s[j] != ']') return false;
  end = j + 1;
  return true;
}

// Where the masked text is written: never more bytes than the raw line has,
// as a character is blanked to one space.
struct MaskOut {
  char* p;
  void operator+=(char c) { *p++ = c; }
  void append(std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    p += s.size();
  }
  void append(std::size_t n, char c) {
    std::memset(p, c, n);
    p += n;
  }
};

// The first place from `from` on where `s` holds one of the four bytes or
// a byte past ASCII, or its size: the runs between them are copied or
// blanked whole, sixteen bytes read at a time.
std::size_t next_of(std::string_view s, std::size_t from, char a, char b, char c, char d) {
  const char* const data = s.data();
  const std::size_t size = s.size();
  std::size_t j = from;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c), vd = _mm_set1_epi8(d);
  const auto stops = [&](std::size_t at) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, vb)),
                                     _mm_or_si128(_mm_cmpeq_epi8(x, vc), _mm_cmpeq_epi8(x, vd)));
    return static_cast<unsigned>(_mm_movemask_epi8(hit) | _mm_movemask_epi8(x));
  };
  for (; j + 16 <= size; j += 16)
    if (const unsigned bits = stops(j); bits != 0) return j + static_cast<std::size_t>(std::countr_zero(bits));
  if (j < size && size >= 16) {
    // The last sixteen bytes, those before `j` already read.
    const std::size_t last = size - 16;
    const unsigned skip = static_cast<unsigned>(j - last);
    const unsigned bits = stops(last) >> skip << skip;
    return bits != 0 ? last + static_cast<std::size_t>(std::countr_zero(bits)) : size;
  }
#endif
  for (; j < size; ++j) {
    const char x = data[j];
    if (static_cast<unsigned char>(x) >= 0x80 || x == a || x == b || x == c || x == d) return j;
  }
  return size;
}

// The line feeds of `s`, sixteen bytes counted at a time: each byte's count
// kept in its lane, up to 255 blocks, then summed. A count of the mask's bits
// would be a call of the compiler's library where the processor's own
// instruction is not assumed.
std::size_t count_newlines(std::string_view s) {
  std::size_t n = 0, i = 0;
#if defined(__SSE2__)
  const __m128i feed = _mm_set1_epi8('\n');
  while (i + 16 <= s.size()) {
    __m128i lanes = _mm_setzero_si128();
    for (int blocks = 0; blocks < 255 && i + 16 <= s.size(); ++blocks, i += 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(x, feed));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    n += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; i < s.size(); ++i) n += s[i] == '\n';
  return n;
}

struct Masker {
  enum class State { Code, Quoted, Long } state = State::Code;
  char quote = 0;
  std::size_t level = 0;

  // One space per character of s[from, to).
  static void blank(MaskOut& out, std::string_view s, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; i += char_len(static_cast<unsigned char>(s[i]))) out += ' ';
  }

  // Appends the masked line to `out`.
  void mask(std::string_view s, MaskOut& out) {
    std::size_t i = 0;
    while (i < s.size()) {
      const char c = s[i];
      const std::size_t len = char_len(static_cast<unsigned char>(c));
      std::size_t end = 0;
      switch (state) {
        case State::Code:
          if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
            if (auto lv = long_bracket_open(s, i + 2, end)) {
              blank(out, s, i, end);
              state = State::Long;
              level = *lv;
              i = end;
            } else {
              blank(out, s, i, s.size());
              i = s.size();
            }
          } else if (c == '"' || c == '\'') {
            out += ' ';
            state = State::Quoted;
            quote = c;
            ++i;
          } else if (auto lv = long_bracket_open(s, i, end)) {
            blank(out, s, i, end);
            state = State::Long;
            level = *lv;
            i = end;
          } else if (static_cast<unsigned char>(c) < 0x80) {
            // A run of plain ASCII code is copied whole.
            const std::size_t j = next_of(s, i + 1, '-', '"', '\'', '[');
            out.append(s.substr(i, j - i));
            i = j;
          } else {
            out.append(s.substr(i, len));
            i += len;
          }
          break;
        case State::Quoted:
          if (c == '\\') {
            out += ' ';
            i += 1;
            if (i < s.size()) {
              out += ' ';
              i += char_len(static_cast<unsigned char>(s[i]));
            }
          } else if (c != quote && static_cast<unsigned char>(c) < 0x80) {
            // A run of plain ASCII inside the string: one space per byte.
            const std::size_t j = next_of(s, i + 1, quote, '\\', quote, '\\');
            out.append(j - i, ' ');
            i = j;
          } else {
            if (c == quote) state = State::Code;
            out += ' ';
            i += len;
          }
          break;
        case State::Long:
          if (long_bracket_close(s, i, level, end)) {
            blank(out, s, i, end);
            state = State::Code;
            i = end;
          } else if (static_cast<unsigned char>(c) < 0x80) {
            const std::size_t j = next_of(s, i + 1, ']', ']', ']', ']');
            out.append(j - i, ' ');
            i = j;
          } else {
            out += ' ';
            i += len;
          }
          break;
      }
    }
    if (state == State::Quoted) state = State::Code;
  }
};

bool is_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string_view ltrim(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = white_space_len(s, i);
    if (n == 0) break;
    i += n;
  }
  return s.substr(i);
}

bool contains(std::string_view s, std::string_view needle) { return s.find(needle) != std::string_view::npos; }

bool while_qualifies(std::string_view trimmed_line) {
  std::string_view rest = trimmed_line.substr(6);  // after "while "
  std::size_t d = rest.find(" do");
  std::string_view cond = trim_white_space(d == std::string_view::npos ? rest : rest.substr(0, d));
  return cond == "true" || cond.starts_with("wait(") || cond.starts_with("task.wait(");
}

// What one pass over a line's code finds: the block depth it adds (its words
// "function", "do" and "then" open, "elseif" and "end" close, a word being a
// longest run of ASCII letters, digits and "_", as count_word takes it), and
// whether it holds any byte that starts a name block_kind looks for.
struct LineShape {
  std::int64_t depth = 0;
  bool may_name_block = false;
};

// A word byte, and whether it is one every name block_kind tests holds
// one of: "S" (Stepped, OnServer...), "H" (Heartbeat), "I" (Input...) or
// "O" (OnClient...).
constexpr std::uint8_t kWordByte = 1, kBlockLetter = 2;
constexpr auto kWordBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') t[c] = kWordByte;
  for (const char c : {'S', 'H', 'I', 'O'}) t[static_cast<unsigned char>(c)] |= kBlockLetter;
  return t;
}();

LineShape line_shape(std::string_view code) {
  LineShape shape;
  std::uint8_t seen = 0;
  const char* const data = code.data();
  const std::size_t size = code.size();
  const auto is_word = [&](std::size_t at) { return (kWordBytes[static_cast<unsigned char>(data[at])] & kWordByte) != 0; };
  // The word from `at`, counted; where it ends.
  const auto count_word_at = [&](std::size_t at) {
    std::size_t end = at;
    while (end < size && is_word(end)) ++end;
    const std::string_view w(data + at, end - at);
    if (w == "do" || w == "then" || w == "function") ++shape.depth;
    else if (w == "end" || w == "elseif") --shape.depth;
    return end;
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: only a word that begins with "d", "t", "f" or
  // "e" can open or close a block, and only those are read.
  const auto in_range = [](__m128i x, char lo, char hi) {
    return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(lo - 1))),
                         _mm_cmplt_epi8(x, _mm_set1_epi8(static_cast<char>(hi + 1))));
  };
  const auto eq = [](__m128i x, char c) { return _mm_cmpeq_epi8(x, _mm_set1_epi8(c)); };
  // The sixteen bytes from `at`, the words that begin before `from` left out
  // (they were read with the bytes before).
  const auto block_at = [&](std::size_t at, unsigned skip) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i word = _mm_or_si128(_mm_or_si128(in_range(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 'z'),
                                                   in_range(x, '0', '9')),
                                      eq(x, '_'));
    const auto words = static_cast<unsigned>(_mm_movemask_epi8(word));
    const unsigned before = words << 1 | (at > 0 && is_word(at - 1) ? 1u : 0u);
    const __m128i firsts = _mm_or_si128(_mm_or_si128(eq(x, 'd'), eq(x, 't')), _mm_or_si128(eq(x, 'f'), eq(x, 'e')));
    const __m128i letters = _mm_or_si128(_mm_or_si128(eq(x, 'S'), eq(x, 'H')), _mm_or_si128(eq(x, 'I'), eq(x, 'O')));
    if (_mm_movemask_epi8(letters) != 0) seen |= kBlockLetter;
    for (unsigned starts = (words & ~before & static_cast<unsigned>(_mm_movemask_epi8(firsts))) >> skip << skip;
         starts != 0; starts &= starts - 1)
      (void)count_word_at(at + static_cast<std::size_t>(std::countr_zero(starts)));
  };
  for (; i + 16 <= size; i += 16) block_at(i, 0);
  if (size >= 16) {
    // The last sixteen bytes end where the code ends.
    if (i < size) block_at(size - 16, static_cast<unsigned>(i - (size - 16)));
    shape.may_name_block = (seen & kBlockLetter) != 0;
    return shape;
  }
#endif
  while (i < size) {
    if (!is_word(i)) {
      ++i;
      continue;
    }
    for (std::size_t k = i; k < size && is_word(k); ++k) seen |= kWordBytes[static_cast<unsigned char>(data[k])];
    i = count_word_at(i);
  }
  shape.may_name_block = (seen & kBlockLetter) != 0;
  return shape;
}

std::optional<HotBlockKind> loop_kind(std::string_view code) {
  // Most lines start, past their ASCII indent, with another ASCII byte.
  std::size_t i = 0;
  while (i < code.size() && (code[i] == ' ' || (code[i] >= 0x09 && code[i] <= 0x0D))) ++i;
  if (i == code.size() || (static_cast<unsigned char>(code[i]) < 0x80 && code[i] != 'w' && code[i] != 'r'))
    return std::nullopt;
  std::string_view t = ltrim(code);
  if (t.starts_with("while ") && while_qualifies(t)) return HotBlockKind::WhileLoop;
  if (t.starts_with("repeat")) return HotBlockKind::RepeatLoop;
  return std::nullopt;
}

// The names a block opens with, found in one reading of the line: the
// per-frame events, then the input events, then the remote events.
constexpr Needles kBlockNames = {"RenderStepped", "Heartbeat",     "RunService.Stepped", ".Stepped:Connect",
                                 "InputBegan",    "InputChanged",  "InputEnded",         "OnServerEvent",
                                 "OnClientEvent", "OnServerInvoke"};
constexpr std::uint32_t kStepped = 0b1100, kInputNames = 0b111'0000, kRemoteNames = 0b11'1000'0000;

std::optional<HotBlockKind> block_kind(std::string_view code) {
  const std::uint32_t names = kBlockNames.in(code, false);
  if (names & 1) return HotBlockKind::RenderStepped;
  if (names & 2) return HotBlockKind::Heartbeat;
  if (names & kStepped) return HotBlockKind::Stepped;
  if (auto loop = loop_kind(code)) return loop;
  if (names & kInputNames) return HotBlockKind::InputHandler;
  if (names & kRemoteNames) return HotBlockKind::RemoteHandler;
  return std::nullopt;
}


// The code's words (longest runs of ASCII letters, digits and "_"), each
// with its offset, until `f` answers false.
template <class F>
void each_word(std::string_view code, F&& f) {
  for (std::size_t i = 0; i < code.size();) {
    if (!is_word_byte(code[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < code.size() && is_word_byte(code[j])) ++j;
    if (!f(code.substr(i, j - i), i)) return;
    i = j;
  }
}

// `text` begins with `word` as a whole word; the rest after it.
std::optional<std::string_view> after_word(std::string_view text, std::string_view word) {
  if (!text.starts_with(word) || (text.size() > word.size() && is_word_byte(text[word.size()]))) return std::nullopt;
  return text.substr(word.size());
}

// `text` is `subject`, or begins with it and goes on with ` {joiner} ...`.
bool is_or_leads(std::string_view text, std::string_view subject, std::string_view joiner) {
  if (!text.starts_with(subject)) return false;
  const std::string_view rest = text.substr(subject.size());
  if (rest.empty()) return true;
  if (is_word_byte(rest.front()) && is_word_byte(subject.back())) return false;  // a longer name
  return after_word(ltrim(rest), joiner).has_value();
}

// The condition of an `if` line, between "if " and its first " then", trimmed.
std::optional<std::string_view> if_condition(std::string_view code) {
  const std::string_view t = ltrim(code);
  if (!t.starts_with("if ")) return std::nullopt;
  const std::string_view rest = t.substr(3);
  for (std::size_t at = rest.find("then"); at != std::string_view::npos; at = rest.find("then", at + 4)) {
    const bool left = at == 0 || !is_word_byte(rest[at - 1]);
    const bool right = at + 4 >= rest.size() || !is_word_byte(rest[at + 4]);
    if (left && right) return trim_white_space(rest.substr(0, at));
  }
  return std::nullopt;
}

// `subject == nil` or `nil == subject`, maybe followed by ` {joiner} ...`;
// `op` "==" or "~=".
bool compares_with_nil(std::string_view cond, std::string_view subject, std::string_view op, std::string_view joiner) {
  if (cond.starts_with(subject)) {
    std::string_view rest = ltrim(cond.substr(subject.size()));
    if (!rest.starts_with(op)) return false;
    rest = ltrim(rest.substr(op.size()));
    const auto tail = after_word(rest, "nil");
    return tail && (ltrim(*tail).empty() || after_word(ltrim(*tail), joiner).has_value());
  }
  const auto tail = after_word(cond, "nil");
  if (!tail) return false;
  std::string_view rest = ltrim(*tail);
  if (!rest.starts_with(op)) return false;
  return is_or_leads(ltrim(rest.substr(op.size())), subject, joiner);
}

// True when the condition holds whenever `subject` is nil: `not s`,
// `s == nil` or `nil == s`, each maybe followed by ` or ...`.
bool holds_when_nil(std::string_view cond, std::string_view subject) {
  if (const auto rest = after_word(cond, "not")) {
    std::string_view r = ltrim(*rest);
    if (is_or_leads(r, subject, "or")) return true;
  }
  return compares_with_nil(cond, subject, "==", "or");
}

// True only when `subject` is not nil: `s`, `s ~= nil` or `nil ~= s`, each
// maybe followed by ` and ...`.
bool holds_only_when_set(std::string_view cond, std::string_view subject) {
  return is_or_leads(cond, subject, "and") || compares_with_nil(cond, subject, "~=", "and");
}

// The `then` branch of the `if` on lines[i]: the index of the line it ends
// on (its `else`, `elseif` or `end`; the last line when it never ends), and
// whether it returns or raises an error outside any function it opens.
struct Branch {
  std::size_t last = 0;
  bool leaves = false;
};

Branch then_branch(std::span<const MaskedLine> lines, std::size_t i) {
  Branch b{lines.size() - 1, false};
  // Openers since the `then`: 'f' a function, 'b' any other block.
  std::vector<char> open;
  bool started = false, done = false;
  for (std::size_t j = i; j < lines.size() && !done; ++j) {
    each_word(lines[j].code, [&](std::string_view w, std::size_t) {
      if (!started) {
        started = w == "then";
        return true;
      }
      if (open.empty() && (w == "else" || w == "elseif" || w == "end")) {
        b.last = j;
        done = true;
        return false;
      }
      if (w == "function") open.push_back('f');
      else if (w == "then" || w == "do" || w == "repeat") open.push_back('b');
      else if ((w == "end" || w == "until") && !open.empty()) open.pop_back();
      else if (w == "elseif" && !open.empty()) open.pop_back();
      else if ((w == "return" || w == "error") && std::ranges::find(open, 'f') == open.end()) b.leaves = true;
      return true;
    });
  }
  return b;
}

// The depth of blocks open at the start of each line of `lines` (and past
// the last): each `then`, `do`, `function` or `repeat` opens one, each
// `end`, `until` or `elseif` closes one.
std::vector<int> block_depths(std::span<const MaskedLine> lines) {
  std::vector<int> depths(lines.size() + 1, 0);
  for (std::size_t j = 0; j < lines.size(); ++j) {
    int depth = depths[j];
    each_word(lines[j].code, [&](std::string_view w, std::size_t) {
      if (w == "then" || w == "do" || w == "function" || w == "repeat") ++depth;
      else if (w == "end" || w == "until" || w == "elseif") --depth;
      return true;
    });
    depths[j + 1] = depth;
  }
  return depths;
}

// `assert(subject` followed by ",", ")" or "~= nil".
bool asserts(std::string_view code, std::string_view subject) {
  for (std::size_t at = code.find("assert("); at != std::string_view::npos; at = code.find("assert(", at + 7)) {
    if (at > 0 && is_word_byte(code[at - 1])) continue;
    const std::string_view arg = ltrim(code.substr(at + 7));
    if (!arg.starts_with(subject)) continue;
    std::string_view rest = arg.substr(subject.size());
    if (!rest.empty() && is_word_byte(rest.front())) continue;
    rest = ltrim(rest);
    if (rest.starts_with(",") || rest.starts_with(")")) return true;
    if (rest.starts_with("~=") && after_word(ltrim(rest.substr(2)), "nil")) return true;
  }
  return false;
}

// A table lookup assigned to a name: `local x = T[name]` (also `const x`,
// a type after the name, or no declaration). The name and the lookup's text.
struct Lookup {
  std::string_view result;
  std::string_view subject;
};

std::optional<Lookup> table_lookup(std::string_view code, std::string_view name) {
  std::string_view t = trim_white_space(code);
  if (t.ends_with(';')) t = trim_white_space(t.substr(0, t.size() - 1));
  for (std::string_view keyword : {std::string_view("local"), std::string_view("const")})
    if (const auto rest = after_word(t, keyword)) {
      t = ltrim(*rest);
      break;
    }
  std::size_t n = 0;
  while (n < t.size() && is_word_byte(t[n])) ++n;
  if (n == 0 || (t[0] >= '0' && t[0] <= '9')) return std::nullopt;
  const std::string_view result = t.substr(0, n);
  const auto eq = t.find('=', n);
  if (eq == std::string_view::npos || (eq + 1 < t.size() && t[eq + 1] == '=')) return std::nullopt;
  const std::string_view between = trim_white_space(t.substr(n, eq - n));
  if (!between.empty() && !between.starts_with(':')) return std::nullopt;
  const std::string_view expr = trim_white_space(t.substr(eq + 1));
  if (!expr.ends_with(']')) return std::nullopt;
  const auto open = expr.rfind('[');
  if (open == std::string_view::npos || open == 0) return std::nullopt;
  if (trim_white_space(expr.substr(open + 1, expr.size() - open - 2)) != name) return std::nullopt;
  // The table: a name, maybe with fields and indexes, and no other use of the value.
  const std::string_view table = expr.substr(0, open);
  if (!is_word_byte(table.front()) || (table.front() >= '0' && table.front() <= '9')) return std::nullopt;
  for (const char c : table)
    if (!is_word_byte(c) && c != '.' && c != '[' && c != ']' && c != ' ') return std::nullopt;
  if (count_word(table, name) != 0) return std::nullopt;
  return Lookup{result, expr};
}

}  // namespace

std::string_view kind_label(HotBlockKind kind) { return kLabels[static_cast<std::size_t>(kind)]; }

bool is_per_frame(HotBlockKind kind) {
  return kind == HotBlockKind::Heartbeat || kind == HotBlockKind::RenderStepped || kind == HotBlockKind::Stepped;
}

std::uint32_t Needles::in(std::string_view text, bool first_only) const {
  std::uint32_t found = empty_;
  if (found != 0 && first_only) return found & -found;
  const std::uint32_t all = size_ == 32 ? ~0u : (1u << size_) - 1;
  const char* const data = text.data();
  const std::size_t size = text.size();
  // The needles whose rarest byte stands at `i`, each compared where it would begin.
  const auto at = [&](std::size_t i) {
    for (std::uint32_t m = anchored_[static_cast<unsigned char>(data[i])] & ~found; m != 0; m &= m - 1) {
      const unsigned k = static_cast<unsigned>(std::countr_zero(m));
      const std::string_view n = list_[k];
      const std::size_t back = anchor_at_[k];
      if (i < back || n.size() > size - (i - back)) continue;
      if (std::memcmp(n.data(), data + i - back, n.size()) != 0) continue;
      found |= 1u << k;
      if (first_only) return true;
    }
    return false;
  };
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time, only where one is some needle's rarest byte;
  // the last sixteen of a longer text end where it ends, their bytes
  // already read left out.
  const auto block_at = [&](std::size_t from, unsigned skip) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    __m128i hit = _mm_setzero_si128();
    for (std::size_t f = 0; f < anchors_count_; ++f)
      hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, _mm_loadu_si128(reinterpret_cast<const __m128i*>(anchor_blocks_[f].data()))));
    for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(hit)) >> skip << skip; bits != 0; bits &= bits - 1)
      if (at(from + static_cast<std::size_t>(std::countr_zero(bits)))) return true;
    return false;
  };
  for (; i + 16 <= size && found != all; i += 16)
    if (block_at(i, 0)) return found;
  if (size >= 16) {
    if (i < size && found != all) (void)block_at(size - 16, static_cast<unsigned>(i - (size - 16)));
    return found;
  }
#endif
  for (; i < size && found != all; ++i)
    if (at(i)) return found;
  return found;
}

bool contains_any(std::string_view text, const Needles& needles) { return needles.in(text, true) != 0; }

MaskedLines mask_lines(std::string_view source) {
  // The source and its masked text side by side in one buffer, the masked
  // text written in place: it is never longer than the source.
  auto text = std::make_unique_for_overwrite<char[]>(source.size() * 2);
  std::copy(source.begin(), source.end(), text.get());
  const char* const raw_base = text.get();
  MaskOut out{text.get() + source.size()};
  std::vector<MaskedLine> lines;
  lines.reserve(count_newlines(source) + 1);
  Masker masker;
  std::size_t start = 0;
  while (start < source.size()) {
    std::size_t nl = source.find('\n', start);
    std::string_view raw(raw_base + start, (nl == std::string_view::npos ? source.size() : nl) - start);
    if (nl != std::string_view::npos && raw.ends_with('\r')) raw.remove_suffix(1);
    const char* const code_at = out.p;
    masker.mask(raw, out);
    lines.push_back(MaskedLine{lines.size() + 1, raw, std::string_view(code_at, static_cast<std::size_t>(out.p - code_at))});
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return MaskedLines(std::move(text), std::move(lines));
}

std::vector<HotBlock> hot_blocks(std::span<const MaskedLine> lines, TextPool* pool) {
  // The depth after each line, so that each block's end is a walk over numbers.
  // A line with none of the bytes the block names start with can open only a loop.
  std::vector<std::int64_t> depth_after(lines.size());
  std::vector<bool> may_name_block(lines.size());
  std::int64_t depth = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineShape shape = line_shape(lines[i].code);
    depth_after[i] = depth += shape.depth;
    may_name_block[i] = shape.may_name_block;
  }

  std::vector<HotBlock> blocks;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto kind = may_name_block[i] ? block_kind(lines[i].code) : loop_kind(lines[i].code);
    if (!kind) continue;
    HotBlock b{*kind, lines[i].number, lines.back().number, false, line_excerpt(lines[i], pool)};
    const std::int64_t base = i == 0 ? 0 : depth_after[i - 1];
    for (std::size_t j = i; j < lines.size(); ++j) {
      if (depth_after[j] - base <= 0) {
        b.closed = true;
        b.end_line = lines[j].number;
        break;
      }
    }
    blocks.push_back(std::move(b));
  }
  return blocks;
}

std::uint32_t count_word(std::string_view text, std::string_view word) {
  if (word.empty()) return 0;
  std::uint32_t n = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) {
    const std::size_t after = at + word.size();
    const bool left = at == 0 || !is_word_byte(text[at - 1]);
    const bool right = after >= text.size() || !is_word_byte(text[after]);
    if (left && right) ++n;
  }
  return n;
}

std::span<const MaskedLine> block_range(std::span<const MaskedLine> lines, const HotBlock& block) {
  // Line numbers are positions plus one.
  const std::size_t first = block.start_line - 1;
  const std::size_t last = block.closed ? block.end_line - 1 : first;
  if (first >= lines.size()) return {};
  return lines.subspan(first, std::min(last, lines.size() - 1) - first + 1);
}

std::vector<LookupMatch> lookup_scan(std::span<const MaskedLine> lines, const HotBlock& block) {
  std::vector<LookupMatch> out;
  for (const auto& line : block_range(lines, block)) {
    const std::uint32_t found = kLookupPatterns.in(line.code, false);
    for (std::size_t k = 0; k < kLookupPatterns.size(); ++k)
      if (found >> k & 1) out.push_back(LookupMatch{kLookupPatterns[k], line.number});
  }
  return out;
}

std::optional<LookupMatch> first_lookup(std::span<const MaskedLine> lines, const HotBlock& block,
                                        std::span<const std::string_view> among) {
  for (const auto& line : block_range(lines, block)) {
    const std::uint32_t found = kLookupPatterns.in(line.code, false);
    if (found == 0) continue;
    for (std::size_t k = 0; k < kLookupPatterns.size(); ++k)
      if ((found >> k & 1) && (among.empty() || std::ranges::find(among, kLookupPatterns[k]) != among.end()))
        return LookupMatch{kLookupPatterns[k], line.number};
  }
  return std::nullopt;
}

bool is_validated(std::span<const MaskedLine> lines, const HotBlock& block, std::string_view name) {
  for (const auto& line : block_range(lines, block)) {
    if (!contains(line.code, name)) continue;
    if (contains_any(line.code, kValidators)) return true;
    if (ltrim(line.code).starts_with("if ") && contains_any(line.code, kComparisons)) return true;
  }
  return false;
}

bool is_checked_lookup(std::span<const MaskedLine> lines, const HotBlock& block, const MaskedLine& at,
                       std::string_view name) {
  const auto lookup = table_lookup(at.code, name);
  if (!lookup) return false;
  const auto range = block_range(lines, block);
  if (range.empty() || at.number < range.front().number || at.number > range.back().number) return false;
  const std::size_t here = at.number - range.front().number;
  // A check that leaves holds on every path only at the lookup's own depth:
  // one inside a block the lookup is not in (an `if`'s branch, a loop) is
  // passed over on the others.
  const auto depths = block_depths(range);
  // The lookup itself checked on an earlier line, then looked up again,
  // with no block closed between them.
  int lowest = depths[here];
  for (std::size_t i = here; i-- > 1;) {
    lowest = std::min(lowest, depths[i + 1]);
    if (depths[i] != depths[here] || lowest < depths[here]) continue;
    const auto cond = if_condition(range[i].code);
    if ((cond && holds_when_nil(*cond, lookup->subject) && then_branch(range, i).leaves) ||
        (!cond && asserts(range[i].code, lookup->subject)))
      return true;
  }
  lowest = depths[here + 1];
  for (std::size_t i = here + 1; i < range.size(); ++i) {
    lowest = std::min(lowest, depths[i]);
    const std::string_view code = range[i].code;
    if (count_word(code, lookup->result) == 0) continue;
    // The first line that names the answer decides.
    const auto cond = if_condition(code);
    const bool level = depths[i] == depths[here + 1] && lowest == depths[here + 1];
    if (!cond) return level && asserts(code, lookup->result);
    if (holds_when_nil(*cond, lookup->result)) return level && then_branch(range, i).leaves;
    if (!holds_only_when_set(*cond, lookup->result)) return false;
    const Branch guarded = then_branch(range, i);
    for (std::size_t j = guarded.last + 1; j < range.size(); ++j)
      if (count_word(range[j].code, lookup->result) != 0) return false;
    return true;
  }
  return false;
}

bool has_rate_control(std::span<const MaskedLine> lines, const HotBlock& block) {
  for (const auto& line : block_range(lines, block))
    if (contains_any(line.code, kRateControl)) return true;
  return false;
}

std::vector<std::string> function_params(const MaskedLine& line) {
  std::string_view code = line.code;
  std::size_t f = code.find("function");
  if (f == std::string_view::npos) return {};
  std::size_t open = code.find('(', f + 8);
  if (open == std::string_view::npos) return {};
  std::size_t close = code.find(')', open + 1);
  if (close == std::string_view::npos) return {};
  std::vector<std::string> out;
  std::string_view inside = code.substr(open + 1, close - open - 1);
  out.reserve(static_cast<std::size_t>(std::ranges::count(inside, ',')) + 1);
  std::size_t start = 0;
  while (true) {
    std::size_t comma = inside.find(',', start);
    std::string_view piece =
        trim_white_space(inside.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

Excerpt excerpt_pieces(const MaskedLine& line) {
  const std::string_view t = trim_white_space(line.raw);
  const std::string_view head = first_chars(t, kExcerptChars);
  return {head, head.size() == t.size() ? std::string_view() : std::string_view("\xE2\x80\xA6")};
}

SharedText line_excerpt(const MaskedLine& line, TextPool* pool) {
  const auto [head, cut] = excerpt_pieces(line);
  if (cut.empty()) return pool != nullptr ? pool->add(head) : SharedText(head);
  const std::string whole = std::string(head).append(cut);
  return pool != nullptr ? pool->add(whole) : SharedText(whole);
}

}  // namespace zelvador::doctor::luau
