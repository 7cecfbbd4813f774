// Scanning helpers shared by every tagged-reply parser of the system.
#include <algorithm>

#include "compiler.hpp"
#include "reply/reply.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::reply::parser {

namespace {

using parser_detail::is_tag_blank;

// Finds tags, attributes and questions in reply text by scanning byte offsets over string views.
// find_nocase is the base: remove_all_nocase, find_file_tag, rfind_nocase and the question scan
// call it in a loop, moving the start offset past each hit. find_tag_end and decode_entities deal
// with one opening tag, the first locating its closing bracket and the second reading its
// attributes. No state is kept between calls, and a missing piece gives an empty optional, a null
// pointer or an empty string. Case folding covers ASCII letters only.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads marker.size() bytes from `at` without a bounds check, so the caller must make sure the
// marker fits there.
bool equal_nocase_at(std::string_view text, std::size_t at, std::string_view marker) {
  for (std::size_t k = 0; k < marker.size(); ++k)
    if (lower(text[at + k]) != lower(marker[k])) return false;
  return true;
}

// Length of a UTF-8 character from its lead byte: 0xE2 >> 4 is 14, so three bytes. A stray
// continuation byte counts as one, which keeps a scan moving over malformed text.
std::size_t utf8_len(unsigned char c) { return c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1; }

std::string_view last_attribute_word(std::string_view text) {
  std::string_view last;
  each_white_space_word(text, [&](std::string_view word) { last = word; });
  return last;
}

// `from` must not be empty, or it would match at every position and the loop would not end. The
// search goes on after the inserted text, so a replacement is not itself replaced again.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_BEGIN
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  ZELVADOR_STRING_COPY_FALSE_POSITIVE_END
  return s;
}

}  // namespace

std::optional<std::size_t> find_nocase(std::string_view text, std::string_view marker, std::size_t from) {
  if (marker.empty() || marker.size() > text.size()) return std::nullopt;
  // The last offset at which the marker still fits: a text of 10 bytes and a marker of 5 give 5.
  // The size check above keeps the subtraction from wrapping.
  const std::size_t last = text.size() - marker.size();
  // A marker led by a character without case (every tag's "<") jumps from
  // one such character to the next instead of comparing at every offset.
  const char first = marker.front();
  const bool caseless = lower(first) == first && !(first >= 'a' && first <= 'z');
  for (std::size_t i = from; i <= last; ++i) {
    // With no further candidate find returns npos, which is also greater than `last`, so one
    // comparison covers both ends.
    if (caseless && (i = text.find(first, i)) > last) return std::nullopt;
    if (equal_nocase_at(text, i, marker)) return i;
  }
  return std::nullopt;
}

std::string remove_all_nocase(std::string_view text, std::string_view marker) {
  std::string out;
  std::size_t pos = 0;
  // An empty marker is never found, so the text then comes back unchanged.
  while (auto hit = find_nocase(text, marker, pos)) {
    out.append(text.substr(pos, *hit - pos));
    pos = *hit + marker.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::optional<std::size_t> find_tag_end(std::string_view text) {
  char quote = 0;
  char last = ' ';
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const std::size_t ws = white_space_len(text, i);
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\n') {
      // The limit is tested only at a line break outside quotes, so a long tag on a single line
      // can still close beyond it.
      if (i > TAG_SCAN_LIMIT) return std::nullopt;
    } else if (c == '"') {
      quote = '"';
    } else if (c == '\'') {
      // An apostrophe opens a quoted value only when the last character that is not white space
      // was "=". Elsewhere it is plain text and cannot hide the closing bracket.
      if (last == '=') quote = '\'';
    } else if (c == '>') {
      return i;
    }
    if (!ws) last = c;
    // Steps over whole characters. A truncated one at the end may carry i past the size, which the
    // loop condition accepts.
    i += ws ? ws : utf8_len(static_cast<unsigned char>(c));
  }
  return std::nullopt;
}

Attributes decode_entities(std::string_view text) {
  Attributes out;
  std::string_view rest = trim_white_space(text);
  // Each attribute takes an "=": room for all of them at once.
  out.reserve(static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '=')));
  for (;;) {
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) break;
    // Only the word next to the "=" is the name: in "draft path=x" the bare word "draft" is
    // dropped.
    std::string name = util::ascii_lower(last_attribute_word(rest.substr(0, eq)));

    std::size_t v = eq + 1;
    while (const std::size_t n = white_space_len(rest, v)) v += n;
    // A name with nothing after its "=" ends the reading; the attributes already collected are
    // kept. An unclosed quote below does the same.
    if (v >= rest.size()) break;
    std::string_view value;
    std::size_t next;
    if (rest[v] == '"' || rest[v] == '\'') {
      const std::size_t close = rest.find(rest[v], v + 1);
      if (close == std::string_view::npos) break;
      value = rest.substr(v + 1, close - v - 1);
      next = close + 1;
    } else {
      std::size_t end = v;
      while (end < rest.size() && white_space_len(rest, end) == 0) ++end;
      value = rest.substr(v, end - v);
      next = end;
    }
    if (!name.empty()) {
      std::string decoded(value);
      // Every entity starts with "&": a value without one is copied as it stands.
      if (value.find('&') != std::string_view::npos) {
        decoded = replace_all(std::move(decoded), "&quot;", "\"");
        decoded = replace_all(std::move(decoded), "&lt;", "<");
        decoded = replace_all(std::move(decoded), "&gt;", ">");
        decoded = replace_all(std::move(decoded), "&apos;", "'");
        // The ampersand comes last. Decoded first, &amp;lt; would turn into &lt; and then into a
        // bracket, although it stands for the literal text &lt;.
        decoded = replace_all(std::move(decoded), "&amp;", "&");
      }
      out.emplace_back(std::move(name), std::move(decoded));
    }
    rest = rest.substr(next);
  }
  return out;
}

std::optional<std::string> text_between(std::string_view text, std::string_view open, std::string_view close) {
  const std::size_t a = text.find(open);
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t start = a + open.size();
  // The search starts behind the opening marker, so the two cannot overlap. Adjacent markers give
  // an empty string, not an empty optional.
  const std::size_t b = text.find(close, start);
  if (b == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start, b - start));
}

std::optional<std::string> attribute(const Attributes& attrs, std::string_view name) {
  if (const std::string* v = parser_detail::find_attribute(attrs, name)) return *v;
  return std::nullopt;
}

std::string normalize_block_body(std::string_view body) {
  // Only one leading line break goes; further blank lines and indentation belong to the content.
  if (body.starts_with("\r\n")) body.remove_prefix(2);
  else if (body.starts_with("\n")) body.remove_prefix(1);
  const std::string_view t = trim_white_space(body);
  // Seven is the smallest fenced block: two fences of three backticks and one line break. The size
  // check also keeps the two fences from sharing characters.
  if (t.size() >= 7 && t.starts_with("```") && t.ends_with("```")) {
    const std::string_view inner = t.substr(3, t.size() - 6);
    const std::size_t lf = inner.find('\n');
    // The rest of the opening fence line, such as a language name, is dropped, so a fence without
    // a line break has no content.
    if (lf == std::string_view::npos) return {};
    body = inner.substr(lf + 1);
  }
  if (trim_white_space(body).empty()) return {};
  std::string out(body);
  if (!out.ends_with('\n')) out.push_back('\n');
  return out;
}

std::optional<std::size_t> find_file_tag(std::string_view text, std::size_t from) {
  while (auto hit = find_nocase(text, "<file", from)) {
    const std::size_t o = *hit;
    // The blank is required so that a longer name such as "<files" does not match.
    const bool blank_after = o + 5 < text.size() && is_tag_blank(text[o + 5]);
    std::size_t b = o;
    while (b > 0 && (text[b - 1] == ' ' || text[b - 1] == '\t')) --b;
    // Besides spaces and tabs, only a line break, the start of the text or the end of another tag
    // may come before it. A tag mentioned in the middle of a sentence is skipped.
    const bool line_start = b == 0 || text[b - 1] == '\r' || text[b - 1] == '\n' || text[b - 1] == '>';
    if (blank_after && line_start) return o;
    from = o + 5;
  }
  return std::nullopt;
}

namespace {

// The questions of the text appended to `questions`, and the text around
// them to `around` when it is wanted.
void scan_questions(std::string_view text, std::vector<std::string>& questions, std::string* around) {
  std::size_t pos = 0;
  while (auto open = find_nocase(text, "<question>", pos)) {
    if (around) around->append(text.substr(pos, *open - pos));
    const std::size_t start = *open + 10;
    const auto close = find_nocase(text, "</question>", start);
    // A question without a closing tag runs to the end of the text, and nothing is left for
    // `around` after it.
    const std::string_view raw = text.substr(start, (close ? *close : text.size()) - start);
    pos = close ? *close + 11 : text.size();

    std::string joined;
    each_white_space_word(raw, [&](std::string_view word) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(word);
    });
    // No more bytes than that: no more characters either, nothing to cut.
    if (joined.size() > QUESTION_MAX_CHARS) joined = util::truncate_chars(joined, QUESTION_MAX_CHARS);
    // Compared after joining and cutting, and against entries the caller already had, so questions
    // that differ only in white space are kept once.
    if (!joined.empty() && std::find(questions.begin(), questions.end(), joined) == questions.end())
      questions.push_back(std::move(joined));
  }
  if (around) around->append(text.substr(pos));
}

}  // namespace

std::string extract_questions(std::string_view text, std::vector<std::string>& questions) {
  std::string out;
  scan_questions(text, questions, &out);
  return out;
}

}  // namespace zelvador::reply::parser

namespace zelvador::reply::parser_detail {

const std::string* find_attribute(const parser::Attributes& attrs, std::string_view name) {
  for (const auto& [n, v] : attrs)
    if (n == name) return &v;
  return nullptr;
}

void collect_questions(std::string_view text, std::vector<std::string>& questions) {
  parser::scan_questions(text, questions, nullptr);
}

std::optional<std::size_t> rfind_nocase(std::string_view text, std::string_view marker) {
  std::optional<std::size_t> last;
  std::size_t from = 0;
  while (auto hit = parser::find_nocase(text, marker, from)) {
    last = hit;
    // One byte forward rather than a whole marker, so that overlapping occurrences are seen too.
    from = *hit + 1;
  }
  return last;
}

}  // namespace zelvador::reply::parser_detail
